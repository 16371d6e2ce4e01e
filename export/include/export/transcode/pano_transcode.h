// Video export: a camera video and its mark data become a 2:1 equirectangular MP4 through the
// project's own transcoder driver (FFmpeg's libraries, x264 through libavcodec), which decodes,
// stitches and encodes the frames on threads of their own, side by side. Also the process-wide
// export state: each export writes it from its settings.
//
// Contract
// - pano_transcode_video() runs one export and returns a code below once it is over; it encodes and
//   reports progress on the calling thread, and its own threads have ended when it returns.
// - A transcode that does not return 0 leaves no output file: a failure part-way and a stop both
//   remove what was written. An output path that already exists is never touched (-1).
// - One video export at a time: the g_pano_* values are process-wide. Only the stop flag is meant
//   to be written from another thread (pano_transcode_stop()).
#pragma once

#include <pano/record.h>

#include <atomic>
#include <cstdint>

/// Progress of a video export, in percent 0 to 100, on the thread that called the export.
using PanoProgressCallback = void (*)(void *user, float percent);

/// Results of the video export (the image library's result range, with this entry's meanings).
enum PanoTranscodeResult : int {
    PANO_TRANSCODE_OK = 0,
    /// No record buffer, no record tag in it, base64 text that decodes to nothing, no memory.
    PANO_TRANSCODE_ERR_RECORD = 1000,
    /// No "-i" word.
    PANO_TRANSCODE_ERR_NO_INPUT = 1001,
    /// The record's lens data is missing, has the wrong length for its lens mode, or is not usable.
    PANO_TRANSCODE_ERR_LENS_DATA = 1007,
    /// Rotation other than 0, 90, 180, 270.
    PANO_TRANSCODE_ERR_ROTATION = 1008,
    /// No lens-mode entry, or a lens mode other than 1 and 2.
    PANO_TRANSCODE_ERR_LENS_MODE = 1009,
    /// No camera identifier, or one longer than 36 bytes.
    PANO_TRANSCODE_ERR_UUID = 1010,
    /// Fewer than 3 words, or fewer than 4 after a good record read.
    PANO_TRANSCODE_ERR_USAGE = 1012,
    /// The stop flag (or the caller's stop request) ended the transcode; the output was removed.
    PANO_TRANSCODE_STOPPED = 2000,
    // -1: the record decipher failed, no input or output file, or any fatal driver error
    //     (input that cannot be opened, format refused, output exists, a read or decode error
    //     mid-file).
    // Other negative values: an FFmpeg error (AVERROR) from option parsing or transcode set-up
    //     (AVERROR_OPTION_NOT_FOUND for an unknown option; AVERROR(EINVAL) for a source wider than
    //     1920 pixels or a dual-lens map that cannot be made), or the system's error of an output
    //     that cannot be created or written (AVERROR(ENOSPC) for a full disk).
};

/// Runs one export. `argv` holds `argc` words: "ffmpeg", optionally "-d" (quiet: the export's own
/// log lines are dropped), "-ss" T, "-t" T, "-f" FMT before "-i" IN, then "-profile:v", "-preset",
/// "-b:v", "-refs", "-bf", "-r" with their values, and last the output path ending in ".mp4" (any
/// case). `rotation` is 0, 90, 180 or 270; `band` is handed to the dual-lens map; `band2` is only
/// stored. `mark` holds `markLength` bytes of the media's record (normally the 8000-byte mark
/// data); it is read, never kept. Returns a PanoTranscodeResult, -1 or an AVERROR value.
int pano_transcode_video(int argc, char **argv, int rotation, int band, int band2, const uint8_t *mark,
                         int markLength);

/// The same export, which also ends (with 2000) when `stopRequest` is set, before or during the
/// transcode: a stop that arrives before the export clears its flag is not lost. Null: none.
int pano_transcode_video_until(const std::atomic<bool> *stopRequest, int argc, char **argv, int rotation,
                               int band, int band2, const uint8_t *mark, int markLength);

/// Stores the progress function (null: none) and the pointer handed back to it. Process-wide; it
/// stays registered after the export. Not to be called while an export runs.
void pano_transcode_set_progress_callback(PanoProgressCallback callback, void *user);

/// Asks the running export to stop at its next pass; any thread.
void pano_transcode_stop();

/// The threads an export shares out among its stages (x264 gets this many, the decoder and the
/// stitch a third each): 1 to 64, or 0 (the default) for the core count, at most 8. Process-wide;
/// for measurements.
void pano_transcode_set_threads(int threads);

// ---- Process-wide export state (one export at a time) ----
// Each export writes these from its settings when it starts (a refused one: as far as it got). The
// driver works from its own copy of the settings; of these it reads only the stop flag and the
// duration, in the loop's hooks.

/// Lens mode of the last export: its record read's PANO_LENS_SINGLE, PANO_LENS_DUAL, or failure
/// code; 0 before the first.
extern int g_pano_lens_mode;
/// Output rotation in degrees of the last export.
extern int g_pano_rotation;
/// Band flag handed to the dual-lens map; the second flag is stored and read nowhere.
extern int g_pano_enable_delight;
extern int g_pano_b_delight;
/// 1 = stop requested; set by pano_transcode_stop(), cleared at the start of an export.
extern std::atomic<int> g_pano_stop_flag;
/// Seconds the percentage is measured against: 1.0, the "-t" value, then clamped to the input.
extern float g_pano_duration;
// The lens data (g_pano_calibration, g_pano_single_lens) is shared with the photo export:
// pano/photo_stitch.h, under pano_export_mutex().
