// The camera side headless, against the camera simulator in-process, with a scripted network
// and the main queue on a manual clock (camera work runs in real time): search and connection,
// the lost-connection alert and teardown, and the resume protocol of the live view, of a
// device screen and of a plain screen.
#include "app/test_context.h"
#include "camera_fixture.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/camera_screens/device_base_controller.h>
#include <camera_screens/search_camera_controller.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/network_info.h>
#include <platform/notification_center.h>
#include <platform/ui/window.h>

#include "camera/control/EventRecorder.h"
#include "event_handle_manager.h"
#include "ptp/ptp_codes.h"
#include "sdk_config.h"
#include "wcam_session_pimpl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tavrix;
using namespace platform::ui;

namespace {

// A loopback port nothing listens on (bound for a moment, then closed).
uint16_t closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The scripted network, which also notes the threads that ask whether the camera's network is
// joined: each connection request asks on its worker thread before it starts or joins a
// connection.
class WatchedNetworkInfo : public platform::FakeNetworkInfo {
public:
    bool isDirectlyReachable(const std::string &ipv4) override
    {
        if (!platform::MainQueue::shared()->isMainThread()) {
            std::lock_guard lock(mutex_);
            workerThreads_.push_back(gettid());
            changed_.notify_all();
        }
        return FakeNetworkInfo::isDirectlyReachable(ipv4);
    }
    // Waits (bounded) until `n` worker-thread checks were made.
    bool waitForWorkerCheck(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return workerThreads_.size() >= n; });
    }
    // The thread of the `n`-th worker-thread check (from 1).
    pid_t workerThread(std::size_t n)
    {
        std::lock_guard lock(mutex_);
        return n - 1 < workerThreads_.size() ? workerThreads_[n - 1] : 0;
    }

private:
    std::mutex mutex_;  // guards workerThreads_
    std::condition_variable changed_;
    std::vector<pid_t> workerThreads_;
};

// Waits (bounded) until thread `tid` of this process sleeps (blocked on a lock or a condition);
// a thread that runs or waits for a core does not count.
bool waitUntilBlocked(pid_t tid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');  // the state follows the thread's name, which may hold anything
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The live view as the camera side sees it (the panorama screen sits above the shell): it binds
// the preview events while visible and records what the connect screen did before it loaded,
// and its teardown.
class ProbePreview : public Screen,
                     public RenderTypeTarget,
                     public OnPreviewEventListener,
                     public EnterBackAware,
                     public DisconnectAware {
public:
    ProbePreview() : Screen("DevicePreview") {}
    void setRenderType(int type) override { typeSetBeforeLoad = !isViewLoaded() && type == RenderTypeVideo; }
    void handlePreivewEvent(int, int) override {}
    void handleDisconnected() override
    {
        ++disconnects;
        offMain = !platform::MainQueue::shared()->isMainThread();
        listener.unbindPreviewEventListener();
    }
    void applicationEnterBack() override
    {
        listener.unbindPreviewEventListener();
        auto *container = cameraContainerOf(*this);
        if (container)
            container->deleConnectionListener();
        platform::GlobalQueues::shared()->async([] { SDKSession::getInstance().destroySession(); });
        if (container)
            container->dismiss(true);
    }
    bool previewBound() const { return listener.previewBound(); }
    bool typeSetBeforeLoad = false;
    bool listenerAtLoad = false;
    std::atomic<int> disconnects{0};
    std::atomic<bool> offMain{false};
    SDKEventListener listener{SDKSession::getInstance()};

protected:
    void viewDidLoad() override
    {
        auto *container = dynamic_cast<CameraNavigationController *>(navigationContainer());
        listenerAtLoad = container && container->hasConnectionListener();
    }
    void viewDidAppear(bool animated) override
    {
        Screen::viewDidAppear(animated);
        // Bound through a weak forwarder, as the live view does: the listener is this screen's own
        // member, so binding the screen itself would keep both alive for ever.
        listener.bindPreviewEventListener(std::make_shared<WeakPreviewEventForwarder>(
            std::dynamic_pointer_cast<OnPreviewEventListener>(shared_from_this())));
    }
};

// A job that counts its hooks.
class CountingJob : public BaseOperation {
public:
    using BaseOperation::BaseOperation;
    void operationPaused() override { ++pauses; }
    void operationRestart() override { ++restarts; }
    void end() { reportFinished(); }
    int pauses = 0, restarts = 0;
};

// A device screen on the resume protocol.
class ResumingDeviceScreen : public DeviceBaseController, public EnterBackAware, public BecomeActiveAware {
public:
    ResumingDeviceScreen() : DeviceBaseController("ResumingDevice", installedContext()) {}
    void applicationEnterBack() override { resumeEnterBack({job}); }
    void applicationBecomeActive() override { resumeBecomeActive(2, {job}); }
    void alertViewClickedButtonAtIndex(Alert &alert, int index) override { clicked.emplace_back(alert.tag, index); }
    std::shared_ptr<CountingJob> job = std::make_shared<CountingJob>(installedContext()->mainQueue());
    std::vector<std::pair<int, int>> clicked;
};

// A plain screen (a panorama viewer, say) on the free functions.
class ResumingPlainScreen : public Screen, public EnterBackAware, public BecomeActiveAware, public AlertReceiver,
                            public RotationAware {
public:
    ResumingPlainScreen() : Screen("ResumingPlain") {}
    void applicationEnterBack() override { resumeEnterBack(*this, {job}); }
    void applicationBecomeActive() override { resumeBecomeActive(installedContext(), shared_from_this(), 2, {job}); }
    void alertViewClickedButtonAtIndex(Alert &alert, int index) override { clicked.emplace_back(alert.tag, index); }
    void screenRotationAction() override { ++rotations; }
    std::shared_ptr<CountingJob> job = std::make_shared<CountingJob>(installedContext()->mainQueue());
    std::vector<std::pair<int, int>> clicked;
    int rotations = 0;
};

struct CameraSide : CameraFixture {
    void SetUp() override
    {
        network = std::make_shared<WatchedNetworkInfo>();
        network->reachable = {"127.0.0.1"};
        network->networkName = "CAMSIM-WIFI";
        services.networkInfo = network;
        CameraFixture::SetUp();
        registerCameraStoryboard(installedContext());
        Storyboard::registerScreen("Camera", "DevicePreview", [this] {
            auto probe = std::make_shared<ProbePreview>();
            previews.push_back(probe);
            return probe;
        });
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        window->setRootScreen(Storyboard::instantiateInitial("Main"));
        home = window->topScreen();
    }
    void TearDown() override
    {
        if (auto c = container()) {
            c->deleConnectionListener();  // the adaptor holds its container
            c->dismiss(false);            // a bound live view holds itself until it disappears
        }
        window.reset();
        previews.clear();
        CameraFixture::TearDown();
    }
    std::shared_ptr<CameraNavigationController> container()
    {
        return home ? std::dynamic_pointer_cast<CameraNavigationController>(home->presentedScreen()) : nullptr;
    }
    std::shared_ptr<SearchCameraController> search()
    {
        auto c = container();
        return c ? std::dynamic_pointer_cast<SearchCameraController>(c->screens().front()) : nullptr;
    }
    std::string top() { return window->topScreen() ? window->topScreen()->screenId() : ""; }
    // The home screen's camera button.
    void openCamera()
    {
        std::dynamic_pointer_cast<HomePlaceholderController>(home)->onTakeAction();
        ASSERT_NE(container(), nullptr);
    }
    void openLiveView()
    {
        openCamera();
        ASSERT_TRUE(pumpUntil([&] { return top() == "DevicePreview" && !container()->isTransitioning(); }));
    }
    std::vector<std::string> alertMessages() { return visibleAlertMessages(*window); }
    void post(const char *name) { platform::NotificationCenter::shared()->post(name); }

    std::shared_ptr<WatchedNetworkInfo> network;
    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> home;
    std::vector<std::shared_ptr<ProbePreview>> previews;
};

}  // namespace

// ---- Connect ----

// Catches the watch registered after the push (a loss during the fade would go unseen), the
// wrong transition, and the live view loading before it knows it draws video.
TEST_F(CameraSide, ConnectRegistersWatchThenFadesIntoLiveView)
{
    openCamera();
    ASSERT_TRUE(pumpUntil([&] { return top() == "DevicePreview"; }));
    EXPECT_EQ(search()->ssidLabel()->text, "CAMSIM-WIFI");
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_TRUE(previews[0]->typeSetBeforeLoad) << "render type 1 before the view loads";
    EXPECT_TRUE(previews[0]->listenerAtLoad) << "the watch is registered before the push";
    const Transition &fade = container()->transitionLog().back();
    EXPECT_EQ(fade.type, Transition::Fade);
    EXPECT_EQ(fade.subtype, Transition::FromTop);
    EXPECT_DOUBLE_EQ(fade.duration, 0.5);
    EXPECT_EQ(fade.timing, kCurveEaseInOut);
    EXPECT_TRUE(search()->loadingBar()->animating) << "the spinner stays under the live view";
    EXPECT_EQ(sim.ptpConnectionCount(), 1u);
}

// Catches the reconnect button offered under "looking for the camera" while the search screen
// slides in, before its first connection has even started.
TEST_F(CameraSide, NoReconnectButtonBeforeTheFirstAttempt)
{
    openCamera();
    auto s = search();
    ASSERT_NE(s, nullptr);
    s->view();
    ASSERT_FALSE(s->viewVisiable()) << "the search screen is still sliding in";
    EXPECT_EQ(s->resultLabel()->text, platform::L("camera_scaning"));
    EXPECT_TRUE(s->reConnectBtn()->hidden());
    ASSERT_TRUE(pumpUntil([&] { return top() == "DevicePreview" && !container()->isTransitioning(); }));
}

// Catches a preparation tried off the camera's network, and failure texts or the network's
// name missing.
TEST_F(CameraSide, OffTheCamerasNetworkNoConnectionIsTried)
{
    struct Case {
        const char *name;
        std::string network;
    };
    const Case kCases[] = {{"another WiFi", "Office"}, {"no WiFi", ""}};
    network->reachable.clear();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        network->networkName = c.network;
        if (!container()) {
            openCamera();
            ASSERT_TRUE(pumpUntil([&] { return search()->viewVisiable(); }));
        } else {
            search()->reConnectAction();
        }
        ASSERT_TRUE(pumpUntil([&] { return !search()->reConnectBtn()->hidden(); }));
        EXPECT_EQ(sim.ptpConnectionCount(), 0u);
        EXPECT_EQ(search()->ssidLabel()->text, c.network);
        // The label under the alert says what the alert says.
        EXPECT_EQ(search()->resultLabel()->text, platform::L("camera_not_found"));
        EXPECT_FALSE(search()->loadingBar()->animating);
        ASSERT_FALSE(window->alerts().empty());
        EXPECT_EQ(window->alerts().back()->message(), platform::L("can_not_find_camera"));
        EXPECT_EQ(window->alerts().back()->tag, 0);
        window->alerts().back()->click(0);
    }
}

// Catches a camera that answered and then failed sent to check the WiFi network ("No camera
// found"), a camera that is not there told anything else, and a label under the alert that
// contradicts it ("Could not connect" under "No camera found").
TEST_F(CameraSide, ConnectFailureWordsSayWhetherACameraAnswered)
{
    struct Case {
        const char *name;
        std::function<void()> fail;
        const char *words;
        const char *label;
    };
    const Case kCases[] = {
        {"nothing listening at the address",
         [&] {
             CameraEndpoint e = session().endpoint();
             e.ptpipPort = closedPort();
             session().setEndpoint(e);
         },
         "can_not_find_camera", "camera_not_found"},
        {"handshake refused", [&] { sim.setInitFail(true); }, "connect_camera_error", "connect_camera_error"},
        {"connection dropped at the session's opening",
         [&] { sim.setCloseOnOperation(wcam::ptp::kOpOpenSession, true); }, "connect_camera_error",
         "connect_camera_error"},
    };
    const CameraEndpoint camera = session().endpoint();
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        c.fail();
        openCamera();
        ASSERT_TRUE(pumpUntil([&] { return !search()->reConnectBtn()->hidden(); }));
        EXPECT_EQ(search()->resultLabel()->text, platform::L(c.label));
        EXPECT_EQ(alertMessages(), std::vector<std::string>{platform::L(c.words)});
        window->alerts().back()->click(0);
        search()->quitCamera();
        ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; }));
        drain();
        session().setEndpoint(camera);
        sim.setInitFail(false);
        sim.setCloseOnOperation(wcam::ptp::kOpOpenSession, false);
    }
}

// Catches "Connecting..." left with the attempts going on behind the home screen (a camera that
// holds its answer kept them for as long as it liked, and connected behind the user's back), and
// a later press that does not start afresh.
TEST_F(CameraSide, BackWhileConnectingEndsTheAttempts)
{
    sim.setHoldOperation(wcam::ptp::kOpOpenSession, true);
    openCamera();
    ASSERT_TRUE(pumpUntil([&] { return search()->viewVisiable(); }));
    ASSERT_TRUE(sim.waitDataHeld()) << "the first attempt reaching the camera";
    search()->quitButton()->tap();
    ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; }));
    ASSERT_TRUE(pumpUntil([&] { return !session().hasLibrarySession(); }))
        << "the attempt's library session torn down after back";
    sim.setHoldOperation(wcam::ptp::kOpOpenSession, false);
    sim.releaseData();
    drain();
    EXPECT_EQ(sim.ptpConnectionCount(), 1u) << "no further attempt after back";
    EXPECT_FALSE(session().isSessionPrepared());
    EXPECT_EQ(top(), "Home");

    openCamera();
    ASSERT_TRUE(pumpUntil([&] { return top() == "DevicePreview"; })) << "a new press connects";
    EXPECT_EQ(sim.ptpConnectionCount(), 2u);
}

// Catches a connection's outcome acted on after the user left (a live view pushed behind
// the user's back).
TEST_F(CameraSide, ResultAfterLeavingIsIgnored)
{
    // The camera holds its answer to the session's opening: the connection is surely still
    // under way when the application resigns, however the threads are scheduled.
    sim.setHoldOperation(wcam::ptp::kOpOpenSession, true);
    openCamera();
    ASSERT_TRUE(pumpUntil([&] { return search()->viewVisiable(); }));
    ASSERT_TRUE(sim.waitDataHeld());
    sim.setHoldOperation(wcam::ptp::kOpOpenSession, false);
    post(platform::kWillResignActiveNotification);  // the search screen stops caring
    EXPECT_EQ(platform::UserDefaults::standard()->getInt("controller_sum"), 1);
    sim.releaseData();
    drain();
    EXPECT_TRUE(previews.empty());
    EXPECT_EQ(top(), "SearchCamera");
    EXPECT_TRUE(session().isSessionPrepared()) << "the session stays as the connection left it";

    post(platform::kDidBecomeActiveNotification);  // becoming active reconnects
    ASSERT_TRUE(pumpUntil([&] { return top() == "DevicePreview"; }));
}

// Catches two connection requests each tearing down the other's session.
TEST_F(CameraSide, TwoRapidReconnectsMakeOneConnection)
{
    // The camera holds its answer to the first request's session opening while the second
    // request comes in and blocks (waiting for the first's outcome; with a session of its own
    // it would wait for the first's preparation to end and then replace that session).
    sim.setHoldOperation(wcam::ptp::kOpOpenSession, true);
    openCamera();
    ASSERT_TRUE(pumpUntil([&] { return search()->viewVisiable(); }));
    ASSERT_TRUE(sim.waitDataHeld());
    sim.setHoldOperation(wcam::ptp::kOpOpenSession, false);
    search()->reConnectAction();
    ASSERT_TRUE(network->waitForWorkerCheck(2));
    ASSERT_TRUE(waitUntilBlocked(network->workerThread(2))) << "the second request waits";
    sim.releaseData();
    ASSERT_TRUE(pumpUntil([&] { return top() == "DevicePreview"; }));
    drain();
    EXPECT_EQ(sim.ptpConnectionCount(), 1u);
    EXPECT_EQ(previews.size(), 1u) << "one live view";
}

// Catches the stack depth stored wrongly and rotation forwarded to a covered container.
TEST_F(CameraSide, ControllerSumAndRotationOnlyWhileVisible)
{
    openLiveView();
    post(platform::kWillResignActiveNotification);
    EXPECT_EQ(platform::UserDefaults::standard()->getInt("controller_sum"), 2);
    ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; })) << "the live view leaves in the background";
    drain();

    openLiveView();
    auto c = container();
    auto plain = std::make_shared<ResumingPlainScreen>();
    c->pushScreen(plain, false);
    post(platform::kOrientationDidChangeNotification);
    EXPECT_EQ(plain->rotations, 1);
    c->present(std::make_shared<Screen>("Covering"), false);
    post(platform::kOrientationDidChangeNotification);
    EXPECT_EQ(plain->rotations, 1) << "a covered container forwards nothing";
    c->dismiss(false);
    post(platform::kOrientationDidChangeNotification);
    EXPECT_EQ(plain->rotations, 2);
}

// ---- Disconnect ----

// Catches an alert per loss notice, a teardown per click, the teardown on the main thread, and
// anything after the container went.
TEST_F(CameraSide, LostConnectionOneAlertOneTeardown)
{
    wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
    openLiveView();
    auto c = container();
    auto preview = previews.at(0);
    ASSERT_TRUE(std::filesystem::exists(SDKSession::calibrationFilePath()));
    int sessionId = session().withLibrarySession([](WcamSession *s) { return s->impl()->getSessionId(); });

    // Registered after the container's adaptor: once it saw a notice, the container did too.
    wcam::test::EventRecorder later;
    ASSERT_TRUE(session().addGlobeObserver(WCAM_EVENT_CONNECTION_DISCONNECTED, &later, true));
    sim.sendVendorEvent(0xE001);  // the camera says goodbye
    sim.setSilent(true);
    sim.rtsp()->setStopRtp(true);
    ASSERT_TRUE(pumpUntil([&] { return !alertMessages().empty(); }));
    wcam::SDKEventHandleManager::getInstance()->queueSDKEvent(WCAM_EVENT_CONNECTION_DISCONNECTED, sessionId);
    ASSERT_TRUE(later.waitFor(2)) << "the notice and the queued event";
    settle(0.5);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{platform::L("camera_disconnect")});

    c->disconnectAlert()->click(0);
    c->disconnectAlert()->click(0);  // a second tap changes nothing
    ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; }));
    EXPECT_EQ(preview->disconnects.load(), 1);
    EXPECT_TRUE(preview->offMain);
    EXPECT_FALSE(preview->previewBound());
    EXPECT_FALSE(c->hasConnectionListener());
    EXPECT_FALSE(session().hasLibrarySession());
    EXPECT_FALSE(std::filesystem::exists(SDKSession::calibrationFilePath()));
    EXPECT_EQ(top(), "Home");

    c->handleCameraEvent(kCameraEventDisconnected);  // a late notice
    settle(0.5);
    EXPECT_TRUE(alertMessages().empty());
    session().deleteGlobeObserver(WCAM_EVENT_CONNECTION_DISCONNECTED, &later, true);
}

// Catches a live view's own alert about the same loss (its stream stopped first) left over the
// home screen once the confirmed loss closed the camera side, its button then for screens gone.
TEST_F(CameraSide, LossTeardownTakesTheCameraScreensAlertsAlong)
{
    openLiveView();
    auto c = container();
    auto own = std::make_shared<Alert>("", platform::L("connect_camera_error"), "",
                                       std::vector<std::string>{platform::L("confirm")});
    own->tag = 2;
    own->show();
    c->handleCameraEvent(kCameraEventDisconnected);
    settle(0);
    ASSERT_EQ(alertMessages().size(), 2u);
    ASSERT_EQ(window->alerts().back(), c->disconnectAlert()) << "the loss is the alert on top";
    c->disconnectAlert()->click(0);
    ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; }));
    EXPECT_EQ(top(), "Home");
    EXPECT_TRUE(alertMessages().empty());
}

// Catches the dismissal animated (the Part wants it immediate) after the teardown.
TEST_F(CameraSide, TeardownDismissesWithoutAnimation)
{
    openLiveView();
    auto c = container();
    c->handleCameraEvent(kCameraEventDisconnected);
    c->handleCameraEvent(1);  // not a loss: ignored
    settle(0);
    ASSERT_EQ(alertMessages().size(), 1u);
    c->disconnectAlert()->click(0);
    platform::GlobalQueues::shared()->waitIdle();
    platform::MainQueue::shared()->runOnce();  // no clock movement: nothing animated can finish
    EXPECT_EQ(container(), nullptr);
}

// Catches a screen presented over the top one (a camera video player over its browser) that is
// never told of the loss and streams on from the destroyed session.
TEST_F(CameraSide, TeardownReachesTheScreensPresentedOverTheTop)
{
    struct Presented : Screen, DisconnectAware {
        Presented() : Screen("RemoteVideoPlayer") {}
        void handleDisconnected() override { ++disconnects; }
        std::atomic<int> disconnects{0};
    };
    openLiveView();
    auto c = container();
    auto preview = previews.at(0);
    auto player = std::make_shared<Presented>();
    preview->present(player, false);
    settle(0);
    c->handleCameraEvent(kCameraEventDisconnected);
    settle(0);
    ASSERT_TRUE(c->disconnectAlert());
    c->disconnectAlert()->click(0);
    ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; }));
    EXPECT_EQ(player->disconnects.load(), 1);
    EXPECT_EQ(preview->disconnects.load(), 1);
}

// ---- Resume ----

// Catches a live view that keeps its listeners, session or container in the background.
TEST_F(CameraSide, LiveViewInTheBackgroundLeavesTheCameraSide)
{
    openLiveView();
    auto c = container();
    auto preview = previews.at(0);
    EXPECT_TRUE(preview->previewBound());
    post(platform::kWillResignActiveNotification);
    EXPECT_FALSE(preview->previewBound());
    EXPECT_FALSE(c->hasConnectionListener());
    settle(0.1);
    EXPECT_NE(container(), nullptr) << "dismissed with animation";
    ASSERT_TRUE(pumpUntil([&] { return container() == nullptr; }));
    platform::GlobalQueues::shared()->waitIdle();
    EXPECT_FALSE(session().hasLibrarySession());
}

// Catches the resume protocol skipping the listener, restarting a job twice or a finished one,
// not reconnecting a lost session, and a failed reconnection without its alert and tag.
TEST_F(CameraSide, ResumeProtocolOnDeviceAndPlainScreens)
{
    openLiveView();
    auto c = container();
    auto device = std::make_shared<ResumingDeviceScreen>();
    auto plain = std::make_shared<ResumingPlainScreen>();
    struct Screens {
        std::shared_ptr<Screen> screen;
        std::shared_ptr<CountingJob> job;
        std::vector<std::pair<int, int>> *clicked;
    };
    const Screens kScreens[] = {{device, device->job, &device->clicked}, {plain, plain->job, &plain->clicked}};
    for (const Screens &s : kScreens) {
        SCOPED_TRACE(s.screen->screenId());
        sim.setInitFail(false);
        if (!session().checkWifiConnection()) {
            ASSERT_TRUE(connect());
        }
        c->pushScreen(s.screen, false);
        c->addConnectionListener();

        // Alive: the listener comes back and the job restarts once.
        post(platform::kWillResignActiveNotification);
        EXPECT_EQ(s.job->pauses, 1);
        EXPECT_FALSE(c->hasConnectionListener());
        post(platform::kDidBecomeActiveNotification);
        EXPECT_TRUE(c->hasConnectionListener());
        EXPECT_EQ(s.job->restarts, 1);

        // Lost in the background: reconnected, then the same.
        post(platform::kWillResignActiveNotification);
        offMain([] { return session().destroySession(); });
        post(platform::kDidBecomeActiveNotification);
        ASSERT_TRUE(pumpUntil([&] { return c->hasConnectionListener(); }));
        EXPECT_TRUE(session().checkWifiConnection());
        EXPECT_EQ(s.job->restarts, 2);

        // A finished job is not restarted; the camera gone: the alert with the screen's tag.
        s.job->end();
        post(platform::kWillResignActiveNotification);
        offMain([] { return session().destroySession(); });
        sim.setInitFail(true);
        post(platform::kDidBecomeActiveNotification);
        ASSERT_TRUE(pumpUntil([&] { return !alertMessages().empty(); }));
        EXPECT_FALSE(c->hasConnectionListener());
        EXPECT_EQ(s.job->restarts, 2);
        auto alert = window->alerts().back();
        EXPECT_EQ(alert->message(), platform::L("connect_camera_error"));
        EXPECT_EQ(alert->tag, 2);
        alert->click(0);
        EXPECT_EQ(*s.clicked, (std::vector<std::pair<int, int>>{{2, 0}}));
        c->popScreen(false);
    }
}

