// The live view's stand-in until the panorama live view replaces it: the connected camera's
// name, battery and card on the camera side's background, kept current by the camera's
// preview events. It draws no stream and no panorama.
#pragma once

#include <camera/device_base_controller.h>

#include <session/event_adaptors.h>
#include <shell/navigation.h>
#include <shell/screen_targets.h>

#include <platform/ui/widgets.h>

#include <atomic>
#include <memory>

namespace tavrix {

class DevicePreviewController : public platform::ui::Screen,
                                public RenderTypeTarget,
                                public OnPreviewEventListener,
                                public EnterBackAware,
                                public BecomeActiveAware,
                                public DisconnectAware,
                                public RotationAware {
public:
    DevicePreviewController() : Screen("DevicePreview") {}

    void setRenderType(int renderType) override { renderType_ = renderType; }
    int renderType() const { return renderType_; }

    /// Logs "preview++++++event = %d"; 1, 2, 4 and 7 refresh the status on the main queue.
    /// Dispatcher thread.
    void handlePreivewEvent(int event, int value) override;
    /// Background queue: unbinds the preview events.
    void handleDisconnected() override;
    /// Unbinds, removes the connection watch, destroys the session off the main queue and
    /// leaves the camera side, animated.
    void applicationEnterBack() override;
    void applicationBecomeActive() override;
    void screenRotationAction() override;
    /// The quit button: as going to the background.
    void quitAction();
    /// Reads name, battery and card off the main queue and shows them on it.
    void refreshStatus();
    /// The card line: "sdcard_missing" for 0, "sdcard_can_not_access" below 0 (the query
    /// failed), else the photos that still fit.
    static std::string cardStatusText(int card, int freePhotos);

    bool previewBound() const { return listener_.previewBound(); }
    std::shared_ptr<platform::ui::Label> nameLabel() const { return nameLabel_; }
    std::shared_ptr<platform::ui::ImageView> batteryImage() const { return batteryImage_; }
    std::shared_ptr<platform::ui::Label> cardLabel() const { return cardLabel_; }
    std::shared_ptr<platform::ui::Button> quitButton() const { return quitButton_; }

    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override
    {
        return platform::ui::kOrientationPortrait | platform::ui::kOrientationMaskLandscape;
    }

protected:
    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void layout();
    void leaveCamera();

    std::atomic<int> renderType_{RenderTypeImage};
    SDKEventListener listener_;
    std::shared_ptr<platform::ui::Label> nameLabel_;
    std::shared_ptr<platform::ui::ImageView> batteryImage_;
    std::shared_ptr<platform::ui::Label> cardLabel_;
    std::shared_ptr<platform::ui::Button> quitButton_;
};

}  // namespace tavrix
