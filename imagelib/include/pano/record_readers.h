// Container readers: the MP4 user-data box and the JPEG APP1 "Exif" block that carry a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// A reader's output. `data` is allocated by the reader with malloc and owned by the caller, who
/// releases it with pano_payload_free(). `length` is -1 after a failure (data null) and 0 before
/// anything was found.
struct PanoPayload {
    uint8_t *data;
    int32_t length;
};

/// Frees a payload's buffer and resets it to {null, 0}. Accepts null.
void pano_payload_free(PanoPayload *payload);

/// Reader codes.
enum PanoReadError : int {
    PANO_READ_OK = 0,
    PANO_READ_ERR_OPEN = 0x80001,       ///< no output given, or the file cannot be opened
    PANO_READ_ERR_IO = 0x80002,         ///< a read failed, a box runs past its parent or the file,
                                        ///< the file is empty, no user-data box, or a payload
                                        ///< above PANO_PAYLOAD_MAX
    PANO_READ_ERR_NOT_FOUND = 0x80003,  ///< MP4: a box of size below 8, or nesting deeper than
                                        ///< PANO_MP4_MAX_DEPTH; JPEG: no SOI, APP1 missing or not
                                        ///< "Exif", APP0 length below 3, APP1 length below 8
    PANO_READ_ERR_NO_MEMORY = 0x80004,  ///< the payload buffer cannot be allocated
};

/// The largest user-data payload an MP4 reader accepts (records are a few kilobytes).
inline constexpr int32_t PANO_PAYLOAD_MAX = 1 << 20;
/// The deepest box nesting the MP4 walk follows (top-level boxes are at depth 0).
inline constexpr int PANO_MP4_MAX_DEPTH = 8;

/// A reader over a file path: fills `out` and returns a reader code.
using PanoPayloadReader = int (*)(const char *path, PanoPayload *out);

/// MP4 reader: the payload of the first "udta" (or "udat") box in depth-first file order, walking
/// the top-level boxes, "moov" and "trak". A top-level "mdat" may use the 64-bit size form. Every
/// box's end is checked against its parent and the file before anything is read or allocated.
/// On failure `out->length` is -1 and nothing is allocated; the file is always closed.
int pano_mp4_read_user_data(const char *path, PanoPayload *out);

/// JPEG reader: the APP1 "Exif" segment that is the first segment after SOI, or the second when an
/// APP0 comes first. The payload is the segment after "Exif" (starting with its two padding bytes),
/// length L - 6. On failure `out->length` is -1; the file is always closed.
int pano_jpeg_read_exif_block(const char *path, PanoPayload *out);

/// The same readers over an open stream positioned anywhere (they seek from its start) and over
/// memory. The stream is not closed.
int pano_mp4_read_user_data_stream(FILE *stream, PanoPayload *out);
int pano_mp4_read_user_data_memory(const uint8_t *data, size_t length, PanoPayload *out);
int pano_jpeg_read_exif_block_stream(FILE *stream, PanoPayload *out);
int pano_jpeg_read_exif_block_memory(const uint8_t *data, size_t length, PanoPayload *out);
