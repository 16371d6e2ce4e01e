// The camera video player.
//
// Index: Loading | Starting | Controls | Seeking | Player events | Download | Leaving |
//        Background and foreground | Views
#include "player/remote_player_controller.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include <cmath>
#include <utility>

namespace tavrix {

using namespace platform::ui;

namespace {

constexpr int kFatalTag = 2;
constexpr int kDownloadTag = 0;

int wholeSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? static_cast<int>(seconds) : 0;
}

// The camera container the player belongs to: its own, or that of the screen it was presented
// over (the camera browser presents it modally).
CameraNavigationController *containerOf(const Screen &screen)
{
    for (const Screen *s = &screen; s; s = s->presentingScreen()) {
        if (auto *c = dynamic_cast<const CameraNavigationController *>(s))
            return const_cast<CameraNavigationController *>(c);
        if (auto *c = cameraContainerOf(*s))
            return c;
    }
    return nullptr;
}

}  // namespace

RemotePlayerController::RemotePlayerController() : BaseGLController("RemoteVideoPlayer")
{
    setRenderType(RenderTypeImage);
}

RemotePlayerController::~RemotePlayerController()
{
    stopObserving();
}

std::shared_ptr<RemotePlayerController> RemotePlayerController::self()
{
    return std::static_pointer_cast<RemotePlayerController>(shared_from_this());
}

std::shared_ptr<PlaybackManager> RemotePlayerController::playbackManager() const
{
    std::lock_guard lock(managerMutex_);
    return mPlaybackMgr_;
}

void RemotePlayerController::setManager(std::shared_ptr<PlaybackManager> manager)
{
    std::shared_ptr<PlaybackManager> old;
    {
        std::lock_guard lock(managerMutex_);
        old = std::exchange(mPlaybackMgr_, std::move(manager));
    }
    if (old)
        old->setGlController(nullptr);  // the manager and its pumps let go of this screen
}

void RemotePlayerController::bindListener()
{
    if (playEventListener_)
        // Known weakly: the bound adaptors live as long as the library holds them, and a strong
        // target there would keep a dropped screen alive.
        playEventListener_->bindPlayerEventListener(
            std::make_shared<WeakPlayerEventForwarder>(std::static_pointer_cast<OnPlayerEventListener>(self())));
}

void RemotePlayerController::unbindListener()
{
    if (playEventListener_)
        playEventListener_->unbindPlayerEventListener();
}

// ---- Loading ----

void RemotePlayerController::viewDidLoad()
{
    buildViews();
    Size size = view()->bounds().size;
    double shortSide = std::min(size.width, size.height), longSide = std::max(size.width, size.height);
    auto *window = Window::key();
    bool portrait = !window || window->orientation() == kOrientationPortrait;
    glViewSize = portrait ? Size{shortSide, longSide} : Size{longSide, shortSide};
    currentMedia_ = selectedCameraFile();
    BaseGLController::viewDidLoad();
    setManager(std::make_shared<PlaybackManager>(self(), pumpEnvironment()));
    playEventListener_ = std::make_shared<SDKEventListener>();
    videoNameLabel->text = currentMedia_ ? currentMedia_->mName : std::string();
}

void RemotePlayerController::viewDidAppear(bool animated)
{
    BaseGLController::viewDidAppear(animated);
    observeApplication();
    isLeaving_ = false;
    iState_ = 0;
    startPlayVideo();
}

void RemotePlayerController::viewWillDisappear(bool animated)
{
    BaseGLController::viewWillDisappear(animated);
    stopObserving();
}

void RemotePlayerController::observeApplication()
{
    stopObserving();
    platform::addWeakObserver(platform::kWillResignActiveNotification, self(), &RemotePlayerController::applicationWillResignActive);
    platform::addWeakObserver(platform::kDidBecomeActiveNotification, self(), &RemotePlayerController::applicationDidBecomeActive);
}

void RemotePlayerController::stopObserving()
{
    platform::NotificationCenter::shared().removeAll(this);
}

// ---- Starting ----

void RemotePlayerController::startPlayVideo()
{
    if (!SDKSession::getInstance().checkWifiConnection()) {
        showAlertView("camera_disconnect", kFatalTag);
        isReady_ = true;  // the alert's button leaves
        return;
    }
    indicatorView->startAnimating();
    isReady_ = false;
    playSlider->setMaximumValue(0);
    cacheProgressView->progress = 0;
    auto me = self();
    prepareInBackground([me](const std::shared_ptr<PlaybackManager> &, double duration) {
        me->playbackPrepared(duration);
    });
}

void RemotePlayerController::prepareInBackground(
    std::function<void(const std::shared_ptr<PlaybackManager> &, double)> prepared)
{
    auto me = self();
    auto manager = playbackManager();
    auto file = currentMedia_;
    platform::GlobalQueues::shared().async(platform::QueuePriority::High, [me, manager, file, prepared] {
        me->bindListener();
        double duration = manager ? manager->preparePlayback(file ? &file->file : nullptr) : 0.0;
        platform::MainQueue::shared().post([manager, duration, prepared] { prepared(manager, duration); });
    });
}

void RemotePlayerController::playbackPrepared(double duration)
{
    if (isLeaving_)
        return;
    videoDuration_ = duration;
    auto manager = playbackManager();
    if (duration > 0 && manager) {
        if (!modelsArray().empty()) {
            beginPlayback();
        } else if (manager->playbackW() > 0 && manager->playbackH() > 0) {
            fetchMarkDataOnBack(SDKSession::calibrationFilePath().string(),
                                manager->playbackW(), manager->playbackH(), MarkMediaTypeCameraVideo);
        }
    } else {
        showAlertView("play_remote_stream_error", kFatalTag);
        isReady_ = true;
        indicatorView->stopAnimating();
    }
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(duration));
}

void RemotePlayerController::fetchDataFeedBack(bool success)
{
    BaseGLController::fetchDataFeedBack(success);
    // A stream error during the fetch has stopped the playback and put up its alert: the pumps
    // must not start behind it.
    if (isLeaving_ || willQuit() || streamFailed_)
        return;
    // Without mark data the video plays all the same; the renderer draws nothing.
    beginPlayback();
}

void RemotePlayerController::beginPlayback()
{
    if (auto manager = playbackManager())
        manager->startPlayback();
    playSlider->setMaximumValue(1);
    iState_ = 1;
    setIsReadyToDraw(currentModel() != nullptr);
    isReady_ = true;
    showPlaying(true);
    startTimer();
}

void RemotePlayerController::startTimer()
{
    stopTimer();
    std::weak_ptr<RemotePlayerController> weak = self();
    mTimer_ = std::make_unique<platform::Timer>(platform::MainQueue::shared(),
                                                std::chrono::duration_cast<platform::Duration>(
                                                    std::chrono::duration<double>(kSliderInterval)),
                                                true, [weak] {
                                                    if (auto s = weak.lock())
                                                        s->updateSlider();
                                                });
}

void RemotePlayerController::stopTimer()
{
    if (mTimer_)
        mTimer_->invalidate();
    mTimer_.reset();
}

void RemotePlayerController::updateSlider()
{
    if (isSeeking_ || iState_ == 2 || videoDuration_ <= 0)
        return;
    auto manager = playbackManager();
    // A stream just started (or restarted at the stored position) has shown no picture yet: the
    // slider stays where the user or the return put it, rather than falling back to 0.
    if (manager && !manager->hasCurrentTime())
        return;
    double now = manager ? manager->getCurrentTimeSec() : 0.0;
    playSlider->setValue(now / videoDuration_, true);
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(videoDuration_ - now));
}

// ---- Controls ----

void RemotePlayerController::playpauseAction()
{
    if (!isReady_)
        return;
    if (iState_ == 0) {
        startPlayVideo();
        return;
    }
    isReady_ = false;
    const bool pausing = iState_ == 1;
    auto me = self();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [me, pausing] {
        auto playback = SDKSession::getInstance().mVideoPlayback();
        if (pausing)
            playback->pauseVideoPlay();
        else
            playback->resumeVideoPlay();
        platform::MainQueue::shared().post([me, pausing] { me->updatePlayerControll(pausing); });
    });
}

void RemotePlayerController::updatePlayerControll(bool paused)
{
    if (iState_ != 0)
        iState_ = paused ? 2 : 1;  // a stream that ended meanwhile stays stopped
    showPlaying(iState_ == 1);
    if (auto manager = playbackManager())
        manager->pausePlaying(paused);
    isReady_ = true;
}

void RemotePlayerController::showPlaying(bool playing)
{
    playpauseBtn->selected = playing;
    playpauseBtn->title = playing ? "Pause" : "Play";
}

void RemotePlayerController::onTapGesture()
{
    BaseGLController::onTapGesture();
}

// ---- Seeking ----

void RemotePlayerController::sliderBegin()
{
    isSeeking_ = true;
}

void RemotePlayerController::sliderValueChanged()
{
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(videoDuration_ * (1 - playSlider->value())));
}

void RemotePlayerController::sliderEnd()
{
    if (iState_ == 1) {
        indicatorView->startAnimating();
        seekToPosition(playSlider->value() * videoDuration_);
        return;
    }
    CustomToast::showWithText(platform::L("operation_failed"));
    isSeeking_ = false;
    // The slider shows the playback's position again, not where the finger left it.
    if (videoDuration_ > 0) {
        auto manager = playbackManager();
        double now = manager ? manager->getCurrentTimeSec() : 0.0;
        playSlider->setValue(now / videoDuration_);
        timeLeftLabel->text = Utils::timeFormat(wholeSeconds(videoDuration_ - now));
    }
}

void RemotePlayerController::seekToPosition(double seconds)
{
    isSeeking_ = true;
    auto me = self();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [me, seconds] {
        SDKSession::getInstance().mVideoPlayback()->videoSeek(seconds);
        platform::MainQueue::shared().post([me] { me->seekFinished(); });
    });
}

void RemotePlayerController::seekFinished()
{
    indicatorView->stopAnimating();
    isSeeking_ = false;
}

// ---- Player events ----

void RemotePlayerController::handlePlayerEvent(int event, int value)
{
    if (event < PlayerEventCacheState || event > PlayerEventStreamError)
        return;
    std::weak_ptr<RemotePlayerController> weak = self();
    platform::MainQueue::shared().post([weak, event, value] {
        auto s = weak.lock();
        if (!s)
            return;
        switch (event) {
        case PlayerEventCacheState:
            s->cacheStateChange(value == 1);
            break;
        case PlayerEventCacheProgress:
            s->updateCacheProgress(value);
            break;
        case PlayerEventVideoDone:
            s->videoDone();
            break;
        case PlayerEventStreamError:
            s->streamError();
            break;
        default:
            break;
        }
    });
}

void RemotePlayerController::cacheStateChange(bool caching)
{
    if (caching) {
        if (iState_ != 2)
            indicatorView->startAnimating();
    } else {
        indicatorView->stopAnimating();
    }
}

void RemotePlayerController::updateCacheProgress(int value)
{
    float fraction = static_cast<float>(value) / static_cast<float>(videoDuration_ * 100);
    if (fraction > 0 && fraction <= 1)
        cacheProgressView->progress = fraction;
}

void RemotePlayerController::videoDone()
{
    if (isLeaving_)
        return;
    iState_ = 0;
    unbindListener();
    showPlaying(false);
    playSlider->setValue(0);
    cacheProgressView->progress = 0;
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(videoDuration_));
    stopTimer();
    isReady_ = false;
    isLeaving_ = true;  // the screen goes; later events change nothing
    auto me = self();
    auto leave = [me] {
        platform::MainQueue::shared().post([me] {
            me->isReady_ = true;
            platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [me] {
                me->unbindListener();
                platform::MainQueue::shared().post([me] {
                    me->indicatorView->stopAnimating();
                    me->setManager(nullptr);
                    me->handleBackAction();
                });
            });
        });
    };
    if (auto manager = playbackManager())
        manager->stopPlayback(leave);
    else
        leave();
}

void RemotePlayerController::streamError()
{
    if (isLeaving_)
        return;
    streamFailed_ = true;
    iState_ = 0;
    if (barLayoutA && barLayoutA->alpha() == 1)
        onTapGesture();
    isReady_ = false;
    stopTimer();
    auto me = self();
    auto report = [me] {
        platform::MainQueue::shared().post([me] {
            me->isReady_ = true;
            // A lost camera stops its stream too: the camera side's alert about it is the one to
            // answer, and it takes the player away with the rest.
            if (auto *container = containerOf(*me); container && container->disconnectAlert())
                return;
            me->showAlertView("play_remote_stream_error", kFatalTag);
        });
    };
    if (auto manager = playbackManager())
        manager->stopPlayback(report);
    else
        report();
}

// ---- Download ----

void RemotePlayerController::downloadAction()
{
    auto alert = std::make_shared<Alert>("", platform::L("confirm_download_str"), platform::L("cancel_string"),
                                         std::vector<std::string>{platform::L("download_confirm")});
    alert->tag = kDownloadTag;
    std::weak_ptr<AlertReceiver> receiver = std::static_pointer_cast<AlertReceiver>(self());
    alert->onClick = [receiver](Alert &a, int index) {
        if (auto r = receiver.lock())
            r->alertViewClickedButtonAtIndex(a, index);
    };
    alert->show();
    lastAlert_ = alert;
}

void RemotePlayerController::alertViewClickedButtonAtIndex(Alert &alert, int buttonIndex)
{
    if (alert.tag != kDownloadTag) {
        backAction(false);
        return;
    }
    if (buttonIndex != 1 || iState_ != 1 || !currentMedia_ || downloadAction_)
        return;
    // The file goes into the application's album, or nowhere: a download outside it is lost to
    // the user.
    auto *app = AppDelegate::shareAppDelegate();
    auto album = app ? app->albumCollection() : std::nullopt;
    if (!album) {
        showMessage("ablum_authorized_denied");
        return;
    }
    auto job = makeCameraFileDownload(*currentMedia_, self(), *album);
    if (!job) {
        platform::logLine("download of %s: no download job in this build", currentMedia_->mName.c_str());
        return;
    }
    // The stream pauses while the file downloads: the screen shows it paused, play resumes.
    isReady_ = false;
    auto me = self();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [me] {
        SDKSession::getInstance().mVideoPlayback()->pauseVideoPlay();
        platform::MainQueue::shared().post([me] { me->updatePlayerControll(true); });
    });
    downloadAction_ = job;
    std::weak_ptr<RemotePlayerController> weak = self();
    std::weak_ptr<CameraFileDownload> weakJob = job;
    auto said = std::make_shared<bool>(false);  // main thread: one end message per job
    job->setFailedBlock([weak, said] {
        if (!*said) {
            *said = true;
            CustomToast::showWithText(platform::L("download_failed"));
        }
        if (auto s = weak.lock())
            s->downloadAction_.reset();
    });
    job->setFinishedBlock([weak, weakJob, said] {
        auto j = weakJob.lock();
        if (!*said) {
            *said = true;
            CustomToast::showWithText(platform::L(j && j->successCount() > 0 ? "download_success" : "download_failed"));
        }
        if (auto s = weak.lock())
            s->downloadAction_.reset();
    });
    job->startDownload();
}

// ---- Leaving ----

void RemotePlayerController::backAction(bool withSender)
{
    if (!isReady_ || isLeaving_)
        return;
    isLeaving_ = true;
    stopTimer();
    currentMedia_.reset();
    indicatorView->startAnimating();
    auto manager = playbackManager();
    if (!withSender || !manager) {
        unbindListener();
        finishLeaving();
        return;
    }
    auto me = self();
    manager->stopPlayback([me] {
        platform::GlobalQueues::shared().async(platform::QueuePriority::Default, [me] {
            me->unbindListener();
            platform::MainQueue::shared().post([me] { me->finishLeaving(); });
        });
    });
}

void RemotePlayerController::finishLeaving()
{
    indicatorView->stopAnimating();
    setManager(nullptr);
    handleBackAction();
}

// ---- Background and foreground ----

void RemotePlayerController::applicationWillResignActive()
{
    stopTimer();
    platform::UserDefaults::standard().setDouble(kLastPositionKey,
                                                 static_cast<float>(playSlider->value() * videoDuration_));
    if (downloadAction_ && !downloadAction_->isFinished())
        downloadAction_->operationPaused();
    showPlaying(false);
    if (auto manager = playbackManager())
        manager->stopPlayback(nullptr);
    setManager(nullptr);
    unbindListener();
    SDKSession::getInstance().mVideoPlayback()->stopVideoPlay();
    if (auto *container = containerOf(*this))
        container->deleConnectionListener();
}

void RemotePlayerController::applicationDidBecomeActive()
{
    if (isLeaving_)
        return;
    indicatorView->startAnimating();
    isReady_ = false;
    if (SDKSession::getInstance().checkWifiConnection()) {
        reconnected();
        return;
    }
    auto me = self();
    platform::GlobalQueues::shared().async(platform::QueuePriority::Low, [me] {
        bool ok = SDKSession::getInstance().runConnection([] {
            SDKSession &session = SDKSession::getInstance();
            if (!session.prepareSession())
                return false;
            session.initialClients();
            return true;
        });
        platform::MainQueue::shared().post([me, ok] {
            if (me->isLeaving_)
                return;
            if (ok) {
                me->reconnected();
                return;
            }
            me->indicatorView->stopAnimating();
            me->showAlertView("connect_camera_error", kFatalTag);
            me->isReady_ = true;
        });
    });
}

void RemotePlayerController::reconnected()
{
    if (auto *container = containerOf(*this))
        container->addConnectionListener();
    iState_ = 0;
    setManager(std::make_shared<PlaybackManager>(self(), pumpEnvironment()));
    isReady_ = true;
    restartPlay();
}

PlaybackEnvironment RemotePlayerController::pumpEnvironment()
{
    // A stream whose pictures stopped is a stream error like any other the camera reports.
    PlaybackEnvironment env = environment_;
    std::weak_ptr<RemotePlayerController> weak = self();
    env.streamStalled = [weak, told = environment_.streamStalled] {
        if (told)
            told();
        platform::MainQueue::shared().post([weak] {
            if (auto s = weak.lock())
                s->streamError();
        });
    };
    return env;
}

void RemotePlayerController::restartPlay()
{
    isReady_ = false;
    playSlider->setMaximumValue(0);
    auto me = self();
    prepareInBackground([me](const std::shared_ptr<PlaybackManager> &manager, double duration) {
        if (me->isLeaving_ || manager != me->playbackManager())
            return;  // left, or sent to the background again meanwhile
        me->videoDuration_ = duration;
        me->timeLeftLabel->text = Utils::timeFormat(wholeSeconds(duration));
        if (duration <= 0) {
            me->indicatorView->stopAnimating();
            me->isReady_ = true;
            me->showAlertView("play_remote_stream_error", kFatalTag);
            return;
        }
        me->setIsReadyToDraw(me->currentModel() != nullptr);
        me->isReady_ = true;
        me->playSlider->setMaximumValue(1);
        me->cacheProgressView->progress = 0;
        manager->startPlayback();
        me->iState_ = 1;
        me->showPlaying(true);
        me->startTimer();
        double last = platform::UserDefaults::standard().getDouble(kLastPositionKey).value_or(0);
        if (last > 0) {
            me->playSlider->setValue(last / duration);  // where it resumes, until its pictures come
            me->seekToPosition(last);
        } else {
            me->indicatorView->stopAnimating();
        }
    });
}

void RemotePlayerController::handleDisconnected()
{
    auto me = self();
    platform::MainQueue::shared().post([me] {
        me->isLeaving_ = true;  // the container goes: a fetch or prepare ending later starts nothing
        // An alert of the player's own (the stream that failed before the camera was lost) would
        // stay up over the screen the camera side returns to.
        if (me->lastAlert_ && me->lastAlert_->isVisible())
            me->lastAlert_->dismiss();
        me->stopTimer();
        me->currentMedia_.reset();
        me->indicatorView->startAnimating();
    });
    if (auto manager = playbackManager())
        manager->stopPlayback(nullptr);
    unbindListener();
    platform::MainQueue::shared().post([me] { me->releaseGL(); });
}

void RemotePlayerController::didReceiveMemoryWarning()
{
    BaseGLController::didReceiveMemoryWarning();
    clearThumbnailCaches();
}

// ---- Messages ----

void RemotePlayerController::showMessage(const std::string &key)
{
    CustomToast::showWithText(platform::L(key));
}

std::shared_ptr<Alert> RemotePlayerController::showAlertView(const std::string &key, int tag)
{
    lastAlert_ = showReceiverAlert(std::static_pointer_cast<AlertReceiver>(self()), platform::L(key), tag);
    return lastAlert_;
}

// ---- Views ----

void RemotePlayerController::buildViews()
{
    buildPlayerBars(*this);
    downloadBtn = Button::outlined("download", "Download", {});
    topLayout->addSubview(downloadBtn);
    cacheProgressView = std::make_shared<ProgressBar>("cacheProgress");
    bottomLayout->addSubview(cacheProgressView);
    const Size size = view()->bounds().size;
    layoutPlayerBars(*this, size);
    const double w = size.width;
    videoNameLabel->setFrame(makeRect(76, 4, w - 300, 36));  // room for the download button
    downloadBtn->setFrame(makeRect(w - 220, 4, 84, 36));
    cacheProgressView->setFrame(makeRect(76, 40, w - 180, 4));

    std::weak_ptr<RemotePlayerController> weak = self();
    downloadBtn->addTap([weak] {
        if (auto s = weak.lock())
            s->downloadAction();
    });
}

}  // namespace tavrix
