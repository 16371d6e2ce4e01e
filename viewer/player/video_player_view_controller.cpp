// The local video player.
//
// Index: Loading | Player | Frames | Controls | Leaving | Background | Views
#include "player/video_player_view_controller.h"

#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/queues.h>
#include <platform/ui/window.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tavrix {

using namespace platform::ui;

namespace {

bool isLandscape(int orientation)
{
    return orientation == kOrientationLandscapeLeft || orientation == kOrientationLandscapeRight;
}

}  // namespace

// Members initialise in declaration order, so context_ holds the result of requireContext on the
// moved-in context before seams_ reads appSeams() from it.
VideoPlayerViewController::VideoPlayerViewController(AppContextRef context)
    : BaseGLController("VideoPlayer", context), context_(requireContext(std::move(context))),
      seams_(context_->appSeams())
{
    setRenderType(RenderTypeVideo);
}

VideoPlayerViewController::~VideoPlayerViewController()
{
    // Removing the observers here also covers a screen that is destroyed without passing through
    // viewWillDisappear.
    removeNotifications();
}

std::shared_ptr<VideoPlayerViewController> VideoPlayerViewController::self()
{
    // Downcasts the base's shared_from_this, so it works only while the controller is owned by a
    // shared_ptr; requestAsset, sliderEnd and setupAppNotification all depend on that.
    return std::static_pointer_cast<VideoPlayerViewController>(shared_from_this());
}

// ---- Loading ----

void VideoPlayerViewController::viewDidLoad()
{
    buildViews();
    Size size = view()->bounds().size;
    // The GL view size is always landscape, with the long side as width: bounds of 390x844 give
    // {844, 390}.
    glViewSize = {std::max(size.width, size.height), std::min(size.width, size.height)};
    BaseGLController::viewDidLoad();
    // The spinner runs until the player is ready, the mark fetch fails, no video is selected or
    // the asset has no file.
    indicatorView->startAnimating();
    // currentVideo_ may be null when nothing is selected, and every later use checks it.
    currentVideo_ = seams_->selectedAlbumVideo();
    // The screen's buffer is always exactly kMarkBufferSize bytes: presenter data of 5000 bytes is
    // copied and followed by 3000 zeros, and longer data is cut to the limit.
    markBuffer_.assign(kMarkBufferSize, 0);
    std::copy_n(markBufferData_.begin(), std::min(markBufferData_.size(), kMarkBufferSize), markBuffer_.begin());
    Size pixels = currentVideo_ ? currentVideo_->mSize() : Size{};
    // Only finite sizes above 0 and below 2^20 (1048576) pass, truncated toward zero: 3840.7 gives
    // 3840, while NaN, 0, negative values or 2e6 give 0.
    auto truncated = [](double v) { return std::isfinite(v) && v > 0 && v < 1 << 20 ? static_cast<int>(v) : 0; };
    // The read works on its own copy: leaving frees this screen's buffer at once.
    fetchAlbumMarkDataOnBack(markBuffer_, truncated(pixels.width), truncated(pixels.height));
    isSeeking_ = false;

}

void VideoPlayerViewController::viewWillAppear(bool animated)
{
    BaseGLController::viewWillAppear(animated);
    // An empty name is shown when no video is selected.
    videoNameLabel->text = currentVideo_ ? currentVideo_->mName() : std::string();
    // Observers are registered on every appearance; setupAppNotification clears the old ones
    // first, so they are never doubled.
    setupAppNotification();
}

void VideoPlayerViewController::viewDidAppear(bool animated)
{
    BaseGLController::viewDidAppear(animated);
    // The screen is landscape only: a device held upright turns, as the phone's interface does
    // when it shows the screen, and turns back when it has gone.
    auto *window = context_->keyWindow();
    // The window turns only when it is not already landscape, this screen is on top and the
    // rotation is accepted; turnedWindow_ makes sure viewDidDisappear undoes only a turn this
    // screen made.
    if (window && !isLandscape(window->orientation()) && window->topScreen().get() == this &&
        window->rotate(kOrientationLandscapeLeft)) {
        turnedWindow_ = true;
        // The views are laid out again for the turned window's size, because
        // viewWillTransitionToSize is not relied on here.
        layoutViews(window->size());
    }
    // From here on a ready report starts playback at once instead of being deferred.
    appeared_ = true;
    // A player that became ready during the presentation starts now: its clock would otherwise
    // run while the screen comes in and the window turns, and a short clip would be over by the
    // time the user sees it.
    if (std::exchange(readyWhileHidden_, false))
        isReadyToPlay();
}

void VideoPlayerViewController::viewDidDisappear(bool animated)
{
    BaseGLController::viewDidDisappear(animated);
    appeared_ = false;
    // std::exchange clears the flag in both cases, so a later disappearance without a new turn
    // does nothing.
    if (!std::exchange(turnedWindow_, false))
        return;
    // After the dismissal has finished the window goes back upright as this screen found it,
    // even when the screen below (a landscape-only panorama browser shown upright) would refuse
    // the turn: otherwise it stays in a landscape window laid out for portrait.
    context_->mainQueue()->post([context = context_] {
        // The check runs when the block executes, so a window that is already upright by then is
        // left alone.
        if (auto *window = context->keyWindow(); window && isLandscape(window->orientation()))
            window->turnBack(kOrientationPortrait);
    });
}

void VideoPlayerViewController::fetchDataFeedBack(bool success)
{
    if (!success) {
        // No mark data and not a 2:1 picture: nothing to draw on, and nothing said.
        indicatorView->stopAnimating();
        return;
    }
    // A screen that is already leaving does not start an asset request.
    if (willQuit())
        return;
    requestAsset();
}

void VideoPlayerViewController::requestAsset()
{
    if (!currentVideo_) {
        indicatorView->stopAnimating();
        return;
    }
    // A weak reference lets the screen go away while the check runs; the posted block then finds
    // nothing and does nothing.
    std::weak_ptr<VideoPlayerViewController> weak = self();
    platform::PhotoAsset asset = currentVideo_->asset();
    const auto main = context_->mainQueue();
    // The file check runs on a global queue, and its result goes back to the main queue, so every
    // member is written on the main thread.
    context_->globalQueues()->async(platform::QueuePriority::Default, [weak, asset, main] {
        bool present = platform::PhotoLibrary::hasResources(asset);
        main->post([weak, asset, present] {
            auto s = weak.lock();
            if (!s || s->willQuit())
                return;
            if (!present) {
                platform::logLine("video %lld has no file", static_cast<long long>(asset.id));
                s->indicatorView->stopAnimating();
                return;
            }
            // mediaAsset_ is set before setUpVideoPlayer, which would otherwise call requestAsset
            // again.
            s->mediaAsset_ = asset;
            s->setUpVideoPlayer();
        });
    });
}

// ---- Player ----

void VideoPlayerViewController::setUpVideoPlayer()
{
    // Without an asset the request is made first, and its main-queue block calls back here once
    // the asset is known.
    if (!mediaAsset_) {
        requestAsset();
        return;
    }
    // Each call makes a new player for the same asset and replaces whatever videoPlayer_ held.
    videoPlayer_ = SPHVideoPlayer::initWithAVAsset(*mediaAsset_, context_);
    // The delegate is set before prepareToPlay so that the readiness report reaches this screen.
    videoPlayer_->setDelegate(std::static_pointer_cast<SPHVideoPlayerDelegate>(self()));
    videoPlayer_->prepareToPlay();
}

void VideoPlayerViewController::isReadyToPlay()
{
    // needRestart_ is set on background and foreground transitions; until playpauseAction clears
    // it, a ready report starts nothing.
    if (needRestart_ || !videoPlayer_)
        return;
    // A player that becomes ready before the screen has appeared is remembered, and viewDidAppear
    // calls this again.
    if (!appeared_) {
        readyWhileHidden_ = true;
        return;
    }
    if (currentVideo_)
        currentVideo_->setMSize(videoPlayer_->getVideoSize());
    videoDuration_ = videoPlayer_->getVideoDuration();
    timeLeftLabel->text = Utils::lengthFormat(videoDuration_);
    videoPlayer_->play();
    // The resume time becomes a fraction of the duration, capped at 1.0: with resumeAt_ 30 s and a
    // duration of 120 s the seek goes to 0.25. Zeroing resumeAt_ keeps a later ready report from
    // seeking again.
    if (resumeAt_ > 0 && videoDuration_ > 0) {
        // A rebuilt player goes on where its starved predecessor stopped.
        videoPlayer_->seekPositionAtProgress(std::min(resumeAt_ / videoDuration_, 1.0), true);
        resumeAt_ = 0;
    }
    showPlaying(true);
    indicatorView->stopAnimating();
    // Drawing is enabled only when a model exists; a failed mark fetch leaves none.
    setIsReadyToDraw(currentModel() != nullptr);
}

void VideoPlayerViewController::playFinished()
{
    // Reaching the end closes the screen without a sender.
    backAction(false);
}

void VideoPlayerViewController::progressDidUpdate(double fraction)
{
    // The slider is not moved while the user drags it, or by a paused or missing player.
    if (isSeeking_ || !videoPlayer_ || !videoPlayer_->isPlaying())
        return;
    playSlider->setValue(fraction, true);
    // The label shows the remaining time: a fraction of 0.25 of 120 s shows 90 s.
    timeLeftLabel->text = Utils::lengthFormat((1 - fraction) * videoDuration_);
}

void VideoPlayerViewController::progressTimeChanged(double seconds)
{
    lastFrameTime_ = seconds;
}

void VideoPlayerViewController::playerHasNoBuffer()
{
    // The position is saved before the player is cleared; the new player built on the same
    // mediaAsset_ seeks to it in isReadyToPlay.
    resumeAt_ = lastFrameTime_;
    clearPlayer();
    indicatorView->startAnimating();
    setUpVideoPlayer();
}

void VideoPlayerViewController::clearPlayer()
{
    if (!videoPlayer_)
        return;
    videoPlayer_->pause();
    // With the delegate cleared, the dropped player reports nothing more to this screen.
    videoPlayer_->setDelegate({});
    videoPlayer_.reset();
}

// ---- Frames ----

void VideoPlayerViewController::update()
{
    BaseGLController::update();
    // Pictures are pulled only while the player is playing; a paused player leaves the last
    // picture on screen.
    if (isReadyToDraw() && videoPlayer_ && videoPlayer_->isPlaying())
        setNewTextureFromVideoPlayer();
}

void VideoPlayerViewController::setNewTextureFromVideoPlayer()
{
    auto player = videoPlayer_;  // a starvation report replaces the member meanwhile
    if (!player->canProvideFrame())
        return;
    // A null picture keeps the previous texture.
    if (auto frame = player->getCurrentFramePicture())
        displayPixelBuffer(std::move(frame));
}

// ---- Controls ----

void VideoPlayerViewController::playpauseAction()
{
    if (!videoPlayer_)
        return;
    if (videoPlayer_->isPlaying()) {
        videoPlayer_->pause();
        showPlaying(false);
    } else {
        videoPlayer_->play();
        showPlaying(true);
        // An explicit play clears the flag set on background transitions, so ready reports can
        // start playback again.
        needRestart_ = false;
    }
}

void VideoPlayerViewController::showPlaying(bool playing)
{
    // The selected state and the title change together, so the button always matches the player.
    playpauseBtn->selected = playing;
    playpauseBtn->title = playing ? "Pause" : "Play";
}

void VideoPlayerViewController::sliderBegin()
{
    // isSeeking_ stays true after release until the settle timer in sliderEnd clears it.
    isSeeking_ = true;
}

void VideoPlayerViewController::sliderValueChanged()
{
    // While dragging, the label previews the remaining time: a value of 0.4 on 120 s shows 72 s.
    timeLeftLabel->text = Utils::lengthFormat(videoDuration_ * (1 - playSlider->value()));
}

void VideoPlayerViewController::sliderEnd()
{
    if (videoPlayer_)
        videoPlayer_->seekPositionAtProgress(playSlider->value(), videoPlayer_->isPlaying());
    // The previous pending timer is invalidated, so only the timer from the latest release clears
    // isSeeking_.
    if (seekTimer_)
        seekTimer_->invalidate();
    std::weak_ptr<VideoPlayerViewController> weak = self();
    // kSeekSettle seconds (0.5) are converted to platform::Duration, which holds back progress
    // updates while the seek lands.
    seekTimer_ = std::make_unique<platform::Timer>(
        context_->mainQueue(),
        std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(kSeekSettle)), false, [weak] {
            // If the screen has gone, the timer block does nothing.
            if (auto s = weak.lock()) {
                s->isSeeking_ = false;
                if (s->seekTimer_)
                    s->seekTimer_->invalidate();
            }
        });
}

void VideoPlayerViewController::upsideDownAction()
{
    // The new state is the inverse of the button's current selected state.
    setUpsideDown(!upsideDownBtn->selected);
}

// ---- Leaving ----

void VideoPlayerViewController::backAction(bool)
{
    // willQuit stops a second leave, for example when the end of the video and the back button
    // both arrive.
    if (willQuit())
        return;
    clearPlayer();
    markBuffer_.clear();
    // clear alone keeps the capacity; shrink_to_fit asks for the kMarkBufferSize bytes to be
    // released as well.
    markBuffer_.shrink_to_fit();
    handleBackAction();
}

void VideoPlayerViewController::viewWillDisappear(bool animated)
{
    BaseGLController::viewWillDisappear(animated);
    // Observers go away on every disappearance, and viewWillAppear registers them again.
    removeNotifications();
    clearPlayer();
}

// ---- Background ----

void VideoPlayerViewController::setupAppNotification()
{
    // Clearing first lets this be called on every appearance without registering twice.
    removeNotifications();
    platform::NotificationCenter &center = *context_->notificationCenter();
    platform::addWeakObserver(center, platform::kDidEnterBackgroundNotification, self(),
                              &VideoPlayerViewController::didEnterBackground);
    platform::addWeakObserver(center, platform::kWillEnterForegroundNotification, self(),
                              &VideoPlayerViewController::willEnterForeground);
}

void VideoPlayerViewController::removeNotifications()
{
    // Every registration of this object goes, whatever its notification.
    context_->notificationCenter()->removeAll(this);
}

void VideoPlayerViewController::didEnterBackground()
{
    setIsReadyToDraw(false);
    auto *window = context_->keyWindow();
    // The orientation is saved so it can be restored; without a window, portrait is saved.
    lastOrientation_ = window ? window->orientation() : kOrientationPortrait;
    showPlaying(false);
    // Playback is shown as paused, and a ready report will not start it.
    needRestart_ = true;
}

void VideoPlayerViewController::willEnterForeground()
{
    setIsReadyToDraw(currentModel() != nullptr);  // a failed fetch leaves nothing to draw
    auto *window = context_->keyWindow();
    // Only a saved landscape orientation that differs from the current one is restored.
    if (window && window->orientation() != lastOrientation_ && isLandscape(lastOrientation_))
        window->rotate(lastOrientation_);
    // After coming back, the user has to press play.
    showPlaying(false);
    needRestart_ = true;
}

// ---- Views ----

void VideoPlayerViewController::buildViews()
{
    // The bars are built and then laid out for the current bounds.
    buildPlayerBars(*this);
    layoutViews(view()->bounds().size);
}

void VideoPlayerViewController::viewWillTransitionToSize(Size size)
{
    // Before the view loads there is nothing to lay out; buildViews does it when the view is
    // built.
    if (isViewLoaded())
        layoutViews(size);
}

void VideoPlayerViewController::layoutViews(Size size)
{
    // The origin is kept and only the size changes.
    view()->setFrame(makeRect(view()->frame().x(), view()->frame().y(), size.width, size.height));
    layoutPlayerBars(*this, size);
}

}  // namespace tavrix
