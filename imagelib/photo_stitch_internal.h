// Internals of the photo export, reachable by tests and the benchmark: the lens data read from
// the mark data, the decode of a camera photo into planar 4:2:0 and the copy of its Exif segment.
#pragma once

#include <pano/jpgcodec.h>
#include <pano/photo_stitch.h>
#include <pano/record.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pano {

/// Lens data of one record: the lens mode and the data of that mode.
struct StitchLens {
    uint32_t mode = 0;  ///< PANO_LENS_SINGLE or PANO_LENS_DUAL
    PanoCalibration dual{};
    PanoSingleLensParams single{};
};

/// Reads the record in the mark data: lens mode 1 or 2, an identifier of at most 36 bytes, dual
/// lens data of 1652 or 1656 bytes that pano_calibration_validate accepts, or single lens data of
/// 28 bytes whose centre and radius are finite, within 4 x 1920 and with a radius above 0.
/// Returns false on any failure (`lens` is then unspecified).
bool stitchReadLensData(const uint8_t *mark, int markLength, StitchLens *lens);

/// A byte buffer from stitchAllocZeroed, freed with std::free.
struct StitchFree {
    void operator()(uint8_t *p) const { std::free(p); }
};
using StitchBuffer = std::unique_ptr<uint8_t[], StitchFree>;

/// `bytes` zero bytes, or null when memory runs out. Large buffers come straight from the kernel
/// already zero, page by page as they are first written (by whichever thread writes them), instead
/// of being cleared up front on the calling thread.
StitchBuffer stitchAllocZeroed(size_t bytes);

/// One decoded photo as planar 4:2:0 of W x H, the photo's size rounded up to even; the padding
/// repeats the last decoded column and row.
struct StitchPicture {
    int width = 0, height = 0;
    StitchBuffer decoded;    ///< the planes as decoded (W x H luma, then the two chroma planes)
    StitchBuffer converted;  ///< W x H x 3/2 when the photo was not 4:2:0
    const uint8_t *i420 = nullptr;         ///< the 4:2:0 picture (into one of the above)
};

/// The photo's Exif segment (payload after "Exif"), calibration records zeroed.
struct StitchExif {
    bool present = false;
    std::vector<uint8_t> bytes;
};

/// Decodes the photo on `input` in 16-row bands. Returns 0, a codec code (the first that a get,
/// set or band call returned), 1011 for a layout other than 4:2:0, 4:2:2, 4:4:4, or 1004 when the
/// photo is wider than `maxWidth` or memory runs out. `sized`, when set, is called once the header
/// is accepted and the first band has decoded, with the picture's width and height to come (the
/// photo's rounded up to even), so that work that needs only the size can start beside the rest of
/// the decode; a photo whose data ends before its first band never starts it.
int stitchDecodePhoto(FILE *input, int maxWidth, StitchPicture *picture, StitchExif *exif,
                      const std::function<void(int width, int height)> &sized = {});

/// Copies the first APP1 "Exif" payload of `decoder` with every calibration record in it (tag,
/// the 4 bytes after it and its base64 text) overwritten by zero bytes.
void stitchCopyExif(JpgCodecDecoder *decoder, StitchExif *exif);

/// The capture time that the Exif payload (as stitchCopyExif copies it) names, as an XMP date:
/// DateTimeOriginal (0x9003) of the Exif directory, "2021-03-04T05:06:07", followed by its
/// OffsetTimeOriginal (0x9011) when that is a valid "+hh:mm" or "-hh:mm"; empty when there is no
/// valid date. Every offset comes from the file and is checked.
std::string stitchExifDate(const std::vector<uint8_t> &exif);

/// `seconds` since the epoch as an XMP date in UTC ("2021-03-04T05:06:07Z"); empty for 0 or less
/// or a year past 9999.
std::string stitchUtcDate(int64_t seconds);

/// The XMP packet's facts of one export: the Exif date (else `facts.takenSeconds`, else none),
/// `facts.software`, and pose 0 whatever the export's rotation.
JpgCodecPanorama stitchPanorama(const std::vector<uint8_t> &exif, const PanoPhotoFacts &facts);

/// Threads the export's map creation and remap use: 1 to 8, or 0 for the core count up to 8 (the
/// default). Process-wide; for measurements.
void stitchSetThreads(int threads);

}  // namespace pano
