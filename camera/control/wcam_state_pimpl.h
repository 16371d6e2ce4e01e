// WcamState_pimpl: the implementation behind WcamState; reads the mode manager's flags.
#pragma once

class WcamSession_pimpl;

class WcamState_pimpl {
public:
    explicit WcamState_pimpl(WcamSession_pimpl *session) : session_(session) {}
    virtual ~WcamState_pimpl() = default;
    WcamState_pimpl(const WcamState_pimpl &) = delete;
    WcamState_pimpl &operator=(const WcamState_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

    bool isStreaming();
    bool isMovieRecording();
    bool isCameraBusy();
    bool isMoviePlaying();
    bool isTimeLapseStillOn();
    bool isTimeLapseVideoOn();

private:
    WcamSession_pimpl *session_; // the owning session
};
