// DevicePreviewController: the camera side's live view. It shows the camera's live picture as a
// panorama (H264PreviewManager's pump into the renderer), takes photos, records videos and
// time-lapses with their sounds, clock and card checks, switches the action mode, shows battery,
// card and resolution, opens the camera's media library and settings, and closes the camera side.
//
// The screen is a facade: its rules (what a press, a camera event or a camera answer does in
// which state) live in LiveViewFlow; the screen builds the views, forwards its buttons, hooks and
// events to the flow, renders what the flow tells it (LiveViewDisplay) and keeps the view-mode
// buttons and the renderer's layout. Its camera calls reach the session's wrappers, the preview
// manager and the event listener through a LiveViewCameraPort adapter (SessionLiveViewPort, in
// live_view_port.cpp beside the flow).
//
// Threads. Everything runs on the main thread, which never asks the camera: the flow runs every
// camera call on global queues and finishes it on the main queue. Preview events arrive on the library's
// dispatcher thread: only their log line is written there, the rest runs on the main queue.
// handleDisconnected (a background queue) and handlePreviewFailed (the pump's thread) hop on.
#pragma once

#include <viewer/base_gl_controller.h>
#include <live/h264_preview_manager.h>
#include <live/live_source.h>
#include <live/live_view_flow.h>
#include <viewer/live/live_view_screens.h>

#include <tavrix_app/camera_screens/device_base_controller.h>
#include <tavrix_app/session/event_adaptors.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/main_queue.h>
#include <platform/ui/alert.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

enum PreviewActionMode : int {
    PreviewActionModePhoto = LiveViewModePhoto,
    PreviewActionModeVideo = LiveViewModeVideo,
    PreviewActionModeTimelapse = LiveViewModeTimelapse,
};

class SessionLiveViewPort;

class DevicePreviewController : public BaseGLController,
                                public LivePreviewTarget,
                                public OnPreviewEventListener,
                                public AlertReceiver,
                                public EnterBackAware,
                                public BecomeActiveAware,
                                public DisconnectAware,
                                public CameraLostAware,
                                public RotationAware,
                                private LiveViewDisplay {
public:
    static constexpr int kModeButtonSpacing = 52;

    /// `context`: the queues, window, sounds and camera the screen uses. `environment` reaches the camera (tests script it); the default is the session's.
    explicit DevicePreviewController(AppContextRef context, LiveEnvironment environment = {});
    ~DevicePreviewController() override;

    // ---- Hooks from outside ----
    /// Logs the event and its meaning on the calling thread, handles it on the main queue.
    void handlePreivewEvent(int event, int value) override;
    /// The pump's decoder could not start: "connect_camera_error" (tag 2) on the main queue.
    void handlePreviewFailed() override;
    /// The pump's stream stopped or never sent a picture (the pump's thread): the camera is
    /// taken for lost, in the camera side's one alert, on the main queue.
    void handlePreviewStalled() override;
    /// The camera side shows the camera lost (main queue): the clock and the pump stop.
    void cameraLostShown() override;
    /// The container's connection loss (background queue).
    void handleDisconnected() override;
    void applicationEnterBack() override;
    void applicationBecomeActive() override;
    void screenRotationAction() override;
    void fetchDataFeedBack(bool success) override;
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;

    // ---- Pictures (LivePreviewTarget) ----
    void setIsReadyToDraw(bool ready) override;
    void displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame) override;
    void setupTextureWithImage(std::shared_ptr<const platform::Image> image) override;

    // ---- Button actions ----
    void takeAction();
    void takeModeSwitch();
    void mediaLibraryAction();
    void settingAction();
    void disconnectAction();
    void previewModeIndicatorAction();
    void ballModeAction();
    void domeModeAction();
    void planetModeAction();
    void glassModeAction();
    void resetButtonAction();
    void upsideDownAction();
    void sensorSwicher();

    // ---- Operations ----
    void handlePreviewStart();
    int getPreviewMode(int actionMode) const;
    void updateUI();
    /// "W x H" -> W * H / 1e6 in single precision, rounded; 0 for a size that is not two numbers.
    static int calcImageSizeToMB(const std::string &size);
    /// The movie indicator's image for a video size.
    static std::string movieIndicatorImage(const std::string &videoSize);
    void handlePhotoCaptureComplete();
    void handleTimelapseTimeup();
    void handleSDCardisFull();
    void updateTimeLabel();
    void updateDeviceBatteryLevel();
    void setVRModeEnable(bool on);
    void setWidgetAlpha(double alpha);
    void quitAndClean();

    // ---- State (tests) ----
    LiveViewState liveViewState() const { return flow_->state(); }
    int actionMode() const { return flow_->actionMode(); }
    int lastMode() const { return mlastMode_; }
    bool isCameraBusy() const { return flow_->isCameraBusy(); }
    bool isReady() const { return flow_->isReady(); }
    bool isQuitting() const { return flow_->isQuitting(); }
    bool isSDCardFullWarn() const { return flow_->cardFullWarned(); }
    /// The library or settings is being opened (a second press is refused).
    bool clickSaveMark() const { return flow_->state() == LiveViewState::Opening; }
    int totalTimes() const { return flow_->totalTimes(); }
    bool clockRunning() const { return countTimer_ != nullptr; }
    bool leftTimerRunning() const { return leftTimer_ != nullptr; }
    bool isBlinking() const { return blinking_; }
    bool previewBound() const { return previewListener_->previewBound(); }
    std::shared_ptr<H264PreviewManager> previewManager() const { return mPreviewMgr_; }
    /// The take button's images for its normal, highlighted and selected states.
    struct TakeImages {
        std::string normal, highlighted, selected;
    };
    const TakeImages &takeImages() const { return takeImages_; }
    /// Pictures handed to the renderer so far (main thread).
    int picturesShown() const { return picturesShown_; }
    /// The last picture handed to the renderer.
    std::shared_ptr<const platform::Nv12Frame> lastPicture() const { return lastPicture_; }
    /// The alert shown last (tests press its buttons).
    std::shared_ptr<platform::ui::Alert> lastAlert() const { return lastAlert_; }

    // Outlets.
    std::shared_ptr<platform::ui::View> bottomView, timeLabelView;
    std::shared_ptr<platform::ui::Button> mediaLibraryButton, takeButton, takeModeSwitcher, settingButton,
        sensorSwitcher, upsideSwitcher, previewModeIndicator, p_ballMode, p_glassMode, p_domeMode, p_planetMode,
        resetButton, backButton;
    std::shared_ptr<platform::ui::ImageView> batteryIndicator, timelapseIndicator, resolutionIndicator;
    std::shared_ptr<platform::ui::Label> timeLabel, deviceLeftSpaceLabel;
    std::shared_ptr<platform::ui::Spinner> loadingBar;

    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override
    {
        return platform::ui::kOrientationPortrait | platform::ui::kOrientationMaskLandscape;
    }
    int preferredOrientation() override { return platform::ui::kOrientationPortrait; }
    /// Its own layout for the turned window (the GL view follows on the turn's notice, or when it
    /// appears).
    void viewWillTransitionToSize(platform::ui::Size size) override;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void update() override;

private:
    using Self = std::weak_ptr<platform::ui::Screen>;
    static std::shared_ptr<DevicePreviewController> lock(const Self &weak);
    Self weakSelf() { return weak_from_this(); }
    std::weak_ptr<LivePreviewTarget> weakTarget();

    void layout();
    void initialParams();
    /// Tells the port the container this screen sits in (its connection listener).
    void syncContainer();
    void setTakeImages(TakeImages images);
    void applyTakeButtonState();
    void setTakeButtonSelected(bool selected);
    void startBlink();
    void stopBlink();
    void setButtonsEnabled(bool enabled);
    void showAlertView(const std::string &key, int tag);
    void showConfirmDialog(const std::string &key, int tag);
    void foldModeButtons(bool animated);
    /// The folded indicator's picture: the projection the view shows (glasses: unchanged).
    void showModeOnIndicator();
    void showModeButtons();
    void placeModeButtons();
    bool isPortrait() const;

    // ---- What the flow shows (LiveViewDisplay) ----
    void showAlert(const std::string &key, int tag) override { showAlertView(key, tag); }
    void showConfirm(const std::string &key, int tag) override { showConfirmDialog(key, tag); }
    void showToast(const std::string &key) override;
    void playSound(const std::string &name) override;
    void setSpinner(bool on) override;
    void setControlsEnabled(bool enabled) override { setButtonsEnabled(enabled); }
    void setTakeEnabled(bool enabled) override;
    void showIndicators(const LiveViewIndicators &indicators) override;
    void showRecording(bool on) override;
    void setBlinking(bool on) override;
    void showClock(int seconds) override;
    void runClock(bool on) override;
    void showLeftSpace(const std::string &text) override;
    void showBattery(int level) override;
    LiveViewPanorama panoramaForStream() override;
    std::function<bool()> prepareScreen(bool library, bool timelapseOn) override;
    void closeCameraSide(bool stopSpinner) override;
    void releaseDrawing() override;
    void showCameraLost() override;

    const LiveEnvironment env_;
    std::shared_ptr<H264PreviewManager> mPreviewMgr_;
    // Shared with the background tasks that unbind it (they never hold the screen itself).
    const std::shared_ptr<SDKEventListener> previewListener_;
    const std::shared_ptr<SessionLiveViewPort> port_;
    const std::shared_ptr<LiveViewFlow> flow_;

    // Main thread only.
    int mlastMode_ = GLModeBall;
    bool modeButtonsShown_ = false;
    std::unique_ptr<platform::Timer> countTimer_;
    std::unique_ptr<platform::Timer> leftTimer_;
    bool blinking_ = false;
    platform::TimePoint blinkStart_{};
    TakeImages takeImages_;
    int picturesShown_ = 0;
    std::shared_ptr<const platform::Nv12Frame> lastPicture_;
    std::shared_ptr<platform::ui::Alert> lastAlert_;
};

}  // namespace tavrix
