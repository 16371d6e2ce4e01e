// H.264 parameter sets: finds the sequence parameter set in Annex B parameter-set bytes and
// decodes it for the picture size. Pure parsing, no logging: see h264_sps_video_size.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wcam {

struct H264SpsInfo {
    unsigned profile_idc = 0;
    unsigned constraint_flags = 0;
    unsigned level_idc = 0;
    unsigned seq_parameter_set_id = 0;
    unsigned chroma_format_idc = 1;
    unsigned separate_colour_plane_flag = 0;
    unsigned bit_depth_luma = 8;
    unsigned bit_depth_chroma = 8;
    unsigned log2_max_frame_num_minus4 = 0;
    unsigned pic_order_cnt_type = 0;
    unsigned log2_max_pic_order_cnt_lsb_minus4 = 0;
    unsigned delta_pic_order_always_zero_flag = 0;
    unsigned max_num_ref_frames = 0;
    unsigned pic_width_in_mbs_minus1 = 0;
    unsigned pic_height_in_map_units_minus1 = 0;
    unsigned frame_mbs_only_flag = 1;
    unsigned mb_adaptive_frame_field_flag = 0;
    unsigned frame_cropping_flag = 0;
    unsigned frame_crop_left_offset = 0;
    unsigned frame_crop_right_offset = 0;
    unsigned frame_crop_top_offset = 0;
    unsigned frame_crop_bottom_offset = 0;
    unsigned vui_parameters_present_flag = 0;
    unsigned sar_width = 0, sar_height = 0;
    unsigned video_signal_type_present_flag = 0;
    unsigned video_format = 5, video_full_range_flag = 0;
    unsigned colour_description_present_flag = 0;
    unsigned colour_primaries = 2, transfer_characteristics = 2, matrix_coefficients = 2;
    unsigned timing_info_present_flag = 0;
    uint32_t num_units_in_tick = 0, time_scale = 0;
    unsigned fixed_frame_rate_flag = 0;
    unsigned nal_hrd_parameters_present_flag = 0;
    unsigned vcl_hrd_parameters_present_flag = 0;
    unsigned pic_struct_present_flag = 0;
};

/// Walks Annex B bytes for the first SPS and PPS; each position is that of the zero byte in front
/// of its start code. Returns false when the bytes are not parameter sets in the expected form.
bool h264_get_spspps(const uint8_t *buf, size_t len, const uint8_t **sps, size_t *spsSize,
                     const uint8_t **pps, size_t *ppsSize);
/// Skips a start code of at least two zero bytes and a one; the rest is the NAL unit.
bool hxxx_strip_AnnexB_startcode(const uint8_t **buf, size_t *len);
/// Decodes an SPS NAL unit (header byte included); null on malformed or out-of-range values.
std::unique_ptr<H264SpsInfo> h264_decode_sps(const uint8_t *nal, size_t len, bool escaped = true);
/// Display size after frame cropping; false when the size is out of range (above 8192).
bool h264_get_sps_size(const H264SpsInfo &sps, unsigned *width, unsigned *height);

enum class SpsStep { kOk, kGetSpsPps, kStripStartCode, kDecode };
/// The three steps together; outputs untouched on failure, which names the failing step.
SpsStep h264SpsVideoSize(const uint8_t *buf, uint32_t len, unsigned *width, unsigned *height);

}  // namespace wcam
