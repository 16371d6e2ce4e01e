// The export screen's rules without widgets: an ExportFlow over a fake export port and a fake
// screen, with a manual work queue and main queue, and its time-left timer on a main queue of a
// manual clock. Each table row is a walk of events (presses, answers, the export's end, progress,
// seconds, the album's answer) and what the flow must have asked of the port, told the screen,
// and logged as transitions.
#include <export/convert/export_flow.h>

#include <platform/flow.h>
#include <platform/log.h>
#include <platform/main_queue.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <sstream>

namespace {

using namespace tavrix;

std::string joined(const std::vector<std::string> &items)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : "; ") + item;
    return out;
}

/// Tasks kept until the test runs them (each run may queue more).
class ManualQueue {
public:
    std::function<void(platform::Task)> poster()
    {
        return [this](platform::Task task) { tasks_.push_back(std::move(task)); };
    }
    void runAll()
    {
        while (!tasks_.empty()) {
            platform::Task task = std::move(tasks_.front());
            tasks_.pop_front();
            task();
        }
    }

private:
    std::deque<platform::Task> tasks_;
};

class FakePort : public ExportPort {
public:
    std::vector<std::string> calls;
    bool running = false;
    ExportEnd end = ExportEnd::Done;
    bool albumTakes = true;
    bool exists = true;
    std::function<void()> finished;
    std::function<void(double)> progress;

    void start(const ExportRequest &request, std::function<void()> f, std::function<void(double)> p) override
    {
        calls.push_back("start " + request.outputPath);
        finished = std::move(f);
        progress = std::move(p);
        running = true;
    }
    void stop() override { calls.push_back("stop"); }
    bool isRunning() const override { return running; }
    ExportEnd lastEnd() const override { return end; }
    void endProgressReports() override
    {
        calls.push_back("end reports");
        progress = nullptr;
    }
    void reportProgress(double percent) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "report %.0f", percent);
        calls.push_back(text);
        if (progress)
            progress(percent);
    }
    void removeFile(const std::string &path) override { calls.push_back("remove " + path); }
    bool fileExists(const std::string &) override { return exists; }
    std::function<bool()> albumSave(const std::string &path, bool photo) override
    {
        calls.push_back(std::string("album ") + (photo ? "photo " : "video ") + path);
        return [this] { return albumTakes; };
    }
};

class FakeScreen : public ExportFlowOutput {
public:
    std::vector<std::string> shown;

    void exportStarting(bool video) override { shown.push_back(video ? "starting video" : "starting photo"); }
    void showRunning(bool running) override { shown.push_back(running ? "running" : "idle"); }
    void showProgress(double percent) override
    {
        char text[32];
        std::snprintf(text, sizeof text, "progress %.1f", percent);
        shown.push_back(text);
    }
    void showTimeLeft(std::int64_t seconds) override { shown.push_back("time left " + std::to_string(seconds)); }
    void clearProgress() override { shown.push_back("clear progress"); }
    void stopPulse() override { shown.push_back("stop pulse"); }
    void showSaving(bool saving) override { shown.push_back(saving ? "saving" : "saved"); }
    void showShare(const std::string &path) override { shown.push_back("share " + path); }
    void hideShare() override { shown.push_back("hide share"); }
    void askToStop(int tag) override { shown.push_back("ask " + std::to_string(tag)); }
    void withdrawStopQuestion() override { shown.push_back("withdraw question"); }
    void showMessage(const std::string &key) override { shown.push_back("message " + key); }
    void closeScreen() override { shown.push_back("close"); }
};

struct Rig {
    std::shared_ptr<FakePort> port = std::make_shared<FakePort>();
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    ManualQueue work, main;
    // The timers' queue: a second passes when the test says so.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::MainQueue> timerQueue = std::make_shared<platform::MainQueue>(clock);
    std::shared_ptr<ExportFlow> flow;
    platform::LogCapture log;
    int outputs = 0;

    Rig()
    {
        platform::FlowQueues queues;
        queues.work = [post = work.poster()](platform::QueuePriority, platform::Task task) { post(std::move(task)); };
        queues.main = main.poster();
        queues.repeating = [queue = timerQueue](platform::Duration interval, std::function<void()> fire) {
            return std::make_unique<platform::Timer>(queue, interval, true, std::move(fire));
        };
        flow = std::make_shared<ExportFlow>(port, screen, queues);
    }
    ~Rig()
    {
        // An export the walk left running keeps its end, which holds the flow, which holds the
        // port: the task queue would let it go when the export ends; here the walk ends first.
        port->finished = nullptr;
        port->progress = nullptr;
        flow.reset();
    }

    /// The flow's logged transitions so far.
    std::vector<std::string> transitions() const { return log.linesAfter("export flow: "); }

    ExportRequest request(bool video)
    {
        ExportRequest r;
        r.video = video;
        r.photo = !video;
        r.outputPath = "/tmp/out" + std::to_string(++outputs) + (video ? ".MP4" : ".JPG");
        return r;
    }

    /// One step of a walk: "convert video", "convert photo", "back", "answer <tag> <button>",
    /// "end done|failed|diskfull|stopped", "halt" (the export no longer runs, its end not delivered yet),
    /// "progress <percent>", "tick" (a second passes), "album refuses", "queues", "settings",
    /// "share", "leave".
    void step(const std::string &text)
    {
        std::istringstream words(text);
        std::string verb, arg;
        words >> verb >> arg;
        if (verb == "convert") {
            flow->convert(request(arg == "video"));
        } else if (verb == "back") {
            flow->back();
        } else if (verb == "answer") {
            int button = 0;
            words >> button;
            flow->stopAnswered(std::stoi(arg), button);
        } else if (verb == "end") {
            port->end = arg == "done"       ? ExportEnd::Done
                        : arg == "failed"   ? ExportEnd::Failed
                        : arg == "diskfull" ? ExportEnd::DiskFull
                                            : ExportEnd::Stopped;
            // As the task queue does: the end on the main queue while still running, then idle.
            std::function<void()> finished = std::move(port->finished);
            ASSERT_TRUE(finished) << "no export was started before \"" << text << "\"";
            finished();
            port->running = false;
        } else if (verb == "progress") {
            ASSERT_TRUE(port->progress) << "no progress reports at \"" << text << "\"";
            port->progress(std::stod(arg));
        } else if (verb == "halt") {
            port->running = false;
        } else if (verb == "tick") {
            second();
        } else if (verb == "album") {
            port->albumTakes = false;
        } else if (verb == "queues") {
            work.runAll();
            main.runAll();
        } else if (verb == "settings") {
            flow->settingsChanged();
        } else if (verb == "share") {
            flow->share();
        } else if (verb == "leave") {
            flow->leave();
        } else {
            FAIL() << "unknown step " << text;
        }
    }
    /// A second passes on the timers' clock.
    void second()
    {
        clock->advance(1.0);
        timerQueue->runOnce();
    }
};

struct FlowCase {
    const char *name;
    std::vector<std::string> steps;
    ExportState state;
    const char *transitions;
    const char *portCalls;
    const char *shown;
};

void PrintTo(const FlowCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExportFlowTable : public testing::TestWithParam<FlowCase> {};

// Each row catches a rule of the screen gone wrong: an export saved after the user stopped it, a
// failure shown as success, a second export started over a running one, a file deleted under
// the album save, a late report shown on an idle screen, a transition that is not logged, or a
// stop question left up after the export it asked about has ended.
TEST_P(ExportFlowTable, Walk)
{
    const FlowCase &c = GetParam();
    Rig rig;
    for (const std::string &s : c.steps) {
        SCOPED_TRACE(s);
        rig.step(s);
        if (testing::Test::HasFatalFailure())
            return;
    }
    rig.main.runAll();
    EXPECT_EQ(exportStateName(rig.flow->state()), std::string(exportStateName(c.state)));
    EXPECT_EQ(joined(rig.transitions()), c.transitions);
    EXPECT_EQ(joined(rig.port->calls), c.portCalls);
    EXPECT_EQ(joined(rig.screen->shown), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ExportFlowTable,
    testing::Values(
        FlowCase{"PhotoDoneIsSavedThenShared",
                 {"convert photo", "end done", "queues"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> saving to album; saving to album -> idle",
                 "start /tmp/out1.JPG; report 100; album photo /tmp/out1.JPG; end reports",
                 "starting photo; running; withdraw question; saving; progress 100.0; saved; share /tmp/out1.JPG; idle"},
        FlowCase{"AlbumRefusalIsToldAndStillShared",
                 {"convert video", "album refuses", "end done", "queues"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> saving to album; saving to album -> idle",
                 "start /tmp/out1.MP4; report 100; album video /tmp/out1.MP4; end reports",
                 "starting video; running; withdraw question; saving; progress 100.0; saved; share /tmp/out1.MP4; "
                 "message convert_album_save_failed; idle"},
        FlowCase{"FailedExportDeletesAndAlerts",
                 {"convert video", "end failed"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> idle",
                 "start /tmp/out1.MP4; remove /tmp/out1.MP4; end reports",
                 "starting video; running; withdraw question; message convert_failed; idle"},
        FlowCase{"FullDiskIsToldAsSuch",
                 {"convert photo", "end diskfull"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> idle",
                 "start /tmp/out1.JPG; remove /tmp/out1.JPG; end reports",
                 "starting photo; running; withdraw question; message convert_disk_full; idle"},
        FlowCase{"ExportStoppedElsewhereOnlyEnds",
                 {"convert photo", "end stopped"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> idle",
                 "start /tmp/out1.JPG; end reports",
                 "starting photo; running; withdraw question; idle"},
        FlowCase{"StopFromConvertNeverSaves",
                 {"convert video", "convert video", "answer 0 1", "end done"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> stopping; stopping -> idle",
                 "start /tmp/out1.MP4; stop; remove /tmp/out1.MP4; remove /tmp/out1.MP4; end reports",
                 "starting video; running; ask 0; stop pulse; withdraw question; idle"},
        FlowCase{"CancelledStopChangesNothing",
                 {"convert video", "convert video", "answer 0 0", "end done", "queues"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> saving to album; saving to album -> idle",
                 "start /tmp/out1.MP4; report 100; album video /tmp/out1.MP4; end reports",
                 "starting video; running; ask 0; withdraw question; saving; progress 100.0; saved; share /tmp/out1.MP4; idle"},
        FlowCase{"BackWhileExportingAsksThenLeaves",
                 {"convert photo", "back", "answer 1 1", "end done"},
                 ExportState::Left,
                 "idle -> exporting; exporting -> left",
                 "start /tmp/out1.JPG; stop; remove /tmp/out1.JPG; remove /tmp/out1.JPG; end reports",
                 "starting photo; running; ask 1; close; withdraw question; idle"},
        FlowCase{"BackWhenIdleLeavesAndDeletesTheLastExport",
                 {"convert photo", "end failed", "back", "back", "convert photo"},
                 ExportState::Left,
                 "idle -> exporting; exporting -> idle; idle -> left",
                 "start /tmp/out1.JPG; remove /tmp/out1.JPG; end reports; remove /tmp/out1.JPG",
                 "starting photo; running; withdraw question; message convert_failed; idle; close"},
        FlowCase{"ConvertAndBackWaitForTheAlbum",
                 {"convert photo", "end done", "convert photo", "back", "settings", "share", "queues"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> saving to album; saving to album -> idle",
                 "start /tmp/out1.JPG; report 100; album photo /tmp/out1.JPG; end reports",
                 "starting photo; running; withdraw question; saving; progress 100.0; saved; share /tmp/out1.JPG; idle"},
        FlowCase{"SecondExportReplacesTheFirstFile",
                 {"convert photo", "end done", "queues", "convert photo"},
                 ExportState::Exporting,
                 "idle -> exporting; exporting -> saving to album; saving to album -> idle; idle -> exporting",
                 "start /tmp/out1.JPG; report 100; album photo /tmp/out1.JPG; end reports; remove /tmp/out1.JPG; "
                 "start /tmp/out2.JPG",
                 "starting photo; running; withdraw question; saving; progress 100.0; saved; share /tmp/out1.JPG; idle; "
                 "starting photo; running"},
        FlowCase{"SettingsChangeDropsTheLastExport",
                 {"convert video", "progress 40", "queues", "end stopped", "settings", "share"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> idle",
                 "start /tmp/out1.MP4; end reports; remove /tmp/out1.MP4",
                 "starting video; running; progress 40.0; withdraw question; idle; hide share; share /tmp/out1.MP4"},
        FlowCase{"EventsWithoutAnExportAreIgnored",
                 {"answer 0 1", "answer 1 1", "settings", "share"},
                 ExportState::Idle,
                 "",
                 "",
                 "hide share"},
        FlowCase{"ProgressAndTimeLeftWhileRunning",
                 {"convert video", "progress 25", "queues", "tick", "tick", "tick"},
                 ExportState::Exporting,
                 "idle -> exporting",
                 "start /tmp/out1.MP4",
                 "starting video; running; progress 25.0; time left 3; time left 6; time left 9"},
        FlowCase{"LateEstimateNeverShowsOnAnIdleScreen",
                 {"convert video", "progress 25", "end stopped", "tick", "queues"},
                 ExportState::Idle,
                 "idle -> exporting; exporting -> idle",
                 "start /tmp/out1.MP4; end reports",
                 "starting video; running; withdraw question; idle; progress 0.0"},
        FlowCase{"NoEstimateOnceTheExportHasStopped",
                 {"convert video", "progress 25", "queues", "tick", "halt", "tick", "tick"},
                 ExportState::Exporting,
                 "idle -> exporting",
                 "start /tmp/out1.MP4",
                 "starting video; running; progress 25.0; time left 3"},
        FlowCase{"NothingAfterLeaving",
                 {"leave", "convert photo", "back", "settings", "share", "leave"},
                 ExportState::Left,
                 "idle -> left",
                 "",
                 "close"}),
    [](const testing::TestParamInfo<FlowCase> &info) { return std::string(info.param.name); });

// Catches the flow outliving nothing: progress posted to the main queue, or a second of the time
// left, after the screen dropped its flow must be dropped, not run on a freed flow.
TEST(ExportFlowLife, PostsAfterTheFlowWentAreDropped)
{
    Rig rig;
    rig.step("convert video");
    rig.step("progress 50");
    rig.port->finished = nullptr;  // the running export's hold on the flow
    std::weak_ptr<ExportFlow> weak = rig.flow;
    rig.flow.reset();
    ASSERT_TRUE(weak.expired()) << "something still holds the flow";
    rig.second();
    rig.main.runAll();
    EXPECT_EQ(joined(rig.screen->shown), "starting video; running");
    EXPECT_FALSE(rig.timerQueue->nextDeadline().has_value()) << "the flow's timer outlived it";
}

// Catches a time-left timer that runs without a video export (a photo has no estimate), that
// outlives the export it counts (a tick a second for ever, or the next export's seconds counted
// from the last one's), or that is not stopped by the export's end.
TEST(ExportFlowLife, TimeLeftTimerLivesFromAVideoStartToItsEnd)
{
    struct Case {
        const char *name;
        std::vector<std::string> steps;
        bool running;  // the timer runs after the steps
        int timeUsed;
    };
    const Case kCases[] = {
        {"photo export", {"convert photo", "tick"}, false, 0},
        {"video export", {"convert video", "tick", "tick"}, true, 2},
        {"video export ended", {"convert video", "tick", "end failed"}, false, 0},
        {"video export halted", {"convert video", "tick", "halt", "tick"}, false, 1},
        {"second video export", {"convert video", "tick", "tick", "end stopped", "convert video", "tick"}, true, 1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const std::string &s : c.steps)
            rig.step(s);
        EXPECT_EQ(rig.flow->timeLeftRunning(), c.running);
        EXPECT_EQ(rig.timerQueue->nextDeadline().has_value(), c.running);
        EXPECT_EQ(rig.flow->timeUsed(), c.timeUsed);
    }
}

}  // namespace
