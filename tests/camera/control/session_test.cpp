// Sessions: ids, offline and failed online preparation, destroy, the static entry points, the
// library's own listeners, and destroy racing a listener.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wcam/wcam.h>

#include "EventRecorder.h"
#include "FakePtpClient.h"
#include "event_handle_manager.h"
#include "library_listeners.h"
#include "mode_manager.h"
#include "ptp_client_factory.h"
#include "sdk_config.h"
#include "wcam_session_pimpl.h"

using namespace wcam;
using wcam::test::EventRecorder;
using wcam::test::FakePtpClient;

namespace {

SDKEventHandleManager *events()
{
    return SDKEventHandleManager::getInstance();
}

void setOffline(bool offline)
{
    SDKConfig::getInstance()->setOffline(offline);
}

bool allApiObjects(const WcamSession &s, bool present)
{
    auto is = [&](const void *p) { return (p != nullptr) == present; };
    return is(s.getInfo()) && is(s.getState()) && is(s.getPreview()) && is(s.getControl()) && is(s.getPlayback()) &&
           is(s.getProperty()) && is(s.getVideoPlayback());
}

// Session options whose factory hands out fakes; records whether the session deleted them.
struct FakeFactory {
    FakePtpClient *fake = nullptr;
    std::atomic<bool> deleted{false};
    const bool connects;
    explicit FakeFactory(bool connects) : connects(connects) {}
    SessionOptions options()
    {
        SessionOptions o;
        o.ptpClientFactory = [this](int, const std::string &, int) -> std::unique_ptr<PTPClient> {
            auto client = std::make_unique<FakePtpClient>();
            client->connectResult = connects;
            client->deletedFlag = &deleted;
            fake = client.get();
            return client;
        };
        return o;
    }
};

// Session options whose factory records every client (step 6 makes one that is replaced).
struct CountingFactory {
    std::vector<FakePtpClient *> made;
    std::vector<std::shared_ptr<std::atomic<bool>>> deleted;
    const bool connects;
    explicit CountingFactory(bool connects) : connects(connects) {}
    SessionOptions options()
    {
        SessionOptions o;
        o.ptpClientFactory = [this](int, const std::string &, int) -> std::unique_ptr<PTPClient> {
            auto client = std::make_unique<FakePtpClient>();
            client->connectResult = connects;
            deleted.push_back(std::make_shared<std::atomic<bool>>(false));
            client->deletedFlag = deleted.back().get();
            made.push_back(client.get());
            return client;
        };
        return o;
    }
};

} // namespace

// Catches ids that restart, skip, or are not taken by a failed prepare. The ids count per
// process: the check runs in a process of its own (the other tests of this program made sessions).
TEST(Session, IdsCountFromZeroAlsoAfterAFailedPrepare)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            WcamSession first;
            const bool refused = first.prepareSession("127.0.0.1", "u", "p") == WCAM_ERR_PREPARE_FAILED;
            WcamSession second;
            std::fprintf(stderr, "ids %d %d\n", first.impl()->getSessionId(), second.impl()->getSessionId());
            std::_Exit(refused && first.impl()->getSessionId() == 0 && second.impl()->getSessionId() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "ids 0 1");
    GTEST_FLAG_SET(death_test_style, style);  // the program's other tests keep their own style
}

// Catches an offline prepare that fails, leaves pointers null, or logs the password in clear.
TEST(Session, OfflinePrepareConnectsAndMasksThePassword)
{
    static std::mutex linesMutex;
    static std::vector<std::string> lines;
    WcamLog::getInstance()->setLineCallback([](const std::string &l) {
        std::lock_guard lock(linesMutex);
        lines.push_back(l);
    });
    setOffline(true);
    EXPECT_EQ(WcamInfo::getSDKVersion(), "v1.9.15");
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "admin", "s3cr3t-word"), 0);
    EXPECT_TRUE(s.checkWifiConnection());
    EXPECT_TRUE(allApiObjects(s, true));
    EXPECT_NE(s.impl()->getPTPClient(), nullptr);
    EXPECT_NE(s.impl()->getStreamingClient(), nullptr);
    EXPECT_NE(s.impl()->getModeManager(), nullptr);
    EXPECT_EQ(s.impl()->getModeManager()->getPTPClient(), s.impl()->getPTPClient());
    EXPECT_EQ(s.impl()->getModeManager()->getTimeout(), 2);
    EXPECT_EQ(s.destroySession(), 1);
    EXPECT_EQ(s.destroySession(), 0);
    EXPECT_TRUE(allApiObjects(s, false));
    WcamLog::getInstance()->setLineCallback(nullptr);

    std::lock_guard lock(linesMutex);
    bool masked = false, version = false;
    for (const auto &l : lines) {
        EXPECT_EQ(l.find("s3cr3t-word"), std::string::npos) << l;
        masked |= l.find("Password: ***") != std::string::npos;
        version |= l.find("INNER_VER: v1.9.15") != std::string::npos;
    }
    EXPECT_TRUE(masked);
    EXPECT_TRUE(version);
}

// Catches a failed online prepare that reports success, keeps objects or the failed client, or
// leaves the session unable to prepare again.
TEST(Session, FailedOnlinePrepareCleansUp)
{
    setOffline(false);
    WcamSession s;
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p"), WCAM_ERR_PREPARE_FAILED) << "default factory: no client";
    EXPECT_TRUE(allApiObjects(s, false));
    EXPECT_FALSE(s.checkWifiConnection());
    EXPECT_EQ(s.impl()->getPTPClient(), nullptr);
    EXPECT_EQ(s.impl()->getStreamingClient(), nullptr);
    EXPECT_EQ(s.impl()->getModeManager(), nullptr);
    EXPECT_EQ(events()->handler(s.impl()->getSessionId()), nullptr);

    {
        CountingFactory factory(false);
        EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", factory.options()), WCAM_ERR_PREPARE_FAILED);
        ASSERT_EQ(factory.made.size(), 2u);
        for (auto &d : factory.deleted)
            EXPECT_TRUE(d->load()) << "every failed client is deleted";
        EXPECT_TRUE(allApiObjects(s, false));
        EXPECT_EQ(s.impl()->getPTPClient(), nullptr);
    }
    setOffline(true);
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0) << "preparable again";
    EXPECT_EQ(s.destroySession(), 1);
}

// Catches the failed client not being disconnected before it is deleted.
TEST(Session, FailedClientIsDisconnectedThenDeleted)
{
    setOffline(false);
    static std::vector<std::string> *recordedCalls = new std::vector<std::string>();
    struct Recording : FakePtpClient {
        ~Recording() override { *recordedCalls = calls(); }
    };
    SessionOptions options;
    options.ptpClientFactory = [](int, const std::string &, int) -> std::unique_ptr<PTPClient> {
        auto c = std::make_unique<Recording>();
        c->connectResult = false;
        return c;
    };
    WcamSession s;
    EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", options), WCAM_ERR_PREPARE_FAILED);
    ASSERT_FALSE(recordedCalls->empty());
    EXPECT_EQ(recordedCalls->back(), "disconnect");
}

// Catches connection modes 2 and 3 being prepared online.
TEST(Session, ConnectionModesTwoAndThreeFail)
{
    setOffline(false);
    FakeFactory factory(true);
    for (int mode : {2, 3}) {
        SCOPED_TRACE(mode);
        WcamSession s;
        s.impl()->setConnectionMode(mode);
        EXPECT_EQ(s.prepareSession("127.0.0.1", "u", "p", factory.options()), WCAM_ERR_PREPARE_FAILED);
        EXPECT_TRUE(allApiObjects(s, false));
    }
}

// Catches a second prepare that replaces the first session's objects.
TEST(Session, SecondPrepareKeepsTheFirstObjects)
{
    setOffline(true);
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    WcamInfo *info = s.getInfo();
    PTPClient *client = s.impl()->getPTPClient();
    EXPECT_EQ(s.prepareSession("127.0.0.2", "u", "p"), WCAM_ERR_PREPARE_FAILED);
    EXPECT_EQ(s.getInfo(), info);
    EXPECT_EQ(s.impl()->getPTPClient(), client);
    EXPECT_TRUE(s.checkWifiConnection());
}

// Catches the flag choosing the wrong registry entry (-2 all sessions, -1 session-less) and
// the unsupported wake-up reporting success.
TEST(Session, StaticEntryPoints)
{
    setOffline(true);
    EventRecorder global, sessionless;
    EXPECT_EQ(WcamSession::addEventListener(WCAM_EVENT_RESERVED_86, &global, true), 0);
    EXPECT_EQ(WcamSession::addEventListener(WCAM_EVENT_RESERVED_87, &sessionless, false), 0);
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    int sid = s.impl()->getSessionId();
    events()->queueSDKEvent(WCAM_EVENT_RESERVED_86, sid, 1, 0, 0, 0, 0, 0);
    events()->queueSDKEvent(WCAM_EVENT_RESERVED_87, sid, 2, 0, 0, 0, 0, 0);
    events()->queueSDKEvent(WCAM_EVENT_RESERVED_87, kSessionNone, 3, 0, 0, 0, 0, 0);
    ASSERT_TRUE(global.waitFor(1));
    ASSERT_TRUE(sessionless.waitFor(1));
    s.destroySession();
    EXPECT_EQ(global.seen()[0].sessionId, sid);
    ASSERT_EQ(sessionless.count(), 1u);
    EXPECT_EQ(sessionless.seen()[0].int1, 3);
    EXPECT_EQ(WcamSession::delEventListener(WCAM_EVENT_RESERVED_86, &global, true), 0);
    EXPECT_EQ(WcamSession::delEventListener(WCAM_EVENT_RESERVED_87, &sessionless, false), 0);
    EXPECT_EQ(WcamSession::wakeUpCameraWithMac("00:11:22:33:44:55"), WCAM_ERR_NOT_AVAILABLE);
}

// Catches the online success path missing its listeners: the camera's own disconnect notice
// (74 with int 1 = 1) must clear connected, the watch's (int 1 = 0) must not.
TEST(Session, OnlineSessionFollowsTheCamerasDisconnectNotice)
{
    setOffline(false);
    FakeFactory factory(true);
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p", factory.options()), 0);
    EXPECT_TRUE(s.checkWifiConnection());
    EXPECT_NE(s.impl()->getCapability(), nullptr);
    int sid = s.impl()->getSessionId();
    EventRecorder probe;
    events()->addSDKEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, sid, &probe);
    events()->queueSDKEvent(WCAM_EVENT_CONNECTION_DISCONNECTED, sid); // the watch's notice
    ASSERT_TRUE(probe.waitFor(1));
    EXPECT_TRUE(s.checkWifiConnection());
    events()->queueSDKEvent(0xC601, sid, 0xE001, 0, 0, 0, 0, 0); // the camera's notice
    ASSERT_TRUE(probe.waitFor(2));
    EXPECT_FALSE(s.checkWifiConnection());
    EXPECT_EQ(s.destroySession(), 1);
    EXPECT_TRUE(factory.deleted.load());
}

// Catches the disconnect listener touching a preview that does not exist yet.
TEST(LibraryListeners, DisconnectBeforeTheImplementationObjects)
{
    WcamSession_pimpl session;
    session.setConnected(true);
    ConnectionDisconnectedListener listener(&session);
    WcamEvent event(WCAM_EVENT_CONNECTION_DISCONNECTED, 0);
    event.setIntParam1(1);
    listener.onEvent(&event);
    EXPECT_FALSE(session.isConnected());
}

// Catches the capture-complete listener not restoring the poll interval or changing the
// other watch values; and the mode listeners setting the wrong mode or flags.
TEST(LibraryListeners, ConfigurationAndModes)
{
    SDKConfig::getInstance()->setConnectionCheck(4, 20, 0.1);
    CaptureCompleteListener complete(1.5);
    WcamEvent e35(35, 0);
    complete.onEvent(&e35);
    EXPECT_DOUBLE_EQ(SDKConfig::getInstance()->getPollInterval(), 1.5);
    EXPECT_EQ(SDKConfig::getInstance()->getMaxPollFailures(), 4);
    EXPECT_EQ(SDKConfig::getInstance()->getRtpWatchSeconds(), 20);

    ModeManager modes;
    WcamEvent any(0, 0);
    MovieRecordStartListener(&modes).onEvent(&any);
    EXPECT_EQ(modes.getCurrentMode(), 17);
    EXPECT_TRUE(modes.isVideoRecordOn());
    MovieRecordStopListener(&modes).onEvent(&any);
    EXPECT_EQ(modes.getCurrentMode(), 1);
    EXPECT_FALSE(modes.isVideoRecordOn());
    modes.setTimelapseStillOn(true);
    TimeLapseStopListener(&modes).onEvent(&any);
    EXPECT_EQ(modes.getCurrentMode(), 3);
    EXPECT_FALSE(modes.isTimelapseStillOn());
    modes.setTimelapseVideoOn(true);
    TimeLapseStopListener(&modes).onEvent(&any);
    EXPECT_EQ(modes.getCurrentMode(), 1);
    EXPECT_FALSE(modes.isTimelapseVideoOn());

    FwUpdateCheckListener fw;
    WcamEvent e96(96, 0);
    fw.onEvent(&e96);
    EXPECT_TRUE(FwUpdateSignal::instance().waitFor(std::chrono::seconds(30)));
}

// Catches destroySession deadlocking with a listener that needs the session's PTP-client mutex
// (the dispatcher must end before destroy takes the mutexes).
TEST(SessionThreads, DestroyWhileAListenerLocksThePtpMutex)
{
    setOffline(true);
    auto s = std::make_unique<WcamSession>();
    ASSERT_EQ(s->prepareSession("127.0.0.1", "u", "p"), 0);
    WcamSession_pimpl *impl = s->impl();
    const int sid = impl->getSessionId();
    std::atomic<bool> entered{false}, locked{false};
    EventRecorder listener;
    listener.action = [&](WcamEvent *) {
        entered = true;
        // Wait until destroySession is ending the dispatcher (its handler left the registry).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (events()->handler(sid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        std::lock_guard lock(impl->ptpClientMutex());
        locked = true;
    };
    events()->addSDKEventListener(WCAM_EVENT_CAPTURE_COMPLETE, sid, &listener);
    events()->queueSDKEvent(0x400D, sid);
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(s->destroySession(), 1);
    EXPECT_TRUE(entered.load());
    EXPECT_TRUE(locked.load());
}

// Catches a listener that destroys its own session from onEvent deadlocking on a self-join.
TEST(SessionThreads, ListenerDestroysItsOwnSession)
{
    setOffline(true);
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    std::atomic<int> result{99};
    EventRecorder listener;
    listener.action = [&](WcamEvent *) { result = s.destroySession(); };
    events()->addSDKEventListener(WCAM_EVENT_CAPTURE_COMPLETE, s.impl()->getSessionId(), &listener);
    events()->queueSDKEvent(0x400D, s.impl()->getSessionId());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (result == 99 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(allApiObjects(s, false));
    EXPECT_EQ(s.destroySession(), 0);
    // Preparing again (another watch) reaps the ended dispatcher.
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    EXPECT_EQ(s.destroySession(), 1);
}

// Catches a stream state that destroySession ignores: a running stream is stopped first.
TEST(SessionThreads, StreamingClientSeamReportsAStream)
{
    setOffline(true);
    WcamSession s;
    ASSERT_EQ(s.prepareSession("127.0.0.1", "u", "p"), 0);
    StreamingMediaClient *streaming = s.impl()->getStreamingClient();
    EXPECT_FALSE(streaming->isStreaming());
    EXPECT_TRUE(streaming->isStreamInactive());
    EXPECT_EQ(streaming->stopMediaStream(), WCAM_ERR_NO_STREAM);
    streaming->overrideStreamState(StreamingMediaClient::StreamStateOverride{true, false});
    EXPECT_TRUE(streaming->isStreaming());
    EXPECT_FALSE(streaming->isStreamInactive());
    streaming->overrideStreamState(std::nullopt);
    EXPECT_TRUE(streaming->isStreamInactive());
    EXPECT_EQ(s.destroySession(), 1);
}
