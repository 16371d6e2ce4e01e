// Entropy-data reader of the JPEG decoder: a chunked byte buffer over the input stream, a 64-bit
// bit accumulator that stops at markers, and the two-level Huffman lookup tables.
#pragma once

#include "jpgcodec_support.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace pano::jpg {

// ---- Huffman lookup ----
// 256 first-level entries indexed by the next 8 bits, then second-level tables for longer codes.
// Entry: (length << 8) | symbol; a first-level entry with bit 15 set points to a second-level
// table: bits 10-13 its index width, bits 0-9 its offset behind the first level. Length 0: no code.
// Beside it, for sequential AC decoding, a table over the next kFastBits bits of whole
// coefficients: a code whose length plus its value bits fit, with a value in -128..127, is read in
// one step. Entry: value << 8, run << 4, bits used; 0 when the slow path must decode. The end of
// block reads as value and run 0, sixteen zeros as a zero value after a run of 15.
// For decodes that use no AC coefficient (1/8 scale), built on first use: over the next kFastBits
// bits right after a sequential block's DC, the bits of all its AC codes and values up to and
// including its end of block when they lie within them; 0 when the block goes code by code.
struct HuffDecodeTable {
    static constexpr int kMaxEntries = 576;
    static constexpr int kFastBits = 11;
    uint16_t lut[kMaxEntries];
    int16_t fastAc[1 << kFastBits];
    uint8_t acSkip[1 << kFastBits];
    bool acSkipBuilt;
};

/// The entry of the code at the top of `acc`, which holds at least 16 bits.
inline uint32_t huffEntry(const HuffDecodeTable &t, uint64_t acc)
{
    const uint32_t p = uint32_t(acc >> 48);
    uint32_t e = t.lut[p >> 8];
    if (e & 0x8000) {
        const uint32_t nb = (e >> 10) & 15;
        e = t.lut[256 + (e & 1023) + ((p >> (8 - nb)) & ((1u << nb) - 1))];
    }
    return e;
}

/// Builds a lookup table from 16 code counts and their symbols; JPGCODEC_ERR_ARGUMENT when the
/// codes overflow their lengths or the table would need more than 576 entries.
int32_t buildHuffDecodeTable(HuffDecodeTable &table, const uint8_t counts[16], const uint8_t *symbols);
/// Fills table.acSkip (see above) from its lookup table.
void buildAcSkip(HuffDecodeTable &table);

// ---- Bit reader ----
struct BitReader {
    static constexpr size_t kHistory = 16;
    Io *io = nullptr;
    bool shared = false;   // the stream is shared with other readers: seek before every read
    uint8_t *buf = nullptr;
    size_t chunk = 0;      // bytes read at a time; the buffer holds chunk + 128
    size_t pos = 0;
    size_t end = 0;
    int64_t bufBase = 0;   // stream offset of buf[0]
    int64_t readPos = 0;   // stream offset of the next byte to read
    bool eof = false;      // the stream gave no more bytes
    bool endAppended = false; // FF D9 was put behind the data
    bool dry = false;      // more bytes were wanted after the end

    uint64_t acc = 0;      // bits, most significant first
    int bits = 0;
    int fake = 0;          // zero bits fed after a marker (the lowest `fake` of `bits`)
    bool marker = false;   // a marker stops the entropy data at `pos`

    void start(Io *stream, uint8_t *buffer, size_t chunkSize, int64_t offset, bool sharedStream);
    bool refill();         // false when no byte can be added
    int byte();            // next raw byte, -1 at the end
    int peek();            // next raw byte without consuming, -1 at the end
    int64_t offset() const { return bufBase + int64_t(pos); }
    /// Stream position, in bits, of the next entropy-coded bit not yet consumed.
    int64_t bitPosition() const;

    void fillSlow();
    inline void fill() {
        if (!marker && end - pos >= 16) {
            while (bits <= 56) {
                uint8_t b = buf[pos];
                if (b == 0xFF) {
                    if (buf[pos + 1] != 0)
                        return fillSlow();
                    pos += 2;
                } else {
                    ++pos;
                }
                acc |= uint64_t(b) << (56 - bits);
                bits += 8;
            }
            return;
        }
        fillSlow();
    }
    /// fill() over copies of the accumulator held by a hot loop (`a`, `n` stand for acc, bits;
    /// n <= 56). The reader's own fields are brought in step only around the slow path.
    inline void fillLocal(uint64_t &a, int &n) {
        if (!marker && end - pos >= 16) {
            uint64_t w;
            std::memcpy(&w, buf + pos, 8);
            // No FF among the next eight bytes: take whole bytes in one step.
            if (!((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull)) {
                if constexpr (std::endian::native == std::endian::little)
                    w = __builtin_bswap64(w);
                const int nb = (63 - n) >> 3;
                const int total = n + 8 * nb;
                a |= (w >> n) & ~(~uint64_t(0) >> total);
                n = total;
                pos += size_t(nb);
                return;
            }
            while (n <= 56) {
                uint8_t b = buf[pos];
                if (b == 0xFF) {
                    if (buf[pos + 1] != 0)
                        break;
                    pos += 2;
                } else {
                    ++pos;
                }
                a |= uint64_t(b) << (56 - n);
                n += 8;
            }
            if (n > 56)
                return;
        }
        acc = a;
        bits = n;
        fillSlow();
        a = acc;
        n = bits;
    }
    /// True once zero bits fed after a marker were consumed: the data ran short.
    bool exhausted() const { return bits < fake; }

    inline int decode(const HuffDecodeTable &t) {
        if (bits < 16)
            fill();
        uint32_t e = huffEntry(t, acc);
        int len = int(e >> 8);
        if (len == 0)
            return -1;
        acc <<= len;
        bits -= len;
        return int(e & 255);
    }
    /// Decode without refilling: the caller made sure of 32 bits.
    inline int decodeFast(const HuffDecodeTable &t) {
        uint32_t e = huffEntry(t, acc);
        int len = int(e >> 8);
        acc <<= len;
        bits -= len;
        return len ? int(e & 255) : -1;
    }
    inline int32_t getFast(int n) { // n in 1..16, bits present
        int32_t v = int32_t(acc >> (64 - n));
        acc <<= n;
        bits -= n;
        return v;
    }
    inline int32_t get(int n) { // n in 1..16
        if (bits < n)
            fill();
        int32_t v = int32_t(acc >> (64 - n));
        acc <<= n;
        bits -= n;
        return v;
    }
    inline int32_t getBit() { return get(1); }

    /// Drops the accumulator at a restart or scan boundary.
    void resetBits() {
        acc = 0;
        bits = 0;
        fake = 0;
        marker = false;
    }
    /// Skips to the next marker (FF followed by neither 00 nor FF); returns its code without
    /// consuming it, or -1 at the end.
    int findMarker();
    void skipMarker() { pos += 2; }
};

inline int32_t extendSign(int32_t v, int n) { return v < (1 << (n - 1)) ? v - (1 << n) + 1 : v; }

} // namespace pano::jpg
