// Internals of the video export's entry, reachable by tests, the fuzz target and the benchmark:
// the checks and the record read that run before the driver starts.
#pragma once

#include "transcode/stitch_hooks.h"
#include "transcode/transcode_driver.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace pano {

/// What the entry's steps before the driver decided.
struct TranscodePlan {
    bool runDriver = false;      ///< go on to the driver
    int result = 0;              ///< the export's result when the driver does not run
    bool durationGiven = false;  ///< a "-t" word was read
    StitchParams stitch;         ///< the export's own copy of the lens state
};

/// The entry's steps up to the driver: argument checks, the process-wide state (stop flag,
/// rotation, band flags, duration, lens mode) and the record read into g_pano_calibration or
/// g_pano_single_lens (under pano_export_mutex(), only when the record is good).
TranscodePlan prepareTranscode(int argc, const char *const *argv, int rotation, int band, int band2,
                               const uint8_t *mark, int markLength);

/// How an export is run, beyond its arguments.
struct TranscodeRunOptions {
    const std::atomic<bool> *stopRequest = nullptr;  ///< the caller's own stop request; null: none
    std::function<void(long pass)> passHook;         ///< TranscodeDriverConfig::passHook
};

/// pano_transcode_video_until with `options`: the export's entry proper, which the public
/// functions call (tests give a pass hook here).
int transcodeVideo(const TranscodeRunOptions &options, int argc, char **argv, int rotation, int band, int band2,
                   const uint8_t *mark, int markLength);

/// Reads the record in `mark`: returns PANO_LENS_SINGLE or PANO_LENS_DUAL with the lens data in
/// `*params`, or 1000, 1007, 1009, 1010 or -1 (decipher failure). Reads only `markLength` bytes.
int readTranscodeRecord(const uint8_t *mark, int markLength, StitchParams *params);

/// The "-t" value as the entry reads it: HH:MM:SS by character position, 00:00:00 giving 1 s.
float transcodeDurationOf(const char *value);

/// Stage times of the last export that ran the driver.
TranscodeStages lastTranscodeStages();

}  // namespace pano
