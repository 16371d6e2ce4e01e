// WcamState: the camera's state flags and current mode. A thin public object that forwards to its implementation.
#pragma once

class WcamState_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamState {
public:
    explicit WcamState(WcamState_pimpl *impl) : impl_(impl) {}
    WcamState(const WcamState &) = delete;
    WcamState &operator=(const WcamState &) = delete;

private:
    [[maybe_unused]] WcamState_pimpl *impl_; // owned by the session's implementation
};
