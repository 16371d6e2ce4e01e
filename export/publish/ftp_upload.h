// Upload of one local file to an FTP URL over libcurl's easy interface, with resume and retries.
//
// One upload runs at a time in the process (a second caller waits for the first). The account
// is kept between uploads; progress and cancel are read and set from any thread. libcurl's
// global state is made once per process and never torn down here, so the account calls never
// disturb a running upload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrix {

/// Keeps the account for later uploads (both given separately to libcurl, so any character of
/// the user name is kept). Returns -1 when either is missing, else 0. Safe during an upload:
/// the running one keeps the account it started with.
int ftp_upload_init(const char *user, const char *password);
/// Forgets the account; a running upload is not touched.
void ftp_upload_release();
/// Percent of the file handed to libcurl, truncated; 0 while the size is below 1.
int ftp_upload_percent();
/// The same for given counts.
int ftp_upload_percent_of(std::int64_t sent, std::int64_t size);
/// Asks the running upload to stop at its next read; no further try is made.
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

/// Bytes handed to libcurl so far and the file's size (progress of the running upload).
std::int64_t ftp_upload_sent();
std::int64_t ftp_upload_size();

// libcurl callbacks, visible for tests and fuzzing.

/// Stores N of a "Content-Length: N" line (decimal digits only, up to INT64_MAX) in the int64
/// at `destination`; other lines leave it. Returns the line's length.
std::size_t ftp_upload_header_cb(char *line, std::size_t size, std::size_t count, void *destination);
/// Discards the server's data.
std::size_t ftp_upload_write_cb(char *data, std::size_t size, std::size_t count, void *);
/// Reads the next bytes of the running upload's file (`record` is the upload's record);
/// aborts on a cancel or a read error.
std::size_t ftp_upload_read_cb(char *buffer, std::size_t size, std::size_t count, void *record);

}  // namespace tavrix
