// LiveViewFlow: the rules of the live-view screen without its widgets. It holds the screen's one
// state, decides what a button press, a camera event or a camera answer does in that state,
// runs the blocking camera calls on the queues it is given and tells the screen what to show.
//
// Threads. Every method runs on the main thread, except handleDisconnected (any thread). Every
// camera round trip (reads, shots, the stream, the event registrations) runs on the work queue of
// the flow's FlowQueues and comes back through its main queue (FlowQueues::postMain); those
// closures hold the flow weakly and a late answer for a state the flow has left is dropped. The
// main thread never waits on the camera: the screen shows what it knows at once (the last answer,
// or nothing) and an action shows its busy state at once. The port's pump-stop completion may run
// on any thread: it only hops on.
//
// States (every change goes through transition(), which logs "live view: old -> new"):
//
//   Idle --appear--> Starting --stream, panorama--> Previewing
//   Starting --the camera answers it records--> Rejoining --stream, panorama--> Recording
//   Previewing --take--> Checking --photo--> TakingPhoto --picture (or its deadline)--> Resuming --> Previewing
//                                 --video, time-lapse--> StartingRecording --accepted--> Recording
//   Recording --take--> CheckingStop --past the 2 s guard--> StoppingRecording --> Previewing
//   Recording --time-lapse end, full card--> StoppingRecording
//   Previewing --mode switch--> SwitchingMode --card refused, or the stream restarted--> Previewing
//   Previewing --library, settings--> Opening --pushed, disappeared--> Away --appear--> Starting
//   starting --fatal alert--> Failed (a stream that fails after it ran keeps its state under
//   the alert);  any --stream stalled, the camera's loss shown--> Failed (the clock stopped);
//   any state that waits on the camera --the camera's answer overdue--> Failed (the camera's loss
//   shown, as for a stalled stream): an action's exchanges (from its press), the stream's start,
//   the probe after a failed call (whatever state the flow went back to), and the probe that
//   Previewing, Recording and a stream's start send every few seconds (the pump sees only the
//   stream);
//   confirmed leave or fatal alert dismissed --> Quitting --> Closed
//   any --background--> Closed;  any --connection lost--> Lost
#pragma once

#include <platform/flow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

enum class LiveViewState {
    Idle,               // loaded, not shown yet
    Starting,           // the stream (and the panorama's calibration) starting
    Rejoining,          // as Starting, while the camera records
    Previewing,         // pictures flowing, nothing under way
    Checking,           // the take button's card checks out
    TakingPhoto,        // pump and stream stopped, the shot triggered, waiting for the picture
    Resuming,           // the picture is in (or the shot refused): the stream restarting
    StartingRecording,  // a recording or time-lapse start asked
    Recording,          // a recording or time-lapse running
    CheckingStop,       // the take button's card check out while recording
    StoppingRecording,  // a recording or time-lapse stop asked
    SwitchingMode,      // the stream restarting in the next action mode
    Opening,            // pump and stream stopping for the library or settings
    Away,               // the library or settings is on top
    Failed,             // a fatal alert is up: its button closes the camera side
    Quitting,           // the teardown runs
    Closed,             // the camera side is closed
    Lost,               // the camera is gone: the container closes the camera side
};

const char *liveViewStateName(LiveViewState state);

/// The action modes, as the camera's own numbering of them.
enum LiveViewActionMode : int {
    LiveViewModePhoto = 0,
    LiveViewModeVideo = 1,
    LiveViewModeTimelapse = 2,
};

/// The camera calls of the live view. The screen's adapter reaches the session's wrappers, the
/// preview manager and the event listener; tests script it.
///
/// Where each runs. A camera round trip (marked "work queue") can take as long as the library's
/// deadline for an exchange: the flow calls it only on its work queue, never on the main thread.
/// The reads marked "main thread" read what the session object and its settings snapshot
/// already hold, without asking the camera. A read the camera did not answer is unknown (an
/// empty optional, or a negative code), never 0.
class LiveViewCameraPort {
public:
    virtual ~LiveViewCameraPort() = default;

    // ---- What the session already holds (main thread) ----
    /// The session's own view of its connection.
    virtual bool connected() = 0;
    /// From the settings snapshot.
    virtual bool hasTimelapse() = 0;
    /// 3 still, 4 video (the snapshot's choice, never read from the camera).
    virtual int timelapsePreviewMode() = 0;
    /// Interval and duration both set (the snapshot): false when either is off, empty when
    /// neither is off and one of them was never read.
    virtual std::optional<bool> timelapseSet() = 0;
    /// The snapshot's sizes ("4000x3000"); empty: never read.
    virtual std::optional<std::string> imageSize() = 0;
    virtual std::optional<std::string> videoSize() = 0;

    // ---- Camera reads (work queue) ----
    struct Recording {
        bool movie = false;           // the camera records
        bool timelapseVideo = false;  // ... a video time-lapse
    };
    virtual Recording cameraRecording() = 0;
    /// Percent; empty: unknown.
    virtual std::optional<int> batteryLevel() = 0;
    /// 1 present, 0 missing, negative unknown.
    virtual int cardState() = 0;
    /// The card's speed class; empty: unknown.
    virtual std::optional<int> cardClass() = 0;
    /// Photos the card still takes; empty: unknown.
    virtual std::optional<int> freeImages() = 0;
    /// Seconds of recording the card still takes; empty: unknown.
    virtual std::optional<int> remainSeconds() = 0;
    /// Seconds recorded so far by a recording that runs; empty: unknown.
    virtual std::optional<int> recordedSeconds() = 0;

    // ---- Shots and recordings (work queue; true when the camera accepted) ----
    virtual bool triggerCapture() = 0;
    virtual bool startRecording(bool timelapse) = 0;
    virtual bool stopRecording(bool timelapse) = 0;

    // ---- The stream and its pump ----
    /// Work queue: the camera's preview stream in `previewMode`.
    virtual bool startStream(int previewMode) = 0;
    /// Work queue.
    virtual void stopStream() = 0;
    /// Main thread (the pump runs on its own thread).
    virtual void startPump() = 0;
    /// Any thread; `done` (may be empty) runs on any thread once the pump has stopped.
    virtual void stopPump(std::function<void()> done) = 0;

    // ---- Events and the session ----
    /// Work queue: the camera's event registrations.
    virtual void bindEvents() = 0;
    /// Work queue, or any thread that is not the main one.
    virtual void unbindEvents() = 0;
    /// Main thread: the session's connection watch (no camera exchange).
    virtual void addConnectionListener() = 0;
    /// Any thread.
    virtual void dropConnectionListener() = 0;
    /// Work queue.
    virtual void destroySession() = 0;
    /// Work queue: a round trip that a camera in reach answers at once, busy or not; true when it
    /// answered (what it answered does not matter), false when the call failed.
    virtual bool probe() = 0;
};

/// What the panorama needs once the stream runs.
enum class LiveViewPanorama {
    Ready,     // the models exist: the pump may start
    Fetching,  // the calibration is being read: marksFetched follows
    NoSize,    // the stream has no size: nothing to build the panorama for
};

/// The indicators for an action mode.
struct LiveViewIndicators {
    std::string switcherImage;
    std::string takeNormal, takeHighlighted, takeSelected;
    bool timeHidden = true;
    bool timelapseHidden = true;
    std::string timelapseImage;
    std::string resolutionImage;  // empty: none
    std::string leftSpace;
};

/// What the screen shows and does for the flow (main thread).
class LiveViewDisplay {
public:
    virtual ~LiveViewDisplay() = default;
    virtual void showAlert(const std::string &key, int tag) = 0;
    virtual void showConfirm(const std::string &key, int tag) = 0;
    virtual void showToast(const std::string &key) = 0;
    virtual void playSound(const std::string &name) = 0;
    virtual void setSpinner(bool on) = 0;
    /// The take button, the mode switcher and the library button.
    virtual void setControlsEnabled(bool enabled) = 0;
    virtual void setTakeEnabled(bool enabled) = 0;
    virtual void showIndicators(const LiveViewIndicators &indicators) = 0;
    /// On: the take button selected and blinking, switcher and library hidden, the clock shown.
    /// Off: the take button plain, switcher and library back, the clock at zero blinking.
    virtual void showRecording(bool on) = 0;
    virtual void setBlinking(bool on) = 0;
    virtual void showClock(int seconds) = 0;
    /// A 1 s repeating timer that calls LiveViewFlow::tick while on.
    virtual void runClock(bool on) = 0;
    virtual void showLeftSpace(const std::string &text) = 0;
    virtual void showBattery(int level) = 0;
    virtual LiveViewPanorama panoramaForStream() = 0;
    /// Makes the library or settings screen; returns its push (false: no container to push it
    /// on), or an empty function when the screen cannot be made.
    virtual std::function<bool()> prepareScreen(bool library, bool timelapseOn) = 0;
    /// Stops the spinner (when asked), releases the drawing and dismisses the camera side.
    virtual void closeCameraSide(bool stopSpinner) = 0;
    virtual void releaseDrawing() = 0;
    /// The camera is taken for lost: the one alert about it (the camera side's, when there is
    /// one; its button closes the camera side). By default the screen's own fatal alert.
    virtual void showCameraLost() { showAlert("camera_disconnect", 2); }
};

class LiveViewFlow : public std::enable_shared_from_this<LiveViewFlow> {
public:
    static constexpr int kMinRecordingSeconds = 2;
    static constexpr int kMinCardClass = 6;
    /// Seconds from an accepted photo trigger to its capture-complete event, after which the
    /// photo is taken for failed: the camera's own wait for its capture (15 s) and a margin.
    static constexpr double kCaptureCompleteSeconds = 20.0;
    /// Seconds the flow waits for one camera answer while the pump is off (the shot's trigger, a
    /// probe while the camera captures, the stream's restart after it or a mode switch) before
    /// it takes the camera for lost: the pump's own bound on pictures that stop.
    static constexpr double kCameraAnswerSeconds = 5.0;
    /// Seconds between the probes while the camera captures.
    static constexpr double kProbeGapSeconds = 1.0;
    /// Seconds between the probes while nothing is under way (Previewing, Recording) and while
    /// the stream starts: a camera whose control connection falls silent while its stream flows,
    /// or while it is asked for the stream, is lost within this and kCameraAnswerSeconds, where
    /// the library's connection watch waits on a flowing stream and a start on its deadline.
    static constexpr double kIdleProbeSeconds = 3.0;
    /// Seconds the first stream start of a visit may take before the camera is taken for lost:
    /// the pump's bound on a first picture.
    static constexpr double kStreamStartSeconds = 20.0;

    /// `queues`: work runs the camera round trips, main and mainAfter (the capture's deadline)
    /// finish them.
    LiveViewFlow(std::shared_ptr<LiveViewCameraPort> port, platform::FlowQueues queues);
    /// The screen, held weakly: a result that comes back after it went is dropped.
    void setDisplay(std::weak_ptr<LiveViewDisplay> display) { display_ = std::move(display); }

    // ---- Lifecycle ----
    void appear();
    void disappear();
    void becomeActive();
    void enterBackground();
    /// Any thread: the container confirmed the loss of the camera.
    void handleDisconnected();
    /// The panorama's calibration is in (`success`); `rendererLeaving`: the renderer is going.
    void marksFetched(bool success, bool rendererLeaving);
    /// The pump's decoder could not start.
    void previewFailed();
    /// The stream's pictures stopped, or the first never came: the camera is taken for lost, in
    /// one alert (showCameraLost); the recording clock stops.
    void streamLost();
    /// The camera side shows the camera's loss (its connection watch noticed first): what runs
    /// on the camera's time stops, and no alert of the screen's own follows.
    void cameraLostShown();

    // ---- Buttons ----
    void take();
    void switchMode();
    void openLibrary();
    void openSettings();
    void back();
    /// An alert's button: tag 1 (index 1 confirms the leave) or 2 (fatal).
    void alertButton(int tag, int index);

    // ---- Camera events (main thread) ----
    void batteryChanged();
    void cardFull();
    void photoComplete();
    void timelapseEnded();

    /// The recording clock's second.
    void tick();
    /// Starts the stream (and the clock of a recording that runs) again.
    void handlePreviewStart();

    // ---- State ----
    LiveViewState state() const { return machine_.state(); }
    int actionMode() const { return mode_; }
    int totalTimes() const { return totalTimes_; }
    bool cardFullWarned() const { return cardFullWarned_; }
    bool isReady() const;
    bool isCameraBusy() const;
    bool isQuitting() const { return state() == LiveViewState::Quitting || state() == LiveViewState::Closed; }

    /// The camera preview mode of an action mode: photo 1, time-lapse the camera's, else 2.
    int previewModeFor(int actionMode) const;
    /// The indicators for the current mode, the card's room as last answered (empty when unknown).
    LiveViewIndicators indicators() const;
    /// "W x H" -> W * H / 1e6 in single precision, rounded; 0 for a size that is not two numbers.
    static int imageSizeToMB(const std::string &size);
    static std::string movieIndicatorImage(const std::string &videoSize);

private:
    using Weak = std::weak_ptr<LiveViewFlow>;
    std::shared_ptr<LiveViewDisplay> display() const { return display_.lock(); }
    /// The one way the state changes (logged); a resting state starts its probes.
    void transition(LiveViewState next);
    bool recordingState() const;
    /// Previewing or Recording: nothing under way.
    bool resting() const;
    /// The states whose periods send the probes: at rest, and while the stream starts.
    bool probing() const;
    /// Whether an answer overdue in this state is the camera lost (not once the flow left the
    /// camera, or is leaving it).
    bool waitsOnCamera() const;
    bool closedState() const;

    /// Runs `step` on the main queue with the flow and its screen alive, or not at all.
    static void postMain(const platform::FlowQueues &queues, const Weak &weak,
                         std::function<void(LiveViewFlow &, LiveViewDisplay &)> step);

    void joined(LiveViewDisplay &d, LiveViewCameraPort::Recording recording);
    /// `bind`: the events are bound on the same trip, before the stream starts.
    void startPreview(bool recording, bool bind);
    /// The stream's start (and the clock's count, the card's room) asked on the work queue, in a
    /// state that waits for it.
    void askStream(bool recording, bool bind);
    void recordedIn(LiveViewDisplay &d, std::optional<int> recorded);
    void streamStarted(bool started);
    void becomeReady(LiveViewDisplay &d);
    void fatal(LiveViewDisplay &d, const std::string &key);
    /// `watch`: the press's watch over the checks.
    void takeChecked(int watch, int card, std::optional<int> freeImages, std::optional<int> remainSeconds);
    void takePhotoAction(LiveViewDisplay &d, std::optional<int> freeImages);
    void photoRefused();
    void captureAccepted();
    void cameraGone(LiveViewDisplay &d);
    void restartPhotoPreview(bool afterCapture);
    void photoResumed(bool started, bool afterCapture);
    void takeRecordingAction(LiveViewDisplay &d, std::optional<int> remainSeconds);
    void recordingStarted(bool accepted);
    void hanldeVideoCapture(LiveViewDisplay &d, bool on);
    void stopRecording(LiveViewDisplay &d, bool force, bool byCamera);
    /// `watch`: the stop's own watch (0 when the stream's start watches instead).
    void recordingStopped(bool accepted, bool byCamera, int watch);
    /// The card's answers for a switch into a recording mode are in.
    void switchChecked(LiveViewDisplay &d, int next, int card, std::optional<int> cardClass);
    void switchStream(int next);
    void modeSwitched(bool started, int next);
    /// The alert for a card a recording mode cannot use (missing, or slower than class 6), or
    /// null: a card that is fine, or one the camera did not describe.
    static const char *cardRefusal(int card, std::optional<int> cardClass);
    /// A shot or recording whose card room the camera did not give.
    void cardUnknown();
    void cardFullChecked(LiveViewDisplay &d, int mode, std::optional<int> room);
    /// Whether the label counts photos (else seconds) in `actionMode`.
    bool countsPhotos(int actionMode) const;
    static std::string leftSpaceText(bool photos, std::optional<int> room);
    /// Asks the card's room for the current mode and shows it when it comes.
    void refreshLeftSpace();
    void leftSpaceIn(LiveViewDisplay &d, int mode, bool photos, std::optional<int> room);
    void open(bool library);
    void quit();
    void teardown();
    void lostOnMain();
    /// Arms the watch on the camera's answer the flow waits for (one at a time: a new one
    /// replaces the last); past `seconds` without answered(), in a state that waits on the camera,
    /// the camera is lost. `action`: it bounds an exchange of a user's action, and a failure's
    /// probe keeps it (the bound counts from the exchange); other watches (the stream's start,
    /// the resting probes) give way to the failure's own. Returns the watch's number.
    int watchAnswer(double seconds, bool action = true);
    /// Ends the current watch (and a failure's telling with it).
    void answered();
    /// A failure's telling is over (told, or a newer wait took over): the screen shown busy for
    /// it is given back.
    void endTelling();
    /// Ends watch `watch` if it is still the current one (a newer one is left alone).
    void answered(int watch)
    {
        if (watching_ && watch_ == watch)
            answered();
    }
    /// A camera call failed: `then` says so once the camera answers a probe; a camera that does
    /// not is lost within kCameraAnswerSeconds (the watch), whatever state the flow went back
    /// to, and one the session knows is gone is lost at once. Meanwhile the screen does not look
    /// ready: in a resting state the spinner turns and the buttons are off.
    void whenCameraAnswers(std::function<void(LiveViewFlow &, LiveViewDisplay &)> then);
    /// The probes of period `rest`: one every kIdleProbeSeconds, each with a bound of its own
    /// (kCameraAnswerSeconds), beside whatever the answer watch waits for.
    void idleProbeLater(int rest);
    void idleProbe(int rest);
    void idleProbed(int rest, int probe, bool gotAnswer);
    void photoBack(LiveViewDisplay &d, bool started, bool afterCapture);
    void modeBack(LiveViewDisplay &d, bool started, int next);
    /// A shot's capture under way: the camera still answers a probe, or is lost.
    void probeWhileCapturing(int shot);
    void probed(int shot, bool gotAnswer);
    /// A failed answer from a camera the session already knows is gone: its loss, said once.
    bool lostInstead(LiveViewDisplay &d);

    const std::shared_ptr<LiveViewCameraPort> port_;
    const platform::FlowQueues queues_;
    std::weak_ptr<LiveViewDisplay> display_;

    // Main thread only.
    platform::StateMachine<LiveViewState> machine_{"live view", liveViewStateName, LiveViewState::Idle};
    int mode_ = LiveViewModePhoto;
    int totalTimes_ = 0;
    bool cardFullWarned_ = false;
    bool stopOut_ = false;     // a recording stop is out (while the stream rejoins)
    std::optional<int> freeImages_, remainSeconds_;  // the card's room as last answered
    bool fatalShown_ = false;  // a fatal alert is up: its button closes the camera side
    int shot_ = 0;             // counts the photo triggers: a deadline of an earlier shot is stale
    int watch_ = 0;            // counts the answer watches: an earlier one is stale
    bool watching_ = false;    // the last watch is armed and not answered yet
    bool actionWatch_ = false; // ... and it bounds an exchange of a user's action
    bool telling_ = false;     // a failed call waits for the probe that decides what is said
    bool shownBusy_ = false;   // ... and the screen shows a spinner and no buttons for it
    int rest_ = 0;             // counts state changes: the probes of an earlier period end
    int probe_ = 0;            // counts the probes of the periods: an earlier one's bound is stale
    bool probeOut_ = false;    // the last probe is not answered yet
};

}  // namespace tavrix
