// Little-endian readers and writers for PTP and PTP/IP data: every read is checked against the
// bytes that remain, so a parser built on them never reads past its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wcam::ptp {

class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t remaining() const { return data_.size() - pos_; }
    size_t position() const { return pos_; }
    bool ok() const { return ok_; }

    bool u8(uint8_t &v) { return take(&v, 1); }
    bool u16(uint16_t &v) { return take(&v, 2); }
    bool u32(uint32_t &v) { return take(&v, 4); }
    bool u64(uint64_t &v) { return take(&v, 8); }

    bool skip(size_t n)
    {
        if (!ok_ || n > remaining())
            return ok_ = false;
        pos_ += n;
        return true;
    }

    bool bytes(uint8_t *out, size_t n)
    {
        if (!ok_ || n > remaining())
            return ok_ = false;
        for (size_t i = 0; i < n; ++i)
            out[i] = data_[pos_ + i];
        pos_ += n;
        return true;
    }

    // A PTP string: u8 character count including the NUL, then UCS-2LE characters. Count 0 is
    // the empty string. The text is returned as UTF-8; a missing NUL is refused.
    bool ptpString(std::string &out)
    {
        out.clear();
        uint8_t count = 0;
        if (!u8(count))
            return false;
        if (count == 0)
            return true;
        // The count comes from the peer: check it before reading the characters.
        if (size_t(count) * 2 > remaining())
            return ok_ = false;
        for (unsigned i = 0; i < count; ++i) {
            uint16_t c = 0;
            u16(c);
            if (i + 1 == count) {
                if (c != 0)
                    return ok_ = false;
                break;
            }
            if (c == 0)
                return ok_ = false;  // an embedded NUL would cut the name short
            appendUtf8(out, c);
        }
        return true;
    }

    // A NUL-terminated UCS-2LE name without a count (PTP/IP init packets), at most `maxChars`.
    bool ucs2z(std::string &out, size_t maxChars)
    {
        out.clear();
        for (size_t i = 0; i <= maxChars; ++i) {
            uint16_t c = 0;
            if (!u16(c))
                return false;
            if (c == 0)
                return true;
            appendUtf8(out, c);
        }
        return ok_ = false;
    }

    // A PTP array of u16 or u32: u32 count, then the elements; the count is checked first.
    template <typename T>
    bool array(std::vector<T> &out)
    {
        out.clear();
        uint32_t count = 0;
        if (!u32(count))
            return false;
        if (uint64_t(count) * sizeof(T) > remaining())
            return ok_ = false;
        out.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            T v{};
            take(&v, sizeof(T));
            out.push_back(v);
        }
        return true;
    }

private:
    template <typename T>
    bool take(T *v, size_t n)
    {
        if (!ok_ || n > remaining())
            return ok_ = false;
        uint64_t x = 0;
        for (size_t i = 0; i < n; ++i)
            x |= uint64_t(data_[pos_ + i]) << (8 * i);
        *v = T(x);
        pos_ += n;
        return true;
    }

    static void appendUtf8(std::string &s, uint16_t c)
    {
        if (c < 0x80) {
            s.push_back(char(c));
        } else if (c < 0x800) {
            s.push_back(char(0xC0 | (c >> 6)));
            s.push_back(char(0x80 | (c & 0x3F)));
        } else {
            s.push_back(char(0xE0 | (c >> 12)));
            s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(char(0x80 | (c & 0x3F)));
        }
    }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool ok_ = true;
};

class ByteWriter {
public:
    std::vector<uint8_t> &data() { return data_; }
    const std::vector<uint8_t> &data() const { return data_; }

    void u8(uint8_t v) { data_.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void bytes(std::span<const uint8_t> b) { data_.insert(data_.end(), b.begin(), b.end()); }

    // Writes UTF-8 text as a PTP string (at most 254 characters plus the NUL).
    void ptpString(std::string_view text)
    {
        std::vector<uint16_t> chars = toUcs2(text);
        if (chars.size() > 254)
            chars.resize(254);
        if (chars.empty()) {
            u8(0);
            return;
        }
        u8(uint8_t(chars.size() + 1));
        for (uint16_t c : chars)
            u16(c);
        u16(0);
    }

    void ucs2z(std::string_view text)
    {
        for (uint16_t c : toUcs2(text))
            u16(c);
        u16(0);
    }

    template <typename T>
    void array(const std::vector<T> &v)
    {
        u32(uint32_t(v.size()));
        for (T x : v)
            put(uint64_t(x), sizeof(T));
    }

    // Overwrites a u32 already written at `offset`.
    void patchU32(size_t offset, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data_[offset + i] = uint8_t(v >> (8 * i));
    }

    static std::vector<uint16_t> toUcs2(std::string_view s)
    {
        std::vector<uint16_t> out;
        for (size_t i = 0; i < s.size();) {
            uint8_t c = uint8_t(s[i]);
            uint32_t cp = '?';
            size_t len = 1;
            if (c < 0x80) {
                cp = c;
            } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
                cp = ((c & 0x1F) << 6) | (uint8_t(s[i + 1]) & 0x3F);
                len = 2;
            } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
                cp = ((c & 0x0F) << 12) | ((uint8_t(s[i + 1]) & 0x3F) << 6) | (uint8_t(s[i + 2]) & 0x3F);
                len = 3;
            } else if ((c & 0xF8) == 0xF0) {
                len = 4;
            }
            out.push_back(uint16_t(cp > 0xFFFF ? '?' : cp));
            i += len;
        }
        return out;
    }

private:
    void put(uint64_t v, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            data_.push_back(uint8_t(v >> (8 * i)));
    }

    std::vector<uint8_t> data_;
};

}  // namespace wcam::ptp
