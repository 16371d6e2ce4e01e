// The library's own listeners: they keep the session, the configuration and the mode manager
// in step with what the camera announces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <wcam/wcam_event.h>

class WcamSession_pimpl;

namespace wcam {

class ModeManager;

/// Event 74 from the camera (int 1 = 1): marks the session disconnected; the connection watch
/// then ends the live preview. Tolerates a session whose implementation objects do not exist yet.
class ConnectionDisconnectedListener : public WcamListener {
public:
    explicit ConnectionDisconnectedListener(WcamSession_pimpl *session) : session_(session) {}
    void onEvent(WcamEvent *event) override;

private:
    WcamSession_pimpl *session_;
};

/// The process-wide firmware-update signal that event 96 wakes.
class FwUpdateSignal {
public:
    static FwUpdateSignal &instance();
    void notifyOne();
    /// Waits for a signal until the deadline; true when one came (counted, so none is lost).
    bool waitFor(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    int pending_ = 0;
};

/// Event 96: wakes one waiter of the firmware-update signal.
class FwUpdateCheckListener : public WcamListener {
public:
    void onEvent(WcamEvent *event) override;
};

/// Event 35: puts back the poll interval that was current when the listener was built.
class CaptureCompleteListener : public WcamListener {
public:
    explicit CaptureCompleteListener(double pollInterval) : pollInterval_(pollInterval) {}
    void onEvent(WcamEvent *event) override;

private:
    double pollInterval_;
};

/// Event 33: recording started (mode 17).
class MovieRecordStartListener : public WcamListener {
public:
    explicit MovieRecordStartListener(ModeManager *modes) : modes_(modes) {}
    void onEvent(WcamEvent *event) override;

private:
    ModeManager *modes_;
};

/// Event 34: recording stopped (mode 1).
class MovieRecordStopListener : public WcamListener {
public:
    explicit MovieRecordStopListener(ModeManager *modes) : modes_(modes) {}
    void onEvent(WcamEvent *event) override;

private:
    ModeManager *modes_;
};

/// Event 81: a time-lapse ended (still: mode 3; video: mode 1).
class TimeLapseStopListener : public WcamListener {
public:
    explicit TimeLapseStopListener(ModeManager *modes) : modes_(modes) {}
    void onEvent(WcamEvent *event) override;

private:
    ModeManager *modes_;
};

} // namespace wcam
