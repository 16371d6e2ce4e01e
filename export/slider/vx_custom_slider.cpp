// The trim slider's views (see vx_custom_slider.h).
#include <export/slider/vx_custom_slider.h>

#include <platform/main_queue.h>

#include <chrono>

namespace tavrix {

using platform::ui::Color;
using platform::ui::makeRect;
using platform::ui::Point;
using Thumb = SliderGeometry::Thumb;

// ---- VXDraggableButton ----

void VXDraggableButton::touchBegan(Point inView)
{
    startLocation = inView;
    isDragging = true;
}

void VXDraggableButton::touchMoved(Point inView)
{
    // The finger's offset within the button since touchBegan is added to the centre, so the same
    // point of the button stays under the finger; limitLeft and limitRight are the ones sync
    // copied from the geometry.
    double x = center().x + (inView.x - startLocation.x);
    if (x < limitLeft || x > limitRight)
        x = x < limitLeft ? limitLeft : limitRight;
    setCenter({x, center().y});
    // The play bar reports through moved, and the trim thumbs report through their delegate.
    if (moved)
        moved(x);
    if (delegate)
        delegate->dragWithButton(this);
}

void VXDraggableButton::touchEnded()
{
    isDragging = false;
}

// ---- VXCustomSlider ----

VXCustomSlider::VXCustomSlider(std::shared_ptr<platform::MainQueue> mainQueue, std::string id,
                               platform::ui::Rect frame)
    : View(std::move(id), frame), mainQueue_(std::move(mainQueue))
{
    setBackgroundColor(Color::clear());
    mSliderBGGray = std::make_shared<platform::ui::View>(this->id() + ".track");
    mSliderBGGray->setBackgroundColor(Color::white());
    mSliderBGBlue = std::make_shared<platform::ui::View>(this->id() + ".span");
    mSliderBGBlue->setBackgroundColor(Color{0.2, 0.75, 0.35, 1});
    mSliderBGBlue->setUserInteractionEnabled(true);
    // The play bar starts hidden (alpha 0) until setPlayBarShow(true).
    playBar = std::make_shared<VXDraggableButton>(this->id() + ".playBar", makeRect(0, 0, 3, 10));
    playBar->setBackgroundColor(Color::white());
    playBar->setAlpha(0);
    buttonLeft = std::make_shared<VXDraggableButton>(this->id() + ".left");
    buttonRight = std::make_shared<VXDraggableButton>(this->id() + ".right");
    for (auto *button : {buttonLeft.get(), buttonRight.get()}) {
        button->setBackgroundImage(kSliderImageGray);
        button->delegate = this;
    }
    // Keeps the geometry's play bar centre equal to the view's by dragging it by the difference.
    playBar->moved = [this](double x) { geometry_.drag(Thumb::PlayBar, x - geometry_.thumb(Thumb::PlayBar).cx); };
    addSubview(mSliderBGGray);
    addSubview(mSliderBGBlue);
    addSubview(playBar);
    addSubview(buttonLeft);
    addSubview(buttonRight);
    setUserInteractionEnabled(true);
}

std::shared_ptr<VXCustomSlider> VXCustomSlider::initWithFrame(std::shared_ptr<platform::MainQueue> mainQueue,
                                                              platform::ui::Rect frame, std::string id)
{
    // Only the given frame's origin is kept: the width comes from SliderGeometry::frameWidth and
    // the height is always SliderGeometry::kFrameHeight.
    return std::make_shared<VXCustomSlider>(
        std::move(mainQueue), std::move(id), makeRect(frame.x(), frame.y(), SliderGeometry::frameWidth(frame.width()),
                                SliderGeometry::kFrameHeight));
}

void VXCustomSlider::initialParams()
{
    // Lays out from the frame's current size and copies the result into the views.
    geometry_.initialParams(frame().width(), frame().height());
    sync();
}

void VXCustomSlider::setValueMin(double v)
{
    // There is no sync here: the views show a new range only after the next call that syncs.
    geometry_.setValueMin(v);
}

void VXCustomSlider::setValueMax(double v)
{
    geometry_.setValueMax(v);
}

void VXCustomSlider::setValueMinCurrent(double v)
{
    geometry_.setValueMinCurrent(v);
    sync();
}

void VXCustomSlider::setValueMaxCurrent(double v)
{
    geometry_.setValueMaxCurrent(v);
    sync();
}

void VXCustomSlider::setPlayProgress(double p)
{
    geometry_.setPlayProgress(p);
    sync();
}

void VXCustomSlider::setPlayBarShow(bool show)
{
    geometry_.setPlayBarShow(show);
    sync();
    playBar->setAlpha(show ? 1 : 0);
}

void VXCustomSlider::playToEnd()
{
    geometry_.playToEnd();
    sync();
    std::weak_ptr<platform::ui::View> bar = playBar;
    // Hides the play bar 300 ms later on the main queue; through the weak pointer this does
    // nothing if the bar is gone by then.
    mainQueue_->postAfter(std::chrono::milliseconds(300), [bar] {
        if (auto view = bar.lock())
            view->setAlpha(0);
    });
}

void VXCustomSlider::dragWithButton(VXDraggableButton *button)
{
    // Any button other than the left thumb is taken as the right one; the play bar never reaches
    // here because its delegate is not set.
    const Thumb which = button == buttonLeft.get() ? Thumb::Left : Thumb::Right;
    // The button moved itself within the limits the geometry gave it: the geometry follows.
    geometry_.drag(which, button->center().x - geometry_.thumb(which).cx);
    // Its return value is unused: sync sets the thumb images on every call anyway.
    geometry_.thumbDragged(which);
    sync();
    // Listeners hear of each drag step, after the views are in their new places.
    if (auto delegate = delegate_.lock())
        delegate->customSliderValueChanged(this);
}

// Copies the geometry into the views.
void VXCustomSlider::sync()
{
    // Frames are built from each thumb's centre and size, and its drag limits are copied so the
    // next touch clamps where the geometry would.
    auto setThumb = [](VXDraggableButton &view, const ThumbGeometry &t) {
        view.setFrame(makeRect(t.cx - t.width / 2, t.cy - t.height / 2, t.width, t.height));
        view.limitLeft = t.limitLeft;
        view.limitRight = t.limitRight;
    };
    setThumb(*playBar, geometry_.thumb(Thumb::PlayBar));
    setThumb(*buttonLeft, geometry_.thumb(Thumb::Left));
    setThumb(*buttonRight, geometry_.thumb(Thumb::Right));
    const auto &track = geometry_.track();
    mSliderBGGray->setFrame(makeRect(track.x, track.y, track.width, track.height));
    const auto &span = geometry_.span();
    mSliderBGBlue->setFrame(makeRect(span.x, span.y, span.width, span.height));
    buttonLeft->setBackgroundImage(geometry_.imageName());
    buttonRight->setBackgroundImage(geometry_.imageName());
}

}  // namespace tavrix
