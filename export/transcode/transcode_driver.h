// The transcoder driver: one video export from its request to a stitched MP4, on FFmpeg's
// libraries (libavformat, libavcodec with libx264 and the native AAC encoder, libswscale,
// libswresample). Every resource is owned by the run and freed once on every path; nothing is
// process-wide, so a second run starts clean.
#pragma once

#include "transcode/stitch_hooks.h"
#include "transcode/transcode_request.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace pano {

/// Busy time of the driver's stages in the last run, seconds. Decoding, stitching and encoding run
/// on threads of their own, so the stages overlap and add up to more than the run. `encodeIdle` is
/// the time the encoding thread waited for a stitched picture (or audio frame): what the stages
/// before it failed to hide.
struct TranscodeStages {
    double decode = 0, stitch = 0, encode = 0, mux = 0;
    double encodeIdle = 0;
};

/// How the driver runs, beyond what the request asks it to make.
struct TranscodeDriverConfig {
    const std::atomic<bool> *stopRequest = nullptr;  ///< the caller's own stop request
    int threads = 0;  ///< x264's; the decoder and the stitch get a third each; 0: the core count, at most 8
    /// Called at the top of every pass of the transcode loop (one packet read) with the pass number
    /// (from 1), before the stop check, on the export's reading thread; empty: none. Tests act at
    /// a chosen pass with it.
    std::function<void(long pass)> passHook;
};

/// Runs the export `request` describes; it reads and decodes on one thread of its own and
/// stitches on another, and encodes, writes and reports progress on the calling thread. No input
/// or no output is -1, as is an output name without ".mp4". Returns 0, 2000 (stopped), -1 or a
/// negative AVERROR; on anything but 0 the output file it created has been removed.
int runTranscodeDriver(const TranscodeRequest &request, const TranscodeDriverConfig &config,
                       TranscodeStages *stages);

}  // namespace pano

// ---- Hooks of the loop (the entry's side: pano_transcode.cpp) ----

/// 2000 when a stop was asked (the flag or `request`), else 0.
int pano_stop_check(const std::atomic<bool> *request, bool quiet);
/// The progress at output time `timeUs` (the output streams' largest end, microseconds).
void pano_progress_report(int64_t timeUs, bool quiet);
/// Clamps the duration the percentage is measured against to the input's (`containerUs`,
/// AV_NOPTS_VALUE when the container gives none).
void pano_duration_clamp(int64_t containerUs, bool durationGiven, bool quiet);
