// The camera video player: a video on the camera's card played as a panorama while the camera
// streams it (JPEG pictures through the playback pump, PCM sound), with play and pause, a
// position slider that seeks, the camera's cache progress, a download of the file, and a return
// from the background at the position it left.
//
// The screen is a shell over its RemotePlaybackFlow (remote_playback_flow.h), which holds the
// rules of starting, play and pause, seeking, the player events, leaving and the background; the
// screen builds the views, runs the slider timer and the download and renders what the flow
// tells it. The flow's port is the camera session with the stream's pumps (SessionPlaybackPort,
// in remote_playback_port.cpp beside the flow).
//
// Threads. Everything of the screen and its flow is the main thread's. The camera calls (start,
// pause, resume, seek, a new session) run on global queues and hand their results to the main
// queue; player events arrive on the library's dispatcher thread and hop to the main queue; the
// pump's stop completion runs on the pump thread and hops on too. handleDisconnected() comes on a
// background queue and touches only the port's manager (locked) and listener (thread-safe).
//
// States (iState): 0 stopped -> 1 playing <-> 2 paused; video done or a stream error -> 0.
// Leaving: back (stops the pumps, then goes), the end of the video, or the button of a fatal
// alert (tags other than 0).
#pragma once

#include <viewer/base_gl_controller.h>
#include "player/playback_manager.h"
#include "player/player_bars.h"
#include "player/remote_playback_flow.h"

#include <tavrix_app/camera_screens/device_base_controller.h>
#include <tavrix_app/session/event_adaptors.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/seams.h>

#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

class RemotePlayerController : public BaseGLController,
                               public PlayerBars,
                               public OnPlayerEventListener,
                               public AlertReceiver,
                               public DisconnectAware,
                               public CameraLostAware,
                               public RemotePlaybackOutput {
public:
    /// The user default holding the position (seconds) at which the application left.
    static constexpr const char *kLastPositionKey = "lastPosition";
    static constexpr double kSliderInterval = 0.3;

    /// `context`: the selected camera file, the download job and the thumbnail cache (its seams)
    ///.
    explicit RemotePlayerController(AppContextRef context);
    ~RemotePlayerController() override;

    /// What the pumps run against (tests); set before the view loads.
    void setPlaybackEnvironment(PlaybackEnvironment environment) { environment_ = std::move(environment); }

    // ---- Actions ----
    /// `withSender`: the back button (stop the pumps first); without: a fatal alert's button.
    void backAction(bool withSender) override;
    void playpauseAction() override;
    void downloadAction();
    void sliderBegin() override;
    void sliderValueChanged() override;
    void sliderEnd() override;
    void onTapGesture() override;

    // ---- Hooks ----
    /// Library thread: hops to the main queue; only 8 to 11 are handled.
    void handlePlayerEvent(int event, int value) override;
    /// Background queue: the camera is gone.
    void handleDisconnected() override;
    /// The camera side shows the camera lost (main queue): the pumps and the timer stop.
    void cameraLostShown() override;
    void fetchDataFeedBack(bool success) override;
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void didReceiveMemoryWarning() override;

    // ---- State (main thread; tests read it) ----
    /// The screen's rules (made when the view loads).
    const std::shared_ptr<RemotePlaybackFlow> &flow() const { return flow_; }
    int iState() const { return flow_ ? flow_->iState() : 0; }
    bool isSeeking() const { return flow_ && flow_->isSeeking(); }
    bool isReady() const { return flow_ && flow_->isReady(); }
    bool isLeaving() const { return flow_ && flow_->isLeaving(); }
    double videoDuration() const { return flow_ ? flow_->videoDuration() : 0; }
    const std::optional<CameraFileSelection> &currentMedia() const { return currentMedia_; }
    std::shared_ptr<PlaybackManager> playbackManager() const;
    std::shared_ptr<CameraFileDownload> runningDownload() const { return downloadAction_; }
    std::shared_ptr<platform::ui::Alert> lastAlert() const { return lastAlert_; }
    bool sliderTimerRunning() const { return mTimer_ && mTimer_->isValid(); }

    // Outlets besides the players' bars.
    std::shared_ptr<platform::ui::Button> downloadBtn;
    std::shared_ptr<platform::ui::ProgressBar> cacheProgressView;

    // ---- RemotePlaybackOutput (what the flow has the screen show) ----
    void showBusy(bool busy) override;
    void showPreparing(bool restart) override;
    void showDuration(double seconds) override;
    bool hasModels() override { return !modelsArray().empty(); }
    void fetchMarkData() override;
    void showStarted(bool restart) override;
    void showResumeAt(double fraction) override;
    /// The play/pause button: selected while playing.
    void showPlaying(bool playing) override;
    void showFatal(const std::string &key) override;
    void hideBars() override;
    void stopTimer() override;
    void showEnded() override;
    void showCacheProgress(float fraction) override;
    void seekRefused() override;
    void showRefused() override;
    void showLeaving() override;
    void showCameraLost() override;
    void close() override;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    const AppContextRef context_;  // never null
    const AppSeamsRef seams_;      // the context's
    class SessionPlaybackPort;
    friend class SessionPlaybackPort;

    void buildViews();
    std::shared_ptr<RemotePlayerController> self();
    void updateSlider();
    void startTimer();
    void showMessage(const std::string &key);
    std::shared_ptr<platform::ui::Alert> showAlertView(const std::string &key, int tag);
    /// The tests' environment, with a stalled stream reported as a stream error.
    PlaybackEnvironment pumpEnvironment();
    void observeApplication();
    void stopObserving();

    PlaybackEnvironment environment_;
    std::optional<CameraFileSelection> currentMedia_;
    std::shared_ptr<SessionPlaybackPort> port_;  // the camera session and the pumps (set once at load)
    std::shared_ptr<RemotePlaybackFlow> flow_;
    std::unique_ptr<platform::Timer> mTimer_;
    std::shared_ptr<CameraFileDownload> downloadAction_;
    std::shared_ptr<platform::ui::Alert> lastAlert_;
};

}  // namespace tavrix
