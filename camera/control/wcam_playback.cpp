// WcamPlayback and its implementation: the camera's file list, downloads over FTP, deletes,
// thumbnails and quick views.
#include <wcam/wcam_playback.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include <wcam/wcam_error.h>

#include "api_scope.h"
#include "ftp_settings.h"
#include "mode_manager.h"
#include "ptp_client.h"
#include "sdk_log.h"
#include "socket_util.h"
#include "unique_fd.h"
#include "wcam_playback_pimpl.h"

#include <algorithm>
#include <iterator>
#include "wcam_session_pimpl.h"

using namespace wcam;

namespace {

constexpr int kFilesMode = 2;

// True when something accepts TCP connections on `port` of `address`.
bool portReachable(int sessionId, int connectionMode, const std::string &address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1)
        return false;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.isValid())
        return false;
    return connectWithTimeout(sessionId, connectionMode, fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
}

} // namespace

WcamPlayback_pimpl::WcamPlayback_pimpl(WcamSession_pimpl *session)
    // The card's listing, the one call timed by this, is a long wait: a camera answers it only
    // once the files it is still writing (a recording just stopped) are on the card.
    : session_(session), timeout_(longSocketTimeout(session ? session->getConnectionMode() : 0)),
      ftp_(session ? wcam::FtpDownload(session->options().ftpUser, session->options().ftpPassword, session->clock())
                   : wcam::FtpDownload())
{
}

WcamPlayback_pimpl::~WcamPlayback_pimpl()
{
    if (channelOpen_)
        closeFileTransChannel();
}

void WcamPlayback_pimpl::mergeByDate(std::vector<WcamFile> &files, const std::vector<WcamFile> &incoming)
{
    // std::string compares byte-wise (as unsigned char) and a proper prefix is smaller.
    auto newer = [](const WcamFile &a, const WcamFile &b) { return b.getDate() < a.getDate(); };
    if (std::is_sorted(files.begin(), files.end(), newer)) {
        // With the caller's list newest first (an empty one, as a fresh listing has), inserting each
        // file after every entry at least as new as it is a stable merge: entries of equal date keep
        // the caller's ones first and the incoming ones in arrival order. A card of thousands of
        // files merges in n log n instead of one walk of the list per file.
        std::vector<WcamFile> sorted(incoming);
        std::stable_sort(sorted.begin(), sorted.end(), newer);
        std::vector<WcamFile> merged;
        merged.reserve(files.size() + sorted.size());
        std::merge(files.begin(), files.end(), sorted.begin(), sorted.end(), std::back_inserter(merged), newer);
        files = std::move(merged);
        return;
    }
    for (const WcamFile &file : incoming) {
        const std::string date = file.getDate();
        auto it = files.begin();
        // std::string compares byte-wise (as unsigned char) and a proper prefix is smaller.
        while (it != files.end() && !(it->getDate() < date))
            ++it;
        files.insert(it, file);
    }
}

int WcamPlayback_pimpl::listFiles(int typeMask, std::vector<WcamFile> &files)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("listFiles");
    if (int rc = session_->changeCameraMode(kFilesMode); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    std::vector<WcamFile> found;
    if (int rc = client->listFiles(typeMask, found, timeout_); rc != 0)
        return rc;
    mergeByDate(files, found);
    return WCAM_OK;
}

bool WcamPlayback_pimpl::waitFtpServer(const std::atomic<bool> *stop)
{
    const uint16_t port = session_->options().ftpPort;
    sdkLog(kChannelSdk, kLevelInfo, "playback", "<<< Wait ftp Server Ready >>>");
    for (int i = 0; i < 100; ++i) {
        if (stop && stop->load())
            return false;  // the download was cancelled before its transfer began
        if (portReachable(session_->getSessionId(), session_->getConnectionMode(), session_->getPeerAddress(), port)) {
            sdkLog(kChannelSdk, kLevelInfo, "playback", "<<< ftp Server Ready on port %d >>>", port);
            return true;
        }
        session_->clock()->sleepFor(std::chrono::milliseconds(100));
        sdkLog(kChannelSdk, kLevelInfo, "playback",
               "<<< ftp Server no Ready on port[%d], sleep 100ms & check again >>>", port);
    }
    sdkLog(kChannelSdk, kLevelInfo, "playback", "<<< ftp Server no Ready on port[%d], in %d ms >>>", port, 1000000);
    return false;
}

int WcamPlayback_pimpl::downloadFile(WcamFile *file, const std::string &localPath, int *localError,
                                     const std::atomic<bool> *stop)
{
    ApiScope scope("downloadFile");
    if (!file)
        return WCAM_ERR_INVALID_ARGUMENT;
    const std::string cameraPath = file->getPath();
    if (ftpPathHasControlBreak(cameraPath))
        return WCAM_ERR_INVALID_PATH;
    std::lock_guard lock(session_->fileTransferMutex());
    if (session_->getConnectionMode() == 2 && !waitFtpServer(stop))
        return stop && stop->load() ? int(kFtpTransferFailed) : int(WCAM_ERR_FAILED);
    return ftp_.download(session_->getPeerAddress(), session_->options().ftpPort, cameraPath, localPath, file->getSize(),
                         longSocketTimeout(session_->getConnectionMode()), localError, stop);
}

int WcamPlayback_pimpl::cancelFileDownload()
{
    ApiScope scope("cancelFileDownload");
    ftp_.cancel();
    return WCAM_OK;
}

int WcamPlayback_pimpl::deleteFile(WcamFile *file)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("deleteFile");
    if (!file)
        return WCAM_ERR_INVALID_ARGUMENT;
    if (int rc = session_->changeCameraMode(kFilesMode); rc != 0)
        return rc;
    PTPClient *client = session_->getPTPClient();
    return client && client->deleteObject(file->getHandle()) ? WCAM_OK : WCAM_ERR_FAILED;
}

int WcamPlayback_pimpl::getThumbnail(WcamFile *file, WcamFrameBuffer *buffer)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("getThumbnail");
    return downloadPicture(file, kImageKindThumbnail, buffer);
}

int WcamPlayback_pimpl::getQuickview(WcamFile *file, WcamFrameBuffer *buffer)
{
    std::lock_guard lock(session_->ptpClientMutex());
    ApiScope scope("getQuickview");
    return downloadPicture(file, kImageKindQuickView, buffer);
}

int WcamPlayback_pimpl::downloadPicture(WcamFile *file, int kind, WcamFrameBuffer *buffer)
{
    // Refuse before any camera traffic: there is nothing to fill.
    if (!file || !buffer || !buffer->getBuffer())
        return WCAM_ERR_INVALID_ARGUMENT;
    if (int rc = session_->changeCameraMode(kFilesMode); rc != 0) {
        sdkLog(kChannelPtp, kLevelInfo, "C++ API", "API OUT: %s", "downloadPicture");
        return rc;
    }
    PTPClient *client = session_->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    if (kind == kImageKindObject && file->getSize() == 0) {
        int size = client->getImageSize(file, kImageKindObject);
        file->setSize(size < 0 ? UINT64_MAX : uint64_t(size));
    }
    const int bufferSize = buffer->getBufferSize();
    if ((kind == kImageKindObject && uint64_t(bufferSize) < file->getSize()) ||
        (kind == kImageKindThumbnail && bufferSize < kThumbnailBufferMin))
        return WCAM_ERR_BUFFER_TOO_SMALL;

    ModeManager *modes = session_->getModeManager();
    if (modes)
        modes->setCameraBusy(true);
    unsigned written = 0;
    int rc = client->downloadToBuffer(file->getHandle(), file->getPath(), kind, buffer->getBuffer(), bufferSize,
                                      &written);
    if (rc == 0 && !buffer->setFrameSize(int(written)))
        rc = WCAM_ERR_BUFFER_TOO_SMALL;
    if (modes)
        modes->setCameraBusy(false);
    return rc;
}

int WcamPlayback_pimpl::closeFileTransChannel()
{
    ApiScope scope("closeFileTransChannel");
    std::lock_guard lock(session_->fileTransferMutex());
    if (channelOpen_) {
        // No operation keeps a connection open between calls; nothing is left to close.
        channelOpen_ = false;
    } else {
        sdkLog(kChannelSdk, kLevelInfo, "playback", "the channel is close");
    }
    return WCAM_OK;
}

int WcamPlayback::listFiles(int typeMask, std::vector<WcamFile> &files) { return impl_->listFiles(typeMask, files); }
int WcamPlayback::downloadFile(WcamFile *file, std::string localPath, int *localError, const std::atomic<bool> *stop)
{
    if (localError)
        *localError = 0;
    return impl_->downloadFile(file, localPath, localError, stop);
}
int WcamPlayback::cancelFileDownload() { return impl_->cancelFileDownload(); }
int WcamPlayback::deleteFile(WcamFile *file) { return impl_->deleteFile(file); }
int WcamPlayback::getThumbnail(WcamFile *file, WcamFrameBuffer *buffer) { return impl_->getThumbnail(file, buffer); }
int WcamPlayback::getQuickview(WcamFile *file, WcamFrameBuffer *buffer) { return impl_->getQuickview(file, buffer); }
