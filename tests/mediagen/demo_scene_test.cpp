// The demo scene seen through the whole chain a user sees it through: rendered into a
// dual-fisheye picture through the demo's calibration, then stitched by the panorama library with
// the record: each landmark's board and letter, the sky and the floor lie at their directions.
#include <gtest/gtest.h>

#include <mediagen/demo_scene.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/compose.h>
#include <pano/warp_map.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kPanoWidth = 1024, kPanoHeight = 512;

struct Stitched {
    std::vector<uint8_t> rgba;
    mediagen::PanoramaModel model{kPanoWidth, kPanoHeight, 0};

    // The pixel whose direction is nearest (longitude, elevation).
    const uint8_t *at(double longitude, double elevation) const
    {
        const double want[3] = {std::cos(elevation) * std::cos(longitude), std::cos(elevation) * std::sin(longitude),
                                -std::sin(elevation)};
        double best = -2;
        size_t bestIndex = 0;
        for (int y = 0; y < kPanoHeight; ++y) {
            for (int x = 0; x < kPanoWidth; ++x) {
                double d[3];
                model.direction(x, y, d);
                const double dot = d[0] * want[0] + d[1] * want[1] + d[2] * want[2];
                if (dot > best) {
                    best = dot;
                    bestIndex = size_t(y) * kPanoWidth + size_t(x);
                }
            }
        }
        return rgba.data() + bestIndex * 4;
    }
};

Stitched stitchScene()
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    const auto in = mediagen::renderDualFisheye(cal, 1280, 640, PANO_PIXEL_RGBA, mediagen::FactorLayout::HorizonAxis,
                                                mediagen::demoScene(PANO_PIXEL_RGBA));
    const auto record = mediagen::buildRecord();
    Stitched s;
    s.rgba.resize(size_t(kPanoWidth) * kPanoHeight * 4);
    EXPECT_EQ(pano_compose_from_buffer(record.data(), int(record.size()), 1280, 640, in.data(), s.rgba.data(),
                                       kPanoWidth, kPanoHeight),
              PANO_OK);
    return s;
}

bool near(const uint8_t *px, const uint8_t rgb[3], int tolerance = 40)
{
    return std::abs(px[0] - rgb[0]) <= tolerance && std::abs(px[1] - rgb[1]) <= tolerance &&
           std::abs(px[2] - rgb[2]) <= tolerance;
}

bool white(const uint8_t *px)
{
    return px[0] > 200 && px[1] > 200 && px[2] > 200;
}

// Catches a scene without structure (a smooth gradient) or one whose landmarks do not come out at
// their compass directions after stitching: a wrong projection or a mirrored or turned scene puts
// another board, or none, where each one should stand.
TEST(DemoSceneStitched, LandmarksStandAtTheirDirections)
{
    const Stitched s = stitchScene();
    int count = 0;
    const mediagen::DemoLandmark *landmarks = mediagen::demoLandmarks(&count);
    ASSERT_EQ(count, 4);
    const double mid = (mediagen::kDemoBoardBottom + mediagen::kDemoBoardTop) / 2;
    const double span = mediagen::kDemoBoardTop - mediagen::kDemoBoardBottom;
    auto onBoard = [&](const mediagen::DemoLandmark &l, double u, double v) {
        return s.at(l.longitude + u * mediagen::kDemoBoardHalfWidth, mediagen::kDemoBoardBottom + v * span);
    };
    for (int i = 0; i < count; ++i) {
        const mediagen::DemoLandmark &l = landmarks[i];
        SCOPED_TRACE(std::string(1, l.letter));
        // The board's colour near its right edge, clear of every letter.
        EXPECT_TRUE(near(onBoard(l, 0.85, 0.5), l.rgb));
        EXPECT_TRUE(near(onBoard(l, -0.85, 0.3), l.rgb));
        // Points that tell the letters apart: on or off each letter's strokes.
        struct Probe {
            double u, v;
        };
        const Probe probes[] = {{-0.45, 0.5}, {0.45, 0.5}, {0.0, 0.85}, {0.0, 0.5}, {0.0, 0.15}, {0.45, 0.3}, {-0.4, 0.3}};
        for (const Probe &p : probes) {
            SCOPED_TRACE(testing::Message() << "u " << p.u << " v " << p.v);
            const bool stroke = mediagen::demoLetterCovers(l.letter, p.u, p.v);
            const uint8_t *px = onBoard(l, p.u, p.v);
            if (stroke)
                EXPECT_TRUE(white(px)) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
            else
                EXPECT_TRUE(near(px, l.rgb)) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        }
        // Beside the board: sky, not board.
        EXPECT_FALSE(near(s.at(l.longitude + 2 * mediagen::kDemoBoardHalfWidth, mid), l.rgb));
    }
    // The letters differ from one another at these probes (so a board turned to another's place
    // would be seen).
    EXPECT_NE(mediagen::demoLetterCovers('N', 0.45, 0.5), mediagen::demoLetterCovers('E', 0.45, 0.5));
    EXPECT_NE(mediagen::demoLetterCovers('S', -0.4, 0.3), mediagen::demoLetterCovers('W', -0.4, 0.3));
    // Sky above, floor below: blue over green.
    const uint8_t *sky = s.at(0.8, 0.9);
    const uint8_t *floor = s.at(0.8, -0.9);
    EXPECT_GT(sky[2], sky[1]);
    EXPECT_GT(floor[1], floor[2]);
}

}  // namespace

namespace {

double meanDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0 : sum / double(a.size());
}

}  // namespace

// Catches a live view that does not move (the sun stays put) or whose quickly redrawn frames are
// not the scene they stand for (a sun left behind, pixels outside its reach redrawn wrongly).
TEST(DemoSceneAnimation, SunMovesAndFramesAreTheScene)
{
    constexpr int kWidth = 352, kHeight = 176;
    const PanoCalibration cal = mediagen::defaultCalibration();
    mediagen::DemoSceneAnimation animation(cal, kWidth, kHeight);
    const std::vector<uint8_t> first = animation.frame(0.0);
    const std::vector<uint8_t> later = animation.frame(1.0);
    const size_t lumaSize = size_t(kWidth) * kHeight;
    size_t moved = 0;
    for (size_t i = 0; i < lumaSize; ++i)
        moved += first[i] != later[i];
    EXPECT_GT(moved, 50u) << "the sun did not move";
    EXPECT_LT(moved, lumaSize / 10) << "more than the sun changed";
    for (double sun : {0.0, 1.0}) {
        SCOPED_TRACE(sun);
        const auto full = mediagen::renderDualFisheye(cal, kWidth, kHeight, PANO_PIXEL_YUV420,
                                                      mediagen::FactorLayout::HorizonAxis,
                                                      mediagen::demoScene(PANO_PIXEL_YUV420, sun));
        EXPECT_LT(meanDifference(animation.frame(sun), full), 0.5);
    }
}
