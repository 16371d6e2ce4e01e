// WcamVideoPlayback: playback of a camera video as a stream. A thin public object that forwards to its implementation.
#pragma once

class WcamVideoPlayback_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamVideoPlayback {
public:
    explicit WcamVideoPlayback(WcamVideoPlayback_pimpl *impl) : impl_(impl) {}
    WcamVideoPlayback(const WcamVideoPlayback &) = delete;
    WcamVideoPlayback &operator=(const WcamVideoPlayback &) = delete;

private:
    [[maybe_unused]] WcamVideoPlayback_pimpl *impl_; // owned by the session's implementation
};
