// Thumbnail composition: a dual-fisheye RGBA picture warped into a 2:1 panorama with the lens data
// of its record, and the RGBA-to-NV12 conversion of the alternative live-view paths.
#pragma once

#include <cstdint>

#include <pano/record_readers.h>
#include <pano/result.h>

/// Pictures are 4 bytes per pixel, rows of 4 x width bytes. The output must be 2:1; it is written
/// only on success. Results are PanoResult codes: 1006 also for null pixels and when no warp map
/// can be made (bad output size, fov below 180).
int pano_compose_from_media_file(PanoPayloadReader reader, const char *path, int in_width,
                                 int in_height, const uint8_t *in, uint8_t *out, int out_width,
                                 int out_height);
int pano_compose_from_mp4(const char *path, int in_width, int in_height, const uint8_t *in,
                          uint8_t *out, int out_width, int out_height);
int pano_compose_from_jpeg(const char *path, int in_width, int in_height, const uint8_t *in,
                           uint8_t *out, int out_width, int out_height);
/// 1014 when in_width is not 2 x in_height (checked first).
int pano_compose_from_buffer(const uint8_t *record, int record_length, int in_width, int in_height,
                             const uint8_t *in, uint8_t *out, int out_width, int out_height);
/// 1014 when in_width is not 2 x in_height; 1006 for a null path; 1001/1002/1005 as the mesh entry.
int pano_compose_from_calibration_file(const char *path, int in_width, int in_height,
                                       const uint8_t *in, uint8_t *out, int out_width,
                                       int out_height);

/// RGBA to NV12 (BT.601 video range): Y plane and interleaved Cb, Cr pairs ((width + 1) / 2 per
/// row). Rows are converted in pairs; a height below 2 converts nothing, and with an odd height
/// the last row is left as it was. Always returns 0.
int pano_rgba_to_nv12(const uint8_t *rgba, int rgba_stride, uint8_t *y_plane, int y_stride,
                      uint8_t *cbcr_plane, int cbcr_stride, int width, int height);
void pano_rgba_row_to_luma(const uint8_t *rgba, uint8_t *y, int width);
void pano_rgba_rows_to_chroma(const uint8_t *row0, const uint8_t *row1, uint8_t *cb, uint8_t *cr,
                              int width);
void pano_chroma_interleave(const uint8_t *cb, const uint8_t *cr, uint8_t *cbcr, int pairs);
