// The viewer's mark mesh and the entry points that read a calibration record and build it.
#pragma once

#include <cstdint>

#include <pano/record.h>
#include <pano/record_readers.h>
#include <pano/result.h>

inline constexpr int PANO_MESH_ROWS = 52;
inline constexpr int PANO_MESH_COLUMNS = 181;
/// Floats in one lens's mesh array: rows x columns pairs of (x, y).
inline constexpr int PANO_MESH_FLOATS = PANO_MESH_ROWS * PANO_MESH_COLUMNS * 2;
/// Length of the record buffer (mark data) kept per media item.
inline constexpr int PANO_MARK_DATA_LENGTH = 8000;
/// The largest calibration file the library reads.
inline constexpr int64_t PANO_CALIBRATION_FILE_MAX = 1 << 20;

/// The two mesh arrays: lens 1 (left half, global rows 0-51) and lens 2 (right half, global rows
/// 39-90), each 52 rows of 181 (x, y) source-pixel positions in the full dual-fisheye frame.
struct PanoMarkMesh {
    float left[PANO_MESH_FLOATS];
    float right[PANO_MESH_FLOATS];
};

/// Computes both arrays for a dual frame of `width` x `height` from validated lens data. Only 181
/// columns and 52 rows are supported; other sizes, or a width below 2, leave the arrays untouched.
/// Every position lies in [0, width/2 - 1] (lens 2 shifted right by width/2).
void pano_mesh_build(const PanoCalibration *calibration, int width, int height, int columns,
                     int rows, float *left, float *right);

/// 1 when the buffer holds a record that deciphers, has a lens-mode entry and valid dual-lens data.
int pano_record_has_calibration(const uint8_t *data, int length);

/// Mesh from a record buffer (the application passes its mark data and PANO_MARK_DATA_LENGTH).
/// Returns a PanoResult; the arrays are written only on success.
int pano_mesh_from_buffer(const uint8_t *data, int length, int width, int height, float *left,
                          float *right);

/// Mesh from the record inside a media file read by `reader`. 1000 for a null path, 1003 when the
/// reader delivered no payload, then as pano_mesh_from_buffer() on the payload.
int pano_mesh_from_media_file(PanoPayloadReader reader, const char *path, int width, int height,
                              float *left, float *right);
int pano_mesh_from_mp4(const char *path, int width, int height, float *left, float *right);
int pano_mesh_from_jpeg(const char *path, int width, int height, float *left, float *right);

/// Mesh from the camera's calibration file. `camera_uuid` is null or a 37-byte buffer that receives
/// the identifier, NUL-terminated (1011 when the record has none or one above 36 characters).
/// 1000 null path, 1001 cannot open or read, 1002 empty, 1006 above PANO_CALIBRATION_FILE_MAX.
int pano_mesh_from_calibration_file(const char *path, int width, int height, char *camera_uuid,
                                    float *left, float *right);
