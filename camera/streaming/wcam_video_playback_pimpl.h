// WcamVideoPlayback_pimpl: the implementation behind WcamVideoPlayback. Playback of a camera video as a stream.
#pragma once

class WcamSession_pimpl;

class WcamVideoPlayback_pimpl {
public:
    explicit WcamVideoPlayback_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamVideoPlayback_pimpl() = default;
    WcamVideoPlayback_pimpl(const WcamVideoPlayback_pimpl &) = delete;
    WcamVideoPlayback_pimpl &operator=(const WcamVideoPlayback_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
};
