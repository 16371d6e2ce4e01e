// Pointer events into gestures: pans with their release velocity over the last 100 ms, taps,
// wheel pinches, delegate refusals; the motion source's switches and readings.
#include <platform/motion/motion_source.h>
#include <platform/ui/gestures.h>
#include <platform/ui/gl_view.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace platform;
using namespace platform::ui;

namespace {

struct Recorded {
    std::vector<std::string> events;
    Point lastVelocity;
    double lastScale = 0;
};

struct Gestures : ::testing::Test {
    void SetUp() override
    {
        owner = std::make_shared<View>("root", makeRect(0, 0, 400, 300));
        gl = std::make_shared<GlView>("gl", makeRect(0, 0, 400, 300));
        button = std::make_shared<Button>("button", makeRect(0, 0, 40, 40));
        owner->addSubview(gl);
        owner->addSubview(button);
        auto onlyGl = [](GestureRecognizer &, View *touched) { return touched && std::string(touched->kind()) == "GlView"; };
        pan = std::make_shared<PanGestureRecognizer>();
        pan->shouldReceiveTouch = onlyGl;
        pan->setAction([this](GestureRecognizer &g) {
            auto &p = static_cast<PanGestureRecognizer &>(g);
            rec.events.push_back("pan" + std::to_string(static_cast<int>(p.state())));
            rec.lastVelocity = p.velocity();
        });
        tap = std::make_shared<TapGestureRecognizer>();
        tap->shouldReceiveTouch = onlyGl;
        tap->setAction([this](GestureRecognizer &) { rec.events.push_back("tap"); });
        pinch = std::make_shared<PinchGestureRecognizer>();
        pinch->shouldReceiveTouch = onlyGl;
        pinch->setAction([this](GestureRecognizer &g) {
            auto &p = static_cast<PinchGestureRecognizer &>(g);
            if (p.state() == GestureState::Began)
                p.setScale(2.0);  // continue from a present zoom
            rec.lastScale = p.scale();
        });
        owner->addGestureRecognizer(pan);
        owner->addGestureRecognizer(tap);
        owner->addGestureRecognizer(pinch);
    }
    TimePoint at(double s) const { return TimePoint{} + seconds(s); }

    std::shared_ptr<View> owner;
    std::shared_ptr<GlView> gl;
    std::shared_ptr<Button> button;
    std::shared_ptr<PanGestureRecognizer> pan;
    std::shared_ptr<TapGestureRecognizer> tap;
    std::shared_ptr<PinchGestureRecognizer> pinch;
    Recorded rec;
};

}  // namespace

// Catches a release velocity taken over the whole drag instead of its last 100 ms.
TEST_F(Gestures, PanVelocityOverLast100ms)
{
    PointerGestures input(owner.get());
    input.press(gl.get(), {10, 10}, at(0));
    // Slow for a second, then 50 points in the last 50 ms: 1000 points per second.
    for (int i = 1; i <= 10; ++i)
        input.move({10.0 + i, 10}, at(0.1 * i));
    input.move({70, 10}, at(1.05));
    input.release({70, 10}, at(1.05));
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.front(), "pan1");
    EXPECT_EQ(rec.events.back(), "pan3");
    EXPECT_NEAR(rec.lastVelocity.x, (70.0 - 20.0) / 0.05, 1e-6);
    EXPECT_EQ(rec.lastVelocity.y, 0);
}

// Catches a release after a pause flinging with the drag's old speed.
TEST_F(Gestures, PanHeldStillReleasesWithoutVelocity)
{
    PointerGestures input(owner.get());
    input.press(gl.get(), {10, 10}, at(0));
    input.move({60, 10}, at(0.05));
    input.release({60, 10}, at(1.0));
    EXPECT_EQ(rec.lastVelocity.x, 0);
}

// Catches a click counted as a pan, or a press on a button reaching the GL view's recognisers.
TEST_F(Gestures, ClickTapsAndButtonsReachNothing)
{
    PointerGestures input(owner.get());
    input.press(gl.get(), {10, 10}, at(0));
    input.move({11, 11}, at(0.01));  // within the slop
    input.release({11, 11}, at(0.02));
    EXPECT_EQ(rec.events, std::vector<std::string>{"tap"});
    rec.events.clear();
    input.press(button.get(), {10, 10}, at(1));
    input.move({100, 10}, at(1.1));
    input.release({100, 10}, at(1.2));
    input.wheel(button.get(), {10, 10}, 1);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(rec.lastScale, 0);
}

// Catches a wheel notch that is not a pinch of 1.1 continuing from the scale set at began.
TEST_F(Gestures, WheelNotchIsPinchOf1_1)
{
    PointerGestures input(owner.get());
    input.wheel(gl.get(), {10, 10}, 1);
    EXPECT_DOUBLE_EQ(rec.lastScale, 2.2);
    input.wheel(gl.get(), {10, 10}, -2);
    EXPECT_NEAR(rec.lastScale, 2.0 / 1.21, 1e-12);
}

// Catches a cancelled pan reported as ended (which would start a fling).
TEST_F(Gestures, CancelReportsCancelled)
{
    PointerGestures input(owner.get());
    input.press(gl.get(), {10, 10}, at(0));
    input.move({50, 10}, at(0.05));
    input.cancel();
    EXPECT_EQ(rec.events.back(), "pan4");
}

// Catches readings from a sensor that is absent or switched off.
TEST(MotionSource, ReadingsOnlyFromPresentStartedSensors)
{
    motion::ScriptedMotionSource source(true, false, true);
    source.setAcceleration({0, 0, 9.8});
    source.setMagneticField({1, 2, 3});
    source.setRotationRate({0.5, 0, 0});
    EXPECT_EQ(source.acceleration(), (motion::Vec3{0, 0, 0}));
    source.startAccelerometer();
    source.startMagnetometer();
    source.startGyroscope();
    EXPECT_EQ(source.acceleration(), (motion::Vec3{0, 0, 9.8}));
    EXPECT_FALSE(source.magnetometerActive());
    EXPECT_EQ(source.magneticField(), (motion::Vec3{0, 0, 0}));
    EXPECT_EQ(source.rotationRate(), (motion::Vec3{0.5, 0, 0}));
    source.stopGyroscope();
    EXPECT_EQ(source.rotationRate(), (motion::Vec3{0, 0, 0}));
    // The desktop's shared source has no sensors.
    EXPECT_FALSE(motion::MotionSource::shared()->hasGyroscope());
}
