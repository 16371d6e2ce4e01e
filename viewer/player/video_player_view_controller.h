// The local video player: one panoramic video of the application's album played as an
// interactive panorama through the project's own engine (SPHVideoPlayer), one picture pulled
// per rendered frame, with play and pause, a position slider, and a new player when the engine
// starves.
//
// Everything runs on the main thread. The presenter hands over the item's record buffer
// (MarkBufferTarget) and selects the item in the album list before the view loads; the mark
// read runs on a global queue on its own copy of the buffer, the album look-up too, and the
// player is made on the main queue. The queues, the notification centre, the window and the
// album's selection are those of the application's context the screen is made with.
//
// Life: loading (spinner, mark data) -> asset -> player preparing -> playing (drawing) <->
// paused -> the end closes the screen. Background: paused with needRestart; foreground: drawing
// again, paused until play. Starvation: a new player on the same asset, resuming where the last
// picture was handed out.
#pragma once

#include <viewer/base_gl_controller.h>
#include "player/player_bars.h"
#include <viewer/player/sph_video_player.h>

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/seams.h>

#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/photo_library.h>
#include <platform/ui/view.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavrix {

class VideoPlayerViewController : public BaseGLController,
                                  public PlayerBars,
                                  public SPHVideoPlayerDelegate,
                                  public MarkBufferTarget {
public:
    static constexpr std::size_t kMarkBufferSize = 8000;
    static constexpr double kSeekSettle = 0.5;

    /// `context`: the album's selected video (its seams), the queues, the notification centre
    /// and the window the screen uses.
    explicit VideoPlayerViewController(AppContextRef context);
    ~VideoPlayerViewController() override;

    void setMarkBufferData(const std::vector<std::uint8_t> &data) override { markBufferData_ = data; }

    // ---- Actions ----
    void playpauseAction() override;
    /// `withSender` is the back button; the end of the video leaves without one.
    void backAction(bool withSender) override;
    void sliderBegin() override;
    void sliderValueChanged() override;
    void sliderEnd() override;
    void upsideDownAction();
    void modeChangeAction(platform::ui::Button *sender) { onModeChangeAction(sender); }
    void gyroSwitcherAction() { toggleGyroEnable(); }
    void onTapGesture() override { BaseGLController::onTapGesture(); }

    // ---- Renderer ----
    void fetchDataFeedBack(bool success) override;
    void update() override;

    // ---- SPHVideoPlayerDelegate ----
    void isReadyToPlay() override;
    void playFinished() override;
    void progressDidUpdate(double fraction) override;
    void progressTimeChanged(double seconds) override;
    void playerHasNoBuffer() override;

    // ---- Application ----
    void didEnterBackground();
    void willEnterForeground();

    // ---- State (tests read it) ----
    SPHVideoPlayer *videoPlayer() const { return videoPlayer_.get(); }
    double videoDuration() const { return videoDuration_; }
    bool isSeeking() const { return isSeeking_; }
    bool needRestart() const { return needRestart_; }
    std::shared_ptr<AlbumVideoItem> currentVideo() const { return currentVideo_; }
    const std::optional<platform::PhotoAsset> &mediaAsset() const { return mediaAsset_; }
    /// Item time of the last picture handed to the renderer.
    double lastFrameTime() const { return lastFrameTime_; }
    /// Its own layout for the turned window (layoutViews).
    void viewWillTransitionToSize(platform::ui::Size size) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    const AppContextRef context_;  // never null
    const AppSeamsRef seams_;      // the context's
    std::shared_ptr<VideoPlayerViewController> self();
    void buildViews();
    void layoutViews(platform::ui::Size size);
    void requestAsset();
    void setUpVideoPlayer();
    void setNewTextureFromVideoPlayer();
    void clearPlayer();
    void setupAppNotification();
    void removeNotifications();
    void showPlaying(bool playing);

    std::optional<platform::PhotoAsset> mediaAsset_;
    std::shared_ptr<SPHVideoPlayer> videoPlayer_;
    double videoDuration_ = 0;
    std::shared_ptr<AlbumVideoItem> currentVideo_;
    bool isSeeking_ = false;
    int lastOrientation_ = 0;
    bool needRestart_ = false;
    std::vector<std::uint8_t> markBuffer_;      // this screen's copy; each fetch reads its own
    std::vector<std::uint8_t> markBufferData_;  // as the presenter gave it
    double lastFrameTime_ = 0;
    double resumeAt_ = 0;  // where a rebuilt player goes on
    std::unique_ptr<platform::Timer> seekTimer_;
    bool turnedWindow_ = false;  // this screen turned the window to landscape
    bool appeared_ = false;      // on screen: its presentation has ended
    bool readyWhileHidden_ = false;  // the player became ready during the presentation
};

}  // namespace tavrix
