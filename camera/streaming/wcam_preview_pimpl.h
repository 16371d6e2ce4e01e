// WcamPreview_pimpl: the implementation behind WcamPreview. The live preview stream.
#pragma once

class WcamSession_pimpl;

class WcamPreview_pimpl {
public:
    explicit WcamPreview_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamPreview_pimpl() = default;
    WcamPreview_pimpl(const WcamPreview_pimpl &) = delete;
    WcamPreview_pimpl &operator=(const WcamPreview_pimpl &) = delete;

    /// Stops the live preview stream; nothing to stop while the stream side holds no preview.
    void stop();

    WcamSession_pimpl *session() const { return session_; }

private:
    WcamSession_pimpl *session_; // the owning session
};
