// The trim slider on the screen model: a white track, a green span between two draggable thumbs
// and a thin play bar. The geometry is SliderGeometry's; this class mirrors it into its subviews
// after every change and turns the thumbs' drags into selection changes.
//
// Only a drag reports (customSliderValueChanged, once per movement); the setters never do. All of
// it runs on the main thread.
#pragma once

#include <export/slider/slider_geometry.h>

#include <platform/main_queue.h>
#include <platform/ui/draggable.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>

namespace tavrix {

class VXDraggableButton;
class VXCustomSlider;

class VXDraggableButtonDelegate {
public:
    virtual ~VXDraggableButtonDelegate() = default;
    virtual void dragWithButton(VXDraggableButton *button) = 0;
};

/// A button the finger drags sideways, its centre kept between limitLeft and limitRight (in its
/// superview's coordinates).
class VXDraggableButton : public platform::ui::Button, public platform::ui::Draggable {
public:
    using Button::Button;

    void touchBegan(platform::ui::Point inView) override;
    void touchMoved(platform::ui::Point inView) override;
    void touchEnded() override;

    platform::ui::Point startLocation;
    bool isDragging = false;
    double limitLeft = 0;
    double limitRight = 0;
    /// Told after each move; not owned (the slider that owns the button). Null: none.
    VXDraggableButtonDelegate *delegate = nullptr;
    /// The owner's record of where a delegate-less button went (reports nothing).
    std::function<void(double centreX)> moved;
};

class VXCustomSliderDelegate {
public:
    virtual ~VXCustomSliderDelegate() = default;
    virtual void customSliderValueChanged(VXCustomSlider *slider) = 0;
};

class VXCustomSlider : public platform::ui::View, public VXDraggableButtonDelegate {
public:
    /// As a storyboard makes it: the views built, values 0..100, user interaction on.
    /// `mainQueue`: where the play bar is hidden a moment after it reached the end.
    explicit VXCustomSlider(std::shared_ptr<platform::MainQueue> mainQueue, std::string id = "vxSlider",
                            platform::ui::Rect frame = {});
    /// At the frame's origin, at least 48 wide and 24 high.
    static std::shared_ptr<VXCustomSlider> initWithFrame(std::shared_ptr<platform::MainQueue> mainQueue,
                                                         platform::ui::Rect frame, std::string id = "vxSlider");

    /// Lays the parts out for the current frame.
    void initialParams();

    double valueMin() const { return geometry_.valueMin(); }
    double valueMax() const { return geometry_.valueMax(); }
    double valueMinCurrent() const { return geometry_.valueMinCurrent(); }
    double valueMaxCurrent() const { return geometry_.valueMaxCurrent(); }
    double playProgress() const { return geometry_.playProgress(); }
    void setValueMin(double v);
    void setValueMax(double v);
    void setValueMinCurrent(double v);
    void setValueMaxCurrent(double v);
    void setPlayProgress(double p);
    void setPlayBarShow(bool show);
    /// The play bar onto the end thumb, hidden 0.3 s later (main queue, its clock).
    void playToEnd();

    void setDelegate(std::weak_ptr<VXCustomSliderDelegate> delegate) { delegate_ = std::move(delegate); }
    const SliderGeometry &geometry() const { return geometry_; }

    // The parts, for drawing and tests.
    std::shared_ptr<platform::ui::View> mSliderBGGray;
    std::shared_ptr<platform::ui::View> mSliderBGBlue;
    std::shared_ptr<VXDraggableButton> playBar;
    std::shared_ptr<VXDraggableButton> buttonLeft;
    std::shared_ptr<VXDraggableButton> buttonRight;

    void dragWithButton(VXDraggableButton *button) override;

private:
    void sync();

    const std::shared_ptr<platform::MainQueue> mainQueue_;
    SliderGeometry geometry_;
    std::weak_ptr<VXCustomSliderDelegate> delegate_;
};

}  // namespace tavrix
