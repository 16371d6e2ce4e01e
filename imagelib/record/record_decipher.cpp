// Deciphers a stored record (tag + AES-128-ECB/PKCS#7 ciphertext) under the record key.
#include <pano/aes.h>

#include <cstdlib>
#include <cstring>

int pano_record_decipher(const uint8_t *in, uint32_t in_length, uint8_t **out, int *out_length)
{
    // Below 16 bytes there is not even a tag; the ciphertext length would wrap around.
    if (!in || !out || !out_length || in_length < 16 || in_length > uint32_t(INT32_MAX) - 2)
        return -1;
    auto *buffer = static_cast<uint8_t *>(std::calloc(size_t(in_length) + 2, 1));
    if (!buffer)
        return -1;
    std::memcpy(buffer, in, 16);

    PanoAesContext ctx{};
    const std::array<uint8_t, 16> key = pano_record_key();
    pano_aes_init(PANO_AES_ECB, PANO_AES_PAD_PKCS7, nullptr, &ctx);
    uint32_t c1 = 0;
    uint32_t c2 = 0;
    int rc = pano_aes_set_key(key.data(), 16, &ctx);
    if (rc == 0)
        rc = pano_aes_start(&ctx);
    if (rc == 0)
        rc = pano_aes_update(&ctx, in + 16, in_length - 16, buffer + 16, &c1);
    if (rc == 0)
        rc = pano_aes_final(&ctx, buffer + 16 + c1, &c2);
    std::memset(&ctx.schedule, 0, sizeof ctx.schedule);
    if (rc != 0) {
        std::free(buffer);
        return -1;
    }
    *out = buffer;
    *out_length = int(c1 + c2 + 16);
    return 0;
}
