// The export screen: one album photo or video shown as a panorama, a trim range with preview for
// a video, quality and rotation choices, and the export through the screen's ControlCenter with a
// pulsing stop button, a progress bar and a time-left estimate; the finished file goes to the
// album "Tavrix 360" and to the share sheet.
//
// Made by storyboard ("Converter", "ConvertNavigation"): a VXNavigationController whose top
// screen is this one. The presenter gives it the album item (setAlbumItem), its export copy
// (setLocalFileURL), the render type and the item's record buffer (setMarkBufferData) before the
// view loads.
//
// The screen is a shell over its ExportFlow (export_flow.h), which holds the rules of exporting,
// stopping, leaving, the album save and the time left; the screen builds the views, runs the
// video preview and renders what the flow tells it (ExportFlowOutput). The flow's port is the
// screen's ControlCenter, the file deletions and the album (ControlCenterExportPort, in
// export_port.cpp beside the flow).
//
// Threads. Everything runs on the main thread except: the export itself (the ControlCenter's
// worker), which reports progress through post_convert_progress and the notification
// kConvertProgressNotification, delivered on that worker (the flow stores the percent there and
// moves the interface update to the main queue); and the album save of a finished export (a
// global queue, its result shown on the main queue). The time left counts the seconds of a video
// export on the flow's timer, on the main queue.
//
// Stops. A stop confirmed from the convert button (alert tag 0) or from the back button (tag 1)
// marks the export stopped: its finish then only deletes the output and resets the controls,
// whatever the export's state (a photo export cannot be interrupted and runs to its end).
#pragma once

#include <export/convert/export_flow.h>
#include <export/convert/segmented_control.h>
#include <export/queue/control_center.h>
#include <export/slider/vx_custom_slider.h>

#include <viewer/base_gl_controller.h>
#include <pano/mesh.h>
#include <media/items/common_media.h>
#include <viewer/player/sph_video_player.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/seams.h>

#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

/// The export progress notification: its object is the percent (0 to 100) as a float.
inline constexpr const char *kConvertProgressNotification = "com.belmar.Tavrix360.progress";

/// The export screen's progress function: posts kConvertProgressNotification with `percent` on
/// the calling thread, on `user`, the platform::NotificationCenter of the screen's context (the
/// one its port registers); nothing is posted without one.
void post_convert_progress(void *user, float percent);

class ConvertViewController : public BaseGLController,
                              public SPHVideoPlayerDelegate,
                              public VXCustomSliderDelegate,
                              public LocalFileTarget,
                              public MarkBufferTarget,
                              public AlbumItemTarget,
                              public ExportFlowOutput {
public:
    /// `context`: the share sheet the exported video is shared through, the queues, the
    /// notification centre and the album of the export.
    explicit ConvertViewController(AppContextRef context);
    ~ConvertViewController() override;

    // ---- Inputs (before the view loads) ----
    /// The export copy of the album item; a "file://" URL or a plain path.
    void setLocalFileURL(const std::string &url) override;
    /// The path of the file set by setLocalFileURL.
    const std::string &localFileURL() const { return localFilePath_; }
    void setMarkBufferData(const std::vector<std::uint8_t> &data) override { markBufferData_ = data; }
    /// The album item the file is the export copy of: its kind, size and length are the
    /// screen's. Without one the screen describes the item from the file itself.
    void setAlbumItem(const std::shared_ptr<LocalMedia> &item) override { albumItem_ = item; }
    const std::vector<std::uint8_t> &markBufferData() const { return markBufferData_; }
    /// The conversions the screen's controller calls (tests fake them); the library's by default.
    void setTranscodeEntries(TranscodeEntries entries) { entries_ = std::move(entries); }

    // ---- Outlets (made when the view loads) ----
    std::shared_ptr<platform::ui::View> topCover, seekBarLayout, bottomLayout;
    std::shared_ptr<platform::ui::Spinner> loadingBar, convertImageLoadingbar;
    std::shared_ptr<platform::ui::Button> backButton, playButton, convertButton, shareButton;
    std::shared_ptr<VXCustomSlider> vxSlider;
    std::shared_ptr<platform::ui::Label> startTimeLabel, endTimeLabel, rotationLabel, qualityLabel, timeLeftLabel;
    std::shared_ptr<SegmentedControl> rotationSegment, qualitySegment;
    std::shared_ptr<platform::ui::ProgressBar> progressView;

    // ---- State ----
    std::shared_ptr<SPHVideoPlayer> videoPlayer() const { return videoPlayer_; }
    std::shared_ptr<LocalMedia> transMedia() const { return transMedia_; }
    double startTime() const { return startTime_; }
    double endTime() const { return endTime_; }
    const std::shared_ptr<ControlCenter> &mController() const { return mController_; }
    /// The screen's rules (made when the view loads).
    const std::shared_ptr<ExportFlow> &flow() const { return flow_; }
    int timeUsed() const { return flow_ ? flow_->timeUsed() : 0; }
    double convertProgress() const { return flow_ ? flow_->convertProgress() : 0; }
    std::int64_t lastTimeLeft() const { return flow_ ? flow_->lastTimeLeft() : 0; }
    bool isPreviewOn() const { return isPreviewOn_; }
    bool isStopManually() const { return flow_ && flow_->isStopManually(); }
    const std::string &lastConvertFilePath() const;
    /// The convert button's title while an export runs ("convert_stop" and the percent).
    const std::string &convertStopTitle() const { return convertStopTitle_; }
    /// The stop button's pulse, made at the first export; attached while it pulses.
    const std::optional<platform::ui::BasicAnimation> &mAlphaAnim() const { return mAlphaAnim_; }
    bool isPulsing() const { return pulseStart_.has_value(); }
    /// A finished export is being added to the album (convert and back are off meanwhile).
    bool isSavingToAlbum() const { return flow_ && flow_->state() == ExportState::SavingToAlbum; }
    /// The last alert the screen showed (null: none yet).
    std::shared_ptr<platform::ui::Alert> lastAlert() const { return lastAlert_; }

    // ---- User actions ----
    void backAction();
    void playAction();
    void convertAction();
    void shareAction();
    void rotaionValueChanged();
    void qualityValueChanged();
    void onTapGesture() override;

    // ---- Delegate callbacks ----
    void customSliderValueChanged(VXCustomSlider *slider) override;
    void isReadyToPlay() override;
    void playFinished() override;
    void progressDidUpdate(double progress) override;
    void progressTimeChanged(double) override {}
    void playerHasNoBuffer() override;
    void downloadingProgress(double) override {}
    void alertViewClicked(platform::ui::Alert &alert, int buttonIndex);

    // ---- BaseGLController ----
    void update() override;
    void fetchDataFeedBack(bool success) override;
    bool shouldAutorotate() override { return false; }
    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }
    int preferredOrientation() override { return platform::ui::kOrientationPortrait; }

    // ---- Own steps ----
    void showImageRef();
    void setUpVideoPlayer();
    void clearPlayer();
    void setNewTextureFromVideoPlayer();
    void backToPrePage();
    void updateUI(bool running);
    void updateProgress(const platform::Notification &notification);
    /// One second of the time left (the flow's timer runs it on the main queue).
    void updateTimeLeft();
    /// Seconds left of an export `percent` done after `secondsUsed` (ExportFlow's estimate).
    static std::int64_t timeLeftEstimate(int secondsUsed, double percent)
    {
        return ExportFlow::timeLeftEstimate(secondsUsed, percent);
    }
    void showShareActivity(const std::string &path);
    void showConfirmDialog(const std::string &title, const std::string &message, int tag);
    void showAlertView(const std::string &message, int tag);

    // ---- ExportFlowOutput (what the flow has the screen show) ----
    void exportStarting(bool video) override;
    void showRunning(bool running) override;
    void showProgress(double percent) override;
    void showTimeLeft(std::int64_t seconds) override;
    void clearProgress() override;
    void stopPulse() override;
    void showSaving(bool saving) override;
    void showShare(const std::string &path) override { showShareActivity(path); }
    void hideShare() override;
    void askToStop(int tag) override;
    void withdrawStopQuestion() override;
    void showMessage(const std::string &key) override;
    void closeScreen() override;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    const AppContextRef context_;  // never null
    const AppSeamsRef seams_;
    /// Shows an alert whose buttons reach alertViewClicked() and keeps it as the last alert.
    void showAlert(const std::string &title, const std::string &message, const std::string &cancelTitle,
                   std::vector<std::string> otherTitles, int tag);
    std::shared_ptr<ConvertViewController> self();
    void layoutViews();
    void setConvertStopTitle(double percent);
    void refreshConvertTitle();
    void removeConvertAnimations();
    bool isVideo() const;

    std::string localFilePath_;
    std::vector<std::uint8_t> markBufferData_;
    std::vector<std::uint8_t> markBuffer_;  // the screen's copy, freed when it is left
    TranscodeEntries entries_ = TranscodeEntries::library();
    std::shared_ptr<ExportFlow> flow_;

    std::shared_ptr<SPHVideoPlayer> videoPlayer_;
    std::shared_ptr<LocalMedia> albumItem_;
    std::shared_ptr<LocalMedia> transMedia_;
    double startTime_ = 0, endTime_ = 0;
    bool trimRangeSet_ = false;  // the thumbs were set for the clip once; a return keeps the user's range
    std::shared_ptr<ControlCenter> mController_;
    bool isPreviewOn_ = false;
    std::optional<platform::ui::BasicAnimation> mAlphaAnim_;
    std::optional<platform::TimePoint> pulseStart_;
    bool left_ = false;  // the screen was left: a late fetch sets nothing up
    std::pair<bool, bool> enabledBeforeSave_{true, true};  // convert and back, given back after it
    std::string convertNormalTitle_, convertStopTitle_;
    std::shared_ptr<platform::ui::Alert> lastAlert_;
    std::weak_ptr<platform::ui::Alert> stopQuestion_;  // the stop question while it is up
    std::shared_ptr<platform::ui::View> shareAnchor_;
};

/// Registers ("Converter", "ConvertNavigation"): a VXNavigationController holding a new
/// ConvertViewController made with `context`.
void registerConvertScreen(AppContextRef context);

/// The export screen of a navigation controller made by registerConvertScreen (null otherwise).
std::shared_ptr<ConvertViewController> convertScreenOf(const std::shared_ptr<platform::ui::Screen> &screen);

}  // namespace tavrix
