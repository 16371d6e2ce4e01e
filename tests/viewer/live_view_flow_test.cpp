// The live view's rules without widgets or a camera: LiveViewFlow driven by a scripted camera
// port, a display that records what it was told, and queues the test runs by hand. Paths are
// tables of steps; every state is checked against the events it must ignore.
#include <live/live_view_flow.h>

#include <platform/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

using namespace tavrix;
using S = LiveViewState;

namespace {

// Set while a task of the flow's work queue runs on the test's thread (the hand-run queues run
// both queues there).
thread_local int tWorkDepth = 0;

// The camera as the flow sees it: answers set by the test, every call written down. A camera
// round trip asked on the main thread (the test's, outside a work task) fails the test naming it.
class ScriptedPort : public LiveViewCameraPort {
public:
    bool isConnected = true;
    Recording recording;
    bool timelapseCapable = true;
    int tlPreviewMode = 3;
    std::optional<bool> tlSet = true;
    std::optional<std::string> imageSizeValue = "4000x3000", videoSizeValue = "1920x960";
    std::optional<int> battery = 80;
    int card = 1;
    std::optional<int> cardClassValue = 10, free = 1000, remain = 3600, recorded = 0;
    bool triggerOk = true, startRecOk = true, stopRecOk = true;
    std::deque<bool> streamAnswers;  // then true

    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(const std::string &call)
    {
        auto c = calls();
        return static_cast<int>(std::count(c.begin(), c.end(), call));
    }

    bool connected() override { return note("connected"), isConnected; }
    Recording cameraRecording() override { return ask("cameraRecording"), recording; }
    bool hasTimelapse() override { return timelapseCapable; }
    int timelapsePreviewMode() override { return tlPreviewMode; }
    std::optional<bool> timelapseSet() override { return tlSet; }
    std::optional<std::string> imageSize() override { return imageSizeValue; }
    std::optional<std::string> videoSize() override { return videoSizeValue; }
    std::optional<int> batteryLevel() override { return ask("batteryLevel"), battery; }
    int cardState() override { return ask("cardState"), card; }
    std::optional<int> cardClass() override { return ask("cardClass"), cardClassValue; }
    std::optional<int> freeImages() override { return ask("freeImages"), free; }
    std::optional<int> remainSeconds() override { return ask("remainSeconds"), remain; }
    std::optional<int> recordedSeconds() override { return ask("recordedSeconds"), recorded; }
    bool triggerCapture() override
    {
        ask("triggerCapture");
        if (onTrigger)
            onTrigger();
        return triggerOk;
    }
    std::function<void()> onTrigger, onStream;
    bool startRecording(bool timelapse) override
    {
        return ask(timelapse ? "startTimeLapse" : "startMovieRecord"), startRecOk;
    }
    bool stopRecording(bool timelapse) override
    {
        return ask(timelapse ? "stopTimeLapse" : "stopVideoCapture"), stopRecOk;
    }
    bool startStream(int previewMode) override
    {
        ask("startStream " + std::to_string(previewMode));
        if (onStream)
            onStream();
        std::lock_guard lock(mutex_);
        if (streamAnswers.empty())
            return true;
        const bool answer = streamAnswers.front();
        streamAnswers.pop_front();
        return answer;
    }
    void stopStream() override { ask("stopStream"); }
    void startPump() override { note("startPump"); }
    void stopPump(std::function<void()> done) override
    {
        note("stopPump");
        if (pumpThread) {
            // As the real pump: its completion runs on the pump's own thread.
            std::lock_guard lock(mutex_);
            pumpThreads_.emplace_back([done] {
                if (done)
                    done();
            });
        } else if (done) {
            done();
        }
    }
    void bindEvents() override { ask("bindEvents"); }
    void unbindEvents() override { ask("unbindEvents"); }
    void addConnectionListener() override { note("addConnectionListener"); }
    void dropConnectionListener() override { note("dropConnectionListener"); }
    void destroySession() override { ask("destroySession"); }
    bool probe() override { return ask("probe"), probeOk; }
    bool probeOk = true;

    void joinPumpThreads()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(pumpThreads_);
        }
        for (auto &t : threads)
            t.join();
    }
    ~ScriptedPort() override { joinPumpThreads(); }

    bool pumpThread = false;
    // Runs as each camera round trip is asked, on its thread (the camera falling silent there).
    std::function<void(const std::string &)> onAsk;

private:
    void note(const std::string &call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // A camera round trip: never on the main thread.
    void ask(const std::string &call)
    {
        if (std::this_thread::get_id() == mainThread_ && tWorkDepth == 0)
            ADD_FAILURE() << "camera call on the main thread: " << call;
        note(call);
        if (onAsk)
            onAsk(call);
    }
    const std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::thread> pumpThreads_;
};

// What the screen was told to show.
class RecordingDisplay : public LiveViewDisplay {
public:
    std::vector<std::pair<std::string, int>> alerts, confirms;
    std::vector<std::string> toasts, sounds, leftSpaces;
    bool spinner = false, controlsEnabled = true, takeEnabled = true, recordingShown = false, blinking = false,
         clockRunning = false;
    int clock = -1, battery = -1, closed = 0, released = 0, pushes = 0;
    LiveViewIndicators shown;
    LiveViewPanorama panorama = LiveViewPanorama::Ready;
    bool screenAvailable = true, containerPresent = true;

    void showAlert(const std::string &key, int tag) override { alerts.emplace_back(key, tag); }
    void showConfirm(const std::string &key, int tag) override { confirms.emplace_back(key, tag); }
    void showToast(const std::string &key) override { toasts.push_back(key); }
    void playSound(const std::string &name) override { sounds.push_back(name); }
    void setSpinner(bool on) override { spinner = on; }
    void setControlsEnabled(bool enabled) override { controlsEnabled = enabled; }
    void setTakeEnabled(bool enabled) override { takeEnabled = enabled; }
    void showIndicators(const LiveViewIndicators &indicators) override { shown = indicators; }
    void showRecording(bool on) override
    {
        recordingShown = on;
        blinking = on;
    }
    void setBlinking(bool on) override { blinking = on; }
    void showClock(int seconds) override { clock = seconds; }
    void runClock(bool on) override { clockRunning = on; }
    void showLeftSpace(const std::string &text) override { leftSpaces.push_back(text); }
    void showBattery(int level) override { battery = level; }
    LiveViewPanorama panoramaForStream() override { return panorama; }
    std::function<bool()> prepareScreen(bool, bool timelapseOn) override
    {
        if (!screenAvailable)
            return {};
        lastTimelapseOn = timelapseOn;
        return [this] {
            ++pushes;
            return containerPresent;
        };
    }
    void closeCameraSide(bool) override { ++closed; }
    void releaseDrawing() override { ++released; }
    // As the camera side's alert: shown once, whoever asks.
    void showCameraLost() override
    {
        if (!cameraSideAlert)
            ++lostAlerts;
        cameraSideAlert = true;
    }
    // The camera side's connection watch noticing the loss: its alert (once), and the screen told.
    void cameraSideNotices(LiveViewFlow &flow)
    {
        if (cameraSideAlert)
            return;
        cameraSideAlert = true;
        ++lostAlerts;
        flow.cameraLostShown();
    }
    bool lastTimelapseOn = false;
    bool cameraSideAlert = false;
    int lostAlerts = 0;
};

// Both queues in one list the test runs by hand, in order; delayed main tasks join it once the
// test has moved the queues' virtual time past their delay.
class HandQueues {
public:
    void background(platform::QueuePriority, std::function<void()> task)
    {
        auto work = [task = std::move(task)] {
            ++tWorkDepth;
            task();
            --tWorkDepth;
        };
        std::lock_guard lock(mutex_);
        (silent_ ? held_ : tasks_).push_back(std::move(work));
    }
    // A camera out of reach: its round trips (the background work) do not come back until it
    // answers again; then they come back in the order they were asked.
    void setSilent(bool on)
    {
        std::lock_guard lock(mutex_);
        silent_ = on;
        if (on)
            return;
        for (auto &task : held_)
            tasks_.push_back(std::move(task));
        held_.clear();
    }
    void main(std::function<void()> task) { push(std::move(task)); }
    void mainAfter(platform::Duration delay, std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        later_.emplace_back(now_ + delay, std::move(task));
    }
    // Moves virtual time on by `by`: the delayed tasks due by then join the list, in due order.
    void pass(platform::Duration by)
    {
        std::lock_guard lock(mutex_);
        now_ += by;
        std::stable_sort(later_.begin(), later_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        while (!later_.empty() && later_.front().first <= now_) {
            tasks_.push_back(std::move(later_.front().second));
            later_.pop_front();
        }
    }
    bool runOne()
    {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return false;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return true;
    }
    void runAll()
    {
        while (runOne()) {
        }
    }
    std::size_t pending()
    {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // Drops what is left: its closures hold the queues themselves.
    void clear()
    {
        std::deque<std::function<void()>> left, leftHeld;
        std::deque<std::pair<platform::Duration, std::function<void()>>> leftLater;
        {
            std::lock_guard lock(mutex_);
            left.swap(tasks_);
            leftHeld.swap(held_);
            leftLater.swap(later_);
        }
    }

private:
    void push(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::deque<std::function<void()>> held_;
    bool silent_ = false;
    platform::Duration now_{};
    std::deque<std::pair<platform::Duration, std::function<void()>>> later_;
};

/// The flow's queues over the test's own (their closures hold them: the test clears them).
template <typename Queues> platform::FlowQueues flowQueues(const std::shared_ptr<Queues> &queues)
{
    platform::FlowQueues q;
    q.work = [queues](platform::QueuePriority priority, platform::Task task) {
        queues->background(priority, std::move(task));
    };
    q.main = [queues](platform::Task task) { queues->main(std::move(task)); };
    q.mainAfter = [queues](platform::Duration delay, platform::Task task) {
        queues->mainAfter(delay, std::move(task));
    };
    return q;
}

// The flow with its scripted camera, recording display and hand-run queues.
struct Rig {
    Rig()
    {
        flow = std::make_shared<LiveViewFlow>(port, flowQueues(queues));
        flow->setDisplay(display);
    }
    ~Rig() { queues->clear(); }
    // Shown and previewing (or recording, when the camera records).
    void appear()
    {
        flow->appear();
        queues->runAll();
    }
    void run() { queues->runAll(); }
    // The container's loss notice, from its background queue as in the program.
    void disconnected()
    {
        std::thread([this] { flow->handleDisconnected(); }).join();
    }
    // Switches modes until `mode`.
    void toMode(int mode)
    {
        while (flow->actionMode() != mode) {
            flow->switchMode();
            run();
        }
    }
    void seconds(int n)
    {
        for (int i = 0; i < n; ++i)
            flow->tick();
    }
    std::vector<std::string> alertKeys() const
    {
        std::vector<std::string> keys;
        for (const auto &a : display->alerts)
            keys.push_back(a.first);
        return keys;
    }

    std::shared_ptr<ScriptedPort> port = std::make_shared<ScriptedPort>();
    std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
    std::shared_ptr<HandQueues> queues = std::make_shared<HandQueues>();
    std::shared_ptr<LiveViewFlow> flow;
};

using Step = std::function<void(Rig &)>;

struct PathCase {
    const char *name;
    Step setUp;                          // answers before appearing
    std::vector<Step> steps;             // after appearing, each followed by the queues' run
    S state;                             // where the path ends
    std::vector<std::string> alerts;     // every alert key, in order
    std::vector<std::string> sounds;     // every sound, in order
    std::vector<std::string> mustCall;   // camera calls that happened
    std::vector<std::string> mustNotCall;  // camera calls that did not
};

Step nothing = [](Rig &) {};
Step take = [](Rig &r) { r.flow->take(); };
Step toVideo = [](Rig &r) { r.toMode(LiveViewModeVideo); };
Step toTimelapse = [](Rig &r) { r.toMode(LiveViewModeTimelapse); };
Step twoSeconds = [](Rig &r) { r.seconds(2); };
Step oneSecond = [](Rig &r) { r.seconds(1); };
Step picture = [](Rig &r) { r.flow->photoComplete(); };
Step cardFull = [](Rig &r) { r.flow->cardFull(); };

}  // namespace

// Catches a path that ends in the wrong state, shows the wrong alert, plays a sound too many or
// too few, or reaches (or skips) a camera call: shots, recordings, time-lapses, card checks,
// mode switches and the stream's failures, each from appearing to its end.
TEST(LiveViewFlowPaths, EachPathEndsWhereItShould)
{
    const std::vector<PathCase> cases = {
        {"photo", nothing, {take, picture}, S::Previewing, {}, {"shutter"},
         {"cardState", "freeImages", "stopStream", "stopPump", "triggerCapture", "startStream 1"}, {}},
        {"photo, no room", [](Rig &r) { r.port->free = 0; }, {take}, S::Previewing,
         {"sdcard_not_enough_space_for_photo"}, {}, {}, {"triggerCapture", "stopStream"}},
        {"photo, no card", [](Rig &r) { r.port->card = 0; }, {take}, S::Previewing, {"sdcard_missing"}, {}, {},
         {"stopStream", "triggerCapture"}},
        {"photo, card unknown: the camera decides", [](Rig &r) { r.port->card = -1; }, {take, picture},
         S::Previewing, {}, {"shutter"}, {"triggerCapture"}, {}},
        {"photo refused", [](Rig &r) { r.port->triggerOk = false; }, {take}, S::Previewing, {"operation_failed"}, {},
         {"triggerCapture", "startStream 1", "startPump"}, {}},
        {"photo, the stream does not come back",
         [](Rig &r) { r.port->streamAnswers = {true, false}; }, {take, picture}, S::Previewing,
         {"operation_failed"}, {"shutter"}, {"startStream 1"}, {}},
        {"picture twice, one shutter", nothing, {take, picture, picture}, S::Previewing, {}, {"shutter"}, {}, {}},
        {"video: start, stop past 2 s", nothing, {toVideo, take, twoSeconds, take}, S::Previewing, {},
         {"beep", "beep", "beep"}, {"startStream 2", "startMovieRecord", "stopVideoCapture"}, {}},
        {"video: a stop at 1 s is ignored", nothing, {toVideo, take, oneSecond, take}, S::Recording, {},
         {"beep", "beep"}, {"startMovieRecord"}, {"stopVideoCapture"}},
        // A refusal changes nothing on the camera, and is said once the camera answers a probe.
        {"video: start refused", [](Rig &r) { r.port->startRecOk = false; }, {toVideo, take}, S::Previewing,
         {"operation_failed"}, {"beep", "beep"}, {"startMovieRecord", "probe"}, {}},
        {"video: stop refused", [](Rig &r) { r.port->stopRecOk = false; }, {toVideo, take, twoSeconds, take},
         S::Recording, {"operation_failed"}, {"beep", "beep"}, {"stopVideoCapture", "probe"}, {}},
        {"video: no room", [](Rig &r) { r.port->remain = 0; }, {toVideo, take}, S::Previewing,
         {"sdcard_not_enough_space_for_video"}, {"beep"}, {}, {"startMovieRecord"}},
        {"video: card full at 1 s stops it", nothing,
         {toVideo, take, oneSecond, [](Rig &r) { r.port->remain = 0; }, cardFull, cardFull}, S::Previewing,
         {"sdcard_not_enough_space_for_video"}, {"beep", "beep", "beep"}, {"stopVideoCapture"}, {}},
        {"time-lapse without an interval", [](Rig &r) { r.port->tlSet = false; }, {toTimelapse, take},
         S::Previewing, {"timelapse_off"}, {"beep", "beep"}, {}, {"startTimeLapse"}},
        // Settings never read are neither on nor off: a failed call, said once the camera answers.
        {"time-lapse, settings never read", [](Rig &r) { r.port->tlSet = std::nullopt; }, {toTimelapse, take},
         S::Previewing, {"operation_failed"}, {"beep", "beep"}, {"probe"}, {"startTimeLapse"}},
        {"time-lapse ended by the camera", nothing,
         {toTimelapse, take, [](Rig &r) { r.flow->timelapseEnded(); }}, S::Previewing, {},
         {"beep", "beep", "beep", "beep"}, {"startStream 3", "startTimeLapse", "stopTimeLapse"}, {}},
        {"mode switch: card class 5", [](Rig &r) { r.port->cardClassValue = 5; },
         {[](Rig &r) { r.flow->switchMode(); }}, S::Previewing, {"sdcard_not_support"}, {}, {},
         {"stopPump"}},
        // A card answer the camera did not give is a failed call ("the operation failed" once the
        // camera answers a probe), never a full, missing or slow card.
        {"photo, free count unknown", [](Rig &r) { r.port->free = std::nullopt; }, {take}, S::Previewing,
         {"operation_failed"}, {}, {"probe"}, {"triggerCapture", "stopStream"}},
        {"video, remaining time unknown", [](Rig &r) { r.port->remain = std::nullopt; }, {toVideo, take},
         S::Previewing, {"operation_failed"}, {"beep"}, {"probe"}, {"startMovieRecord"}},
        {"mode switch: card class unknown", [](Rig &r) { r.port->cardClassValue = std::nullopt; },
         {[](Rig &r) { r.flow->switchMode(); }}, S::Previewing, {"operation_failed"}, {}, {"probe"},
         {"stopPump", "startStream 2"}},
        {"mode switch: card presence unknown, class fine", [](Rig &r) { r.port->card = -1; },
         {[](Rig &r) { r.flow->switchMode(); }}, S::Previewing, {}, {"beep"}, {"startStream 2"}, {}},
        {"card full event, room unknown: nothing said, the recording runs on", nothing,
         {toVideo, take, oneSecond, [](Rig &r) { r.port->remain = std::nullopt; }, cardFull}, S::Recording, {},
         {"beep", "beep"}, {}, {"stopVideoCapture"}},
        {"mode switch: no card", [](Rig &r) { r.port->card = 0; }, {[](Rig &r) { r.flow->switchMode(); }},
         S::Previewing, {"sdcard_missing"}, {}, {}, {"stopPump"}},
        {"mode switch: the stream does not start", [](Rig &r) { r.port->streamAnswers = {true, false}; },
         {[](Rig &r) { r.flow->switchMode(); }}, S::Previewing, {"operation_failed"}, {}, {"startStream 2"}, {}},
        {"no connection on appearing", [](Rig &r) { r.port->isConnected = false; }, {}, S::Failed,
         {"camera_disconnect"}, {}, {}, {"startStream 1"}},
        {"the stream does not start", [](Rig &r) { r.port->streamAnswers = {false}; }, {}, S::Failed,
         {"connect_camera_error"}, {}, {}, {"startPump"}},
        {"no stream size", [](Rig &r) { r.display->panorama = LiveViewPanorama::NoSize; }, {}, S::Failed,
         {"connect_camera_error"}, {}, {}, {"startPump"}},
        {"calibration unreadable", [](Rig &r) { r.display->panorama = LiveViewPanorama::Fetching; },
         {[](Rig &r) { r.flow->marksFetched(false, false); }}, S::Failed, {"invalid_device"}, {}, {},
         {"startPump"}},
        {"calibration read", [](Rig &r) { r.display->panorama = LiveViewPanorama::Fetching; },
         {[](Rig &r) { r.flow->marksFetched(true, false); }}, S::Previewing, {}, {}, {"startPump"}, {}},
        {"decoder fails twice: one alert, the screen stays under it", nothing,
         {[](Rig &r) { r.flow->previewFailed(); }, [](Rig &r) { r.flow->previewFailed(); }}, S::Previewing,
         {"connect_camera_error"}, {}, {}, {}},
        {"decoder fails, alert dismissed: teardown", nothing,
         {[](Rig &r) { r.flow->previewFailed(); }, [](Rig &r) { r.flow->alertButton(2, 0); }}, S::Closed,
         {"connect_camera_error"}, {}, {"destroySession"}, {}},
        {"decoder fails while the stream starts", [](Rig &r) { r.display->panorama = LiveViewPanorama::Fetching; },
         {[](Rig &r) { r.flow->previewFailed(); }}, S::Failed, {"connect_camera_error"}, {}, {}, {"startPump"}},
        {"fatal alert dismissed: teardown", [](Rig &r) { r.port->streamAnswers = {false}; },
         {[](Rig &r) { r.flow->alertButton(2, 0); }}, S::Closed, {"connect_camera_error"}, {},
         {"stopPump", "unbindEvents", "stopStream", "dropConnectionListener", "destroySession"}, {}},
        {"leave confirmed", nothing, {[](Rig &r) { r.flow->back(); }, [](Rig &r) { r.flow->alertButton(1, 1); }},
         S::Closed, {}, {}, {"destroySession"}, {}},
        {"leave cancelled", nothing, {[](Rig &r) { r.flow->back(); }, [](Rig &r) { r.flow->alertButton(1, 0); }},
         S::Previewing, {}, {}, {}, {"destroySession"}},
        {"leave without a connection", nothing,
         {[](Rig &r) { r.port->isConnected = false; }, [](Rig &r) { r.flow->back(); }}, S::Closed, {}, {},
         {"destroySession"}, {}},
        {"entering while the camera records",
         [](Rig &r) {
             r.port->recording.movie = true;
             r.port->recorded = 42;
         },
         {}, S::Recording, {}, {}, {"recordedSeconds", "startStream 2", "startPump"}, {}},
        {"a recording's end while the stream rejoins",
         [](Rig &r) { r.port->recording = {true, true}; },
         {[](Rig &r) {
              r.flow->handlePreviewStart();  // the stream restarts under the running recording
              r.flow->timelapseEnded();       // before the stream's answer
          }},
         S::Previewing, {}, {"beep"}, {"stopTimeLapse", "startStream 3"}, {}},
        {"background", nothing, {[](Rig &r) { r.flow->enterBackground(); }}, S::Closed, {}, {},
         {"unbindEvents", "dropConnectionListener", "stopStream", "destroySession"}, {}},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.setUp(r);
        r.appear();
        for (const Step &step : c.steps) {
            step(r);
            r.run();
        }
        EXPECT_EQ(liveViewStateName(r.flow->state()), std::string(liveViewStateName(c.state)));
        EXPECT_EQ(r.alertKeys(), c.alerts);
        EXPECT_EQ(r.display->sounds, c.sounds);
        const auto calls = r.port->calls();
        for (const auto &call : c.mustCall)
            EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
        for (const auto &call : c.mustNotCall)
            EXPECT_EQ(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    }
}

namespace {

// How to reach a state and stay in it (the queues hold what would move on).
struct Reach {
    S state;
    Step get;
};

void runUntil(Rig &r, S state)
{
    while (r.flow->state() != state && r.queues->runOne()) {
    }
}

const std::vector<Reach> &reachable()
{
    static const std::vector<Reach> all = {
        {S::Idle, nothing},
        {S::Starting, [](Rig &r) { r.flow->appear(); }},
        {S::Failed,
         [](Rig &r) {
             r.port->streamAnswers = {false};
             r.appear();
         }},
        {S::Previewing, [](Rig &r) { r.appear(); }},
        {S::Checking,
         [](Rig &r) {
             r.appear();
             r.flow->take();
         }},
        {S::TakingPhoto,
         [](Rig &r) {
             r.appear();
             r.flow->take();
             r.run();
         }},
        {S::Resuming,
         [](Rig &r) {
             r.appear();
             r.flow->take();
             r.run();
             r.flow->photoComplete();
         }},
        {S::SwitchingMode,
         [](Rig &r) {
             r.appear();
             r.flow->switchMode();
         }},
        {S::StartingRecording,
         [](Rig &r) {
             r.appear();
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             runUntil(r, S::StartingRecording);
         }},
        {S::Recording,
         [](Rig &r) {
             r.appear();
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             r.run();
         }},
        {S::CheckingStop,
         [](Rig &r) {
             r.appear();
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             r.run();
             r.flow->take();
         }},
        {S::StoppingRecording,
         [](Rig &r) {
             r.appear();
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             r.run();
             r.seconds(2);
             r.flow->take();
             runUntil(r, S::StoppingRecording);
         }},
        {S::Rejoining,
         [](Rig &r) {
             r.port->recording.movie = true;
             r.flow->appear();
             runUntil(r, S::Rejoining);
         }},
        {S::Opening,
         [](Rig &r) {
             r.appear();
             r.flow->openLibrary();
         }},
        {S::Away,
         [](Rig &r) {
             r.appear();
             r.flow->openLibrary();
             r.run();
             r.flow->disappear();
         }},
        {S::Quitting,
         [](Rig &r) {
             r.appear();
             r.flow->back();
             r.flow->alertButton(1, 1);
         }},
        {S::Closed,
         [](Rig &r) {
             r.appear();
             r.flow->enterBackground();
             r.run();
         }},
        {S::Lost,
         [](Rig &r) {
             r.appear();
             r.disconnected();
             r.run();
         }},
    };
    return all;
}

struct Event {
    const char *name;
    Step fire;
    std::vector<S> ignoredIn;
};

}  // namespace

// Catches an event acted on in a state where it makes no sense: a second shot or a mode switch
// while the camera is asked, a library push over a stopping pump, a picture or a time-lapse end
// that is not ours, a start or leave over a closed camera side. Each such event leaves the
// state, the camera and the screen as they were.
TEST(LiveViewFlowPaths, EventsOutOfTheirStateAreIgnored)
{
    const std::vector<S> notPreviewing = {S::Idle,        S::Starting,          S::Failed,       S::Checking,
                                          S::TakingPhoto, S::Resuming,          S::SwitchingMode, S::StartingRecording,
                                          S::CheckingStop, S::StoppingRecording, S::Rejoining,    S::Opening,
                                          S::Away,        S::Quitting,          S::Closed,       S::Lost};
    const std::vector<Event> events = {
        {"take", [](Rig &r) { r.flow->take(); },
         {S::Idle, S::Starting, S::Failed, S::Checking, S::TakingPhoto, S::Resuming, S::SwitchingMode,
          S::StartingRecording, S::CheckingStop, S::StoppingRecording, S::Rejoining, S::Opening, S::Away,
          S::Quitting, S::Closed, S::Lost}},
        {"library", [](Rig &r) { r.flow->openLibrary(); }, notPreviewing},
        {"settings", [](Rig &r) { r.flow->openSettings(); }, notPreviewing},
        {"mode switch", [](Rig &r) { r.flow->switchMode(); },
         {S::Idle, S::Starting, S::Failed, S::Checking, S::StartingRecording, S::Opening, S::Away, S::Quitting,
          S::Closed, S::Lost}},
        {"picture", [](Rig &r) { r.flow->photoComplete(); },
         {S::Idle, S::Starting, S::Failed, S::Previewing, S::Checking, S::Resuming, S::SwitchingMode,
          S::StartingRecording, S::Recording, S::CheckingStop, S::StoppingRecording, S::Rejoining, S::Opening,
          S::Away, S::Quitting, S::Closed, S::Lost}},
        {"time-lapse end", [](Rig &r) { r.flow->timelapseEnded(); },
         {S::Idle, S::Starting, S::Failed, S::Previewing, S::Checking, S::TakingPhoto, S::Resuming,
          S::SwitchingMode, S::StartingRecording, S::StoppingRecording, S::Opening, S::Away, S::Quitting,
          S::Closed, S::Lost}},
        {"appear", [](Rig &r) { r.flow->appear(); },
         {S::Starting, S::Failed, S::Previewing, S::Checking, S::TakingPhoto, S::Resuming, S::SwitchingMode,
          S::StartingRecording, S::Recording, S::CheckingStop, S::StoppingRecording, S::Rejoining, S::Quitting,
          S::Closed, S::Lost}},
        {"back", [](Rig &r) { r.flow->back(); },
         {S::Idle, S::Starting, S::Failed, S::SwitchingMode, S::Rejoining, S::Quitting, S::Closed, S::Lost}},
        {"decoder failure", [](Rig &r) { r.flow->previewFailed(); }, {S::Failed, S::Quitting, S::Closed, S::Lost}},
        {"card full", [](Rig &r) {
             r.port->free = 0;
             r.port->remain = 0;
             r.flow->cardFull();
         },
         {S::Quitting, S::Closed, S::Lost}},
    };
    for (const Reach &reach : reachable()) {
        for (const Event &event : events) {
            if (std::find(event.ignoredIn.begin(), event.ignoredIn.end(), reach.state) == event.ignoredIn.end())
                continue;
            SCOPED_TRACE(std::string(event.name) + " in " + liveViewStateName(reach.state));
            Rig r;
            reach.get(r);
            ASSERT_EQ(r.flow->state(), reach.state) << liveViewStateName(r.flow->state());
            const auto calls = r.port->calls();
            const std::size_t pending = r.queues->pending(), alerts = r.display->alerts.size(),
                              confirms = r.display->confirms.size(), sounds = r.display->sounds.size();
            event.fire(r);
            EXPECT_EQ(r.flow->state(), reach.state) << liveViewStateName(r.flow->state());
            EXPECT_EQ(r.port->calls().size(), calls.size()) << "a camera call";
            EXPECT_EQ(r.queues->pending(), pending) << "work queued";
            EXPECT_EQ(r.display->alerts.size(), alerts);
            EXPECT_EQ(r.display->confirms.size(), confirms);
            EXPECT_EQ(r.display->sounds.size(), sounds);
        }
    }
}

// Catches a mode switch let through while the camera is busy without the user being told why.
TEST(LiveViewFlowPaths, ModeSwitchWhileBusyIsToldNotDone)
{
    for (S busy : {S::TakingPhoto, S::Resuming, S::SwitchingMode, S::Recording, S::CheckingStop,
                   S::StoppingRecording, S::Rejoining}) {
        SCOPED_TRACE(liveViewStateName(busy));
        Rig r;
        for (const Reach &reach : reachable())
            if (reach.state == busy)
                reach.get(r);
        ASSERT_EQ(r.flow->state(), busy);
        const std::size_t pending = r.queues->pending();
        const int pumpStops = r.port->count("stopPump");
        r.flow->switchMode();
        EXPECT_EQ(r.display->toasts, std::vector<std::string>{"can_not_switch_on_recording"});
        EXPECT_EQ(r.flow->state(), busy);
        EXPECT_EQ(r.queues->pending(), pending);
        EXPECT_EQ(r.port->count("stopPump"), pumpStops);
    }
}

// Catches answers that land after the camera side moved on: a check, a recording start or stop,
// or a stream start coming back to a lost camera must not restart the clock, sound, alert or
// start a pump.
TEST(LiveViewFlowPaths, LateAnswersAfterTheCameraIsLostAreDropped)
{
    struct Case {
        const char *name;
        Step before;  // leaves an answer on the queues
    };
    const std::vector<Case> cases = {
        {"recording start", [](Rig &r) {
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             runUntil(r, S::StartingRecording);
         }},
        {"recording stop mid-recording", [](Rig &r) {
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             r.run();
             r.seconds(2);
             r.flow->take();
             runUntil(r, S::StoppingRecording);
         }},
        {"take check", [](Rig &r) { r.flow->take(); }},
        {"mode switch", [](Rig &r) { r.flow->switchMode(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.appear();
        c.before(r);
        ASSERT_GT(r.queues->pending(), 0u);
        const auto sounds = r.display->sounds;
        const int pumps = r.port->count("startPump");
        r.disconnected();
        r.run();
        EXPECT_EQ(r.flow->state(), S::Lost);
        EXPECT_FALSE(r.display->clockRunning);
        EXPECT_TRUE(r.display->alerts.empty());
        EXPECT_EQ(r.display->sounds, sounds);
        EXPECT_EQ(r.port->count("startPump"), pumps);
        EXPECT_EQ(r.display->released, 1);
    }
}

// Catches a recording clock that starts at zero for a recording the camera was already running,
// or keeps running once the recording ended.
TEST(LiveViewFlowPaths, RecordingClock)
{
    Rig r;
    r.port->recording.movie = true;
    r.port->recorded = 42;
    r.appear();
    EXPECT_EQ(r.flow->actionMode(), LiveViewModeVideo);
    EXPECT_TRUE(r.display->recordingShown);
    EXPECT_TRUE(r.display->clockRunning);
    EXPECT_EQ(r.flow->totalTimes(), 42);
    r.flow->tick();
    EXPECT_EQ(r.display->clock, 43);
    r.flow->take();
    r.run();
    EXPECT_FALSE(r.display->clockRunning);
    EXPECT_FALSE(r.display->recordingShown);
    EXPECT_EQ(r.flow->totalTimes(), 0);
    EXPECT_EQ(r.display->leftSpaces.back(), "01:00:00");
}

// Catches a double push, a settings screen not told about time-lapse, a screen that cannot be
// made stopping the preview anyway, and a push with nowhere to go leaving the preview stopped.
TEST(LiveViewFlowPaths, LibraryAndSettings)
{
    {
        Rig r;
        r.display->screenAvailable = false;
        r.appear();
        r.flow->openLibrary();
        r.run();
        EXPECT_EQ(r.flow->state(), S::Previewing);
        EXPECT_EQ(r.port->count("stopPump"), 0);
    }
    {
        Rig r;
        r.appear();
        r.toMode(LiveViewModeTimelapse);
        r.flow->openSettings();
        r.flow->openSettings();
        r.run();
        EXPECT_EQ(r.display->pushes, 1);
        EXPECT_TRUE(r.display->lastTimelapseOn);
        r.flow->disappear();
        EXPECT_EQ(r.flow->state(), S::Away);
        r.flow->appear();
        r.run();
        EXPECT_EQ(r.flow->state(), S::Previewing);
        EXPECT_EQ(r.port->count("startStream 3"), 2) << "the time-lapse stream again";
    }
    {
        Rig r;
        r.display->containerPresent = false;
        r.appear();
        r.flow->openLibrary();
        r.run();
        EXPECT_EQ(r.flow->state(), S::Previewing) << "the preview comes back";
        EXPECT_EQ(r.port->count("startPump"), 2);
        EXPECT_EQ(r.port->count("bindEvents"), 2);
    }
}

// Catches indicators that do not follow the action mode and the camera's sizes.
TEST(LiveViewFlowPaths, IndicatorsFollowTheMode)
{
    struct Case {
        int mode, tlPreviewMode;
        const char *switcher, *takeNormal, *resolution, *leftSpace;
        bool timeHidden, timelapseHidden;
    };
    for (const Case &c : {Case{LiveViewModePhoto, 3, "mode_photo", "take_photo_mode_nor", "image_size_12m", "1000",
                               true, true},
                          Case{LiveViewModeVideo, 3, "mode_video", "btn_record_pre", "movie_fhd", "01:00:00", false,
                               true},
                          Case{LiveViewModeTimelapse, 3, "mode_timelapse", "time_take_nor", "image_size_12m", "1000",
                               false, false},
                          Case{LiveViewModeTimelapse, 4, "mode_timelapse", "time_take_nor", "movie_fhd", "01:00:00",
                               false, false}}) {
        SCOPED_TRACE(c.switcher);
        Rig r;
        r.port->tlPreviewMode = c.tlPreviewMode;
        r.appear();
        r.toMode(c.mode);
        const LiveViewIndicators &i = r.display->shown;
        EXPECT_EQ(i.switcherImage, c.switcher);
        EXPECT_EQ(i.takeNormal, c.takeNormal);
        EXPECT_EQ(i.resolutionImage, c.resolution);
        EXPECT_EQ(r.display->leftSpaces.back(), c.leftSpace);
        EXPECT_EQ(i.timeHidden, c.timeHidden);
        EXPECT_EQ(i.timelapseHidden, c.timelapseHidden);
        EXPECT_EQ(r.flow->previewModeFor(c.mode), c.mode == LiveViewModePhoto ? 1
                                                  : c.mode == LiveViewModeVideo ? 2
                                                                                : c.tlPreviewMode);
    }
}

// Catches a failed read shown as a value: an unread battery drawn empty (it keeps its last
// level), an unread card room written "0" (the label stays as it was, or empty).
TEST(LiveViewFlowPaths, UnreadValuesAreNotShown)
{
    Rig r;
    r.appear();
    ASSERT_EQ(r.display->battery, 80);
    ASSERT_EQ(r.display->leftSpaces, std::vector<std::string>{"1000"});
    r.port->battery = std::nullopt;
    r.port->free = std::nullopt;
    r.flow->batteryChanged();
    r.flow->take();
    r.run();
    EXPECT_EQ(r.display->battery, 80);
    EXPECT_EQ(r.display->leftSpaces, std::vector<std::string>{"1000"});
    r.flow->switchMode();
    r.run();
    EXPECT_EQ(r.display->leftSpaces.back(), "01:00:00") << "the new mode's room, once answered";

    Rig unread;
    unread.port->free = std::nullopt;
    unread.port->battery = std::nullopt;
    unread.appear();
    EXPECT_EQ(unread.display->shown.leftSpace, "");
    EXPECT_TRUE(unread.display->leftSpaces.empty());
    EXPECT_EQ(unread.display->battery, -1) << "no level drawn";
}

// Catches a size never read shown as a resolution badge ("HD" for a video size nobody read):
// an unread size shows none, in every mode that shows a badge.
TEST(LiveViewFlowPaths, UnreadSizesShowNoBadge)
{
    struct Case {
        int mode, tlPreviewMode;
    };
    for (const Case &c : {Case{LiveViewModePhoto, 3}, Case{LiveViewModeVideo, 3}, Case{LiveViewModeTimelapse, 3},
                          Case{LiveViewModeTimelapse, 4}}) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.tlPreviewMode));
        Rig r;
        r.port->tlPreviewMode = c.tlPreviewMode;
        r.port->imageSizeValue = std::nullopt;
        r.port->videoSizeValue = std::nullopt;
        r.appear();
        r.toMode(c.mode);
        EXPECT_EQ(r.display->shown.resolutionImage, "");
        EXPECT_EQ(r.flow->indicators().resolutionImage, "");
    }
}

// Catches an action that waits for the camera before it shows itself busy: with the camera's
// answers held, a mode switch is at once in its state with the spinner on and the controls off,
// and appearing shows the indicators it has.
TEST(LiveViewFlowPaths, ActionsShowTheirBusyStateBeforeTheCameraAnswers)
{
    Rig r;
    r.appear();
    r.queues->setSilent(true);
    r.display->controlsEnabled = true;
    r.flow->switchMode();
    r.run();
    EXPECT_EQ(r.flow->state(), S::SwitchingMode);
    EXPECT_TRUE(r.display->spinner);
    EXPECT_FALSE(r.display->controlsEnabled);
    r.queues->setSilent(false);
    r.run();
    EXPECT_EQ(r.flow->state(), S::Previewing);
    EXPECT_EQ(r.flow->actionMode(), LiveViewModeVideo);
    EXPECT_FALSE(r.display->spinner);
    EXPECT_TRUE(r.display->controlsEnabled);
}

// Catches a state change that is not logged as old -> new.
TEST(LiveViewFlowPaths, TransitionsAreLogged)
{
    platform::LogCapture log;
    Rig r;
    r.appear();
    r.flow->take();
    r.run();
    const std::vector<std::string> lines = log.lines();
    const std::vector<std::string> want = {"live view: Idle -> Starting", "live view: Starting -> Previewing",
                                           "live view: Previewing -> Checking", "live view: Checking -> Previewing",
                                           "live view: Previewing -> TakingPhoto"};
    std::vector<std::string> got;
    for (const auto &l : lines)
        if (l.find("live view: ") != std::string::npos && l.find(" -> ") != std::string::npos)
            got.push_back(l.substr(l.find("live view: ")));
    EXPECT_EQ(got, want);
}

namespace {

// The main queue on the test's thread, the background on threads of their own, the pump's stop
// completing on its own thread: as the application runs it.
class ThreadedQueues {
public:
    ~ThreadedQueues() { joinAll(); }
    void background(platform::QueuePriority, std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        threads_.emplace_back(std::move(task));
    }
    void main(std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        main_.push_back(std::move(task));
        wake_.notify_all();
    }
    // The paths here end long before any deadline: delayed tasks are kept, never run.
    void mainAfter(platform::Duration, std::function<void()> task)
    {
        std::lock_guard lock(mutex_);
        later_.push_back(std::move(task));
    }
    // Runs main tasks until `done`; false after a generous bound.
    bool mainUntil(const std::function<bool()> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, deadline, [&] { return !main_.empty(); }))
                    return false;
                task = std::move(main_.front());
                main_.pop_front();
            }
            task();
        }
        return true;
    }
    // Drops the main tasks left: their closures hold the queues themselves.
    void clear()
    {
        std::deque<std::function<void()>> left;
        std::vector<std::function<void()>> leftLater;
        std::lock_guard lock(mutex_);
        left.swap(main_);
        leftLater.swap(later_);
    }
    void joinAll()
    {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty())
                return;
            for (auto &t : threads)
                t.join();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> main_;
    std::vector<std::function<void()>> later_;
    std::vector<std::thread> threads_;
};

}  // namespace

// Catches shared state between the flow's main-thread rules, its background camera calls, the
// pump's completion thread and a loss reported from another thread (run under ThreadSanitizer).
TEST(LiveViewFlowThreads, PathsWithRealThreads)
{
    auto port = std::make_shared<ScriptedPort>();
    port->pumpThread = true;
    auto display = std::make_shared<RecordingDisplay>();
    auto queues = std::make_shared<ThreadedQueues>();
    auto flow = std::make_shared<LiveViewFlow>(port, flowQueues(queues));
    flow->setDisplay(display);
    port->onTrigger = [queues] { queues->main([] {}); };  // an accepted shot answers nothing: wake the test
    flow->appear();
    ASSERT_TRUE(queues->mainUntil([&] { return flow->state() == S::Previewing; })) << "previewing";
    flow->take();
    ASSERT_TRUE(queues->mainUntil([&] { return flow->state() == S::TakingPhoto && port->count("triggerCapture"); }))
        << "the shot triggered";
    flow->photoComplete();
    ASSERT_TRUE(queues->mainUntil([&] { return flow->state() == S::Previewing; })) << "back to previewing";
    flow->switchMode();
    ASSERT_TRUE(queues->mainUntil([&] { return flow->state() == S::Previewing; })) << "video mode";
    EXPECT_EQ(flow->actionMode(), LiveViewModeVideo);
    std::thread loss([&] { flow->handleDisconnected(); });
    loss.join();
    ASSERT_TRUE(queues->mainUntil([&] { return flow->state() == S::Lost; })) << "lost";
    queues->joinAll();
    port->joinPumpThreads();
    port->onTrigger = nullptr;
    queues->clear();
}

// Catches a camera that accepts the trigger but never reports the capture complete leaving the
// spinner turning and the shutter off for ever: past the deadline the photo has failed (said
// once), the shutter is back and the preview restarts as for a refused trigger. A picture that
// came in time is not failed late, and the deadline of an earlier shot does not fail the next.
TEST(LiveViewFlowPaths, CaptureCompleteHasADeadline)
{
    using std::chrono::milliseconds;
    const platform::Duration deadline = platform::seconds(LiveViewFlow::kCaptureCompleteSeconds);
    {
        SCOPED_TRACE("no capture complete");
        Rig r;
        r.appear();
        r.flow->take();
        r.run();
        ASSERT_EQ(r.flow->state(), S::TakingPhoto);
        ASSERT_FALSE(r.display->takeEnabled);
        r.queues->pass(deadline - milliseconds(1));
        r.run();
        EXPECT_EQ(r.flow->state(), S::TakingPhoto) << "failed before its deadline";
        EXPECT_TRUE(r.display->alerts.empty());
        r.queues->pass(milliseconds(1));
        r.run();
        EXPECT_EQ(r.flow->state(), S::Previewing);
        EXPECT_EQ(r.alertKeys(), std::vector<std::string>{"operation_failed"});
        EXPECT_TRUE(r.display->takeEnabled) << "the shutter back";
        EXPECT_FALSE(r.display->spinner);
        EXPECT_EQ(r.port->count("startStream 1"), 2) << "the preview restarted";
        EXPECT_EQ(r.port->count("startPump"), 2);
        EXPECT_TRUE(r.display->sounds.empty()) << "no shutter for a photo that failed";
    }
    {
        SCOPED_TRACE("a picture in time, then a second shot");
        Rig r;
        r.appear();
        r.flow->take();
        r.run();
        r.queues->pass(deadline / 2);
        r.flow->photoComplete();
        r.run();
        ASSERT_EQ(r.flow->state(), S::Previewing);
        r.flow->take();
        r.run();
        ASSERT_EQ(r.flow->state(), S::TakingPhoto);
        // The first shot's deadline falls now, the second's not yet.
        r.queues->pass(deadline / 2 + milliseconds(1));
        r.run();
        EXPECT_EQ(r.flow->state(), S::TakingPhoto) << "the first shot's deadline failed the second";
        EXPECT_TRUE(r.display->alerts.empty());
        r.flow->photoComplete();
        r.run();
        r.queues->pass(deadline);
        r.run();
        EXPECT_EQ(r.flow->state(), S::Previewing);
        EXPECT_TRUE(r.display->alerts.empty()) << "a photo that came failed late";
        EXPECT_EQ(r.display->sounds, (std::vector<std::string>{"shutter", "shutter"}));
    }
}

// Catches the wrong and double words for a camera that goes away: the stalled stream's "could not
// connect" about a camera that was connected, then the camera side's "connection lost" over it
// while the recording clock still counts. Whichever watch notices first, one alert shows, the
// one for a lost connection, and the clock stops with it; the camera side's teardown still runs.
TEST(LiveViewFlowPaths, LostCameraOneAlertWhicheverWatchNoticesFirst)
{
    struct Mode {
        const char *name;
        int mode;
        bool record;
    };
    const Mode modes[] = {
        {"live view", LiveViewModePhoto, false},
        {"recording", LiveViewModeVideo, true},
        {"time-lapse", LiveViewModeTimelapse, true},
    };
    for (const Mode &m : modes) {
        for (const bool streamFirst : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (streamFirst ? ", the stream's watch first" : ", the camera side first"));
            Rig r;
            r.appear();
            r.toMode(m.mode);
            if (m.record) {
                r.flow->take();
                r.run();
                ASSERT_EQ(r.flow->state(), S::Recording);
                ASSERT_TRUE(r.display->clockRunning);
                r.seconds(13);
            }
            if (streamFirst) {
                r.flow->streamLost();
                r.run();
                EXPECT_FALSE(r.display->clockRunning) << "the clock counts on under the alert";
                r.display->cameraSideNotices(*r.flow);
            } else {
                r.display->cameraSideNotices(*r.flow);
                r.run();
                EXPECT_FALSE(r.display->clockRunning) << "the clock counts on under the alert";
                r.flow->streamLost();
            }
            r.flow->previewFailed();  // the pump's end reported late: no second alert either
            r.run();
            EXPECT_EQ(r.display->lostAlerts, 1);
            EXPECT_TRUE(r.display->alerts.empty()) << r.display->alerts.front().first;
            EXPECT_FALSE(r.display->clockRunning);
            EXPECT_FALSE(r.display->spinner);
            EXPECT_FALSE(r.flow->isReady()) << "the buttons work on under the alert";
            EXPECT_GE(r.port->count("stopPump"), 1);
            // The alert's button: the camera side's teardown.
            r.disconnected();
            r.run();
            EXPECT_EQ(r.flow->state(), S::Lost);
            EXPECT_EQ(r.display->released, 1);
            EXPECT_EQ(r.display->lostAlerts, 1);
        }
    }
}

// Catches a stalled stream outside any camera side (no container) leaving no way out: the
// screen's own lost-camera alert, fatal (tag 2), and its button closes the camera side.
TEST(LiveViewFlowPaths, StalledStreamWithoutCameraSideAlertsAndLeaves)
{
    struct OwnAlertDisplay : RecordingDisplay {
        void showCameraLost() override { LiveViewDisplay::showCameraLost(); }
    };
    Rig r;
    auto own = std::make_shared<OwnAlertDisplay>();
    r.display = own;
    r.flow->setDisplay(own);
    r.appear();
    r.flow->streamLost();
    r.run();
    ASSERT_EQ(r.display->alerts, (std::vector<std::pair<std::string, int>>{{"camera_disconnect", 2}}));
    r.flow->alertButton(2, 0);
    r.run();
    EXPECT_EQ(r.flow->state(), S::Closed);
    EXPECT_EQ(r.display->closed, 1);
    EXPECT_EQ(r.port->count("destroySession"), 1);
}

// Catches a camera lost while the pump is off, where the pump's watch cannot see it: the shot's
// trigger, a capture under way, the preview's restart after the picture, a mode switch and the
// first stream start of a visit. Each used to wait on the camera's own time-outs (half a minute
// under a frozen picture), then said "the operation failed" or "could not connect" and the camera
// side's "connection lost" over it. Now the loss is said once, in the loss's words, within the
// live view's bound from the moment the camera fell silent (the pump's 5 s; a probe's gap on top
// while a capture runs or the stream starts), and the camera's
// late failures and the camera side's own notice add nothing.
TEST(LiveViewFlowPaths, CameraSilentWhileThePumpIsOffIsLostOnceWithinTheBound)
{
    using std::chrono::milliseconds;
    struct Case {
        const char *name;
        Step silence;  // from appearing: the camera falls silent where the flow waits on it
        S waiting;
        double bound;  // seconds from the silence to the alert
    };
    const double answer = LiveViewFlow::kCameraAnswerSeconds;
    const std::vector<Case> cases = {
        {"the shot's trigger",
         [](Rig &r) {
             r.appear();
             r.flow->take();
             runUntil(r, S::TakingPhoto);
             r.queues->setSilent(true);
             r.run();
         },
         S::TakingPhoto, answer},
        {"the shot's trigger failing as the camera goes (the library's time-out)",
         [](Rig &r) {
             r.port->triggerOk = false;
             auto queues = r.queues;
             r.port->onTrigger = [queues] { queues->setSilent(true); };
             r.appear();
             r.flow->take();
             r.run();
         },
         S::TakingPhoto, answer},
        {"the preview's restart failing as the camera goes",
         [](Rig &r) {
             r.port->streamAnswers = {true, false};
             r.appear();
             r.flow->take();
             r.run();
             auto queues = r.queues;
             r.port->onStream = [queues] { queues->setSilent(true); };
             r.flow->photoComplete();
             r.run();
         },
         S::Resuming, answer},
        {"a capture under way",
         [](Rig &r) {
             r.appear();
             r.flow->take();
             r.run();  // the trigger accepted, the first probe answered
             r.queues->setSilent(true);
         },
         S::TakingPhoto, LiveViewFlow::kProbeGapSeconds + answer},
        {"a capture under way, the probes failing (the library's time-out)",
         [](Rig &r) {
             r.appear();
             r.flow->take();
             r.run();
             r.port->probeOk = false;
         },
         S::TakingPhoto, LiveViewFlow::kProbeGapSeconds + answer},
        {"the preview's restart after the picture",
         [](Rig &r) {
             r.appear();
             r.flow->take();
             r.run();
             r.queues->setSilent(true);
             r.flow->photoComplete();
             r.run();
         },
         S::Resuming, answer},
        {"a mode switch",
         [](Rig &r) {
             r.appear();
             r.queues->setSilent(true);
             r.flow->switchMode();
             r.run();
         },
         S::SwitchingMode, answer},
        // The start itself may take the pump's first-picture bound; the probes beside it find a
        // camera that answers nothing sooner.
        {"the first stream start",
         [](Rig &r) {
             r.queues->setSilent(true);
             r.appear();
         },
         S::Starting, LiveViewFlow::kIdleProbeSeconds + LiveViewFlow::kCameraAnswerSeconds},
        {"the stream's start back from settings",
         [](Rig &r) {
             r.appear();
             r.flow->openSettings();
             r.run();
             r.flow->disappear();
             r.queues->setSilent(true);
             r.flow->appear();
             r.run();
             EXPECT_TRUE(r.display->spinner);
             EXPECT_FALSE(r.display->controlsEnabled) << "a shutter enabled under the spinner";
         },
         S::Starting, LiveViewFlow::kIdleProbeSeconds + LiveViewFlow::kCameraAnswerSeconds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.silence(r);
        const int pumps = r.port->count("startPump");
        ASSERT_EQ(liveViewStateName(r.flow->state()), std::string(liveViewStateName(c.waiting)));
        // Time moves in small steps, each followed by what fell due: as the main queue runs it.
        const auto step = milliseconds(10);
        const auto steps = std::chrono::duration_cast<milliseconds>(platform::seconds(c.bound)) / step;
        for (long i = 1; i < steps; ++i) {
            r.queues->pass(step);
            r.run();
        }
        EXPECT_EQ(r.flow->state(), c.waiting) << "lost before its bound";
        EXPECT_EQ(r.display->lostAlerts, 0);
        r.queues->pass(step);
        r.run();
        EXPECT_EQ(r.flow->state(), S::Failed) << "not lost within the bound";
        EXPECT_EQ(r.display->lostAlerts, 1);
        EXPECT_FALSE(r.display->spinner) << "a spinner over the alert";
        EXPECT_FALSE(r.flow->isReady());
        // The camera's own time-outs end its calls later with failures, and the session notices.
        r.port->triggerOk = false;
        r.port->streamAnswers = {false, false};
        r.port->isConnected = false;
        r.queues->setSilent(false);
        r.run();
        r.queues->pass(platform::seconds(LiveViewFlow::kCaptureCompleteSeconds));
        r.run();
        r.display->cameraSideNotices(*r.flow);
        r.run();
        EXPECT_EQ(r.display->lostAlerts, 1) << "the loss said twice";
        EXPECT_TRUE(r.display->alerts.empty()) << r.display->alerts.front().first << " beside the loss";
        EXPECT_EQ(r.port->count("startPump"), pumps) << "a pump for a lost camera";
        r.disconnected();
        r.run();
        EXPECT_EQ(r.flow->state(), S::Lost);
    }
    {
        SCOPED_TRACE("a camera that answers through a long capture is not lost");
        Rig r;
        r.appear();
        r.flow->take();
        r.run();
        for (int i = 0; i < 15; ++i) {
            r.queues->pass(platform::seconds(1));
            r.run();
        }
        EXPECT_EQ(r.flow->state(), S::TakingPhoto);
        EXPECT_EQ(r.display->lostAlerts, 0);
        EXPECT_GE(r.port->count("probe"), 10);
        r.flow->photoComplete();
        r.run();
        EXPECT_EQ(r.flow->state(), S::Previewing);
        EXPECT_TRUE(r.display->alerts.empty());
        EXPECT_EQ(r.display->sounds, std::vector<std::string>{"shutter"});
    }
}

// Catches a camera call that fails because the camera is gone (the session knows it: its watch
// noticed) shown as the call's own failure, "the operation failed" or "could not connect", with
// the camera side's "connection lost" stacked over it: the loss is said once, in its words.
TEST(LiveViewFlowPaths, FailureOfAGoneCameraIsItsLoss)
{
    struct Case {
        const char *name;
        Step setUp;  // the camera's answers
        Step steps;  // the failing call's answer left on the queues
    };
    const std::vector<Case> cases = {
        {"the shot's trigger", [](Rig &r) { r.port->triggerOk = false; },
         [](Rig &r) {
             r.appear();
             r.flow->take();
             runUntil(r, S::TakingPhoto);
         }},
        {"the preview's restart after the picture", [](Rig &r) { r.port->streamAnswers = {true, false}; },
         [](Rig &r) {
             r.appear();
             r.flow->take();
             r.run();
             r.flow->photoComplete();
         }},
        {"a mode switch", [](Rig &r) { r.port->streamAnswers = {true, false}; },
         [](Rig &r) {
             r.appear();
             r.flow->switchMode();
         }},
        {"the first stream start", [](Rig &r) { r.port->streamAnswers = {false}; },
         [](Rig &r) { r.flow->appear(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.setUp(r);
        c.steps(r);
        ASSERT_GT(r.queues->pending(), 0u);
        r.port->isConnected = false;
        r.run();
        EXPECT_EQ(r.flow->state(), S::Failed);
        EXPECT_EQ(r.display->lostAlerts, 1);
        EXPECT_TRUE(r.display->alerts.empty()) << r.display->alerts.front().first << " beside the loss";
        r.display->cameraSideNotices(*r.flow);
        EXPECT_EQ(r.display->lostAlerts, 1);
    }
}

namespace {

// An action whose camera call fails: `fail` sets the failing answer, `act` runs the action from
// the preview until that answer is in (the flow then waits on the probe that decides what is
// said). `call` is the failing call, `back` the state the flow is in while it waits.
struct FailedCall {
    const char *name;
    Step fail;
    Step act;
    const char *call;
    S back;
};

const std::vector<FailedCall> &failedCalls()
{
    static const std::vector<FailedCall> all = {
        {"the shot's checks", [](Rig &r) { r.port->free = std::nullopt; }, take, "freeImages", S::Previewing},
        {"a recording's start", [](Rig &r) { r.port->startRecOk = false; },
         [](Rig &r) {
             r.toMode(LiveViewModeVideo);
             r.flow->take();
         },
         "startMovieRecord", S::Previewing},
        {"a recording's stop", [](Rig &r) { r.port->stopRecOk = false; },
         [](Rig &r) {
             r.toMode(LiveViewModeVideo);
             r.flow->take();
             r.run();
             r.seconds(2);
             r.flow->take();
         },
         "stopVideoCapture", S::Recording},
        {"the mode switch's second card check", [](Rig &r) { r.port->cardClassValue = std::nullopt; },
         [](Rig &r) { r.flow->switchMode(); }, "cardClass", S::SwitchingMode},
        {"the stream's start back from settings", nothing,
         [](Rig &r) {
             r.flow->openSettings();
             r.run();
             r.flow->disappear();
             r.port->streamAnswers = {false};
             r.flow->appear();
         },
         "startStream 1", S::Starting},
    };
    return all;
}

// Steps the flow's clock by 10 ms up to `seconds`, running what falls due at each step.
void stepFor(Rig &r, double seconds)
{
    const auto step = std::chrono::milliseconds(10);
    const long steps = std::lround(seconds * 100);
    for (long i = 0; i < steps; ++i) {
        r.queues->pass(step);
        r.run();
    }
}

}  // namespace

// Catches a failed call of a user's action told only by the connection watch half a minute
// later: the shot's checks and a recording's start went back to the preview before the probe's
// watch was armed, and a watch acted only while the pump was off; a refused recording stop said
// nothing at all; back from settings, a failed stream start waited out the first start's 20 s.
// Now, whatever state the flow went back to, a camera that does not answer the probe is said
// lost once, within the flow's bound from the failure, and meanwhile the screen does not look
// ready (no shutter enabled under a spinner).
TEST(LiveViewFlowPaths, FailedCallOfASilentCameraIsItsLossWithinTheBound)
{
    for (const FailedCall &c : failedCalls()) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.fail(r);
        r.appear();
        const std::string call = c.call;
        auto queues = r.queues;
        r.port->onAsk = [queues, call](const std::string &asked) {
            if (asked == call)
                queues->setSilent(true);  // the camera goes as it fails the call
        };
        c.act(r);
        r.run();
        ASSERT_GE(r.port->count(call), 1);
        ASSERT_EQ(liveViewStateName(r.flow->state()), std::string(liveViewStateName(c.back)));
        EXPECT_FALSE(r.flow->isReady()) << "ready while the failure is still to be told";
        EXPECT_TRUE(r.display->spinner);
        EXPECT_FALSE(r.display->controlsEnabled) << "a shutter enabled under the spinner";
        stepFor(r, LiveViewFlow::kCameraAnswerSeconds - 0.01);
        EXPECT_EQ(r.display->lostAlerts, 0) << "lost before its bound";
        stepFor(r, 0.01);
        EXPECT_EQ(r.flow->state(), S::Failed) << "not lost within the bound";
        EXPECT_EQ(r.display->lostAlerts, 1);
        EXPECT_FALSE(r.display->spinner) << "a spinner over the alert";
        EXPECT_FALSE(r.flow->isReady());
        // The camera's late answers, and the camera side's own notice, add nothing.
        r.port->onAsk = nullptr;
        r.queues->setSilent(false);
        r.run();
        stepFor(r, LiveViewFlow::kCameraAnswerSeconds);
        r.display->cameraSideNotices(*r.flow);
        EXPECT_EQ(r.display->lostAlerts, 1) << "the loss said twice";
        EXPECT_TRUE(r.display->alerts.empty()) << r.display->alerts.front().first << " beside the loss";
    }
}

// Catches the same failures from a camera that answers: said once as "the operation failed"
// (never the loss, never nothing), the screen ready again after it, and no loss said later.
TEST(LiveViewFlowPaths, FailedCallOfAnAnsweringCameraIsToldOnce)
{
    for (const FailedCall &c : failedCalls()) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.fail(r);
        r.appear();
        c.act(r);
        r.run();
        ASSERT_GE(r.port->count(c.call), 1);
        const bool starting = c.back == S::Starting;
        // A stream that does not start leaves nothing to preview: that one is fatal.
        EXPECT_EQ(r.alertKeys(),
                  std::vector<std::string>{starting ? "connect_camera_error" : "operation_failed"});
        if (!starting) {
            EXPECT_TRUE(r.flow->state() == S::Previewing || r.flow->state() == S::Recording)
                << liveViewStateName(r.flow->state());
            EXPECT_TRUE(r.flow->isReady());
            EXPECT_FALSE(r.display->spinner);
            EXPECT_TRUE(r.display->controlsEnabled);
        }
        stepFor(r, 3 * LiveViewFlow::kCameraAnswerSeconds);
        EXPECT_EQ(r.display->lostAlerts, 0);
        EXPECT_EQ(r.display->alerts.size(), 1u);
    }
}

// Catches a live view whose control connection falls silent while the stream flows, said lost
// only when the library's connection watch gives up (half a minute: it waits while the stream
// delivers): the probes at rest find it within their gap and the answer's bound, in the preview
// and while recording; a camera that answers is never taken for lost.
TEST(LiveViewFlowPaths, SilentCameraAtRestIsLostWithinTheProbesBound)
{
    const double bound = LiveViewFlow::kIdleProbeSeconds + LiveViewFlow::kCameraAnswerSeconds;
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "previewing");
        Rig r;
        r.appear();
        if (recording) {
            r.toMode(LiveViewModeVideo);
            r.flow->take();
            r.run();
            ASSERT_EQ(r.flow->state(), S::Recording);
        }
        // An answering camera, for longer than the library's watch takes.
        stepFor(r, 40);
        EXPECT_EQ(r.display->lostAlerts, 0);
        EXPECT_GE(r.port->count("probe"), 10);
        r.queues->setSilent(true);
        stepFor(r, LiveViewFlow::kCameraAnswerSeconds - 0.01);
        EXPECT_EQ(r.display->lostAlerts, 0) << "lost before the answer's bound";
        stepFor(r, bound - LiveViewFlow::kCameraAnswerSeconds + 0.01);
        EXPECT_EQ(r.flow->state(), S::Failed) << "not lost within " << bound << " s";
        EXPECT_EQ(r.display->lostAlerts, 1);
        EXPECT_FALSE(r.display->clockRunning);
        r.queues->setSilent(false);
        r.run();
        r.display->cameraSideNotices(*r.flow);
        EXPECT_EQ(r.display->lostAlerts, 1);
        EXPECT_TRUE(r.display->alerts.empty());
    }
}

// Catches a failure still to be told (a refused stop, its probe not yet answered) that the
// camera's own end of the time-lapse overtakes: the spinner and the disabled buttons shown for
// the telling stayed on the preview for good.
TEST(LiveViewFlowPaths, FailureStillToBeToldGivesWayToTheCamerasOwnEnd)
{
    Rig r;
    r.appear();
    r.toMode(LiveViewModeTimelapse);
    r.flow->take();
    r.run();
    ASSERT_EQ(r.flow->state(), S::Recording);
    r.seconds(2);
    r.port->stopRecOk = false;
    auto queues = r.queues;
    r.port->onAsk = [queues](const std::string &call) {
        if (call == "stopTimeLapse")
            queues->setSilent(true);  // the probe after the refusal waits
    };
    r.flow->take();
    r.run();
    ASSERT_EQ(r.flow->state(), S::Recording);
    EXPECT_FALSE(r.flow->isReady());
    EXPECT_TRUE(r.display->spinner);
    r.port->onAsk = nullptr;
    r.flow->timelapseEnded();
    r.queues->setSilent(false);
    r.run();
    EXPECT_EQ(r.flow->state(), S::Previewing);
    EXPECT_TRUE(r.flow->isReady());
    EXPECT_FALSE(r.display->spinner) << "the telling's spinner left on the preview";
    EXPECT_TRUE(r.display->controlsEnabled);
    stepFor(r, 2 * LiveViewFlow::kCameraAnswerSeconds);
    EXPECT_EQ(r.display->lostAlerts, 0);
    EXPECT_TRUE(r.display->alerts.empty()) << r.display->alerts.front().first;
}
