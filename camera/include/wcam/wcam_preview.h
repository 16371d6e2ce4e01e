// WcamPreview: the live preview stream. A thin public object that forwards to its implementation.
#pragma once

class WcamPreview_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamPreview {
public:
    explicit WcamPreview(WcamPreview_pimpl *impl) : impl_(impl) {}
    WcamPreview(const WcamPreview &) = delete;
    WcamPreview &operator=(const WcamPreview &) = delete;

private:
    [[maybe_unused]] WcamPreview_pimpl *impl_; // owned by the session's implementation
};
