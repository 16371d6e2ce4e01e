// Photo export: a camera photo (one fisheye circle, or two side by side) and its mark data become
// a 2:1 equirectangular JPEG carrying the photo's Exif data (calibration record removed) and the
// panorama XMP packet. Also the process-wide lens data that the exports share.
#pragma once

#include <pano/record.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

/// Results of the photo export (the image library's result range, with this entry's meanings).
enum PanoStitchResult : int {
    PANO_STITCH_OK = 0,
    /// No input path, no mark data, no record tag, or the record does not give usable lens data
    /// (lens mode other than 1 or 2, identifier missing or above 36 bytes, lens data of the wrong
    /// length or not valid). Nothing is decoded, no output file is made, the lens data is untouched.
    PANO_STITCH_ERR_RECORD = 1000,
    /// The input file cannot be opened.
    PANO_STITCH_ERR_INPUT = 1001,
    /// Memory exhausted, the warp map cannot be made (a rotation other than 0, 90, 180, 270, or a
    /// photo wider than 10,000 pixels), or the output file cannot be created or written.
    PANO_STITCH_ERR_RESOURCES = 1004,
    /// The photo is neither 4:2:0, 4:2:2 nor 4:4:4 (grey, 4:4:0, other layouts).
    PANO_STITCH_ERR_LAYOUT = 1011,
    // 0x8001 to 0x8FFF: a JPEG codec result, passed through (a photo that does not decode).
};

/// Widest photo the export takes (the warp map's limit).
inline constexpr int PANO_STITCH_MAX_WIDTH = 10000;

/// What the panorama's XMP packet says of the photo beyond what the photo itself tells.
struct PanoPhotoFacts {
    /// When the photo was taken, in seconds since the epoch, for a photo whose Exif data names no
    /// DateTimeOriginal (a capture date kept beside the photo, such as the camera's date of the
    /// file it was downloaded from; never the moment it was added or copied); 0: not known, and
    /// then no date is stated.
    int64_t takenSeconds = 0;
    /// The program that exports (name and version, printable ASCII, cut at 63 bytes); null or
    /// empty: not stated.
    const char *software = nullptr;
};

/// Exports the photo at `input` as a panorama at `output`. `rotation` is 0, 90, 180 or 270;
/// `band` 1 adds the band image (dual lens); `quality` 0 gives JPEG quality 90, 1 gives 99, any
/// other value 100; `mark` holds the media's stored record (`markLength` bytes, normally the
/// 8000-byte mark data). The output is W x W/2 with W the photo's width rounded up to even.
/// Returns a PanoStitchResult or a codec code; on any failure no output file is left behind.
/// The lens data read from the record is stored in g_pano_calibration (dual lens) or
/// g_pano_single_lens (single lens) under pano_export_mutex(); the export itself works from its
/// own copy, so several exports may run at once.
int pano_transcode_image(const char *input, const char *output, int rotation, int band, int quality,
                         const uint8_t *mark, int markLength);

/// The same export (pano_transcode_image hands its arguments on unchanged).
int pano_stitch_photo(const char *input, const char *output, int rotation, int band, int quality,
                      const uint8_t *mark, int markLength);

/// The same export into a stream the caller opens and owns: `openOutput` is called once the
/// panorama is made (not at all when the export fails before) and returns the stream, or null
/// (PANO_STITCH_ERR_RESOURCES). The stream is flushed, never closed; on a failure it may hold part
/// of a panorama, which the caller removes.
/// The panorama's XMP packet states the photo's capture date (its Exif DateTimeOriginal, with its
/// OffsetTimeOriginal when it has one, else `facts.takenSeconds` in UTC, else none) as both photo
/// dates and `facts.software` as the stitching software. Its pose (heading, pitch, roll) is 0 at
/// every rotation: the rotation is the picture the caller asked for, and a viewer that turned it
/// by a stated pose would undo it. pano_stitch_photo and pano_transcode_image state no software
/// and no date beyond the Exif one.
int pano_stitch_photo_to(const char *input, const std::function<FILE *()> &openOutput, int rotation, int band,
                         int quality, const uint8_t *mark, int markLength, const PanoPhotoFacts &facts = {});

/// Lens data of the last dual-lens record read by an export (photo or video); never cleared.
/// Guarded by pano_export_mutex().
extern PanoCalibration g_pano_calibration;
/// Lens data of the last single-lens record read by an export; never cleared.
/// Guarded by pano_export_mutex().
extern PanoSingleLensParams g_pano_single_lens;

/// The process-wide export lock: taken by the exports while they write the shared lens data, and
/// by anyone reading it.
std::mutex &pano_export_mutex();
