// Forward fisheye rendering in double precision. Shares only the curve tables with the library:
// the curve polynomial, the radius-factor profile and the projection are written out here.
#include <mediagen/fisheye_renderer.h>

#include <pano/lens_model.h>
#include <pano/warp_map.h>

#include <algorithm>
#include <cmath>
#include <memory>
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

}  // namespace

// Incidence angles from curve radii over [0, maxAngle]. The curve is sampled densely once per
// picture; each radius on an even grid of radii is then inverted by bisection over the samples
// (the curve rises over the range used) and linear interpolation between the two around it.
// A pixel's radius interpolates linearly on that grid. The samples lie about 1e-4 rad apart, so
// the error is far below a pixel; evaluating the curve per pixel made large pictures take seconds,
// and so did a bisection per pixel.
class CurveInverse {
public:
    CurveInverse(const PanoLensCurve &c, int count, double maxAngle)
        : step_(maxAngle / kSamples), radii_(kSamples + 1), angles_(kSamples + 1)
    {
        for (size_t i = 0; i <= kSamples; ++i)
            radii_[i] = curveAt(c, count, double(i) * step_);
        rStep_ = (radii_.back() - radii_.front()) / double(kSamples);
        for (size_t i = 0; i <= kSamples; ++i)
            angles_[i] = bisect(radii_.front() + double(i) * rStep_);
    }

    double operator()(double r) const
    {
        if (!(r > radii_.front()))
            return 0;
        if (r >= radii_.back())
            return double(kSamples) * step_;
        const double t = (r - radii_.front()) / rStep_;
        const size_t i = std::min(size_t(t), kSamples - 1);
        return angles_[i] + (t - double(i)) * (angles_[i + 1] - angles_[i]);
    }

private:
    double bisect(double r) const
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

    static constexpr size_t kSamples = 16384;
    double step_, rStep_ = 0;
    std::vector<double> radii_, angles_;
};

// The radius-factor profile around the circle: 48 controls, one per 7.5 degrees, linear between.
class FactorProfile {
public:
    explicit FactorProfile(double lo) : max_(lo + 0.013)
    {
        double v[11];
        v[0] = lo;
        for (int i = 1; i <= 10; ++i)
            v[i] = std::min(lo + 0.013, v[i - 1] + 0.0018);
        for (double &c : control_)
            c = lo;
        for (int i = 27; i <= 35; ++i)
            control_[i] = v[i - 26];
        control_[36] = v[10];
        for (int i = 37; i <= 45; ++i)
            control_[i] = v[46 - i];
    }

    // The factor at a position 0..1 around the circle.
    double operator()(double position) const
    {
        double p = position * 1920.0 - 20.0;  // controls stand at samples 20 + 40 i
        p = std::fmod(std::fmod(p, 1920.0) + 1920.0, 1920.0);
        const int i = int(p / 40.0) % 48;
        const double f = (p - 40.0 * i) / 40.0;
        return control_[i] + f * (control_[(i + 1) % 48] - control_[i]);
    }

    // No position gives more.
    double max() const { return max_; }

private:
    double control_[48];
    double max_;
};

namespace {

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

}  // namespace

// The pattern at a unit direction (x along lens 1's axis, y to its right, z down), written with
// the direction's components in place of the angles: with polar p = acos(-z) and longitude
// l = atan2(y, x), sin p = |(x, y)|, sin p cos l = x, sin p sin l = y, so no trigonometry is
// needed per pixel.
void patternAtDirection(double x, double y, double z, uint8_t out[4])
{
    const double c = std::clamp(-z, -1.0, 1.0);    // cos(polar)
    const double s = std::sqrt(x * x + y * y);      // sin(polar)
    const double s2l = s > 0 ? 2 * x * y / s : 0;  // sin(polar) sin(2 longitude)
    // Low frequencies only, so bilinear resampling barely changes it; continuous across the seam
    // of longitude (only whole periods in longitude).
    out[0] = clampByte(128 + 60 * c + 40 * x + 15 * s2l);
    out[1] = clampByte(128 + 50 * y - 20 * c);
    out[2] = clampByte(128 - 45 * x + 30 * (2 * c * c - 1) * 0.5);
    out[3] = clampByte(200 + 40 * c * x);
}

void patternAt(double lon, double polar, uint8_t out[4])
{
    const double s = std::sin(polar);
    patternAtDirection(s * std::cos(lon), s * std::sin(lon), -std::cos(polar), out);
}

DualFisheyeModel::DualFisheyeModel(const PanoCalibration &cal, int width, FactorLayout layout)
    : half_(width / 2), layout_(layout)
{
    const PanoLensCurve curve = pano_lens_curve(cal.curve);
    const int count = cal.curve == 1 ? 47 : curve.count;  // the entries the warp map uses
    const double s = width / 1920.0;
    edge_ = curveAt(curve, count, cal.fov * kPi / 360.0);
    inverse_ = std::make_shared<const CurveInverse>(curve, count, cal.fov * kPi / 360.0 * 1.05);
    factor_ = std::make_shared<const FactorProfile>(cal.radial_scale);
    for (int lens = 0; lens < 2; ++lens) {
        const bool lens2 = lens == 1;
        Circle &c = circles_[lens];
        // The maps truncate circle centres and radii to whole pixels; so does the camera model.
        c.cx = std::trunc(s * (lens2 ? cal.lens2_cx : cal.lens1_cx)) + (lens2 ? half_ : 0);
        c.cy = std::trunc(s * (lens2 ? cal.lens2_cy : cal.lens1_cy));
        c.radius = std::trunc(s * (lens2 ? cal.lens2_radius : cal.lens1_radius));
        // Beyond this distance no azimuth's factor keeps a pixel inside the circle (test below).
        c.reach = c.radius * 1.02 * (factor_->max() + 1e-3);
    }
}

bool DualFisheyeModel::direction(double px, double py, double dir[3]) const
{
    const bool lens2 = px >= half_;
    const Circle &c = circles_[lens2 ? 1 : 0];
    const double dx = px - c.cx, dy = py - c.cy;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > c.reach)
        return false;
    const double psi = std::atan2(dy, dx);
    double position = (psi + kPi) / (2 * kPi);
    if (layout_ == FactorLayout::PoleAxis && !lens2)
        position = std::fmod(-psi + 2 * kPi, 2 * kPi) / (2 * kPi);
    const double curveR = r / (c.radius / edge_ * (*factor_)(position));
    if (curveR > edge_ * 1.02)
        return false;  // outside the lens circle
    const double theta = (*inverse_)(curveR);
    // cos and sin of the azimuth psi are dx / r and dy / r.
    const double cosPsi = r > 0 ? dx / r : 1, sinPsi = r > 0 ? dy / r : 0;
    const double a = std::cos(theta), sinTheta = std::sin(theta);
    const double side = sinTheta * cosPsi, down = sinTheta * sinPsi;
    // Lens 1 looks along x, lens 2 the opposite way (its right is the pattern's left).
    dir[0] = lens2 ? -a : a;
    dir[1] = lens2 ? -side : side;
    dir[2] = down;
    return true;
}

Bytes renderDualFisheye(const PanoCalibration &cal, int width, int height, int format, FactorLayout layout,
                        const PatternFunction &pattern)
{
    Bytes frame(pano_frame_size(format, width, height), 128);
    if (frame.empty())
        return frame;
    const DualFisheyeModel model(cal, width, layout);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            double d[3];
            if (!model.direction(px, py, d))
                continue;
            uint8_t v[4];
            if (pattern)
                pattern(d[0], d[1], d[2], v);
            else
                patternAtDirection(d[0], d[1], d[2], v);
            store(frame, format, width, height, px, py, v);
        }
    }
    return frame;
}

PanoramaModel::PanoramaModel(int width, int height, int rotation)
    : width_(width), height_(height), rotation_(rotation),
      colCos_(size_t(std::max(width, 0))), colSin_(colCos_.size()),
      rowCos_(size_t(std::max(height, 0))), rowSin_(rowCos_.size())
{
    const int h = height;
    const double step = kPi / h;
    // Sines and cosines of each column's and each row's angle, computed once.
    const bool horizon = rotation == 0 || rotation == 180;
    for (int xs = 0; xs < width; ++xs) {
        // Longitude (xs - h) * step for the horizon axis, azimuth -xs * step for the pole axis.
        const double angle = horizon ? (xs - h) * step : -xs * step;
        colCos_[size_t(xs)] = std::cos(angle), colSin_[size_t(xs)] = std::sin(angle);
    }
    for (int ys = 0; ys < height; ++ys) {
        // Polar angle from the top, or incidence on lens 1's axis: ys * step either way.
        rowCos_[size_t(ys)] = std::cos(ys * step), rowSin_[size_t(ys)] = std::sin(ys * step);
    }
}

void PanoramaModel::direction(int x, int y, double dir[3]) const
{
    // Rotations 180 and 90 are 0 and 270 turned by 180 degrees.
    int xs = x, ys = y;
    if (rotation_ == 180 || rotation_ == 90)
        xs = width_ - 1 - x, ys = height_ - 1 - y;
    const double cr = rowCos_[size_t(ys)], sr = rowSin_[size_t(ys)];
    const double cc = colCos_[size_t(xs)], sc = colSin_[size_t(xs)];
    if (rotation_ == 0 || rotation_ == 180) {
        // Row 0 looks straight up (polar 0 from the top), column h at longitude 0.
        dir[0] = sr * cc, dir[1] = sr * sc, dir[2] = -cr;
    } else {
        // Lens 1's axis at the top row: incidence y * step, azimuth -x * step.
        dir[0] = cr, dir[1] = sr * cc, dir[2] = sr * sc;
    }
}

Bytes renderPanorama(int width, int height, int format, int rotation)
{
    Bytes frame(pano_frame_size(format, width, height), 0);
    const PanoramaModel model(width, height, rotation);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double d[3];
            model.direction(x, y, d);
            uint8_t v[4];
            patternAtDirection(d[0], d[1], d[2], v);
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
            const double d = std::sqrt(dx * dx + dy * dy);
            const double r = d / radius * edge;
            if (r > edge)
                continue;
            // Polar angle theta, longitude atan2(dy, dx): its cosine and sine are dx / d, dy / d.
            const double theta = inverse(r);
            const double sinTheta = std::sin(theta);
            uint8_t v[4];
            patternAtDirection(d > 0 ? sinTheta * dx / d : sinTheta, d > 0 ? sinTheta * dy / d : 0, -std::cos(theta), v);
            store(frame, PANO_PIXEL_YUV420, width, height, px, py, v);
        }
    }
    return frame;
}

}  // namespace mediagen
