// WcamControl_pimpl: the implementation behind WcamControl. Capture, recording, time-lapse and storage control.
#pragma once

class WcamSession_pimpl;

class WcamControl_pimpl {
public:
    explicit WcamControl_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamControl_pimpl() = default;
    WcamControl_pimpl(const WcamControl_pimpl &) = delete;
    WcamControl_pimpl &operator=(const WcamControl_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
};
