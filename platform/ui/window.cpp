// The window, alerts and action sheets.
#include <platform/ui/window.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/gl_view.h>
#include <platform/ui/widgets.h>

#include <algorithm>
#include <functional>

namespace platform::ui {
namespace {

// It is set by makeKeyAndVisible and cleared when that window is destroyed.
Window *gKey = nullptr;  // main thread only

}  // namespace

// ---- Window ----

Window::Window(Size size) : size_(size)
{
}

Window::~Window()
{
    if (gKey == this)
        gKey = nullptr;
}

Window *Window::key()
{
    return gKey;
}

void Window::setIdleTimerDisabled(bool disabled)
{
    // The hook is told on every call, even when the value does not change.
    idleTimerDisabled_ = disabled;
    if (idleTimerHook_)
        idleTimerHook_(disabled);
}

void Window::makeKeyAndVisible()
{
    // The window becomes key even if it is already visible. The appear events go to the root only
    // the first time, and only if a root is set.
    gKey = this;
    if (visible_)
        return;
    visible_ = true;
    if (root_) {
        root_->sendLifecycle(LifecycleEvent::WillAppear, false);
        root_->sendLifecycle(LifecycleEvent::DidAppear, false);
    }
}

void Window::setRootScreen(std::shared_ptr<Screen> root)
{
    std::shared_ptr<Screen> old = root_;
    if (old == root)
        return;
    // Before the window is visible, the root is only stored; its appear events come later from
    // makeKeyAndVisible.
    if (!visible_) {
        root_ = std::move(root);
        return;
    }
    // The new root's view is loaded first. Then both Will events run, the root is swapped, and
    // both Did events follow.
    if (root)
        root->view();
    if (old)
        old->sendLifecycle(LifecycleEvent::WillDisappear, false);
    if (root)
        root->sendLifecycle(LifecycleEvent::WillAppear, false);
    root_ = root;
    if (old)
        old->sendLifecycle(LifecycleEvent::DidDisappear, false);
    if (root)
        root->sendLifecycle(LifecycleEvent::DidAppear, false);
}

namespace {

// A hidden view counts as at rest without its subtree being checked. Otherwise an animation, a
// running Spinner or a GlView anywhere below keeps it moving.
bool viewAtRest(const View &view, TimePoint now)
{
    if (view.hidden())
        return true;
    if (view.isAnimating(now))
        return false;
    if (auto *spinner = dynamic_cast<const Spinner *>(&view); spinner && spinner->animating)
        return false;
    if (dynamic_cast<const GlView *>(&view))
        return false;  // a panorama draws frames of its own (a stream, a glide after a drag)
    for (const auto &child : view.subviews())
        if (child && !viewAtRest(*child, now))
            return false;
    return true;
}

bool screenAtRest(const std::shared_ptr<Screen> &screen, TimePoint now)
{
    if (!screen)
        return true;
    if (screen->isTransitioning())
        return false;
    if (screen->isViewLoaded() && !viewAtRest(*screen->view(), now))
        return false;
    // The check recurses into the screen shown inside this one, and then into the presented chain.
    if (auto visible = screen->visibleScreen(); visible && visible != screen && !screenAtRest(visible, now))
        return false;
    return screenAtRest(screen->presentedScreen(), now);
}

}  // namespace

bool Window::atRest(TimePoint now) const
{
    // A pending draw request means the window is not at rest.
    if (drawRequested_)
        return false;
    // An alert or sheet moves while it comes in, and while something in it does (a wait box's
    // spinner); then it stands as still as the screen beneath it.
    for (const auto &alert : alerts_)
        if (now < alert->shownAt() + kOverlayAppearTime || !viewAtRest(alert->content(), now))
            return false;
    // Sheets count only while they come in; their contents are not checked.
    for (const auto &sheet : sheets_)
        if (now < sheet->shownAt() + kOverlayAppearTime)
            return false;
    for (const auto &overlay : overlays_)
        if (overlay && !viewAtRest(*overlay, now))
            return false;
    return screenAtRest(root_, now);
}

std::shared_ptr<Screen> Window::topScreen() const
{
    // A presented screen is followed first, and then visibleScreen, until a screen names itself.
    std::shared_ptr<Screen> s = root_;
    while (s) {
        if (auto presented = s->presentedScreen()) {
            s = presented;
            continue;
        }
        auto visible = s->visibleScreen();
        if (visible == s)
            break;
        s = visible;
    }
    return s;
}

void Window::addOverlay(std::shared_ptr<View> view)
{
    if (view)
        overlays_.push_back(std::move(view));
}

void Window::removeOverlay(const View *view)
{
    // Overlays are matched by pointer, so every entry for that view is removed.
    std::erase_if(overlays_, [&](const auto &v) { return v.get() == view; });
}

bool Window::rotate(int orientation)
{
    auto top = topScreen();
    // A turn needs the top screen to autorotate and support the orientation's bit. The notice is
    // posted with the requested orientation either way.
    const bool turns = top && top->shouldAutorotate() && (top->supportedOrientations() & orientation);
    if (turns)
        turn(orientation);
    // Observers lay their screens out on the notice at once: the window has its new orientation
    // and size by then.
    NotificationCenter::shared()->post(kOrientationDidChangeNotification, orientation);
    return turns;
}

void Window::turnBack(int orientation)
{
    // A turn back to the current orientation does nothing and posts nothing.
    if (orientation == orientation_)
        return;
    turn(orientation);
    NotificationCenter::shared()->post(kOrientationDidChangeNotification, orientation);
}

void Window::turn(int orientation)
{
    // The size swaps only when crossing between portrait and landscape, for example 375 by 667
    // becoming 667 by 375. Screens are laid out only then.
    bool wasLandscape = orientation_ & kOrientationMaskLandscape;
    bool isLandscape = orientation & kOrientationMaskLandscape;
    orientation_ = orientation;
    if (wasLandscape != isLandscape) {
        size_ = {size_.height, size_.width};
        layOutScreens();
    }
    logLine("window turned to %s", isLandscape ? "landscape" : "portrait");
}

void Window::layOutScreens()
{
    // Every screen lays itself out for the window it is in, not only one that asks to hear of
    // turns: a settings table kept its upright width in a landscape window. A screen that does
    // not take the new orientation never shows in it (the window turns back before it comes on
    // top) and keeps its layout, unless it is the one on top now.
    const auto top = topScreen();
    std::vector<std::shared_ptr<Screen>> screens;
    // The walk collects screens depth first: the root, each navigation container's children, and
    // the presented chain of each.
    std::function<void(const std::shared_ptr<Screen> &)> collect = [&](const std::shared_ptr<Screen> &screen) {
        if (!screen)
            return;
        screens.push_back(screen);
        if (auto *nav = dynamic_cast<NavigationContainer *>(screen.get()))
            for (const auto &child : nav->screens())
                collect(child);
        collect(screen->presentedScreen());
    };
    collect(root_);
    // Only loaded screens whose bounds differ from the window size are told about the new size.
    for (const auto &screen : screens)
        if (screen->isViewLoaded() && (screen == top || (screen->supportedOrientations() & orientation_)) &&
            screen->view()->bounds().size != size_)
            screen->viewWillTransitionToSize(size_);
}

// ---- Alert ----

Alert::Alert(std::string title, std::string message, std::string cancelTitle, std::vector<std::string> otherTitles)
    : title_(std::move(title)), message_(std::move(message)), content_(std::make_shared<View>("alert.content"))
{
    // A cancel title, when given, becomes button 0 and the others follow.
    if (!cancelTitle.empty()) {
        hasCancel_ = true;
        buttons_.push_back(std::move(cancelTitle));
    }
    for (auto &t : otherTitles)
        buttons_.push_back(std::move(t));
    content_->setFrame(makeRect(0, 0, 270, 120));
}

void Alert::setStyle(AlertStyle style)
{
    style_ = style;
    // Changing the style discards any fields. Styles other than the two input styles end up with
    // none.
    fields_.clear();
    if (style == AlertStyle::SecureTextInput) {
        auto f = std::make_shared<TextField>("alert.password");
        f->secure = true;
        fields_.push_back(f);
    } else if (style == AlertStyle::LoginAndPasswordInput) {
        fields_.push_back(std::make_shared<TextField>("alert.login"));
        auto f = std::make_shared<TextField>("alert.password");
        f->secure = true;
        fields_.push_back(f);
    }
}

void Alert::show()
{
    Window *window = Window::key();
    // Showing needs a key window, and a second show does nothing. shownAt_ feeds the appear-time
    // check in atRest.
    if (!window || visible_)
        return;
    visible_ = true;
    if (auto queue = MainQueue::shared())
        shownAt_ = queue->clock().now();
    window->alerts_.push_back(shared_from_this());
}

void Alert::dismiss()
{
    if (!visible_)
        return;
    visible_ = false;
    if (Window *window = Window::key())
        std::erase_if(window->alerts_, [&](const auto &a) { return a.get() == this; });
}

int Alert::firstOtherIndex() const
{
    // For example, with a cancel button and no others the index would be 1, but there is only one
    // button, so the result is -1.
    const int index = hasCancel_ ? 1 : 0;
    return index < static_cast<int>(buttons_.size()) ? index : -1;
}

bool Alert::isButtonEnabled(int index) const
{
    if (index < 0 || index >= static_cast<int>(buttons_.size()))
        return false;
    // Only the first other button is gated, and only when the callback is set.
    if (index == firstOtherIndex() && shouldEnableFirstOtherButton)
        return shouldEnableFirstOtherButton(*this);
    return true;
}

void Alert::click(int index)
{
    // A disabled or out-of-range click neither calls the handler nor dismisses.
    if (!isButtonEnabled(index))
        return;
    auto self = shared_from_this();  // the handler may drop the last other reference
    if (onClick)
        onClick(*this, index);
    dismiss();
}

// ---- ActionSheet ----

ActionSheet::ActionSheet(std::string title, std::string cancelTitle, std::string destructiveTitle,
                         std::vector<std::string> otherTitles)
    : title_(std::move(title))
{
    // Sheet order is destructive, then the others, then cancel last, unlike an alert's cancel
    // first.
    if (!destructiveTitle.empty()) {
        hasDestructive_ = true;
        buttons_.push_back(std::move(destructiveTitle));
    }
    for (auto &t : otherTitles)
        buttons_.push_back(std::move(t));
    if (!cancelTitle.empty()) {
        hasCancel_ = true;
        buttons_.push_back(std::move(cancelTitle));
    }
}

void ActionSheet::show()
{
    Window *window = Window::key();
    if (!window || visible_)
        return;
    visible_ = true;
    if (auto queue = MainQueue::shared())
        shownAt_ = queue->clock().now();
    window->sheets_.push_back(shared_from_this());
}

void ActionSheet::dismiss()
{
    if (!visible_)
        return;
    visible_ = false;
    if (Window *window = Window::key())
        std::erase_if(window->sheets_, [&](const auto &s) { return s.get() == this; });
}

void ActionSheet::click(int index)
{
    // Unlike an alert, every in-range button is clickable.
    if (index < 0 || index >= static_cast<int>(buttons_.size()))
        return;
    auto self = shared_from_this();
    if (onClick)
        onClick(*this, index);
    dismiss();
}

}  // namespace platform::ui
