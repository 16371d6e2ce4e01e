// The camera video player.
//
// Index: Loading | Outputs | Controls | Player events | Download | Leaving |
//        Background and foreground | Views
#include "player/remote_player_controller.h"
#include "player/remote_playback_port.h"

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/paths.h>
#include <platform/queues.h>
#include <platform/services.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

#include <cmath>
#include <utility>

namespace tavrix {

using namespace platform::ui;

namespace {

constexpr int kFatalTag = 2;
constexpr int kDownloadTag = 0;

int wholeSeconds(double seconds)
{
    // Truncates toward zero and turns NaN, infinities and non-positive values into 0, so the time
    // labels never format a negative or undefined count: 12.9 gives 12 and -3 gives 0.
    return std::isfinite(seconds) && seconds > 0 ? static_cast<int>(seconds) : 0;
}

}  // namespace

RemotePlayerController::RemotePlayerController(AppContextRef context)
    : BaseGLController("RemoteVideoPlayer", context), context_(requireContext(std::move(context))),
      seams_(context_->appSeams())
{
    // Set in the constructor, before any view or GL setup runs.
    setRenderType(RenderTypeImage);
}

RemotePlayerController::~RemotePlayerController()
{
    // Drops every notification entry keyed on this controller, in case it dies while still
    // observing.
    stopObserving();
}

std::shared_ptr<RemotePlayerController> RemotePlayerController::self()
{
    // Needs the controller to already be owned by a shared_ptr, so it cannot be used from the
    // constructor; the constructor does not call it.
    return std::static_pointer_cast<RemotePlayerController>(shared_from_this());
}

std::shared_ptr<PlaybackManager> RemotePlayerController::playbackManager() const
{
    // Null until viewDidLoad creates the port, and null whenever the port has no manager.
    return port_ ? port_->manager() : nullptr;
}

// ---- Loading ----

void RemotePlayerController::viewDidLoad()
{
    buildViews();
    // glViewSize takes the bounds in the window's orientation: 800x400 bounds in a portrait window
    // give 400x800. With no key window, portrait is assumed.
    Size size = view()->bounds().size;
    double shortSide = std::min(size.width, size.height), longSide = std::max(size.width, size.height);
    auto *window = context_->keyWindow();
    bool portrait = !window || window->orientation() == kOrientationPortrait;
    glViewSize = portrait ? Size{shortSide, longSide} : Size{longSide, shortSide};
    // The selection is read before the base's viewDidLoad, and it is what the name label and a
    // later download use.
    currentMedia_ = seams_->selectedCameraFile();
    BaseGLController::viewDidLoad();
    // A camera from the tests' environment comes before the context's. The port and its pumps must
    // exist before the flow, which is built on the port.
    port_ = std::make_shared<SessionPlaybackPort>(
        self(), environment_.camera ? environment_.camera : context_->cameraPort(), context_->userDefaults());
    port_->newPumps();
    flow_ = std::make_shared<RemotePlaybackFlow>(port_, std::static_pointer_cast<RemotePlaybackOutput>(self()),
                                                 context_->flowQueues());
    // With nothing selected, the label is blank.
    videoNameLabel->text = currentMedia_ ? currentMedia_->mName : std::string();
}

void RemotePlayerController::viewDidAppear(bool animated)
{
    BaseGLController::viewDidAppear(animated);
    // Observation runs only between appear and disappear; viewWillDisappear undoes it.
    observeApplication();
    if (flow_)
        flow_->appeared();
}

void RemotePlayerController::viewWillDisappear(bool animated)
{
    BaseGLController::viewWillDisappear(animated);
    stopObserving();
}

void RemotePlayerController::observeApplication()
{
    // Clears earlier registrations first, so appearing twice never registers the two handlers
    // twice.
    stopObserving();
    platform::NotificationCenter &center = *context_->notificationCenter();
    platform::addWeakObserver(center, platform::kWillResignActiveNotification, self(),
                              &RemotePlayerController::applicationWillResignActive);
    platform::addWeakObserver(center, platform::kDidBecomeActiveNotification, self(),
                              &RemotePlayerController::applicationDidBecomeActive);
}

void RemotePlayerController::stopObserving()
{
    context_->notificationCenter()->removeAll(this);
}

void RemotePlayerController::fetchDataFeedBack(bool success)
{
    BaseGLController::fetchDataFeedBack(success);
    // The flow is told that data was fetched whether or not the fetch succeeded, but not once the
    // screen is quitting.
    if (flow_ && !willQuit())
        flow_->markDataFetched();
}

// ---- Outputs ----

void RemotePlayerController::showBusy(bool busy)
{
    if (busy)
        indicatorView->startAnimating();
    else
        indicatorView->stopAnimating();
}

void RemotePlayerController::showPreparing(bool restart)
{
    // A zero maximum keeps the slider inert until showStarted raises it to 1.
    playSlider->setMaximumValue(0);
    // A fresh start clears the cache bar here. A restart keeps it until showStarted clears it.
    if (!restart)
        cacheProgressView->progress = 0;
}

void RemotePlayerController::showDuration(double seconds)
{
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(seconds));
}

void RemotePlayerController::fetchMarkData()
{
    // Without a manager there are no playback dimensions to pass, so nothing is fetched.
    if (auto manager = playbackManager())
        fetchMarkDataOnBack(SDKSession::calibrationFilePath().string(), manager->playbackW(), manager->playbackH(),
                            MarkMediaTypeCameraVideo);
}

void RemotePlayerController::showStarted(bool restart)
{
    playSlider->setMaximumValue(1);
    if (restart)
        cacheProgressView->progress = 0;
    // Drawing is enabled only when a model is loaded.
    setIsReadyToDraw(currentModel() != nullptr);
    showPlaying(true);
    // startTimer replaces any timer that is already running.
    startTimer();
}

void RemotePlayerController::showResumeAt(double fraction)
{
    playSlider->setValue(fraction);
}

void RemotePlayerController::showPlaying(bool playing)
{
    playpauseBtn->selected = playing;
    playpauseBtn->title = playing ? "Pause" : "Play";
}

void RemotePlayerController::showFatal(const std::string &key)
{
    showAlertView(key, kFatalTag);
}

void RemotePlayerController::hideBars()
{
    if (barLayoutA && barLayoutA->alpha() == 1)
        onTapGesture();
}

void RemotePlayerController::showEnded()
{
    // The screen leaves by itself: a download confirmation still up would stay over the browser
    // beneath, its Download then doing nothing.
    if (lastAlert_ && lastAlert_->isVisible())
        lastAlert_->dismiss();
    // The duration is read before the reset so that the label can show the whole length: a 95.7 s
    // video shows 95 seconds.
    const double duration = videoDuration();
    showPlaying(false);
    playSlider->setValue(0);
    cacheProgressView->progress = 0;
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(duration));
    stopTimer();
}

void RemotePlayerController::showCacheProgress(float fraction)
{
    cacheProgressView->progress = fraction;
}

void RemotePlayerController::seekRefused()
{
    CustomToast::showWithText(context_, platform::L("operation_failed"));
    // The slider shows the playback's position again, not where the finger left it.
    const double duration = videoDuration();
    // With a zero duration the slider is left as it is, which avoids a division by zero. Example:
    // duration 120 and position 30 put the slider at 0.25 and the label at 90 seconds.
    if (duration > 0) {
        auto manager = playbackManager();
        double now = manager ? manager->getCurrentTimeSec() : 0.0;
        playSlider->setValue(now / duration);
        timeLeftLabel->text = Utils::timeFormat(wholeSeconds(duration - now));
    }
}

void RemotePlayerController::showRefused()
{
    showMessage("operation_failed");
}

void RemotePlayerController::showLeaving()
{
    stopTimer();
    // Without a selection, a later download confirmation returns early in
    // alertViewClickedButtonAtIndex.
    currentMedia_.reset();
    indicatorView->startAnimating();
}

void RemotePlayerController::showCameraLost()
{
    // An alert of the player's own (the stream that failed before the camera was lost) would
    // stay up over the screen the camera side returns to.
    if (lastAlert_ && lastAlert_->isVisible())
        lastAlert_->dismiss();
    // showLeaving then stops the timer and starts the busy indicator.
    showLeaving();
}

void RemotePlayerController::close()
{
    handleBackAction();
}

void RemotePlayerController::startTimer()
{
    // Any running timer is stopped first, so only one ever drives the slider. The callback holds
    // the controller weakly and stops updating once the controller is gone.
    stopTimer();
    std::weak_ptr<RemotePlayerController> weak = self();
    // The interval in seconds is converted into the platform's duration type.
    mTimer_ = std::make_unique<platform::Timer>(context_->mainQueue(),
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
    // The slider stays still whenever the flow says it should not follow playback.
    if (!flow_ || !flow_->sliderFollowsPlayback())
        return;
    const double duration = videoDuration();
    auto manager = playbackManager();
    // A stream just started (or restarted at the stored position) has shown no picture yet: the
    // slider stays where the user or the return put it, rather than falling back to 0.
    if (manager && !manager->hasCurrentTime())
        return;
    // Example: position 45 of 180 puts the slider at 0.25 and the label at 135 seconds.
    double now = manager ? manager->getCurrentTimeSec() : 0.0;
    playSlider->setValue(now / duration, true);
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(duration - now));
}

// ---- Controls ----

void RemotePlayerController::playpauseAction()
{
    if (flow_)
        flow_->playPause();
}

void RemotePlayerController::onTapGesture()
{
    BaseGLController::onTapGesture();
}

void RemotePlayerController::sliderBegin()
{
    if (flow_)
        flow_->sliderBegan();
}

void RemotePlayerController::sliderValueChanged()
{
    // While dragging, the label shows the time left from the thumb: a 100 s video at 0.3 shows 70
    // seconds.
    timeLeftLabel->text = Utils::timeFormat(wholeSeconds(videoDuration() * (1 - playSlider->value())));
}

void RemotePlayerController::sliderEnd()
{
    // The seek happens only on release, with the final slider fraction.
    if (flow_)
        flow_->sliderEnded(playSlider->value());
}

// ---- Player events ----

void RemotePlayerController::handlePlayerEvent(int event, int value)
{
    // Events outside this range are dropped here; values inside it that match no case fall through
    // to default.
    if (event < PlayerEventCacheState || event > PlayerEventStreamError)
        return;
    std::weak_ptr<RemotePlayerController> weak = self();
    // The flow lives on the main thread, so each event hops there. The weak capture discards
    // events that arrive after the screen is gone.
    context_->mainQueue()->post([weak, event, value] {
        auto s = weak.lock();
        if (!s || !s->flow_)
            return;
        switch (event) {
        case PlayerEventCacheState:
            // Only a value of exactly 1 counts as true.
            s->flow_->cacheState(value == 1);
            break;
        case PlayerEventCacheProgress:
            s->flow_->cacheProgress(value);
            break;
        case PlayerEventVideoDone:
            s->flow_->videoDone();
            break;
        case PlayerEventStreamError:
            s->flow_->streamError();
            break;
        default:
            break;
        }
    });
}

// ---- Download ----

void RemotePlayerController::downloadAction()
{
    // The alert has Cancel and one confirm button; the click handler accepts only index 1 as the
    // confirm button.
    auto alert = std::make_shared<Alert>("", platform::L("confirm_download_str"), platform::L("cancel_string"),
                                         std::vector<std::string>{platform::L("download_confirm")});
    alert->tag = kDownloadTag;
    std::weak_ptr<AlertReceiver> receiver = std::static_pointer_cast<AlertReceiver>(self());
    // The handler holds the receiver weakly, so an alert left on screen does not keep the screen
    // alive.
    alert->onClick = [receiver](Alert &a, int index) {
        if (auto r = receiver.lock())
            r->alertViewClickedButtonAtIndex(a, index);
    };
    alert->show();
    // The alert is kept so that showEnded and showCameraLost can dismiss it.
    lastAlert_ = alert;
}

void RemotePlayerController::alertViewClickedButtonAtIndex(Alert &alert, int buttonIndex)
{
    // Any button of an alert not tagged for download, such as the fatal one, leaves the screen.
    if (alert.tag != kDownloadTag) {
        backAction(false);
        return;
    }
    // A download needs the confirm button, the flow's permission, a selected file and no job
    // already running. This allows one download at a time.
    if (buttonIndex != 1 || !flow_ || !flow_->canDownload() || !currentMedia_ || downloadAction_)
        return;
    // The file goes into the application's album, or nowhere: a download outside it is lost to
    // the user.
    auto *app = context_->application();
    auto album = app ? app->albumCollection() : std::nullopt;
    if (!album) {
        showMessage("ablum_authorized_denied");
        return;
    }
    // The seams may give no job, which is only logged.
    auto job = seams_->makeCameraFileDownload(*currentMedia_, self(), *album, context_);
    if (!job) {
        platform::logLine("download of %s: no download job in this build", currentMedia_->mName.c_str());
        return;
    }
    // Playback is paused before the job is stored and started.
    flow_->pauseForDownload();
    downloadAction_ = job;
    std::weak_ptr<RemotePlayerController> weak = self();
    std::weak_ptr<CameraFileDownload> weakJob = job;
    // Both blocks share the flag, so a job that reports failure and then finish shows only the
    // failure toast.
    auto said = std::make_shared<bool>(false);  // main thread: one end message per job
    job->setFailedBlock([weak, weakJob, said, context = context_] {
        if (!*said) {
            *said = true;
            auto j = weakJob.lock();
            // If the job is already gone, the generic failure key is used.
            CustomToast::showWithText(context, platform::L(j ? j->failedTextKey() : "download_failed"));
        }
        // Clearing the field lets another download start.
        if (auto s = weak.lock())
            s->downloadAction_.reset();
    });
    job->setFinishedBlock([weak, weakJob, said, context = context_] {
        auto j = weakJob.lock();
        if (!*said) {
            *said = true;
            const std::string failed = j ? j->failedTextKey() : "download_failed";
            // Success needs at least one file saved. Otherwise the job's own failure key is shown.
            CustomToast::showWithText(context, platform::L(j && j->successCount() > 0 ? "download_success" : failed));
        }
        if (auto s = weak.lock())
            s->downloadAction_.reset();
    });
    job->startDownload();
}

// ---- Leaving ----

void RemotePlayerController::backAction(bool withSender)
{
    if (flow_)
        flow_->back(withSender);
}

// ---- Background and foreground ----

void RemotePlayerController::applicationWillResignActive()
{
    // A finished job is left alone; only an unfinished one is paused.
    if (downloadAction_ && !downloadAction_->isFinished())
        downloadAction_->operationPaused();
    if (flow_)
        flow_->willResignActive(static_cast<float>(playSlider->value() * videoDuration()));
}

void RemotePlayerController::applicationDidBecomeActive()
{
    if (flow_)
        flow_->didBecomeActive();
}

PlaybackEnvironment RemotePlayerController::pumpEnvironment()
{
    // A stream whose pictures stopped (or never came) is a camera lost. The pumps' queues are
    // the context's where the tests leave them.
    PlaybackEnvironment env = environment_;
    // Each piece the tests left empty is taken from the context, so tests can replace any single
    // piece.
    if (!env.mainQueue)
        env.mainQueue = context_->mainQueue();
    if (!env.globalQueues)
        env.globalQueues = context_->globalQueues();
    if (!env.camera)
        env.camera = context_->cameraPort();
    if (!env.cameraAnswers)
        env.cameraAnswers = [camera = env.camera] { return camera->answers(); };
    std::weak_ptr<RemotePlayerController> weak = self();
    // The tests' own stall callback runs first on the calling thread. The flow is then told on the
    // main queue, through a weak capture.
    env.streamStalled = [weak, main = env.mainQueue, told = environment_.streamStalled] {
        if (told)
            told();
        main->post([weak] {
            if (auto s = weak.lock(); s && s->flow_)
                s->flow_->streamStalled();
        });
    };
    return env;
}

void RemotePlayerController::cameraLostShown()
{
    if (flow_)
        flow_->cameraLostShown();
}

void RemotePlayerController::handleDisconnected()
{
    // This captures strongly, unlike the other handlers, so the controller lives until both posted
    // blocks have run.
    auto me = self();
    const auto main = context_->mainQueue();
    // The flow hears of the lost camera through a post made before the GL release is posted.
    main->post([me] {
        if (me->flow_)
            me->flow_->cameraLost();
    });
    if (port_) {
        // The pumps are stopped and the events unbound right here on the background queue, with no
        // completion.
        port_->stopPumps(nullptr);
        port_->unbindEvents();
    }
    main->post([me] { me->releaseGL(); });
}

void RemotePlayerController::didReceiveMemoryWarning()
{
    BaseGLController::didReceiveMemoryWarning();
    // The thumbnail caches go as well as whatever the base releases.
    seams_->clearThumbnailCaches();
}

// ---- Messages ----

void RemotePlayerController::showMessage(const std::string &key)
{
    CustomToast::showWithText(context_, platform::L(key));
}

std::shared_ptr<Alert> RemotePlayerController::showAlertView(const std::string &key, int tag)
{
    // The alert is recorded as the last one, so the dismissals on ending or losing the camera
    // reach it too.
    lastAlert_ = showReceiverAlert(std::static_pointer_cast<AlertReceiver>(self()), platform::L(key), tag);
    return lastAlert_;
}

// ---- Views ----

void RemotePlayerController::buildViews()
{
    // The shared bars are built first; the added button and bar go into their top and bottom
    // layouts.
    buildPlayerBars(*this);
    downloadBtn = Button::outlined("download", "Download", {});
    topLayout->addSubview(downloadBtn);
    cacheProgressView = std::make_shared<ProgressBar>("cacheProgress");
    bottomLayout->addSubview(cacheProgressView);
    const Size size = view()->bounds().size;
    layoutPlayerBars(*this, size);
    const double w = size.width;
    // With a width of 800, the label spans 76 to 576, the button 580 to 664, and the cache bar 76
    // to 696 at y 40.
    videoNameLabel->setFrame(makeRect(76, 4, w - 300, 36));  // room for the download button
    downloadBtn->setFrame(makeRect(w - 220, 4, 84, 36));
    cacheProgressView->setFrame(makeRect(76, 40, w - 180, 4));

    std::weak_ptr<RemotePlayerController> weak = self();
    // The tap holds the controller weakly, so the button does not keep it alive.
    downloadBtn->addTap([weak] {
        if (auto s = weak.lock())
            s->downloadAction();
    });
}

}  // namespace tavrix
