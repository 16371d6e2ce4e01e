// Screens and the navigation container.
#include <platform/ui/screen.h>

#include <platform/main_queue.h>
#include <platform/services.h>
#include <platform/ui/window.h>

#include <algorithm>
#include <utility>

namespace platform::ui {
namespace {

void recordEvent(const std::string &id, LifecycleEvent e)
{
    const std::shared_ptr<const Services> services = Services::current();
    if (services->lifecycleRecorder)
        services->lifecycleRecorder(id, lifecycleName(e));
}

// A screen that takes no landscape comes on top of a landscape window (the export screen opened
// from a turned panorama browser): the window turns upright, to what that screen prefers, as the
// platform turns its interface for a presented screen, before the screen is made, so that it is
// made for the upright window. Returns the orientation the window had when it turned, else 0.
int turnForAnArrival()
{
    Window *window = Window::key();
    auto top = window ? window->topScreen() : nullptr;
    if (!top || !(window->orientation() & kOrientationMaskLandscape))
        return 0;
    const int takes = top->supportedOrientations();
    if (takes & kOrientationMaskLandscape)
        return 0;
    const int was = window->orientation();
    const int preferred = top->preferredOrientation();
    window->turnBack((preferred & takes) ? preferred : kOrientationPortrait);
    return was;
}

// After a dismissal, the window fits the screen now on top:
// - the screen that has gone turned the window when it came (turnForAnArrival) and the one now on
//   top takes the orientation the window had then (the turned browser under the export screen):
//   the window turns back to it;
// - otherwise, a screen the user turned the window for has gone and the one now on top takes no
//   landscape and was laid out upright (home under a turned panorama browser): the window turns
//   back upright to what that screen prefers, instead of leaving a portrait layout in a
//   landscape window.
// A screen that takes the window's orientation and was laid out for it keeps the window as it is.
void turnAfterADismissal(int goneTurnedFrom)
{
    Window *window = Window::key();
    auto top = window ? window->topScreen() : nullptr;
    if (!top)
        return;
    if (goneTurnedFrom != 0) {
        if (window->orientation() != goneTurnedFrom && (top->supportedOrientations() & goneTurnedFrom) &&
            top->shouldAutorotate())
            window->turnBack(goneTurnedFrom);
        return;
    }
    if (!(window->orientation() & kOrientationMaskLandscape))
        return;
    if ((top->supportedOrientations() & kOrientationMaskLandscape) || !top->isViewLoaded())
        return;
    const Size laidOut = top->view()->bounds().size;
    if (laidOut.width >= laidOut.height)
        return;
    const int preferred = top->preferredOrientation();
    window->turnBack((preferred & top->supportedOrientations()) ? preferred : kOrientationPortrait);
}

}  // namespace

const char *lifecycleName(LifecycleEvent e)
{
    switch (e) {
    case LifecycleEvent::Load: return "load";
    case LifecycleEvent::WillAppear: return "willAppear";
    case LifecycleEvent::DidAppear: return "didAppear";
    case LifecycleEvent::WillDisappear: return "willDisappear";
    case LifecycleEvent::DidDisappear: return "didDisappear";
    }
    return "?";
}

// ---- Screen ----

Screen::Screen(std::string id) : id_(std::move(id))
{
}

void Screen::loadView()
{
    Size size = Window::key() ? Window::key()->size() : Size{375, 667};
    view_ = std::make_shared<View>(id_, Rect{{0, 0}, size});
    view_->setBackgroundColor(Color::white());
}

void Screen::viewWillTransitionToSize(Size size)
{
    if (view_)
        view_->resizeKeepingEdges(size);
}

std::shared_ptr<View> Screen::view()
{
    if (!view_) {
        loadView();
        if (!view_)
            Screen::loadView();
        recordEvent(id_, LifecycleEvent::Load);
        viewDidLoad();
    }
    return view_;
}

void Screen::sendLifecycle(LifecycleEvent e, bool animated)
{
    if (e == LifecycleEvent::Load) {
        view();
        return;
    }
    if (e == LifecycleEvent::WillAppear)
        view();
    recordEvent(id_, e);
    switch (e) {
    case LifecycleEvent::WillAppear: viewWillAppear(animated); break;
    case LifecycleEvent::DidAppear: viewDidAppear(animated); break;
    case LifecycleEvent::WillDisappear: viewWillDisappear(animated); break;
    case LifecycleEvent::DidDisappear: viewDidDisappear(animated); break;
    default: break;
    }
    forwardLifecycle(e, animated);
}

std::shared_ptr<Screen> Screen::visibleScreen()
{
    return shared_from_this();
}

void Screen::present(std::shared_ptr<Screen> screen, bool animated, std::function<void()> completion)
{
    if (!screen || presented_)
        return;
    presented_ = screen;
    screen->presenting_ = this;
    std::shared_ptr<Screen> self = shared_from_this();
    screen->turnedFrom_ = turnForAnArrival();
    screen->view();
    sendLifecycle(LifecycleEvent::WillDisappear, animated);
    screen->sendLifecycle(LifecycleEvent::WillAppear, animated);
    auto finish = [self, screen, animated, completion] {
        self->sendLifecycle(LifecycleEvent::DidDisappear, animated);
        screen->sendLifecycle(LifecycleEvent::DidAppear, animated);
        if (completion)
            completion();
    };
    if (animated)
        MainQueue::shared()->postAfter(seconds(0.3), finish);
    else
        finish();
}

void Screen::dismiss(bool animated, std::function<void()> completion)
{
    if (!presented_ && presenting_) {
        presenting_->dismiss(animated, std::move(completion));
        return;
    }
    if (!presented_)
        return;
    std::shared_ptr<Screen> self = shared_from_this();
    std::shared_ptr<Screen> gone = presented_;
    gone->sendLifecycle(LifecycleEvent::WillDisappear, animated);
    sendLifecycle(LifecycleEvent::WillAppear, animated);
    auto finish = [self, gone, animated, completion] {
        gone->sendLifecycle(LifecycleEvent::DidDisappear, animated);
        self->sendLifecycle(LifecycleEvent::DidAppear, animated);
        self->presented_ = nullptr;
        gone->presenting_ = nullptr;
        turnAfterADismissal(std::exchange(gone->turnedFrom_, 0));
        if (completion)
            completion();
    };
    if (animated)
        MainQueue::shared()->postAfter(seconds(0.3), finish);
    else
        finish();
}

// ---- NavigationContainer ----

NavigationContainer::NavigationContainer(std::string id, std::shared_ptr<Screen> root) : Screen(std::move(id))
{
    if (root) {
        root->container_ = this;
        stack_.push_back(std::move(root));
    }
}

std::shared_ptr<Screen> NavigationContainer::visibleScreen()
{
    auto top = topScreen();
    return top ? top->visibleScreen() : shared_from_this();
}

void NavigationContainer::setScreens(std::vector<std::shared_ptr<Screen>> screens)
{
    for (auto &s : stack_)
        s->container_ = nullptr;
    stack_ = std::move(screens);
    for (auto &s : stack_)
        s->container_ = this;
}

void NavigationContainer::forwardLifecycle(LifecycleEvent e, bool animated)
{
    if (running_)
        return;  // the transition sends its own events
    if (auto top = topScreen())
        top->sendLifecycle(e, animated);
}

double NavigationContainer::transitionProgress(TimePoint now) const
{
    if (!running_)
        return 1;
    double length = running_->transition.duration;
    if (length <= 0)
        return 1;
    double t = std::chrono::duration<double>(now - running_->start).count() / length;
    return Animator::ease(running_->transition.timing, std::clamp(t, 0.0, 1.0));
}

void NavigationContainer::run(std::shared_ptr<Screen> from, std::shared_ptr<Screen> to,
                              std::optional<Transition> transition, bool isPop, std::function<void()> whenDone)
{
    bool animated = transition.has_value() && transition->duration > 0;
    to->view();
    if (from)
        from->sendLifecycle(LifecycleEvent::WillDisappear, animated);
    to->sendLifecycle(LifecycleEvent::WillAppear, animated);
    auto self = std::static_pointer_cast<NavigationContainer>(shared_from_this());
    auto finish = [self, from, to, animated, whenDone] {
        self->running_.reset();
        if (from)
            from->sendLifecycle(LifecycleEvent::DidDisappear, animated);
        to->sendLifecycle(LifecycleEvent::DidAppear, animated);
        if (whenDone)
            whenDone();
        self->didShowScreen(to, animated);
    };
    if (transition)
        log_.push_back(*transition);
    if (animated) {
        const auto queue = MainQueue::shared();
        running_ = Running{from, to, *transition, queue->clock().now(), isPop};
        queue->postAfter(seconds(transition->duration), finish);
    } else {
        finish();
    }
}

void NavigationContainer::pushScreen(std::shared_ptr<Screen> screen, bool animated)
{
    if (!animated) {
        if (!screen || running_)
            return;
        auto from = topScreen();
        screen->container_ = this;
        stack_.push_back(screen);
        run(from, screen, std::nullopt, false, nullptr);
        return;
    }
    pushScreen(std::move(screen), Transition{});
}

void NavigationContainer::pushScreen(std::shared_ptr<Screen> screen, const Transition &transition)
{
    if (!screen || running_)
        return;
    auto from = topScreen();
    screen->container_ = this;
    stack_.push_back(screen);
    run(from, screen, transition, false, nullptr);
}

std::shared_ptr<Screen> NavigationContainer::popScreen(bool animated)
{
    if (!animated) {
        if (stack_.size() < 2 || running_)
            return nullptr;
        auto gone = stack_.back();
        stack_.pop_back();
        run(gone, stack_.back(), std::nullopt, true, [gone] { gone->container_ = nullptr; });
        return gone;
    }
    return popScreen(Transition{Transition::Push, Transition::FromLeft, 0.35, kCurveEaseInOut});
}

std::shared_ptr<Screen> NavigationContainer::popScreen(const Transition &transition)
{
    if (stack_.size() < 2 || running_)
        return nullptr;
    auto gone = stack_.back();
    stack_.pop_back();
    run(gone, stack_.back(), transition, true, [gone] { gone->container_ = nullptr; });
    return gone;
}

bool NavigationContainer::backSwipe()
{
    if (!hasPopGesture_ || !popGesture_ || running_ || stack_.size() < 2)
        return false;
    return popScreen(true) != nullptr;
}

// ---- Main-thread deletion ----

void MainThreadScreenDeleter::operator()(Screen *screen) const
{
    const auto queue = MainQueue::shared();
    if (queue->isMainThread()) {
        delete screen;
        return;
    }
    // Owned by the task: run on main, or freed with the queue should it never run.
    std::shared_ptr<Screen> owner(screen);
    queue->post([owner]() mutable { owner.reset(); });
}

}  // namespace platform::ui
