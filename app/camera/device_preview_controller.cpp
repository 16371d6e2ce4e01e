// The stand-in live view.
#include <camera/device_preview_controller.h>

#include <camera/camera_navigation_controller.h>

#include <session/sdk_session.h>
#include <shell/utils.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>


namespace tavrix {
using namespace platform::ui;

// Builds the root at the key window's size, or at 375×667 when there is no key window. The four
// subviews start with empty frames and layout() places them, so layout() alone decides where they
// sit.
void DevicePreviewController::loadView()
{
    Size size = Window::key() ? Window::key()->size() : Size{375, 667};
    auto root = std::make_shared<View>("DevicePreview", Rect{{0, 0}, size});
    root->setBackgroundImage("device_main_bg");
    quitButton_ = std::make_shared<Button>("preview_quit", Rect{});
    quitButton_->imageName = "btn_back_nor";
    root->addSubview(quitButton_);
    nameLabel_ = std::make_shared<Label>("preview_name", Rect{});
    nameLabel_->textColor = Color::white();
    nameLabel_->bold = true;
    nameLabel_->alignment = TextAlignment::Center;
    root->addSubview(nameLabel_);
    batteryImage_ = std::make_shared<ImageView>("preview_battery", Rect{});
    batteryImage_->contentMode = ContentMode::AspectFit;
    root->addSubview(batteryImage_);
    cardLabel_ = std::make_shared<Label>("preview_card", Rect{});
    cardLabel_->textColor = Color::white();
    cardLabel_->alignment = TextAlignment::Right;
    root->addSubview(cardLabel_);
    setView(root);
    layout();

    // The tap closure holds only a weak reference, so the button does not keep the screen alive. A
    // tap that arrives after the screen is gone does nothing.
    std::weak_ptr<Screen> weak = weak_from_this();
    quitButton_->addTap([weak] {
        if (auto s = std::static_pointer_cast<DevicePreviewController>(weak.lock()))
            s->quitAction();
    });
}

void DevicePreviewController::layout()
{
    Size size = Window::key() ? Window::key()->size() : Size{375, 667};
    view()->setFrame(Rect{{0, 0}, size});
    // The status row along the top, away from the middle of the picture.
    quitButton_->setFrame(makeRect(0, 20, 44, 44));
    // The name row sits between 50-point margins on both sides. On a 375-wide window it starts at
    // x 50 and is 275 wide.
    nameLabel_->setFrame(makeRect(50, 26, size.width - 100, 32));
    // The battery icon is pinned to the right edge. At width 375 it starts at x 331 and ends at
    // 367, which leaves 8 points to the edge.
    batteryImage_->setFrame(makeRect(size.width - 44, 32, 36, 18));
    // The card line sits on a second row at y 64, under the quit button's 44-point height. It ends
    // 8 points from the right edge, like the battery icon.
    cardLabel_->setFrame(makeRect(20, 64, size.width - 28, 24));
}

void DevicePreviewController::viewDidAppear(bool animated)
{
    Screen::viewDidAppear(animated);
    // Events are bound here and unbound in viewWillDisappear, so they arrive only while the screen
    // is in view. The refreshStatus call that follows fills the labels at once instead of waiting
    // for the first event.
    listener_.bindPreviewEventListener(std::dynamic_pointer_cast<OnPreviewEventListener>(shared_from_this()));
    refreshStatus();
}

void DevicePreviewController::viewWillDisappear(bool animated)
{
    Screen::viewWillDisappear(animated);
    listener_.unbindPreviewEventListener();
}

// Every event is logged, but only the four status events go on to a refresh. The refresh is posted
// to the main queue rather than run on the calling thread, and a screen that is gone by then is
// skipped.
void DevicePreviewController::handlePreivewEvent(int event, int)
{
    platform::logLine("preview++++++event = %d", event);
    if (event != PreviewEventBatteryLevel && event != PreviewEventSDCardFull && event != PreviewEventCaptureComplete &&
        event != PreviewEventTimelapseStop)
        return;
    std::weak_ptr<Screen> weak = weak_from_this();
    platform::MainQueue::shared().post([weak] {
        if (auto s = std::static_pointer_cast<DevicePreviewController>(weak.lock()))
            s->refreshStatus();
    });
}

void DevicePreviewController::refreshStatus()
{
    std::weak_ptr<Screen> weak = weak_from_this();
    // The camera queries run on a background queue. Only their copied results travel to the main
    // queue, which is where the labels are set.
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [weak] {
        SDKSession &session = SDKSession::getInstance();
        std::string name = session.mCameraInfo()->getCameraName().value_or("");
        auto control = session.mCameraControl();
        int battery = control->getCurrentBatteryLevel();
        // A positive card value means a card is present, zero means none, and a negative value
        // means the query failed. Free space is asked only when the value is positive; otherwise
        // freePhotos stays 0, and cardStatusText returns before using it.
        int card = control->isSDCardExist();
        int freePhotos = card > 0 ? control->getFreeSpaceInImages() : 0;
        platform::MainQueue::shared().post([weak, name, battery, card, freePhotos] {
            auto s = std::static_pointer_cast<DevicePreviewController>(weak.lock());
            if (!s)
                return;
            // An empty or absent camera name falls back to the localized app name.
            s->nameLabel_->text = name.empty() ? platform::L("app_name") : name;
            s->batteryImage_->imageName = Utils::getBatteryImage(battery);
            s->cardLabel_->text = cardStatusText(card, freePhotos);
        });
    });
}

// Only the first "%d" in the format is replaced, and any other specifier is left as text. For
// example, a format "Free: %d" with freePhotos 120 gives "Free: 120". A format without "%d" is
// returned unchanged.
std::string DevicePreviewController::cardStatusText(int card, int freePhotos)
{
    if (card == 0)
        return platform::L("sdcard_missing");
    if (card < 0)
        return platform::L("sdcard_can_not_access");
    // The format comes from the string table: only its one %d is filled in.
    std::string format = platform::L("camera_free_photos");
    std::size_t at = format.find("%d");
    if (at == std::string::npos)
        return format;
    return format.substr(0, at) + std::to_string(freePhotos) + format.substr(at + 2);
}

void DevicePreviewController::handleDisconnected()
{
    // Only the preview events are dropped here. Destroying the session and dismissing the
    // container are left to the caller.
    listener_.unbindPreviewEventListener();
}

void DevicePreviewController::applicationEnterBack()
{
    leaveCamera();
}

void DevicePreviewController::applicationBecomeActive()
{
    // The rebind happens only when the view exists, the screen is still inside a container and
    // nothing is bound yet. This way a return to the foreground never binds twice.
    if (isViewLoaded() && navigationContainer() && !listener_.previewBound())
        listener_.bindPreviewEventListener(std::dynamic_pointer_cast<OnPreviewEventListener>(shared_from_this()));
}

void DevicePreviewController::quitAction()
{
    leaveCamera();
}

// Events are unbound first, then the container's connection watch is removed, so that neither one
// hears the session ending. The session is destroyed on a background queue, and the container is
// dismissed without waiting for that to finish.
void DevicePreviewController::leaveCamera()
{
    listener_.unbindPreviewEventListener();
    auto *container = dynamic_cast<CameraNavigationController *>(navigationContainer());
    if (container)
        container->deleConnectionListener();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default,
                                           [] { SDKSession::getInstance().destroySession(); });
    if (container)
        container->dismiss(true);
}

void DevicePreviewController::screenRotationAction()
{
    // The layout runs only once the view is loaded, because layout() uses the subviews that
    // loadView creates.
    if (isViewLoaded())
        layout();
}

}  // namespace tavrix
