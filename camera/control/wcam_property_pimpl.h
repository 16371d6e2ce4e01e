// WcamProperty_pimpl: the implementation behind WcamProperty. The camera's properties.
#pragma once

class WcamSession_pimpl;

class WcamProperty_pimpl {
public:
    explicit WcamProperty_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamProperty_pimpl() = default;
    WcamProperty_pimpl(const WcamProperty_pimpl &) = delete;
    WcamProperty_pimpl &operator=(const WcamProperty_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
};
