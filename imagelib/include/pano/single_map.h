// Single-lens remap: one fisheye circle to an equirectangular YUV 4:2:0 picture through a table of
// 8.8 fixed-point source positions.
#pragma once

#include <cstdint>

/// The curve-0 radius at 95 degrees: the circle radius of a 190-degree lens in curve units.
inline constexpr float PANO_SINGLE_LENS_EDGE_RADIUS = 1.4576191f;
/// The widest single-lens output a table is built for.
inline constexpr int PANO_SINGLE_MAP_MAX_WIDTH = 10000;

/// Curve 0 in single precision at `angle` (radians) times `scale`; 1e8 outside [0, 95 degrees].
float pano_lens_curve_radius(float angle, float scale);

/// Fills `table` (out_width x out_height pairs of s32 (X, Y), source position times 256, or
/// (-1, -1) outside the lens or the frame). (cx, cy) and `radius` are in input pixels. `fov` is
/// accepted and not used (the curve fixes 190 degrees). A rotation other than 0/90/180/270, an
/// out_width outside 1..10,000 or an out_height below 1 leaves the table untouched.
void pano_single_map_build(int in_width, int in_height, int cx, int cy, int32_t *table,
                           int out_width, int out_height, int rotation, double fov, float radius);

/// The same table built on `threads` threads (bands of rows; 1 to 64, clamped), the calling thread
/// included, the others from the warp map's pool; identical, byte for byte, to the one-thread build.
/// Should memory for its row and column tables run out, the table is left untouched.
void pano_single_map_build_threads(int in_width, int in_height, int cx, int cy, int32_t *table,
                                   int out_width, int out_height, int rotation, double fov, float radius,
                                   int threads);

/// Remaps one YUV 4:2:0 frame (planes without padding) through the table into a YUV 4:2:0 output.
/// Directions outside the lens come out black (Y 0, U = V = 128).
void pano_single_map_apply(const uint8_t *in, int in_width, int in_height, uint8_t *out,
                           int out_width, int out_height, const int32_t *table);
