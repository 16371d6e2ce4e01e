// The stitching hooks of the transcoder driver: set-up before the H.264 encoder opens, the remap of
// each frame before it is sent to the encoder, the release before the encoder is freed, and the
// 2:1 track height written into the MP4 before its header.
//
// Frames are planar 4:2:0. Lens mode 1 (one fisheye circle) goes through the single-lens remap
// table, lens mode 2 (two circles side by side) through the dual-lens warp map; any other mode
// passes the frame on unchanged. The set-up and release run on the transcoding thread, the frames on
// the export's stitching thread; the state belongs to one encoder.
#pragma once

#include <pano/record.h>
#include <pano/warp_map.h>

#include <cstdint>
#include <memory>

struct AVBufferPool;
struct AVFormatContext;
struct AVFrame;

namespace pano {

/// Widest source the export stitches: a stitched picture is at most 1920 x 960.
inline constexpr int kStitchMaxWidth = 1920;

/// What the set-up reads: the export's own copy of the process-wide state at its start.
struct StitchParams {
    int lensMode = 0;  ///< PANO_LENS_SINGLE, PANO_LENS_DUAL, anything else: no stitching
    int rotation = 0;
    int band = 0;
    PanoCalibration calibration{};
    PanoSingleLensParams single{};
    int threads = 1;  ///< threads of the dual-lens remap
    int buildThreads = 0;  ///< threads of the dual-lens map's build; 0: `threads`
};

/// The single-lens circle scaled into a w x h frame, by frame shape (pixels, truncated).
struct SingleLensPlacement {
    int cx = 0, cy = 0, radius = 0;
};
SingleLensPlacement singleLensPlacement(int width, int height, const PanoSingleLensParams &params);

struct WarpMapDeleter {
    void operator()(PanoWarpMap *m) const { pano_dual_map_destroy(m); }
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool *p) const;
};

/// The stitching state of one encoder, from set-up to release.
struct EncoderStitch {
    int lensMode = 0;
    int inWidth = 0, inHeight = 0;    ///< source frames
    int outWidth = 0, outHeight = 0;  ///< the encoder's picture
    int threads = 1;
    SingleLensPlacement placement;    ///< lens mode 1
    int fov = 190;
    std::unique_ptr<int32_t[]> remapTable;   ///< lens mode 1: out w x out h (x, y) pairs
    std::unique_ptr<PanoWarpMap, WarpMapDeleter> warpMap;  ///< lens mode 2
    std::unique_ptr<uint8_t[]> source;       ///< frames not read in place, packed without row padding
    std::unique_ptr<AVBufferPool, BufferPoolDeleter> pictures;  ///< stitched pictures
};

}  // namespace pano

/// Prepares stitching for w x h source frames and says the encoder's picture size. Returns 0,
/// AVERROR(EINVAL) for a source wider than 1920 (any lens mode), an odd size or a dual-lens map
/// that cannot be made, or AVERROR(ENOMEM). On failure nothing is kept.
int pano_encoder_stitch_setup(pano::EncoderStitch *stitch, const pano::StitchParams &params, int width,
                              int height, int *outWidth, int *outHeight);

/// Remaps `frame` (planar 4:2:0 of the set-up's size, any line sizes) into a new frame of the
/// encoder's size in `*out` (the caller owns it; pts and flags copied). With no stitching, or for
/// a flush (`frame` null), `*out` stays null and the frame goes to the encoder as it is. Returns 0,
/// AVERROR(EINVAL) for a frame of another size or format, or AVERROR(ENOMEM).
int pano_encoder_stitch_frame(pano::EncoderStitch *stitch, const AVFrame *frame, AVFrame **out);

/// Frees the map, table and pictures; the state may be set up again.
void pano_encoder_stitch_release(pano::EncoderStitch *stitch);

/// For lens modes 1 and 2, sets every stream's height to its width / 2 (audio streams: 0), so the
/// track header and sample description carry the 2:1 size. Call after the streams' parameters are
/// filled and before the header is written.
void pano_track_height(AVFormatContext *output, int lensMode);
