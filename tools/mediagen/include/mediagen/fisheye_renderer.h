// Dual- and single-fisheye pictures rendered forward from a smooth test pattern on the sphere:
// the independent reference for warp tests, the benchmark's input and the simulator's pictures.
#pragma once

#include <mediagen/record_builder.h>

#include <pano/record.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mediagen {

/// The pattern's value at a direction: longitude (-pi..pi, 0 straight ahead of lens 1) and polar
/// angle from the top (0..pi). Four distinct smooth channels: Y/U/V (or R/G/B) and A.
void patternAt(double longitude, double polar, uint8_t out[4]);

/// The same pattern at a unit direction: x along lens 1's axis (longitude 0 on the horizon), y to
/// its right (longitude pi/2), z down (polar angle acos(-z)). Needs no trigonometry.
void patternAtDirection(double x, double y, double z, uint8_t out[4]);

/// How a lens indexes its per-azimuth radius factor: the horizon-axis maps (rotations 0 and 180)
/// and the pole-axis maps (90 and 270) read lens 1's factors in opposite directions.
enum class FactorLayout { HorizonAxis, PoleAxis };

// Internal to the renderer.
class CurveInverse;
class FactorProfile;

/// The renderer's camera: which direction each position of a dual-fisheye frame `width` wide
/// sees, for `cal` (lens geometry only: seam lines are ignored). renderDualFisheye draws pixel
/// (px, py) with the pattern at direction(px, py); tests use it to check a map's source positions.
class DualFisheyeModel {
public:
    DualFisheyeModel(const PanoCalibration &cal, int width, FactorLayout layout = FactorLayout::HorizonAxis);

    /// The unit direction (in patternAtDirection's frame) seen at frame position (px, py), which
    /// may lie between pixels: lens 1 left of width / 2, lens 2 from there on. False outside the
    /// lens circles.
    bool direction(double px, double py, double dir[3]) const;

private:
    struct Circle {
        double cx, cy, radius, reach;
    };
    int half_;
    FactorLayout layout_;
    double edge_;
    std::shared_ptr<const CurveInverse> inverse_;
    std::shared_ptr<const FactorProfile> factor_;
    Circle circles_[2];
};

/// A pattern of one's own at a unit direction in patternAtDirection's frame (four channels).
using PatternFunction = std::function<void(double x, double y, double z, uint8_t out[4])>;

/// A dual-fisheye frame of width x height in `format` (PanoPixelFormat) rendered from the pattern
/// with `cal` (point_count 0 or identity seam lines), in double precision: each fisheye pixel is
/// turned into its incidence angle (the curve, inverted by bisection into a table) and azimuth,
/// then into a direction. Pixels outside the lens circles are mid grey. `pattern`, when given,
/// replaces patternAtDirection (tests that need finer detail than its low frequencies).
Bytes renderDualFisheye(const PanoCalibration &cal, int width, int height, int format,
                        FactorLayout layout = FactorLayout::HorizonAxis, const PatternFunction &pattern = nullptr);

/// The direction each pixel of a width x height equirectangular panorama shows for `rotation`
/// (0, 90, 180, 270), in patternAtDirection's frame: what a perfect warp puts there.
class PanoramaModel {
public:
    PanoramaModel(int width, int height, int rotation);

    /// The unit direction of pixel (x, y), 0 <= x < width, 0 <= y < height.
    void direction(int x, int y, double dir[3]) const;

private:
    int width_, height_, rotation_;
    std::vector<double> colCos_, colSin_, rowCos_, rowSin_;
};

/// The equirectangular panorama a perfect warp would give for `rotation`, width = 2 x height:
/// pixel (x, y) shows the pattern at PanoramaModel's direction.
Bytes renderPanorama(int width, int height, int format, int rotation);

/// A single-fisheye YUV 4:2:0 frame: a 190-degree lens (curve 0) with its circle at (cx, cy) and
/// `radius`, looking at the pattern's top pole (the single-lens remap's rotation 0).
Bytes renderSingleFisheye(double cx, double cy, double radius, int width, int height);

}  // namespace mediagen
