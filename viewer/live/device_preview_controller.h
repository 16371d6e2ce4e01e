// DevicePreviewController: the camera side's live view. It shows the camera's live picture as a
// panorama (H264PreviewManager's pump into the renderer), takes photos, records videos and
// time-lapses with their sounds, clock and card checks, switches the action mode, shows battery,
// card and resolution, opens the camera's media library and settings, and closes the camera side.
//
// Threads. Everything runs on the main thread. Camera calls that block run on global queues
// (high priority for stream starts, default for the take button's card checks, capture and
// recording, low for the teardown) and come back on the main queue; the completion of a pump
// stop runs on the pump's thread and hops on itself. Preview events arrive on the library's
// dispatcher thread: only their log line is written there, the rest runs on the main queue.
//
// Life: loaded -> appearing (stream starting, not ready) -> ready (pump running) <-> busy
// (photo, recording, time-lapse, mode switch) -> left for the library or settings (pump and
// stream stopped; coming back restarts both) -> closed (teardown: pump, listeners, stream,
// session, GL, container dismissed).
#pragma once

#include <viewer/base_gl_controller.h>
#include <live/h264_preview_manager.h>
#include <live/live_source.h>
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
    PreviewActionModePhoto = 0,
    PreviewActionModeVideo = 1,
    PreviewActionModeTimelapse = 2,
};

class DevicePreviewController : public BaseGLController,
                                public LivePreviewTarget,
                                public OnPreviewEventListener,
                                public AlertReceiver,
                                public EnterBackAware,
                                public BecomeActiveAware,
                                public DisconnectAware,
                                public RotationAware {
public:
    static constexpr int kModeButtonSpacing = 52;
    static constexpr int kPropertyRecordingSeconds = 0xD7FD;
    static constexpr int kPropertyCardClass = 0xD7F2;

    /// `environment` reaches the camera (tests script it); the default is the session's.
    explicit DevicePreviewController(LiveEnvironment environment = {});
    ~DevicePreviewController() override;

    // ---- Hooks from outside ----
    /// Logs "preview++++++event = %d" on the calling thread, handles it on the main queue.
    void handlePreivewEvent(int event, int value) override;
    /// The pump's decoder could not start: "connect_camera_error" (tag 2) on the main queue.
    void handlePreviewFailed() override;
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
    /// The take button's actions once the card checks are back: `freeImages` and `remainSeconds`
    /// are the camera's answers (read on a global queue by takeAction).
    void takePhotoAction(int freeImages);
    void takeVideoAction(int remainSeconds);
    void takeTimelapseAction(int remainSeconds);
    void handlePhotoCaptureComplete();
    void handleTimelapseTimeup();
    void handleSDCardisFull();
    void hanldeVideoCapture(bool on);
    void updateTimeLabel();
    bool isSDCardSupport();
    void updateDeviceBatteryLevel();
    void setVRModeEnable(bool on);
    void setWidgetAlpha(double alpha);
    void quitAndClean();

    // ---- State (tests) ----
    int actionMode() const { return mCurrentActionMode_; }
    int lastMode() const { return mlastMode_; }
    bool isCameraBusy() const { return isCameraBusy_; }
    bool isReady() const { return isReady_; }
    bool isQuitting() const { return willQuit_; }
    bool isSDCardFullWarn() const { return isSDCardFullWarn_; }
    bool clickSaveMark() const { return clickSaveMark_; }
    int totalTimes() const { return totalTimes_; }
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
    void bindPreviewListener();
    void previewStarted(bool started);
    void stopRecording(bool force);
    void recordingStarted(bool accepted);
    void setTakeImages(TakeImages images);
    void applyTakeButtonState();
    void setTakeButtonSelected(bool selected);
    void startBlink();
    void stopBlink();
    void setButtonsEnabled(bool enabled);
    void openScreen(const std::string &identifier, bool timelapse);
    void teardown();
    void closeCameraSide();
    void restartAfterRefusedPhoto();
    /// Starts the photo mode's stream and pump again after a shot, then frees the take button.
    /// `afterCapture`: first shows the card's new free count, and alerts "operation_failed" when
    /// the stream does not start.
    void restartPhotoPreview(bool afterCapture);
    void takeRecordingAction(bool timelapse, int remainSeconds);
    /// What takeAction asked the camera (on a global queue) and what it answered.
    struct TakeChecks {
        int mode = PreviewActionModePhoto;
        bool recording = false;  // busy when asked: the press stops the recording
        int card = 0;            // isSDCardExist: 1 present, 0 missing, negative unknown
        int freeImages = 0;      // photo mode
        int remainSeconds = 0;   // a recording to start
    };
    void takeChecked(const TakeChecks &checks);
    void showAlertView(const std::string &key, int tag);
    void showConfirmDialog(const std::string &key, int tag);
    void foldModeButtons(bool animated);
    /// The folded indicator's picture: the projection the view shows (glasses: unchanged).
    void showModeOnIndicator();
    void showModeButtons();
    void placeModeButtons();
    bool isPortrait() const;
    std::string freeImagesText(int free) const;

    const LiveEnvironment env_;
    std::shared_ptr<H264PreviewManager> mPreviewMgr_;
    // Shared with the background tasks that unbind it (they never hold the screen itself).
    const std::shared_ptr<SDKEventListener> previewListener_ = std::make_shared<SDKEventListener>();

    // Main thread only.
    int mCurrentActionMode_ = PreviewActionModePhoto;
    int mlastMode_ = GLModeBall;
    bool isCameraBusy_ = false;
    bool isReady_ = false;
    bool willQuit_ = false;
    bool isSDCardFullWarn_ = false;
    bool clickSaveMark_ = false;
    bool isPhotoCaptureCompleted_ = false;
    bool takeChecking_ = false;  // the take button's card checks are out on a global queue
    bool modeButtonsShown_ = false;
    int totalTimes_ = 0;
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
