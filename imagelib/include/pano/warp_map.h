// The dual-lens warp map: fisheye-to-equirectangular tables built once from the lens data, and
// integer-only kernels that resample frames through them and blend the two lenses at the seams.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pano/record.h>

enum PanoPixelFormat : int {
    PANO_PIXEL_YUV420 = 0,  ///< planar 4:2:0: Y, then U, then V, rows without padding
    PANO_PIXEL_RGB24 = 1,   ///< 3 bytes per pixel, rows padded to a multiple of 4 bytes
    PANO_PIXEL_RGBA32 = 2,  ///< 4 bytes per pixel
    PANO_PIXEL_RGBA = 3,    ///< 4 bytes per pixel
};

enum PanoRotation : int {
    PANO_ROTATION_0 = 0,
    PANO_ROTATION_90 = 90,
    PANO_ROTATION_180 = 180,
    PANO_ROTATION_270 = 270,
};

/// One table entry: source column and row with 8-bit bilinear weights (each pair sums to 255).
struct PanoWarpEntry {
    int16_t x;
    uint8_t wx0;  ///< weight of column x: 255 - fx
    uint8_t wx1;  ///< weight of column x + 1: fx
    int16_t y;
    uint8_t wy0;  ///< weight of row y: 255 - fy
    uint8_t wy1;  ///< weight of row y + 1: fy
};
static_assert(sizeof(PanoWarpEntry) == 8, "a warp entry is 8 bytes");

/// Where one output column (rotations 0/180) or row (90/270) takes its samples: from table `a` at
/// index `ia`, blended towards table `b` at index `ib` with weight `w` (0: only a).
struct PanoWarpPlan {
    int32_t ia;
    int32_t ib;
    uint8_t a;  ///< 0: the first table, 1: the second
    uint8_t b;
    uint8_t w;
    uint8_t ramp;
};

struct PanoWarpYuvTables;  ///< internal to the kernels

/// A map; created by pano_dual_map_create, immutable afterwards, freed by pano_dual_map_destroy.
/// Applying it from several threads at once is safe: apply writes only the caller's output.
struct PanoWarpMap {
    PanoPixelFormat format;
    int in_width, in_height, out_width, out_height;
    const double *curve_angles;
    const double *curve_radii;
    int curve_count;  ///< 51, or 47 for curve 1
    float fov;
    float lens1_cx, lens1_cy, lens1_radius;
    float lens2_cx, lens2_cy, lens2_radius;
    int table_width, table_height;
    PanoWarpEntry *lens1_table;
    PanoWarpEntry *lens2_table;
    float radial_scale;
    float source_lines[50][4];
    float target_lines[50][4];
    int point_count;
    PanoRotation rotation;
    float *radius_factors;  ///< out_width values
    int band_enabled;
    int band_height;
    uint8_t *band;
    // Kernel layout, fixed at creation: the first table is the one at the left edge (0, 180) or
    // the upper one (90, 270); the plan has one entry per output column (0, 180) or row (90, 270).
    const PanoWarpEntry *first_table;
    const PanoWarpEntry *second_table;
    PanoWarpPlan *plan;
    PanoWarpYuvTables *yuv_tables;  ///< YUV maps: the tables in the kernels' own layout
};

/// Creates a map from `in_width` x `in_height` frames to `out_width` x `out_height` panoramas.
/// Returns null when `cal` is null or fails pano_calibration_validate, its fov gives tables
/// narrower than the output (fov below 180), the curve at half the fov is not positive,
/// `out_width` is not 2 x `out_height` or exceeds 10,000, `out_height` is below 2, `in_width` is
/// outside 4..32767 or `in_height` below 2, the format or rotation is unknown, or memory runs out.
/// `band` 1 asks for the delight band (rotations 0/180, YUV420 and 4-byte formats).
PanoWarpMap *pano_dual_map_create(const PanoCalibration *cal, int in_width, int in_height,
                                  int out_width, int out_height, int format, int rotation,
                                  int band);

/// The same map built on `threads` threads (bands of table rows; 1 to 64, clamped): the calling
/// thread takes part, the others come from the pool that pano_dual_map_apply_threads uses. The map
/// is identical, byte for byte, to the one pano_dual_map_create builds on one thread.
PanoWarpMap *pano_dual_map_create_threads(const PanoCalibration *cal, int in_width, int in_height,
                                          int out_width, int out_height, int format, int rotation,
                                          int band, int threads);

/// Remaps one frame. Input rows: YUV planes without padding; RGBA 4 x in_width; RGB24
/// 3 x in_width rounded up to a multiple of 4. Output rows alike (RGB24 output rows are padded to
/// a multiple of 4 bytes too). A YUV output of odd height has out_height luma rows and
/// ceil(out_height / 2) chroma rows: U at out_w * out_h, V at U + (out_w / 2) * ceil(out_h / 2).
void pano_dual_map_apply(const PanoWarpMap *map, const uint8_t *in, uint8_t *out);
void pano_dual_map_apply_yuv420(const PanoWarpMap *map, const uint8_t *in, uint8_t *out);

/// Remaps output rows [first_row, first_row + rows) only (first_row even; the band is written by
/// the call that covers the band's rows). Calls on disjoint row ranges may run concurrently.
void pano_dual_map_apply_rows(const PanoWarpMap *map, const uint8_t *in, uint8_t *out,
                              int first_row, int rows);

/// Remaps one frame on `threads` threads (row bands); the output is identical to
/// pano_dual_map_apply's. The calling thread takes part; the others come from one process-wide
/// pool, started on first use and kept for later frames and for every map.
void pano_dual_map_apply_threads(const PanoWarpMap *map, const uint8_t *in, uint8_t *out,
                                 int threads);

/// Readable bytes that must follow each plane given to pano_dual_map_apply_planes_threads.
inline constexpr size_t PANO_PLANE_TAIL = 3;

/// Remaps one YUV 4:2:0 frame whose planes lie apart (a decoder's frame, each plane in a buffer of
/// its own) on `threads` threads as pano_dual_map_apply_threads: `y` of in_height rows of in_width
/// bytes, `u` and `v` of in_height / 2 rows of in_width / 2 bytes, rows without padding, each
/// plane followed by at least PANO_PLANE_TAIL readable bytes. The output is identical to
/// pano_dual_map_apply's on the same planes packed into one frame. Maps of other formats: nothing
/// is written.
void pano_dual_map_apply_planes_threads(const PanoWarpMap *map, const uint8_t *y, const uint8_t *u,
                                        const uint8_t *v, uint8_t *out, int threads);

/// Frees the map; null is ignored.
void pano_dual_map_destroy(PanoWarpMap *map);

/// Bytes of one frame of `width` x `height` in `format` under the row rules above.
size_t pano_frame_size(int format, int width, int height);
