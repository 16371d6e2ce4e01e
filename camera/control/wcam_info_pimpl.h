// WcamInfo_pimpl: the implementation behind WcamInfo. Camera and library information.
#pragma once

class WcamSession_pimpl;

class WcamInfo_pimpl {
public:
    explicit WcamInfo_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamInfo_pimpl() = default;
    WcamInfo_pimpl(const WcamInfo_pimpl &) = delete;
    WcamInfo_pimpl &operator=(const WcamInfo_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
};
