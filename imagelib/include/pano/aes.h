// The block cipher the calibration record is stored under (AES, FIPS-197) with four chaining
// modes and two paddings, the record key setting, and the record decipher entry.
#pragma once

#include <array>
#include <cstdint>

enum PanoAesMode : uint32_t {
    PANO_AES_ECB = 1,
    PANO_AES_CBC = 2,
    PANO_AES_OFB = 3,
    PANO_AES_CFB = 4,  ///< full-block CFB-128
};

enum PanoAesPadding : uint32_t {
    PANO_AES_PAD_NONE = 1,
    PANO_AES_PAD_PKCS7 = 2,  ///< ECB and CBC only
};

enum PanoAesError : int {
    PANO_AES_OK = 0,
    PANO_AES_ERR_MODE = 0x1001,          ///< unknown mode or padding; input and output the same buffer
    PANO_AES_ERR_KEY_LENGTH = 0x1002,    ///< key length other than 16, 24 or 32 bytes
    PANO_AES_ERR_PADDING = 0x1003,       ///< the last block's PKCS#7 padding is not valid
    PANO_AES_ERR_BLOCK_LENGTH = 0x1005,  ///< ECB or CBC data whose length is not a multiple of 16
};

/// One run of the cipher; caller-owned, used by one thread for one init..final sequence.
struct PanoAesContext {
    uint32_t mode;
    uint32_t padding;
    uint8_t iv[16];
    uint8_t chain[16];
    uint8_t pending[16];    ///< the block held back for the next update or for final
    uint32_t pending_count; ///< 0 to 16
    struct {
        uint32_t words;     ///< key length in 32-bit words: 4, 6 or 8 (10, 12 or 14 rounds)
        uint32_t rounds;
        bool inverse;       ///< round keys of the equivalent inverse cipher (ECB, CBC)
        uint32_t round_keys[60];
    } schedule;
};

/// Stores mode and padding and copies the 16-byte IV (zeros when `iv` is null). Checks nothing.
void pano_aes_init(uint32_t mode, uint32_t padding, const uint8_t *iv, PanoAesContext *ctx);

/// Key set-up for 16, 24 or 32 bytes, else PANO_AES_ERR_KEY_LENGTH. ECB and CBC get the inverse
/// cipher's round keys, the other modes the forward cipher's. Builds the shared tables on first use.
int pano_aes_set_key(const uint8_t *key, uint32_t key_length, PanoAesContext *ctx);

/// Empties the held-back block; in every mode but ECB the chain restarts from the IV. Returns 0.
int pano_aes_start(PanoAesContext *ctx);

/// Deciphers what it can of `length` input bytes into `out` and sets `*out_length` to the bytes
/// written. The last 1 to 16 bytes of the data seen so far are always held back for final, so `out`
/// needs room for pending + length - 1 bytes rounded down to 16. `in` and `out` must differ
/// (PANO_AES_ERR_MODE).
int pano_aes_update(PanoAesContext *ctx, const uint8_t *in, uint32_t length, uint8_t *out,
                    uint32_t *out_length);

/// Deciphers the held-back block into `out` (room for 16 bytes), checks and strips the padding,
/// and sets `*out_length` to the bytes that count.
int pano_aes_final(PanoAesContext *ctx, uint8_t *out, uint32_t *out_length);

/// One 16-byte block in place with the context's schedule: the forward cipher needs a forward
/// schedule (modes 3 and 4), the inverse cipher an inverse one (modes 1 and 2).
void pano_aes_encrypt_block(const PanoAesContext *ctx, uint8_t block[16]);
void pano_aes_decrypt_block(const PanoAesContext *ctx, uint8_t block[16]);

/// Builds the shared round tables exactly once (thread-safe; later calls do nothing).
void pano_aes_build_tables();

/// The record key, a setting whose default is the file format's constant. The application sets it
/// once at start, before any record is read; every read takes a consistent copy. Never log it.
std::array<uint8_t, 16> pano_record_key();
void pano_record_key_set(const uint8_t key[16]);

/// Deciphers a record: `in` is the 16-byte tag followed by the AES-128-ECB, PKCS#7 ciphertext under
/// the record key, `in_length` counting both. On success returns 0, sets `*out` to a new zero-filled
/// malloc'ed buffer of in_length + 2 bytes holding the tag and the plaintext (the caller frees it)
/// and `*out_length` to 16 + the plaintext length. On failure (input below 16 bytes, ciphertext not
/// a multiple of 16, bad padding, no memory) returns -1 and leaves both outputs untouched.
int pano_record_decipher(const uint8_t *in, uint32_t in_length, uint8_t **out, int *out_length);
