// WcamPlayback_pimpl: the implementation behind WcamPlayback. Listing, deleting and the small
// images go through the session's PTP client; whole files over the camera's FTP server.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <wcam/wcam_file.h>
#include <wcam/wcam_frame_buffer.h>

#include "ftp_download.h"

class WcamSession_pimpl;

/// Buffer minimum of a thumbnail request.
inline constexpr int kThumbnailBufferMin = 38400;

class WcamPlayback_pimpl {
public:
    explicit WcamPlayback_pimpl(WcamSession_pimpl *session);
    virtual ~WcamPlayback_pimpl();
    WcamPlayback_pimpl(const WcamPlayback_pimpl &) = delete;
    WcamPlayback_pimpl &operator=(const WcamPlayback_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

    int listFiles(int typeMask, std::vector<WcamFile> &files);
    int downloadFile(WcamFile *file, const std::string &localPath, int *localError, const std::atomic<bool> *stop);
    int cancelFileDownload();
    int deleteFile(WcamFile *file);
    int getThumbnail(WcamFile *file, WcamFrameBuffer *buffer);
    int getQuickview(WcamFile *file, WcamFrameBuffer *buffer);
    int closeFileTransChannel();

    /// Merges `incoming` into `files` by date, newest first; equal dates keep arrival order.
    static void mergeByDate(std::vector<WcamFile> &files, const std::vector<WcamFile> &incoming);

private:
    int downloadPicture(WcamFile *file, int kind, WcamFrameBuffer *buffer);
    bool waitFtpServer(const std::atomic<bool> *stop);

    WcamSession_pimpl *session_; // the owning session
    int timeout_;                // seconds the card's listing may take
    bool channelOpen_ = false;   // guarded by the session's file-transfer mutex
    wcam::FtpDownload ftp_;      // this session's download and its cancel flag
};
