// Base and container screens of the application side.
#include <tavrix_app/shell/navigation.h>

namespace tavrix {
using namespace platform::ui;

// ---- BaseViewController ----

void BaseViewController::viewDidLoad()
{
    Screen::viewDidLoad();
    backButton_ = std::make_shared<Button>(screenId() + ".back", makeRect(0, 0, 44, 44));
    backButton_->imageName = "btn_back_nor";
    // Weak so the button's handler does not keep its screen alive; the cast back to
    // BaseViewController does nothing once the screen is gone.
    std::weak_ptr<Screen> weak = weak_from_this();
    backButton_->addTouchDown([weak] {
        if (auto self = std::dynamic_pointer_cast<BaseViewController>(weak.lock()))
            self->backAction();
    });
    navigationItem().leftButton = backButton_;
}

void BaseViewController::backAction()
{
    // A screen outside any navigation container ignores the back button.
    if (NavigationContainer *container = navigationContainer())
        container->popScreen(true);
}

// ---- VXNavigationController ----

void VXNavigationController::viewDidLoad()
{
    NavigationContainer::viewDidLoad();
    setPopGestureEnabled(true);
}

void VXNavigationController::pushScreen(std::shared_ptr<Screen> screen, bool animated)
{
    // No back swipe may start between a push and the end of its animation.
    if (hasPopGesture())
        setPopGestureEnabled(false);
    NavigationContainer::pushScreen(std::move(screen), animated);
}

void VXNavigationController::didShowScreen(const std::shared_ptr<Screen> &, bool)
{
    // Reenables the back swipe after every shown screen, ending the block set by pushScreen.
    setPopGestureEnabled(true);
}

void VXNavigationController::screenRotation()
{
    // Only a top screen implementing RotationAware is told of the rotation.
    if (auto *aware = dynamic_cast<RotationAware *>(topScreen().get()))
        aware->screenRotationAction();
}

bool VXNavigationController::prefersStatusBarHidden()
{
    auto top = topScreen();
    return top ? top->prefersStatusBarHidden() : false;
}

// ---- VXPageViewController ----

void VXPageViewController::viewDidLoad()
{
    PageContainer::viewDidLoad();
    // Keeps the first scroll view among the container's subviews; with none, the setters change
    // nothing on screen and currentPage sees offset 0.
    for (const auto &child : view()->subviews()) {
        if (auto scroll = std::dynamic_pointer_cast<ScrollView>(child)) {
            theScrollView_ = scroll;
            break;
        }
    }
    currentIndex_ = 0;
}

void VXPageViewController::setScrollEnabled(bool enabled)
{
    scrollEnabled_ = enabled;
    if (auto scroll = theScrollView_.lock())
        scroll->scrollEnabled = enabled;
}

void VXPageViewController::setBounceEnabled(bool enabled)
{
    if (auto scroll = theScrollView_.lock())
        scroll->bounces = enabled;
}

int VXPageViewController::currentPage()
{
    auto scroll = theScrollView_.lock();
    double x = scroll ? scroll->contentOffset.x : 0;
    double w = scroll ? scroll->contentSize.width : 0;
    // Toggles between two pages: offset 0 is page 0, below half the content width the index stays,
    // and from half on each call flips it; with width 750 and offset 400, calls give 1, then 0.
    if (x == 0) {
        currentIndex_ = 0;
        return 0;
    }
    if (x < w / 2)
        return currentIndex_;
    currentIndex_ = 1 - currentIndex_;
    return currentIndex_;
}

// ---- CornerBackground ----

CornerBackground::CornerBackground(std::string id, Rect frame) : View(std::move(id), frame)
{
    // Applies the rounded, clipped corners at construction, before any layout pass.
    layoutSubviews();
}

void CornerBackground::layoutSubviews()
{
    layer().cornerRadius = 5;
    layer().masksToBounds = true;
}

}  // namespace tavrix
