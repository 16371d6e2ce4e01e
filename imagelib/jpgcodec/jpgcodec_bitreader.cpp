// Entropy-data reader of the JPEG decoder: a chunked byte buffer over the input stream, a 64-bit
// bit accumulator that stops at markers, and the two-level Huffman lookup tables.
#include "jpgcodec_bitreader.h"

#include <cstdio>
#include <cstring>

namespace pano::jpg {

int32_t buildHuffDecodeTable(HuffDecodeTable &table, const uint8_t counts[16], const uint8_t *symbols) {
    table.acSkipBuilt = false;
    std::memset(table.lut, 0, sizeof table.lut);
    // Codes in canonical order; first work out each long-code prefix's widest code.
    uint8_t maxLen[256] = {};
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
            if (code >= (1u << len))
                return JPGCODEC_ERR_ARGUMENT; // the codes overflow their length
            if (len > 8) {
                uint32_t prefix = code >> (len - 8);
                maxLen[prefix] = uint8_t(len);
            }
        }
        code <<= 1;
    }
    int used = 256;
    uint16_t offsets[256] = {};
    for (int p = 0; p < 256; ++p) {
        if (maxLen[p]) {
            offsets[p] = uint16_t(used - 256);
            used += 1 << (maxLen[p] - 8);
            if (used > HuffDecodeTable::kMaxEntries)
                return JPGCODEC_ERR_ARGUMENT;
            table.lut[p] = uint16_t(0x8000 | ((maxLen[p] - 8) << 10) | offsets[p]);
        }
    }
    code = 0;
    k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
            uint16_t entry = uint16_t((len << 8) | symbols[k]);
            if (len <= 8) {
                uint32_t first = code << (8 - len);
                for (uint32_t j = 0; j < (1u << (8 - len)); ++j)
                    table.lut[first + j] = entry;
            } else {
                uint32_t prefix = code >> (len - 8);
                int nb = maxLen[prefix] - 8;
                uint32_t low = code & ((1u << (len - 8)) - 1);
                uint32_t first = low << (maxLen[prefix] - len);
                uint32_t base = 256u + offsets[prefix];
                for (uint32_t j = 0; j < (1u << (maxLen[prefix] - len)); ++j)
                    table.lut[base + first + j] = entry;
                (void)nb;
            }
        }
        code <<= 1;
    }
    // Whole coefficients within the first kFastBits bits.
    constexpr int kFast = HuffDecodeTable::kFastBits;
    std::memset(table.fastAc, 0, sizeof table.fastAc);
    code = 0;
    k = 0;
    for (int len = 1; len <= kFast; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) {
            const int rs = symbols[k];
            const int run = rs >> 4, s = rs & 15;
            if (s == 0) {
                // A run of sixteen zeros reads as a zero after fifteen; any other symbol without
                // value bits ends a sequential block (run and value 0).
                const int16_t entry = int16_t((run == 15 ? 15 << 4 : 0) + len);
                const uint32_t first = code << (kFast - len);
                for (uint32_t j = 0; j < (1u << (kFast - len)); ++j)
                    table.fastAc[first + j] = entry;
                continue;
            }
            if (len + s > kFast)
                continue;
            const int spare = kFast - len - s;
            for (uint32_t vb = 0; vb < (1u << s); ++vb) {
                const int32_t v = extendSign(int32_t(vb), s);
                if (v < -128 || v > 127)
                    continue;
                const uint32_t first = (code << (kFast - len)) | (vb << spare);
                for (uint32_t j = 0; j < (1u << spare); ++j)
                    table.fastAc[first + j] = int16_t(v * 256 + (run << 4) + len + s);
            }
        }
        code <<= 1;
    }
    return 0;
}

void buildAcSkip(HuffDecodeTable &table) {
    constexpr int kFast = HuffDecodeTable::kFastBits;
    for (uint32_t p = 0; p < (1u << kFast); ++p) {
        // Decode the window as a block's AC part starting at zig-zag position 1 would: stop with
        // 0 where a code or its value bits run past the window, no code matches, or the block
        // fills before its end of block (the block's own checks then see that).
        int used = 0, k = 1;
        uint8_t entry = 0;
        while (used < kFast) {
            const uint64_t window = uint64_t(p) << (64 - kFast + used);
            const uint32_t e = huffEntry(table, window);
            const int len = int(e >> 8);
            if (len == 0 || used + len > kFast)
                break;
            const int run = int(e >> 4) & 15, s = int(e) & 15;
            if (s == 0 && run != 15) {
                entry = uint8_t(used + len);
                break;
            }
            used += len + s;
            k += s ? run + 1 : 16;
            if (used > kFast || k >= 64)
                break;
        }
        table.acSkip[p] = entry;
    }
    table.acSkipBuilt = true;
}

void BitReader::start(Io *stream, uint8_t *buffer, size_t chunkSize, int64_t offset, bool sharedStream) {
    io = stream;
    buf = buffer;
    chunk = chunkSize;
    shared = sharedStream;
    pos = end = 0;
    bufBase = readPos = offset;
    eof = endAppended = dry = false;
    resetBits();
}

bool BitReader::refill() {
    // Keep the unread bytes, move them to the front, read the next chunk behind them.
    // The last kHistory consumed bytes stay in front: bit positions are worked out from them.
    if (pos > kHistory) {
        size_t drop = pos - kHistory;
        std::memmove(buf, buf + drop, end - drop);
        bufBase += int64_t(drop);
        end -= drop;
        pos -= drop;
    }
    const size_t capacity = chunk + 128;
    if (!eof && end < capacity) {
        size_t want = capacity - end;
        if (want > chunk)
            want = chunk;
        int64_t got = 0;
        if (!shared || io->seek(SEEK_SET, readPos) == 0)
            got = io->read(buf + end, int64_t(want));
        else
            got = -1;
        if (got <= 0 || size_t(got) > want) {
            eof = true;
        } else {
            end += size_t(got);
            readPos += got;
            return true;
        }
    }
    if (eof && !endAppended && end + 2 <= capacity) {
        // The stream's end reads as an EOI marker, so decoding always stops at a marker.
        buf[end++] = 0xFF;
        buf[end++] = 0xD9;
        endAppended = true;
        return true;
    }
    if (eof && endAppended)
        dry = true;
    return false;
}

int BitReader::byte() {
    if (pos >= end && !refill())
        return -1;
    return buf[pos++];
}

int BitReader::peek() {
    if (pos >= end && !refill())
        return -1;
    return buf[pos];
}

void BitReader::fillSlow() {
    while (bits <= 56) {
        if (!marker) {
            if (end - pos < 2)
                refill();
            if (pos >= end) {
                marker = true;
                continue;
            }
            uint8_t b = buf[pos];
            if (b == 0xFF) {
                if (pos + 1 >= end) {
                    marker = true; // a lone FF at the very end
                    continue;
                }
                uint8_t c = buf[pos + 1];
                if (c == 0xFF) { // fill byte before a marker
                    ++pos;
                    continue;
                }
                if (c != 0) {
                    marker = true;
                    continue;
                }
                pos += 2;
            } else {
                ++pos;
            }
            acc |= uint64_t(b) << (56 - bits);
            bits += 8;
        } else {
            fake += 8;
            bits += 8;
        }
    }
}

int BitReader::findMarker() {
    for (;;) {
        if (end - pos < 2 && !refill() && pos >= end)
            return -1;
        if (end - pos < 2) {
            if (!refill())
                return -1;
            continue;
        }
        if (buf[pos] == 0xFF) {
            uint8_t c = buf[pos + 1];
            if (c != 0 && c != 0xFF)
                return c;
            pos += (c == 0xFF) ? 1 : 2;
            continue;
        }
        ++pos;
    }
}

} // namespace pano::jpg

namespace pano::jpg {

int64_t BitReader::bitPosition() const {
    int real = bits - fake;
    if (real < 0)
        real = 0;
    // Walk back over the data bytes still in the accumulator; a stuffed FF took two bytes.
    size_t p = pos;
    for (int n = (real + 7) / 8; n > 0 && p > 0; --n) {
        if (p >= 2 && buf[p - 1] == 0x00 && buf[p - 2] == 0xFF)
            p -= 2;
        else
            p -= 1;
    }
    return (bufBase + int64_t(p)) * 8 + ((8 - real % 8) % 8);
}

} // namespace pano::jpg
