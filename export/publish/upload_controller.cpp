// The keyword tag of the video site's uploads.
#include <publish/upload_controller.h>

#include <platform/utf8.h>

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wchar.h>

namespace tavrix {
namespace {

// One UTF-8 locale for the character classes, made once.
locale_t utf8Locale()
{
    static locale_t locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

// Decodes the UTF-8 sequence at `i` into its code point and byte length; a bad sequence gives
// 0 with length 1 (the byte is dropped).
char32_t nextCodePoint(const std::string &s, std::size_t i, std::size_t &length)
{
    length = 1;
    const std::size_t n = platform::utf8SequenceLength(s, i);
    if (n == 0)
        return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    length = n;
    return c;
}

// Combining marks have no width of their own; format and space characters are excluded.
bool isMark(char32_t c)
{
    // Format characters, which have no width either.
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
        c == 0x00AD || (c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x180E ||
        (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE007F))
        return false;
    locale_t l = utf8Locale();
    wint_t w = static_cast<wint_t>(c);
    if (iswcntrl_l(w, l) || iswspace_l(w, l) || !iswgraph_l(w, l))
        return false;
    locale_t old = uselocale(l);
    int width = wcwidth(static_cast<wchar_t>(c));
    uselocale(old);
    return width == 0;
}

bool keep(char32_t c)
{
    return iswalnum_l(static_cast<wint_t>(c), utf8Locale()) || isMark(c);
}

}  // namespace

std::string UploadController::generateKeywordFromPlaylistId(const std::optional<std::string> &playlistId)
{
    std::string id = playlistId.value_or("");
    if (id.starts_with("PL"))
        id.erase(0, 2);
    std::string result = "Zelta360";
    std::size_t codePoints = 8;
    constexpr std::size_t kMaxCodePoints = 30;
    for (std::size_t i = 0; i < id.size() && codePoints < kMaxCodePoints;) {
        std::size_t length = 1;
        char32_t c = nextCodePoint(id, i, length);
        if (c != 0 && keep(c)) {
            result.append(id, i, length);
            ++codePoints;
        }
        i += length;
    }
    return result;
}

}  // namespace tavrix
