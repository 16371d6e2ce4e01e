// Touch and motion navigation against the navigation rules: pan degrees per point, the fling's
// decay and stop, a touch stopping it, a cancelled pan, pinch limits, the gyroscope's dead band and
// orientation signs; the orientation calculator's smoothing, fusion guard and pitch.
#include "viewer_fixture.h"

#include <platform/ui/window.h>

#include <cmath>

using namespace viewertest;
using namespace tavrix;
using namespace platform::ui;

namespace {

struct Navigation : ViewerFixture {
    std::shared_ptr<TestController> ready()
    {
        auto c = makeController(RenderTypeImage);
        c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 200, 100);
        EXPECT_TRUE(waitResults(*c, 1));
        return c;
    }
    PanGestureRecognizer &pan(TestController &c) { return recognizer<PanGestureRecognizer>(c); }
    PinchGestureRecognizer &pinch(TestController &c) { return recognizer<PinchGestureRecognizer>(c); }
    template <class T> T &recognizer(TestController &c)
    {
        for (const auto &r : c.view()->gestureRecognizers())
            if (auto *t = dynamic_cast<T *>(r.get()))
                return *t;
        throw std::runtime_error("no recogniser");
    }
};

}  // namespace

// Catches a pan turning the wrong way or by other than half a degree per point.
TEST_F(Navigation, PanHalfDegreePerPoint)
{
    auto c = ready();
    ShapeModel &m = *c->currentModel();
    float x0 = m.cameraX, y0 = m.cameraY;
    auto &p = pan(*c);
    p.began({100, 100});
    EXPECT_TRUE(c->isTouching());
    p.changed({150, 100});
    p.changed({200, 100});
    EXPECT_FLOAT_EQ(m.cameraX, x0 - 50);
    p.changed({200, 200});
    EXPECT_FLOAT_EQ(m.cameraY, y0 - 50);
    p.cancelled();  // changes nothing: the pan still owns the camera
    EXPECT_TRUE(c->isTouching());
    p.ended({200, 200}, {0, 0});
    EXPECT_FALSE(c->isTouching());
}

// Catches a fling that decays otherwise than 0.9 per frame, moves at other than 0.005 degrees per
// point per second, does not stop below 10 points per second, or survives a new touch.
TEST_F(Navigation, FlingDecaysAndStops)
{
    auto c = ready();
    ShapeModel &m = *c->currentModel();
    auto &p = pan(*c);
    p.began({0, 0});
    p.ended({0, 0}, {1000, 0});
    float x0 = m.cameraX;
    c->frameDriver()->step();
    EXPECT_NEAR(m.cameraX, x0 - 4.5f, 1e-4);
    int frames = 1;
    while (c->velocityValue().x != 0 && frames < 1000) {
        c->frameDriver()->step();
        ++frames;
    }
    // 1000 x 0.9^n falls below 10 after n = 44 decays; the 44th frame only stops it.
    EXPECT_EQ(frames, 44);
    float stopped = m.cameraX;
    c->frameDriver()->step();
    EXPECT_EQ(m.cameraX, stopped);

    p.began({0, 0});
    p.ended({0, 0}, {0, 800});
    EXPECT_NE(c->velocityValue().y, 0);
    GlView touched("gl");
    EXPECT_TRUE(c->gestureRecognizerShouldReceiveTouch(p, &touched));
    EXPECT_EQ(c->velocityValue().y, 0);
    Button button("b");
    EXPECT_FALSE(c->gestureRecognizerShouldReceiveTouch(p, &button));
    TapGestureRecognizer tap;
    EXPECT_TRUE(c->shouldRecognizeSimultaneously(p, tap));
    EXPECT_FALSE(c->shouldRecognizeSimultaneously(tap, p));
}

// Catches a pinch that starts from 1 instead of the present zoom, or passes a limit.
TEST_F(Navigation, PinchLimits)
{
    auto c = ready();
    ShapeModel &m = *c->currentModel();
    ASSERT_FLOAT_EQ(m.scaleValue, 0.81f);
    auto &g = pinch(*c);
    g.began({0, 0});
    EXPECT_DOUBLE_EQ(g.scale(), 0.81f);
    g.changedBy(1.5, {0, 0});
    EXPECT_FLOAT_EQ(m.scaleValue, static_cast<float>(0.81f * 1.5));
    g.changedBy(3.0, {0, 0});
    EXPECT_FLOAT_EQ(m.scaleValue, 1.7f);
    g.ended({0, 0});
    g.began({0, 0});
    g.changedBy(0.1, {0, 0});
    EXPECT_FLOAT_EQ(m.scaleValue, m.minScale);
}

// Catches rates inside the dead band turning the camera, and wrong signs or axes per orientation.
TEST_F(Navigation, GyroscopeRates)
{
    useMotion(std::make_shared<platform::motion::ScriptedMotionSource>(true, true, true));
    // The status bar turns with a top screen that allows every orientation.
    struct AnyWay : Screen {
        using Screen::Screen;
        int supportedOrientations() override { return kOrientationMaskAll; }
    };
    Window window({640, 320});
    window.setRootScreen(std::make_shared<AnyWay>("any"));
    window.makeKeyAndVisible();
    auto c = ready();
    c->toggleGyroEnable();
    ASSERT_TRUE(c->isGyroModeActive());
    motion->setAcceleration({0, 0, 9.8});
    motion->setMagneticField({0.5, 0, 0});
    struct Case {
        const char *name;
        int orientation;
        platform::motion::Vec3 rate;
        float perFrame;
    };
    const Case cases[] = {
        {"dead band x", kOrientationLandscapeLeft, {0.25, 0, 0}, 0},
        {"dead band y", kOrientationPortrait, {0, -0.25, 0}, 0},
        {"landscape left adds x", kOrientationLandscapeLeft, {0.5, 0.9, 0}, 1},
        {"landscape right subtracts x", kOrientationLandscapeRight, {0.5, 0.9, 0}, -1},
        {"portrait subtracts y", kOrientationPortrait, {0.9, 0.5, 0}, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        window.rotate(k.orientation);
        ASSERT_EQ(window.orientation(), k.orientation);
        motion->setRotationRate(k.rate);
        float x0 = c->currentModel()->cameraX;
        c->frameDriver()->step();
        EXPECT_NEAR(c->currentModel()->cameraX - x0, k.perFrame, 1e-5);
    }
}

// Catches smoothing with other weights, a fusion from parallel readings, and a pitch that is not
// -asin(az) once the readings settle, with face down and NaN giving 0.
TEST(OrientationCalculator, SmoothingFusionAndPitch)
{
    OrientationCalculator calc;
    EXPECT_EQ(calc.rotationM(), platform::gl::Mat4::identity());
    float out[3] = {1, 1, 1};
    const float a0[3] = {0, 0, 0}, m0[3] = {0.5f, 0, 0};
    calc.getOrientationData(out, a0, m0);
    EXPECT_FLOAT_EQ(calc.lastAcceleration()[2], 9.8f * 0.9f);
    EXPECT_FLOAT_EQ(calc.lastMagnetic()[0], 0.5f);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 0);

    // A gravity vector tilted by 30 degrees: the pitch reaches -asin(az) within 0.5 degrees in
    // about 60 frames (two seconds at 30 per second).
    struct Case {
        const char *name;
        std::array<float, 3> gravity;
    };
    const Case cases[] = {
        {"tilted 30 degrees", {0, 9.8f * 0.5f, 9.8f * 0.8660254f}},
        {"upright", {0, 9.8f, 0}},
        {"face up", {0.3f, 0, -9.8f}},
        {"half way back", {0, 9.8f * 0.7071f, -9.8f * 0.7071f}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        OrientationCalculator c;
        const float mag[3] = {30, 0, 0};
        for (int i = 0; i < 60; ++i)
            c.getOrientationData(out, k.gravity.data(), mag);
        const auto &a = c.rotationM();
        double az = a.at(2, 2);
        double n = std::hypot(k.gravity[0], k.gravity[1], k.gravity[2]);
        EXPECT_NEAR(out[1], -std::asin(az) * 180 / 3.14159265358979, 1e-3);
        EXPECT_NEAR(out[1], -std::asin(k.gravity[2] / n) * 180 / 3.14159265358979, 0.5);
    }

    // Face down collapses the triangle: 0.
    OrientationCalculator down;
    const float g[3] = {0, 0, 9.8f}, mag[3] = {30, 0, 0};
    down.getOrientationData(out, g, mag);
    EXPECT_EQ(out[1], 0);
    // NaN readings give 0, never NaN.
    const float bad[3] = {std::nanf(""), 0, 1};
    down.getOrientationData(out, bad, mag);
    EXPECT_EQ(out[1], 0);

    // |H| below 0.1 keeps the matrix.
    OrientationCalculator keep;
    float m[16];
    for (float &v : m)
        v = 5;
    const float accel[3] = {0, 0, 9.8f}, parallel[3] = {0, 0, 0.001f};
    keep.fuseValues(m, accel, parallel);
    for (float v : m)
        EXPECT_EQ(v, 5);
}

// Catches a pitch that keeps following gravity without a magnetometer (it must freeze once the
// decaying field is too weak to fuse).
TEST(OrientationCalculator, NoMagnetometerFreezesPitch)
{
    OrientationCalculator c;
    float out[3];
    const float none[3] = {0, 0, 0};
    const float tilted[3] = {0, 4.9f, 8.487f};
    for (int i = 0; i < 200; ++i)
        c.getOrientationData(out, tilted, none);
    float frozen = out[1];
    const float upright[3] = {0, 9.8f, 0};
    for (int i = 0; i < 100; ++i)
        c.getOrientationData(out, upright, none);
    EXPECT_EQ(out[1], frozen);
}
