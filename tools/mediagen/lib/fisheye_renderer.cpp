// Forward fisheye rendering in double precision. Shares only the curve tables with the library:
// the curve polynomial, the radius-factor profile and the projection are written out here.
#include <mediagen/fisheye_renderer.h>

#include <pano/lens_model.h>
#include <pano/warp_map.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace mediagen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The 5-point Lagrange rule over `count` entries, clamped window.
double curveAt(const PanoLensCurve &c, int count, double angle)
{
    int k = 0;
    while (k + 1 < count && c.angles[k + 1] <= angle)
        ++k;
    const int s = std::clamp(k - 2, 0, count - 5);
    double sum = 0;
    for (int i = s; i < s + 5; ++i) {
        double num = 1, den = 1;
        for (int j = s; j < s + 5; ++j) {
            if (j != i) {
                num *= angle - c.angles[j];
                den *= c.angles[i] - c.angles[j];
            }
        }
        sum += c.radii[i] * num / den;
    }
    return sum;
}

// Incidence angles from curve radii over [0, maxAngle]: the curve is sampled densely once per
// picture, and each radius is then found by bisection over the samples (the curve rises over the
// range used) and linear interpolation between the two around it. The samples lie about 1e-4 rad
// apart, so the error is far below a pixel; evaluating the curve 36 times per pixel made large
// pictures take seconds.
class CurveInverse {
public:
    CurveInverse(const PanoLensCurve &c, int count, double maxAngle)
        : step_(maxAngle / kSamples), radii_(kSamples + 1)
    {
        for (size_t i = 0; i <= kSamples; ++i)
            radii_[i] = curveAt(c, count, double(i) * step_);
    }

    double operator()(double r) const
    {
        if (!(r > radii_.front()))
            return 0;
        if (r >= radii_.back())
            return double(kSamples) * step_;
        size_t lo = 0, hi = kSamples;
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            (radii_[mid] < r ? lo : hi) = mid;
        }
        const double f = (r - radii_[lo]) / (radii_[hi] - radii_[lo]);
        return (double(lo) + f) * step_;
    }

private:
    static constexpr size_t kSamples = 16384;
    double step_;
    std::vector<double> radii_;
};

// The radius-factor profile at a position 0..1 around the circle.
double factorAt(double lo, double position)
{
    double v[11];
    v[0] = lo;
    for (int i = 1; i <= 10; ++i)
        v[i] = std::min(lo + 0.013, v[i - 1] + 0.0018);
    double control[48];
    for (double &c : control)
        c = lo;
    for (int i = 27; i <= 35; ++i)
        control[i] = v[i - 26];
    control[36] = v[10];
    for (int i = 37; i <= 45; ++i)
        control[i] = v[46 - i];
    double p = position * 1920.0 - 20.0;  // controls stand at samples 20 + 40 i
    p = std::fmod(std::fmod(p, 1920.0) + 1920.0, 1920.0);
    const int i = int(p / 40.0) % 48;
    const double f = (p - 40.0 * i) / 40.0;
    return control[i] + f * (control[(i + 1) % 48] - control[i]);
}

uint8_t clampByte(double v)
{
    return uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
}

void store(Bytes &frame, int format, int width, int height, int x, int y, const uint8_t v[4])
{
    if (format == PANO_PIXEL_YUV420) {
        frame[size_t(y) * size_t(width) + size_t(x)] = v[0];
        if (x % 2 == 0 && y % 2 == 0 && x / 2 < width / 2 && y / 2 < height / 2) {
            const size_t plane = size_t(width) * size_t(height);
            const size_t c = size_t(y / 2) * size_t(width / 2) + size_t(x / 2);
            frame[plane + c] = v[1];
            frame[plane + size_t(width / 2) * size_t((height + 1) / 2) + c] = v[2];
        }
        return;
    }
    const size_t bpp = format == PANO_PIXEL_RGB24 ? 3 : 4;
    const size_t stride = format == PANO_PIXEL_RGB24 ? (size_t(width) * 3 + 3) & ~size_t(3) : size_t(width) * 4;
    for (size_t b = 0; b < bpp; ++b)
        frame[size_t(y) * stride + size_t(x) * bpp + b] = v[b];
}

// The pattern at a world direction (x along lens 1's axis, y to its right, z down).
void patternAtVector(double x, double y, double z, uint8_t out[4])
{
    patternAt(std::atan2(y, x), std::acos(std::clamp(-z, -1.0, 1.0)), out);
}

}  // namespace

void patternAt(double lon, double polar, uint8_t out[4])
{
    // Low frequencies only, so bilinear resampling barely changes it; continuous across the seam
    // of longitude (only whole periods in longitude).
    const double s = std::sin(polar);
    out[0] = clampByte(128 + 60 * std::cos(polar) + 40 * s * std::cos(lon) + 15 * s * std::sin(2 * lon));
    out[1] = clampByte(128 + 50 * s * std::sin(lon) - 20 * std::cos(polar));
    out[2] = clampByte(128 - 45 * s * std::cos(lon) + 30 * std::cos(2 * polar) * 0.5);
    out[3] = clampByte(200 + 40 * std::cos(polar) * s * std::cos(lon));
}

Bytes renderDualFisheye(const PanoCalibration &cal, int width, int height, int format, FactorLayout layout)
{
    Bytes frame(pano_frame_size(format, width, height), 128);
    if (frame.empty())
        return frame;
    const PanoLensCurve curve = pano_lens_curve(cal.curve);
    const int count = cal.curve == 1 ? 47 : curve.count;  // the entries the warp map uses
    const double s = width / 1920.0;
    const double edge = curveAt(curve, count, cal.fov * kPi / 360.0);
    const int half = width / 2;
    const CurveInverse inverse(curve, count, cal.fov * kPi / 360.0 * 1.05);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const bool lens2 = px >= half;
            // The maps truncate circle centres and radii to whole pixels; so does the camera model.
            const double cx = std::trunc(s * (lens2 ? cal.lens2_cx : cal.lens1_cx)) + (lens2 ? half : 0);
            const double cy = std::trunc(s * (lens2 ? cal.lens2_cy : cal.lens1_cy));
            const double radius = std::trunc(s * (lens2 ? cal.lens2_radius : cal.lens1_radius));
            const double dx = px - cx, dy = py - cy;
            const double r = std::hypot(dx, dy);
            const double psi = std::atan2(dy, dx);
            double position = (psi + kPi) / (2 * kPi);
            if (layout == FactorLayout::PoleAxis && !lens2)
                position = std::fmod(-psi + 2 * kPi, 2 * kPi) / (2 * kPi);
            const double factor = factorAt(cal.radial_scale, position);
            const double curveR = r / (radius / edge * factor);
            if (curveR > edge * 1.02)
                continue;  // outside the lens circle
            const double theta = inverse(curveR);
            const double a = std::cos(theta), side = std::sin(theta) * std::cos(psi), down = std::sin(theta) * std::sin(psi);
            uint8_t v[4];
            if (lens2)
                patternAtVector(-a, -side, down, v);
            else
                patternAtVector(a, side, down, v);
            store(frame, format, width, height, px, py, v);
        }
    }
    return frame;
}

Bytes renderPanorama(int width, int height, int format, int rotation)
{
    Bytes frame(pano_frame_size(format, width, height), 0);
    const int h = height;
    const double step = kPi / h;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rotations 180 and 90 are 0 and 270 turned by 180 degrees.
            int xs = x, ys = y;
            if (rotation == 180 || rotation == 90)
                xs = width - 1 - x, ys = height - 1 - y;
            uint8_t v[4];
            if (rotation == 0 || rotation == 180) {
                const double lon = (xs - h) * step, polar = kPi - (kPi - ys * step);
                // Row 0 looks straight up (polar 0 from the top).
                patternAt(lon, polar, v);
            } else {
                // Lens 1's axis at the top row: incidence y * step, azimuth -x * step.
                const double theta = ys * step, psi = -xs * step;
                patternAtVector(std::cos(theta), std::sin(theta) * std::cos(psi), std::sin(theta) * std::sin(psi), v);
            }
            store(frame, format, width, height, x, y, v);
        }
    }
    return frame;
}

Bytes renderSingleFisheye(double cx, double cy, double radius, int width, int height)
{
    Bytes frame(pano_frame_size(PANO_PIXEL_YUV420, width, height), 128);
    const PanoLensCurve curve = pano_lens_curve(0);
    const double edge = curveAt(curve, curve.count, 95.0 * kPi / 180.0);
    const CurveInverse inverse(curve, curve.count, 95.0 * kPi / 180.0);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const double dx = px - cx, dy = py - cy;
            const double r = std::hypot(dx, dy) / radius * edge;
            if (r > edge)
                continue;
            const double theta = inverse(r);
            uint8_t v[4];
            patternAt(std::atan2(dy, dx), theta, v);
            store(frame, PANO_PIXEL_YUV420, width, height, px, py, v);
        }
    }
    return frame;
}

}  // namespace mediagen
