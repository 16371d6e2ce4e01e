// WcamPlayback: the camera's files: listing, download, delete, thumbnails and quick views.
// A thin public object that forwards to its implementation.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <wcam/wcam_file.h>
#include <wcam/wcam_frame_buffer.h>

class WcamPlayback_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamPlayback {
public:
    explicit WcamPlayback(WcamPlayback_pimpl *impl) : impl_(impl) {}
    WcamPlayback(const WcamPlayback &) = delete;
    WcamPlayback &operator=(const WcamPlayback &) = delete;

    /// Merges the camera's files of the type bits in `typeMask` into `files`, newest first
    /// (entries already in `files` take part). Returns 0, a mode change's code, or the
    /// client's code (WCAM_ERR_FAILED, WCAM_ERR_NO_SD_CARD, WCAM_ERR_PTP_OPERATION).
    int listFiles(int typeMask, std::vector<WcamFile> &files);
    /// Downloads the file over the camera's FTP server into `localPath`, resuming from the local
    /// file's size. Non-zero means failure: WCAM_ERR_INVALID_ARGUMENT null file,
    /// WCAM_ERR_INVALID_PATH a path with CR, LF or NUL, WCAM_ERR_FAILED server not reachable or
    /// login failed, 1 transfer failed or cancelled, 2 local file not openable, 3 seek failed, 4
    /// local file not writable (a full disk), WCAM_ERR_OPERATION_FAILED the camera sent more
    /// than it announced (its listed size, else its SIZE reply, else 4 MiB for a file both call
    /// empty; the local file is removed). Otherwise a failed download keeps what it received; the
    /// next call resumes from it. `localError`, when given, receives the system's error (errno) of a
    /// failed local open, seek or write, and 0 otherwise. `stop`, when given, is the caller's own
    /// cancel of this one download (the caller owns it and keeps it alive for the call): set
    /// before the call or at any time during it, it ends the download with 1 (before any
    /// connection when it is set already); no other download sees it.
    int downloadFile(WcamFile *file, std::string localPath, int *localError = nullptr,
                     const std::atomic<bool> *stop = nullptr);
    /// Makes this session's running download end with 1; takes no lock. Returns 0. A download
    /// that has not yet begun its transfer clears it as it begins: a caller that may cancel
    /// just before a download starts gives downloadFile its own `stop`.
    int cancelFileDownload();
    /// 0 deleted, WCAM_ERR_FAILED refused, WCAM_ERR_INVALID_ARGUMENT null file, or a mode change's
    /// code.
    int deleteFile(WcamFile *file);
    /// Thumbnail into `buffer` (at least 38400 bytes): 0, WCAM_ERR_BUFFER_TOO_SMALL,
    /// WCAM_ERR_INVALID_ARGUMENT (null file or buffer), WCAM_ERR_GENERIC, or a mode change's code.
    int getThumbnail(WcamFile *file, WcamFrameBuffer *buffer);
    /// Quick-view image into `buffer`: 0, WCAM_ERR_PTP_OPERATION (also for a buffer too small),
    /// WCAM_ERR_INVALID_ARGUMENT, WCAM_ERR_FAILED, or a mode change's code.
    int getQuickview(WcamFile *file, WcamFrameBuffer *buffer);

private:
    WcamPlayback_pimpl *impl_; // owned by the session's implementation
};
