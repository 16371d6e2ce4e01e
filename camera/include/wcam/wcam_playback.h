// WcamPlayback: the camera's files: listing, download, delete, thumbnails. A thin public object that forwards to its implementation.
#pragma once

class WcamPlayback_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamPlayback {
public:
    explicit WcamPlayback(WcamPlayback_pimpl *impl) : impl_(impl) {}
    WcamPlayback(const WcamPlayback &) = delete;
    WcamPlayback &operator=(const WcamPlayback &) = delete;

private:
    [[maybe_unused]] WcamPlayback_pimpl *impl_; // owned by the session's implementation
};
