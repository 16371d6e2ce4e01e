// WcamProperty: the camera's properties. A thin public object that forwards to its implementation.
#pragma once

class WcamProperty_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamProperty {
public:
    explicit WcamProperty(WcamProperty_pimpl *impl) : impl_(impl) {}
    WcamProperty(const WcamProperty &) = delete;
    WcamProperty &operator=(const WcamProperty &) = delete;

private:
    [[maybe_unused]] WcamProperty_pimpl *impl_; // owned by the session's implementation
};
