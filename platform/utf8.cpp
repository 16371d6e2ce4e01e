// UTF-8 validation.
#include <platform/utf8.h>

namespace platform {

std::size_t utf8SequenceLength(std::string_view text, std::size_t at)
{
    const std::size_t n = text.size();
    if (at >= n)
        return 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    auto cont = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    const unsigned char c = byte(at);
    if (c < 0x80)
        return 1;
    // The lead bytes C0, C1 and F5 to FF only start overlong forms or values past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(at + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(at + 1) || !cont(at + 2))
            return 0;
        const unsigned char c1 = byte(at + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
            return 0;  // overlong form or surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(at + 1) || !cont(at + 2) || !cont(at + 3))
            return 0;
        const unsigned char c1 = byte(at + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
            return 0;  // overlong form or past U+10FFFF
        return 4;
    }
    return 0;
}

bool isValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

}  // namespace platform
