// The lens model shared by the viewer's mesh and the warp maps: the three lens curves, the
// per-direction radius factor and the seam correction that moves lens 2's directions.
#pragma once

#include <cstdint>

#include <pano/record.h>

inline constexpr int PANO_LENS_CURVE_ENTRIES = 51;

/// A lens curve: incidence angles (radians, rising from 0) and image radii in curve units.
struct PanoLensCurve {
    const double *angles;
    const double *radii;
    int count;
};

/// The curve the calibration's `curve` field selects: 0 curve 0, 1 curve 1, anything else curve 2.
/// All 51 entries; the warp map uses only the first 47 of curve 1.
PanoLensCurve pano_lens_curve(uint32_t curve);

/// Curve radius at `angle` times `scale`: the Lagrange polynomial through a window of 5 entries
/// around the angle (clamped to the table's ends, so angles past the last entry extrapolate).
/// A negative angle gives 0. `count` must be at least 5.
double pano_lens_curve_lookup(const double *angles, const double *radii, int count, double angle,
                              double scale);

/// Fills out[0 .. count-1] with the per-direction radius factor around the full circle of azimuth,
/// based on `radial_scale`. A count below 1 writes nothing.
void pano_radius_factors(float radial_scale, int count, float *out);

/// Lens-2 correction state built from the calibration's point tables.
struct PanoSeamLines {
    int count;  ///< entries in each table, 1 to 50
    float source_slope[PANO_SEAM_POINTS_MAX];
    float source_offset[PANO_SEAM_POINTS_MAX];
    float target_slope[PANO_SEAM_POINTS_MAX];
    float target_offset[PANO_SEAM_POINTS_MAX];
    /// The converted tables: (longitude a, theta a, longitude b, theta b) per entry.
    float source[PANO_SEAM_POINTS_MAX][4];
    float target[PANO_SEAM_POINTS_MAX][4];
};

/// Converts the point tables (caller's copies of `count` entries of 4 floats each, converted in
/// place to longitude/theta) and fits, orders and re-anchors the lines. `count` is clamped to 1..50.
void pano_seam_lines_build(float *source_points, float *target_points, int count,
                           PanoSeamLines *lines);

/// Corrects one lens-2 direction (theta: incidence angle, phi: azimuth, both radians). Where a
/// sector is degenerate (zero width on either side) the direction takes the sector's edge.
void pano_seam_correct(const PanoSeamLines *lines, float theta, float phi, double *corrected_phi,
                       double *corrected_theta);
