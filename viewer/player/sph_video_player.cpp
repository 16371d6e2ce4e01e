// The local video player: the engine's start, the delegate's reports, the frame pull and the
// OpenAL sound output.
#include <viewer/player/sph_video_player.h>

#include <player/gw_openal_helper.h>

#include <platform/log.h>
#include <platform/notification_center.h>
#include <platform/queues.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

namespace {

// The engine's sound through a player's own OpenAL output.
class OpenALSink : public platform::AudioSink {
public:
    // The helper is given the queue it cleans up on.
    explicit OpenALSink(std::shared_ptr<platform::MainQueue> cleanerQueue) : al_(std::move(cleanerQueue)) {}
    // The output is always opened with 16-bit samples.
    bool open(int sampleRate, int channels) override { return al_.initOpenAL(sampleRate, channels, 16); }
    bool write(const int16_t *samples, int frames) override
    {
        // The byte count takes two bytes per sample and two samples per frame: 1024 frames are
        // 4096 bytes.
        return al_.insertPCMDataToQueue(reinterpret_cast<const uint8_t *>(samples), frames * 2 * 2);
    }
    void flush() override
    {
        // Stopping before cleaning the buffers discards any queued sound.
        al_.stop();
        al_.cleanBuffers();
    }
    void setGain(float gain) override { al_.setGain(gain); }
    void close() override { al_.clean(); }

private:
    GWOpenALHelper al_;
};

// A frame is reported missing after this many misses. Because of the post-increment, the report
// comes on the 31st miss in a row.
constexpr int kMissesBeforeReport = 30;

}  // namespace

std::shared_ptr<SPHVideoPlayer> SPHVideoPlayer::initVideoPlayerWithURL(const std::string &path, AppContextRef context)
{
    // The player is built into a shared_ptr so that weak_from_this and shared_from_this work in
    // later calls.
    return std::shared_ptr<SPHVideoPlayer>(new SPHVideoPlayer(path, *requireContext(std::move(context))));
}

std::shared_ptr<SPHVideoPlayer> SPHVideoPlayer::initWithAVAsset(const platform::PhotoAsset &asset, AppContextRef context)
{
    return std::shared_ptr<SPHVideoPlayer>(
        new SPHVideoPlayer(asset.path.string(), *requireContext(std::move(context))));
}

// Only the queues and notification center are copied from the context; the context itself is not
// kept.
SPHVideoPlayer::SPHVideoPlayer(std::string path, const AppContext &context)
    : mainQueue_(context.mainQueue()), globalQueues_(context.globalQueues()),
      notificationCenter_(context.notificationCenter()), path_(std::move(path))
{
}

SPHVideoPlayer::~SPHVideoPlayer()
{
    cleanUp();
}

void SPHVideoPlayer::prepareToPlay()
{
    std::weak_ptr<SPHVideoPlayer> weak = weak_from_this();
    std::shared_ptr<platform::MainQueue> queue = mainQueue_;
    const std::string path = path_;
    // The file is opened on a global queue and the result is posted back to the main queue. The
    // weak capture drops the result if the player was destroyed meanwhile.
    globalQueues_->async(platform::QueuePriority::Default, [weak, queue, path] {
        auto player = std::make_shared<platform::MediaPlayer>(*queue);
        const int error = player->open(path);
        const std::string text = error < 0 ? player->errorText() : std::string();
        queue->post([weak, player, error, text] {
            if (auto self = weak.lock())
                self->startLoading(player, error, text);
        });
    });
}

// ---- Start (main queue) ----

void SPHVideoPlayer::startLoading(std::shared_ptr<platform::MediaPlayer> player, int error,
                                  const std::string &errorText)
{
    // A failed open only logs, and any earlier engine stays in place because cleanUp has not run
    // yet.
    if (error < 0) {
        platform::logLine("The asset's tracks were not loaded:\n%s", errorText.c_str());
        return;
    }
    // The previous engine, timer and observer are torn down before the new ones are installed.
    cleanUp();
    assetDuration_ = player->duration();
    player_ = std::move(player);
    player_->setAudioSink(std::make_shared<OpenALSink>(mainQueue_));
    std::weak_ptr<SPHVideoPlayer> weak = weak_from_this();
    player_->setEndHandler([weak] {
        if (auto self = weak.lock())
            self->playerItemDidReachEnd();
    });
    player_->start();

    // Once a second, the delegate gets the fraction played, for example 30 s of 120 gives 0.25.
    // Nothing is reported while paused or when the duration is not positive, which avoids dividing
    // by zero.
    timeObserver_ = std::make_unique<platform::Timer>(mainQueue_, platform::seconds(1.0), true, [weak] {
        auto self = weak.lock();
        if (!self || !self->player_ || !self->player_->isPlaying() || self->assetDuration_ <= 0)
            return;
        const double progress = self->player_->currentTime() / self->assetDuration_;
        if (auto d = self->delegate())
            d->progressDidUpdate(progress);
    });
    // The observer is keyed on this, and observing_ records the registration so that cleanUp
    // removes it only once.
    notificationCenter_->addObserver(platform::kDidEnterBackgroundNotification, this,
                                     [weak](const platform::Notification &) {
                                         if (auto self = weak.lock())
                                             self->didEnterBackground();
                                     });
    observing_ = true;
    observeStatus();
}

void SPHVideoPlayer::observeStatus()
{
    // A delegate callback could release the last owner, so a strong reference keeps this alive to
    // the end.
    std::shared_ptr<SPHVideoPlayer> keep = shared_from_this();  // a delegate may drop us
    switch (player_->status()) {
    case platform::MediaPlayer::Status::ReadyToPlay:
        platform::logLine("Player ready to play");
        // The engine's volume is read once it is ready.
        volume_ = player_->volume();
        if (auto d = delegate())
            d->isReadyToPlay();
        break;
    case platform::MediaPlayer::Status::Failed:
        platform::logLine("Failed to load video");
        return;
    default:
        platform::logLine("Player do not tried to load new media resources for playback yet");
        return;
    }
    // A local file is loaded whole.
    if (player_)
        if (auto d = delegate())
            d->downloadingProgress(assetDuration_ > 0 ? 1.0 : 0.0);
}

// The engine is rewound before the delegate hears the end, so a later play starts from 0.
void SPHVideoPlayer::playerItemDidReachEnd()
{
    std::shared_ptr<SPHVideoPlayer> keep = shared_from_this();
    if (player_)
        player_->seek(0);
    if (auto d = delegate())
        d->playFinished();
}

void SPHVideoPlayer::didEnterBackground()
{
    if (player_)
        player_->pause();
}

// ---- Control ----

void SPHVideoPlayer::play()
{
    playWithVolume(0.7f);
}

void SPHVideoPlayer::playWithVolume(float volume)
{
    // Playing is ignored until the engine is ready. The miss counter restarts so misses from
    // before play are not reported.
    if (!player_ || player_->status() != platform::MediaPlayer::Status::ReadyToPlay)
        return;
    player_->setVolume(volume);
    player_->play();
    failedCount_ = 0;
}

void SPHVideoPlayer::pause()
{
    if (player_)
        player_->pause();
}

void SPHVideoPlayer::stop()
{
    if (!player_)
        return;
    // Stop is a rewind plus a zero rate; the engine stays open.
    player_->seek(0);
    player_->setRate(0);
}

bool SPHVideoPlayer::isPlaying() const
{
    return player_ && player_->isPlaying();
}

void SPHVideoPlayer::seekPositionAtProgress(double progress, bool playing)
{
    if (!player_)
        return;
    // The target is rounded to whole nanoseconds: 0.5 of 120 s seeks to 60 s.
    const double nanoseconds = std::round(assetDuration_ * progress * 1e9);
    player_->seek(nanoseconds / 1e9);
    if (playing)
        player_->play();
}

platform::ui::Size SPHVideoPlayer::getVideoSize() const
{
    if (!player_)
        return {0, 0};
    return {static_cast<double>(player_->width()), static_cast<double>(player_->height())};
}

bool SPHVideoPlayer::canProvideFrame() const
{
    return player_ && player_->status() == platform::MediaPlayer::Status::ReadyToPlay;
}

std::shared_ptr<const platform::Nv12Frame> SPHVideoPlayer::getCurrentFramePicture()
{
    std::shared_ptr<SPHVideoPlayer> keep = shared_from_this();  // a delegate may drop us
    const double t = player_ ? player_->currentTime() : 0.0;
    // player_ is checked again after the delegate call, which may have torn the engine down.
    if (player_ && player_->hasNewFrame(t)) {
        if (auto d = delegate())
            d->progressTimeChanged(t);
        failedCount_ = 0;
        return player_ ? player_->copyFrame(t) : nullptr;
    }
    // Each miss counts, and the delegate hears of an empty buffer once per run of misses.
    if (failedCount_++ >= kMissesBeforeReport) {
        failedCount_ = 0;
        if (auto d = delegate())
            d->playerHasNoBuffer();
    }
    return nullptr;
}

void SPHVideoPlayer::setPlayerVolume(double volume)
{
    if (!player_)
        return;
    // A zero or negative volume mutes; anything else is raised to at least 0.7. So 0.3 plays at
    // 0.7 and 0.9 at 0.9. Playback starts too.
    player_->setVolume(volume <= 0 ? 0.0f : static_cast<float>(std::max(volume, 0.7)));
    player_->play();
}

void SPHVideoPlayer::setPlayerRate(double rate)
{
    // Negative rates are clamped to 0.
    if (player_)
        player_->setRate(std::max(rate, 0.0));
}

// ---- Tear-down ----

void SPHVideoPlayer::cleanUp()
{
    // The timer and observer go first, so no callback reaches a closing engine. A second call
    // finds nothing left to do.
    timeObserver_.reset();
    if (observing_) {
        notificationCenter_->removeAll(this);
        observing_ = false;
    }
    if (player_) {
        player_->setRate(0);
        player_->close();
        player_.reset();
    }
}

}  // namespace tavrix
