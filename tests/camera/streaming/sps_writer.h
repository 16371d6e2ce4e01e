// Builds H.264 sequence parameter sets with chosen fields for the parser tests.
#pragma once

#include <cstdint>
#include <vector>

namespace testutil {

// Appends bits MSB-first; n_ counts the bits written so far, so a fresh zero byte is opened
// whenever n_ is a multiple of 8.
class BitWriter {
public:
    void bit(unsigned b)
    {
        if (n_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= uint8_t(0x80 >> (n_ % 8));
        ++n_;
    }
    // Writes the low `count` bits of v, highest first; for example, bits(5, 3) writes 1, 0, 1.
    void bits(uint64_t v, unsigned count)
    {
        for (unsigned i = count; i-- > 0;)
            bit(unsigned(v >> i) & 1u);
    }
    // Exp-Golomb code: len is floor(log2(v+1)), written as len zeros followed by v+1 in len+1
    // bits; for example, v=3 gives x=4, len=2, bits 00 100.
    void ue(uint64_t v)
    {
        uint64_t x = v + 1;
        unsigned len = 0;
        while ((x >> len) > 1)
            ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    // Maps positive v to 2v-1 and zero or negative v to -2v before the unsigned code; for example,
    // 2 becomes 3 and -2 becomes 4.
    void se(int64_t v) { ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // Adds the stop bit and zero-pads to a byte boundary, then returns the collected bytes.
    std::vector<uint8_t> rbspTrailing()
    {
        bit(1);
        while (n_ % 8)
            bit(0);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t n_ = 0;
};

// Defaults give profile 66, pic_order_cnt_type 2 and an 80x45 macroblock picture, which is
// 1280x720 when frameMbsOnly is 1.
struct SpsFields {
    unsigned profile = 66;
    unsigned id = 0;
    unsigned pocType = 2;
    int64_t offsetForNonRefPic = 0;  // pic_order_cnt_type 1
    uint64_t cycleCount = 0;         // pic_order_cnt_type 1
    unsigned widthMbs = 80, heightMapUnits = 45;
    unsigned frameMbsOnly = 1;
    bool crop = false;
    unsigned cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vuiHrd = false;
    uint64_t cpbCntMinus1 = 0;
};

/// RBSP with the NAL header byte 0x67 in front, then emulation prevention applied.
inline std::vector<uint8_t> makeSps(const SpsFields &f)
{
    BitWriter w;
    // The NAL header byte is written as part of the RBSP, so the emulation prevention pass below
    // also walks over it.
    w.bits(0x67, 8);
    w.bits(f.profile, 8);
    w.bits(0, 8);   // constraint flags
    w.bits(31, 8);  // level 3.1
    w.ue(f.id);
    // Only profile 100 writes the chroma format, bit depth and scaling fields; every other profile
    // skips them.
    if (f.profile == 100) {
        w.ue(1);   // chroma_format_idc
        w.ue(0);   // bit depths
        w.ue(0);
        w.bit(0);  // transform bypass
        w.bit(0);  // no scaling matrix
    }
    w.ue(0);        // log2_max_frame_num_minus4
    w.ue(f.pocType);
    if (f.pocType == 0) {
        w.ue(0);
    } else if (f.pocType == 1) {
        w.bit(0);
        w.se(f.offsetForNonRefPic);
        w.se(0);
        w.ue(f.cycleCount);
        // The cycle count is written as given, but at most 300 offsets follow it.
        for (uint64_t i = 0; i < f.cycleCount && i < 300; ++i)
            w.se(1);
    }
    w.ue(1);  // max_num_ref_frames
    w.bit(0);
    w.ue(f.widthMbs - 1);
    w.ue(f.heightMapUnits - 1);
    w.bit(f.frameMbsOnly);
    if (!f.frameMbsOnly)
        w.bit(0);
    w.bit(1);  // direct_8x8_inference_flag
    w.bit(f.crop);
    if (f.crop) {
        w.ue(f.cropLeft);
        w.ue(f.cropRight);
        w.ue(f.cropTop);
        w.ue(f.cropBottom);
    }
    w.bit(f.vuiHrd);
    if (f.vuiHrd) {
        w.bit(0);  // aspect ratio
        w.bit(0);  // overscan
        w.bit(0);  // video signal type
        w.bit(0);  // chroma loc
        w.bit(0);  // timing
        w.bit(1);  // nal hrd
        w.ue(f.cpbCntMinus1);
        // Bit-rate and CPB-size scales, 4 bits each.
        w.bits(0, 8);
        // Writes cpb_cnt_minus1+1 entries, capped at 40.
        for (uint64_t i = 0; i <= f.cpbCntMinus1 && i < 40; ++i) {
            w.ue(0);
            w.ue(0);
            w.bit(0);
        }
        // Four 5-bit delay and offset length fields.
        w.bits(0, 20);
        w.bit(0);  // vcl hrd
        w.bit(0);  // low delay
        w.bit(0);  // pic struct
    }
    std::vector<uint8_t> rbsp = w.rbspTrailing();
    std::vector<uint8_t> out;
    int zeros = 0;
    // After two zero bytes, a 0x03 is inserted before any byte 0 to 3 and the zero run restarts;
    // for example, 00 00 01 becomes 00 00 03 01.
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Puts 00 00 00 01, or 00 00 01 when fourByte is false, before each unit and joins the units in
// order.
inline std::vector<uint8_t> annexB(std::initializer_list<std::vector<uint8_t>> units, bool fourByte = true)
{
    std::vector<uint8_t> out;
    for (const auto &u : units) {
        if (fourByte)
            out.push_back(0);
        out.push_back(0);
        out.push_back(0);
        out.push_back(1);
        for (uint8_t b : u)
            out.push_back(b);
    }
    return out;
}

inline const std::vector<uint8_t> kPps = {0x68, 0xce, 0x3c, 0x80};

}  // namespace testutil
