// WcamPlayback_pimpl: the implementation behind WcamPlayback. The camera's files: listing, download, delete, thumbnails.
#pragma once

class WcamSession_pimpl;

class WcamPlayback_pimpl {
public:
    explicit WcamPlayback_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamPlayback_pimpl() = default;
    WcamPlayback_pimpl(const WcamPlayback_pimpl &) = delete;
    WcamPlayback_pimpl &operator=(const WcamPlayback_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
};
