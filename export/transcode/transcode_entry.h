// The video export's entries below the public functions: the typed entry that runs one request,
// and the reading of the export queue's words and record into a request. Reachable by tests, the
// fuzz targets and the benchmark.
#pragma once

#include "transcode/stitch_hooks.h"
#include "transcode/transcode_driver.h"
#include "transcode/transcode_request.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace pano {

// ---- The typed entry ----

/// How an export is run, beyond what it makes.
struct TranscodeRunOptions {
    const std::atomic<bool> *stopRequest = nullptr;  ///< the caller's own stop request; null: none
    std::function<void(long pass)> passHook;         ///< TranscodeDriverConfig::passHook
};

/// Runs the export `request` describes: the export's entry proper, which the public functions call
/// once they have read their words. Refuses a rotation other than 0, 90, 180, 270 (1008), lens
/// data of lens mode 1 or 2 that the stitching cannot use (1007), and a negative start or length
/// or a frame rate not above 0 (AVERROR(EINVAL)) before anything changes; then
/// writes the process-wide export state from the request (stop flag cleared, rotation, band flags,
/// progress duration, lens mode, and the lens data under pano_export_mutex()) and runs the driver.
/// Returns what pano_transcode_video() returns. One export at a time (the export state is
/// process-wide); it ends, with 2000, when the stop flag or `options.stopRequest` is set.
int transcodeVideo(const TranscodeRequest &request, const TranscodeRunOptions &options);

/// pano_transcode_video_until() with `options`: reads the words into a request and runs it (tests
/// give a pass hook here).
int transcodeVideoWords(const TranscodeRunOptions &options, int argc, char **argv, int rotation, int band,
                        int band2, const uint8_t *mark, int markLength);

/// Stage times of the last export that ran the driver.
TranscodeStages lastTranscodeStages();

// ---- Reading the words ----

/// Which part of the process-wide export state an export refused at that point has written.
enum class ExportStateReach {
    kNothing,          ///< refused before anything changed (word count, rotation)
    kSettings,         ///< stop flag cleared, rotation, band flags, progress duration
    kSettingsAndLens,  ///< and the lens mode, with the lens data when the record was good
};

/// What reading the words decided.
struct TranscodeWordsRead {
    int result = 0;  ///< 0: the request is complete, run it; else the export's result
    ExportStateReach reach = ExportStateReach::kNothing;  ///< for a refusal: the state written by then
};

/// Reads the queue's words, the rotation, both band flags and the record in `mark` (`markLength`
/// bytes, read and never kept) into `*request`, in the order the export checks them: word count,
/// rotation, the scan for "-i", "-t" and "-f" (the progress duration from "-t" by character
/// positions), the record read (1000, 1007, 1009, 1010 or the decipher's -1, unless "-f concat"
/// lets the export go on unstitched), a word count below 4 (1012), then the driver's own reading of
/// the words (a negative AVERROR). Writes no process-wide state; logs the entry's lines unless word
/// 1 is "-d". On a refusal `*request` holds what was read by then.
TranscodeWordsRead readTranscodeWords(int argc, const char *const *argv, int rotation, int band, int band2,
                                      const uint8_t *mark, int markLength, TranscodeRequest *request);

/// Reads the record in `mark`: returns PANO_LENS_SINGLE or PANO_LENS_DUAL with the lens data in
/// `*params`, or 1000, 1007, 1009, 1010 or -1 (decipher failure). Reads only `markLength` bytes.
int readTranscodeRecord(const uint8_t *mark, int markLength, StitchParams *params);

/// The "-t" value as the entry reads it: HH:MM:SS by character position, 00:00:00 giving 1 s.
float transcodeDurationOf(const char *value);

/// A rotation the export takes: 0, 90, 180 or 270 degrees.
bool transcodeRotationValid(int rotation);

/// Lens data the stitching can compute with: lens mode 1's parameters finite, within reach and
/// with a radius above 0; lens mode 2's calibration as the photo export accepts it; other modes
/// (no stitching) always.
bool transcodeLensDataValid(const StitchParams &params);

}  // namespace pano
