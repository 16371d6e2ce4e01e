// Screens (view controllers) with their life cycle, and the navigation container.
//
// Life-cycle order when B comes over A (push, present, root swap, and the reverse for pop and
// dismiss): B load (once), A willDisappear, B willAppear, A didDisappear, B didAppear. With a
// transition the "did" pair comes when the transition ends on the main queue's clock.
#pragma once

#include <platform/clock.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// Interface orientations as a mask.
enum Orientation : int {
    kOrientationPortrait = 1 << 1,
    kOrientationPortraitUpsideDown = 1 << 2,
    kOrientationLandscapeLeft = 1 << 3,
    kOrientationLandscapeRight = 1 << 4,
    kOrientationMaskLandscape = kOrientationLandscapeLeft | kOrientationLandscapeRight,
    kOrientationMaskAll = kOrientationPortrait | kOrientationPortraitUpsideDown | kOrientationMaskLandscape,
};

enum class LifecycleEvent { Load, WillAppear, DidAppear, WillDisappear, DidDisappear };
const char *lifecycleName(LifecycleEvent e);

/// Named transitions of the navigation container.
struct Transition {
    enum Type { None, Fade, MoveIn, Push, Reveal };
    enum Subtype { FromLeft, FromRight, FromTop, FromBottom };
    Type type = Push;
    Subtype subtype = FromRight;
    double duration = 0.35;
    int timing = kCurveEaseInOut;
};

class NavigationContainer;
class Window;

/// What a screen shows in its navigation bar.
struct NavigationItem {
    std::string title;
    std::shared_ptr<View> leftButton;
};

class Screen : public std::enable_shared_from_this<Screen> {
public:
    explicit Screen(std::string id);
    virtual ~Screen() = default;
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    /// The identifier it was made under (storyboard id); also its root view's id.
    const std::string &screenId() const { return id_; }

    /// The root view; loads it (loadView, then viewDidLoad) on first use.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }

    // Orientation answers.
    virtual bool shouldAutorotate() { return true; }
    virtual int supportedOrientations() { return kOrientationPortrait; }
    virtual int preferredOrientation() { return kOrientationPortrait; }
    virtual bool prefersStatusBarHidden() { return false; }

    NavigationItem &navigationItem() { return navigationItem_; }
    /// The navigation container this screen is in, or null.
    NavigationContainer *navigationContainer() const { return container_; }

    /// Shows `screen` modally over this one.
    void present(std::shared_ptr<Screen> screen, bool animated, std::function<void()> completion = nullptr);
    /// Removes the screen presented over this one (or, called on the presented one, itself).
    void dismiss(bool animated, std::function<void()> completion = nullptr);
    std::shared_ptr<Screen> presentedScreen() const { return presented_; }
    Screen *presentingScreen() const { return presenting_; }

    /// The screen the user sees of this one: containers answer their top screen.
    virtual std::shared_ptr<Screen> visibleScreen();
    /// True while a transition shows two screens.
    virtual bool isTransitioning() const { return false; }

    /// Sends a life-cycle event (loads first when needed); containers forward it to their
    /// visible child. The current services' lifecycleRecorder, when set, receives it.
    void sendLifecycle(LifecycleEvent e, bool animated);

    /// The system is short of memory: drop what can be rebuilt. The window's device menu sends
    /// it to the screen the user sees. Empty in the base.
    virtual void didReceiveMemoryWarning() {}

    /// The window this screen is in has turned to `size` (its new size in points): lays the
    /// loaded view out for it. The window tells every loaded screen it holds (the presented
    /// ones and every screen of a navigation stack; a page container's pages are their owner's
    /// to lay out) that takes the new orientation, and the screen on top whatever it takes,
    /// before it posts the turn's notice. The default resizes the root view keeping its
    /// subviews' edges (View::resizeKeepingEdges); a screen with a layout of its own overrides
    /// it and lays itself out.
    virtual void viewWillTransitionToSize(Size size);

protected:
    /// Makes the root view; the default is an empty full-window view.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }
    /// Containers forward the appearance events to the child the user sees.
    virtual void forwardLifecycle(LifecycleEvent, bool) {}

private:
    friend class NavigationContainer;
    friend class PageContainer;
    friend class Window;

    std::string id_;
    std::shared_ptr<View> view_;
    NavigationItem navigationItem_;
    NavigationContainer *container_ = nullptr;
    std::shared_ptr<Screen> presented_;
    Screen *presenting_ = nullptr;
    int turnedFrom_ = 0;  // the window's orientation before this screen's arrival turned it; 0: none
};

/// Deletes a screen on the main thread, whichever thread drops its last reference: a screen's
/// destructor frees views and GL objects, which only the main thread (with the GL context) may
/// touch. Off the main thread the delete becomes a main-queue task.
struct MainThreadScreenDeleter {
    void operator()(Screen *screen) const;
};

/// Makes a screen that MainThreadScreenDeleter deletes; every screen the application makes
/// comes from here.
template <class T, class... Args>
std::shared_ptr<T> makeScreen(Args &&...args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), MainThreadScreenDeleter{});
}

/// A stack of screens with push and pop, animated by named transitions.
class NavigationContainer : public Screen {
public:
    explicit NavigationContainer(std::string id, std::shared_ptr<Screen> root = nullptr);

    const std::vector<std::shared_ptr<Screen>> &screens() const { return stack_; }
    std::shared_ptr<Screen> topScreen() const { return stack_.empty() ? nullptr : stack_.back(); }
    std::shared_ptr<Screen> visibleScreen() override;
    void setScreens(std::vector<std::shared_ptr<Screen>> screens);

    /// Pushes with the standard transition (push from the right) or at once.
    virtual void pushScreen(std::shared_ptr<Screen> screen, bool animated);
    void pushScreen(std::shared_ptr<Screen> screen, const Transition &transition);
    /// Pops the top screen; null when only the root is left.
    virtual std::shared_ptr<Screen> popScreen(bool animated);
    std::shared_ptr<Screen> popScreen(const Transition &transition);

    // The interactive back swipe.
    bool popGestureEnabled() const { return popGesture_; }
    void setPopGestureEnabled(bool on) { popGesture_ = on; }
    bool hasPopGesture() const { return hasPopGesture_; }
    void setHasPopGesture(bool has) { hasPopGesture_ = has; }
    /// A back swipe from the left edge: pops when the gesture is there and enabled, a screen is
    /// below, and no transition runs. True when it popped.
    bool backSwipe();

    /// The running transition, for drawing both screens.
    struct Running {
        std::shared_ptr<Screen> from, to;
        Transition transition;
        TimePoint start;
        bool isPop = false;
    };
    std::optional<Running> running() const { return running_; }
    bool isTransitioning() const override { return running_.has_value(); }
    /// 0..1 progress of the running transition at `now` (eased).
    double transitionProgress(TimePoint now) const;
    /// Every transition started so far, in order.
    const std::vector<Transition> &transitionLog() const { return log_; }

protected:
    /// Called after a shown screen's transition ended (the platform's didShow).
    virtual void didShowScreen(const std::shared_ptr<Screen> &, bool) {}
    void forwardLifecycle(LifecycleEvent e, bool animated) override;

private:
    void run(std::shared_ptr<Screen> from, std::shared_ptr<Screen> to, std::optional<Transition> transition,
             bool isPop, std::function<void()> whenDone);

    std::vector<std::shared_ptr<Screen>> stack_;
    std::optional<Running> running_;
    std::vector<Transition> log_;
    bool popGesture_ = false;
    bool hasPopGesture_ = true;
};

}  // namespace platform::ui
