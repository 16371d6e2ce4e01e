// The calibration record every photo, video and calibration file carries: its stored form,
// its deciphered layout, the lens data inside it, and the scan, decode and parse steps.
#pragma once

#include <cstddef>
#include <cstdint>

/// The 16 ASCII bytes that start a stored record and a deciphered record (no terminator).
inline constexpr char PANO_RECORD_TAG[16] = {'B', 'E', 'L', 'M', 'A', 'R', 'T', 'E',
                                             'C', 'H', 'N', 'O', 'L', 'O', 'G', 'Y'};
inline constexpr int PANO_RECORD_TAG_LENGTH = 16;
/// The base64 text starts this many bytes after the tag's first byte (tag + 4 unread bytes).
inline constexpr int PANO_RECORD_TEXT_OFFSET = 20;
/// Deciphered record: tag, u32 total length, u32 entry count, 4 unread bytes, then entries.
inline constexpr int PANO_RECORD_HEADER_LENGTH = 28;
inline constexpr int PANO_RECORD_MAX_ENTRIES = 32;
/// Longest camera identifier a record may carry (characters, no terminator).
inline constexpr int PANO_CAMERA_UUID_MAX = 36;

enum PanoEntryType : uint16_t {
    PANO_ENTRY_CAMERA_UUID = 3,  ///< ASCII identifier, at most 36 characters
    PANO_ENTRY_LENS_MODE = 5,    ///< u32 little-endian PanoLensMode
    PANO_ENTRY_LENS_DATA = 7,    ///< PanoSingleLensParams (28) or PanoCalibration (1652 or 1656)
};

enum PanoLensMode : uint32_t {
    PANO_LENS_SINGLE = 1,
    PANO_LENS_DUAL = 2,
};

struct PanoRecordEntry {
    uint16_t type;
    uint16_t length;
    const uint8_t *value;  ///< points into the deciphered record; valid while it lives
};

/// A parsed record; the caller provides it zero-filled. It owns nothing.
struct PanoRecordTable {
    uint8_t tag[16];
    uint32_t total_length;
    uint32_t entry_count;  ///< entries stored, at most PANO_RECORD_MAX_ENTRIES
    PanoRecordEntry entries[PANO_RECORD_MAX_ENTRIES];
};

/// The dual-lens lens data: 1652 bytes, little-endian, read straight from the record.
/// Lens-circle values are in pixels of a 1920-pixel-wide dual frame (lens 1 relative to the left
/// half, lens 2 to the right half); point coordinates are pixels of a 1920 x 960 panorama.
struct PanoCalibration {
    uint8_t reserved[12];  ///< never read
    float fov;             ///< field of view of each lens, degrees
    uint32_t curve;        ///< 0 curve 0, 1 curve 1, anything else curve 2
    float lens1_cx;
    float lens1_cy;
    float lens1_radius;
    float lens2_cx;
    float lens2_cy;
    float lens2_radius;
    float radial_scale;    ///< base of the per-direction radius factor
    int32_t point_count;   ///< entries used in each point table, 0 to 50
    float source_lines[50][4];  ///< (x_a, y_a, x_b, y_b)
    float target_lines[50][4];
};
static_assert(sizeof(PanoCalibration) == 1652, "PanoCalibration must match the stored layout");

inline constexpr int PANO_CALIBRATION_LENGTH = 1652;
/// Some cameras store the lens data with 4 more bytes; only the first 1652 are used.
inline constexpr int PANO_CALIBRATION_LONG_LENGTH = 1656;
inline constexpr int PANO_SEAM_POINTS_MAX = 50;

/// The single-lens lens data: 7 floats; values 4, 5 and 6 are the circle's centre x, centre y and
/// radius in a 1080-line frame; values 0 to 3 are not read by the library.
struct PanoSingleLensParams {
    float values[7];
};
static_assert(sizeof(PanoSingleLensParams) == 28, "PanoSingleLensParams must be 28 bytes");

/// Scans for PANO_RECORD_TAG at positions 0 .. length-16; the first match wins. Returns 1 and sets
/// `*remaining` to the bytes from the tag's first byte to the end of the buffer, or returns 0 and
/// sets `*remaining` to min(length, 15). A negative length counts as 0.
int pano_record_find_tag(const uint8_t *data, int length, int *remaining);

/// Upper bound of the decoded size of the base64 text at `text`, plus one byte for a NUL:
/// ((k + 3) / 4) * 3 + 1, where k counts the alphabet characters before the first byte outside the
/// RFC 4648 alphabet or before `avail` bytes, whichever comes first. The buffer need not be
/// NUL-terminated: nothing at or beyond text + avail is read.
int pano_base64_decoded_size(const char *text, size_t avail);

/// Decodes the text at `text` (bounded as above) into `out`, writes a NUL behind the decoded bytes
/// and returns their count (the NUL not counted). `out` must hold pano_base64_decoded_size() bytes.
/// A final group of 3 characters gives 2 bytes, of 2 gives 1, a single leftover character nothing.
int pano_base64_decode(uint8_t *out, const char *text, size_t avail);

/// Parses a deciphered record of `length` bytes into `table` (provided zero-filled). Returns 0
/// (parsed), 1 (the first 16 bytes are not the tag) or 2 (shorter than 28 bytes, or the total length
/// exceeds `length`; no entries stored). Never reads outside `length`: a truncated entry ends the
/// parse, and at most PANO_RECORD_MAX_ENTRIES are stored.
int pano_record_parse(const uint8_t *record, int length, PanoRecordTable *table);

/// The first stored entry of `type`, or null.
const PanoRecordEntry *pano_record_find_entry(const PanoRecordTable *table, uint16_t type);

/// Checks lens data before anything computes with it: every float read is finite; 0 < fov < 360
/// and the selected curve at half the fov gives a radius above 0; radii in (0, 7680]; centres
/// within +-3840; radial_scale > 0; point_count <= 50 (negative counts as 0); every used point in
/// [0, 1920] x [0, 960) with y_a != y_b. Returns true when the calibration may be used.
bool pano_calibration_validate(const PanoCalibration *calibration);
