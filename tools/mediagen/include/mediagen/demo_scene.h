// The demo camera's scene: sky with a sun, a horizon, a floor grid and four labelled landmarks at
// the compass directions, so that a panorama's projection, drag and zoom can be judged by eye.
// The test patterns (fisheye_renderer.h) stay the reference for pixel-exact tests; this one is for
// people.
#pragma once

#include <mediagen/fisheye_renderer.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mediagen {

/// One landmark: a coloured board standing on the horizon with a white letter on it.
struct DemoLandmark {
    char letter;           ///< 'N', 'E', 'S' or 'W'
    double longitude;      ///< radians, in patternAtDirection's frame (0 ahead of lens 1, pi/2 right)
    uint8_t rgb[3];        ///< the board's colour
};

/// The landmarks: N ahead of lens 1 (longitude 0), E at pi/2, S at pi, W at -pi/2.
const DemoLandmark *demoLandmarks(int *count);

/// The board's extent: half its width in longitude and its lower and upper elevation (radians).
constexpr double kDemoBoardHalfWidth = 0.21;   // 12 degrees
constexpr double kDemoBoardBottom = 0.035;     // 2 degrees above the horizon
constexpr double kDemoBoardTop = 0.52;         // 30 degrees

/// The scene's colour at a unit direction in patternAtDirection's frame (x ahead of lens 1, y to
/// its right, z down), as R, G, B, 255. `sunLongitude` places the sun (radians, 35 degrees up),
/// which the live view moves so that a user sees that it is live; NaN leaves the sun out.
void demoSceneRgb(double x, double y, double z, double sunLongitude, uint8_t out[4]);

/// demoSceneRgb as a pattern for renderDualFisheye: RGBA for the RGB formats, or Y, U, V (BT.709,
/// video range, as the viewer converts) for PANO_PIXEL_YUV420.
PatternFunction demoScene(int format, double sunLongitude = 2.2);

/// The live view's moving scene: dual-fisheye YUV 4:2:0 pictures (as demoScene's) through `cal`
/// in which only the sun moves. The scene without the sun is drawn once; each frame draws again
/// only the pixels around the sun, so a frame costs a copy and a dot product per pixel.
class DemoSceneAnimation {
public:
    DemoSceneAnimation(const PanoCalibration &cal, int width, int height);
    /// The picture with the sun at `sunLongitude`; valid until the next call.
    const Bytes &frame(double sunLongitude);

private:
    int width_, height_;
    std::vector<float> directions_;  // 3 per pixel; NaN outside the lens circles
    Bytes base_;                     // the scene without the sun
    Bytes frame_;
};

/// Where (u, v) lies on a board, relative to its landmark: u from -1 (left edge) to 1 (right edge)
/// across the longitude, v from 0 (bottom) to 1 (top); true when the letter covers that point.
bool demoLetterCovers(char letter, double u, double v);

}  // namespace mediagen
