// Containers that carry a record: JPEG photos with an Exif block, MP4 boxes, and the camera's
// calibration file.
#pragma once

#include <mediagen/record_builder.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mediagen {

// ---- JPEG ----

/// Where the APP1 "Exif" segment goes in the given JPEG bytes.
enum class ExifPlacement {
    AfterSoi,       ///< right after SOI
    AfterFirstApp,  ///< after the first segment that follows SOI (e.g. JFIF APP0)
    AfterSegments,  ///< after every APPn/COM segment that follows SOI
};

struct ExifOptions {
    bool bigEndian = false;           ///< "MM" TIFF byte order instead of "II"
    std::optional<uint16_t> iso;      ///< ISO speed tag 0x8827 in the Exif directory
    /// DateTimeOriginal (0x9003) in the Exif directory, "YYYY:MM:DD HH:MM:SS".
    std::optional<std::string> dateTime;
    ExifPlacement placement = ExifPlacement::AfterSoi;
    bool notExif = false;             ///< name the segment "Exig" instead of "Exif"
    std::optional<uint16_t> lengthOverride;  ///< write this APP1 length field instead
};

/// The APP1 segment (marker included): "Exif\0\0", a small TIFF structure (IFD0 with a pointer to
/// an Exif directory), then `record` after the directories.
Bytes exifSegment(const Bytes &record, const ExifOptions &options = {});

/// `jpeg` with the Exif segment inserted; an empty result when `jpeg` does not start with SOI or
/// the segment would exceed 65535 bytes.
Bytes insertExif(const Bytes &jpeg, const Bytes &record, const ExifOptions &options = {});

/// A structurally minimal JPEG stream (SOI, optional JFIF APP0, optional COM, EOI) for readers that
/// only look at the first segments.
Bytes jpegSkeleton(bool app0, bool comment);

// ---- MP4 ----

/// A box: big-endian 32-bit size, type, payload. `claimedSize` overrides the size field.
Bytes mp4Box(std::string_view type, const Bytes &payload,
             std::optional<uint32_t> claimedSize = std::nullopt);
/// A box in the 64-bit size form (size field 1, then a 64-bit size).
Bytes mp4Box64(std::string_view type, const Bytes &payload);
/// Concatenation helper.
Bytes concat(std::initializer_list<Bytes> parts);

/// A small MP4 with ftyp, a 32- or 64-bit mdat of `mdatBytes`, and moov {trak {udta(record)}}.
Bytes mp4WithRecord(const Bytes &record, bool mdat64 = false, size_t mdatBytes = 1024);

/// Adds a udta box holding `record` at the end of the moov of an MP4 whose moov is the last
/// top-level box (so the record lies in the file's last bytes). Returns false, leaving `mp4`
/// unchanged, for any other layout or a malformed file.
bool appendRecordToMp4(Bytes &mp4, const Bytes &record);

// ---- Calibration file ----

/// key=value lines with the stored record on a line of its own.
Bytes calibrationIni(const Bytes &record,
                     const std::vector<std::pair<std::string, std::string>> &settings = {
                         {"model", "TAVRIX360"}, {"version", "1.9.15"}});

// ---- Files ----

/// Writes `bytes` to `path`; false on any failure (a partial file is removed).
bool writeFile(const std::string &path, const Bytes &bytes);
/// Reads a whole file; nullopt on failure.
std::optional<Bytes> readFile(const std::string &path);

}  // namespace mediagen
