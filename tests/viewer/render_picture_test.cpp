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
#include "viewer_fixture.h"

#include <pano/warp_map.h>

#include <cmath>

using namespace viewertest;
using namespace tavrix;

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- Matrices of the test's own (double, column-major) ----

struct M4 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double &at(int r, int c) { return m[c * 4 + r]; }
    double at(int r, int c) const { return m[c * 4 + r]; }
};

M4 operator*(const M4 &a, const M4 &b)
{
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.at(i, k) * b.at(k, j);
            r.at(i, j) = s;
        }
    return r;
}

M4 perspective(double fovy, double aspect, double n, double f)
{
    M4 r;
    double cot = 1 / std::tan(fovy / 2);
    r.at(0, 0) = cot / aspect;
    r.at(1, 1) = cot;
    r.at(2, 2) = (f + n) / (n - f);
    r.at(3, 2) = -1;
    r.at(2, 3) = 2 * f * n / (n - f);
    r.at(3, 3) = 0;
    return r;
}

M4 translation(double x, double y, double z)
{
    M4 r;
    r.at(0, 3) = x, r.at(1, 3) = y, r.at(2, 3) = z;
    return r;
}

// Right-handed rotations: the angle turns Y toward Z (about X) and Z toward X (about Y).
M4 rotX(double deg)
{
    double a = deg * kPi / 180;
    M4 r;
    r.at(1, 1) = std::cos(a), r.at(1, 2) = -std::sin(a), r.at(2, 1) = std::sin(a), r.at(2, 2) = std::cos(a);
    return r;
}

M4 rotY(double deg)
{
    double a = deg * kPi / 180;
    M4 r;
    r.at(0, 0) = std::cos(a), r.at(0, 2) = std::sin(a), r.at(2, 0) = -std::sin(a), r.at(2, 2) = std::cos(a);
    return r;
}

M4 inverse(const M4 &in)
{
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? in.at(i, j) : (j - 4 == i ? 1 : 0);
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        for (int j = 0; j < 8; ++j)
            std::swap(a[c][j], a[p][j]);
        double d = a[c][c];
        for (int j = 0; j < 8; ++j)
            a[c][j] /= d;
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                double f = a[r][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    M4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.at(i, j) = a[i][j + 4];
    return r;
}

// ---- The pattern ----

uint8_t level(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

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

// ---- Ray-cast ----

struct Viewport {
    double x, y, w, h;
    M4 mvp;
};

enum class Pixel : uint8_t { Miss, Hit, Skip };

struct Expected {
    platform::Image image;
    std::vector<Pixel> state;
};

// `shade` colours a hit (unit direction in the sphere's frame); false leaves it out of the check.
Expected rayCast(int width, int height, const std::vector<Viewport> &views,
                 const std::function<bool(const double p[3], uint8_t out[4])> &shade, std::vector<double> *axis = nullptr)
{
    if (axis)
        axis->assign(static_cast<std::size_t>(width) * height, 2.0);
    Expected e{platform::Image(width, height), std::vector<Pixel>(static_cast<std::size_t>(width) * height, Pixel::Miss)};
    std::vector<M4> inv;
    for (const auto &v : views)
        inv.push_back(inverse(v.mvp));
    for (int row = 0; row < height; ++row)
        for (int px = 0; px < width; ++px) {
            double wx = px + 0.5, wy = height - 1 - row + 0.5;
            for (std::size_t k = 0; k < views.size(); ++k) {
                const Viewport &v = views[k];
                if (wx < v.x || wx >= v.x + v.w || wy < v.y || wy >= v.y + v.h)
                    continue;
                double nx = 2 * (wx - v.x) / v.w - 1, ny = 2 * (wy - v.y) / v.h - 1;
                double ends[2][3];
                for (int e2 = 0; e2 < 2; ++e2) {
                    double in[4] = {nx, ny, e2 ? 1.0 : -1.0, 1};
                    double o[4] = {};
                    for (int i = 0; i < 4; ++i)
                        for (int j = 0; j < 4; ++j)
                            o[i] += inv[k].at(i, j) * in[j];
                    for (int i = 0; i < 3; ++i)
                        ends[e2][i] = o[i] / o[3];
                }
                double d[3] = {ends[1][0] - ends[0][0], ends[1][1] - ends[0][1], ends[1][2] - ends[0][2]};
                const double *o = ends[0];
                double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                double b = 2 * (o[0] * d[0] + o[1] * d[1] + o[2] * d[2]);
                double c = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - 1;
                double disc = b * b - 4 * a * c;
                if (disc < 0)
                    break;
                double t = (-b + std::sqrt(disc)) / (2 * a);  // the far hit
                if (t < 0 || t > 1)
                    break;
                double p[3] = {o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                for (double &q : p)
                    q /= n;
                bool keep = shade(p, e.image.row(row) + px * 4);
                if (axis)
                    (*axis)[static_cast<std::size_t>(row) * width + px] = p[0];
                e.state[static_cast<std::size_t>(row) * width + px] = keep ? Pixel::Hit : Pixel::Skip;
                break;
            }
        }
    return e;
}

// Means are over the pixels that show the sphere; a drawn miss (or a missing hit) counts among
// the pixels off by more than 12.
struct Verdict {
    double mean[4] = {};
    double over12 = 0;  // share of compared pixels off by more than 12 in a channel
    std::size_t compared = 0, hits = 0;
    bool ok() const
    {
        for (double m : mean)
            if (m > 2)
                return false;
        return over12 <= 0.005 && hits > 1000;
    }
};

std::ostream &operator<<(std::ostream &os, const Verdict &v)
{
    return os << "mean |d| " << v.mean[0] << " " << v.mean[1] << " " << v.mean[2] << " " << v.mean[3] << ", over 12: "
              << v.over12 * 100 << " % of " << v.compared << " (" << v.hits << " on the sphere)";
}

// Compares outside a 2-pixel band along the outline (where hit and miss meet).
Verdict compare(const platform::Image &actual, const Expected &e)
{
    const int w = actual.width, h = actual.height;
    Verdict v;
    std::size_t over = 0, hits = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Pixel s = e.state[static_cast<std::size_t>(y) * w + x];
            if (s == Pixel::Skip)
                continue;
            bool edge = false;
            for (int dy = -2; dy <= 2 && !edge; ++dy)
                for (int dx = -2; dx <= 2 && !edge; ++dx) {
                    int xx = x + dx, yy = y + dy;
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                        continue;
                    Pixel o = e.state[static_cast<std::size_t>(yy) * w + xx];
                    edge = (o == Pixel::Miss) != (s == Pixel::Miss);
                }
            if (edge)
                continue;
            bool off = false;
            for (int c = 0; c < 4; ++c) {
                int d = std::abs(int(actual.row(y)[x * 4 + c]) - int(e.image.row(y)[x * 4 + c]));
                if (s == Pixel::Hit)
                    v.mean[c] += d;
                off = off || d > 12;
            }
            over += off;
            ++v.compared;
            hits += s == Pixel::Hit;
        }
    for (double &m : v.mean)
        m /= std::max<std::size_t>(hits, 1);
    v.hits = hits;
    v.over12 = static_cast<double>(over) / std::max<std::size_t>(v.compared, 1);
    return v;
}

// The viewports and matrices the renderer's rules give for the controller's current state.
std::vector<Viewport> viewsOf(const BaseGLController &c, double extraYaw = 0)
{
    const ShapeModel &m = *c.currentModel();
    double s = c.kScreenScale == 3.0 ? 2.6 : c.kScreenScale;
    bool glasses = c.glMode() == GLModeGlasses;
    double aspect = glasses ? (c.glViewSize.width / 2) / c.glViewSize.height : c.glViewSize.width / c.glViewSize.height;
    double fovy = (c.glMode() == GLModePlanet ? 120.0 : 82.0) * kPi / 180 / m.scaleValue;
    M4 p = perspective(fovy, aspect, 0.1, 100);
    double yaw = (c.isUpsideDown() ? -m.cameraX : m.cameraX) + extraYaw;
    M4 mv = translation(0, 0, m.cameraZ) * rotX(m.cameraY) * rotY(yaw);
    double y = static_cast<int>(c.paddingBottom * s);
    double w = static_cast<int>(c.glViewSize.width * s), h = static_cast<int>(c.glViewSize.height * s);
    if (!glasses)
        return {Viewport{0, y, w, h, p * mv}};
    double half = static_cast<int>(c.glViewSize.width * s / 2);
    return {Viewport{0, y, half, h, p * mv}, Viewport{half, y, half, h, p * mv * rotY(5)}};
}

struct Pictures : ViewerFixture {
    std::shared_ptr<TestController> plainSphere(platform::ui::Size viewSize)
    {
        auto c = makeController(RenderTypeImage, viewSize);
        c->setupTextureWithImage(equirectangular(1920, 960));
        c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 1920, 960);
        EXPECT_TRUE(waitResults(*c, 1));
        platform::MainQueue::shared().runOnce();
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
    {"ball toward lens 1", GLModeBall, -90, 0},
    {"ball toward lens 2", GLModeBall, 90, 20},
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
        platform::MainQueue::shared().runOnce();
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
    platform::MainQueue::shared().runOnce();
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
