// The live-view screen's rules.
// Index: states, queues, indicators, appearing and the stream start, capture, recording, card
// checks, mode switch, library and settings, leaving, events.
#include <live/live_view_flow.h>
#include <live/live_pump.h>

#include <tavrix_app/shell/utils.h>

#include <platform/log.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tavrix {

using State = LiveViewState;

// The flow's watch stands in for the pump's while the pump is off: the same silence is the same
// loss, whichever of the two notices it.
static_assert(LiveViewFlow::kCameraAnswerSeconds == kLivePictureStallSeconds);
static_assert(LiveViewFlow::kStreamStartSeconds == kLiveFirstPictureSeconds);

// ---- States ----

const char *liveViewStateName(LiveViewState state)
{
    switch (state) {
    case State::Idle:
        return "Idle";
    case State::Starting:
        return "Starting";
    case State::Rejoining:
        return "Rejoining";
    case State::Previewing:
        return "Previewing";
    case State::Checking:
        return "Checking";
    case State::TakingPhoto:
        return "TakingPhoto";
    case State::Resuming:
        return "Resuming";
    case State::StartingRecording:
        return "StartingRecording";
    case State::Recording:
        return "Recording";
    case State::CheckingStop:
        return "CheckingStop";
    case State::StoppingRecording:
        return "StoppingRecording";
    case State::SwitchingMode:
        return "SwitchingMode";
    case State::Opening:
        return "Opening";
    case State::Away:
        return "Away";
    case State::Failed:
        return "Failed";
    case State::Quitting:
        return "Quitting";
    case State::Closed:
        return "Closed";
    case State::Lost:
        return "Lost";
    }
    return "?";
}

LiveViewFlow::LiveViewFlow(std::shared_ptr<LiveViewCameraPort> port, platform::FlowQueues queues)
    : port_(std::move(port)), queues_(std::move(queues))
{
}

bool LiveViewFlow::isReady() const
{
    // A failed call whose telling waits on a probe: nothing new starts before it is told.
    if (telling_)
        return false;
    // The buttons that need a running preview are accepted from here on (Closed counts: the
    // camera side is gone and nothing is waited for).
    switch (state()) {
    case State::Idle:
    case State::Starting:
    case State::Rejoining:
    case State::SwitchingMode:
    case State::Failed:
    case State::Quitting:
    case State::Lost:
        return false;
    default:
        return true;
    }
}

bool LiveViewFlow::isCameraBusy() const
{
    switch (state()) {
    case State::TakingPhoto:
    case State::Resuming:
    case State::Rejoining:
    case State::Recording:
    case State::CheckingStop:
    case State::StoppingRecording:
    case State::SwitchingMode:
        return true;
    default:
        return false;
    }
}

bool LiveViewFlow::recordingState() const
{
    return state() == State::Rejoining || state() == State::Recording || state() == State::CheckingStop ||
           state() == State::StoppingRecording;
}

bool LiveViewFlow::closedState() const
{
    return state() == State::Quitting || state() == State::Closed || state() == State::Lost;
}

bool LiveViewFlow::resting() const
{
    return state() == State::Previewing || state() == State::Recording;
}

bool LiveViewFlow::probing() const
{
    return resting() || state() == State::Starting || state() == State::Rejoining;
}

bool LiveViewFlow::waitsOnCamera() const
{
    switch (state()) {
    case State::Idle:
    case State::Opening:
    case State::Away:
    case State::Failed:
    case State::Quitting:
    case State::Closed:
    case State::Lost:
        return false;
    default:
        return !fatalShown_;
    }
}

void LiveViewFlow::transition(State next)
{
    if (!machine_.transition(next))
        return;
    const int rest = ++rest_;
    if (probing())
        idleProbeLater(rest);
}

// ---- Queues ----

void LiveViewFlow::postMain(const platform::FlowQueues &queues, const Weak &weak,
                            std::function<void(LiveViewFlow &, LiveViewDisplay &)> step)
{
    // Locked on the main thread only: neither the flow nor its screen is ever released on a
    // camera or pump thread.
    queues.postMain(weak, [step = std::move(step)](LiveViewFlow &self) {
        if (auto d = self.display())
            step(self, *d);
    });
}

// ---- Indicators ----

int LiveViewFlow::imageSizeToMB(const std::string &size)
{
    // "4000x3000": two whole positive numbers around one "x"; anything else shows no indicator.
    const std::size_t x = size.find('x');
    if (x == std::string::npos || x == 0 || x + 1 >= size.size())
        return 0;
    char *end = nullptr;
    const std::string ws = size.substr(0, x), hs = size.substr(x + 1);
    const long w = std::strtol(ws.c_str(), &end, 10);
    if (*end != '\0' || w <= 0)
        return 0;
    const long h = std::strtol(hs.c_str(), &end, 10);
    if (*end != '\0' || h <= 0)
        return 0;
    const float mb = static_cast<float>(w) * static_cast<float>(h) / 1000000.0f;
    return static_cast<int>(std::lround(mb));
}

std::string LiveViewFlow::movieIndicatorImage(const std::string &size)
{
    auto starts = [&](const char *prefix) { return size.rfind(prefix, 0) == 0; };
    if (starts("1920x1080") || starts("1440x1080"))
        return "movie_1080";
    if (starts("1920x1440"))
        return "movie_1440";
    if (starts("1920"))
        return "movie_fhd";
    return "movie_hd";
}

int LiveViewFlow::previewModeFor(int actionMode) const
{
    if (actionMode == LiveViewModePhoto)
        return 1;
    if (actionMode == LiveViewModeTimelapse)
        return port_->timelapsePreviewMode();
    return 2;
}

LiveViewIndicators LiveViewFlow::indicators() const
{
    LiveViewIndicators out;
    switch (mode_) {
    case LiveViewModePhoto:
        out.switcherImage = "mode_photo";
        out.takeNormal = "take_photo_mode_nor";
        out.takeHighlighted = "take_photo_mode_pre";
        break;
    case LiveViewModeVideo:
        out.switcherImage = "mode_video";
        out.takeNormal = "btn_record_pre";
        out.takeSelected = "btn_record_stop_normal";
        break;
    default:
        out.switcherImage = "mode_timelapse";
        out.takeNormal = "time_take_nor";
        out.takeSelected = "btn_record_stop_normal";
        break;
    }
    out.timeHidden = mode_ == LiveViewModePhoto;
    const int timelapseMode = port_->timelapsePreviewMode();
    out.timelapseHidden = mode_ != LiveViewModeTimelapse;
    out.timelapseImage = timelapseMode == 4 ? "flag_timelapse_video" : "flag_timelapse_capture";
    if (mode_ == LiveViewModePhoto || (mode_ == LiveViewModeTimelapse && timelapseMode != 4)) {
        const std::optional<std::string> imageSize = port_->imageSize();
        const int mb = imageSize ? imageSizeToMB(*imageSize) : 0;  // never read: no badge
        if (mb > 0) {
            char name[32];
            std::snprintf(name, sizeof name, "image_size_%dm", mb);
            out.resolutionImage = name;
        }
        out.leftSpace = leftSpaceText(true, freeImages_);
    } else {
        // A size never read shows no badge: "HD" would say the camera records in HD.
        const std::optional<std::string> videoSize = port_->videoSize();
        out.resolutionImage = videoSize ? movieIndicatorImage(*videoSize) : "";
        out.leftSpace = leftSpaceText(false, remainSeconds_);
    }
    return out;
}

bool LiveViewFlow::countsPhotos(int actionMode) const
{
    return actionMode == LiveViewModePhoto ||
           (actionMode == LiveViewModeTimelapse && port_->timelapsePreviewMode() != 4);
}

std::string LiveViewFlow::leftSpaceText(bool photos, std::optional<int> room)
{
    // Nothing known is nothing shown: a "0" would say the card is full.
    if (!room)
        return "";
    return photos ? std::to_string(*room) : Utils::timeFormat(*room);
}

void LiveViewFlow::refreshLeftSpace()
{
    const int mode = mode_;
    const bool photos = countsPhotos(mode);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, mode, photos] {
        const std::optional<int> room = photos ? port->freeImages() : port->remainSeconds();
        postMain(queues, weak, [mode, photos, room](LiveViewFlow &self, LiveViewDisplay &d) {
            self.leftSpaceIn(d, mode, photos, room);
        });
    });
}

void LiveViewFlow::leftSpaceIn(LiveViewDisplay &d, int mode, bool photos, std::optional<int> room)
{
    if (!room) {
        // The label keeps what it showed (or stays empty): a failed read is not a count.
        platform::logLine("live view: the card's room could not be read; the label keeps what it showed");
        return;
    }
    (photos ? freeImages_ : remainSeconds_) = room;
    if (mode_ == mode && !closedState())
        d.showLeftSpace(leftSpaceText(photos, room));
}

// ---- Appearing and the stream start ----

void LiveViewFlow::appear()
{
    auto d = display();
    if (!d)
        return;
    if (state() != State::Idle && state() != State::Away && state() != State::Opening) {
        platform::logLine("live view: appearing ignored in %s", liveViewStateName(state()));
        return;
    }
    if (!port_->connected()) {
        d->setSpinner(false);
        fatal(*d, "camera_disconnect");
        return;
    }
    // Whether the camera records already decides the mode and the stream: asked on the work
    // queue with the events bound in the same trip. The screen shows what it knows meanwhile, and
    // the start's bound counts from now.
    transition(State::Starting);
    watchAnswer(kStreamStartSeconds, false);
    // Nothing can be taken before the stream runs: no shutter drawn ready under the spinner.
    d->setSpinner(true);
    d->setControlsEnabled(false);
    d->showIndicators(indicators());
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::High, [port, queues, weak] {
        const LiveViewCameraPort::Recording recording = port->cameraRecording();
        port->bindEvents();
        postMain(queues, weak, [recording](LiveViewFlow &self, LiveViewDisplay &d) { self.joined(d, recording); });
    });
}

void LiveViewFlow::joined(LiveViewDisplay &d, LiveViewCameraPort::Recording recording)
{
    if (state() != State::Starting)
        return;  // failed, lost or closed while the camera answered
    // A recording the camera runs already (started by its own button, or before a reconnect)
    // is shown as such: its mode, its clock, and no mode switch.
    if (recording.movie) {
        mode_ = recording.timelapseVideo ? LiveViewModeTimelapse : LiveViewModeVideo;
        d.showRecording(true);
        d.showIndicators(indicators());
        transition(State::Rejoining);
    }
    askStream(recording.movie, false);
}

void LiveViewFlow::becomeActive()
{
    auto d = display();
    if (!d || closedState())
        return;
    d->setSpinner(true);
    if (!port_->connected()) {
        d->setSpinner(false);
        fatal(*d, "connect_camera_error");
        return;
    }
    port_->addConnectionListener();
    d->showIndicators(indicators());
    startPreview(recordingState(), true);
}

void LiveViewFlow::handlePreviewStart()
{
    if (closedState())
        return;
    startPreview(recordingState(), false);
}

void LiveViewFlow::startPreview(bool recording, bool bind)
{
    auto d = display();
    if (!d || !port_->connected())
        return;
    transition(recording ? State::Rejoining : State::Starting);
    watchAnswer(kStreamStartSeconds, false);
    d->setSpinner(true);
    d->setControlsEnabled(false);
    askStream(recording, bind);
}

void LiveViewFlow::askStream(bool recording, bool bind)
{
    cardFullWarned_ = false;
    // The clock of a recording that runs starts from the camera's own count of what it has
    // recorded so far, once that is in.
    const bool clock = recording && mode_ != LiveViewModePhoto;
    const int previewMode = previewModeFor(mode_);
    const int mode = mode_;
    const bool photos = countsPhotos(mode);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::High, [port, queues, weak, previewMode, bind, clock, mode, photos] {
        if (bind)
            port->bindEvents();
        if (clock) {
            const std::optional<int> recorded = port->recordedSeconds();
            postMain(queues, weak, [recorded](LiveViewFlow &self, LiveViewDisplay &d) { self.recordedIn(d, recorded); });
        }
        const bool started = port->startStream(previewMode);
        postMain(queues, weak, [started](LiveViewFlow &self, LiveViewDisplay &) { self.streamStarted(started); });
        // The card's room is shown once the stream, what the user waits for, is asked.
        const std::optional<int> room = photos ? port->freeImages() : port->remainSeconds();
        postMain(queues, weak, [mode, photos, room](LiveViewFlow &self, LiveViewDisplay &d) {
            self.leftSpaceIn(d, mode, photos, room);
        });
    });
}

void LiveViewFlow::recordedIn(LiveViewDisplay &d, std::optional<int> recorded)
{
    if (!recordingState() || mode_ == LiveViewModePhoto)
        return;  // the recording ended, or the screen went, meanwhile
    if (recorded)
        totalTimes_ = *recorded;
    else
        platform::logLine("live view: the recorded seconds could not be read; the clock runs on from %d",
                          totalTimes_);
    d.showClock(totalTimes_);
    d.runClock(true);
}

void LiveViewFlow::streamStarted(bool started)
{
    auto d = display();
    if (!d || (state() != State::Starting && state() != State::Rejoining))
        return;  // left, failed or closed while the stream started
    if (!started) {
        // A stream that did not start would leave the pump waiting for frames that never come.
        whenCameraAnswers([](LiveViewFlow &self, LiveViewDisplay &d) {
            d.setSpinner(false);
            self.fatal(d, "connect_camera_error");
        });
        return;
    }
    answered();
    switch (d->panoramaForStream()) {
    case LiveViewPanorama::Ready:
        becomeReady(*d);
        break;
    case LiveViewPanorama::Fetching:
        break;  // marksFetched follows
    case LiveViewPanorama::NoSize:
        // Without a stream size there is nothing to build the panorama for.
        d->setSpinner(false);
        fatal(*d, "connect_camera_error");
        break;
    }
    batteryChanged();
}

void LiveViewFlow::marksFetched(bool success, bool rendererLeaving)
{
    auto d = display();
    if (!d || (state() != State::Starting && state() != State::Rejoining))
        return;
    d->setSpinner(false);
    if (!success) {
        fatal(*d, "invalid_device");
        return;
    }
    if (rendererLeaving)
        return;
    becomeReady(*d);
}

void LiveViewFlow::becomeReady(LiveViewDisplay &d)
{
    d.setSpinner(false);
    d.setControlsEnabled(true);
    port_->startPump();
    transition(state() == State::Rejoining ? State::Recording : State::Previewing);
}

void LiveViewFlow::fatal(LiveViewDisplay &d, const std::string &key)
{
    // Tag 2: whichever button is pressed closes the camera side.
    d.showAlert(key, 2);
    fatalShown_ = true;
    transition(State::Failed);
}

void LiveViewFlow::previewFailed()
{
    auto d = display();
    if (!d || closedState() || fatalShown_)
        return;  // one fatal alert is enough
    d->setSpinner(false);
    if (state() == State::Starting || state() == State::Rejoining) {
        fatal(*d, "connect_camera_error");
        return;
    }
    // A stream that stopped after it ran: the screen stays as it is under the alert (pictures
    // may still come) until the alert's button closes the camera side.
    d->showAlert("connect_camera_error", 2);
    fatalShown_ = true;
}

void LiveViewFlow::streamLost()
{
    auto d = display();
    if (!d || closedState() || fatalShown_)
        return;  // one alert about it is enough
    // A camera that sends no picture is lost whether or not its control connection has noticed
    // yet: the alert says so, and the camera side's connection watch adds no second one.
    cameraGone(*d);
    d->showCameraLost();
}

void LiveViewFlow::cameraLostShown()
{
    auto d = display();
    if (!d || closedState() || fatalShown_)
        return;
    cameraGone(*d);
}

void LiveViewFlow::cameraGone(LiveViewDisplay &d)
{
    // Nothing runs on the camera's time any more: the recording clock stops with the alert,
    // and the pump with its stream (a pump that noticed the stall has ended already).
    fatalShown_ = true;
    d.runClock(false);
    d.setBlinking(false);
    d.setSpinner(false);
    port_->stopPump(nullptr);
    transition(State::Failed);
}

bool LiveViewFlow::lostInstead(LiveViewDisplay &d)
{
    // A camera call failed because the camera is gone: the failure and the loss are one thing to
    // the user, said in the loss's words (the camera side's alert follows and is that one).
    if (port_->connected())
        return false;
    cameraGone(d);
    d.showCameraLost();
    return true;
}

void LiveViewFlow::whenCameraAnswers(std::function<void(LiveViewFlow &, LiveViewDisplay &)> then)
{
    // A call that failed may have failed because the camera went: the library's own time-outs
    // end a call to a silent camera as a failure. The failure is said only once the camera has
    // answered a probe; meanwhile a watch counts, so a camera that fell silent is said lost
    // within the flow's bound instead of the failure, whatever state the flow went back to. An
    // action's watch goes on (its bound counts from the exchange); any other starts anew here.
    auto d = display();
    if (!d || lostInstead(*d))
        return;
    if (!watching_ || !actionWatch_)
        watchAnswer(kCameraAnswerSeconds);
    telling_ = true;
    // Back at rest, the screen would look ready while what is said is still to come.
    shownBusy_ = resting();
    if (shownBusy_) {
        d->setSpinner(true);
        d->setControlsEnabled(false);
    }
    const State waiting = state();
    const int watch = watch_;
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, waiting, watch, then] {
        if (!port->probe())
            return;  // no answer either: the watch says the camera is lost
        postMain(queues, weak, [waiting, watch, then](LiveViewFlow &self, LiveViewDisplay &d) {
            if (self.watch_ != watch || !self.telling_)
                return;  // lost, left, or another wait took over meanwhile
            self.answered();
            // A recording's end while the stream rejoins turns Rejoining into Starting: the same wait.
            auto phase = [](State s) { return s == State::Rejoining ? State::Starting : s; };
            if (phase(self.state()) != phase(waiting))
                return;
            then(self, d);
        });
    });
}

void LiveViewFlow::answered()
{
    ++watch_;
    watching_ = false;
    endTelling();
}

void LiveViewFlow::endTelling()
{
    if (!telling_)
        return;
    telling_ = false;
    if (!shownBusy_)
        return;
    shownBusy_ = false;
    auto d = display();
    if (d && !closedState() && !fatalShown_) {
        d->setSpinner(false);
        d->setControlsEnabled(true);
    }
}

int LiveViewFlow::watchAnswer(double seconds, bool action)
{
    endTelling();  // a newer wait takes over from a failure still to be told
    const int watch = ++watch_;
    watching_ = true;
    actionWatch_ = action;
    Weak weak = weak_from_this();
    queues_.mainAfter(platform::seconds(seconds), [weak, watch, seconds] {
        auto self = weak.lock();
        if (!self || self->watch_ != watch || !self->watching_)
            return;
        self->watching_ = false;
        self->telling_ = false;
        self->shownBusy_ = false;  // the loss's alert, or nothing waited for any more
        if (!self->waitsOnCamera())
            return;  // nothing is waited for on the camera any more
        platform::logLine("live view: no answer from the camera in %.0f s in %s, the camera is lost", seconds,
                          liveViewStateName(self->state()));
        self->streamLost();
    });
    return watch;
}

// ---- Probes at rest and while the stream starts ----

void LiveViewFlow::idleProbeLater(int rest)
{
    Weak weak = weak_from_this();
    queues_.mainAfter(platform::seconds(kIdleProbeSeconds), [weak, rest] {
        if (auto self = weak.lock())
            self->idleProbe(rest);
    });
}

void LiveViewFlow::idleProbe(int rest)
{
    if (rest_ != rest || !probing() || fatalShown_)
        return;  // the period is over: the next one has probes of its own
    if (probeOut_) {
        idleProbeLater(rest);  // the last one is still out, under its own bound
        return;
    }
    // The pump sees only the stream, the library's connection watch waits while the stream
    // flows, and a stream's start waits on its own deadline: a control connection that fell
    // silent would be found half a minute late. A camera in reach answers this at once.
    const int probe = ++probe_;
    probeOut_ = true;
    Weak weak = weak_from_this();
    queues_.mainAfter(platform::seconds(kCameraAnswerSeconds), [weak, probe] {
        auto self = weak.lock();
        if (!self || self->probe_ != probe || !self->probeOut_)
            return;
        self->probeOut_ = false;
        if (!self->waitsOnCamera())
            return;
        platform::logLine("live view: no answer from the camera in %.0f s in %s, the camera is lost",
                          kCameraAnswerSeconds, liveViewStateName(self->state()));
        self->streamLost();
    });
    auto port = port_;
    auto queues = queues_;
    queues_.work(platform::QueuePriority::Low, [port, queues, weak, rest, probe] {
        const bool gotAnswer = port->probe();
        postMain(queues, weak, [rest, probe, gotAnswer](LiveViewFlow &self, LiveViewDisplay &) {
            self.idleProbed(rest, probe, gotAnswer);
        });
    });
}

void LiveViewFlow::idleProbed(int rest, int probe, bool gotAnswer)
{
    // A probe that failed is no answer: its bound goes on and says the camera is lost.
    if (!gotAnswer || probe_ != probe)
        return;
    probeOut_ = false;
    if (rest_ == rest)
        idleProbeLater(rest);
}

void LiveViewFlow::disappear()
{
    if (state() == State::Opening)
        transition(State::Away);
}

// ---- Capture ----

void LiveViewFlow::take()
{
    auto d = display();
    if (!d || (state() != State::Previewing && state() != State::Recording))
        return;
    if (!port_->connected()) {
        d->showAlert("camera_disconnect", 0);
        return;
    }
    // The card checks are camera round trips that can take seconds: they run in the background
    // and the answer is acted on back on main. Meanwhile the take button, the mode switcher and
    // the library stay off, so neither a second press nor a mode change overtakes the checks.
    if (telling_)
        return;  // the last failure is still to be told
    const bool recording = state() == State::Recording;
    const int mode = mode_;
    transition(recording ? State::CheckingStop : State::Checking);
    d->setControlsEnabled(false);
    const int watch = watchAnswer(kCameraAnswerSeconds);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, recording, mode, watch] {
        const int card = port->cardState();
        std::optional<int> freeImages, remainSeconds;
        if (card != 0) {
            if (mode == LiveViewModePhoto)
                freeImages = port->freeImages();
            else if (!recording)
                remainSeconds = port->remainSeconds();
        }
        postMain(queues, weak, [watch, card, freeImages, remainSeconds](LiveViewFlow &self, LiveViewDisplay &) {
            self.takeChecked(watch, card, freeImages, remainSeconds);
        });
    });
}

void LiveViewFlow::takeChecked(int watch, int card, std::optional<int> freeImages, std::optional<int> remainSeconds)
{
    auto d = display();
    if (!d)
        return;
    d->setControlsEnabled(true);
    // The screen moved on while the camera answered (left, failed, or a recording ended on its
    // own): the press no longer fits what the user sees, and is dropped with its watch.
    if (state() != State::Checking && state() != State::CheckingStop) {
        answered(watch);
        return;
    }
    transition(state() == State::Checking ? State::Previewing : State::Recording);
    // A negative answer is a failed query, not a missing card: the camera decides then.
    if (card == 0) {
        answered(watch);
        d->showAlert("sdcard_missing", 0);
        return;
    }
    if (mode_ == LiveViewModePhoto)
        takePhotoAction(*d, freeImages);
    else
        takeRecordingAction(*d, remainSeconds);
}

void LiveViewFlow::takePhotoAction(LiveViewDisplay &d, std::optional<int> freeImages)
{
    if (!freeImages) {
        // The camera did not say how many photos the card takes: not a full card, a failed call.
        cardUnknown();
        return;
    }
    if (*freeImages < 1) {
        answered();
        d.showAlert("sdcard_not_enough_space_for_photo", 0);
        return;
    }
    d.setTakeEnabled(false);
    d.setSpinner(true);
    transition(State::TakingPhoto);
    // The pump and its watch are off until the preview is back: the flow watches the camera.
    watchAnswer(kCameraAnswerSeconds);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    port_->stopPump([port, queues, weak] {
        postMain(queues, weak, [port, queues, weak](LiveViewFlow &self, LiveViewDisplay &) {
            if (self.state() != State::TakingPhoto)
                return;
            queues.work(platform::QueuePriority::Default, [port, queues, weak] {
                // The camera takes no picture while it streams: the stream stops before the trigger.
                port->stopStream();
                if (port->triggerCapture()) {
                    // The picture comes back as the capture-complete event, within a deadline.
                    postMain(queues, weak, [](LiveViewFlow &s, LiveViewDisplay &) { s.captureAccepted(); });
                    return;
                }
                postMain(queues, weak, [](LiveViewFlow &s, LiveViewDisplay &) { s.photoRefused(); });
            });
        });
    });
}

void LiveViewFlow::captureAccepted()
{
    if (state() != State::TakingPhoto)
        return;
    answered();
    // A camera that never reports the capture complete would leave the spinner turning and the
    // shutter off for ever: past the deadline the photo has failed, as a refused trigger.
    const int shot = ++shot_;
    Weak weak = weak_from_this();
    queues_.mainAfter(platform::seconds(kCaptureCompleteSeconds), [weak, shot] {
        auto self = weak.lock();
        if (!self || self->shot_ != shot || self->state() != State::TakingPhoto)
            return;
        platform::logLine("live view: no capture complete in %.0f s, the photo failed", kCaptureCompleteSeconds);
        self->photoRefused();
    });
    // A capture may take the camera many seconds; one that went out of reach meanwhile is told
    // by a probe it does not answer, not by the capture's deadline.
    probeWhileCapturing(shot);
}

void LiveViewFlow::probeWhileCapturing(int shot)
{
    if (shot_ != shot || state() != State::TakingPhoto)
        return;
    watchAnswer(kCameraAnswerSeconds);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, shot] {
        const bool answered = port->probe();
        postMain(queues, weak, [shot, answered](LiveViewFlow &self, LiveViewDisplay &) { self.probed(shot, answered); });
    });
}

void LiveViewFlow::probed(int shot, bool gotAnswer)
{
    // A probe that failed (the library's own time-out may be shorter than the watch's) is no
    // answer: the watch goes on and says the camera is lost.
    if (!gotAnswer || shot_ != shot || state() != State::TakingPhoto)
        return;
    answered();
    Weak weak = weak_from_this();
    queues_.mainAfter(platform::seconds(kProbeGapSeconds), [weak, shot] {
        if (auto self = weak.lock())
            self->probeWhileCapturing(shot);
    });
}

void LiveViewFlow::photoRefused()
{
    auto d = display();
    if (!d || state() != State::TakingPhoto)
        return;
    ++shot_;  // the shot is over: its probes end
    // No capture-complete event comes for a refused trigger: bring the preview back.
    whenCameraAnswers([](LiveViewFlow &self, LiveViewDisplay &d) {
        d.showAlert("operation_failed", 0);
        self.restartPhotoPreview(false);
    });
}

void LiveViewFlow::photoComplete()
{
    auto d = display();
    // One picture per shot: a repeated event, or one in time-lapse mode, is not a shot of ours.
    if (!d || mode_ == LiveViewModeTimelapse || state() != State::TakingPhoto)
        return;
    d->playSound("shutter");
    restartPhotoPreview(true);
}

void LiveViewFlow::restartPhotoPreview(bool afterCapture)
{
    transition(State::Resuming);
    watchAnswer(kCameraAnswerSeconds);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, afterCapture] {
        if (afterCapture) {
            // The card's new free count is a camera round trip too; the label shows it before the
            // stream comes back (the main queue runs these in order). The stream's start is the
            // next answer waited for.
            const std::optional<int> freeImages = port->freeImages();
            postMain(queues, weak, [freeImages](LiveViewFlow &self, LiveViewDisplay &d) {
                self.leftSpaceIn(d, LiveViewModePhoto, true, freeImages);
                if (self.state() == State::Resuming)
                    self.watchAnswer(kCameraAnswerSeconds);
            });
        }
        const bool started = port->startStream(1);
        postMain(queues, weak, [started, afterCapture](LiveViewFlow &self, LiveViewDisplay &) {
            self.photoResumed(started, afterCapture);
        });
    });
}

void LiveViewFlow::photoResumed(bool started, bool afterCapture)
{
    auto d = display();
    if (!d || state() != State::Resuming)
        return;
    if (!started) {
        whenCameraAnswers([afterCapture](LiveViewFlow &self, LiveViewDisplay &d) {
            self.photoBack(d, false, afterCapture);
        });
        return;
    }
    answered();
    photoBack(*d, true, afterCapture);
}

void LiveViewFlow::photoBack(LiveViewDisplay &d, bool started, bool afterCapture)
{
    d.setSpinner(false);
    if (started)
        port_->startPump();
    else if (afterCapture)
        d.showAlert("operation_failed", 0);  // not a silent endless spinner
    d.setTakeEnabled(true);
    transition(State::Previewing);
}

// ---- Recording ----

void LiveViewFlow::takeRecordingAction(LiveViewDisplay &d, std::optional<int> remainSeconds)
{
    const bool timelapse = mode_ == LiveViewModeTimelapse;
    // A press while recording stops it; a new recording needs room on the card (and, for a
    // time-lapse, an interval and a duration).
    if (state() == State::Recording) {
        stopRecording(d, false, false);
        return;
    }
    if (!remainSeconds) {
        cardUnknown();  // as for a photo: a failed call, not a full card
        return;
    }
    if (*remainSeconds < 1) {
        answered();
        d.showAlert("sdcard_not_enough_space_for_video", 0);
        return;
    }
    if (timelapse) {
        const std::optional<bool> set = port_->timelapseSet();
        if (!set) {
            // Settings never read are not settings that are on: a failed call, as for the card.
            platform::logLine("live view: the time-lapse interval or duration was never read; no time-lapse started");
            whenCameraAnswers([](LiveViewFlow &, LiveViewDisplay &d) { d.showAlert("operation_failed", 0); });
            return;
        }
        if (!*set) {
            answered();
            d.showAlert("timelapse_off", 0);
            return;
        }
    }
    d.playSound("beep");
    transition(State::StartingRecording);
    watchAnswer(kCameraAnswerSeconds);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, timelapse] {
        const bool accepted = port->startRecording(timelapse);
        postMain(queues, weak, [accepted](LiveViewFlow &self, LiveViewDisplay &) { self.recordingStarted(accepted); });
    });
}

void LiveViewFlow::recordingStarted(bool accepted)
{
    auto d = display();
    if (!d || state() != State::StartingRecording)
        return;
    if (accepted) {
        answered();
        hanldeVideoCapture(*d, true);
        return;
    }
    // A refusal changes nothing on the camera, and is said (or the camera's loss instead).
    transition(State::Previewing);
    whenCameraAnswers([](LiveViewFlow &, LiveViewDisplay &d) { d.showAlert("operation_failed", 0); });
}

void LiveViewFlow::hanldeVideoCapture(LiveViewDisplay &d, bool on)
{
    d.runClock(false);
    totalTimes_ = 0;
    if (on) {
        cardFullWarned_ = false;
        d.runClock(true);
        d.showRecording(true);
        transition(State::Recording);
    } else {
        d.showRecording(false);
        refreshLeftSpace();
        // While the stream still rejoins, the preview is not ready yet.
        transition(state() == State::Rejoining ? State::Starting : State::Previewing);
    }
}

void LiveViewFlow::stopRecording(LiveViewDisplay &d, bool force, bool byCamera)
{
    // No stop within the first 2 s of a recording, unless the card is full or the camera ended it.
    // A press dropped here ends its checks' watch: the recording runs on, as shown.
    if (!force && totalTimes_ < kMinRecordingSeconds) {
        if (state() == State::Recording)
            answered();
        return;
    }
    if (state() == State::StoppingRecording || stopOut_) {
        if (state() == State::Recording)
            answered();
        return;  // one stop at a time: its answer ends the recording
    }
    d.setBlinking(false);
    const bool timelapse = byCamera || mode_ == LiveViewModeTimelapse;
    int watch = 0;
    if (state() == State::Rejoining) {
        stopOut_ = true;  // the stream start's answer is still to come, under its own watch
    } else {
        transition(State::StoppingRecording);
        watch = watchAnswer(kCameraAnswerSeconds);
    }
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, timelapse, byCamera, watch] {
        const bool accepted = port->stopRecording(timelapse);
        postMain(queues, weak, [accepted, byCamera, watch](LiveViewFlow &self, LiveViewDisplay &) {
            self.recordingStopped(accepted, byCamera, watch);
        });
    });
}

void LiveViewFlow::recordingStopped(bool accepted, bool byCamera, int watch)
{
    stopOut_ = false;
    auto d = display();
    if (!d || !recordingState())
        return;
    if (byCamera) {
        // The camera ended it: the recording is over whatever the stop answered.
        answered(watch);
        if (accepted)
            d->playSound("beep");
        hanldeVideoCapture(*d, false);
        return;
    }
    if (!accepted) {
        // A refused stop changes nothing on the camera: the recording runs on, shows it, and the
        // refusal is said (or the camera's loss instead). A stop sent while the stream rejoins
        // is the stream start's to watch.
        d->setBlinking(true);
        if (state() != State::StoppingRecording)
            return;
        transition(State::Recording);
        whenCameraAnswers([](LiveViewFlow &, LiveViewDisplay &d) { d.showAlert("operation_failed", 0); });
        return;
    }
    answered(watch);
    hanldeVideoCapture(*d, false);
    d->playSound("beep");
}

void LiveViewFlow::timelapseEnded()
{
    platform::logLine("live view: the camera ended the time-lapse");
    auto d = display();
    if (!d || (state() != State::Recording && state() != State::CheckingStop && state() != State::Rejoining))
        return;  // nothing runs, or a stop is out already
    stopRecording(*d, true, true);
}

void LiveViewFlow::tick()
{
    ++totalTimes_;
    if (auto d = display())
        d->showClock(totalTimes_);
}

// ---- Card checks ----

void LiveViewFlow::cardFull()
{
    auto d = display();
    if (!d || closedState() || cardFullWarned_)
        return;
    // The camera's own count says whether the card is full for the current mode.
    const int mode = mode_;
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Default, [port, queues, weak, mode] {
        const std::optional<int> room = mode == LiveViewModePhoto ? port->freeImages() : port->remainSeconds();
        postMain(queues, weak, [mode, room](LiveViewFlow &self, LiveViewDisplay &d) { self.cardFullChecked(d, mode, room); });
    });
}

void LiveViewFlow::cardFullChecked(LiveViewDisplay &d, int mode, std::optional<int> room)
{
    if (closedState() || cardFullWarned_ || mode_ != mode)
        return;
    // A count the camera did not give says nothing about the card: only its answer says full.
    if (!room) {
        platform::logLine("live view: the card's room could not be read after its full event; nothing said");
        return;
    }
    if (*room > 0)
        return;
    cardFullWarned_ = true;
    if (mode == LiveViewModePhoto) {
        d.showAlert("sdcard_not_enough_space_for_photo", 0);
        return;
    }
    d.showAlert("sdcard_not_enough_space_for_video", 0);
    // The current mode's stop, past the 2 s guard: a full card ends the recording now.
    if (recordingState())
        stopRecording(d, true, false);
}

void LiveViewFlow::cardUnknown()
{
    // What any failed camera call does: said once the camera answers a probe, or the camera lost.
    whenCameraAnswers([](LiveViewFlow &, LiveViewDisplay &d) { d.showAlert("operation_failed", 0); });
}

const char *LiveViewFlow::cardRefusal(int card, std::optional<int> cardClass)
{
    if (card == 0)
        return "sdcard_missing";
    if (cardClass && *cardClass < kMinCardClass)
        return "sdcard_not_support";
    return nullptr;
}

void LiveViewFlow::batteryChanged()
{
    auto d = display();
    if (!d || closedState())
        return;
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::Low, [port, queues, weak] {
        const std::optional<int> level = port->batteryLevel();
        postMain(queues, weak, [level](LiveViewFlow &self, LiveViewDisplay &d) {
            if (self.closedState())
                return;
            // The indicator keeps its last level: an unread battery is not an empty one.
            if (!level) {
                platform::logLine("live view: the battery level could not be read; the indicator keeps its last");
                return;
            }
            d.showBattery(*level);
        });
    });
}

// ---- Mode switch ----

void LiveViewFlow::switchMode()
{
    auto d = display();
    if (!d)
        return;
    if (isCameraBusy()) {
        d->showToast("can_not_switch_on_recording");
        return;
    }
    if (state() != State::Previewing || telling_)
        return;
    if (!port_->connected()) {
        d->showAlert("camera_disconnect", 0);
        return;
    }
    const bool capable = port_->hasTimelapse();
    const int next = (mode_ + 1) % (capable ? 3 : 2);
    // Switching into video or time-lapse needs a card fast enough to record on; its checks are
    // camera round trips, asked on the work queue with the spinner turning.
    const bool checkCard = mode_ == LiveViewModePhoto || (mode_ == LiveViewModeVideo && capable);
    transition(State::SwitchingMode);
    watchAnswer(kCameraAnswerSeconds);
    d->setSpinner(true);
    d->setControlsEnabled(false);
    if (!checkCard) {
        switchStream(next);
        return;
    }
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    queues_.work(platform::QueuePriority::High, [port, queues, weak, next] {
        const int card = port->cardState();
        const std::optional<int> cardClass = card != 0 ? port->cardClass() : std::nullopt;
        postMain(queues, weak, [next, card, cardClass](LiveViewFlow &self, LiveViewDisplay &d) {
            self.switchChecked(d, next, card, cardClass);
        });
    });
}

void LiveViewFlow::switchChecked(LiveViewDisplay &d, int next, int card, std::optional<int> cardClass)
{
    if (state() != State::SwitchingMode)
        return;  // lost, closed or backgrounded while the camera answered
    if (const char *refusal = cardRefusal(card, cardClass)) {
        // The camera answered: the preview never stopped, the mode stays.
        answered();
        d.showAlert(refusal, 0);
        transition(State::Previewing);
        d.setSpinner(false);
        d.setControlsEnabled(true);
        return;
    }
    if (!cardClass) {
        // Not a card too slow: a failed call, said once the camera answers (or the camera lost).
        whenCameraAnswers([](LiveViewFlow &self, LiveViewDisplay &d) { self.modeBack(d, false, 0); });
        return;
    }
    // The card answered: the stream's restart is the next answer waited for, with a bound of its own.
    watchAnswer(kCameraAnswerSeconds);
    switchStream(next);
}

void LiveViewFlow::switchStream(int next)
{
    const int previewMode = previewModeFor(next);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    port_->stopPump([port, queues, weak, next, previewMode] {
        queues.work(platform::QueuePriority::High, [port, queues, weak, next, previewMode] {
            const bool started = port->startStream(previewMode);
            postMain(queues, weak, [started, next](LiveViewFlow &self, LiveViewDisplay &) {
                self.modeSwitched(started, next);
            });
        });
    });
}

void LiveViewFlow::modeSwitched(bool started, int next)
{
    auto d = display();
    if (!d || state() != State::SwitchingMode)
        return;
    if (!started) {
        whenCameraAnswers([](LiveViewFlow &self, LiveViewDisplay &d) { self.modeBack(d, false, 0); });
        return;
    }
    answered();
    modeBack(*d, true, next);
}

void LiveViewFlow::modeBack(LiveViewDisplay &d, bool started, int next)
{
    if (started) {
        port_->startPump();
        d.playSound("beep");
        mode_ = next;
        d.showIndicators(indicators());
        refreshLeftSpace();
    } else {
        d.showAlert("operation_failed", 0);
    }
    transition(State::Previewing);
    d.setSpinner(false);
    d.setControlsEnabled(true);
}

// ---- Library and settings ----

void LiveViewFlow::openLibrary()
{
    open(true);
}

void LiveViewFlow::openSettings()
{
    open(false);
}

void LiveViewFlow::open(bool library)
{
    auto d = display();
    if (!d || state() != State::Previewing || telling_)
        return;
    std::function<bool()> push = d->prepareScreen(library, !library && mode_ == LiveViewModeTimelapse);
    if (!push)
        return;  // the screen cannot be made: nothing is stopped for it
    transition(State::Opening);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    port_->stopPump([port, queues, weak, push] {
        queues.work(platform::QueuePriority::Default, [port, queues, weak, push] {
            port->unbindEvents();
            port->stopStream();
            postMain(queues, weak, [push](LiveViewFlow &self, LiveViewDisplay &d) {
                if (self.state() != State::Opening)
                    return;
                if (push())
                    return;  // disappearing moves on to Away
                // Nowhere to push it: the preview the press stopped comes back.
                d.setSpinner(true);
                self.startPreview(false, true);
            });
        });
    });
}

// ---- Leaving ----

void LiveViewFlow::back()
{
    auto d = display();
    if (!d || !isReady() || isQuitting())
        return;
    if (port_->connected()) {
        d->showConfirm("confirm_disconnect_camera", 1);
        return;
    }
    d->setSpinner(true);
    teardown();
}

void LiveViewFlow::alertButton(int tag, int index)
{
    // Tag 1 is the leave confirmation (index 1 confirms); tag 2 is fatal: any button closes the
    // camera side, stream, listeners and session with it.
    if ((tag == 1 && index == 1) || tag == 2)
        quit();
}

void LiveViewFlow::quit()
{
    auto d = display();
    if (!d || closedState())
        return;
    d->setSpinner(true);
    teardown();
}

void LiveViewFlow::teardown()
{
    auto d = display();
    if (!d || closedState())
        return;
    transition(State::Quitting);
    d->runClock(false);
    auto port = port_;
    auto queues = queues_;
    Weak weak = weak_from_this();
    port_->stopPump([port, queues, weak] {
        queues.work(platform::QueuePriority::Low, [port, queues, weak] {
            port->unbindEvents();
            port->stopStream();
            port->dropConnectionListener();
            port->destroySession();
            postMain(queues, weak, [](LiveViewFlow &self, LiveViewDisplay &d) {
                self.transition(State::Closed);
                d.closeCameraSide(true);
            });
        });
    });
}

// ---- Application and connection ----

void LiveViewFlow::enterBackground()
{
    auto d = display();
    if (!d)
        return;
    d->runClock(false);
    port_->stopPump(nullptr);
    port_->dropConnectionListener();
    auto port = port_;
    queues_.work(platform::QueuePriority::Default, [port] {
        port->unbindEvents();
        port->stopStream();
        port->destroySession();
    });
    transition(State::Closed);
    d->closeCameraSide(false);
}

void LiveViewFlow::handleDisconnected()
{
    // Any thread: only the port (thread-safe) and the queues are touched here.
    port_->unbindEvents();
    port_->stopPump(nullptr);
    postMain(queues_, weak_from_this(), [](LiveViewFlow &self, LiveViewDisplay &) { self.lostOnMain(); });
}

void LiveViewFlow::lostOnMain()
{
    auto d = display();
    if (!d)
        return;
    d->setSpinner(true);
    d->runClock(false);
    transition(State::Lost);
    d->releaseDrawing();
}

}  // namespace tavrix
