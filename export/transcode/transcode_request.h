// One video export as a typed value: the files, the cut, the encoder's settings, the picture's
// lens state and what the progress is measured against. The export queue's words are read into
// one of these once (transcode_entry.h); the driver and the process-wide export state both take
// their settings from it.
#pragma once

#include "transcode/stitch_hooks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace pano {

struct TranscodeRequest {
    // ---- Files ----
    std::string input;        ///< the camera video, a local path (never a URL); empty: none
    std::string inputFormat;  ///< a demuxer of the input whitelist; empty: probe the file
    std::string output;       ///< the MP4 to create (".mp4", any case); never overwritten; empty: none

    // ---- Cut ----
    std::optional<int64_t> startUs;     ///< from the input's start, microseconds; none: 0
    std::optional<int64_t> durationUs;  ///< microseconds; none: to the end of the input

    // ---- Encoder (libx264's own option values; empty: its default) ----
    std::string profile, preset, bitrate, refs, bframes;
    std::optional<std::pair<int, int>> rate;  ///< output frame rate num/den; none: the input's

    // ---- Picture ----
    /// Lens mode (PANO_LENS_SINGLE, PANO_LENS_DUAL; any other value passes the frames unstitched,
    /// as a failed record read does), rotation in degrees (0, 90, 180, 270), band flag and the
    /// lens data of that mode. Its thread fields are the driver's to fill.
    StitchParams stitch;
    /// The second band flag: kept in the export state and used by nothing.
    int band2 = 0;

    // ---- Progress ----
    /// Seconds the percentage is measured against until the input's length clamps it. None: one
    /// second, and an input without a length leaves nothing to measure against (0 %).
    std::optional<float> progressSeconds;
    /// The export's own log lines (the driver's and the entry's) are dropped.
    bool quiet = false;
};

}  // namespace pano
