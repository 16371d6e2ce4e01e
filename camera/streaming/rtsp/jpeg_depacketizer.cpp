// RFC 2435 JPEG depacketiser: joins a picture's fragments by offset and rebuilds a baseline
// JFIF around its scan data (quantisation tables in band or derived from Q, standard Huffman
// tables, frame and scan headers, restart interval).
#include "rtp_depacketizer.h"

#include <algorithm>

namespace wcam::rtsp {
namespace {

// Upper bound on one picture's joined scan data. push resets the picture when a fragment would
// carry scan_ past it, so a stream that never sends a marker cannot grow the buffer without end.
constexpr size_t kMaxPictureBytes = 4 * 1024 * 1024;

// Base luma quantisation table that jpegTablesForQ scales. It is used only when the packet's Q is
// 1..127; from 128 up the tables come in band.
constexpr uint8_t kLumaQ[64] = {
    16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40,
    26, 24, 22, 22, 24, 49, 35, 37, 29, 40, 58, 51, 61, 60, 57, 51,
    56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56, 80, 109, 81, 87,
    95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
constexpr uint8_t kChromaQ[64] = {
    17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// These bits/vals pairs become the four DHT segments. Each bits array has 16 entries, and
// putHuffman writes a vals array's full length, taken from sizeof. kDcVals serves both DC tables.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Appends the low 16 bits of v, high byte first, which is how JPEG stores segment lengths and
// sizes.
void put16(std::vector<uint8_t> &o, unsigned v)
{
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}

// Writes one DHT segment: marker FF C4, a length that counts itself (2), the class/id byte (1),
// the 16 counts and the values, hence 3 + 16 + nvals. For example, a 12-value DC table gives 31.
// cls 0 is DC and 1 is AC; id is the slot the scan header selects.
void putHuffman(std::vector<uint8_t> &o, unsigned cls, unsigned id, const uint8_t bits[16],
                const uint8_t *vals, size_t nvals)
{
    o.push_back(0xff);
    o.push_back(0xc4);
    put16(o, unsigned(3 + 16 + nvals));
    o.push_back(uint8_t(cls << 4 | id));
    o.insert(o.end(), bits, bits + 16);
    o.insert(o.end(), vals, vals + nvals);
}

// Reads a 24-bit big-endian value, the width of the fragment offset in the main header.
uint32_t be24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }

}  // namespace

// Q is clamped to 1..99. Below 50 the base tables are scaled by 5000/Q percent, otherwise by
// 200-2Q percent, and each entry is rounded and kept within 1..255. Q 50 gives factor 100 and the
// base tables unchanged. Q 75 gives 50, so 16 becomes (16*50+50)/100 = 8. Q 10 gives 500, so 16
// becomes 80.
void jpegTablesForQ(unsigned q, uint8_t luma[64], uint8_t chroma[64])
{
    q = std::clamp(q, 1u, 99u);
    unsigned factor = q < 50 ? 5000 / q : 200 - q * 2;
    for (int i = 0; i < 64; ++i) {
        unsigned l = (kLumaQ[i] * factor + 50) / 100;
        unsigned c = (kChromaQ[i] * factor + 50) / 100;
        luma[i] = uint8_t(std::clamp(l, 1u, 255u));
        chroma[i] = uint8_t(std::clamp(c, 1u, 255u));
    }
}

bool buildJpegFromRtp(uint8_t type, uint8_t q, unsigned widthBlocks, unsigned heightBlocks,
                      uint16_t restartInterval, const std::vector<uint8_t> &tables,
                      const std::vector<uint8_t> &scan, std::vector<uint8_t> &out)
{
    // Bit 6 (64) only signals a restart interval, so types 64 and 65 are laid out as 0 and 1. Any
    // other base type fails.
    unsigned baseType = type & 63;
    if (baseType > 1)
        return false;
    uint8_t luma[64], chroma[64];
    // In-band tables are accepted only at 64 bytes (used for both luma and chroma) or 128 bytes
    // (luma, then chroma). An empty table and Q 0 both make the picture fail.
    if (q >= 128) {
        if (tables.size() != 64 && tables.size() != 128)
            return false;
        std::copy_n(tables.begin(), 64, luma);
        std::copy_n(tables.begin() + (tables.size() == 128 ? 64 : 0), 64, chroma);
    } else if (q == 0) {
        return false;
    } else {
        jpegTablesForQ(q, luma, chroma);
    }
    // Dimensions arrive in 8-pixel blocks, and 0 stands for 256 blocks, i.e. 2048 pixels.
    unsigned width = (widthBlocks ? widthBlocks : 256) * 8;
    unsigned height = (heightBlocks ? heightBlocks : 256) * 8;
    out.clear();
    // The headers written below come to at most about 613 bytes, so with 700 spare the scan copy
    // needs no reallocation.
    out.reserve(scan.size() + 700);
    out.insert(out.end(), {0xff, 0xd8});
    // Two DQT segments, id 0 for luma and id 1 for chroma. Length 67 = 2 length bytes + 1
    // precision/id byte + 64 eight-bit entries.
    for (int id = 0; id < 2; ++id) {
        out.insert(out.end(), {0xff, 0xdb});
        put16(out, 67);
        out.push_back(uint8_t(id));
        const uint8_t *t = id == 0 ? luma : chroma;
        out.insert(out.end(), t, t + 64);
    }
    // Baseline SOF0 frame header: length 17 = 2 + precision + height + width + component count + 3
    // components of 3 bytes each. Sample precision is 8.
    out.insert(out.end(), {0xff, 0xc0});
    put16(out, 17);
    out.push_back(8);
    put16(out, height);
    put16(out, width);
    out.push_back(3);
    // Component 0 uses quantisation table 0, with sampling factors 2x1 for type 0 and 2x2 for type
    // 1. Components 1 and 2 are 1x1 with table 1.
    out.insert(out.end(), {0, uint8_t(baseType == 0 ? 0x21 : 0x22), 0});
    out.insert(out.end(), {1, 0x11, 1});
    out.insert(out.end(), {2, 0x11, 1});
    // DRI is written only for a nonzero interval. Its length of 4 covers the length field and the
    // 16-bit interval.
    if (restartInterval) {
        out.insert(out.end(), {0xff, 0xdd});
        put16(out, 4);
        put16(out, restartInterval);
    }
    // Slot 0 of each class serves luma and slot 1 serves both chroma components, matching the
    // selectors in the scan header.
    putHuffman(out, 0, 0, kDcLumaBits, kDcVals, sizeof kDcVals);
    putHuffman(out, 1, 0, kAcLumaBits, kAcLumaVals, sizeof kAcLumaVals);
    putHuffman(out, 0, 1, kDcChromaBits, kDcVals, sizeof kDcVals);
    putHuffman(out, 1, 1, kAcChromaBits, kAcChromaVals, sizeof kAcChromaVals);
    // SOS length 12 = 2 + count + 3 selector pairs + 3 bytes. Component 0 takes DC/AC tables 0/0,
    // components 1 and 2 take 1/1, the spectral range is 0..63 and there is no successive
    // approximation.
    out.insert(out.end(), {0xff, 0xda});
    put16(out, 12);
    out.push_back(3);
    out.insert(out.end(), {0, 0x00, 1, 0x11, 2, 0x11, 0, 63, 0});
    out.insert(out.end(), scan.begin(), scan.end());
    // EOI is appended only when the scan does not already end with FF D9, so the image never gets
    // two.
    if (scan.size() < 2 || scan[scan.size() - 2] != 0xff || scan.back() != 0xd9)
        out.insert(out.end(), {0xff, 0xd9});
    return true;
}

// Clears broken_ as well as the joined data, so the next offset-0 fragment starts a clean picture.
void JpegDepacketizer::reset()
{
    open_ = false;
    broken_ = false;
    tables_.clear();
    scan_.clear();
}

void JpegDepacketizer::push(const RtpHeader &pk, bool gapBefore, std::vector<DepacketizedFrame> &out)
{
    if (gapBefore)
        broken_ = true;
    const uint8_t *p = pk.payload;
    size_t n = pk.payloadSize;
    // A payload shorter than the 8-byte main header is ignored and leaves the state as it was; a
    // gap flag it carried is still kept.
    if (n < 8)
        return;
    // Main header: bytes 1..3 hold the fragment offset, then come type, Q, width and height in
    // 8-pixel blocks. Byte 0 is not read.
    uint32_t offset = be24(p + 1);
    uint8_t type = p[4], q = p[5], w = p[6], h = p[7];
    size_t off = 8;
    uint16_t dri = 0;
    // Types 64..127 insert a 4-byte restart header. Only its first two bytes, the interval, are
    // read; it is stored from the offset-0 fragment alone.
    if (type >= 64 && type <= 127) {
        if (n - off < 4)
            return;
        dri = uint16_t(p[off] << 8 | p[off + 1]);
        off += 4;
    }
    if (open_ && pk.timestamp != ts_)
        reset();  // the previous picture lost its last packet
    // Offset 0 starts a picture and fixes its type, Q, size and interval. Header fields of later
    // fragments are not compared with these.
    if (offset == 0) {
        reset();
        open_ = true;
        ts_ = pk.timestamp;
        type_ = type;
        q_ = q;
        width_ = w;
        height_ = h;
        restartInterval_ = dri;
        // With Q >= 128 the first fragment carries a table header: a byte not read here,
        // precision, a 16-bit length, then the tables. A length of 0 passes here, but
        // buildJpegFromRtp then rejects the picture at its marker.
        if (q >= 128) {
            if (n - off < 4)
                return reset();
            uint8_t precision = p[off + 1];
            size_t len = size_t(p[off + 2] << 8 | p[off + 3]);
            off += 4;
            // Only 8-bit tables are supported; 16-bit precision would need 128 bytes per table.
            if (precision != 0 || len > n - off || (len != 0 && len != 64 && len != 128))
                return reset();
            tables_.assign(p + off, p + off + len);
            off += len;
        }
    } else if (!open_ || broken_ || offset != scan_.size()) {
        broken_ = true;
        return;
    }
    if (scan_.size() + (n - off) > kMaxPictureBytes) {
        reset();
        return;
    }
    scan_.insert(scan_.end(), p + off, p + n);
    // The marker ends the picture, and the state is reset whether or not a frame is built. For
    // example, fragments at offsets 0, 1400 and 2800 with the marker on the third yield one JPEG
    // of all three.
    if (pk.marker) {
        DepacketizedFrame f;
        f.timestamp = ts_;
        if (!broken_ && buildJpegFromRtp(type_, q_, width_, height_, restartInterval_, tables_,
                                         scan_, f.data))
            out.push_back(std::move(f));
        reset();
    }
}

}  // namespace wcam::rtsp
