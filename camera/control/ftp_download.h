// FtpDownload: one camera file fetched over the camera's FTP server into a local file, with
// resume from the local file's size and a cancel flag. libcurl does the FTP work; each
// download owns its own easy handle, so downloads of different sessions run side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "stream_clock.h"

namespace wcam {

/// Results of FtpDownload::download. Non-zero means failure; the positive values are the
/// transfer's own outcomes and the negative ones the library's codes.
enum FtpResult : int {
    kFtpOk = 0,
    kFtpTransferFailed = 1, ///< the transfer failed or was cancelled; the partial file stays
    kFtpLocalOpen = 2,      ///< the local file could not be opened
    kFtpLocalSeek = 3,      ///< the local file could not be positioned at the resume offset
    kFtpLocalWrite = 4,     ///< the local file could not be written (a full disk); the partial file stays
    kFtpRestRefused = 7,    ///< the server refused REST (download() restarts from 0 by itself)
};

/// True when `cameraPath` holds a CR, LF or NUL, which would end the FTP command early.
bool ftpPathHasControlBreak(const std::string &cameraPath);

/// The file's size in an FTP reply line ("213 <digits>", what SIZE answers; what follows the
/// digits is ignored), or -1 for any other line. The download's reading of the server's replies,
/// kept apart for its fuzz target.
int64_t ftpSizeReply(std::string_view line);

/// The path the server is asked for: `cameraPath` made absolute ("/" and the path without its
/// leading "/"), as libcurl sends it in RETR for the URL of ftpUrlFor.
std::string ftpServerPath(const std::string &cameraPath);

/// The URL for `cameraPath` on `host`:`port`: "ftp://host:port/%2F" then each path segment
/// escaped, so that with the no-CWD method the server is asked for the absolute path.
std::string ftpUrlFor(const std::string &host, uint16_t port, const std::string &cameraPath);

class FtpDownload {
public:
    /// A transfer that receives nothing for this long (on the download's clock) has lost its
    /// camera: it ends as failed instead of waiting for ever. A camera that falls silent keeps
    /// its connections open, so no socket error ends it.
    static constexpr int64_t kStallUs = 20'000'000;
    /// The most a download takes of a file that both the listing and the SIZE reply call empty
    /// (or whose SIZE is not answered): a camera file with content listed as 0 bytes is a lie,
    /// and this keeps it from filling the disk.
    static constexpr int64_t kUnannouncedCapBytes = 4 * 1024 * 1024;

    /// Logs in as the camera's factory account and bounds stalls on the steady clock.
    FtpDownload();
    /// Logs in as `user` (the password is never logged) and bounds stalls on `clock` (null: the
    /// steady clock); the session gives its options' account and clock.
    FtpDownload(std::string user, std::string password, std::shared_ptr<StreamClock> clock);
    ~FtpDownload() = default;
    FtpDownload(const FtpDownload &) = delete;
    FtpDownload &operator=(const FtpDownload &) = delete;

    /// Downloads `cameraPath` from `host` into `localPath`, resuming from the local file's size.
    /// `remoteSize` is the file's size when known (0: unknown, the server's SIZE answers).
    /// A local file as long as the remote one is complete (0, no transfer); a longer one is
    /// truncated and fetched again. A refused REST deletes the local file and starts over.
    /// The transfer takes no more than announced: `remoteSize`, else the SIZE reply, else
    /// kUnannouncedCapBytes; the data connection is read to its end, so a camera that goes on
    /// past that size fails the download whatever its SIZE reply said. With `remoteSize` given it
    /// succeeds only with exactly that many bytes and the server's 226.
    /// Returns kFtpOk, kFtpTransferFailed (also when cancelled or stalled: nothing for kStallUs,
    /// or the file ended short of `remoteSize`), kFtpLocalOpen, kFtpLocalSeek, kFtpLocalWrite,
    /// WCAM_ERR_OPERATION_FAILED (the camera sent, or its SIZE reply stated, more than announced;
    /// the local file is removed), WCAM_ERR_FAILED (connect, greeting, login or connect
    /// time-out) or WCAM_ERR_INVALID_PATH (CR, LF or NUL in the path; nothing is sent). `localError`, when
    /// given, receives the system's error of a failed local open, seek or write (0 otherwise).
    /// A failed transfer leaves what it received in the local file; the local file is opened
    /// (created or truncated) only when data arrives, so a failure before that (connect, login,
    /// missing camera file) leaves an existing local file as it was and creates none.
    /// `stop`, when given, is the caller's own cancel of this one download: set before the call
    /// or at any time during it, it ends the download like cancel() (before any connection when
    /// it is set already), and unlike cancel() no later download sees it.
    int download(const std::string &host, uint16_t port, const std::string &cameraPath,
                 const std::string &localPath, uint64_t remoteSize, int connectTimeoutSeconds,
                 int *localError = nullptr, const std::atomic<bool> *stop = nullptr);

    /// Makes a running download() end with kFtpTransferFailed at its next progress check. The
    /// flag is cleared when the next download() starts, so a cancel made just before a download
    /// starts is lost: a caller that cannot rule that out gives download() its own `stop`.
    void cancel() { abort_ = true; }
    bool isCancelled() const { return abort_; }

private:
    int transferOnce(const std::string &url, const std::string &serverPath, const std::string &localPath,
                     int64_t offset, uint64_t remoteSize, int connectTimeoutSeconds, const std::atomic<bool> *stop,
                     int &localError);

    const std::string user_;
    const std::string password_;
    const std::shared_ptr<StreamClock> clock_;  // never null
    std::atomic<bool> abort_{false};
};

} // namespace wcam
