// The camera video player's rules without widgets or a camera: a RemotePlaybackFlow over a fake
// session port and a fake screen, with manual work and main queues. Each table row is a walk of
// events (appearing, presses, camera answers, player events, the background, the camera lost) and
// what the flow must have asked of the camera, told the screen, and logged as transitions.
#include "player/remote_playback_flow.h"

#include <platform/log.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <sstream>

namespace {

using namespace tavrix;

// Joins the recorded entries with "; " between them and nothing before the first, so {"prepare",
// "start pumps"} becomes "prepare; start pumps" and an empty list becomes "". Every expected
// string in the table is written in this form.
std::string joinedCalls(const std::vector<std::string> &items)
{
    std::string out;
    // The separator depends on whether out is still empty, so only the second and later items get
    // "; " in front.
    for (const std::string &item : items)
        out += (out.empty() ? "" : "; ") + item;
    return out;
}

// Formats with %g, so whole numbers carry no decimals: 25 prints "25", 0.5 prints "0.5" and 100
// prints "100". This is how "seek 25", "cache 0.5" and "length 100" read in the expectations.
std::string number(double value)
{
    // 32 chars is ample for %g, which keeps at most six significant digits plus a sign and an
    // exponent.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Stands in for the camera session. Every call that would reach the camera is appended to calls as
// a short text, in order. The public fields set the camera's answers, so a row can make the camera
// offline, silent, refusing or without a stream length.
class FakeSession : public RemotePlaybackPort {
public:
    // The recorded calls in the order made, compared as one joined string against a row's
    // portCalls.
    std::vector<std::string> calls;
    // Answered by connected(); the "offline" step clears it.
    bool online = true;
    // What reconnect() returns; the "no session" step clears it.
    bool reconnects = true;
    // The length the preparation reports. "length 0" makes it zero, which the rows expect to end
    // as a stream error or the camera lost.
    double duration = 100;
    // Answer of streamHasSize(). The "sized" step sets it, and the rows with it go through the
    // fetching state.
    bool sized = false;
    // Whether pumps exist. It decides if stopPumps holds its completion for the test or runs it at
    // once; newPumps sets it and dropPumps clears it.
    bool pumps = true;
    // Whether the camera side's loss alert is up. It is set by reportCameraLost, the "camera
    // alert" step and the "watch" step.
    bool cameraAlert = false;
    // The last position given to savePosition, read back by savedPosition.
    double position = 0;
    std::vector<std::function<void()>> stopDone;  // completions of the pumps' stops, run by the test

    bool connected() override { return online; }
    bool reconnect() override
    {
        calls.push_back("reconnect");
        return reconnects;
    }
    // Returns the work instead of doing it, so "prepare" is recorded only when the returned
    // function is called. In StaleCameraAnswerAfterTheBackgroundStartsNothing it therefore lands
    // after "unwatch", at the later run.
    std::function<double()> preparation() override
    {
        return [this] {
            calls.push_back("prepare");
            return duration;
        };
    }
    bool streamHasSize() override { return sized; }
    void startPumps() override { calls.push_back("start pumps"); }
    void pausePumps(bool paused) override { calls.push_back(paused ? "pause pumps" : "run pumps"); }
    // With pumps present, the completion is held in stopDone until the "stopped" step, so a row
    // can check what happens before the stop finishes. Without pumps it completes at once.
    void stopPumps(std::function<void()> done) override
    {
        calls.push_back("stop pumps");
        // A stop asked without a completion needs nothing beyond its record.
        if (!done)
            return;
        if (pumps)
            stopDone.push_back(std::move(done));
        else
            done();
    }
    bool hasPumps() override { return pumps; }
    void newPumps() override
    {
        calls.push_back("new pumps");
        // Keeps hasPumps() in line with the last newPumps or dropPumps, which decides how the next
        // stopPumps completes.
        pumps = true;
    }
    void dropPumps() override
    {
        calls.push_back("drop pumps");
        pumps = false;
    }
    bool refusing = false;  // the camera takes no pause, resume or seek
    bool pauseStream() override
    {
        calls.push_back("pause stream");
        // The request is recorded even when refused, so a refused pause still shows "pause stream"
        // in the calls.
        return !refusing;
    }
    bool resumeStream() override
    {
        calls.push_back("resume stream");
        return !refusing;
    }
    bool seekStream(double seconds) override
    {
        // In the rows, "release 0.25" over the 100-second length is recorded here as "seek 25",
        // and "release 0.5" as "seek 50".
        calls.push_back("seek " + number(seconds));
        return !refusing;
    }
    void stopStream() override { calls.push_back("stop stream"); }
    void unbindEvents() override { calls.push_back("unbind"); }
    void watchConnection(bool on) override { calls.push_back(on ? "watch" : "unwatch"); }
    // The flow reads the camera side's alert state here without changing it.
    bool cameraLostAlertShown() override { return cameraAlert; }
    // As the camera side's alert: shown once, whoever asks; none without a camera side.
    bool reportCameraLost() override
    {
        // With no camera side nothing is shown, and false tells the caller that no alert stands
        // for the loss. StreamErrorFromACameraThatIsGoneWithoutCameraSide then expects the fatal
        // camera_disconnect on the screen.
        if (!cameraSide)
            return false;
        // Only the first report is recorded, so a second report of the same loss adds nothing to
        // calls but still returns true.
        if (!cameraAlert)
            calls.push_back("camera side alert");
        cameraAlert = true;
        return true;
    }
    // Cleared by the "sideless" step; it decides whether reportCameraLost can show anything.
    bool cameraSide = true;
    bool answering = true;  // the camera answers a small question
    bool cameraAnswers() override
    {
        // Recorded either way, so the calls show which answer the flow got after a refusal or an
        // error.
        calls.push_back(answering ? "camera answers" : "camera does not answer");
        return answering;
    }
    // Records the seconds and keeps them for savedPosition, so "resign 30" shows "save 30" and the
    // later return seeks to 30.
    void savePosition(double seconds) override
    {
        calls.push_back("save " + number(seconds));
        position = seconds;
    }
    double savedPosition() override { return position; }
};

// Stands in for the screen: each thing the flow tells it is appended to shown as text, compared
// joined against a row's shown. Only hasModels answers anything, taken from models.
class FakePlayerScreen : public RemotePlaybackOutput {
public:
    std::vector<std::string> shown;
    // Set by the "models" step. Rows that leave it unset and use "sized" go through fetching the
    // mark data instead.
    bool models = false;

    void showBusy(bool busy) override { shown.push_back(busy ? "busy" : "not busy"); }
    void showPreparing(bool restart) override { shown.push_back(restart ? "preparing again" : "preparing"); }
    void showDuration(double seconds) override { shown.push_back("length " + number(seconds)); }
    bool hasModels() override { return models; }
    void fetchMarkData() override { shown.push_back("fetch"); }
    void showStarted(bool restart) override { shown.push_back(restart ? "started again" : "started"); }
    // BackgroundResumesAtItsPosition expects "resume at 0.3" here for a saved 30 seconds of a
    // 100-second length.
    void showResumeAt(double fraction) override { shown.push_back("resume at " + number(fraction)); }
    void showPlaying(bool playing) override { shown.push_back(playing ? "playing" : "not playing"); }
    void showFatal(const std::string &key) override { shown.push_back("fatal " + key); }
    void hideBars() override { shown.push_back("hide bars"); }
    void stopTimer() override { shown.push_back("stop timer"); }
    void showEnded() override { shown.push_back("ended"); }
    // The float is widened to double for number(). CacheEvents expects "cache 0.5" from the step
    // "cached 5000".
    void showCacheProgress(float fraction) override { shown.push_back("cache " + number(fraction)); }
    void seekRefused() override { shown.push_back("seek refused"); }
    void showRefused() override { shown.push_back("refused"); }
    void showLeaving() override { shown.push_back("leaving"); }
    void showCameraLost() override { shown.push_back("camera lost"); }
    void close() override { shown.push_back("close"); }
};

// Wires one flow to the two fakes and to two queues the test runs by hand, so nothing runs on its
// own. A queued call or its answer waits for a "run" or "stopped" step.
struct PlayerRig {
    std::shared_ptr<FakeSession> port = std::make_shared<FakeSession>();
    std::shared_ptr<FakePlayerScreen> screen = std::make_shared<FakePlayerScreen>();
    // work takes what the flow hands to its work queue and main what it hands to the main queue;
    // each runs only in run().
    std::deque<platform::Task> work, main;
    // The rig holds a strong reference. The lifetime test drops it to see whether a queued task
    // keeps the flow alive.
    std::shared_ptr<RemotePlaybackFlow> flow;
    // Captures log lines for as long as the rig lives, and transitions() reads from it.
    platform::LogCapture log;

    PlayerRig()
    {
        platform::FlowQueues queues;
        // The priority is ignored: every work task lands on one FIFO in the order it was handed
        // over.
        queues.work = [this](platform::QueuePriority, platform::Task task) { work.push_back(std::move(task)); };
        queues.main = [this](platform::Task task) { main.push_back(std::move(task)); };
        // The port and screen are shared with the flow, so the fakes' records stay readable after
        // any step.
        flow = std::make_shared<RemotePlaybackFlow>(port, screen, queues);
    }
    ~PlayerRig()
    {
        // Members are destroyed in reverse order of declaration, which would end the log capture
        // before the flow and the queued tasks. Releasing those here first lets them go while the
        // capture still exists.
        flow.reset();
        // Queued tasks are dropped unrun, which also releases whatever they hold.
        work.clear();
        main.clear();
    }

    /// The flow's logged transitions so far.
    std::vector<std::string> transitions() const { return log.linesAfter("remote playback flow: "); }

    /// Runs the camera's answers and the main queue until both are empty.
    void run()
    {
        // The condition is checked again after every task, so tasks queued by a running task are
        // run in the same call.
        while (!work.empty() || !main.empty()) {
            // Work goes first: the main queue runs only once no camera work is left, so an answer
            // posted to main waits behind every pending camera call.
            std::deque<platform::Task> &queue = work.empty() ? main : work;
            // The task is moved out and popped before it runs, so a task that queues more cannot
            // disturb the one running.
            platform::Task task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }

    /// One step: "appear", "offline", "no session", "models", "sized", "length <s>", "run",
    /// "play", "fetched", "slide", "release <fraction>", "caching <0|1>", "cached <value>",
    /// "done", "error", "camera alert", "stopped" (the pumps' stops complete), "back",
    /// "alert button", "download", "resign <s>", "active", "lost", "stall" (the pictures
    /// stopped), "watch" (the camera side's connection watch notices the loss), "sideless" (no
    /// camera side), "gone" (the camera answers no question), "refuse" (it takes no pause,
    /// resume or seek).
    void step(const std::string &text)
    {
        // Only the first two words are read. "no session" arrives as verb "no", "alert button" as
        // "alert", "camera alert" as "camera", and "release 0.25" carries 0.25 as its arg.
        std::istringstream words(text);
        std::string verb, arg;
        words >> verb >> arg;
        if (verb == "appear") {
            flow->appeared();
        } else if (verb == "offline") {
            port->online = false;
        } else if (verb == "no") {
            port->reconnects = false;
        } else if (verb == "models") {
            screen->models = true;
        } else if (verb == "sized") {
            port->sized = true;
        } else if (verb == "length") {
            // std::stod throws on an empty arg, so "length" always needs its number.
            port->duration = std::stod(arg);
        } else if (verb == "run") {
            run();
        } else if (verb == "play") {
            flow->playPause();
        } else if (verb == "fetched") {
            flow->markDataFetched();
        } else if (verb == "slide") {
            flow->sliderBegan();
        } else if (verb == "release") {
            // sliderEnded gets the fraction of the length; over a length of 100, "release 0.25"
            // shows as "seek 25" in the calls.
            flow->sliderEnded(std::stod(arg));
        } else if (verb == "caching") {
            // Any argument other than "1" counts as off.
            flow->cacheState(arg == "1");
        } else if (verb == "cached") {
            // The raw progress value is passed on as it is. In CacheEvents only 5000 reaches the
            // screen ("cache 0.5"), while 0 and 10001 show nothing.
            flow->cacheProgress(std::stoi(arg));
        } else if (verb == "done") {
            flow->videoDone();
        } else if (verb == "error") {
            flow->streamError();
        } else if (verb == "camera") {
            port->cameraAlert = true;
        } else if (verb == "stopped") {
            // The held completions are moved out first. A completion that stops pumps again then
            // adds to a fresh stopDone instead of the vector being walked, and waits for a later
            // "stopped".
            std::vector<std::function<void()>> done = std::move(port->stopDone);
            for (auto &d : done)
                d();
            // Then everything the completions queued runs, as after a "run" step.
            run();
        } else if (verb == "back") {
            // back(true) is the back press; back(false), from "alert button", is leaving through
            // the alert.
            flow->back(true);
        } else if (verb == "alert") {
            flow->back(false);
        } else if (verb == "download") {
            // The pause is asked only where canDownload allows it. DownloadPausesOnlyWhilePlaying
            // expects a single pause from three presses.
            if (flow->canDownload())
                flow->pauseForDownload();
        } else if (verb == "resign") {
            flow->willResignActive(std::stod(arg));
        } else if (verb == "active") {
            flow->didBecomeActive();
        } else if (verb == "lost") {
            flow->cameraLost();
        } else if (verb == "stall") {
            flow->streamStalled();
        } else if (verb == "watch") {
            // Acts as the camera side's own watch. It raises its alert only if none is up, then
            // tells the flow, so a loss the flow already reported is not alerted twice.
            if (!port->cameraAlert) {
                port->calls.push_back("camera side alert");
                port->cameraAlert = true;
                flow->cameraLostShown();
            }
        } else if (verb == "sideless") {
            port->cameraSide = false;
        } else if (verb == "gone") {
            port->answering = false;
        } else if (verb == "refuse") {
            port->refusing = true;
        } else {
            // FAIL() returns only from step; the walk checks HasFatalFailure after each step to
            // stop there.
            FAIL() << "unknown step " << text;
        }
    }
};

// One row: the steps to walk and what must hold at the end. The string fields are in joinedCalls
// form, and "" means nothing is expected.
struct PlayerCase {
    const char *name;
    std::vector<std::string> steps;
    PlaybackState state;
    // The flow's iState(); the rows pair Playing with 1 and Paused with 2.
    int iState;
    // The flow's isReady(). It is false in rows left waiting on a camera call and in the row where
    // the flow never appeared.
    bool ready;
    const char *transitions;
    const char *portCalls;
    const char *shown;
};

// Lets gtest print a row by its name instead of the raw bytes of the struct.
void PrintTo(const PlayerCase &c, std::ostream *os)
{
    *os << c.name;
}

class RemotePlaybackFlowTable : public testing::TestWithParam<PlayerCase> {};

// Each row catches a rule of the player gone wrong: pumps started behind a fatal alert, a press
// taken while the camera answers, a seek while not playing, an alert over a screen that goes, a
// stale camera answer starting a stream after the background, or a transition not logged.
TEST_P(RemotePlaybackFlowTable, Walk)
{
    const PlayerCase &c = GetParam();
    // A fresh rig per row, so no fake state or record carries over from another row.
    PlayerRig rig;
    for (const std::string &s : c.steps) {
        // Every failure message names the step that was running.
        SCOPED_TRACE(s);
        rig.step(s);
        // An unknown step's FAIL leaves only step, so the walk stops here instead of running later
        // steps on a rig in an unknown state.
        if (testing::Test::HasFatalFailure())
            return;
    }
    // The states are compared by name, so a mismatch prints readable state names.
    EXPECT_EQ(playbackStateName(rig.flow->state()), std::string(playbackStateName(c.state)));
    EXPECT_EQ(rig.flow->iState(), c.iState);
    EXPECT_EQ(rig.flow->isReady(), c.ready);
    // The transitions are compared in order, so a missing or reordered log line fails the row.
    EXPECT_EQ(joinedCalls(rig.transitions()), c.transitions);
    EXPECT_EQ(joinedCalls(rig.port->calls), c.portCalls);
    EXPECT_EQ(joinedCalls(rig.screen->shown), c.shown);
}

// The screen's record of a plain first start, shared by rows that only start.
constexpr const char *kStart = "busy; preparing; length 100; started";
// The transitions logged by that same start.
constexpr const char *kStarted = "idle -> preparing; preparing -> playing";

// Each row becomes a case named by its name field, so names must be unique and valid test names.
INSTANTIATE_TEST_SUITE_P(
    Rules, RemotePlaybackFlowTable,
    testing::Values(
        PlayerCase{"StartsWithItsModels", {"models", "appear", "run"}, PlaybackState::Playing, 1, true, kStarted,
                   "prepare; start pumps", kStart},
        PlayerCase{"FetchesTheMarkDataFirst",
                   {"sized", "appear", "run", "play", "back", "fetched", "fetched"},
                   PlaybackState::Playing, 1, true,
                   "idle -> preparing; preparing -> fetching; fetching -> playing",
                   "prepare; start pumps",
                   "busy; preparing; length 100; fetch; started"},
        PlayerCase{"NoCameraAlertsAndItsButtonLeaves",
                   {"offline", "appear", "alert button"},
                   PlaybackState::Leaving, 0, true,
                   "idle -> failed; failed -> leaving",
                   "unbind; drop pumps",
                   "fatal camera_disconnect; leaving; not busy; close"},
        PlayerCase{"NoLengthIsAStreamError",
                   {"models", "length 0", "appear", "run"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> failing; failing -> failed",
                   "prepare; camera answers",
                   "busy; preparing; length 0; not busy; fatal play_remote_stream_error"},
        // A camera that closed its connection or fell silent fails its stream as one that refused
        // it: one that no longer answers is lost, told in the camera side's one alert.
        PlayerCase{"NoStreamFromACameraThatIsGoneIsTheCameraLost",
                   {"models", "length 0", "gone", "appear", "run", "watch"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> failing; failing -> failed",
                   "prepare; camera does not answer; camera side alert",
                   "busy; preparing; length 0; not busy"},
        PlayerCase{"StreamErrorFromACameraThatIsGoneIsTheCameraLost",
                   {"models", "appear", "run", "gone", "error", "stopped", "watch"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; stop pumps; camera does not answer; camera side alert",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy"},
        PlayerCase{"StreamErrorFromACameraThatIsGoneWithoutCameraSide",
                   {"sideless", "models", "appear", "run", "gone", "error", "stopped"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; stop pumps; camera does not answer",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy; "
                   "fatal camera_disconnect"},
        // The camera side noticed the loss while the stream was started: its alert stands alone.
        PlayerCase{"NoStreamWhileTheCameraSideAlertsAddsNothing",
                   {"models", "length 0", "appear", "camera alert", "run"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> failing; failing -> failed",
                   "prepare",
                   "busy; preparing; length 0; not busy"},
        PlayerCase{"PauseAndResumeTakeNoPressMeanwhile",
                   {"models", "appear", "run", "play", "play", "back", "run", "play", "run"},
                   PlaybackState::Playing, 1, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> paused; "
                   "paused -> resuming; resuming -> playing",
                   "prepare; start pumps; pause stream; pause pumps; resume stream; run pumps",
                   "busy; preparing; length 100; started; not playing; playing"},
        // A pause or resume the camera refused leaves the stream, and the screen, as they were;
        // one the camera left unanswered is the camera lost.
        PlayerCase{"PauseRefusedPlaysOn",
                   {"models", "appear", "run", "refuse", "play", "run"},
                   PlaybackState::Playing, 1, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> playing",
                   "prepare; start pumps; pause stream; camera answers",
                   "busy; preparing; length 100; started; playing; refused"},
        PlayerCase{"ResumeRefusedStaysPaused",
                   {"models", "appear", "run", "play", "run", "refuse", "play", "run"},
                   PlaybackState::Paused, 2, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> paused; "
                   "paused -> resuming; resuming -> paused",
                   "prepare; start pumps; pause stream; pause pumps; resume stream; camera answers",
                   "busy; preparing; length 100; started; not playing; not playing; refused"},
        PlayerCase{"ResumeUnansweredIsTheCameraLost",
                   {"models", "appear", "run", "play", "run", "refuse", "gone", "play", "run", "stopped"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> paused; "
                   "paused -> resuming; resuming -> failing; failing -> failed",
                   "prepare; start pumps; pause stream; pause pumps; resume stream; camera does not answer; "
                   "stop pumps; camera side alert",
                   "busy; preparing; length 100; started; not playing; hide bars; stop timer; not playing; not busy"},
        // A refused seek leaves the camera's stream at the old place or paused: a stream error.
        PlayerCase{"SeekRefusedIsAStreamError",
                   {"models", "appear", "run", "refuse", "slide", "release 0.25", "run", "stopped"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; seek 25; camera answers; stop pumps; camera answers",
                   "busy; preparing; length 100; started; busy; not busy; hide bars; stop timer; not playing; "
                   "not busy; fatal play_remote_stream_error"},
        PlayerCase{"SeekWhilePlaying",
                   {"models", "appear", "run", "slide", "release 0.25", "run"},
                   PlaybackState::Playing, 1, true, kStarted,
                   "prepare; start pumps; seek 25",
                   "busy; preparing; length 100; started; busy; not busy"},
        PlayerCase{"SeekWhilePausedIsRefused",
                   {"models", "appear", "run", "play", "run", "slide", "release 0.25", "run"},
                   PlaybackState::Paused, 2, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> paused",
                   "prepare; start pumps; pause stream; pause pumps",
                   "busy; preparing; length 100; started; not playing; seek refused"},
        PlayerCase{"CacheEvents",
                   {"models", "appear", "run", "cached 5000", "cached 0", "cached 10001", "caching 1", "play", "run",
                    "caching 1", "caching 0"},
                   PlaybackState::Paused, 2, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> paused",
                   "prepare; start pumps; pause stream; pause pumps",
                   "busy; preparing; length 100; started; cache 0.5; busy; not playing; not busy"},
        PlayerCase{"StreamErrorStopsThePumpsThenAlerts",
                   {"models", "appear", "run", "error", "play", "back", "stopped"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; stop pumps; camera answers",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy; "
                   "fatal play_remote_stream_error"},
        PlayerCase{"StreamErrorLeavesTheCameraLostAlertAlone",
                   {"models", "appear", "run", "camera alert", "error", "stopped"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; stop pumps",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy"},
        // A camera that goes away: one alert, the camera side's lost connection, whichever
        // watch notices first; the slider timer stops with it.
        PlayerCase{"StalledStreamIsTheCameraLostOnce",
                   {"models", "appear", "run", "stall", "stopped", "watch", "stall", "stopped"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; stop pumps; camera side alert",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy"},
        PlayerCase{"CameraSideFirstThenTheStallAddsNothing",
                   {"models", "appear", "run", "watch", "stopped", "stall", "error"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed",
                   "prepare; start pumps; camera side alert; stop pumps",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy"},
        PlayerCase{"StalledStreamWithoutCameraSideSaysTheCameraIsLost",
                   {"sideless", "models", "appear", "run", "stall", "stopped", "alert button"},
                   PlaybackState::Leaving, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> failing; failing -> failed; failed -> leaving",
                   "prepare; start pumps; stop pumps; unbind; drop pumps",
                   "busy; preparing; length 100; started; hide bars; stop timer; not playing; not busy; "
                   "fatal camera_disconnect; leaving; not busy; close"},
        PlayerCase{"StreamErrorDuringTheFetchKeepsThePumpsStopped",
                   {"sized", "appear", "run", "error", "stopped", "fetched"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> fetching; fetching -> failing; failing -> failed",
                   "prepare; stop pumps; camera answers",
                   "busy; preparing; length 100; fetch; hide bars; stop timer; not playing; not busy; "
                   "fatal play_remote_stream_error"},
        PlayerCase{"StreamErrorWhileLeavingIsIgnored",
                   {"models", "appear", "run", "back", "error", "done", "back", "stopped"},
                   PlaybackState::Leaving, 1, true,
                   "idle -> preparing; preparing -> playing; playing -> leaving",
                   "prepare; start pumps; stop pumps; unbind; drop pumps",
                   "busy; preparing; length 100; started; leaving; not busy; close"},
        PlayerCase{"EndOfTheVideoLeaves",
                   {"models", "appear", "run", "done", "play", "error", "stopped"},
                   PlaybackState::Leaving, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> ending; ending -> leaving",
                   "prepare; start pumps; unbind; stop pumps; unbind; drop pumps",
                   "busy; preparing; length 100; started; ended; not busy; close"},
        PlayerCase{"BackgroundResumesAtItsPosition",
                   {"models", "appear", "run", "resign 30", "active", "run"},
                   PlaybackState::Playing, 1, true,
                   "idle -> preparing; preparing -> playing; playing -> background; background -> reconnecting; "
                   "reconnecting -> preparing; preparing -> playing",
                   "prepare; start pumps; save 30; stop pumps; drop pumps; unbind; unwatch; stop stream; watch; "
                   "new pumps; prepare; start pumps; seek 30",
                   "busy; preparing; length 100; started; stop timer; not playing; busy; preparing again; length 100; "
                   "started again; resume at 0.3; not busy"},
        PlayerCase{"BackgroundAtZeroStartsFromTheStart",
                   {"models", "appear", "run", "resign 0", "active", "run"},
                   PlaybackState::Playing, 1, true,
                   "idle -> preparing; preparing -> playing; playing -> background; background -> reconnecting; "
                   "reconnecting -> preparing; preparing -> playing",
                   "prepare; start pumps; save 0; stop pumps; drop pumps; unbind; unwatch; stop stream; watch; "
                   "new pumps; prepare; start pumps",
                   "busy; preparing; length 100; started; stop timer; not playing; busy; preparing again; length 100; "
                   "started again; not busy"},
        // The old stream's stop is still with the camera: nothing new starts until it answered.
        PlayerCase{"ReturnWaitsForTheOldStreamsStop",
                   {"models", "appear", "run", "resign 30", "active"},
                   PlaybackState::Reconnecting, 0, false,
                   "idle -> preparing; preparing -> playing; playing -> background; background -> reconnecting",
                   "prepare; start pumps; save 30; stop pumps; drop pumps; unbind; unwatch",
                   "busy; preparing; length 100; started; stop timer; not playing; busy"},
        PlayerCase{"ReturnWithoutCameraAlerts",
                   {"models", "appear", "run", "resign 30", "offline", "no session", "active", "run"},
                   PlaybackState::Failed, 0, true,
                   "idle -> preparing; preparing -> playing; playing -> background; background -> reconnecting; "
                   "reconnecting -> failed",
                   "prepare; start pumps; save 30; stop pumps; drop pumps; unbind; unwatch; stop stream; reconnect",
                   "busy; preparing; length 100; started; stop timer; not playing; busy; not busy; "
                   "fatal connect_camera_error"},
        PlayerCase{"StaleCameraAnswerAfterTheBackgroundStartsNothing",
                   {"models", "appear", "resign 0", "run"},
                   PlaybackState::Background, 0, false,
                   "idle -> preparing; preparing -> background",
                   "save 0; stop pumps; drop pumps; unbind; unwatch; prepare; stop stream",
                   "busy; preparing; stop timer; not playing"},
        PlayerCase{"CameraLostEndsEverything",
                   {"models", "appear", "run", "lost", "play", "back", "done", "error", "active", "run"},
                   PlaybackState::Leaving, 1, true,
                   "idle -> preparing; preparing -> playing; playing -> leaving",
                   "prepare; start pumps",
                   "busy; preparing; length 100; started; camera lost"},
        PlayerCase{"DownloadPausesOnlyWhilePlaying",
                   {"models", "appear", "run", "download", "download", "run", "download", "run"},
                   PlaybackState::Paused, 2, true,
                   "idle -> preparing; preparing -> playing; playing -> pausing; pausing -> paused",
                   "prepare; start pumps; pause stream; pause pumps",
                   "busy; preparing; length 100; started; not playing"},
        PlayerCase{"NothingBeforeItAppears",
                   {"play", "back", "fetched", "run"},
                   PlaybackState::Idle, 0, false, "", "", ""}),
    [](const testing::TestParamInfo<PlayerCase> &info) { return std::string(info.param.name); });

// Catches a camera call in flight that keeps the flow alive after the screen dropped it (and so
// makes the camera's worker its last holder), or whose answer still runs on it: the call is made
// on the port all the same, its answer is dropped and tells the screen nothing.
TEST(RemotePlaybackFlowLife, AnAnswerAfterTheFlowWentIsDropped)
{
    struct Case {
        const char *name;
        std::vector<std::string> steps;  // the last leaves a camera call on the work queue
        const char *call;                // the call that still runs
    };
    // Each case stops in a different state with exactly one camera call queued on work and not yet
    // run.
    const Case kCases[] = {
        {"preparing", {"models", "appear"}, "prepare"},
        {"pausing", {"models", "appear", "run", "play"}, "pause stream"},
        {"seeking", {"models", "appear", "run", "slide", "release 0.5"}, "seek 50"},
        {"stopping", {"models", "appear", "run", "resign 10"}, "stop stream"},
        {"reconnecting", {"models", "appear", "run", "resign 10", "run", "offline", "active"}, "reconnect"},
    };
    // A fresh rig per case, so one case's leftovers cannot reach the next.
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        PlayerRig rig;
        for (const std::string &s : c.steps)
            rig.step(s);
        // Without a queued call there is nothing to check, and the assertion ends the whole test
        // there.
        ASSERT_FALSE(rig.work.empty()) << "no camera call in flight";
        // The screen as it stood before the flow went, kept to compare after the stale answer
        // runs.
        const std::vector<std::string> shown = rig.screen->shown;
        // Watches the flow without keeping it alive.
        std::weak_ptr<RemotePlaybackFlow> weak = rig.flow;
        rig.flow.reset();
        // Only the rig held the flow, so a queued task that captured it strongly would still keep
        // it here.
        EXPECT_TRUE(weak.expired()) << "the call in flight holds the flow";
        // Runs the leftover call, and anything it queues, with the flow gone.
        rig.run();
        // The port still receives the call, so its record is the last one.
        EXPECT_EQ(rig.port->calls.back(), c.call);
        // The late answer must leave the screen's record exactly as it was.
        EXPECT_EQ(joinedCalls(rig.screen->shown), joinedCalls(shown)) << "an answer reached the screen";
    }
}

}  // namespace
