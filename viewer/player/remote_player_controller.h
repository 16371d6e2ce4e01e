// The camera video player: a video on the camera's card played as a panorama while the camera
// streams it (JPEG pictures through the playback pump, PCM sound), with play and pause, a
// position slider that seeks, the camera's cache progress, a download of the file, and a return
// from the background at the position it left.
//
// Threads. Everything of the screen is the main thread's: iState, isSeeking, isReady and the
// views. The camera calls (start, pause, resume, seek, stop) run on global queues and hand their
// results to the main queue; player events arrive on the library's dispatcher thread and hop to
// the main queue; the pump's stop completion runs on the pump thread and hops on too.
// handleDisconnected() comes on a background queue and touches only the manager (locked) and
// the listener (thread-safe).
//
// States (iState): 0 stopped -> 1 playing <-> 2 paused; video done or a stream error -> 0.
// Leaving: back (stops the pumps, then goes), the end of the video, or the button of a fatal
// alert (tags other than 0).
#pragma once

#include <viewer/base_gl_controller.h>
#include "player/playback_manager.h"
#include "player/player_bars.h"

#include <tavrix_app/camera_screens/device_base_controller.h>
#include <tavrix_app/session/event_adaptors.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/seams.h>

#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

class RemotePlayerController : public BaseGLController,
                               public PlayerBars,
                               public OnPlayerEventListener,
                               public AlertReceiver,
                               public DisconnectAware {
public:
    /// The user default holding the position (seconds) at which the application left.
    static constexpr const char *kLastPositionKey = "lastPosition";
    static constexpr double kSliderInterval = 0.3;

    RemotePlayerController();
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
    void fetchDataFeedBack(bool success) override;
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;
    void applicationWillResignActive();
    void applicationDidBecomeActive();
    void didReceiveMemoryWarning() override;

    // ---- State (main thread; tests read it) ----
    int iState() const { return iState_; }
    bool isSeeking() const { return isSeeking_; }
    bool isReady() const { return isReady_; }
    bool isLeaving() const { return isLeaving_; }
    double videoDuration() const { return videoDuration_; }
    const std::optional<CameraFileSelection> &currentMedia() const { return currentMedia_; }
    std::shared_ptr<PlaybackManager> playbackManager() const;
    std::shared_ptr<CameraFileDownload> runningDownload() const { return downloadAction_; }
    std::shared_ptr<platform::ui::Alert> lastAlert() const { return lastAlert_; }
    bool sliderTimerRunning() const { return mTimer_ && mTimer_->isValid(); }

    // Outlets besides the players' bars.
    std::shared_ptr<platform::ui::Button> downloadBtn;
    std::shared_ptr<platform::ui::ProgressBar> cacheProgressView;

protected:
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    void buildViews();
    std::shared_ptr<RemotePlayerController> self();
    void startPlayVideo();
    /// Binds the player listener and starts the camera's file stream on a high-priority queue;
    /// then, on the main queue, hands `prepared` the manager it started and the length.
    void prepareInBackground(std::function<void(const std::shared_ptr<PlaybackManager> &, double)> prepared);
    void playbackPrepared(double duration);
    void beginPlayback();
    void restartPlay();
    void reconnected();
    void updatePlayerControll(bool paused);
    /// The play/pause button: selected while playing.
    void showPlaying(bool playing);
    void updateSlider();
    void seekToPosition(double seconds);
    void seekFinished();
    void cacheStateChange(bool caching);
    void updateCacheProgress(int value);
    void videoDone();
    void streamError();
    void startTimer();
    void stopTimer();
    void finishLeaving();
    void showMessage(const std::string &key);
    std::shared_ptr<platform::ui::Alert> showAlertView(const std::string &key, int tag);
    void setManager(std::shared_ptr<PlaybackManager> manager);
    /// The tests' environment, with a stalled stream reported as a stream error.
    PlaybackEnvironment pumpEnvironment();
    void bindListener();
    void unbindListener();
    void observeApplication();
    void stopObserving();

    PlaybackEnvironment environment_;
    std::optional<CameraFileSelection> currentMedia_;
    double videoDuration_ = 0;
    int iState_ = 0;
    bool isSeeking_ = false;
    bool isReady_ = false;
    bool isLeaving_ = false;
    bool streamFailed_ = false;  // a stream error was reported: its alert's button leaves
    mutable std::mutex managerMutex_;  // guards mPlaybackMgr_ (handleDisconnected reads it off main)
    std::shared_ptr<PlaybackManager> mPlaybackMgr_;
    std::shared_ptr<SDKEventListener> playEventListener_;  // thread-safe; set once at load
    std::unique_ptr<platform::Timer> mTimer_;
    std::shared_ptr<CameraFileDownload> downloadAction_;
    std::shared_ptr<platform::ui::Alert> lastAlert_;
};

}  // namespace tavrix
