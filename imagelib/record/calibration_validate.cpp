// Lens-data validation: every reader calls it right after copying the lens data out of a record,
// so nothing downstream divides by zero or converts a non-finite or huge value to an integer.
#include <pano/lens_model.h>
#include <pano/record.h>

#include <cmath>
#include <initializer_list>

namespace {

constexpr double kPi = 3.1415926535898;
constexpr float kMaxRadius = 4.0f * 1920.0f;
constexpr float kMaxCentre = 2.0f * 1920.0f;

bool pointTableValid(const float (*table)[4], int n)
{
    for (int j = 0; j < n; ++j) {
        const float *e = table[j];
        for (int p = 0; p < 4; p += 2) {
            const float x = e[p];
            const float y = e[p + 1];
            // Comparisons are written so that NaN fails them.
            if (!(x >= 0.0f && x <= 1920.0f && y >= 0.0f && y < 960.0f))
                return false;
        }
        if (e[1] == e[3])
            return false;
    }
    return true;
}

}  // namespace

bool pano_calibration_validate(const PanoCalibration *c)
{
    if (!c)
        return false;
    if (!(c->fov > 0.0f && c->fov < 360.0f))
        return false;
    const PanoLensCurve curve = pano_lens_curve(c->curve);
    const double edge = pano_lens_curve_lookup(curve.angles, curve.radii, curve.count,
                                               c->fov * kPi / 360.0, 1.0);
    if (!(edge > 0.0) || !std::isfinite(edge))
        return false;
    for (float r : {c->lens1_radius, c->lens2_radius}) {
        if (!(r > 0.0f && r <= kMaxRadius))
            return false;
    }
    for (float v : {c->lens1_cx, c->lens1_cy, c->lens2_cx, c->lens2_cy}) {
        if (!(v >= -kMaxCentre && v <= kMaxCentre))
            return false;
    }
    if (!(c->radial_scale > 0.0f) || !std::isfinite(c->radial_scale))
        return false;
    if (c->point_count > PANO_SEAM_POINTS_MAX)
        return false;
    const int n = c->point_count > 0 ? c->point_count : 0;
    return pointTableValid(c->source_lines, n) && pointTableValid(c->target_lines, n);
}
