// The record read shared by every entry point: scan, decode, decipher, parse and the lens data.
#pragma once

#include <pano/record.h>
#include <pano/record_readers.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace pano {

// Which steps an entry point runs on its scanned bytes.
struct RecordReadOptions {
    char *cameraUuid = nullptr;  // 37-byte buffer: ask for the identifier (1011 when missing)
};

// Reads the dual-lens calibration out of `length` scanned bytes. Returns PANO_OK and fills `out`,
// or a PanoResult: 1005 no tag, 1006 no memory, 1007 empty text, 1008 does not decipher, 1010 no
// lens mode, 1011 no usable identifier, 1009 missing, short or invalid lens data.
int readCalibrationRecord(const uint8_t *data, size_t length, const RecordReadOptions &options,
                          PanoCalibration *out);

// Reads a calibration file whole: 1000 null path, 1001 cannot open or read, 1002 empty, 1006 above
// PANO_CALIBRATION_FILE_MAX or no memory.
int readCalibrationFile(const char *path, std::vector<uint8_t> *content);

// Runs a payload reader on a media file: 1000 null path, 1003 no payload, 1005 under 16 bytes.
// On PANO_OK `payload` holds the bytes and the caller frees it with pano_payload_free().
int readMediaPayload(PanoPayloadReader reader, const char *path, PanoPayload *payload);

// The path and memory forms of a stream payload reader (the EXIF block, the MP4 user data): they
// open the file (PANO_READ_ERR_OPEN when it cannot be) or the bytes (PANO_READ_ERR_IO when there
// are none, PANO_READ_ERR_NO_MEMORY when no stream can be made), run `readStream` and close again.
// On any failure `out` holds no data and length -1; a null `out` is PANO_READ_ERR_OPEN.
using PayloadStreamReader = int (*)(FILE *stream, PanoPayload *out);
int readPayloadFromPath(PayloadStreamReader readStream, const char *path, PanoPayload *out);
int readPayloadFromMemory(PayloadStreamReader readStream, const uint8_t *data, size_t length, PanoPayload *out);

}  // namespace pano
