// View effects.
#include <tavrix_app/shell/animations.h>

#include <platform/main_queue.h>

#include <cassert>
#include <functional>
#include <numbers>

namespace tavrix {
using namespace platform::ui;

namespace {

// Shared driver of every timed effect below: it applies `start` at once, hands `end` and the
// duration to Animator::animate, and, only when `wait` is set and a queue is given, pumps that
// queue until the completion has run. A null view returns before either block runs.
void run(const Animations::ViewPtr &view, float duration, bool wait, platform::MainQueue *queue,
         const std::function<void()> &start, const std::function<void()> &end)
{
    // A null queue passes this check; waiting needs a queue because the loop below drains it. With
    // asserts compiled out, `wait` without a queue falls through to the early return and does not
    // wait.
    assert((!queue || queue->isMainThread()) && "view animations run on the main thread");
    assert((!wait || queue) && "waiting runs the main queue it is given");
    if (!view)
        return;
    if (start)
        start();
    // The flag is heap-shared because the completion may fire after this function has returned.
    auto done = std::make_shared<bool>(false);
    // The completion holds the view so it outlives the animation even if the caller drops it.
    Animator::animate(duration, end, [done, keep = view](bool) { *done = true; });
    if (!wait || !queue)
        return;
    // Each pass runs one queued task, where the completion may be delivered, checks the flag
    // again, and only then sleeps 10 ms on the queue's own clock instead of the system's.
    while (!*done) {
        queue->runOnce();
        if (*done)
            break;
        queue->clock().sleepFor(platform::seconds(0.01));
    }
}

}  // namespace

void Animations::zoomIn(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue)
{
    // The view is collapsed to zero scale first, then animated back to identity; zoomOut runs the
    // same two transforms in the other order.
    run(view, duration, wait, queue, [&] { view->setTransform(Transform::scale(0, 0)); },
        [&] { view->setTransform(Transform::identity()); });
}

void Animations::zoomOut(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue)
{
    run(view, duration, wait, queue, [&] { view->setTransform(Transform::identity()); },
        [&] { view->setTransform(Transform::scale(0, 0)); });
}

void Animations::buttonPressAnimate(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue)
{
    // No start block; both sets happen inside the end block, and the last one wins, so the view
    // finishes at identity, its normal size.
    run(view, duration, wait, queue, nullptr, [&] {
        view->setTransform(Transform::scale(1.05, 1.05));
        view->setTransform(Transform::identity());
    });
}

void Animations::fadeIn(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue)
{
    // Alpha is forced to 0 before the animation, so a view that is already visible still blinks
    // out and fades back in.
    run(view, duration, wait, queue, [&] { view->setAlpha(0); }, [&] { view->setAlpha(1); });
}

void Animations::fadeOut(const ViewPtr &view, float duration, bool wait, platform::MainQueue *queue)
{
    run(view, duration, wait, queue, [&] { view->setAlpha(1); }, [&] { view->setAlpha(0); });
}

// The moves read the centre inside the block: relative to where the view is at that moment.
void Animations::moveLeft(const ViewPtr &view, float duration, bool wait, float length, platform::MainQueue *queue)
{
    // Example: centre (100, 50) and length 20 give (80, 50).
    run(view, duration, wait, queue, nullptr, [&] { view->setCenter({view->center().x - length, view->center().y}); });
}

void Animations::moveRight(const ViewPtr &view, float duration, bool wait, float length, platform::MainQueue *queue)
{
    run(view, duration, wait, queue, nullptr, [&] { view->setCenter({view->center().x + length, view->center().y}); });
}

void Animations::moveUp(const ViewPtr &view, float duration, bool wait, float length, platform::MainQueue *queue)
{
    // Up subtracts from y: centre (100, 50) and length 20 give (100, 30).
    run(view, duration, wait, queue, nullptr, [&] { view->setCenter({view->center().x, view->center().y - length}); });
}

void Animations::moveDown(const ViewPtr &view, float duration, bool wait, float length, platform::MainQueue *queue)
{
    run(view, duration, wait, queue, nullptr, [&] { view->setCenter({view->center().x, view->center().y + length}); });
}

void Animations::rotate(const ViewPtr &view, float duration, bool wait, int angle, platform::MainQueue *queue)
{
    // Degrees become radians, so 90 gives pi/2, about 1.5708. That value is passed to setTransform
    // as a new rotation, not added to the view's current transform.
    run(view, duration, wait, queue, nullptr,
        [&] { view->setTransform(Transform::rotation(angle * std::numbers::pi / 180.0)); });
}

// masksToBounds is false so the shadow drawn outside the bounds stays visible.
void Animations::frameAndShadow(const ViewPtr &view)
{
    Layer &l = view->layer();
    l.borderColor = Color::white();
    l.borderWidth = 5;
    l.shadowColor = Color::black();
    l.shadowOpacity = 0.8;
    l.shadowOffset = {1, 3};
    l.shadowRadius = 5;
    l.masksToBounds = false;
}

void Animations::roundedCorners(const ViewPtr &view)
{
    // Clipping is switched on here, so the last of this and frameAndShadow decides masksToBounds.
    view->layer().cornerRadius = 5;
    view->layer().masksToBounds = true;
}

void Animations::background(const ViewPtr &view, const std::string &imageName)
{
    // The image scaled into the view's bounds becomes its background pattern.
    view->setBackgroundImage(imageName);
}

void Animations::shadowOnView(const ViewPtr &view, const std::string &shadowType)
{
    Layer &l = view->layer();
    double w = view->bounds().width(), h = view->bounds().height();
    // "NoShadow" still sets opacity, offset and radius, only with a clear colour. Any type not
    // named below keeps whatever shadowPath the layer already had.
    l.shadowColor = shadowType == "NoShadow" ? Color::clear() : Color::black();
    l.shadowOpacity = 0.7;
    l.shadowOffset = {10, 10};
    l.shadowRadius = 5;
    l.masksToBounds = false;
    // Example with w = 100 and h = 90: the trapezoid runs (33, 59.4), (66, 59.4), (115, 103.5),
    // (-15, 103.5). It widens downward and reaches past both sides of the bounds.
    auto f = [](float factor) { return static_cast<double>(factor); };
    if (shadowType == "Trapezoidal") {
        l.shadowPath = Path{
            {PathElement::MoveTo, {w * f(0.33f), h * f(0.66f)}, {}, {}},
            {PathElement::LineTo, {w * f(0.66f), h * f(0.66f)}, {}, {}},
            {PathElement::LineTo, {w * f(1.15f), h * f(1.15f)}, {}, {}},
            {PathElement::LineTo, {w * f(-0.15f), h * f(1.15f)}, {}, {}},
            {PathElement::Close, {}, {}, {}},
        };
    } else if (shadowType == "Elliptical") {
        // Example with w = 100 and h = 90: an oval in the rectangle (0, 95, 90, 15), a flat
        // ellipse starting 5 below the bottom edge.
        l.shadowPath = Path{{PathElement::Oval, {}, {}, makeRect(0, h + 5, w - 10, 15)}};
    } else if (shadowType == "Curl") {
        // The sides drop to h + 10, and the bottom is a quadratic curve with its control point at
        // (w/2, h - 5), so it bows up under the middle of the view.
        Path path{
            {PathElement::MoveTo, {0, 0}, {}, {}},
            {PathElement::LineTo, {0, h + 10}, {}, {}},
            {PathElement::QuadTo, {w, h + 10}, {w / 2, h - 5}, {}},
            {PathElement::LineTo, {w, 0}, {}, {}},
            {PathElement::LineTo, {0, 0}, {}, {}},
            {PathElement::Close, {}, {}, {}},
        };
        // Curl also adds a white border, moves the offset to (0, 3) and rasterizes the layer.
        l.borderColor = Color::white();
        l.borderWidth = 5;
        l.shadowOffset = {0, 3};
        l.shadowOpacity = 0.7;
        l.shouldRasterize = true;
        l.shadowPath = path;
    }
}

// The animation runs opacity from 1 down to 0 and back three times. It stays on the layer
// afterwards in the forwards fill. The caller attaches the returned value.
BasicAnimation Animations::opacity_Animation(float duration)
{
    BasicAnimation a;
    a.keyPath = "opacity";
    a.fromValue = 1;
    a.toValue = 0;
    a.autoreverses = true;
    a.duration = duration;
    a.repeatCount = 3;
    a.removedOnCompletion = false;
    a.fillMode = "forwards";
    return a;
}

}  // namespace tavrix
