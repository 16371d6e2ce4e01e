// WcamState: what the session is doing now, from the mode manager's flags, without asking the
// camera. A thin public object that forwards to its implementation.
#pragma once

class WcamState_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it. The reads take no lock
/// and send nothing to the camera; each sees one value of its flag.
class WcamState {
public:
    explicit WcamState(WcamState_pimpl *impl) : impl_(impl) {}
    WcamState(const WcamState &) = delete;
    WcamState &operator=(const WcamState &) = delete;

    bool isStreaming();         ///< a live preview stream runs
    bool isMovieRecording();    ///< a movie recording runs
    bool isCameraBusy();        ///< a picture download runs
    bool isMoviePlaying();      ///< a camera-file playback stream runs
    bool isTimeLapseStillOn();  ///< a still time-lapse runs
    bool isTimeLapseVideoOn();  ///< a video time-lapse runs

private:
    WcamState_pimpl *impl_; // owned by the session's implementation
};
