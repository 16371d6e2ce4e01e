// A library session over PTP/IP against the camera simulator: prepare and destroy (the camera
// left in mode 4), the preview cache time, refused and silent cameras, a failed capability
// read, the camera's own disconnect notice, the connection watch's loss notice (event 74), and
// the teardown's goodbye: said to an answering camera, skipped for a lost one, bounded for a
// silent one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <camsim/simulator.h>
#include <wcam/wcam.h>

#include "EventRecorder.h"
#include "camera/test_clock.h"
#include "mode_manager.h"
#include "patient_sockets.h"
#include "sdk_config.h"
#include "session_options.h"
#include "wcam_session_pimpl.h"

using namespace wcam;
using namespace std::chrono_literals;
using wcam::test::EventRecorder;

namespace {

// The connection watch is the one thread that sleeps on the control clock in these tests.
constexpr size_t kWatchThread = 1;

// A session whose watch sleeps on a test clock. Destroyed while the clock brings the watch's next
// sleep step, in which the watch sees the cleared flag; so also when an assertion ends the test.
class SessionOnClock {
public:
    explicit SessionOnClock(testutil::TestClock &clock) : clock_(clock) {}
    ~SessionOnClock() { destroy(); }
    WcamSession &operator*() { return session_; }
    WcamSession *operator->() { return &session_; }
    int destroy()
    {
        int rc = -1;
        clock_.runDuring([&] { rc = session_.destroySession(); }, std::chrono::milliseconds(100));
        return rc;
    }

private:
    testutil::TestClock &clock_;
    WcamSession session_;
};

bool allApiObjects(const WcamSession &s, bool present)
{
    auto is = [&](const void *p) { return (p != nullptr) == present; };
    return is(s.getInfo()) && is(s.getState()) && is(s.getPreview()) && is(s.getControl()) && is(s.getPlayback()) &&
           is(s.getProperty()) && is(s.getVideoPlayback());
}

// Records the library's log lines that contain one of the given markers, so a test can wait for
// a step of the watch.
class LogLines {
public:
    explicit LogLines(std::vector<std::string> markers) : markers_(std::move(markers))
    {
        WcamLog *log = WcamLog::getInstance();
        log->setPtpLogLevel(0);
        log->setRtpLogLevel(0);
        log->enablePtpLog(true);
        log->enableRtpLog(true);
        log->setLineCallback([this](const std::string &line) {
            for (const auto &m : markers_) {
                if (line.find(m) != std::string::npos) {
                    std::lock_guard lock(mutex_);
                    lines_.push_back(line);
                    cond_.notify_all();
                    return;
                }
            }
        });
    }
    ~LogLines()
    {
        WcamLog *log = WcamLog::getInstance();
        log->setLineCallback(nullptr);
        log->enablePtpLog(false);
        log->enableRtpLog(false);
        log->setPtpLogLevel(1);
        log->setRtpLogLevel(1);
    }
    size_t count(const std::string &text)
    {
        std::lock_guard lock(mutex_);
        return size_t(std::count_if(lines_.begin(), lines_.end(),
                                    [&](const std::string &l) { return l.find(text) != std::string::npos; }));
    }
    bool waitFor(const std::string &text, size_t n = 1, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, timeout, [&] {
            return size_t(std::count_if(lines_.begin(), lines_.end(), [&](const std::string &l) {
                       return l.find(text) != std::string::npos;
                   })) >= n;
        });
    }

private:
    std::vector<std::string> markers_;
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> lines_;
};

class OnlineSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.start());
        options_.ptpIpPort = sim_.ptpPort();
        SDKConfig::getInstance()->setOffline(false);
        SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1); // R = 0
        SDKConfig::getInstance()->setPreviewCache(100, 200);
        WcamSession::addEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, &losses_, true);
    }
    void TearDown() override
    {
        WcamSession::delEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, &losses_, true);
        sim_.stop();
        SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
    }
    bool operationReceived(uint16_t code, uint32_t param1)
    {
        for (const auto &op : sim_.receivedOperations())
            if (op.code == code && !op.params.empty() && op.params[0] == param1)
                return true;
        return false;
    }

    // Puts the waits and timers of sessions prepared from now on a clock the test drives.
    testutil::TestClock &useManualClock()
    {
        clock_ = std::make_shared<testutil::TestClock>(testutil::TestClock::Sleeps::Block);
        options_.clock = clock_;
        return *clock_;
    }
    PatientSockets patient_;  // the tests that wait for a time-out itself lower it again
    camsim::Simulator sim_;
    EventRecorder losses_;
    std::shared_ptr<testutil::TestClock> clock_;  // null: the steady clock
    SessionOptions options_;                      // every session of the test is prepared with them
};

// Catches a prepare that does not reach the camera, a second prepare taken, a destroy that
// reports the wrong result or leaves the camera out of its session-end mode.
TEST_F(OnlineSession, PrepareAndDestroy)
{
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
    EXPECT_TRUE(s.checkWifiConnection());
    EXPECT_TRUE(allApiObjects(s, true));
    ASSERT_NE(s.impl()->getCapability(), nullptr);
    EXPECT_TRUE(s.impl()->getCapability()->supportProperty(0xD604));
    EXPECT_EQ(s.impl()->getModeManager()->getCurrentMode(), 3);
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), WCAM_ERR_PREPARE_FAILED);
    EXPECT_TRUE(s.checkWifiConnection());
    EXPECT_EQ(s.destroySession(), 1);
    EXPECT_EQ(s.destroySession(), 0);
    EXPECT_TRUE(allApiObjects(s, false));
    EXPECT_EQ(sim_.propertyValue(0xD604), 4u) << "the session-end mode";
    EXPECT_EQ(losses_.count(), 0u) << "a destroy is not a loss";
}

// Catches a preview cache time that is not read, not handed to the configuration, or read
// although the camera does not list it.
TEST_F(OnlineSession, PreviewCacheTime)
{
    {
        WcamSession s;
        ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
        EXPECT_EQ(SDKConfig::getInstance()->getOutDelayTimeMs(), 300);
        EXPECT_TRUE(operationReceived(0x1014, 0xD7FE));
        EXPECT_EQ(s.destroySession(), 1);
    }
    SDKConfig::getInstance()->setPreviewCache(55, 200);
    sim_.setPropertyAbsent(0xD7FE, true);
    sim_.clearRecords();
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
    EXPECT_EQ(SDKConfig::getInstance()->getOutDelayTimeMs(), 100);
    EXPECT_FALSE(operationReceived(0x1014, 0xD7FE));
    EXPECT_FALSE(operationReceived(0x1015, 0xD7FE));
    EXPECT_EQ(s.destroySession(), 1);
}

// Catches running modes the session does not adopt from the camera at connection.
TEST_F(OnlineSession, AdoptsTheCamerasRunningMode)
{
    for (int mode : {7, 8, 17}) {
        SCOPED_TRACE(mode);
        sim_.setPropertyValue(0xD604, uint64_t(mode));
        WcamSession s;
        ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
        ModeManager *modes = s.impl()->getModeManager();
        EXPECT_EQ(modes->getCurrentMode(), mode);
        EXPECT_EQ(s.getState()->isTimeLapseStillOn(), mode == 7);
        EXPECT_EQ(s.getState()->isTimeLapseVideoOn(), mode == 8);
        EXPECT_EQ(s.getState()->isMovieRecording(), mode == 17);
        EXPECT_EQ(s.destroySession(), 1);
    }
}

// Catches a refused or silent camera that leaves a half-prepared session behind.
TEST_F(OnlineSession, RefusedAndSilentCamerasFail)
{
    // The silent camera is given up after the mode's own time-out.
    SDKConfig::getInstance()->setLeastSocketTimeout(0);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    // Bound but not listening: connections are refused.
    options_.ptpIpPort = ntohs(a.sin_port);
    WcamSession s;
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), WCAM_ERR_PREPARE_FAILED);
    EXPECT_TRUE(allApiObjects(s, false));
    EXPECT_FALSE(s.checkWifiConnection());
    // Listening but never answering the handshake.
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), WCAM_ERR_PREPARE_FAILED);
    EXPECT_TRUE(allApiObjects(s, false));
    EXPECT_EQ(s.impl()->getPTPClient(), nullptr);
    ::close(listener);
}

// Catches a client kept by the event side after a failed capability read deleted it: camera
// events that follow must find no stale client (ASan).
TEST_F(OnlineSession, FailedCapabilityReadThenCameraEvents)
{
    sim_.setResponse(0x1001, 0x2002);
    WcamSession s;
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), WCAM_ERR_PREPARE_FAILED);
    EXPECT_TRUE(allApiObjects(s, false));
    sim_.setResponse(0x1001, std::nullopt);
    sim_.sendEvent(0x4002, {0x10, 1});
    sim_.sendEvent(0x400A, {0x00010001});
    sim_.sendVendorEvent(0xE001);
    // The same session object connects afterwards and takes events again.
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
    EventRecorder added;
    WcamSession::addEventListener(WCAM_EVENT_CAPTURE_COMPLETE, &added, true);
    sim_.sendEvent(0x400D);
    EXPECT_TRUE(added.waitFor(1));
    WcamSession::delEventListener(WCAM_EVENT_CAPTURE_COMPLETE, &added, true);
    EXPECT_EQ(s.destroySession(), 1);
}

// Catches a crash or hang when the camera announces its disconnection right after OpenSession.
TEST_F(OnlineSession, DisconnectNoticeRightAfterOpenSession)
{
    sim_.setDisconnectAfterOpenSession(true);
    WcamSession s;
    int rc = s.prepareSession("127.0.0.1", "u", "p", options_);
    EXPECT_TRUE(rc == 0 || rc == WCAM_ERR_PREPARE_FAILED) << rc;
    s.destroySession();
    EXPECT_LE(losses_.count(), 1u);
}

// Catches the camera's own disconnect notice not clearing the connection, or a second 74 from
// the watch afterwards.
TEST_F(OnlineSession, CameraDisconnectNotice)
{
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
    sim_.sendVendorEvent(0xE001);
    ASSERT_TRUE(losses_.waitFor(1));
    EXPECT_EQ(losses_.seen().at(0).int1, 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.checkWifiConnection() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(s.checkWifiConnection());
    EXPECT_EQ(s.destroySession(), 1);
    EXPECT_EQ(losses_.count(), 1u);
}

// ---- Connection watch ----

// Catches a watch that misses a camera that stops answering (refused, silent, closed while no
// stream runs, answering a byte a second or with data without end, which only the exchange's
// bound ends), or that reports the loss more than once.
TEST_F(OnlineSession, WatchReportsOneLossWhenTheCameraStopsAnswering)
{
    struct Case {
        const char *name;
        std::function<void(camsim::Simulator &)> fail;
        bool timesOut;  // the poll ends by the mode's own time-out: the session is made without patience
        std::chrono::milliseconds deadline = wcam::kDefaultPtpDeadline;  // the bound of one exchange
    };
    const Case kCases[] = {
        {"0x9601 answered 0x2002", [](camsim::Simulator &sim) { sim.setResponse(0x9601, 0x2002); }, false},
        {"0x9601 not answered", [](camsim::Simulator &sim) { sim.setSilentOperation(0x9601, true); }, true},
        {"connections closed", [](camsim::Simulator &sim) { sim.closeConnections(); }, false},
        {"0x9601 answered a byte a second", [](camsim::Simulator &sim) { sim.setTrickleOperation(0x9601, true); },
         false, std::chrono::milliseconds(2000)},
        {"0x9601 answered with data without end",
         [](camsim::Simulator &sim) { sim.setFloodOperation(0x9601, true); }, false, std::chrono::milliseconds(2000)},
    };
    testutil::TestClock &clock = useManualClock();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        SDKConfig::getInstance()->setLeastSocketTimeout(c.timesOut ? 0 : PatientSockets::kSeconds);
        EventRecorder losses;
        WcamSession::addEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, &losses, true);
        SessionOnClock s(clock);
        SessionOptions options = options_;
        options.ptpDeadline = c.deadline;
        ASSERT_EQ(s->prepareSession("127.0.0.1", "u", "p", options), 0);
        c.fail(sim_);
        ASSERT_TRUE(clock.runUntil([&] { return losses.count() >= 1; }, kWatchThread)) << "the loss notice";
        EXPECT_EQ(losses.seen().at(0).int1, 0) << "the watch's own notice";
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s->checkWifiConnection() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_FALSE(s->checkWifiConnection());
        EXPECT_EQ(s.destroy(), 1);
        EXPECT_EQ(losses.count(), 1u);
        WcamSession::delEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, &losses, true);
        sim_.setResponse(0x9601, std::nullopt);
        sim_.setSilentOperation(0x9601, false);
        sim_.setTrickleOperation(0x9601, false);
        sim_.setFloodOperation(0x9601, false);
    }
}

// Catches a watch that gives up while the stream still delivers, runs the wrong number of rounds
// (R + 1 on the first pass, one on every later pass: the counter is never reset) or rounds of
// other than 1.5 s, or does not return to polling after the camera answers again.
TEST_F(OnlineSession, WatchWaitsWhileTheStreamIsActive)
{
    testutil::TestClock &clock = useManualClock();
    SDKConfig::getInstance()->setConnectionCheck(1, 2, 0.1); // R = 1
    LogLines log({"rtp is still in active state.", "ptp connection recover", "ptp reconnected"});
    auto logged = [&](const std::string &text, size_t n = 1) {
        return clock.runUntil([&] { return log.count(text) >= n; }, kWatchThread);
    };
    SessionOnClock s(clock);
    ASSERT_EQ(s->prepareSession("127.0.0.1", "u", "p", options_), 0);
    StreamingMediaClient *stream = s->impl()->getStreamingClient();
    stream->overrideStreamState(StreamingMediaClient::StreamStateOverride{true, false});

    sim_.setResponse(0x9601, 0x2002);
    ASSERT_TRUE(logged("rtp is still in active state. 0"));
    const int64_t firstRound = clock.nowUs();
    ASSERT_TRUE(logged("rtp is still in active state. 1"));
    EXPECT_EQ(clock.nowUs() - firstRound, 1'500'000) << "a round sleeps 1.5 s";
    sim_.setResponse(0x9601, std::nullopt); // answers again before the closing check
    ASSERT_TRUE(logged("ptp connection recover"));
    EXPECT_EQ(log.count("rtp is still in active state."), 2u) << "R + 1 rounds on the first pass";

    sim_.setResponse(0x9601, 0x2002);
    ASSERT_TRUE(logged("rtp is still in active state. 2"));
    sim_.setResponse(0x9601, std::nullopt);
    ASSERT_TRUE(logged("ptp connection recover", 2));
    EXPECT_EQ(log.count("rtp is still in active state."), 3u) << "one round on a later pass";
    EXPECT_EQ(log.count("ptp reconnected"), 0u);
    EXPECT_TRUE(s->checkWifiConnection());
    EXPECT_EQ(losses_.count(), 0u);

    // The stream dies too: the next loss ends the session.
    stream->overrideStreamState(StreamingMediaClient::StreamStateOverride{false, true});
    sim_.setResponse(0x9601, 0x2002);
    ASSERT_TRUE(clock.runUntil([&] { return losses_.count() >= 1; }, kWatchThread)) << "the loss notice";
    EXPECT_EQ(losses_.seen().at(0).int1, 0);
    EXPECT_EQ(s.destroy(), 1);
    EXPECT_EQ(losses_.count(), 1u);
}

// Catches a first pass that runs no round with R = 0.
TEST_F(OnlineSession, WatchRunsOneRoundWithRZero)
{
    testutil::TestClock &clock = useManualClock();
    LogLines log({"rtp is still in active state.", "ptp reconnected"});
    SessionOnClock s(clock);
    ASSERT_EQ(s->prepareSession("127.0.0.1", "u", "p", options_), 0);
    s->impl()->getStreamingClient()->overrideStreamState(StreamingMediaClient::StreamStateOverride{true, false});
    sim_.setResponse(0x9601, 0x2002);
    ASSERT_TRUE(clock.runUntil([&] { return log.count("rtp is still in active state. 0") >= 1; }, kWatchThread));
    // The stream dies during the round; the closing check fails too, so the watch reconnects,
    // polls, fails again and ends in its next round.
    s->impl()->getStreamingClient()->overrideStreamState(StreamingMediaClient::StreamStateOverride{false, true});
    ASSERT_TRUE(clock.runUntil([&] { return losses_.count() >= 1; }, kWatchThread)) << "the loss notice";
    EXPECT_EQ(log.count("ptp reconnected"), 1u);
    EXPECT_EQ(log.count("rtp is still in active state."), 1u);
    EXPECT_EQ(s.destroy(), 1);
    EXPECT_EQ(losses_.count(), 1u);
}

// Catches a destroy during the poll sleep that is reported to the application as a loss.
TEST_F(OnlineSession, DestroyDuringThePollSleepIsNoLoss)
{
    testutil::TestClock &clock = useManualClock();
    SDKConfig::getInstance()->setConnectionCheck(1, 1, 30.0);
    LogLines log({"event_polling_try_sleep continue"});
    SessionOnClock s(clock);
    ASSERT_EQ(s->prepareSession("127.0.0.1", "u", "p", options_), 0);
    ASSERT_TRUE(clock.runUntil([&] { return log.count("event_polling_try_sleep continue") >= 1; }, kWatchThread));
    EXPECT_EQ(s.destroy(), 1);
    EXPECT_EQ(sim_.propertyValue(0xD604), 4u);
    EXPECT_EQ(losses_.count(), 0u);
}

// ---- Teardown ----

// Catches a teardown that waits out a silent or trickling camera's time-outs for its goodbye (the
// session-end mode, CloseSession: up to a minute here, where every exchange may wait 30 s, and
// seconds on a camera's own), one that still says goodbye to a camera known lost, and one that no
// longer says it to a camera that answers. The goodbye's bound is a second: the teardown must end
// far below the camera's deadline.
TEST_F(OnlineSession, TeardownGoodbyeOnlyToACameraThatMayAnswer)
{
    constexpr double kBoundSeconds = 2.5;
    options_.ptpDeadline = 30s;
    struct Case {
        const char *name;
        std::function<void(camsim::Simulator &)> lose;  // null: the camera stays
        bool lossReported;  // the session counts the camera lost before the teardown
        // The session-end mode and CloseSession reach the camera; none: either (sent, not answered).
        std::optional<bool> goodbye;
    };
    const Case kCases[] = {
        {"camera answering", nullptr, false, true},
        {"camera said it is gone", [](camsim::Simulator &sim) { sim.sendVendorEvent(0xE001); }, true, false},
        {"watch found it gone", [](camsim::Simulator &sim) { sim.setResponse(0x9601, 0x2002); }, true, false},
        {"camera silent", [](camsim::Simulator &sim) { sim.setSilent(true); }, false, std::nullopt},
        {"camera trickles the goodbye's answers",
         [](camsim::Simulator &sim) {
             for (uint16_t op : {0x1015, 0x1016, 0x1003})
                 sim.setTrickleOperation(op, true);
         },
         false, std::nullopt},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        WcamSession s;
        ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", options_), 0);
        sim_.clearRecords();
        if (c.lose)
            c.lose(sim_);
        if (c.lossReported) {
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (s.checkWifiConnection() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_FALSE(s.checkWifiConnection()) << "the session never counted the camera lost";
        }
        const auto start = std::chrono::steady_clock::now();
        auto destroyed = std::async(std::launch::async, [&] { return s.destroySession(); });
        ASSERT_EQ(destroyed.wait_for(90s), std::future_status::ready) << "destroySession never ended";
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("[ goodbye  ] %s: teardown %.2f s (camera deadline 30 s)\n", c.name, seconds);
        EXPECT_LT(seconds, kBoundSeconds) << "destroySession waited for the camera's answer to its goodbye";
        EXPECT_EQ(destroyed.get(), 1);
        if (c.goodbye) {
            const std::vector<camsim::ReceivedOperation> ops = sim_.receivedOperations();
            const bool closed =
                std::any_of(ops.begin(), ops.end(), [](const camsim::ReceivedOperation &op) { return op.code == 0x1003; });
            EXPECT_EQ(operationReceived(0x1016, 0xD604), *c.goodbye) << "the session-end mode";
            EXPECT_EQ(closed, *c.goodbye) << "CloseSession";
        }
        sim_.setSilent(false);
        sim_.setResponse(0x9601, std::nullopt);
        for (uint16_t op : {0x1015, 0x1016, 0x1003})
            sim_.setTrickleOperation(op, false);
    }
}

} // namespace
