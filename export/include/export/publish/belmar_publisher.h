// The own service's publisher: uploads the file over FTP on a background queue, reports progress
// once a second, and registers the finished upload with a form post.
//
// Events, all on the main thread: onStart; onProgress each second; then onFailed ("upload_failed":
// missing file, no host, transfer, empty or unreadable file, refused or failed registration), or
// onCanceled (at the cancel and again when the transfer has wound down), or onFinished once the
// service has confirmed the registration.
#pragma once

#include <export/publish/publisher.h>

#include <tavrix_app/shell/app_context.h>

#include <platform/main_queue.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace tavrix {

class BelmarPublisher : public BasePublisher {
public:
    /// The wall clock the file and folder names are made from (tests inject one).
    using WallClock = std::function<std::time_t()>;

    /// `context` gives the settings, defaults and queues it uses.
    explicit BelmarPublisher(AppContextRef context);
    ~BelmarPublisher() override;

    void setWallClock(WallClock clock) { wallClock_ = std::move(clock); }

    /// Gives the upload routines the service account (settings "upload_ftp_user" and
    /// "upload_ftp_password").
    void initailParams() override;
    /// Makes the upload routines forget the account; a running upload goes on.
    void uninitial() override;

    void startPublish() override;
    void cancelPublish() override;
    /// The file is on the server: registers it; onFinished follows a confirmed registration.
    void stopPublish() override;

    /// Timer tick: reads the routines' percent and tells the listener.
    void updateProgress();
    /// Posts "uploadFileinfo" for the uploaded file (its MD5 is computed off the main thread).
    void sendNotificationToServer();

    int currentProgress() const { return currentProgress_; }
    const std::string &remoteFtpPath() const { return remoteFtpPath_; }
    /// The hour folder of now.
    std::string subDirName() const;

private:
    void finishTransfer(int result);
    void fail();

    const AppContextRef context_;  // never null
    WallClock wallClock_;
    std::unique_ptr<platform::Timer> mTimer_;
    int currentProgress_ = 0;
    std::string remoteFtpPath_;
    bool cancelRequested_ = false;  // main thread only
    bool running_ = false;          // main thread only: a transfer or registration is under way
};

}  // namespace tavrix
