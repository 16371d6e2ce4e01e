// The trim slider's geometry (see slider_geometry.h).
#include <export/slider/slider_geometry.h>

#include <algorithm>

namespace tavrix {

void SliderGeometry::initialParams(double w, double h)
{
    width_ = w;
    height_ = h;
    track_ = {h / 2, (h - 2) / 2, w - h, 2};
    span_ = track_;
    play_ = {span_.width / 2 + 1.5, h / 2, 3, 10, play_.limitLeft, play_.limitRight};
    left_ = {h / 2, h / 2, h, h, 0, w - 2 * h};
    right_ = {w - h / 2, h / 2, h, h, h, w - h};
}

// Pixels per value unit over the distance the thumb centres can travel, or 0 when emptyRange()
// holds. Example: width 300, thumbs 30 wide and range 0 to 90 give 270 / 90 = 3, so x(10) = 15 +
// 30 = 45 and valueAt(150) = (150 - 15) / 3 = 45.
double SliderGeometry::scale() const
{
    return emptyRange() ? 0 : (width_ - left_.width) / (valueMax_ - valueMin_);
}

double SliderGeometry::x(double v) const
{
    return left_.width / 2 + scale() * v;
}

double SliderGeometry::valueAt(double centreX) const
{
    const double g = left_.width / 2;
    if (emptyRange())
        return valueMin_;
    // The ends read exactly 0 and the range, whatever the division rounds to.
    if (centreX <= g)
        return 0;
    if (centreX >= width_ - g)
        return valueMax_ - valueMin_;
    return (centreX - g) / scale();
}

// Raising the minimum above the maximum carries the maximum along, so valueMin_ never exceeds
// valueMax_; setValueMax mirrors this.
void SliderGeometry::setValueMin(double v)
{
    if (v > valueMax_)
        valueMax_ = v;
    valueMin_ = v;
}

void SliderGeometry::setValueMax(double v)
{
    if (v < valueMin_)
        valueMin_ = v;
    valueMax_ = v;
}

// Clamps into [valueMin_, valueMax_] and keeps the current maximum at least one unit above: with
// valueMaxCurrent_ at 20, v = 19.5 moves it to 20.5. The right thumb is placed first because
// placing the left one refits the span to the right thumb's centre.
void SliderGeometry::setValueMinCurrent(double v)
{
    v = std::min(std::max(v, valueMin_), valueMax_);
    if (v > valueMaxCurrent_ - 1) {
        valueMaxCurrent_ = v + 1;
        place(Thumb::Right);
    }
    valueMinCurrent_ = v;
    place(Thumb::Left);
}

void SliderGeometry::setValueMaxCurrent(double v)
{
    v = std::max(std::min(v, valueMax_), valueMin_);
    if (v < valueMinCurrent_ + 1) {
        valueMinCurrent_ = v - 1;
        place(Thumb::Left);
    }
    valueMaxCurrent_ = v;
    place(Thumb::Right);
}

void SliderGeometry::setPlayProgress(double p)
{
    playProgress_ = std::max(std::min(p, valueMaxCurrent_), valueMinCurrent_);
    place(Thumb::PlayBar);
}

void SliderGeometry::setPlayBarShow(bool show)
{
    if (show)
        play_.cx = left_.cx;
    playBarShown_ = show;
}

void SliderGeometry::playToEnd()
{
    play_.cx = right_.cx;
}

// Moving a trim thumb also moves the play bar's matching limit and refits the span, while the play
// bar is clamped between the two thumb centres.
void SliderGeometry::place(Thumb which)
{
    const double h = height_;
    const double b = scale();
    if (which == Thumb::Left) {
        left_.limitLeft = h / 2;
        left_.limitRight = width_ - h / 2 - b;  // one unit short of the track's end
        const double at = emptyRange() ? left_.width / 2 : x(valueMinCurrent_);
        play_.limitLeft = at;
        left_.cx = at;
        refitSpan();
    } else if (which == Thumb::Right) {
        right_.limitLeft = left_.width / 2 + b;  // one unit after the track's start
        right_.limitRight = width_ - h / 2;
        const double at = emptyRange() ? width_ - left_.width / 2 : x(valueMaxCurrent_);
        play_.limitRight = at;
        right_.cx = at;
        refitSpan();
    } else {
        play_.limitLeft = left_.cx;
        play_.limitRight = right_.cx;
        play_.cx = std::min(std::max(x(playProgress_), play_.limitLeft), play_.limitRight);
    }
}

void SliderGeometry::refitSpan()
{
    span_.x = left_.cx;
    span_.width = right_.cx - left_.cx;
}

// Returns the new centre clamped to the thumb's limits: cx 100, dx 50 and limitRight 120 give 120.
double SliderGeometry::drag(Thumb which, double dx)
{
    ThumbGeometry &t = which == Thumb::Left ? left_ : which == Thumb::Right ? right_ : play_;
    double cx = t.cx + dx;
    if (cx < t.limitLeft || cx > t.limitRight)
        cx = cx < t.limitLeft ? t.limitLeft : t.limitRight;
    t.cx = cx;
    return cx;
}

// Keeps the other thumb one unit away, reads both values back from the centres, and returns true
// only when imageTag_ flips between 1 (span shorter than valueMax_) and 0.
bool SliderGeometry::thumbDragged(Thumb which)
{
    const double b = scale();
    if (which == Thumb::Left)
        right_.limitLeft = left_.cx + b;
    else if (which == Thumb::Right)
        left_.limitRight = right_.cx - b;
    else
        return false;  // the play bar reports nothing
    refitSpan();
    valueMinCurrent_ = valueAt(left_.cx);
    valueMaxCurrent_ = valueAt(right_.cx);
    const int tag = valueMaxCurrent_ - valueMinCurrent_ < valueMax_ ? 1 : 0;
    if (tag == imageTag_)
        return false;
    imageTag_ = tag;
    return true;
}

}  // namespace tavrix
