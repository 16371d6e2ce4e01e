// Hex digests through OpenSSL's EVP interface.
#include <platform/digest.h>

#include <cstdio>
#include <memory>
#include <openssl/evp.h>

namespace platform {
namespace {

// Each byte becomes two lowercase hex digits, high half first. For example, byte 0xA3 gives "a3",
// so n bytes give 2n characters.
std::string toHex(const unsigned char *bytes, std::size_t n)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// This deleter frees the digest context on every return path of md5FileHex.
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string md5Hex(std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failure returns an empty string, which no real digest produces.
    if (!EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr))
        return "";
    return toHex(out, len);
}

std::string hmacSha1Hex(std::string_view key, std::string_view data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    // This is a one-shot HMAC with SHA-1 in the default library context. Its 20 bytes give 40 hex
    // characters.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, key.data(), key.size(),
                   reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, sizeof out, &len))
        return "";
    return toHex(out, len);
}

std::string md5FileHex(const std::filesystem::path &file)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in)
        return "";
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr))
        return "";
    char buffer[64 * 1024];
    std::size_t n;
    // The file is read in 64 KiB pieces, so its size does not matter. A read error ends the loop
    // like end of file, so ferror() below tells the two apart.
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buffer, n);
    if (std::ferror(in.get()))
        return "";
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), out, &len);
    return toHex(out, len);
}

}  // namespace platform
