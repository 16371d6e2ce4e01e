// The trim slider: its geometry (sizes, values and their clamps, thumb placement and limits, the
// value read back from a drag, the thumbs' image) and its views driven by drags as the window
// sends them, on a 324 x 24 slider whose 60-second range gives 5 points per second.
#include <export/slider/slider_geometry.h>
#include <export/slider/vx_custom_slider.h>

#include <platform/clock.h>
#include <platform/main_queue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using platform::ui::makeRect;
using tavrix::SliderGeometry;
using tavrix::VXCustomSlider;
using Thumb = SliderGeometry::Thumb;

struct Recorder : tavrix::VXCustomSliderDelegate {
    int calls = 0;
    void customSliderValueChanged(VXCustomSlider *) override { ++calls; }
};

struct SliderFixture : ::testing::Test {
    void SetUp() override
    {
        clock = std::make_shared<platform::ManualClock>();
        queue = std::make_shared<platform::MainQueue>(clock);
        queue->bindToCurrentThread();
        slider = VXCustomSlider::initWithFrame(queue, makeRect(0, 0, 324, 50));
        slider->initialParams();
        recorder = std::make_shared<Recorder>();
        slider->setDelegate(recorder);
        slider->setValueMin(0);
        slider->setValueMax(60);
        slider->setValueMaxCurrent(60);
        slider->setValueMinCurrent(0);
    }
    // A whole drag of `thumb` by `dx` points, as the window delivers it.
    void drag(tavrix::VXDraggableButton &thumb, double dx)
    {
        thumb.touchBegan({12, 12});
        thumb.touchMoved({12 + dx, 12});
        thumb.touchEnded();
    }
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::MainQueue> queue;  // the slider's
    std::shared_ptr<VXCustomSlider> slider;
    std::shared_ptr<Recorder> recorder;
};

// Catches a slider made narrower than its two thumbs or at a caller's height.
TEST(SliderGeometryTest, FrameSize)
{
    const auto queue = std::make_shared<platform::MainQueue>();
    auto narrow = VXCustomSlider::initWithFrame(queue, makeRect(5, 7, 30, 50));
    EXPECT_EQ(narrow->frame(), makeRect(5, 7, 48, 24));
    auto wide = VXCustomSlider::initWithFrame(queue, makeRect(0, 0, 300, 10));
    EXPECT_EQ(wide->frame(), makeRect(0, 0, 300, 24));
}

// Catches the layout of the parts before any value is set.
TEST(SliderGeometryTest, InitialLayout)
{
    SliderGeometry g;
    g.initialParams(324, 24);
    EXPECT_EQ(g.track().x, 12);
    EXPECT_EQ(g.track().y, 11);
    EXPECT_EQ(g.track().width, 300);
    EXPECT_EQ(g.thumb(Thumb::Left).cx, 12);
    EXPECT_EQ(g.thumb(Thumb::Left).limitRight, 324 - 48);
    EXPECT_EQ(g.thumb(Thumb::Right).cx, 312);
    EXPECT_EQ(g.thumb(Thumb::Right).limitLeft, 24);
    EXPECT_EQ(g.thumb(Thumb::PlayBar).cx, 151.5);
    EXPECT_EQ(g.valueMin(), 0);
    EXPECT_EQ(g.valueMax(), 100);
}

// Catches the clamps of the value setters: a start above the range, an end at 0, a minimum above
// the maximum.
TEST(SliderGeometryTest, ValueClamps)
{
    SliderGeometry g;
    g.initialParams(324, 24);
    g.setValueMax(60);
    g.setValueMaxCurrent(60);
    g.setValueMinCurrent(75);
    EXPECT_EQ(g.valueMinCurrent(), 60);
    EXPECT_EQ(g.valueMaxCurrent(), 61);
    g.setValueMinCurrent(0);
    g.setValueMaxCurrent(0);
    EXPECT_EQ(g.valueMaxCurrent(), 0);
    EXPECT_EQ(g.valueMinCurrent(), -1);
    g.setValueMin(80);
    EXPECT_EQ(g.valueMin(), 80);
    EXPECT_EQ(g.valueMax(), 80);
    g.setValueMax(10);
    EXPECT_EQ(g.valueMin(), 10);
}

// Catches thumbs placed off their value, and the limits that keep them one unit apart.
TEST(SliderGeometryTest, PlacementAndLimits)
{
    SliderGeometry g;
    g.initialParams(324, 24);
    g.setValueMax(60);
    g.setValueMaxCurrent(40);
    g.setValueMinCurrent(10);
    EXPECT_EQ(g.scale(), 5);
    EXPECT_EQ(g.thumb(Thumb::Left).cx, 62);
    EXPECT_EQ(g.thumb(Thumb::Right).cx, 212);
    EXPECT_EQ(g.thumb(Thumb::Left).limitLeft, 12);
    EXPECT_EQ(g.thumb(Thumb::Left).limitRight, 307);
    EXPECT_EQ(g.thumb(Thumb::Right).limitLeft, 17);
    EXPECT_EQ(g.thumb(Thumb::Right).limitRight, 312);
    EXPECT_EQ(g.span().x, 62);
    EXPECT_EQ(g.span().width, 150);
    // Dragging the right thumb far left stops one unit after the left thumb... once the left
    // thumb has been dragged (its drag sets the right thumb's limit).
    g.drag(Thumb::Left, 0);
    g.thumbDragged(Thumb::Left);
    g.drag(Thumb::Right, -1000);
    g.thumbDragged(Thumb::Right);
    EXPECT_EQ(g.thumb(Thumb::Right).cx, 67);
    EXPECT_EQ(g.valueMaxCurrent(), 11);
    g.drag(Thumb::Left, 1000);
    g.thumbDragged(Thumb::Left);
    EXPECT_EQ(g.thumb(Thumb::Left).cx, 62);
    EXPECT_EQ(g.valueMinCurrent(), 10);
    // Placing the right thumb by value leaves the left thumb's right limit as its own placement set.
    g.setValueMinCurrent(5);
    const double limit = g.thumb(Thumb::Left).limitRight;
    g.setValueMaxCurrent(50);
    EXPECT_EQ(g.thumb(Thumb::Left).limitRight, limit);
}

// Catches a play bar outside the selection.
TEST(SliderGeometryTest, PlayBarStaysOnTheSelection)
{
    SliderGeometry g;
    g.initialParams(324, 24);
    g.setValueMax(60);
    g.setValueMaxCurrent(40);
    g.setValueMinCurrent(10);
    struct Case {
        double progress, cx;
    };
    for (const Case &c : {Case{5, 62}, Case{20, 112}, Case{55, 212}}) {
        SCOPED_TRACE(c.progress);
        g.setPlayProgress(c.progress);
        EXPECT_EQ(g.thumb(Thumb::PlayBar).cx, c.cx);
    }
    g.setPlayBarShow(true);
    EXPECT_EQ(g.thumb(Thumb::PlayBar).cx, 62);
    g.playToEnd();
    EXPECT_EQ(g.thumb(Thumb::PlayBar).cx, 212);
}

// Catches an empty range dividing by zero: every position stays finite and reads the minimum.
TEST(SliderGeometryTest, EmptyRangeIsFinite)
{
    SliderGeometry g;
    g.initialParams(324, 24);
    g.setValueMax(0);
    g.setValueMaxCurrent(0);
    g.setValueMinCurrent(0);
    g.setPlayProgress(0);
    for (Thumb t : {Thumb::Left, Thumb::Right, Thumb::PlayBar}) {
        EXPECT_TRUE(std::isfinite(g.thumb(t).cx));
        EXPECT_TRUE(std::isfinite(g.thumb(t).limitLeft));
        EXPECT_TRUE(std::isfinite(g.thumb(t).limitRight));
    }
    EXPECT_EQ(g.thumb(Thumb::Left).cx, 12);
    EXPECT_EQ(g.thumb(Thumb::Right).cx, 312);
    g.drag(Thumb::Right, -50);
    g.thumbDragged(Thumb::Right);
    EXPECT_EQ(g.valueMinCurrent(), 0);
    EXPECT_EQ(g.valueMaxCurrent(), 0);
    EXPECT_TRUE(std::isfinite(g.span().width));
}

// Catches drags that read back other than the track's ends, or the wrong thumb image.
TEST_F(SliderFixture, FullDragsReadTheRangeAndShowGray)
{
    drag(*slider->buttonLeft, -500);
    drag(*slider->buttonRight, 500);
    EXPECT_EQ(slider->valueMinCurrent(), 0);
    EXPECT_EQ(slider->valueMaxCurrent(), 60);
    EXPECT_EQ(slider->buttonLeft->backgroundImage(), "slider_control_gray");
    EXPECT_EQ(slider->buttonRight->backgroundImage(), "slider_control_gray");
    drag(*slider->buttonRight, -63.5);  // 12.7 s off the end
    EXPECT_NEAR(slider->valueMaxCurrent(), 47.3, 1e-9);
    EXPECT_EQ(slider->buttonLeft->backgroundImage(), "slider_control_checked");
    EXPECT_EQ(slider->geometry().imageTag(), 1);
    EXPECT_EQ(slider->mSliderBGBlue->frame().width(), slider->buttonRight->center().x - slider->buttonLeft->center().x);
    drag(*slider->buttonRight, 500);
    EXPECT_EQ(slider->buttonRight->backgroundImage(), "slider_control_gray");
}

// Catches the delegate told by a setter, or more than once per drag movement.
TEST_F(SliderFixture, OnlyDragsReport)
{
    slider->setValueMinCurrent(10);
    slider->setValueMaxCurrent(50);
    slider->setPlayProgress(20);
    slider->setPlayBarShow(true);
    EXPECT_EQ(recorder->calls, 0);
    slider->buttonLeft->touchBegan({12, 12});
    slider->buttonLeft->touchMoved({20, 12});
    slider->buttonLeft->touchMoved({25, 12});
    slider->buttonLeft->touchEnded();
    EXPECT_EQ(recorder->calls, 2);
    drag(*slider->playBar, 10);  // the play bar reports nothing
    EXPECT_EQ(recorder->calls, 2);
}

// Catches the thumbs crossing: each stops one unit short of the other.
TEST_F(SliderFixture, ThumbsStayOneUnitApart)
{
    drag(*slider->buttonRight, -100);  // 40 s
    drag(*slider->buttonLeft, 1000);
    EXPECT_EQ(slider->buttonLeft->center().x, slider->buttonRight->center().x - 5);
    EXPECT_EQ(slider->valueMinCurrent(), 39);
    drag(*slider->buttonRight, -1000);
    EXPECT_EQ(slider->buttonRight->center().x, slider->buttonLeft->center().x + 5);
    EXPECT_EQ(slider->valueMaxCurrent(), 40);
}

// Catches a play bar that playToEnd leaves shown, or hides at once.
TEST_F(SliderFixture, PlayToEndHidesTheBarLater)
{
    slider->setPlayBarShow(true);
    EXPECT_EQ(slider->playBar->alpha(), 1);
    slider->playToEnd();
    EXPECT_EQ(slider->playBar->center().x, slider->buttonRight->center().x);
    clock->advance(0.2);
    queue->runOnce();
    EXPECT_EQ(slider->playBar->alpha(), 1);
    clock->advance(0.1);
    queue->runOnce();
    EXPECT_EQ(slider->playBar->alpha(), 0);
}

}  // namespace
