// The renderer's pictures against an independent CPU ray-cast, written here in double precision
// from the rules of the renderer, the models and the mesh, with matrices of its own: each pixel is
// unprojected through (P x MV)^-1, the ray meets the unit sphere, the far hit (front faces are
// culled; both meshes wind counter-clockwise seen from outside) takes the pattern's colour there;
// a miss is (0, 0, 0, 0).
//
// The pattern is smooth on the sphere: low frequencies name the direction and a term of 8 cycles
// per turn makes an error of one degree plain. Plain spheres show it from an equirectangular
// picture; dual-lens spheres from mediagen's fisheye pair (rendered forward from the same pattern)
// through the calibration record's mesh, on the image path and the video path.
#include "ray_cast.h"
#include "viewer_fixture.h"

#include <pano/warp_map.h>

#include <cmath>
#include <cstring>

using namespace viewertest;
using namespace tavrix;
using namespace raycast;

namespace {

// ---- The pattern ----

// At a unit direction of the sphere's own frame (the model positions'): rho^2 cos(8 lon) around the
// Y axis is smooth everywhere and turns 8 times per turn.
void pattern(double x, double y, double z, uint8_t out[4])
{
    double rho2 = x * x + z * z;
    double lon = std::atan2(z, x);
    double fine = rho2 * std::cos(8 * lon), fine2 = rho2 * std::sin(8 * lon);
    out[0] = level(128 + 40 * x + 20 * y + 60 * fine);
    out[1] = level(128 + 35 * z - 25 * y + 60 * fine2);
    out[2] = level(128 - 45 * x + 40 * y * z + 30 * fine);
    out[3] = 255;
}

// The plain sphere's picture: texture coordinate (u, v) shows the direction of the mesh vertex
// that carries it (theta = v pi from +Y, phi = 2 pi u - pi / 2).
std::shared_ptr<platform::Image> equirectangular(int w, int h)
{
    auto img = std::make_shared<platform::Image>(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            double t = (j + 0.5) / h * kPi, p = 2 * kPi * (i + 0.5) / w - kPi / 2;
            pattern(std::sin(t) * std::cos(p), std::cos(t), std::sin(t) * std::sin(p), img->row(j) + i * 4);
        }
    return img;
}

// The lens frame (+X on lens 1's axis; a mark-mesh vertex of row r, column c sits at
// (cos t, sin t sin f, sin t cos f) with t = 2r degrees, f = 2c degrees) against mediagen's camera
// frame (x on lens 1's axis, y to its right, z down). The mesh takes lens 1's azimuth as -f
// (falling per column) and lens 2's as f - 180 degrees; mediagen's lens 1 sees
// (cos t, sin t cos a, sin t sin a) at azimuth a and lens 2 (-cos t2, -sin t2 cos a, sin t2 sin a).
// Both give: mediagen = (p.x, p.z, -p.y), so p = (m.x, -m.z, m.y).
void patternFromCamera(double x, double y, double z, uint8_t out[4])
{
    pattern(x, -z, y, out);
}


struct Pictures : ViewerFixture {
    std::shared_ptr<TestController> plainSphere(platform::ui::Size viewSize)
    {
        auto c = makeController(RenderTypeImage, viewSize);
        c->setupTextureWithImage(equirectangular(1920, 960));
        c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 1920, 960);
        EXPECT_TRUE(waitResults(*c, 1));
        platform::MainQueue::shared()->runOnce();
        EXPECT_NE(c->imageTexture(), 0u);
        return c;
    }
};

bool shadePattern(const double p[3], uint8_t out[4])
{
    pattern(p[0], p[1], p[2], out);
    return true;
}

}  // namespace

// Catches wrong projections, eye distances, field-of-view scaling, viewport placement (padding,
// the 2.6 rule), the glasses' second eye, culling and texture orientation on the plain sphere.
TEST_F(Pictures, PlainSphereMatchesRayCast)
{
    struct Case {
        const char *name;
        int mode;
        float cameraX, cameraY;
        float padding;
        double screenScale;
        platform::ui::Size view;
    };
    const Case cases[] = {
        {"ball", GLModeBall, -60, 25, 0, 1, {640, 320}},
        {"ball, padding 20", GLModeBall, 10, -30, 20, 1, {640, 320}},
        {"ball, scale 3", GLModeBall, -120, 10, 0, 3, {246, 123}},
        {"ball, scale 3, padding 20", GLModeBall, -120, 10, 20, 3, {246, 123}},
        {"glasses", GLModeGlasses, 40, 5, 0, 1, {640, 320}},
        {"dome", GLModeDome, -90, 60, 0, 1, {640, 320}},
        {"planet", GLModePlanet, -90, 90, 0, 1, {640, 320}},
        {"planet, turned", GLModePlanet, 30, 70, 0, 2, {320, 160}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto c = plainSphere(k.view);
        c->kScreenScale = k.screenScale;
        c->paddingBottom = k.padding;
        c->setGLMode(k.mode);
        c->currentModel()->cameraX = k.cameraX;
        c->currentModel()->cameraY = k.cameraY;
        c->frameDriver()->step();
        platform::Image actual = ctx->readPixels();
        Expected e = rayCast(kWidth, kHeight, viewsOf(*c), shadePattern);
        Verdict v = compare(actual, e);
        EXPECT_TRUE(v.ok()) << v;
        if (k.mode == GLModeBall && k.padding == 0 && k.screenScale == 1) {
            // The check is sharp enough: a reference turned by one degree fails.
            Verdict turned = compare(actual, rayCast(kWidth, kHeight, viewsOf(*c, 1.0), shadePattern));
            EXPECT_FALSE(turned.ok()) << turned;
        }
        controllers.clear();
    }
}

namespace {

struct Lens {
    const char *name;
    uint32_t curve;
    float fov;
    int seamPoints;
};
const Lens kLenses[] = {
    {"curve 0, fov 190", 0, 190.0f, 0},
    {"curve 2, fov 200, identity seam lines", 2, 200.0f, 8},
    {"curve 0, fov 200, identity seam lines", 0, 200.0f, 8},
    {"curve 2, fov 190", 2, 190.0f, 0},
};

PanoCalibration calibrationOf(const Lens &l)
{
    PanoCalibration cal = mediagen::defaultCalibration(l.curve, l.fov);
    if (l.seamPoints)
        mediagen::setIdentitySeamLines(cal, l.seamPoints);
    return cal;
}

// Outside the overlap band (76 to 104 degrees from lens 1's axis), where one lens alone counts.
bool outsideBand(const double p[3])
{
    double deg = std::acos(std::clamp(p[0], -1.0, 1.0)) * 180 / kPi;
    return deg < 76 || deg > 104;
}

struct CameraPose {
    const char *name;
    int mode;
    float cameraX, cameraY;
};
const CameraPose kPoses[] = {
    {"ball toward lens 2", GLModeBall, -90, 0},
    {"ball toward lens 1", GLModeBall, 90, 20},
    {"ball across the seam", GLModeBall, 0, -40},
    {"planet", GLModePlanet, -90, 90},
};

}  // namespace

// Catches a mesh that sends a lens's pixels to the wrong place on the sphere (the lens frame
// against the camera's), the lens-2 rows offset, or A and B swapped, on the picture path.
TEST_F(Pictures, DualLensImageMatchesRayCast)
{
    for (const Lens &lens : kLenses) {
        SCOPED_TRACE(lens.name);
        PanoCalibration cal = calibrationOf(lens);
        mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, 1920, 960, PANO_PIXEL_RGBA, mediagen::FactorLayout::HorizonAxis,
                                                           patternFromCamera);
        auto image = std::make_shared<platform::Image>(1920, 960);
        image->pixels.assign(rgba.begin(), rgba.end());
        for (std::size_t i = 3; i < image->pixels.size(); i += 4)
            image->pixels[i] = 255;  // outside the circles too
        auto c = makeController(RenderTypeImage);
        c->setupTextureWithImage(image);
        c->fetchAlbumMarkDataOnBack(recordBuffer(cal), 1920, 960);
        ASSERT_TRUE(waitResults(*c, 1));
        ASSERT_TRUE(c->results[0]);
        platform::MainQueue::shared()->runOnce();
        ASSERT_FALSE(c->isFileConverted());
        for (const CameraPose &pose : kPoses) {
            SCOPED_TRACE(pose.name);
            c->setGLMode(pose.mode);
            c->currentModel()->cameraX = pose.cameraX;
            c->currentModel()->cameraY = pose.cameraY;
            c->frameDriver()->step();
            Expected e = rayCast(kWidth, kHeight, viewsOf(*c), [](const double p[3], uint8_t out[4]) {
                pattern(p[0], p[1], p[2], out);
                return outsideBand(p);
            });
            Verdict v = compare(ctx->readPixels(), e);
            EXPECT_TRUE(v.ok()) << v;
        }
        controllers.clear();
    }
}

// Catches a video path that samples luma or chroma elsewhere than the picture path, swaps Cb and
// Cr, or converts with other than the renderer's matrix.
TEST_F(Pictures, DualLensVideoMatchesRayCast)
{
    const Lens &lens = kLenses[1];
    PanoCalibration cal = calibrationOf(lens);
    mediagen::Bytes i420 = mediagen::renderDualFisheye(cal, 1920, 960, PANO_PIXEL_YUV420, mediagen::FactorLayout::HorizonAxis,
                                                       patternFromCamera);
    auto frame = std::make_shared<platform::Nv12Frame>(1920, 960);
    std::copy(i420.begin(), i420.begin() + 1920 * 960, frame->planeY.begin());
    const std::size_t plane = 1920u * 960u, quarter = 960u * 480u;
    for (std::size_t i = 0; i < quarter; ++i) {
        frame->planeUV[i * 2] = i420[plane + i];
        frame->planeUV[i * 2 + 1] = i420[plane + quarter + i];
    }
    auto c = makeController(RenderTypeVideo);
    c->fetchAlbumMarkDataOnBack(recordBuffer(cal), 1920, 960);
    ASSERT_TRUE(waitResults(*c, 1));
    c->displayPixelBuffer(frame);
    for (const CameraPose &pose : kPoses) {
        SCOPED_TRACE(pose.name);
        c->setGLMode(pose.mode);
        c->currentModel()->cameraX = pose.cameraX;
        c->currentModel()->cameraY = pose.cameraY;
        c->frameDriver()->step();
        Expected e = rayCast(kWidth, kHeight, viewsOf(*c), [](const double p[3], uint8_t out[4]) {
            uint8_t yuv[4];
            pattern(p[0], p[1], p[2], yuv);
            double y = (yuv[0] - 16.0), u = yuv[1] - 127.5, v = yuv[2] - 127.5;
            out[0] = level(1.1643 * y + 1.2802 * v);
            out[1] = level(1.1643 * y - 0.2148 * u - 0.3806 * v);
            out[2] = level(1.1643 * y + 2.1280 * u);
            out[3] = 255;
            return outsideBand(p);
        });
        Verdict v = compare(ctx->readPixels(), e);
        EXPECT_TRUE(v.ok()) << v;
    }
}

// Catches a blend across the overlap that is not linear in the axis cosine, or that leaks into
// the rows only one lens covers.
TEST_F(Pictures, BlendAcrossTheOverlap)
{
    // Lens circles that reach 105 degrees, so every sample of the band lies inside its circle.
    PanoCalibration cal = mediagen::defaultCalibration(0, 210.0f);
    const uint8_t colourA[4] = {200, 40, 60, 255}, colourB[4] = {30, 180, 220, 255};
    auto image = std::make_shared<platform::Image>(1920, 960);
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1920; ++x)
            std::memcpy(image->row(y) + x * 4, x < 960 ? colourA : colourB, 4);
    auto c = makeController(RenderTypeImage);
    c->setupTextureWithImage(image);
    c->fetchAlbumMarkDataOnBack(recordBuffer(cal), 1920, 960);
    ASSERT_TRUE(waitResults(*c, 1));
    platform::MainQueue::shared()->runOnce();
    c->setGLMode(GLModeBall);
    c->currentModel()->cameraX = 0;  // looking across the seam
    c->currentModel()->cameraY = 0;
    c->currentModel()->scaleValue = 1.7f;
    c->frameDriver()->step();
    platform::Image actual = ctx->readPixels();
    std::size_t exactA = 0, exactB = 0, band = 0;
    std::vector<double> axis;
    Expected e = rayCast(kWidth, kHeight, viewsOf(*c), [&](const double p[3], uint8_t out[4]) {
        double w = std::clamp((0.208 - p[0]) / 0.416, 0.0, 1.0);
        for (int k = 0; k < 4; ++k)
            out[k] = level(colourA[k] + w * (colourB[k] - colourA[k]));
        return true;
    }, &axis);
    for (int y = 2; y < kHeight - 2; ++y)
        for (int x = 2; x < kWidth - 2; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            if (e.state[i] != Pixel::Hit)
                continue;
            double deg = std::acos(std::clamp(axis[i], -1.0, 1.0)) * 180 / kPi;
            const uint8_t *got = actual.row(y) + x * 4;
            const uint8_t *want = e.image.row(y) + x * 4;
            if (deg < 77.5) {  // above row 39: lens 1 alone, exactly
                EXPECT_EQ(std::memcmp(got, colourA, 4), 0) << x << "," << y;
                ++exactA;
            } else if (deg > 102.5) {  // below row 51: lens 2 alone, exactly
                EXPECT_EQ(std::memcmp(got, colourB, 4), 0) << x << "," << y;
                ++exactB;
            } else if (deg > 78.5 && deg < 101.5) {
                for (int k = 0; k < 4; ++k)
                    EXPECT_LE(std::abs(int(got[k]) - int(want[k])), 2) << x << "," << y << " channel " << k;
                ++band;
            }
        }
    EXPECT_GT(exactA, 1000u);
    EXPECT_GT(exactB, 1000u);
    EXPECT_GT(band, 1000u);
}
