// AES (FIPS-197) on 32-bit round tables, with ECB, CBC, OFB and CFB-128 streaming and PKCS#7.
// Words hold four state bytes little-endian (byte 0 in the low bits), one column each.
#include <pano/aes.h>

#include "record/aes_tables.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace pano {
namespace {

// Every block call reads these tables; call_once fills them once, and until pano_aes_build_tables
// or pano_aes_set_key has run they hold zeros, so the block functions depend on one of those being
// called first.
AesTables g_tables;
std::once_flag g_tablesOnce;
std::atomic<int> g_buildCount{0};

uint32_t rotl8(uint32_t x)
{
    return x << 8 | x >> 24;
}

// Multiplies by 2 in GF(2^8): shift left, and when the top bit falls out, reduce by the AES
// polynomial's low byte 0x1B, so 0x80 gives 0x1B.
uint8_t xtime(uint8_t x)
{
    return uint8_t(x << 1 ^ ((x & 0x80) ? 0x1B : 0x00));
}

void buildTables()
{
    // Log and antilog tables over GF(2^8) with generator 3.
    uint8_t pow[256];
    uint8_t log[256] = {};
    uint8_t x = 1;
    // Each step multiplies by 3 (x ^ 2x), so pow visits all 255 nonzero elements; the 256th step
    // writes pow[255] = 1 and sets log[1] to 255, which the % 255 in mul and the 255 - log[i] in
    // the inverse both absorb (for i = 1, pow[255 - 255] = pow[0] = 1).
    for (int i = 0; i < 256; ++i) {
        pow[i] = x;
        log[x] = uint8_t(i);
        x = uint8_t(x ^ xtime(x));
    }
    auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
        return (a && b) ? pow[(log[a] + log[b]) % 255] : 0;
    };

    x = 1;
    // Round constants by repeated doubling: 1, 2, 4 up to 0x80, then 0x1B and 0x36 for the ninth
    // and tenth.
    for (uint32_t &r : g_tables.rcon) {
        r = x;
        x = xtime(x);
    }

    // S-box: multiplicative inverse, then the affine map with constant 0x63.
    g_tables.sbox[0] = 0x63;
    g_tables.inverseSbox[0x63] = 0;
    // Zero has no inverse, so its entry is set above; XORing the inverse with its four 1-bit left
    // rotations is the S-box's affine transform.
    for (int i = 1; i < 256; ++i) {
        const uint8_t inv = pow[255 - log[i]];
        uint8_t s = inv;
        uint8_t r = inv;
        for (int k = 0; k < 4; ++k) {
            r = uint8_t(r << 1 | r >> 7);
            s ^= r;
        }
        s ^= 0x63;
        g_tables.sbox[i] = s;
        g_tables.inverseSbox[s] = uint8_t(i);
    }

    for (int i = 0; i < 256; ++i) {
        const uint8_t s = g_tables.sbox[i];
        // One MixColumns column for input s, packed low byte first as 2s, s, s, 3s; the inverse
        // word packs 14v, 9v, 13v, 11v for v = InvSbox(i).
        const uint32_t f = uint32_t(mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                           uint32_t(mul(s, 3)) << 24;
        const uint8_t v = g_tables.inverseSbox[i];
        const uint32_t r = uint32_t(mul(v, 0x0E)) | uint32_t(mul(v, 0x09)) << 8 |
                           uint32_t(mul(v, 0x0D)) << 16 | uint32_t(mul(v, 0x0B)) << 24;
        g_tables.forward[0][i] = f;
        g_tables.inverse[0][i] = r;
        // Tables 1 to 3 hold the same word rotated left by 8, 16 and 24 bits, giving each state
        // byte position its own table so a round needs no per-byte rotation.
        for (int t = 1; t < 4; ++t) {
            g_tables.forward[t][i] = rotl8(g_tables.forward[t - 1][i]);
            g_tables.inverse[t][i] = rotl8(g_tables.inverse[t - 1][i]);
        }
    }
    g_buildCount.fetch_add(1, std::memory_order_relaxed);
}

uint32_t load32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One block through the rounds of either direction. Output column i takes its four bytes from
// the state columns i, i + A, i + 2 and i + B (mod 4): the forward cipher rotates the rows left
// (A = 1, B = 3), the equivalent inverse cipher rotates them right (A = 3, B = 1).
template <uint32_t A, uint32_t B>
void aesRounds(const uint32_t (&tab)[4][256], const uint8_t *s, const PanoAesContext *ctx, uint8_t block[16])
{
    const uint32_t *rk = ctx->schedule.round_keys;
    // Initial AddRoundKey with round key 0; the loop then runs rounds - 1 full rounds (9, 11 or
    // 13), and the last round uses the bare S-box because it has no MixColumns.
    uint32_t y[4] = {load32(block) ^ rk[0], load32(block + 4) ^ rk[1], load32(block + 8) ^ rk[2],
                     load32(block + 12) ^ rk[3]};
    rk += 4;
    auto column = [&](uint32_t i) {
        return rk[i] ^ tab[0][y[i] & 0xFF] ^ tab[1][y[(i + A) & 3] >> 8 & 0xFF] ^
               tab[2][y[(i + 2) & 3] >> 16 & 0xFF] ^ tab[3][y[(i + B) & 3] >> 24];
    };
    for (uint32_t r = 1; r < ctx->schedule.rounds; ++r, rk += 4) {
        // All four new columns are computed before y is overwritten, because each column reads
        // three other columns of the old state.
        const uint32_t x0 = column(0), x1 = column(1), x2 = column(2), x3 = column(3);
        y[0] = x0, y[1] = x1, y[2] = x2, y[3] = x3;
    }
    auto last = [&](uint32_t i) {
        return rk[i] ^ uint32_t(s[y[i] & 0xFF]) ^ uint32_t(s[y[(i + A) & 3] >> 8 & 0xFF]) << 8 ^
               uint32_t(s[y[(i + 2) & 3] >> 16 & 0xFF]) << 16 ^ uint32_t(s[y[(i + B) & 3] >> 24]) << 24;
    };
    store32(block, last(0));
    store32(block + 4, last(1));
    store32(block + 8, last(2));
    store32(block + 12, last(3));
}

uint32_t subWord(const AesTables &t, uint32_t w)
{
    return uint32_t(t.sbox[w & 0xFF]) | uint32_t(t.sbox[w >> 8 & 0xFF]) << 8 |
           uint32_t(t.sbox[w >> 16 & 0xFF]) << 16 | uint32_t(t.sbox[w >> 24]) << 24;
}

// The forward key expansion of FIPS-197 section 5.2, Nk words of key.
void expandKey(const AesTables &t, const uint8_t *key, uint32_t nk, uint32_t rounds, uint32_t *w)
{
    for (uint32_t i = 0; i < nk; ++i)
        w[i] = load32(key + 4 * i);
    // Fills 4 * (rounds + 1) words, 44 for a 16-byte key and 60 for a 32-byte key; temp >> 8 |
    // temp << 24 is RotWord in this little-endian layout, and only nk = 8 takes the extra SubWord
    // at i % nk == 4.
    for (uint32_t i = nk; i < 4 * (rounds + 1); ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0)
            temp = subWord(t, temp >> 8 | temp << 24) ^ t.rcon[i / nk - 1];
        else if (nk > 6 && i % nk == 4)
            temp = subWord(t, temp);
        w[i] = w[i - nk] ^ temp;
    }
}

void xorBlock(uint8_t *out, const uint8_t *a, const uint8_t *b)
{
    for (int i = 0; i < 16; ++i)
        out[i] = uint8_t(a[i] ^ b[i]);
}

// One block of the chosen mode: `in` ciphertext, `out` plaintext (may not alias `in`).
int decipherBlock(PanoAesContext *ctx, const uint8_t *in, uint8_t *out)
{
    uint8_t block[16];
    switch (ctx->mode) {
    case PANO_AES_ECB:
        std::memcpy(out, in, 16);
        pano_aes_decrypt_block(ctx, out);
        return 0;
    // Plaintext is D(C) xor the previous ciphertext; chain then takes this ciphertext for the next
    // block.
    case PANO_AES_CBC:
        std::memcpy(block, in, 16);
        pano_aes_decrypt_block(ctx, block);
        xorBlock(out, block, ctx->chain);
        std::memcpy(ctx->chain, in, 16);
        return 0;
    // OFB and CFB decrypt with the forward cipher, which is why pano_aes_set_key stores the
    // forward schedule for them; OFB advances its keystream in chain itself.
    case PANO_AES_OFB:
        pano_aes_encrypt_block(ctx, ctx->chain);
        xorBlock(out, in, ctx->chain);
        return 0;
    // The keystream is E(previous ciphertext), and chain takes this ciphertext for the next block.
    case PANO_AES_CFB:
        std::memcpy(block, ctx->chain, 16);
        pano_aes_encrypt_block(ctx, block);
        std::memcpy(ctx->chain, in, 16);
        xorBlock(out, in, block);
        return 0;
    default:
        return PANO_AES_ERR_MODE;
    }
}

}  // namespace

const AesTables &aesTables()
{
    pano_aes_build_tables();
    return g_tables;
}

int aesTableBuildCount()
{
    return g_buildCount.load(std::memory_order_relaxed);
}

}  // namespace pano

using namespace pano;

void pano_aes_build_tables()
{
    std::call_once(pano::g_tablesOnce, pano::buildTables);
}

void pano_aes_init(uint32_t mode, uint32_t padding, const uint8_t *iv, PanoAesContext *ctx)
{
    ctx->mode = mode;
    ctx->padding = padding;
    // The IV is read only by pano_aes_start, which copies it into chain, so init has to come
    // before start.
    if (iv)
        std::memcpy(ctx->iv, iv, 16);
    else
        std::memset(ctx->iv, 0, 16);
}

int pano_aes_set_key(const uint8_t *key, uint32_t key_length, PanoAesContext *ctx)
{
    if (key_length != 16 && key_length != 24 && key_length != 32)
        return PANO_AES_ERR_KEY_LENGTH;
    const pano::AesTables &t = pano::aesTables();
    auto &s = ctx->schedule;
    s.words = key_length / 4;
    // 4, 6 or 8 key words give 10, 12 or 14 rounds.
    s.rounds = s.words + 6;
    // The mode has to be set by pano_aes_init before the key, because it decides which schedule is
    // stored.
    s.inverse = ctx->mode == PANO_AES_ECB || ctx->mode == PANO_AES_CBC;

    uint32_t w[60];
    pano::expandKey(t, key, s.words, s.rounds, w);
    if (!s.inverse) {
        std::memcpy(s.round_keys, w, sizeof w);
        return PANO_AES_OK;
    }
    // Equivalent inverse cipher: round keys in reverse order, the middle ones through
    // InvMixColumns (the inverse tables applied to S-box outputs undo the substitution).
    uint32_t *rk = s.round_keys;
    // round is unsigned, so the loop ends at the break after round 0; a round >= 0 test would
    // never fail.
    for (uint32_t round = s.rounds;; --round) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = w[4 * round + c];
            if (round == 0 || round == s.rounds) {
                *rk++ = v;
            } else {
                *rk++ = t.inverse[0][t.sbox[v & 0xFF]] ^ t.inverse[1][t.sbox[v >> 8 & 0xFF]] ^
                        t.inverse[2][t.sbox[v >> 16 & 0xFF]] ^ t.inverse[3][t.sbox[v >> 24]];
            }
        }
        if (round == 0)
            break;
    }
    return PANO_AES_OK;
}

int pano_aes_start(PanoAesContext *ctx)
{
    ctx->pending_count = 0;
    // ECB has no chaining state; the other modes restart from the IV, so calling start again
    // begins a new message under the same key.
    if (ctx->mode != PANO_AES_ECB)
        std::memcpy(ctx->chain, ctx->iv, 16);
    return PANO_AES_OK;
}

void pano_aes_encrypt_block(const PanoAesContext *ctx, uint8_t block[16])
{
    aesRounds<1, 3>(g_tables.forward, g_tables.sbox, ctx, block);
}

void pano_aes_decrypt_block(const PanoAesContext *ctx, uint8_t block[16])
{
    aesRounds<3, 1>(g_tables.inverse, g_tables.inverseSbox, ctx, block);
}

int pano_aes_update(PanoAesContext *ctx, const uint8_t *in, uint32_t length, uint8_t *out,
                    uint32_t *out_length)
{
    // Summed in 64 bits so that pending_count + length cannot wrap.
    const uint64_t total = uint64_t(ctx->pending_count) + length;
    // Up to 16 bytes in total are only buffered; even a full block is held back, because the last
    // block must reach pano_aes_final to have its PKCS#7 padding removed.
    if (total <= 16) {
        if (length)
            std::memcpy(ctx->pending + ctx->pending_count, in, length);
        ctx->pending_count = uint32_t(total);
        *out_length = 0;
        return PANO_AES_OK;
    }
    if (in == out)
        return PANO_AES_ERR_MODE;
    if (ctx->mode < PANO_AES_ECB || ctx->mode > PANO_AES_CFB)
        return PANO_AES_ERR_MODE;

    // Complete the held-back block and decipher it first.
    const uint32_t fill = 16 - ctx->pending_count;
    std::memcpy(ctx->pending + ctx->pending_count, in, fill);
    in += fill;
    // With 10 pending and 30 new bytes the total is 40: fill is 6, the completed block and one
    // more are written (32 bytes), and 8 stay pending. out needs room for the largest multiple of
    // 16 below the total.
    uint32_t left = length - fill;  // at least 1, since total > 16
    decipherBlock(ctx, ctx->pending, out);
    uint64_t written = 16;
    // Every further full block while more than 16 bytes remain; the last 1 to 16 wait for final.
    while (left > 16) {
        decipherBlock(ctx, in, out + written);
        in += 16;
        left -= 16;
        written += 16;
    }
    std::memcpy(ctx->pending, in, left);
    ctx->pending_count = left;
    *out_length = uint32_t(written);
    return PANO_AES_OK;
}

int pano_aes_final(PanoAesContext *ctx, uint8_t *out, uint32_t *out_length)
{
    uint8_t keystream[16];
    switch (ctx->mode) {
    case PANO_AES_ECB:
    case PANO_AES_CBC: {
        // Empty output only when no data came at all; otherwise update leaves 1 to 16 bytes
        // pending, and only a whole block is accepted here.
        if (ctx->pending_count == 0) {
            *out_length = 0;
            return PANO_AES_OK;
        }
        *out_length = 16;
        if (ctx->pending_count != 16)
            return PANO_AES_ERR_BLOCK_LENGTH;
        decipherBlock(ctx, ctx->pending, out);
        ctx->pending_count = 0;
        if (ctx->padding == PANO_AES_PAD_NONE)
            return PANO_AES_OK;
        if (ctx->padding != PANO_AES_PAD_PKCS7)
            return PANO_AES_ERR_MODE;
        // The last byte p must be 1 to 16, and the last p bytes must all equal p; a block ending
        // in four 0x04 bytes yields 12 bytes.
        const uint8_t p = out[15];
        if (p < 1 || p > 16)
            return PANO_AES_ERR_PADDING;
        for (int i = 16 - p; i < 16; ++i) {
            if (out[i] != p)
                return PANO_AES_ERR_PADDING;
        }
        *out_length = 16u - p;
        return PANO_AES_OK;
    }
    case PANO_AES_OFB:
        // The stream modes copy out only the pending bytes of the XOR, so the ciphertext needs no
        // padding.
        pano_aes_encrypt_block(ctx, ctx->chain);
        xorBlock(keystream, ctx->pending, ctx->chain);
        break;
    case PANO_AES_CFB:
        std::memcpy(keystream, ctx->chain, 16);
        pano_aes_encrypt_block(ctx, keystream);
        xorBlock(keystream, ctx->pending, keystream);
        break;
    default:
        return PANO_AES_ERR_MODE;
    }
    std::memcpy(out, keystream, ctx->pending_count);
    *out_length = ctx->pending_count;
    ctx->pending_count = 0;
    return PANO_AES_OK;
}
