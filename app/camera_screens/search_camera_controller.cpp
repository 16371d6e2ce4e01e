// The camera search and connection screen.
#include <camera_screens/search_camera_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>

#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/network_info.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrix {
using namespace platform::ui;

namespace {

// Attempts the user walked away from, ended on a worker. A teardown supersedes whatever
// connection runs when it comes, so a new attempt first waits for the abandoned ones' teardowns;
// and an attempt that found an abandoned one still ending (whose outcome it would otherwise take
// as its own) runs its own. Process-wide, as the session is.
struct Abandoned {
    std::mutex mutex;
    std::condition_variable done;
    int pending = 0;                   // teardowns not yet finished
    std::uint64_t generation = 0;      // abandons so far
    std::uint64_t sequenceStart = 0;   // `generation` when the last connection sequence began
};

Abandoned &abandoned()
{
    static Abandoned state;
    return state;
}

// Longer than the session's own bound on waiting for an attempt to give way.
constexpr auto kAbandonWait = SDKSession::kTeardownWait + std::chrono::seconds(5);

}  // namespace

void SearchCameraController::loadView()
{
    Window *window = context()->keyWindow();
    Size size = window ? window->size() : Size{375, 667};
    auto root = std::make_shared<View>("SearchCamera", Rect{{0, 0}, size});
    root->setAutoresizingMask(18);

    quitButton_ = std::make_shared<Button>("search_quit", makeRect(0, 20, 44, 44));
    quitButton_->imageName = "btn_back_nor";
    root->addSubview(quitButton_);

    ssidLabel_ = std::make_shared<Label>("search_ssid", makeRect(20, 90, size.width - 40, 30));
    ssidLabel_->textColor = Color::white();
    ssidLabel_->alignment = TextAlignment::Center;
    root->addSubview(ssidLabel_);

    loadingBar_ = std::make_shared<Spinner>("search_loading", makeRect(size.width / 2 - 20, size.height * 0.3, 40, 40));
    loadingBar_->white = true;
    root->addSubview(loadingBar_);

    resultLabel_ = std::make_shared<Label>("search_result", makeRect(20, size.height * 0.3 + 56, size.width - 40, 30));
    resultLabel_->textColor = Color::white();
    resultLabel_->alignment = TextAlignment::Center;
    root->addSubview(resultLabel_);

    reConnectBtn_ = std::make_shared<Button>("search_reconnect", makeRect(size.width / 2 - 80, size.height - 140, 160, 44));
    reConnectBtn_->setBackgroundColor(Color{1, 1, 1, 0.2});
    reConnectBtn_->layer().cornerRadius = 5;
    reConnectBtn_->setHidden(true);  // offered once an attempt has failed, not while looking
    root->addSubview(reConnectBtn_);
    setView(root);
}

void SearchCameraController::viewDidLoad()
{
    DeviceBaseController::viewDidLoad();
    view()->setBackgroundImage("device_main_bg");
    resultLabel_->text = platform::L("camera_scaning");
    reConnectBtn_->title = platform::L("reconnect");
    std::weak_ptr<Screen> weak = weak_from_this();
    reConnectBtn_->addTap([weak] {
        if (auto s = std::static_pointer_cast<SearchCameraController>(weak.lock()))
            s->reConnectAction();
    });
    quitButton_->addTap([weak] {
        if (auto s = std::static_pointer_cast<SearchCameraController>(weak.lock()))
            s->quitCamera();
    });
    wifiReachability_ = Reachability::reachabilityForLocalWiFi(*context());
    wifiReachability_->startNotifier();
}

void SearchCameraController::viewDidAppear(bool animated)
{
    DeviceBaseController::viewDidAppear(animated);
    reConnectAction();
    viewVisiable_ = true;
}

void SearchCameraController::viewDidDisappear(bool animated)
{
    viewVisiable_ = false;
    DeviceBaseController::viewDidDisappear(animated);
}

void SearchCameraController::applicationEnterBack()
{
    viewVisiable_ = false;
}

void SearchCameraController::applicationBecomeActive()
{
    viewVisiable_ = true;
    reConnectAction();
}

std::string SearchCameraController::checkSSID() const
{
    auto info = context()->networkInfo();
    return info ? info->joinedNetworkName() : std::string();
}

void SearchCameraController::reConnectAction()
{
    view();  // the controls exist from here on
    reConnectBtn_->setHidden(true);
    resultLabel_->text = platform::L("connecting");
    loadingBar_->startAnimating();
    ssidLabel_->text = checkSSID();
    std::uint64_t request = ++request_;
    attempting_ = true;
    auto self = std::static_pointer_cast<SearchCameraController>(shared_from_this());
    context()->globalQueues()->async(platform::QueuePriority::Default, [self, request] {
        ConnectOutcome outcome = connect(*self->context());
        self->context()->mainQueue()->post([self, outcome, request] { self->connectResult(outcome, request); });
    });
}

SearchCameraController::ConnectOutcome SearchCameraController::connect(const AppContext &context)
{
    // Off the camera's network no preparation is tried.
    if (!Reachability::didConnectedToCameraHotspot(context))
        return ConnectOutcome::NotFound;
    Abandoned &gone = abandoned();
    {
        std::unique_lock lock(gone.mutex);
        if (!gone.done.wait_for(lock, kAbandonWait, [&] { return gone.pending == 0; }))
            platform::logLine("camera search: an abandoned attempt's teardown did not end in %d s; connecting anyway",
                              static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kAbandonWait).count()));
    }
    SDKSession &s = context.cameraPort()->session();
    auto sequence = [&s, &gone](bool &ran) {
        ran = true;
        {
            std::lock_guard lock(gone.mutex);
            gone.sequenceStart = gone.generation;
        }
        if (!s.prepareSession())
            return false;
        // A camera that answers but is not counted as connected still gets its clients.
        bool ok = s.checkWifiConnection();
        s.initialClients();
        return ok;
    };
    bool ran = false;
    bool ok = s.runConnection([&] { return sequence(ran); });
    bool joinedAbandoned = false;
    if (!ok && !ran) {
        std::lock_guard lock(gone.mutex);
        joinedAbandoned = gone.sequenceStart != gone.generation;
    }
    if (joinedAbandoned)
        ok = s.runConnection([&] { return sequence(ran); });
    if (ok)
        return ConnectOutcome::Connected;
    // The failed attempt's library session stays until the next teardown: it tells whether
    // anything answered at the camera's address.
    const bool answered = s.withLibrarySession([](WcamSession *library) { return library && library->peerAnswered(); });
    return answered ? ConnectOutcome::Failed : ConnectOutcome::NotFound;
}

void SearchCameraController::connectResult(ConnectOutcome outcome, std::uint64_t request)
{
    if (request == request_)
        attempting_ = false;
    if (!viewVisiable_ || request != request_)
        return;  // the screen left, the application went to the background, or a newer request runs
    auto *container = cameraContainer();
    if (outcome == ConnectOutcome::Connected && container) {
        // Registered before the push: a loss during the fade already raises the alert.
        container->addConnectionListener();
        auto preview = Storyboard::instantiate("Camera", "DevicePreview");
        if (!preview)
            return;
        if (auto target = std::dynamic_pointer_cast<RenderTypeTarget>(preview))
            target->setRenderType(RenderTypeVideo);
        container->FadeInViewController(preview);
        return;
    }
    // Only a camera that is not there sends the user to check the network; one that answered
    // and failed would not be helped by that. The label under the alert, which stays after it,
    // says the same: "could not connect" over "no camera found" read as two different troubles.
    const bool found = outcome == ConnectOutcome::Failed;
    showAlertView(platform::L(found ? "connect_camera_error" : "can_not_find_camera"), 0);
    loadingBar_->stopAnimating();
    reConnectBtn_->setHidden(false);
    resultLabel_->text = platform::L(found ? "connect_camera_error" : "camera_not_found");
}

void SearchCameraController::quitCamera()
{
    ++request_;  // an outcome still coming is not acted on
    if (attempting_) {
        // The attempts would go on behind the home screen, for as long as a camera that is not
        // there (or trickles its answers) keeps them: the session's teardown ends them. Off the
        // main queue, which it may keep waiting for an attempt to give way.
        attempting_ = false;
        Abandoned &gone = abandoned();
        {
            std::lock_guard lock(gone.mutex);
            ++gone.pending;
            ++gone.generation;
        }
        AppContextRef context = this->context();
        context->globalQueues()->async(platform::QueuePriority::Default, [context, &gone] {
            context->cameraPort()->session().destroySession();
            std::lock_guard lock(gone.mutex);
            --gone.pending;
            gone.done.notify_all();
        });
        platform::logLine("camera search: left while connecting; the attempts end");
    }
    if (auto *container = navigationContainer())
        container->dismiss(true);
}

}  // namespace tavrix
