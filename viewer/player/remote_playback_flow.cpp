// The camera video player's rules (see remote_playback_flow.h).
#include "player/remote_playback_flow.h"

#include <utility>

namespace tavrix {

const char *playbackStateName(PlaybackState state)
{
    switch (state) {
    case PlaybackState::Idle:
        return "idle";
    case PlaybackState::Preparing:
        return "preparing";
    case PlaybackState::Fetching:
        return "fetching";
    case PlaybackState::Playing:
        return "playing";
    case PlaybackState::Paused:
        return "paused";
    case PlaybackState::Pausing:
        return "pausing";
    case PlaybackState::Resuming:
        return "resuming";
    case PlaybackState::Failing:
        return "failing";
    case PlaybackState::Failed:
        return "failed";
    case PlaybackState::Ending:
        return "ending";
    case PlaybackState::Background:
        return "background";
    case PlaybackState::Reconnecting:
        return "reconnecting";
    case PlaybackState::Leaving:
        return "leaving";
    }
    return "?";
}

RemotePlaybackFlow::RemotePlaybackFlow(std::shared_ptr<RemotePlaybackPort> port,
                                       std::weak_ptr<RemotePlaybackOutput> output, platform::FlowQueues queues)
    : port_(std::move(port)), output_(std::move(output)), queues_(std::move(queues))
{
}

void RemotePlaybackFlow::transition(PlaybackState to)
{
    const PlaybackState from = state();
    if (to == from)
        return;
    const bool away = from == PlaybackState::Background || from == PlaybackState::Leaving;
    if ((to == PlaybackState::Background || to == PlaybackState::Leaving) && !away)
        before_ = from;  // their button state is the one they came from
    machine_.transition(to);
}

template <typename F> void RemotePlaybackFlow::render(F &&f)
{
    if (auto output = output_.lock())
        f(*output);
}

void RemotePlaybackFlow::onWork(platform::QueuePriority priority, std::function<void(RemotePlaybackPort &)> call,
                                std::function<void(RemotePlaybackFlow &)> step)
{
    // The call holds the port, not the flow: the flow is only ever locked on the main thread.
    queues_.work(priority, [port = port_, queues = queues_, weak = weak_from_this(), call = std::move(call),
                            step = std::move(step)] {
        call(*port);
        queues.postMain(weak, step);
    });
}

void RemotePlaybackFlow::onCameraCall(platform::QueuePriority priority, std::function<bool(RemotePlaybackPort &)> call,
                                      std::function<void(RemotePlaybackFlow &, CameraReply)> step)
{
    auto reply = std::make_shared<CameraReply>(CameraReply::Taken);  // written by the call, read by the step after it
    onWork(
        priority,
        [call = std::move(call), reply](RemotePlaybackPort &port) {
            // Only a camera that still answers a small question has refused; one that does not is gone.
            if (!call(port))
                *reply = port.cameraAnswers() ? CameraReply::Refused : CameraReply::Lost;
        },
        [step = std::move(step), reply](RemotePlaybackFlow &flow) { step(flow, *reply); });
}

std::function<void()> RemotePlaybackFlow::hopToMain(std::function<void(RemotePlaybackFlow &)> step)
{
    return [queues = queues_, weak = weak_from_this(), step = std::move(step)] { queues.postMain(weak, step); };
}

int RemotePlaybackFlow::iState() const
{
    switch (state()) {
    case PlaybackState::Playing:
    case PlaybackState::Pausing:
        return 1;
    case PlaybackState::Paused:
    case PlaybackState::Resuming:
        return 2;
    case PlaybackState::Background:
    case PlaybackState::Leaving:
        return before_ == PlaybackState::Playing || before_ == PlaybackState::Pausing     ? 1
               : before_ == PlaybackState::Paused || before_ == PlaybackState::Resuming ? 2
                                                                                          : 0;
    default:
        return 0;
    }
}

bool RemotePlaybackFlow::isReady() const
{
    switch (state()) {
    case PlaybackState::Playing:
    case PlaybackState::Paused:
    case PlaybackState::Failed:
    case PlaybackState::Leaving:
        return true;
    case PlaybackState::Background:
        return before_ == PlaybackState::Playing || before_ == PlaybackState::Paused ||
               before_ == PlaybackState::Failed;
    default:
        return false;
    }
}

void RemotePlaybackFlow::newPumps()
{
    ++generation_;
    port_->newPumps();
}

void RemotePlaybackFlow::dropPumps()
{
    ++generation_;
    port_->dropPumps();
}

// ---- Starting ----

void RemotePlaybackFlow::appeared()
{
    // Each appearance starts anew, also after a screen presented over this one.
    transition(PlaybackState::Idle);
    start();
}

void RemotePlaybackFlow::start()
{
    if (!port_->connected()) {
        transition(PlaybackState::Failed);  // the alert's button leaves
        render([](RemotePlaybackOutput &o) { o.showFatal("camera_disconnect"); });
        return;
    }
    render([](RemotePlaybackOutput &o) {
        o.showBusy(true);
        o.showPreparing(false);
    });
    prepare(false);
}

void RemotePlaybackFlow::prepare(bool restart)
{
    transition(PlaybackState::Preparing);
    std::function<double()> preparation = port_->preparation();
    const std::uint64_t generation = generation_;
    queues_.work(platform::QueuePriority::High, [queues = queues_, weak = weak_from_this(),
                                                 preparation = std::move(preparation), restart, generation] {
        const double duration = preparation ? preparation() : 0.0;
        queues.postMain(weak, [restart, generation, duration](RemotePlaybackFlow &flow) {
            flow.prepared(restart, generation, duration);
        });
    });
}

void RemotePlaybackFlow::prepared(bool restart, std::uint64_t generation, double duration)
{
    // Left, failed, sent to the background or given new pumps meanwhile: the answer is stale.
    if (state() != PlaybackState::Preparing || generation != generation_)
        return;
    duration_ = duration;
    render([duration](RemotePlaybackOutput &o) { o.showDuration(duration); });
    if (duration <= 0) {
        // No pumps ran on this stream: what remains is whether the camera refused it or is gone.
        transition(PlaybackState::Failing);
        failureStopped(false);
        return;
    }
    if (restart) {
        port_->startPumps();
        transition(PlaybackState::Playing);
        render([](RemotePlaybackOutput &o) { o.showStarted(true); });
        const double last = port_->savedPosition();
        if (last > 0) {
            render([&](RemotePlaybackOutput &o) { o.showResumeAt(last / duration); });  // until its pictures come
            seek(last);
        } else {
            render([](RemotePlaybackOutput &o) { o.showBusy(false); });
        }
        return;
    }
    bool models = false;
    render([&](RemotePlaybackOutput &o) { models = o.hasModels(); });
    if (models) {
        begin();
    } else if (port_->streamHasSize()) {
        transition(PlaybackState::Fetching);
        render([](RemotePlaybackOutput &o) { o.fetchMarkData(); });
    }
}

void RemotePlaybackFlow::markDataFetched()
{
    // A stream error during the fetch has stopped the playback and put up its alert: the pumps
    // must not start behind it. Without mark data the video plays all the same.
    if (state() == PlaybackState::Fetching)
        begin();
}

void RemotePlaybackFlow::begin()
{
    port_->startPumps();
    transition(PlaybackState::Playing);
    render([](RemotePlaybackOutput &o) { o.showStarted(false); });
}

// ---- Play and pause ----

void RemotePlaybackFlow::playPause()
{
    switch (state()) {
    case PlaybackState::Failed:
        start();
        return;
    case PlaybackState::Playing:
    case PlaybackState::Paused:
        break;
    default:
        return;  // not ready: a camera answer is awaited, or the screen goes
    }
    const bool pausing = state() == PlaybackState::Playing;
    transition(pausing ? PlaybackState::Pausing : PlaybackState::Resuming);
    onCameraCall(
        platform::QueuePriority::Default,
        [pausing](RemotePlaybackPort &port) { return pausing ? port.pauseStream() : port.resumeStream(); },
        [pausing](RemotePlaybackFlow &flow, CameraReply reply) { flow.switchFinished(pausing, reply); });
}

void RemotePlaybackFlow::pauseForDownload()
{
    // The stream pauses while the file downloads: the screen shows it paused, play resumes.
    if (!canDownload())
        return;
    transition(PlaybackState::Pausing);
    onCameraCall(
        platform::QueuePriority::Default, [](RemotePlaybackPort &port) { return port.pauseStream(); },
        [](RemotePlaybackFlow &flow, CameraReply reply) { flow.switchFinished(true, reply); });
}

void RemotePlaybackFlow::switchFinished(bool pausing, CameraReply reply)
{
    // A stream that ended or failed meanwhile stays where that took it.
    const bool asked = state() == PlaybackState::Pausing || state() == PlaybackState::Resuming;
    if (asked && reply == CameraReply::Lost) {
        failStream(true);
        return;
    }
    if (asked && reply == CameraReply::Refused) {
        // The camera kept its stream as it was: so does the screen, and says so.
        transition(pausing ? PlaybackState::Playing : PlaybackState::Paused);
        render([pausing](RemotePlaybackOutput &o) {
            o.showPlaying(pausing);
            o.showRefused();
        });
        return;
    }
    if (asked)
        transition(pausing ? PlaybackState::Paused : PlaybackState::Playing);
    const bool playing = iState() == 1;
    render([playing](RemotePlaybackOutput &o) { o.showPlaying(playing); });
    port_->pausePumps(pausing);
}

// ---- Seeking ----

void RemotePlaybackFlow::sliderBegan()
{
    seeking_ = true;
}

void RemotePlaybackFlow::sliderEnded(double fraction)
{
    if (iState() == 1) {
        render([](RemotePlaybackOutput &o) { o.showBusy(true); });
        seek(fraction * duration_);
        return;
    }
    seeking_ = false;
    render([](RemotePlaybackOutput &o) { o.seekRefused(); });
}

void RemotePlaybackFlow::seek(double seconds)
{
    seeking_ = true;
    onCameraCall(
        platform::QueuePriority::Default, [seconds](RemotePlaybackPort &port) { return port.seekStream(seconds); },
        [](RemotePlaybackFlow &flow, CameraReply reply) {
            flow.render([](RemotePlaybackOutput &o) { o.showBusy(false); });
            flow.seeking_ = false;
            // A seek the camera did not take leaves its stream at the old place or paused, and
            // which is not known: the stream has failed, in the words of the cause.
            const PlaybackState s = flow.state();
            const bool onStream = s == PlaybackState::Playing || s == PlaybackState::Paused ||
                                  s == PlaybackState::Pausing || s == PlaybackState::Resuming;
            if (reply != CameraReply::Taken && onStream)
                flow.failStream(reply == CameraReply::Lost);
        });
}

// ---- Player events ----

void RemotePlaybackFlow::cacheState(bool caching)
{
    if (caching) {
        if (iState() != 2)
            render([](RemotePlaybackOutput &o) { o.showBusy(true); });
    } else {
        render([](RemotePlaybackOutput &o) { o.showBusy(false); });
    }
}

void RemotePlaybackFlow::cacheProgress(int value)
{
    const float fraction = static_cast<float>(value) / static_cast<float>(duration_ * 100);
    if (fraction > 0 && fraction <= 1)
        render([fraction](RemotePlaybackOutput &o) { o.showCacheProgress(fraction); });
}

void RemotePlaybackFlow::videoDone()
{
    if (isLeaving())
        return;
    transition(PlaybackState::Ending);  // the screen goes; later events change nothing
    port_->unbindEvents();
    render([](RemotePlaybackOutput &o) { o.showEnded(); });
    port_->stopPumps(hopToMain([](RemotePlaybackFlow &flow) {
        flow.transition(PlaybackState::Leaving);
        flow.onWork(
            platform::QueuePriority::Default, [](RemotePlaybackPort &port) { port.unbindEvents(); },
            [](RemotePlaybackFlow &f) { f.finishLeaving(); });
    }));
}

void RemotePlaybackFlow::streamError()
{
    failStream(false);
}

void RemotePlaybackFlow::streamStalled()
{
    failStream(true);
}

void RemotePlaybackFlow::cameraLostShown()
{
    failStream(true);
}

void RemotePlaybackFlow::failStream(bool lost)
{
    // One failure per stream: a second report (the stall after the camera side's notice, or
    // the other way round) finds the pumps stopping or stopped and its alert shown or decided.
    if (isLeaving() || state() == PlaybackState::Failing || state() == PlaybackState::Failed)
        return;
    transition(PlaybackState::Failing);
    render([](RemotePlaybackOutput &o) {
        o.hideBars();
        o.stopTimer();
        o.showPlaying(false);
    });
    port_->stopPumps(hopToMain([lost](RemotePlaybackFlow &flow) {
        if (flow.state() == PlaybackState::Failing)
            flow.failureStopped(lost);
    }));
}

void RemotePlaybackFlow::failureStopped(bool lost)
{
    // A lost camera stops its stream too: the camera side's alert about it is the one to
    // answer, and it takes the player away with the rest.
    if (lost || port_->cameraLostAlertShown()) {
        tellFailure(lost);
        return;
    }
    // A camera that closed its connection or stopped answering ends its stream as one that
    // refused it does: only a camera that still answers has refused.
    auto answers = std::make_shared<bool>(true);  // written by the call, read by the step after it
    onWork(
        platform::QueuePriority::High, [answers](RemotePlaybackPort &port) { *answers = port.cameraAnswers(); },
        [answers](RemotePlaybackFlow &flow) {
            if (flow.state() == PlaybackState::Failing)
                flow.tellFailure(!*answers);
        });
}

void RemotePlaybackFlow::tellFailure(bool lost)
{
    transition(PlaybackState::Failed);
    render([](RemotePlaybackOutput &o) { o.showBusy(false); });
    if (port_->cameraLostAlertShown())
        return;
    // A stream that went quiet, or a camera that no longer answers, is a camera lost whether or
    // not the connection watch has noticed yet: one alert, the camera side's, which that watch
    // does not repeat.
    if (lost && port_->reportCameraLost())
        return;
    render([lost](RemotePlaybackOutput &o) { o.showFatal(lost ? "camera_disconnect" : "play_remote_stream_error"); });
}

// ---- Leaving ----

void RemotePlaybackFlow::back(bool withSender)
{
    if (!isReady() || isLeaving())
        return;
    transition(PlaybackState::Leaving);
    render([](RemotePlaybackOutput &o) { o.showLeaving(); });
    if (!withSender || !port_->hasPumps()) {
        port_->unbindEvents();
        finishLeaving();
        return;
    }
    port_->stopPumps(hopToMain([](RemotePlaybackFlow &flow) {
        flow.onWork(
            platform::QueuePriority::Default, [](RemotePlaybackPort &port) { port.unbindEvents(); },
            [](RemotePlaybackFlow &f) { f.finishLeaving(); });
    }));
}

void RemotePlaybackFlow::finishLeaving()
{
    render([](RemotePlaybackOutput &o) { o.showBusy(false); });
    dropPumps();
    render([](RemotePlaybackOutput &o) { o.close(); });
}

void RemotePlaybackFlow::cameraLost()
{
    // The container goes: a fetch or prepare ending later starts nothing.
    transition(PlaybackState::Leaving);
    render([](RemotePlaybackOutput &o) { o.showCameraLost(); });
}

// ---- Background and foreground ----

void RemotePlaybackFlow::willResignActive(double position)
{
    render([](RemotePlaybackOutput &o) { o.stopTimer(); });
    port_->savePosition(position);
    render([](RemotePlaybackOutput &o) { o.showPlaying(false); });
    port_->stopPumps(nullptr);
    dropPumps();
    port_->unbindEvents();
    // The camera's answer to the stop is not awaited here; a return from the background waits
    // for it instead, so the old stream's stop can never end the stream started after it.
    ++stopsInFlight_;
    onWork(
        platform::QueuePriority::Default, [](RemotePlaybackPort &port) { port.stopStream(); },
        [](RemotePlaybackFlow &flow) { flow.streamStopped(); });
    port_->watchConnection(false);
    if (!isLeaving())
        transition(PlaybackState::Background);
}

void RemotePlaybackFlow::streamStopped()
{
    if (--stopsInFlight_ == 0 && std::exchange(returnAfterStop_, false))
        returnFromBackground();
}

void RemotePlaybackFlow::didBecomeActive()
{
    if (isLeaving())
        return;
    render([](RemotePlaybackOutput &o) { o.showBusy(true); });
    transition(PlaybackState::Reconnecting);
    if (stopsInFlight_ > 0) {
        returnAfterStop_ = true;
        return;
    }
    returnFromBackground();
}

void RemotePlaybackFlow::returnFromBackground()
{
    // Left, or sent back to the background, while the old stream's stop was under way.
    if (state() != PlaybackState::Reconnecting)
        return;
    if (port_->connected()) {
        reconnected();
        return;
    }
    queues_.work(platform::QueuePriority::Low, [port = port_, queues = queues_, weak = weak_from_this()] {
        const bool ok = port->reconnect();
        queues.postMain(weak, [ok](RemotePlaybackFlow &flow) {
            if (flow.isLeaving())
                return;
            if (ok) {
                flow.reconnected();
                return;
            }
            flow.transition(PlaybackState::Failed);
            flow.render([](RemotePlaybackOutput &o) {
                o.showBusy(false);
                o.showFatal("connect_camera_error");
            });
        });
    });
}

void RemotePlaybackFlow::reconnected()
{
    port_->watchConnection(true);
    newPumps();
    render([](RemotePlaybackOutput &o) { o.showPreparing(true); });
    prepare(true);
}

}  // namespace tavrix
