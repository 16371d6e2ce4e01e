// The record cipher against FIPS-197's vectors and OpenSSL, its padding and error cases, and the
// one-time table build under concurrent key set-ups.
#include <pano/aes.h>

#include "record/aes_tables.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Turns a hex string into bytes two digits at a time; the loop stops when a pair is incomplete, so
// an odd trailing digit is dropped.
Bytes hex(const char *text)
{
    Bytes out;
    for (size_t i = 0; text[i] && text[i + 1]; i += 2)
        out.push_back(uint8_t(std::strtoul(std::string(text + i, 2).c_str(), nullptr, 16)));
    return out;
}

// The one plaintext block shared by every FIPS vector below and reused as the known plaintext in
// the padding tests.
const char *kPlain = "00112233445566778899aabbccddeeff";

struct Vector {
    const char *key;
    const char *cipher;
};
// Keys of 16, 24 and 32 bytes, each with the ciphertext of kPlain under that key; the FIPS-197 and
// concurrency tests compare against these.
const Vector kFips[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

// Forward and inverse block functions against FIPS-197 appendix C for all three key sizes.
TEST(Aes, BlockFunctionsMatchFips197AppendixC)
{
    for (const Vector &v : kFips) {
        SCOPED_TRACE(v.key);
        const Bytes key = hex(v.key);
        PanoAesContext enc{};
        // The encrypting context is set up in OFB mode and the decrypting one in ECB; both call
        // the raw block functions directly, so no chaining or padding is involved.
        pano_aes_init(PANO_AES_OFB, PANO_AES_PAD_NONE, nullptr, &enc);
        ASSERT_EQ(pano_aes_set_key(key.data(), uint32_t(key.size()), &enc), 0);
        Bytes block = hex(kPlain);
        pano_aes_encrypt_block(&enc, block.data());
        EXPECT_EQ(block, hex(v.cipher));

        PanoAesContext dec{};
        pano_aes_init(PANO_AES_ECB, PANO_AES_PAD_NONE, nullptr, &dec);
        ASSERT_EQ(pano_aes_set_key(key.data(), uint32_t(key.size()), &dec), 0);
        pano_aes_decrypt_block(&dec, block.data());
        EXPECT_EQ(block, hex(kPlain));
    }
}

// Any key length other than 16 or 24 selects the 256-bit cipher.
const EVP_CIPHER *opensslCipher(uint32_t mode, size_t keyLength)
{
    switch (mode) {
    case PANO_AES_ECB:
        return keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    case PANO_AES_CBC:
        return keyLength == 16 ? EVP_aes_128_cbc() : keyLength == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    case PANO_AES_OFB:
        return keyLength == 16 ? EVP_aes_128_ofb() : keyLength == 24 ? EVP_aes_192_ofb() : EVP_aes_256_ofb();
    // Every other mode value maps to 128-bit CFB; of the modes tested, only PANO_AES_CFB reaches
    // here.
    default:
        return keyLength == 16 ? EVP_aes_128_cfb128() : keyLength == 24 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
    }
}

// The reference encryption. With pkcs7 false, OpenSSL enciphers the bytes as given, so ECB and CBC
// input must already be whole blocks.
Bytes opensslEncrypt(uint32_t mode, bool pkcs7, const Bytes &key, const Bytes &iv, const Bytes &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, opensslCipher(mode, key.size()), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, pkcs7 ? 1 : 0);
    // PKCS#7 adds at most one block, so 32 spare bytes cover the final call; n1 + n2 then trims
    // the buffer to the real length.
    Bytes out(plain.size() + 32);
    int n1 = 0;
    int n2 = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n1 + n2));
    return out;
}

// Deciphers with random update splits; returns the code of the first failing call.
int decipher(uint32_t mode, uint32_t padding, const Bytes &key, const Bytes &iv, const Bytes &cipher,
             std::mt19937 &rng, Bytes *plain)
{
    // The IV is handed over at init, before the key; the ECB callers pass an IV that ECB does not
    // use.
    PanoAesContext ctx{};
    pano_aes_init(mode, padding, iv.data(), &ctx);
    if (int rc = pano_aes_set_key(key.data(), uint32_t(key.size()), &ctx))
        return rc;
    pano_aes_start(&ctx);
    Bytes out(cipher.size() + 32);
    size_t in = 0;
    size_t written = 0;
    while (in < cipher.size()) {
        // Slices of 0 to 69 bytes, so block boundaries fall anywhere and an empty update may
        // occur; an empty slice leaves `in` unchanged and the loop draws again.
        const size_t n = std::min(cipher.size() - in, size_t(rng() % 70));
        uint32_t got = 0;
        // The output buffer has 32 spare bytes because update may release bytes held back from
        // earlier calls.
        if (int rc = pano_aes_update(&ctx, cipher.data() + in, uint32_t(n), out.data() + written, &got))
            return rc;
        in += n;
        written += got;
    }
    uint32_t got = 0;
    if (int rc = pano_aes_final(&ctx, out.data() + written, &got))
        return rc;
    // plain is only written on full success, so a failing call leaves the caller's vector empty.
    out.resize(written + got);
    *plain = out;
    return 0;
}

// Any mode, key size, length or update split that deciphers differently from OpenSSL.
TEST(Aes, DeciphersWhatOpensslEnciphers)
{
    // A fixed seed makes every run draw the same keys, lengths and splits, so a failure repeats.
    std::mt19937 rng(20261214);
    const struct {
        uint32_t mode;
        uint32_t padding;
    } kModes[] = {
        {PANO_AES_ECB, PANO_AES_PAD_PKCS7}, {PANO_AES_ECB, PANO_AES_PAD_NONE},
        {PANO_AES_CBC, PANO_AES_PAD_PKCS7}, {PANO_AES_CBC, PANO_AES_PAD_NONE},
        {PANO_AES_OFB, PANO_AES_PAD_NONE},  {PANO_AES_CFB, PANO_AES_PAD_NONE},
    };
    for (const auto &m : kModes) {
        for (size_t keyLength : {16, 24, 32}) {
            for (int round = 0; round < 12; ++round) {
                Bytes key(keyLength), iv(16);
                for (auto &b : key)
                    b = uint8_t(rng());
                for (auto &b : iv)
                    b = uint8_t(rng());
                size_t length = rng() % 2001;
                // ECB and CBC without padding only accept whole blocks, while OFB and CFB act as
                // streams and take any length.
                const bool blockOnly = m.padding == PANO_AES_PAD_NONE &&
                                       (m.mode == PANO_AES_ECB || m.mode == PANO_AES_CBC);
                // Rounds down to a whole block, e.g. 1999 becomes 1984, and 15 becomes 0.
                if (blockOnly)
                    length -= length % 16;
                Bytes plain(length);
                for (auto &b : plain)
                    b = uint8_t(rng());
                const Bytes cipher = opensslEncrypt(m.mode, m.padding == PANO_AES_PAD_PKCS7, key, iv, plain);
                Bytes ours;
                SCOPED_TRACE(testing::Message() << "mode " << m.mode << " padding " << m.padding
                                                << " key " << keyLength << " length " << length);
                // The same rng drives the update splits, so each case is deciphered with a
                // different split.
                ASSERT_EQ(decipher(m.mode, m.padding, key, iv, cipher, rng, &ours), 0);
                EXPECT_EQ(ours, plain);
            }
        }
    }
}

// ECB with padding off: the caller's bytes are enciphered as they are, which lets a test craft any
// last block, valid padding or not.
Bytes ecbEncryptRaw(const Bytes &key, const Bytes &data)
{
    return opensslEncrypt(PANO_AES_ECB, false, key, Bytes(16), data);
}

Bytes padded(Bytes data, uint8_t lastByte)
{
    // Not a PKCS#7 padding in general: the caller writes the last block exactly as wanted.
    data.back() = lastByte;
    return data;
}

// The decipher entry and the stream interface on the padding and length cases that must fail or
// succeed, including wrapped lengths and aliasing buffers.
TEST(Aes, PaddingAndLengthCases)
{
    // pano_record_decipher is fed a 16-byte clear tag followed by ciphertext under this key; the
    // tag comes back in front of the plaintext.
    const std::array<uint8_t, 16> recordKey = pano_record_key();
    const Bytes key(recordKey.begin(), recordKey.end());
    const Bytes tag(16, 'T');
    const Bytes c1plain = hex(kPlain);
    Bytes withPad = c1plain;
    // Appends a whole block of value 16, the PKCS#7 padding for plaintext that already ends on a
    // block boundary.
    withPad.insert(withPad.end(), 16, 16);
    Bytes endsIn030302 = c1plain;
    // The last byte says 2 but the byte before it is 3, so the padding is inconsistent and must be
    // refused.
    endsIn030302[13] = 3, endsIn030302[14] = 3, endsIn030302[15] = 2;

    struct Case {
        const char *name;
        Bytes cipher;
        int result;
        int plainLength;
    };
    // Length rules: 0x00 is never valid padding, 0x11 (17) exceeds a block, and 17 bytes is not a
    // whole number of blocks.
    const Case cases[] = {
        {"C.1 plus a padding block", ecbEncryptRaw(key, withPad), 0, 16},
        {"full padding block only", ecbEncryptRaw(key, Bytes(16, 16)), 0, 0},
        {"last byte 0x00", ecbEncryptRaw(key, padded(c1plain, 0x00)), -1, 0},
        {"last byte 0x11", ecbEncryptRaw(key, padded(c1plain, 0x11)), -1, 0},
        {"ending 03 03 02", ecbEncryptRaw(key, endsIn030302), -1, 0},
        {"17 bytes", Bytes(17, 0x42), -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes in = tag;
        in.insert(in.end(), c.cipher.begin(), c.cipher.end());
        // Sentinels: a failing call must leave both outputs exactly as they were.
        uint8_t *out = reinterpret_cast<uint8_t *>(0x1);
        int outLength = -7;
        ASSERT_EQ(pano_record_decipher(in.data(), uint32_t(in.size()), &out, &outLength), c.result);
        if (c.result == 0) {
            // The tag plus the plaintext; e.g. C.1 with its padding block gives 16 + 16 = 32.
            EXPECT_EQ(outLength, 16 + c.plainLength);
            EXPECT_EQ(Bytes(out, out + 16), tag);
            EXPECT_EQ(Bytes(out + 16, out + 16 + c.plainLength), Bytes(c1plain.begin(), c1plain.begin() + c.plainLength));
            // A successful decipher hands back a buffer the caller frees with std::free.
            std::free(out);
        } else {
            EXPECT_EQ(out, reinterpret_cast<uint8_t *>(0x1));
            EXPECT_EQ(outLength, -7);
        }
    }

    // An input shorter than the tag would wrap the ciphertext length.
    for (uint32_t n : {0u, 1u, 15u}) {
        uint8_t *out = nullptr;
        int outLength = 0;
        // Each n is below the 16-byte tag, so no ciphertext remains and the call must fail without
        // setting out.
        EXPECT_EQ(pano_record_decipher(tag.data(), n, &out, &outLength), -1) << n;
        EXPECT_EQ(out, nullptr);
    }
}

// Update must hold back the last 1 to 16 bytes, refuse aliasing and bad key lengths.
TEST(Aes, StreamInterfaceCodes)
{
    const Bytes key = hex(kFips[0].key);
    const Bytes cipher = ecbEncryptRaw(key, hex(kPlain));
    PanoAesContext ctx{};
    pano_aes_init(PANO_AES_ECB, PANO_AES_PAD_NONE, nullptr, &ctx);
    ASSERT_EQ(pano_aes_set_key(key.data(), 16, &ctx), 0);
    pano_aes_start(&ctx);
    uint8_t out[32] = {};
    uint32_t n = 99;
    // 10 bytes are under a block, so nothing comes out; after the next 6 a whole block is in, but
    // update still holds it back as a possible padding block.
    EXPECT_EQ(pano_aes_update(&ctx, cipher.data(), 10, out, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(pano_aes_update(&ctx, cipher.data() + 10, 6, out, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0));
    // Only final releases the held block, here the whole 16 bytes since no padding is removed.
    EXPECT_EQ(pano_aes_final(&ctx, out, &n), 0);
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(Bytes(out, out + 16), hex(kPlain));

    // The same buffer for input and output, more than one block in total.
    uint8_t buffer[32] = {};
    pano_aes_start(&ctx);
    // Passing one buffer as both input and output over more than a block is refused with the mode
    // error.
    EXPECT_EQ(pano_aes_update(&ctx, buffer, 32, buffer, &n), PANO_AES_ERR_MODE);

    const uint8_t longKey[20] = {};
    EXPECT_EQ(pano_aes_set_key(longKey, 20, &ctx), PANO_AES_ERR_KEY_LENGTH);

    // An unknown padding fails at final; an unknown mode at the first deciphered block.
    pano_aes_init(PANO_AES_ECB, 7, nullptr, &ctx);
    ASSERT_EQ(pano_aes_set_key(key.data(), 16, &ctx), 0);
    pano_aes_start(&ctx);
    ASSERT_EQ(pano_aes_update(&ctx, cipher.data(), 16, out, &n), 0);
    // Padding 7 is unknown; update passes because it only holds the block back, and the check
    // comes at final.
    EXPECT_EQ(pano_aes_final(&ctx, out, &n), PANO_AES_ERR_MODE);
    pano_aes_init(9, PANO_AES_PAD_NONE, nullptr, &ctx);
    ASSERT_EQ(pano_aes_set_key(key.data(), 16, &ctx), 0);
    pano_aes_start(&ctx);
    // Mode 9 is unknown; 32 bytes push one block out for deciphering, so update itself fails.
    EXPECT_EQ(pano_aes_update(&ctx, buffer, 32, out, &n), PANO_AES_ERR_MODE);
}

// Concurrent first key set-ups must build the shared tables exactly once (TSan checks the reads).
TEST(Aes, TablesBuiltOnceUnderConcurrentKeySetup)
{
    const Bytes key = hex(kFips[0].key);
    std::vector<std::thread> threads;
    std::vector<Bytes> results(8);
    for (int t = 0; t < 8; ++t) {
        // Each thread writes only its own results slot, so no lock is needed; join orders the
        // writes before the checks.
        threads.emplace_back([&, t] {
            PanoAesContext ctx{};
            pano_aes_init(PANO_AES_OFB, PANO_AES_PAD_NONE, nullptr, &ctx);
            pano_aes_set_key(key.data(), 16, &ctx);
            Bytes block = hex(kPlain);
            pano_aes_encrypt_block(&ctx, block.data());
            results[size_t(t)] = block;
        });
    }
    for (auto &t : threads)
        t.join();
    // The count is per process, so set-ups made by earlier tests count too; 1 holds only if the
    // tables were built exactly once overall.
    EXPECT_EQ(pano::aesTableBuildCount(), 1);
    for (const Bytes &r : results)
        EXPECT_EQ(r, hex(kFips[0].cipher));
}

}  // namespace
