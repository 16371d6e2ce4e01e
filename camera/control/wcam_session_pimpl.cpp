// WcamSession_pimpl: prepare, online connection, destroy, and the disconnect listener.
//
// Index: ---- Construction ---- ---- Prepare ---- ---- Online connection ---- ---- Destroy ----
//        ---- Modes and state ---- ---- Disconnect listener ----
#include "wcam_session_pimpl.h"

#include <functional>
#include <stop_token>

#include <wcam/wcam_error.h>

#include "api_scope.h"
#include "dummy_ptp_client.h"
#include "event_handle_manager.h"
#include "property_util.h"
#include "ptp_client_factory.h"
#include "sdk_config.h"
#include "sdk_log.h"
#include "socket_util.h"

using namespace wcam;

namespace {

std::atomic<int> nextSessionId{0};

// Runs `onExpiry` once, on its own thread, when `budget` passes before the bound is dropped.
class TeardownBound {
public:
    TeardownBound(std::chrono::milliseconds budget, std::function<void()> onExpiry)
        : thread_([budget, onExpiry = std::move(onExpiry)](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wake;
              std::unique_lock lock(mutex);
              if (!wake.wait_until(lock, stop, std::chrono::steady_clock::now() + budget,
                                   [&] { return stop.stop_requested(); }))
                  onExpiry();
          })
    {
    }

private:
    std::jthread thread_;  // stopped and joined when the bound is dropped
};

} // namespace

// ---- Construction ----

WcamSession_pimpl::WcamSession_pimpl()
    : sessionId_(nextSessionId.fetch_add(1)), commandQueue_(std::make_unique<SessionCommandQueue>())
{
    sdkLog(kChannelSdk, kLevelInfo, "Wificam_session", "New object for session_pimpl: %d\n", sessionId_);
}

WcamSession_pimpl::~WcamSession_pimpl()
{
    destroySession();
    std::lock_guard lock(commandQueue_->mutex);
    commandQueue_->commands.clear();
}

// ---- Prepare ----

int WcamSession_pimpl::prepareSession(const std::string &PeerAddr, const std::string &UserName,
                                      const std::string &Password, const SessionOptions &options)
{
    ApiScope api("prepareSession");
    if (prepared_) {
        sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "an session_pimpl with %s already exists. create failed.",
               PeerAddr.c_str());
        return WCAM_ERR_PREPARE_FAILED;
    }
    {
        std::lock_guard lock(interruptMutex_);
        if (interrupted_)
            return WCAM_ERR_PREPARE_FAILED;
    }
    prepared_ = true;
    peerAnswered_ = false;
    options_ = withDefaultsFilledIn(options);
    peerAddr_ = PeerAddr;
    userName_ = UserName;
    password_ = Password;
    sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "PeerAddr: %s", peerAddr_.c_str());
    sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "UserName: %s", userName_.c_str());
    sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "Password: %s", "***"); // never in clear

    SDKEventHandleManager::getInstance()->addWatchedSession(sessionId_);
    streamingClient_ = std::make_unique<StreamingMediaClient>(sessionId_, peerAddr_, connectionMode_, options_.stream);
    {
        std::lock_guard lock(interruptMutex_);
        interruptStream_ = streamingClient_.get();
        if (interrupted_)
            interruptStream_->interrupt();
    }

    const bool offline = SDKConfig::getInstance()->isOffline();
    {
        std::lock_guard lock(ptpClientMutex_);
        if (offline) {
            replaceClientLocked(std::make_unique<DummyPTPClient>(sessionId_, peerAddr_));
        } else {
            replaceClientLocked(makePtpClient(options_.ptpClientFactory, sessionId_, peerAddr_, connectionMode_,
                                              options_.ptpIpPort, options_.clock, options_.ptpDeadline));
            sdkLog(kChannelSdk, kLevelInfo, "crash_test", "this->ipAddr:%s %s %d", peerAddr_.c_str(), "prepareSession",
                   545);
        }
    }
    modeManager_ = std::make_unique<ModeManager>();

    if (offline) {
        {
            std::lock_guard lock(ptpClientMutex_);
            ptpClient_->connect();
        }
        connected_ = true;
        peerAnswered_ = true;
        sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d", "prepareSession", 559);
        modeManager_->attachPTPClient(ptpClientRaw_, defaultSocketTimeout(connectionMode_));
    } else {
        sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d", "prepareSession", 565);
        bool failed = connectionMode_ == 2 || connectionMode_ == 3;
        if (!failed) {
            sdkLog(kChannelSdk, kLevelInfo, "crash_test", "%s %d", "prepareSession", 573);
            setupPTPIPConnection();
            if (!connected_) {
                sdkLog(kChannelPtp, kLevelInfo, "prepareSession", "setupPTPIPConnection failed, then destroy session");
                failed = true;
            }
        }
        if (failed) {
            destroySession();
            return WCAM_ERR_PREPARE_FAILED;
        }
    }

    createImplementations();
    if (!offline) {
        // The camera's preview cache time becomes the frame output delay; 100 ms when it does
        // not say.
        int cacheTime = 100;
        PropertyUtil(this).getPreviewCacheTime(cacheTime);
        SDKConfig::getInstance()->setPreviewCache(cacheTime, 200);
    }
    sdkLog(kChannelSdk, kLevelInfo, "session", "PeerAddr: %s", peerAddr_.c_str());
    return WCAM_OK;
}

void WcamSession_pimpl::createImplementations()
{
    info_ = std::make_unique<WcamInfo_pimpl>(this);
    state_ = std::make_unique<WcamState_pimpl>(this);
    preview_ = std::make_unique<WcamPreview_pimpl>(this);
    previewRaw_ = preview_.get();
    control_ = std::make_unique<WcamControl_pimpl>(this);
    playback_ = std::make_unique<WcamPlayback_pimpl>(this);
    property_ = std::make_unique<WcamProperty_pimpl>(this);
    videoPlayback_ = std::make_unique<WcamVideoPlayback_pimpl>(this);
}

void WcamSession_pimpl::deleteImplementations()
{
    info_.reset();
    state_.reset();
    previewRaw_ = nullptr;
    preview_.reset();
    control_.reset();
    playback_.reset();
    property_.reset();
    videoPlayback_.reset();
    capability_.reset();
}

void WcamSession_pimpl::interrupt()
{
    std::lock_guard lock(interruptMutex_);
    interrupted_ = true;
    for (PTPClient *client : {connectingClient_, installedClient_})
        if (client)
            client->interrupt();
    if (interruptStream_)
        interruptStream_->interrupt();
}

void WcamSession_pimpl::interruptClients()
{
    std::lock_guard lock(interruptMutex_);
    for (PTPClient *client : {connectingClient_, installedClient_})
        if (client)
            client->interrupt();
}

void WcamSession_pimpl::forgetLostCamera()
{
    if (modeManager_)
        modeManager_->markCameraLost();
    interruptClients();
}

void WcamSession_pimpl::replaceClientLocked(std::unique_ptr<PTPClient> client)
{
    {
        std::lock_guard lock(interruptMutex_);
        installedClient_ = client.get();
        if (interrupted_ && client)
            client->interrupt();
    }
    if (ptpClient_) {
        // The event converter must not keep a client that is about to be deleted.
        SDKEventHandleManager::getInstance()->attachPTPClient(sessionId_, nullptr);
        ptpClientRaw_ = nullptr;
        ptpClient_->disconnect();
        ptpClient_.reset();
    }
    ptpClient_ = std::move(client);
    ptpClientRaw_ = ptpClient_.get();
    // Taking the old client out detached the converter, also from a new client that attached
    // itself while connecting: give the converter the session's client again.
    if (ptpClient_)
        SDKEventHandleManager::getInstance()->attachPTPClient(sessionId_, ptpClientRaw_);
}

// ---- Online connection ----

void WcamSession_pimpl::setupPTPIPConnection()
{
    ApiScope api("setupPTPIPConnection");
    sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "ptp client connecting");
    std::unique_ptr<PTPClient> client = makePtpClient(options_.ptpClientFactory, sessionId_, peerAddr_,
                                                      connectionMode_, options_.ptpIpPort, options_.clock,
                                                      options_.ptpDeadline);
    {
        std::lock_guard lock(interruptMutex_);
        connectingClient_ = client.get();
        if (interrupted_ && client)
            client->interrupt();
    }
    const bool clientConnected = client && client->connect();
    if (clientConnected || (client && client->peerAnswered()))
        peerAnswered_ = true;
    {
        std::lock_guard lock(interruptMutex_);
        connectingClient_ = nullptr;
    }
    if (clientConnected) {
        sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "ptp client connect");
        {
            std::lock_guard lock(ptpClientMutex_);
            replaceClientLocked(std::move(client));
            modeManager_->attachPTPClient(ptpClientRaw_, defaultSocketTimeout(connectionMode_));
        }
        sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "get camera capabilities");
        if (getCameraCapabilities() == 0) {
            SDKEventHandleManager *events = SDKEventHandleManager::getInstance();
            fwUpdateListener_ = std::make_unique<FwUpdateCheckListener>();
            events->addSDKEventListener(WCAM_EVENT_FW_UPDATE_CHECK, sessionId_, fwUpdateListener_.get());
            disconnectListener_ = std::make_unique<ConnectionDisconnectedListener>(this);
            events->addSDKEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, sessionId_, disconnectListener_.get());
            lossNotice_ = false;
            connected_ = true;
            if (!SDKConfig::getInstance()->isOffline())
                startConnectionWatch();
            if (connectionMode_ == 2 || connectionMode_ == 3)
                events->queueSDKEvent(WCAM_EVENT_PTPIP_CONNECTED, sessionId_);
            return;
        }
        sdkLog(kChannelSdk, kLevelError, "session_pimpl",
               "get camera capabilities failed, yes this will be a fatal error");
    }
    // No client, a failed connect or an unreadable camera: a connected dummy takes the place
    // of whatever client the session held, so every API call still finds a client.
    connected_ = false;
    {
        std::lock_guard lock(ptpClientMutex_);
        capability_.reset();
        auto dummy = std::make_unique<DummyPTPClient>(sessionId_, peerAddr_);
        dummy->connect();
        replaceClientLocked(std::move(dummy));
        if (modeManager_)
            modeManager_->attachPTPClient(ptpClientRaw_, defaultSocketTimeout(connectionMode_));
    }
    if (client) {
        client->disconnect();
        client.reset();
    }
    if (connectionMode_ == 2 || connectionMode_ == 3)
        SDKEventHandleManager::getInstance()->queueSDKEvent(WCAM_EVENT_PTPIP_CONNECT_FAILED, sessionId_);
}

int WcamSession_pimpl::getCameraCapabilities()
{
    ApiScope api("getCameraCapabilities");
    if (int ret = prepareCameraMode(kModeStill, {kModeVideo, kModeRecording, kModeTimelapseStillRunning,
                                                 kModeTimelapseVideoRunning});
        ret != 0)
        return ret;
    sdkLog(kChannelPtp, kLevelInfo, "session_pimpl", "environment check OK");
    std::vector<uint16_t> codes;
    PTPClient *client = ptpClientRaw_;
    if (!client)
        return WCAM_ERR_NO_PTP_CLIENT;
    if (int ret = client->getSupportedProperties(codes); ret != 0)
        return ret;
    sdkLog(kChannelPtp, kLevelInfo, "session_pimpl", "ptpClient get properties OK");
    capability_ = std::make_unique<CameraCapability>(client, std::move(codes), defaultSocketTimeout(connectionMode_));
    return 0;
}

void WcamSession_pimpl::startConnectionWatch()
{
    if (watchThread_.joinable())
        watchThread_.join();  // a watch that ended by itself after an earlier loss
    watchThread_ = std::thread([this] { runConnectionWatch(); });
}

// ---- Destroy ----

int WcamSession_pimpl::destroySession()
{
    ApiScope api("destroySession");
    if (!prepared_)
        return 0;

    // Nothing answers a camera known lost, and waiting out its time-outs would keep a closing
    // program alive for seconds: it is told nothing. One that may still answer is given a short
    // while for all of the goodbye (the watch's poll in progress, the session-end mode,
    // CloseSession), then cut off. An interrupted session reaches the camera no more.
    bool interrupted = false;
    {
        std::lock_guard lock(interruptMutex_);
        interrupted = interrupted_;
    }
    const bool lost = !connected_ || lossNotice_ || interrupted;
    if (lost)
        forgetLostCamera();
    TeardownBound bound(kGoodbyeBudget, [this] {
        sdkLog(kChannelSdk, kLevelInfo, "session_pimpl", "the camera did not answer the goodbye in time");
        interruptClients();
    });

    destroying_ = true;
    connected_ = false;
    if (watchThread_.joinable() && watchThread_.get_id() != std::this_thread::get_id())
        watchThread_.join();
    destroying_ = false;

    SDKEventHandleManager *events = SDKEventHandleManager::getInstance();
    if (disconnectListener_) {
        events->removeSDKEventListener(WCAM_EVENT_CONNECTION_DISCONNECTED, sessionId_, disconnectListener_.get());
        disconnectListener_.reset();
    }
    if (fwUpdateListener_) {
        events->removeSDKEventListener(WCAM_EVENT_FW_UPDATE_CHECK, sessionId_, fwUpdateListener_.get());
        fwUpdateListener_.reset();
    }
    // The dispatcher ends before the session's mutexes are taken, so a listener that needs one
    // of them finishes its delivery instead of deadlocking this join.
    events->removeWatchedSession(sessionId_);

    std::unique_lock audio(audioFrameMutex_);
    std::unique_lock video(videoFrameMutex_);
    std::unique_lock ptp(ptpClientMutex_);

    deleteImplementations();

    if (streamingClient_) {
        if (streamingClient_->isStreaming())
            streamingClient_->stopMediaStream();
        {
            std::lock_guard lock(interruptMutex_);
            interruptStream_ = nullptr;
        }
        streamingClient_.reset();
    }
    modeManager_.reset();
    replaceClientLocked(nullptr);
    prepared_ = false;
    return 1;
}

// ---- Modes and state ----

bool WcamSession_pimpl::checkWifiConnection()
{
    bool connected = connected_;
    sdkLog(kChannelPtp, kLevelInfo, "session connection", "this->PTPConnState: %s", connected ? "true" : "false");
    return connected;
}

int WcamSession_pimpl::changeCameraMode(int mode)
{
    if (SDKConfig::getInstance()->isOffline() || !connected_ || !modeManager_)
        return 0;
    return modeManager_->checkCameraMode(mode);
}

int WcamSession_pimpl::prepareCameraMode(int expectedMode, const std::vector<int> &keepModes)
{
    if (SDKConfig::getInstance()->isOffline() || !connected_ || !modeManager_) {
        sdkLog(kChannelSdk, kLevelInfo, "mode_check", "do not need to change mode 1");
        return 0;
    }
    return modeManager_->prepareCameraMode(expectedMode, keepModes);
}

// ---- Disconnect listener ----

void wcam::ConnectionDisconnectedListener::onEvent(WcamEvent *event)
{
    if (!event || event->getIntParam1() != 1)
        return; // the connection watch's own notice: it already handled the loss
    // The stream is ended by the connection watch, which wakes on the cleared flag: taking the
    // stream's frame locks here, under the dispatcher's delivery lock, would order them against
    // the watch (frame locks, then the client lock, which it holds while removing listeners).
    session_->noteLossNotice();
    session_->setConnected(false);
}
