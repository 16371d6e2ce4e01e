// Base and container screens of the application side: the pushed-screen base with its back
// button, the navigation container that guards the back swipe during a push, the page
// container with page number and scrolling switches, and the rounded panel view.
#pragma once

#include <platform/ui/screen.h>
#include <platform/ui/widgets.h>

#include <memory>

namespace tavrix {

/// Screens that lay themselves out again when the interface turns.
class RotationAware {
public:
    virtual ~RotationAware() = default;
    virtual void screenRotationAction() = 0;
};

/// Screens that pause their work when the application goes to the background.
class EnterBackAware {
public:
    virtual ~EnterBackAware() = default;
    virtual void applicationEnterBack() = 0;
};

/// Screens that resume their work when the application becomes active again.
class BecomeActiveAware {
public:
    virtual ~BecomeActiveAware() = default;
    virtual void applicationBecomeActive() = 0;
};

/// Screens that stop their streams, listeners and jobs when the camera connection was lost
/// (called on a background queue; interface changes go to the main queue).
class DisconnectAware {
public:
    virtual ~DisconnectAware() = default;
    virtual void handleDisconnected() = 0;
};

/// Screens that stop what runs on the camera's time (a recording clock, a playback) as soon as
/// the camera side shows that the camera is lost, before the user answers it (main queue). The
/// screen puts up no alert of its own about the loss after this.
class CameraLostAware {
public:
    virtual ~CameraLostAware() = default;
    virtual void cameraLostShown() = 0;
};

/// Base of pushed application screens: a 44 x 44 back button that pops on touch-down.
class BaseViewController : public platform::ui::Screen {
public:
    using Screen::Screen;
    void backAction();
    std::shared_ptr<platform::ui::Button> backButton() const { return backButton_; }

protected:
    void viewDidLoad() override;

private:
    std::shared_ptr<platform::ui::Button> backButton_;
};

/// The application side's navigation container.
class VXNavigationController : public platform::ui::NavigationContainer {
public:
    using NavigationContainer::NavigationContainer;

    void pushScreen(std::shared_ptr<platform::ui::Screen> screen, bool animated) override;
    using NavigationContainer::pushScreen;
    /// Lets the top screen lay itself out again when it answers screenRotationAction.
    void screenRotation();

    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }
    bool shouldAutorotateToInterfaceOrientation(int orientation) const
    {
        return orientation == platform::ui::kOrientationPortrait;
    }
    bool prefersStatusBarHidden() override;

protected:
    void viewDidLoad() override;
    void didShowScreen(const std::shared_ptr<platform::ui::Screen> &screen, bool animated) override;
};

/// The page container of the guide and of the media library.
class VXPageViewController : public platform::ui::PageContainer {
public:
    using PageContainer::PageContainer;

    void setScrollEnabled(bool enabled);
    bool scrollEnabled() const { return scrollEnabled_; }
    /// Only once the view is loaded; not remembered before.
    void setBounceEnabled(bool enabled);
    /// 0 at offset 0; below half the content width the last answer; from half on it flips.
    int currentPage();
    std::shared_ptr<platform::ui::ScrollView> theScrollView() const { return theScrollView_.lock(); }
    void setTheScrollView(std::weak_ptr<platform::ui::ScrollView> view) { theScrollView_ = std::move(view); }

protected:
    void viewDidLoad() override;

private:
    int currentIndex_ = 0;
    bool scrollEnabled_ = false;
    std::weak_ptr<platform::ui::ScrollView> theScrollView_;
};

/// A panel with 5-point rounded corners.
class CornerBackground : public platform::ui::View {
public:
    explicit CornerBackground(std::string id = "", platform::ui::Rect frame = {});
    void layoutSubviews();
};

}  // namespace tavrix
