// The view tree, its controls and the animator.
#include <platform/ui/view.h>

#include <platform/ui/gestures.h>

#include <platform/main_queue.h>
#include <platform/services.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::ui {

// ---- Animator transaction ----

struct Animator::Transaction {
    // A property set inside an animate block. The raw pointer identifies the view when merging,
    // and the weak pointer is used to reach it when it is owned by a shared_ptr. from and to hold
    // up to six numbers; only the first n set by record are meaningful.
    struct Change {
        std::weak_ptr<View> view;
        View *raw;
        View::Property property;
        double from[6];
        double to[6];
    };
    std::vector<Change> changes;
};

namespace {

// Per thread, so only setters called on the thread running animate are recorded. animate saves and
// restores it, so blocks can nest.
thread_local Animator::Transaction *tCurrent = nullptr;

void pack(const Transform &t, double *out)
{
    // The field order here must match unpack, since the animation interpolates these six slots
    // index by index.
    out[0] = t.a, out[1] = t.b, out[2] = t.c, out[3] = t.d, out[4] = t.tx, out[5] = t.ty;
}

Transform unpack(const double *v)
{
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

}  // namespace

Animator::Transaction *Animator::current()
{
    return tCurrent;
}

// ---- View ----

View::View(std::string id, Rect frame) : id_(std::move(id)), frame_(frame)
{
}

void View::setFrame(Rect frame)
{
    frame_ = frame;
}

namespace {

// One axis of resizeKeepingEdges: the subview at `pos` with `length` in a parent of `was` that
// becomes `now`; returns the new position and length.
std::pair<double, double> followAxis(double pos, double length, double was, double now)
{
    // before and after are the gaps from the subview to the parent's leading and trailing edges on
    // this axis.
    const double before = pos, after = was - pos - length;
    // A subview at least half the parent's length stretches and keeps both gaps. For example, pos
    // 10 and length 300 in 320 growing to 480 give pos 10 and length 460; the length never goes
    // below zero.
    if (length >= was / 2)
        return {pos, std::max(0.0, now - before - after)};
    // A subview centred to within one point stays centred. For example, pos 100 and length 120 in
    // 320 become pos 180 in 480.
    if (std::abs(before - after) < 1)
        return {(now - length) / 2, length};
    // Otherwise the subview keeps the gap to its nearer edge: the leading gap as it is, or the
    // trailing gap by moving.
    if (before <= after)
        return {pos, length};
    return {now - after - length, length};
}

}  // namespace

void View::resizeKeepingEdges(Size size)
{
    const Size was = frame_.size;
    frame_.size = size;
    // The new size is stored first. Children are left as they are when nothing changed or when the
    // old size was empty, because the rules need a positive old length.
    if (was == size || was.width <= 0 || was.height <= 0)
        return;
    for (const auto &child : subviews_) {
        if (!child)
            continue;
        const Rect f = child->frame();
        const auto [x, width] = followAxis(f.x(), f.width(), was.width, size.width);
        const auto [y, height] = followAxis(f.y(), f.height(), was.height, size.height);
        // Writes the origin directly, not through a setter, so this relayout is never recorded by
        // an enclosing animate block.
        child->frame_.origin = {x, y};
        // Recursing with the child's new size makes its own subviews follow it in turn.
        child->resizeKeepingEdges({width, height});
    }
}

// Does nothing outside an animate block. When the view is not owned by a shared_ptr, the weak
// pointer stays empty and only the raw pointer is kept.
void View::record(Property p, const double *from, const double *to, int n)
{
    Animator::Transaction *t = Animator::current();
    if (!t)
        return;
    Animator::Transaction::Change change{};
    change.raw = this;
    try {
        change.view = weak_from_this();
    } catch (...) {
    }
    change.property = p;
    std::copy(from, from + n, change.from);
    std::copy(to, to + n, change.to);
    t->changes.push_back(change);
}

void View::setCenter(Point c)
{
    double from[2] = {center().x, center().y}, to[2] = {c.x, c.y};
    record(Property::Center, from, to, 2);
    // The model value changes at once; during an animation only the presentation values
    // interpolate toward it.
    frame_.origin = {c.x - frame_.size.width / 2, c.y - frame_.size.height / 2};
}

void View::setAlpha(double alpha)
{
    double from[1] = {alpha_}, to[1] = {alpha};
    record(Property::Alpha, from, to, 1);
    alpha_ = alpha;
}

void View::setTransform(Transform t)
{
    double from[6], to[6];
    pack(transform_, from);
    pack(t, to);
    record(Property::Transform, from, to, 6);
    transform_ = t;
}

void View::addSubview(std::shared_ptr<View> child)
{
    if (!child || child.get() == this)
        return;
    // Detaching first keeps a view in at most one parent, even when it is re-added to the same
    // parent, where it moves to the end.
    child->removeFromSuperview();
    child->superview_ = this;
    subviews_.push_back(std::move(child));
}

void View::removeFromSuperview()
{
    View *parent = superview_;
    if (!parent)
        return;
    superview_ = nullptr;
    auto self = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                             [&](const auto &v) { return v.get() == this; });
    if (self != parent->subviews_.end()) {
        auto keep = *self;  // this view may be owned only by its parent: keep it alive to the end
        parent->subviews_.erase(self);
    }
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer)
{
    if (!recognizer)
        return;
    // The recognizer keeps only a raw back pointer to this view, while the view owns the
    // recognizer.
    recognizer->view_ = this;
    recognizers_.push_back(std::move(recognizer));
}

// Searches depth-first with this view first, and returns the first match. A matching view not
// owned by a shared_ptr yields null and ends the search there.
std::shared_ptr<View> View::findById(const std::string &id)
{
    if (id_ == id) {
        try {
            return shared_from_this();
        } catch (...) {
            return nullptr;
        }
    }
    for (const auto &child : subviews_)
        if (auto found = child->findById(id))
            return found;
    return nullptr;
}

// An entry whose end time is at or before now counts as finished, so presentation values fall back
// to the model values.
const View::Running *View::running(Property p, TimePoint now) const
{
    const Running *found = nullptr;
    for (const auto &r : running_)
        if (r.property == p && now < r.start + r.duration)
            found = &r;  // the latest one wins
    return found;
}

static double progressOf(TimePoint start, Duration duration, TimePoint now, int curve)
{
    // A zero or negative duration counts as finished, which also avoids dividing by zero.
    if (duration <= Duration::zero())
        return 1;
    // For example, start 0, duration 0.3 s and now 0.15 s give t = 0.5, which the default curve
    // maps to 0.5.
    double t = std::chrono::duration<double>(now - start).count() / std::chrono::duration<double>(duration).count();
    return Animator::ease(curve, std::clamp(t, 0.0, 1.0));
}

double View::presentationAlpha(TimePoint now) const
{
    const Running *r = running(Property::Alpha, now);
    if (!r)
        return alpha_;
    double p = progressOf(r->start, r->duration, now, r->curve);
    return r->from[0] + (r->to[0] - r->from[0]) * p;
}

Transform View::presentationTransform(TimePoint now) const
{
    const Running *r = running(Property::Transform, now);
    if (!r)
        return transform_;
    double p = progressOf(r->start, r->duration, now, r->curve);
    double v[6];
    for (int i = 0; i < 6; ++i)
        v[i] = r->from[i] + (r->to[i] - r->from[i]) * p;
    return unpack(v);
}

Point View::presentationCenter(TimePoint now) const
{
    const Running *r = running(Property::Center, now);
    if (!r)
        return center();
    double p = progressOf(r->start, r->duration, now, r->curve);
    return {r->from[0] + (r->to[0] - r->from[0]) * p, r->from[1] + (r->to[1] - r->from[1]) * p};
}

bool View::isAnimating(TimePoint now) const
{
    // True while any property has an entry that has not reached its end time.
    return std::any_of(running_.begin(), running_.end(), [&](const Running &r) { return now < r.start + r.duration; });
}

// ---- Controls ----

void Button::touchDown()
{
    if (!enabled)
        return;
    auto handlers = touchDown_;  // a handler may replace the button's handlers
    for (auto &h : handlers)
        h();
}

void Button::touchUpInside()
{
    if (!enabled)
        return;
    // Copied for the same reason as touchDown_: a handler may replace the list while it is being
    // called.
    auto handlers = tap_;
    for (auto &h : handlers)
        h();
}

void Button::tap()
{
    // Each step checks enabled on its own, so a handler that disables the button on touch down
    // stops the tap.
    touchDown();
    touchUpInside();
}

std::shared_ptr<Button> Button::outlined(const std::string &id, const std::string &title, Rect frame)
{
    auto b = std::make_shared<Button>(id, frame);
    b->title = title;
    b->fontSize = 15;
    b->layer().cornerRadius = 6;
    b->layer().borderWidth = 1;
    b->layer().borderColor = Color::white();
    return b;
}

// ---- Slider ----

void Slider::setValue(double value, bool)
{
    // A non-finite value becomes 0, and any other value is clamped to [0, maximum_]; with a
    // maximum of 0 the value is pinned at 0.
    value_ = std::isfinite(value) ? std::clamp(value, 0.0, maximum_) : 0.0;
}

void Slider::setMaximumValue(double maximum)
{
    // A non-finite or non-positive maximum becomes 0, and the current value is clamped again to
    // fit.
    maximum_ = std::isfinite(maximum) && maximum > 0 ? maximum : 0.0;
    value_ = std::clamp(value_, 0.0, maximum_);
}

void Slider::touchDown()
{
    if (!enabled)
        return;
    auto handlers = touchDown_;  // a handler may replace the slider's handlers
    for (auto &h : handlers)
        h();
}

void Slider::dragTo(double value)
{
    if (!enabled)
        return;
    double before = value_;
    setValue(value);
    // Handlers run only on a real change: dragging to the same value, or to one that clamps to it,
    // sends nothing.
    if (value_ == before)
        return;
    auto handlers = valueChanged_;
    for (auto &h : handlers)
        h();
}

void Slider::touchUpInside()
{
    if (!enabled)
        return;
    auto handlers = touchUpInside_;
    for (auto &h : handlers)
        h();
}

void Slider::slide(double value)
{
    touchDown();
    dragTo(value);
    touchUpInside();
}

// ---- Animator ----

double Animator::ease(int curve, double t)
{
    // Ease in is t², ease out is 1 − (1 − t)², and the default is smoothstep 3t² − 2t³. For
    // example, t = 0.25 gives 0.0625, 0.4375 and 0.15625.
    switch (curve) {
    case kCurveEaseIn:
        return t * t;
    case kCurveEaseOut:
        return 1 - (1 - t) * (1 - t);
    case kCurveLinear:
        return t;
    default:
        return t * t * (3 - 2 * t);
    }
}

void Animator::animate(double duration, const std::function<void()> &changes, std::function<void(bool)> completion,
                       int curve, const std::string &name)
{
    const auto queue = MainQueue::shared();
    Transaction transaction;
    Transaction *outer = tCurrent;
    // Setters called inside changes append to this transaction. Restoring the outer one afterwards
    // lets blocks nest, and an inner block's changes never reach the outer one.
    tCurrent = &transaction;
    changes();
    tCurrent = outer;

    // Several settings of one property in one block animate from the first value to the last.
    std::vector<Transaction::Change> merged;
    for (const auto &change : transaction.changes) {
        // Changes are matched by raw pointer and property. The first from is kept and later to
        // values overwrite it, which gives the first-to-last rule above.
        auto same = std::find_if(merged.begin(), merged.end(), [&](const Transaction::Change &m) {
            return m.raw == change.raw && m.property == change.property;
        });
        if (same == merged.end())
            merged.push_back(change);
        else
            std::copy(std::begin(change.to), std::end(change.to), same->to);
    }

    TimePoint start = queue->clock().now();
    Duration length = seconds(std::max(0.0, duration));
    for (const auto &change : merged) {
        auto view = change.view.lock();
        View *target = view ? view.get() : change.raw;
        // With no positive length nothing runs: the setters have already applied the final values.
        if (length <= Duration::zero())
            continue;
        View::Running r{};
        r.property = change.property;
        std::copy(std::begin(change.from), std::end(change.from), r.from);
        std::copy(std::begin(change.to), std::end(change.to), r.to);
        r.start = start;
        r.duration = length;
        r.curve = curve;
        // Drop finished entries so the list stays short.
        std::erase_if(target->running_, [&](const View::Running &old) { return start >= old.start + old.duration; });
        target->running_.push_back(r);
    }
    // Only a test keeps these: the program starts animations for as long as it runs.
    if (const auto services = Services::current(); services->animationRecorder)
        services->animationRecorder({name, duration, curve, start, static_cast<int>(transaction.changes.size())});
    if (completion) {
        // The completion always arrives later on the main queue with true, even for a zero
        // duration, and never during animate.
        if (length <= Duration::zero())
            queue->post([completion] { completion(true); });
        else
            queue->postAfter(length, [completion] { completion(true); });
    }
}


}  // namespace platform::ui
