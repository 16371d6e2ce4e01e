// Pointer events into gestures.
#include <platform/ui/gestures.h>

#include <platform/ui/view.h>

#include <chrono>
#include <cmath>

namespace platform::ui {

// Collects the owner's recognizers of type T that accept the touched view, in the owner's order.
// Without an owner the list is empty and no gesture fires. Callers take this list once at the
// start of a gesture, so recognizers added later are not told about it.
template <class T> std::vector<T *> PointerGestures::receivers(View *touched)
{
    std::vector<T *> out;
    if (!owner_)
        return out;
    for (const auto &r : owner_->gestureRecognizers())
        if (auto *typed = dynamic_cast<T *>(r.get()); typed && typed->receives(touched))
            out.push_back(typed);
    return out;
}

// Starts a new press. The receivers are fixed here for the whole drag, and the start point is kept
// for the slop test and for the pan's began call.
void PointerGestures::press(View *touched, Point p, TimePoint t)
{
    pressed_ = true;
    panning_ = false;
    start_ = p;
    samples_.clear();
    samples_.emplace_back(t, p);
    pans_ = receivers<PanGestureRecognizer>(touched);
    taps_ = receivers<TapGestureRecognizer>(touched);
}

void PointerGestures::move(Point p, TimePoint t)
{
    if (!pressed_)
        return;
    samples_.emplace_back(t, p);
    // Samples older than the velocity window are dropped, but at least two are always kept so a
    // slow drag still has a span to measure.
    while (samples_.size() > 2 && t - samples_.front().first > seconds(kVelocityWindowSeconds))
        samples_.pop_front();
    if (!panning_) {
        // A pointer still within kSlop of the press point is not yet a pan, so a release here
        // counts as a tap. For example, a press at (0,0) and a move to (3,4) is 5 away, which
        // starts a pan only if kSlop is under 5.
        if (std::hypot(p.x - start_.x, p.y - start_.y) <= kSlop)
            return;
        panning_ = true;
        // Pans begin at the press point, not at the current point, and then get this point through
        // changed in the same call, so no movement is lost.
        for (auto *pan : pans_)
            pan->began(start_);
    }
    for (auto *pan : pans_)
        pan->changed(p);
}

Point PointerGestures::velocityAt(TimePoint t) const
{
    // Only the samples of the last 100 ms count: a drag that stopped before the release has none.
    const std::pair<TimePoint, Point> *first = nullptr;
    // Samples are appended in time order, so the first one inside the window is the oldest that
    // counts.
    for (const auto &s : samples_)
        if (t - s.first <= seconds(kVelocityWindowSeconds)) {
            first = &s;
            break;
        }
    if (!first || samples_.empty())
        return {};
    const auto &last = samples_.back();
    double dt = std::chrono::duration<double>(last.first - first->first).count();
    if (dt <= 0)
        return {};
    // Velocity is the displacement over the elapsed time. For example, (0,0) at 0 s and (30,0) at
    // 0.06 s give (500,0) points per second.
    return {(last.second.x - first->second.x) / dt, (last.second.y - first->second.y) / dt};
}

void PointerGestures::release(Point p, TimePoint t)
{
    if (!pressed_)
        return;
    pressed_ = false;
    if (panning_) {
        panning_ = false;
        // The release point is added so the velocity includes the last stretch of movement.
        samples_.emplace_back(t, p);
        Point v = velocityAt(t);
        for (auto *pan : pans_)
            pan->ended(p, v);
    } else {
        // A press that never left the slop ends as a tap on every tap receiver.
        for (auto *tap : taps_)
            tap->tapped(p);
    }
    pans_.clear();
    taps_.clear();
}

void PointerGestures::cancel()
{
    // Pans are told of a cancel only if they had begun. Taps are just dropped. The pinch state is
    // left alone.
    if (panning_)
        for (auto *pan : pans_)
            pan->cancelled();
    pressed_ = false;
    panning_ = false;
    pans_.clear();
    taps_.clear();
}

void PointerGestures::wheel(View *touched, Point p, double notches)
{
    if (notches == 0)
        return;
    for (auto *pinch : receivers<PinchGestureRecognizer>(touched)) {
        pinch->began(p);
        // Each notch scales by 1.1 to the power of the notch count: 2 notches give 1.21 and -1
        // gives about 0.909. The pinch begins, changes and ends in one call.
        pinch->changedBy(std::pow(1.1, notches), p);
        pinch->ended(p);
    }
}

void PointerGestures::pinch(View *touched, Point p, double factor, bool fingersDown)
{
    // Lifting the fingers ends a running pinch; a lift with no pinch running only clears the
    // state.
    if (!fingersDown) {
        if (pinching_)
            for (auto *pinch : pinches_)
                pinch->ended(p);
        pinching_ = false;
        pinches_.clear();
        return;
    }
    if (!pinching_) {
        cancel();  // the first finger's pan gives way to the pinch
        pinches_ = receivers<PinchGestureRecognizer>(touched);
        for (auto *pinch : pinches_)
            pinch->began(p);
        pinching_ = true;
    }
    for (auto *pinch : pinches_)
        pinch->changedBy(factor, p);
}

}  // namespace platform::ui
