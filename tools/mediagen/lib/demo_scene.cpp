// The demo camera's scene (see demo_scene.h): drawn analytically per direction, so any projection
// and size renders it sharply.
#include <mediagen/demo_scene.h>

#include <pano/warp_map.h>

#include <algorithm>
#include <cmath>

namespace mediagen {
namespace {

constexpr double kPi = 3.14159265358979323846;
// 35 degrees above the horizon, in radians.
constexpr double kSunElevation = 35.0 * kPi / 180.0;
// The sun disc's angular radius; the glow reaches out to three times this.
constexpr double kSunRadius = 4.0 * kPi / 180.0;
constexpr double kStroke = 0.09;  // half the letter's stroke width, in board units

// Letter, longitude and board colour: N at 0, E at +90 degrees, S at 180, W at -90.
const DemoLandmark kLandmarks[] = {
    {'N', 0.0, {200, 40, 40}},
    {'E', kPi / 2, {230, 150, 20}},
    {'S', kPi, {40, 80, 200}},
    {'W', -kPi / 2, {120, 50, 160}},
};

struct Segment {
    double x0, y0, x1, y1;
};

// The letters as strokes in board units (u across, v up), inside u -0.6..0.6, v 0.15..0.85.
const Segment kN[] = {{-0.45, 0.15, -0.45, 0.85}, {-0.45, 0.85, 0.45, 0.15}, {0.45, 0.15, 0.45, 0.85}};
const Segment kE[] = {{-0.4, 0.15, -0.4, 0.85}, {-0.4, 0.85, 0.4, 0.85}, {-0.4, 0.5, 0.25, 0.5}, {-0.4, 0.15, 0.4, 0.15}};
const Segment kS[] = {{0.4, 0.85, -0.4, 0.85}, {-0.4, 0.85, -0.4, 0.5}, {-0.4, 0.5, 0.4, 0.5},
                      {0.4, 0.5, 0.4, 0.15}, {0.4, 0.15, -0.4, 0.15}};
const Segment kW[] = {{-0.55, 0.85, -0.3, 0.15}, {-0.3, 0.15, 0.0, 0.6}, {0.0, 0.6, 0.3, 0.15}, {0.3, 0.15, 0.55, 0.85}};

// Projects the point onto the segment and clamps t to 0..1, so beyond either end the distance is
// measured to that endpoint.
double segmentDistance(const Segment &s, double u, double v)
{
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double t = std::clamp(((u - s.x0) * dx + (v - s.y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(u - (s.x0 + t * dx), v - (s.y0 + t * dy));
}

template <size_t N>
bool covers(const Segment (&strokes)[N], double u, double v)
{
    // Board units are twice as tall per unit as wide (v spans 1, u spans 2): scale v to match.
    for (const Segment &s : strokes) {
        // Both the stroke and the point have v doubled, so the distance and the limit of 0.18 use
        // the same units.
        const Segment scaled{s.x0, s.y0 * 2, s.x1, s.y1 * 2};
        if (segmentDistance(scaled, u, v * 2) <= kStroke * 2)
            return true;
    }
    return false;
}

// Linear blend toward other: amount 1 replaces the colour, 0 leaves it unchanged.
void mix(double rgb[3], const double other[3], double amount)
{
    for (int i = 0; i < 3; ++i)
        rgb[i] += (other[i] - rgb[i]) * amount;
}

// Adding 0.5 rounds to nearest, and the clamp keeps out-of-range values in 0..255: 254.7 gives
// 255, -3 gives 0.
uint8_t toByte(double v)
{
    return uint8_t(std::clamp(v + 0.5, 0.0, 255.0));
}

}  // namespace

const DemoLandmark *demoLandmarks(int *count)
{
    *count = int(std::size(kLandmarks));
    return kLandmarks;
}

bool demoLetterCovers(char letter, double u, double v)
{
    switch (letter) {
    case 'N': return covers(kN, u, v);
    case 'E': return covers(kE, u, v);
    case 'S': return covers(kS, u, v);
    case 'W': return covers(kW, u, v);
    // Letters other than N, E, S and W never cover any point.
    default: return false;
    }
}

void demoSceneRgb(double x, double y, double z, double sunLongitude, uint8_t out[4])
{
    // z points down, so -z is the sine of elevation: positive above the horizon, negative below.
    const double elevation = std::asin(std::clamp(-z, -1.0, 1.0));
    const double longitude = std::atan2(y, x);
    double rgb[3];
    if (elevation >= 0) {
        // Sky: pale at the horizon, a soft blue overhead (soft enough that the window's lit blue
        // switches drawn over it still stand out).
        const double t = std::sqrt(elevation / (kPi / 2));
        const double low[3] = {205, 222, 240}, high[3] = {150, 180, 220};
        for (int i = 0; i < 3; ++i)
            rgb[i] = low[i] + (high[i] - low[i]) * t;
        // The sun, with a soft glow around it.
        const double sx = std::cos(kSunElevation) * std::cos(sunLongitude);
        const double sy = std::cos(kSunElevation) * std::sin(sunLongitude);
        const double sz = -std::sin(kSunElevation);
        // The angle between the ray and the sun; this assumes (x, y, z) is a unit vector.
        const double angle = std::acos(std::clamp(x * sx + y * sy + z * sz, -1.0, 1.0));
        const double sun[3] = {255, 245, 200};
        // Full sun within 4 degrees; from 4 to 12 degrees the glow falls linearly from 0.5 to 0,
        // so 8 degrees mixes 0.25.
        if (angle < kSunRadius)
            mix(rgb, sun, 1.0);
        else if (angle < 3 * kSunRadius)
            mix(rgb, sun, 0.5 * (3 * kSunRadius - angle) / (2 * kSunRadius));
    } else {
        // Floor: the camera stands 1 unit above a plane with grid lines every unit; far away the
        // lines blend into the ground's average so they do not alias.
        const double ground[3] = {110, 140, 80}, line[3] = {235, 235, 220};
        for (int i = 0; i < 3; ++i)
            rgb[i] = ground[i];
        // Here z > 0, and scaling the ray by 1/z reaches the plane at z = 1; the 1e-6 lower bound
        // keeps rays at the horizon finite.
        const double depth = 1.0 / std::max(1e-6, z);  // along the ray to the plane
        const double px = x * depth, py = y * depth;
        const double distance = std::hypot(px, py);
        const double width = 0.04;
        // Distance to the nearest whole grid line along each axis.
        const double fx = std::abs(px - std::round(px)), fy = std::abs(py - std::round(py));
        // fade is 1 out to distance 6 and falls to 0 at 16; distance 11 gives 0.5.
        const double fade = std::clamp(1.0 - (distance - 6.0) / 10.0, 0.0, 1.0);
        // Grid lines are drawn with strength fade; between lines, beyond distance 6, the ground
        // lightens toward the line colour by up to 0.15.
        if ((fx < width || fy < width) && fade > 0)
            mix(rgb, line, fade);
        else if (fade < 1)
            mix(rgb, line, (1 - fade) * 0.15);
    }
    // The horizon: a thin dark line all round.
    if (std::abs(elevation) < 0.006) {
        const double dark[3] = {40, 40, 40};
        mix(rgb, dark, 1.0);
    }
    // The landmarks' boards with their letters.
    for (const DemoLandmark &l : kLandmarks) {
        double d = longitude - l.longitude;
        // Wraps the difference into -pi..pi, so S at pi is matched from either side of the
        // longitude seam.
        d = std::remainder(d, 2 * kPi);
        if (std::abs(d) > kDemoBoardHalfWidth || elevation < kDemoBoardBottom || elevation > kDemoBoardTop)
            continue;
        // u runs from -1 to 1 across the board and v from 0 to 1 up it, the board units the
        // letters use.
        const double u = d / kDemoBoardHalfWidth;
        const double v = (elevation - kDemoBoardBottom) / (kDemoBoardTop - kDemoBoardBottom);
        const double board[3] = {double(l.rgb[0]), double(l.rgb[1]), double(l.rgb[2])};
        const double white[3] = {250, 250, 250};
        mix(rgb, demoLetterCovers(l.letter, u, v) ? white : board, 1.0);
    }
    out[0] = toByte(rgb[0]);
    out[1] = toByte(rgb[1]);
    out[2] = toByte(rgb[2]);
    out[3] = 255;
}

namespace {

void yuvFromRgb(const uint8_t rgb[4], uint8_t out[4])
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    // BT.709, video range.
    const double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    out[0] = toByte(16 + yy * 219.0 / 255.0);
    out[1] = toByte(128 + (b - yy) / 1.8556 * 224.0 / 255.0);
    out[2] = toByte(128 + (r - yy) / 1.5748 * 224.0 / 255.0);
    out[3] = 255;
}

}  // namespace

PatternFunction demoScene(int format, double sunLongitude)
{
    // Any format other than YUV420 gets the scene's RGBA values directly; sunLongitude is captured
    // by value.
    if (format != PANO_PIXEL_YUV420)
        return [sunLongitude](double x, double y, double z, uint8_t out[4]) { demoSceneRgb(x, y, z, sunLongitude, out); };
    return [sunLongitude](double x, double y, double z, uint8_t out[4]) {
        uint8_t rgb[4];
        demoSceneRgb(x, y, z, sunLongitude, rgb);
        yuvFromRgb(rgb, out);
    };
}

DemoSceneAnimation::DemoSceneAnimation(const PanoCalibration &cal, int width, int height)
    : width_(width), height_(height), directions_(size_t(width) * size_t(height) * 3, NAN),
      base_(size_t(width) * size_t(height) * 3 / 2, 128)
{
    const DualFisheyeModel model(cal, width);
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            double d[3];
            // Pixels with no direction keep NaN, and frame() skips them, so they keep the fill
            // value.
            if (!model.direction(px, py, d))
                continue;
            float *dir = &directions_[(size_t(py) * size_t(width) + size_t(px)) * 3];
            dir[0] = float(d[0]), dir[1] = float(d[1]), dir[2] = float(d[2]);
        }
    }
    // frame(NAN) does not reset from base_ and draws every pixel; with a NaN sun the angle tests
    // fail, so base_ ends up holding the scene without the sun.
    frame_ = base_;
    frame(NAN);
    base_ = frame_;
}

const Bytes &DemoSceneAnimation::frame(double sunLongitude)
{
    const bool sun = !std::isnan(sunLongitude);
    // With a sun, only the region near it changes, so the frame starts from the sunless base
    // image.
    if (sun)
        frame_ = base_;
    const double sx = std::cos(kSunElevation) * std::cos(sunLongitude);
    const double sy = std::cos(kSunElevation) * std::sin(sunLongitude);
    const double sz = -std::sin(kSunElevation);
    // cos(14 degrees): pixels farther than 14 degrees from the sun are skipped, beyond the glow's
    // 12-degree edge.
    const double reach = std::cos(3.5 * kSunRadius);  // the glow's edge, with a margin
    const size_t plane = size_t(width_) * size_t(height_);
    for (int py = 0; py < height_; ++py) {
        for (int px = 0; px < width_; ++px) {
            const size_t i = size_t(py) * size_t(width_) + size_t(px);
            const float *dir = &directions_[i * 3];
            if (std::isnan(dir[0]) || (sun && dir[0] * sx + dir[1] * sy + dir[2] * sz < reach))
                continue;
            uint8_t rgb[4], yuv[4];
            demoSceneRgb(dir[0], dir[1], dir[2], sunLongitude, rgb);
            yuvFromRgb(rgb, yuv);
            frame_[i] = yuv[0];
            // Chroma comes from the top-left pixel of each 2x2 block; the V plane starts a
            // quarter-plane after U.
            if (px % 2 == 0 && py % 2 == 0) {
                const size_t c = size_t(py / 2) * size_t(width_ / 2) + size_t(px / 2);
                frame_[plane + c] = yuv[1];
                frame_[plane + plane / 4 + c] = yuv[2];
            }
        }
    }
    // The returned reference is to a member, so the next call overwrites it.
    return frame_;
}

}  // namespace mediagen
