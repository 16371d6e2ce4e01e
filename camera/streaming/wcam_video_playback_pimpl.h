// WcamVideoPlayback_pimpl: the implementation behind WcamVideoPlayback. A camera file becomes a
// stream path; formats, frames and teardown are those of its own preview part; the controls go
// to the session's streaming client.
//
// Locks: play, getLength, pause and resume hold the PTP-client mutex; stop and seek hold the
// audio-frame, video-frame and PTP-client mutexes, taken in that order.
#pragma once

#include <string>
#include <vector>

#include <wcam/wcam_file.h>

#include "wcam_preview_pimpl.h"

class WcamSession_pimpl;

class WcamVideoPlayback_pimpl {
public:
    explicit WcamVideoPlayback_pimpl(WcamSession_pimpl *session) : preview_(session), session_(session) {}
    virtual ~WcamVideoPlayback_pimpl() = default;
    WcamVideoPlayback_pimpl(const WcamVideoPlayback_pimpl &) = delete;
    WcamVideoPlayback_pimpl &operator=(const WcamVideoPlayback_pimpl &) = delete;

    int play(const WcamFile &file);
    /// The play without the mutex: `remote` false plays the path as a local file.
    int innerPlay(const WcamFile &file, int reserved, int disableAudio, bool remote);
    int stop();

    bool containsVideoStream() { return preview_.containsVideoStream(); }
    bool containsAudioStream() { return preview_.containsAudioStream(); }
    int getVideoFormat(WcamVideoFormat *format) { return preview_.getVideoFormat(format); }
    int getAudioFormat(WcamAudioFormat *format) { return preview_.getAudioFormat(format); }
    int getNextVideoFrame(WcamFrameBuffer *frame) { return preview_.getNextVideoFrame(frame); }
    int getNextAudioFrame(WcamFrameBuffer *frame) { return preview_.getNextAudioFrame(frame); }

    int getLength(double *seconds);
    int pause();
    int resume();
    int seek(double seconds);

    bool isStreaming() const { return preview_.isStreaming(); }
    WcamSession_pimpl *session() const { return session_; }

    /// The stream path of a camera file: "/" and the path without its first character;
    /// empty for a path under 2 characters.
    static std::string streamPathOf(const std::string &cameraPath);

private:
    WcamPreview_pimpl preview_;  // its stop list is unused; its size stays 0
    WcamSession_pimpl *session_; // the owning session
    const std::vector<int> keepModes_ = {3, 2};
};
