// WcamControl: capture, recording, time-lapse and storage control. A thin public object that forwards to its implementation.
#pragma once

class WcamControl_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamControl {
public:
    explicit WcamControl(WcamControl_pimpl *impl) : impl_(impl) {}
    WcamControl(const WcamControl &) = delete;
    WcamControl &operator=(const WcamControl &) = delete;

private:
    [[maybe_unused]] WcamControl_pimpl *impl_; // owned by the session's implementation
};
