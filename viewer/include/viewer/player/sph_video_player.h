// Plays a local video file and hands out its decoded pictures as NV12 frames for the panorama
// renderer, one per rendered frame, instead of showing them itself. Reports readiness, progress,
// starvation and the end to a delegate. The local video player screen and the export screen
// use it.
//
// Everything runs on the main thread: prepareToPlay() opens the file on a global queue and
// finishes the start on the main queue (the player is held weakly meanwhile). Sound goes to an
// OpenAL output of the player's own; without an output device the video plays silent. The queues
// and the notification centre are those of the context the player is made with.
//
// Life: made (file known) -> prepareToPlay() -> file opened -> ready (isReadyToPlay) -> playing
// or paused -> the end moves back to 0 and reports playFinished -> cleanUp() (also on
// destruction). Entering the background pauses; coming back does not resume.
#pragma once

#include <tavrix_app/shell/app_context.h>

#include <platform/image/image.h>
#include <platform/main_queue.h>
#include <platform/media/media_player.h>
#include <platform/photo_library.h>
#include <platform/ui/geometry.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tavrix {

/// What a player tells its owner; every call comes on the main thread, every one is optional.
class SPHVideoPlayerDelegate {
public:
    virtual ~SPHVideoPlayerDelegate() = default;
    /// The player became ready to play.
    virtual void isReadyToPlay() {}
    /// The video played to its end; the player is back at 0, paused.
    virtual void playFinished() {}
    /// Once a second while playing: current time / duration.
    virtual void progressDidUpdate(double) {}
    /// Each time a picture is handed out: its item time in seconds.
    virtual void progressTimeChanged(double) {}
    /// On the 31st picture request in a row that found no new picture.
    virtual void playerHasNoBuffer() {}
    /// Loaded share of the file: local files are loaded whole, so 1 once ready (0 without a
    /// duration).
    virtual void downloadingProgress(double) {}
};

class SPHVideoPlayer : public std::enable_shared_from_this<SPHVideoPlayer> {
public:
    /// A player on a local file, on `context`'s queues and notification centre (null: the
    /// installed ones).
    static std::shared_ptr<SPHVideoPlayer> initVideoPlayerWithURL(const std::string &path, AppContextRef context);
    /// A player on an album asset's file, likewise.
    static std::shared_ptr<SPHVideoPlayer> initWithAVAsset(const platform::PhotoAsset &asset, AppContextRef context);
    ~SPHVideoPlayer();
    SPHVideoPlayer(const SPHVideoPlayer &) = delete;
    SPHVideoPlayer &operator=(const SPHVideoPlayer &) = delete;

    /// Held weakly.
    void setDelegate(std::weak_ptr<SPHVideoPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SPHVideoPlayerDelegate> delegate() const { return delegate_.lock(); }

    /// Opens the file on a background queue; the start finishes on the main queue.
    void prepareToPlay();

    /// Only when ready: volume 0.7, play, no misses counted.
    void play();
    void playWithVolume(float volume);
    void pause();
    /// Back to 0, rate 0.
    void stop();
    bool isPlaying() const;
    /// Seeks to duration x progress (whole nanoseconds), then plays when `playing`.
    void seekPositionAtProgress(double progress, bool playing);

    double getVideoDuration() const { return assetDuration_; }
    /// The video's natural size; zero before the file is open.
    platform::ui::Size getVideoSize() const;
    bool canProvideFrame() const;
    /// The picture for the current item time when a new one is there (the caller owns the
    /// reference), else null; every 31st miss in a row reports playerHasNoBuffer.
    std::shared_ptr<const platform::Nv12Frame> getCurrentFramePicture();

    /// 0 for values <= 0, else at least 0.7; then plays.
    void setPlayerVolume(double volume);
    /// Rate, at least 0.
    void setPlayerRate(double rate);

    /// Stops observing, stops and drops the engine. Also runs on destruction.
    void cleanUp();

    int32_t failedCount() const { return failedCount_; }
    /// The engine's volume when it became ready.
    double volume() const { return volume_; }
    /// The engine (null before the start finished); tests read its clock and queue.
    platform::MediaPlayer *engine() const { return player_.get(); }

private:
    SPHVideoPlayer(std::string path, const AppContext &context);
    void startLoading(std::shared_ptr<platform::MediaPlayer> player, int error, const std::string &errorText);
    void observeStatus();
    void playerItemDidReachEnd();
    void didEnterBackground();

    const std::shared_ptr<platform::MainQueue> mainQueue_;
    const std::shared_ptr<platform::GlobalQueues> globalQueues_;
    const std::shared_ptr<platform::NotificationCenter> notificationCenter_;
    int32_t failedCount_ = 0;
    std::weak_ptr<SPHVideoPlayerDelegate> delegate_;
    double volume_ = 0;
    std::shared_ptr<platform::MediaPlayer> player_;
    std::string path_;
    std::unique_ptr<platform::Timer> timeObserver_;
    double assetDuration_ = 0;
    bool observing_ = false;
};

}  // namespace tavrix
