// The own service's publisher.
#include <export/publish/belmar_publisher.h>

#include <publish/ftp_upload.h>
#include <export/publish/json_extensions.h>
#include <publish/upload_service.h>

#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/utils.h>

#include <platform/app_settings.h>
#include <platform/digest.h>
#include <platform/http_client.h>
#include <platform/log.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/user_defaults.h>

namespace tavrix {

namespace {

// Passed to ftp_upload_file as timeoutSeconds, the bound on each wait for a server response;
// kTries is the number of tries in all, the first store plus resume tries.
constexpr long kResponseTimeoutSeconds = 30;
constexpr int kTries = 10;

// Prefers the application's device ID; without an application it falls back to the "DeviceUUID"
// user default, and to an empty string when that is unset, which still goes into the remote path
// and the form fields.
std::string deviceId(const AppContext &context)
{
    if (AppDelegate *app = context.application())
        return app->deviceID();
    return context.userDefaults()->getString("DeviceUUID").value_or("");
}

}  // namespace

BelmarPublisher::BelmarPublisher(AppContextRef context)
    : context_(requireContext(std::move(context))), wallClock_([] { return std::time(nullptr); })
{
}

BelmarPublisher::~BelmarPublisher() = default;

// Hands the settings' FTP user and password to the process-wide upload account; the screen calls
// this on appearing and uninitial() on disappearing, and an upload already running keeps the
// account it started with.
void BelmarPublisher::initailParams()
{
    const auto settings = context_->appSettings();
    ftp_upload_init(settings->get("upload_ftp_user").c_str(), settings->get("upload_ftp_password").c_str());
}

void BelmarPublisher::uninitial()
{
    ftp_upload_release();
}

// Reads the clock afresh, so it can name another folder than the one the running publish took from
// its own reading.
std::string BelmarPublisher::subDirName() const
{
    return upload_service::subDirName(wallClock_());
}

void BelmarPublisher::startPublish()
{
    // One clock reading names both the file and its folder, so the two always agree.
    std::time_t now = wallClock_();
    std::string fileName =
        Utils::dateString(now) + (publishBean_->mediaType() == PublishFile::kOther ? ".jpg" : ".mp4");
    // Reset before the base start so that a cancel left from an earlier publish cannot make this
    // transfer's result count as a cancel in finishTransfer.
    currentProgress_ = 0;
    cancelRequested_ = false;
    BasePublisher::startPublish();

    std::string host = context_->appSettings()->get("upload_ftp_host");
    auto remote = upload_service::remotePath(platform::L("app_name"), upload_service::subDirName(now), deviceId(*context_),
                                             fileName);
    if (host.empty() || !remote) {
        platform::logLine(host.empty() ? "upload: no upload host is set" : "upload: the remote path is not safe");
        // Told after onStart has been handled, as a transfer's failure would be.
        context_->mainQueue()->post([weak = weak_from_this()] {
            // Through a weak pointer: a publisher already destroyed is told nothing.
            if (auto self = std::static_pointer_cast<BelmarPublisher>(weak.lock()))
                self->fail();
        });
        return;
    }
    // Kept for the uploadFileinfo notification sent once the transfer is complete.
    remoteFtpPath_ = remote->path;
    platform::logLine("remoteFTPPath = %s", remoteFtpPath_.c_str());
    std::string url = "ftp://" + host + remote->urlPath;
    std::string path = publishBean_->mPath();
    running_ = true;

    auto self = std::static_pointer_cast<BelmarPublisher>(shared_from_this());
    // The blocking upload runs on a global queue; the captured shared pointer keeps the publisher
    // alive until the result is posted back and handled on the main queue.
    context_->globalQueues()->async(platform::QueuePriority::Default, [self, url, path] {
        int result = ftp_upload_file(url.c_str(), path.c_str(), kResponseTimeoutSeconds, kTries);
        platform::logLine("upload ret = %d", result);
        self->context_->mainQueue()->post([self, result] { self->finishTransfer(result); });
    });

    // A repeating one-second timer on the main queue polls the upload's percentage;
    // finishTransfer, cancelPublish and stopPublish each end it.
    mTimer_ = std::make_unique<platform::Timer>(context_->mainQueue(), platform::seconds(1.0), true,
                                                [this] { updateProgress(); });
}

void BelmarPublisher::finishTransfer(int result)
{
    if (mTimer_) {
        mTimer_->invalidate();
        mTimer_.reset();
    }
    running_ = false;
    // A zero result means the file was sent or a cancel stopped it, so the checks below tell those
    // apart.
    if (result != 0) {
        fail();
        return;
    }
    currentProgress_ = ftp_upload_percent();
    // The percentage is truncated, so 999 of 1000 bytes reads 99 and counts as short; only a full
    // file goes on to the server notification.
    if (currentProgress_ == 100 && ftp_upload_sent() == ftp_upload_size()) {
        stopPublish();
    } else if (cancelRequested_) {
        if (auto listener = eventListener())
            listener->onCanceled();
    } else {
        // Short of the whole file without a cancel (an empty file): that is no upload.
        fail();
    }
}

void BelmarPublisher::fail()
{
    if (auto listener = eventListener())
        listener->onFailed(platform::L("upload_failed"));
}

void BelmarPublisher::updateProgress()
{
    currentProgress_ = ftp_upload_percent();
    if (auto listener = eventListener())
        listener->onProgress(currentProgress_);
}

// The flag makes the zero result that a cancelled upload returns end in onCanceled rather than a
// failure; the timer stops here so no progress follows the cancel.
void BelmarPublisher::cancelPublish()
{
    ftp_upload_cancel();
    cancelRequested_ = true;
    currentProgress_ = 0;
    if (mTimer_) {
        mTimer_->invalidate();
        mTimer_.reset();
    }
    BasePublisher::cancelPublish();
}

// Only reached after a complete transfer; the base stop is left to the server's confirmation in
// sendNotificationToServer.
void BelmarPublisher::stopPublish()
{
    if (mTimer_) {
        mTimer_->invalidate();
        mTimer_.reset();
    }
    sendNotificationToServer();
    currentProgress_ = 0;
}

void BelmarPublisher::sendNotificationToServer()
{
    std::string url = upload_service::actionUrl(*context_->appSettings(), "uploadFileinfo");
    if (url.empty()) {
        platform::logLine("upload: no service address is set");
        fail();
        return;
    }
    auto self = std::static_pointer_cast<BelmarPublisher>(shared_from_this());
    std::string path = publishBean_->mPath();
    // Copied on the main thread so the background work never touches the publish bean or the
    // publisher's fields.
    std::string id = deviceId(*context_), title = publishBean_->pTitle, desc = publishBean_->pDesc, remote = remoteFtpPath_;
    context_->globalQueues()->async(platform::QueuePriority::Default, [=] {
        // The MD5 of the whole local file is computed off the main thread because it reads the
        // file.
        std::string md5 = platform::md5FileHex(path);
        platform::HttpResult reply = platform::HttpClient::postFormBlocking(
            url, upload_service::uploadFileinfoFields(id, title, desc, remote, md5),
            platform::seconds(upload_service::kPostTimeoutSeconds));
        self->context_->mainQueue()->post([self, reply] {
            if (!reply.ok())
                platform::logLine("uploadFileinfo failed: %s (HTTP %ld)", reply.error.c_str(), reply.status);
            // Even a reply that arrived without error fails the publish unless the service
            // confirms the registration.
            if (upload_service::registrationConfirmed(reply))
                self->BasePublisher::stopPublish();
            else
                self->fail();
        });
    });
}

}  // namespace tavrix
