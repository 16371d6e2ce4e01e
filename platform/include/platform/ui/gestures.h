// Gesture recognisers as the screens use them (pan, pinch, tap) and the pointer translator that
// turns the window's mouse, wheel and touch events into their states.
//
// A recogniser belongs to a view (View::addGestureRecognizer). Its action runs on every state
// change the input causes; its delegate hooks decide which touches it sees and whether it may run
// beside another recogniser. Everything runs on the main thread.
#pragma once

#include <platform/clock.h>
#include <platform/ui/geometry.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace platform::ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled };

class GestureRecognizer {
public:
    virtual ~GestureRecognizer() = default;
    virtual const char *kind() const = 0;

    GestureState state() const { return state_; }
    /// The view the recogniser is attached to (set by View::addGestureRecognizer).
    View *view() const { return view_; }
    /// Where the gesture is, in the recogniser's view's coordinates (points).
    Point location() const { return location_; }

    void setAction(std::function<void(GestureRecognizer &)> action) { action_ = std::move(action); }

    // Delegate hooks; unset ones answer yes (receive) and no (simultaneous).
    std::function<bool(GestureRecognizer &, View *touched)> shouldReceiveTouch;
    std::function<bool(GestureRecognizer &, GestureRecognizer &other)> shouldRecognizeSimultaneously;

    bool receives(View *touched)
    {
        return !shouldReceiveTouch || shouldReceiveTouch(*this, touched);
    }

protected:
    void transition(GestureState s, Point location)
    {
        state_ = s;
        location_ = location;
        if (action_)
            action_(*this);
    }

private:
    friend class View;
    GestureState state_ = GestureState::Possible;
    View *view_ = nullptr;
    Point location_;
    std::function<void(GestureRecognizer &)> action_;
};

/// A one-finger (or mouse) drag. Velocity in points per second, set when the pan ends.
class PanGestureRecognizer : public GestureRecognizer {
public:
    const char *kind() const override { return "Pan"; }
    int maximumNumberOfTouches = 1 << 30;
    Point velocity() const { return velocity_; }

    void began(Point p) { velocity_ = {}; transition(GestureState::Began, p); }
    void changed(Point p) { transition(GestureState::Changed, p); }
    void ended(Point p, Point velocity) { velocity_ = velocity; transition(GestureState::Ended, p); }
    void cancelled() { transition(GestureState::Cancelled, location()); }

private:
    Point velocity_;
};

/// Two fingers closing or opening (the window: the mouse wheel). The scale starts at 1 with
/// each pinch; an action may set it when the pinch begins to continue from a present zoom.
class PinchGestureRecognizer : public GestureRecognizer {
public:
    const char *kind() const override { return "Pinch"; }
    double scale() const { return scale_; }
    void setScale(double s) { scale_ = s; }

    void began(Point p) { scale_ = 1.0; transition(GestureState::Began, p); }
    /// Multiplies the scale by `factor` and reports the change.
    void changedBy(double factor, Point p) { scale_ *= factor; transition(GestureState::Changed, p); }
    void ended(Point p) { transition(GestureState::Ended, p); }

private:
    double scale_ = 1.0;
};

/// A single tap.
class TapGestureRecognizer : public GestureRecognizer {
public:
    const char *kind() const override { return "Tap"; }
    void tapped(Point p) { transition(GestureState::Ended, p); }
};

/// Turns pointer events over one view into its recognisers' gestures: a press that moves more
/// than kSlop points is a pan (velocity over the last 100 ms), a press released without moving
/// is a tap, wheel notches are pinches of 1.1 per notch. `touched` is the view under the pointer
/// (the recognisers' shouldReceiveTouch decides); a press nobody receives is ignored to its end.
class PointerGestures {
public:
    static constexpr double kSlop = 3.0;
    static constexpr double kVelocityWindowSeconds = 0.1;

    /// `owner` holds the recognisers; points are in its coordinates.
    explicit PointerGestures(View *owner) : owner_(owner) {}

    void press(View *touched, Point p, TimePoint t);
    void move(Point p, TimePoint t);
    void release(Point p, TimePoint t);
    /// The system took the pointer (window lost focus, second finger): a running pan is cancelled.
    void cancel();
    void wheel(View *touched, Point p, double notches);
    /// A two-finger pinch from the touch screen: distance change as a factor of the scale.
    void pinch(View *touched, Point p, double factor, bool fingersDown);

    bool pressed() const { return pressed_; }
    bool panning() const { return panning_; }

private:
    template <class T> std::vector<T *> receivers(View *touched);
    Point velocityAt(TimePoint t) const;

    View *owner_;
    bool pressed_ = false;
    bool panning_ = false;
    bool pinching_ = false;
    Point start_;
    std::vector<PanGestureRecognizer *> pans_;
    std::vector<TapGestureRecognizer *> taps_;
    std::vector<PinchGestureRecognizer *> pinches_;
    std::deque<std::pair<TimePoint, Point>> samples_;
};

}  // namespace platform::ui
