// Camera-like MP4 clips: dual- or single-fisheye H.264 video (libavcodec's libx264) with an AAC
// sine tone and the calibration record at the end of the moov, each frame carrying its number at
// the front centre in rings that survive stitching.
#pragma once

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/record.h>

#include <functional>
#include <string>
#include <vector>

namespace mediagen {

/// The H.264 stream as it went into the file: parameter sets and each picture's NAL units, without
/// start codes, in decode order (the encoder makes no B-frames).
struct ClipStream {
    Bytes sps, pps;
    std::vector<std::vector<Bytes>> pictures;
};

struct ClipSpec {
    int width = 1920;
    int height = 960;
    bool singleLens = false;  ///< one circle centred in the frame (the default single-lens data's)
    PanoCalibration calibration = defaultCalibration();
    PanoSingleLensParams single = defaultSingleLens();
    int fps = 30;
    int frames = 30;          ///< a key frame every `fps` frames
    bool audio = true;        ///< 48 kHz stereo AAC, a 440 Hz sine
    bool record = true;       ///< append the calibration record (lens mode by `singleLens`)
    bool marks = true;        ///< draw the frame numbers
    int crf = 18;
    /// The dual-fisheye picture's pattern (renderDualFisheye's, in Y, U, V); null: the test pattern.
    PatternFunction pattern;
    /// When given, each frame's YUV 4:2:0 picture (width x height, no padding) instead of one
    /// picture of `pattern` for every frame.
    std::function<const Bytes &(int frame)> frameSource;
    /// When given, receives the H.264 stream as written.
    ClipStream *stream = nullptr;
};

/// Writes the clip to `path` (replaced atomically: written beside it, then renamed). False with a
/// reason in `*error` on any failure, leaving no file.
bool writeClip(const ClipSpec &spec, const std::string &path, std::string *error = nullptr);

/// Where the mark's rings sit: the centre of lens 1 (dual) or of the circle (single), and the
/// scale of the rings (1: 46 pixels across the outer ring's radius, at every frame size).
void clipMarkCentre(const ClipSpec &spec, int *cx, int *cy, double *scale);

/// Draws `number` (0 to 999) into a luma plane as three rings around (cx, cy): the units in the
/// inner disc, tens and hundreds in the rings, separated by black rings.
void drawFrameNumber(uint8_t *luma, int stride, int width, int height, int cx, int cy, double scale, int number);

/// Reads a number drawn by drawFrameNumber from a luma plane, walking right along row cy from
/// (cx, cy) (the rings may have been magnified or stretched). Returns -1 when no mark is found.
int readFrameNumber(const uint8_t *luma, int stride, int width, int height, int cx, int cy);

}  // namespace mediagen
