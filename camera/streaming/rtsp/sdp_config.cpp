// Base64 and hex decoding of description parameters; every input byte is checked.
#include "sdp_config.h"

namespace wcam::rtsp {
namespace {

// Maps a character of the standard base64 alphabet to its 6-bit value (A-Z 0-25, a-z 26-51, 0-9
// 52-61, '+' 62, '/' 63); anything else, including '-' and '_', gives -1.
int b64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool base64Decode(std::string_view text, std::vector<uint8_t> &out)
{
    out.clear();
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        // Any number of '=' is accepted, but once one is seen any later alphabet character fails
        // the decode, so "QQ==QQ" is refused.
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = b64Value(c);
        if (v < 0 || padding)
            return false;
        // Older bits shift out of the 32-bit accumulator only after they were emitted. For "TWE",
        // 'T' (19) and 'W' (22) give 12 bits and emit their top 8 (0x4D), then 'E' (4) gives 10
        // bits and emits 0x61.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    // Fewer than 8 leftover bits are dropped. Empty text gives true with no bytes.
    return true;
}

std::string base64Encode(const uint8_t *data, size_t size)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Encodes whole 3-byte groups only; writing "i + 2 < size" rather than "i < size - 2" keeps
    // sizes 0 and 1 from wrapping around.
    for (; i + 2 < size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    // One leftover byte becomes two characters plus "==", e.g. 0x4D gives "TQ==". Two leftover
    // bytes become three characters plus one '='.
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (size - i == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::vector<std::vector<uint8_t>> parseSpropParameterSets(std::string_view text)
{
    std::vector<std::vector<uint8_t>> records;
    // Splits on commas. Empty items, as in "a,,b", and a trailing comma add no record.
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::vector<uint8_t> bytes;
        if (!item.empty() && base64Decode(item, bytes) && !bytes.empty())
            records.push_back(std::move(bytes));
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return records;
}

std::vector<uint8_t> parseHexConfig(std::string_view text)
{
    std::vector<uint8_t> out;
    // An odd digit count cannot form whole bytes, so it is refused before any decoding.
    if (text.empty() || text.size() % 2 != 0)
        return out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        // One bad digit anywhere discards every byte already decoded.
        if (hi < 0 || lo < 0)
            return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

}  // namespace wcam::rtsp
