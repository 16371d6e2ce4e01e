// Sequence parameter set parsing. Every count and size read from the bitstream is bounded before
// it drives a loop or an arithmetic result, since the bytes come from the camera.
#include "h264_sps.h"

namespace wcam {
namespace {

// This is the upper bound in pixels for width, height and crop offsets; 8192 / 16 gives 512
// macroblocks.
constexpr unsigned kMaxDimension = 8192;

// Bit reader over an escaped NAL payload: a 03 after two zero bytes is dropped, reads past the
// end give zero bits.
class BitReader {
public:
    BitReader(const uint8_t *p, size_t n, bool escaped) : p_(p), n_(n), escaped_(escaped) {}

    unsigned bit()
    {
        // A byte is loaded only at a byte boundary; once the data runs out, every bit reads 0 and
        // the position stops moving.
        if (bitPos_ == 0 && !loadByte())
            return 0;
        unsigned b = (cur_ >> (7 - bitPos_)) & 1u;
        bitPos_ = (bitPos_ + 1) & 7;
        return b;
    }
    uint32_t bits(unsigned n)
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    // Exp-Golomb; leading-zero count stops at 32 so the value fits 64 bits before clamping.
    uint64_t ue()
    {
        unsigned zeros = 0;
        while (zeros < 32 && bit() == 0)
            ++zeros;
        // The loop consumes the terminating 1 bit. For bits 0 0 1 1 1, zeros is 2 and the suffix
        // is 3, so the value is 2^2 - 1 + 3 = 6. Past the end, zeros reaches 32 and the value is
        // 2^32 - 1.
        return (uint64_t{1} << zeros) - 1 + bits(zeros);
    }
    int64_t se()
    {
        uint64_t k = ue();
        // Odd codes map to positive values and even codes to negative ones: 1 gives 1, 2 gives -1
        // and 3 gives 2.
        return (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
    }

private:
    bool loadByte()
    {
        if (pos_ >= n_) {
            cur_ = 0;
            return false;
        }
        uint8_t b = p_[pos_++];
        // In 00 00 03 01, the 03 is skipped and 01 is returned; the zero count restarts so the
        // escape does not count toward the next one.
        if (escaped_ && b == 3 && zeros_ >= 2) {
            zeros_ = 0;
            if (pos_ >= n_) {
                cur_ = 0;
                return false;
            }
            b = p_[pos_++];
        }
        // zeros_ counts consecutive zero bytes as delivered, after any escape byte is removed.
        zeros_ = (b == 0) ? zeros_ + 1 : 0;
        cur_ = b;
        return true;
    }

    const uint8_t *p_;
    size_t n_;
    bool escaped_;
    size_t pos_ = 0;
    unsigned bitPos_ = 0;
    uint8_t cur_ = 0;
    unsigned zeros_ = 0;
};

void skipScalingList(BitReader &br, int size)
{
    int last = 8, next = 8;
    // The syntax is followed only to consume its bits. Once next becomes 0, no more deltas are
    // read for the rest of the list.
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int64_t delta = br.se();
            next = int((last + delta + 256) % 256);
        }
        last = next == 0 ? last : next;
    }
}

bool readHrd(BitReader &br)
{
    uint64_t cpbCntMinus1 = br.ue();
    // Rejecting counts above 31 bounds the loop to 32 entries.
    if (cpbCntMinus1 > 31)
        return false;
    br.bits(4);  // bit_rate_scale
    br.bits(4);  // cpb_size_scale
    for (uint64_t i = 0; i <= cpbCntMinus1; ++i) {
        br.ue();  // bit_rate_value_minus1
        br.ue();  // cpb_size_value_minus1
        br.bit(); // cbr_flag
    }
    br.bits(5 * 4);  // four 5-bit delay and length fields
    return true;
}

bool isHighProfile(unsigned p)
{
    switch (p) {
    // These profiles carry chroma format, bit depths and scaling matrices in the SPS before
    // log2_max_frame_num.
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 144:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool h264_get_spspps(const uint8_t *buf, size_t len, const uint8_t **sps, size_t *spsSize,
                     const uint8_t **pps, size_t *ppsSize)
{
    if (buf == nullptr)
        return false;
    const uint8_t *spsPos = nullptr, *ppsPos = nullptr;
    size_t spsLen = 0, ppsLen = 0;
    bool spsOpen = false, ppsOpen = false;
    bool seenNal = false;
    size_t i = 0;
    while (i < len) {
        // Four bytes are needed so that the NAL header after 00 00 01 can be read; a start code in
        // the last three bytes is not seen.
        if (len - i >= 4 && buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1) {
            // A zero byte in front makes it a four-byte start code; the look-behind never goes
            // before the buffer.
            bool zeroBefore = i > 0 && buf[i - 1] == 0;
            if (spsOpen) {
                // The span ends before this start code, minus its leading zero when this one is
                // four bytes long.
                spsLen = size_t(buf + i - spsPos) - (zeroBefore ? 1 : 0);
                spsOpen = false;
            }
            if (ppsOpen) {
                ppsLen = size_t(buf + i - ppsPos) - (zeroBefore ? 1 : 0);
                ppsOpen = false;
            }
            // The scan stops at the next start code once both sets are closed, without reading
            // that NAL's type.
            if (spsLen && ppsLen)
                break;
            unsigned type = buf[i + 3] & 0x1f;
            // The first NAL unit, and every SPS or PPS, must follow a four-byte start code, or the
            // whole buffer is rejected.
            if ((!seenNal || type == 7 || type == 8) && !zeroBefore)
                return false;
            seenNal = true;
            // Types above 18 and types 10 to 12 are rejected. A coded slice (types 1 to 5) ends
            // the scan, so parameter sets after the first picture are ignored.
            if (type > 18 || type == 10 || type == 11 || type == 12)
                return false;
            if (type >= 1 && type <= 5)
                break;
            if (type == 7 && spsPos == nullptr) {
                // The span starts at the zero before 00 00 01, so it includes the four-byte start
                // code. Only the first SPS and the first PPS are kept.
                spsPos = buf + i - 1;
                spsOpen = true;
            } else if (type == 8 && ppsPos == nullptr) {
                ppsPos = buf + i - 1;
                ppsOpen = true;
            }
            // Skips the start code and the header byte together.
            i += 4;
            continue;
        }
        // Before the first start code, only zero bytes are allowed.
        if (!seenNal && buf[i] != 0)
            return false;
        ++i;
    }
    // A set still open at the end of the buffer runs to the buffer end.
    if (spsOpen)
        spsLen = size_t(buf + len - spsPos);
    if (ppsOpen)
        ppsLen = size_t(buf + len - ppsPos);
    // Succeeds when at least one of the two was found; the missing one is returned as null with
    // size 0.
    if (!(spsPos && spsLen) && !(ppsPos && ppsLen))
        return false;
    *sps = spsLen ? spsPos : nullptr;
    *spsSize = spsLen;
    *pps = ppsLen ? ppsPos : nullptr;
    *ppsSize = ppsLen;
    return true;
}

bool hxxx_strip_AnnexB_startcode(const uint8_t **buf, size_t *len)
{
    const uint8_t *p = *buf;
    size_t n = *len;
    if (p == nullptr)
        return false;
    unsigned zeros = 0;
    // Leading zeros are skipped, and a 01 after at least two zeros ends the start code: for 00 00
    // 00 01 67, buf moves to 67 and len drops by 4. Any other byte, or a 01 after fewer zeros,
    // fails and leaves buf and len unchanged.
    while (n > 0 && (*p == 0 || *p == 1)) {
        if (*p == 1) {
            if (zeros < 2)
                return false;
            *buf = p + 1;
            *len = n - 1;
            return true;
        }
        ++zeros;
        ++p;
        --n;
    }
    return false;
}

std::unique_ptr<H264SpsInfo> h264_decode_sps(const uint8_t *nal, size_t len, bool escaped)
{
    if (nal == nullptr || len < 2)
        return nullptr;
    // Skips the one-byte NAL header; a len below 2 would leave no payload.
    BitReader br(nal + 1, len - 1, escaped);
    auto s = std::make_unique<H264SpsInfo>();
    s->profile_idc = br.bits(8);
    s->constraint_flags = br.bits(8);
    s->level_idc = br.bits(8);
    uint64_t id = br.ue();
    // Ids above 31, chroma_format_idc above 3 and bit-depth offsets above 6 reject the SPS before
    // any of them is stored.
    if (id > 31)
        return nullptr;
    s->seq_parameter_set_id = unsigned(id);
    if (isHighProfile(s->profile_idc)) {
        uint64_t chroma = br.ue();
        if (chroma > 3)
            return nullptr;
        s->chroma_format_idc = unsigned(chroma);
        if (chroma == 3)
            s->separate_colour_plane_flag = br.bit();
        uint64_t bdl = br.ue(), bdc = br.ue();
        if (bdl > 6 || bdc > 6)
            return nullptr;
        s->bit_depth_luma = unsigned(bdl) + 8;
        s->bit_depth_chroma = unsigned(bdc) + 8;
        br.bit();  // qpprime_y_zero_transform_bypass_flag
        if (br.bit()) {  // seq_scaling_matrix_present_flag
            // There are 12 lists with chroma_format_idc 3 and 8 otherwise. The first six hold 16
            // entries and the rest hold 64.
            int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i)
                if (br.bit())
                    skipScalingList(br, i < 6 ? 16 : 64);
        }
    }
    uint64_t v = br.ue();
    // Out-of-range log2 values are clamped to 12 rather than rejected.
    s->log2_max_frame_num_minus4 = unsigned(v > 12 ? 12 : v);
    v = br.ue();
    if (v > 2)
        return nullptr;
    s->pic_order_cnt_type = unsigned(v);
    if (v == 0) {
        v = br.ue();
        s->log2_max_pic_order_cnt_lsb_minus4 = unsigned(v > 12 ? 12 : v);
    } else if (v == 1) {
        s->delta_pic_order_always_zero_flag = br.bit();
        br.se();  // offset_for_non_ref_pic
        br.se();  // offset_for_top_to_bottom_field
        uint64_t cycle = br.ue();
        // The cycle length bounds the loop of reads that follows to 255.
        if (cycle > 255)
            return nullptr;
        for (uint64_t i = 0; i < cycle; ++i)
            br.se();
    }
    // Only the low 16 bits of the reference frame count are kept.
    s->max_num_ref_frames = unsigned(br.ue() & 0xffff);
    br.bit();  // gaps_in_frame_num_value_allowed_flag
    uint64_t w = br.ue(), h = br.ue();
    // Sizes of 512 or more macroblocks are rejected, so the coded width stays at or below 512 * 16
    // = 8192.
    if (w >= kMaxDimension / 16 || h >= kMaxDimension / 16)
        return nullptr;
    s->pic_width_in_mbs_minus1 = unsigned(w);
    s->pic_height_in_map_units_minus1 = unsigned(h);
    s->frame_mbs_only_flag = br.bit();
    if (!s->frame_mbs_only_flag)
        s->mb_adaptive_frame_field_flag = br.bit();
    br.bit();  // direct_8x8_inference_flag
    s->frame_cropping_flag = br.bit();
    if (s->frame_cropping_flag) {
        uint64_t c[4];
        for (uint64_t &x : c) {
            x = br.ue();
            // Each crop offset is bounded to 8192, keeping the crop products in h264_get_sps_size
            // small.
            if (x > kMaxDimension)
                return nullptr;
        }
        s->frame_crop_left_offset = unsigned(c[0]);
        s->frame_crop_right_offset = unsigned(c[1]);
        s->frame_crop_top_offset = unsigned(c[2]);
        s->frame_crop_bottom_offset = unsigned(c[3]);
    }
    s->vui_parameters_present_flag = br.bit();
    if (s->vui_parameters_present_flag) {
        if (br.bit()) {  // aspect_ratio_info_present_flag
            static const uint8_t kSar[17][2] = {{0, 0},    {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                                {40, 33},  {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                                {18, 11},  {15, 11}, {64, 33}, {160, 99}, {4, 3},
                                                {3, 2},    {2, 1}};
            unsigned idc = br.bits(8);
            // 255 means an explicit 16-bit width and height follow, and 1 to 16 index the table.
            // Any other value leaves the aspect ratio fields untouched.
            if (idc == 255) {
                s->sar_width = br.bits(16);
                s->sar_height = br.bits(16);
            } else if (idc >= 1 && idc <= 16) {
                s->sar_width = kSar[idc][0];
                s->sar_height = kSar[idc][1];
            }
        }
        if (br.bit())  // overscan_info_present_flag
            br.bit();
        s->video_signal_type_present_flag = br.bit();
        if (s->video_signal_type_present_flag) {
            s->video_format = br.bits(3);
            s->video_full_range_flag = br.bit();
            s->colour_description_present_flag = br.bit();
            if (s->colour_description_present_flag) {
                s->colour_primaries = br.bits(8);
                s->transfer_characteristics = br.bits(8);
                s->matrix_coefficients = br.bits(8);
            }
        }
        if (br.bit()) {  // chroma_loc_info_present_flag
            br.ue();
            br.ue();
        }
        s->timing_info_present_flag = br.bit();
        if (s->timing_info_present_flag) {
            s->num_units_in_tick = br.bits(32);
            s->time_scale = br.bits(32);
            s->fixed_frame_rate_flag = br.bit();
        }
        s->nal_hrd_parameters_present_flag = br.bit();
        // Each HRD block is parsed only when its flag is set, and it fails the SPS when its count
        // is out of range.
        if (s->nal_hrd_parameters_present_flag && !readHrd(br))
            return nullptr;
        s->vcl_hrd_parameters_present_flag = br.bit();
        if (s->vcl_hrd_parameters_present_flag && !readHrd(br))
            return nullptr;
        if (s->nal_hrd_parameters_present_flag || s->vcl_hrd_parameters_present_flag)
            br.bit();  // low_delay_hrd_flag
        s->pic_struct_present_flag = br.bit();
    }
    return s;
}

bool h264_get_sps_size(const H264SpsInfo &s, unsigned *width, unsigned *height)
{
    // With frame_mbs_only_flag 0, each map unit is a field pair, which doubles the height.
    unsigned w = (s.pic_width_in_mbs_minus1 + 1) * 16;
    unsigned h = (2 - s.frame_mbs_only_flag) * (s.pic_height_in_map_units_minus1 + 1) * 16;
    if (s.frame_cropping_flag) {
        // Crop units by chroma format (ITU-T H.264 7.4.2.1.1).
        unsigned subW = 1, subH = 1;
        if (s.chroma_format_idc == 1) {
            subW = 2;
            subH = 2;
        } else if (s.chroma_format_idc == 2) {
            subW = 2;
        }
        if (s.chroma_format_idc == 0 || s.separate_colour_plane_flag) {
            subW = 1;
            subH = 1;
        }
        // Crop offsets count in chroma sample units, doubled vertically for field coding. For
        // 1920x1088 in 4:2:0 with a bottom offset of 4, cropY is 2 and cy is 8, giving a height of
        // 1080.
        unsigned cropX = subW, cropY = subH * (2 - s.frame_mbs_only_flag);
        unsigned long long cx =
            (unsigned long long)cropX * (s.frame_crop_left_offset + s.frame_crop_right_offset);
        unsigned long long cy =
            (unsigned long long)cropY * (s.frame_crop_top_offset + s.frame_crop_bottom_offset);
        // A crop that would leave no width or height fails instead of underflowing the unsigned
        // sizes.
        if (cx >= w || cy >= h)
            return false;
        w -= unsigned(cx);
        h -= unsigned(cy);
    }
    // Field coding can bring the height to 2 * 512 * 16, so the 8192 bound is checked after
    // cropping.
    if (w > kMaxDimension || h > kMaxDimension)
        return false;
    *width = w;
    *height = h;
    return true;
}

SpsStep h264SpsVideoSize(const uint8_t *buf, uint32_t len, unsigned *width, unsigned *height)
{
    const uint8_t *sps = nullptr, *pps = nullptr;
    size_t spsSize = 0, ppsSize = 0;
    // Each stage reports its own SpsStep, so the caller can tell which stage rejected the buffer.
    if (!h264_get_spspps(buf, len, &sps, &spsSize, &pps, &ppsSize))
        return SpsStep::kGetSpsPps;
    // The SPS span from h264_get_spspps begins at its start code, which has to be removed before
    // decoding.
    if (!hxxx_strip_AnnexB_startcode(&sps, &spsSize))
        return SpsStep::kStripStartCode;
    // escaped is true because Annex B payloads carry emulation prevention bytes.
    std::unique_ptr<H264SpsInfo> info = h264_decode_sps(sps, spsSize, true);
    unsigned w = 0, h = 0;
    if (!info || !h264_get_sps_size(*info, &w, &h))
        return SpsStep::kDecode;
    *width = w;
    *height = h;
    return SpsStep::kOk;
}

}  // namespace wcam
