// Upload of one local file to an FTP URL over libcurl's easy interface, with resume and retries.
//
// FtpUpload is one upload: its record (file, progress, cancel flag), its lock and its account
// belong to it, so uploads of different callers never share state. The ftp_upload_* functions are
// the publisher's entry points over it: they keep the account between uploads and run one upload
// at a time in the process (a second caller waits for the first), whose progress and cancel they
// reach. libcurl's global state is made once per process and never torn down here, so the account
// calls never disturb a running upload.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

/// The account an upload logs in with (both given separately to libcurl, so any character of the
/// user name is kept).
struct FtpAccount {
    std::string user;
    std::string password;
};

/// One upload. run() works on the calling thread until the upload ends; progress and cancel from
/// any thread.
class FtpUpload {
public:
    /// Without an account run() fails (1) once the file is open.
    explicit FtpUpload(std::optional<FtpAccount> account);
    FtpUpload(const FtpUpload &) = delete;
    FtpUpload &operator=(const FtpUpload &) = delete;

    /// Uploads as ftp_upload_file describes, with the same results. A second call (also from
    /// another thread) waits for the first and uploads again from the start.
    int run(const char *url, const char *path, long timeoutSeconds, int tries);
    /// Stops the upload at its next read; no further try is made. A cancel before run() starts is
    /// forgotten when it does.
    void cancel() { record_.cancelled = 1; }
    /// Bytes handed to libcurl so far and the file's size.
    std::int64_t sent() const { return record_.sent.load(); }
    std::int64_t size() const { return record_.size.load(); }
    /// Percent of the file handed to libcurl, truncated; 0 while the size is below 1.
    int percent() const;

    /// What the read callback works on. `file` belongs to the thread in run() (which holds
    /// runMutex_); the counters are read by progress timers and the flags set by other threads,
    /// so they are atomic.
    struct Record {
        std::FILE *file = nullptr;
        std::atomic<std::int64_t> sent{0};
        std::atomic<std::int64_t> size{0};
        std::atomic<int> cancelled{0};
        std::atomic<bool> readError{false};
    };

private:
    const std::optional<FtpAccount> account_;
    std::mutex runMutex_;  // one run at a time; guards record_.file
    Record record_;
};

/// Keeps the account for later uploads. Returns -1 when either is missing, else 0. Safe during
/// an upload: the running one keeps the account it started with.
int ftp_upload_init(const char *user, const char *password);
/// Forgets the account; a running upload is not touched.
void ftp_upload_release();
/// Percent of the running (or, between uploads, the last) upload's file handed to libcurl,
/// truncated; 0 while the size is below 1 and before the first upload.
int ftp_upload_percent();
/// The same for given counts.
int ftp_upload_percent_of(std::int64_t sent, std::int64_t size);
/// Asks the running upload to stop at its next read; no further try is made. Nothing when none
/// runs.
void ftp_upload_cancel();

/// Uploads the file at `path` to `url` (an escaped ftp:// URL), making missing folders.
/// The first try stores from the start; each further try (up to `tries` in all) first asks the
/// server for the remote file's size, then appends from there (from the start, replacing the
/// remote file, when it is larger than the local one). `timeoutSeconds` bounds each wait for
/// a server response (0: libcurl's default).
/// Returns 0 when the file was sent or a cancel stopped it; 1 on a transfer, server or local
/// read failure (also when `tries` is 0 or less, or no account was set); -1 when the URL or path
/// is missing; -2 when the file cannot be opened (the system error goes to stderr); -3 when its
/// size cannot be read. With TAVRIX_LOOPBACK_ONLY set, a host outside 127.0.0.0/8 fails (1)
/// without a connection.
int ftp_upload_file(const char *url, const char *path, long timeoutSeconds, int tries);

/// Bytes handed to libcurl so far and the file's size (of the running or, between uploads, the
/// last upload).
std::int64_t ftp_upload_sent();
std::int64_t ftp_upload_size();

// libcurl callbacks, visible for tests and fuzzing.

/// Stores N of a "Content-Length: N" line (decimal digits only, up to INT64_MAX) in the int64
/// at `destination`; other lines leave it. Returns the line's length.
std::size_t ftp_upload_header_cb(char *line, std::size_t size, std::size_t count, void *destination);
/// Discards the server's data.
std::size_t ftp_upload_write_cb(char *data, std::size_t size, std::size_t count, void *);
/// Reads the next bytes of the upload's file (`record` is its FtpUpload::Record); aborts on a
/// cancel or a read error.
std::size_t ftp_upload_read_cb(char *buffer, std::size_t size, std::size_t count, void *record);

}  // namespace tavrix
