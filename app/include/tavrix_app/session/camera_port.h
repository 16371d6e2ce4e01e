// The camera as the application's upper layers reach it: one port over the session object,
// handed to every screen, flow and operation in the application's context instead of each
// asking the session's process-wide accessor. `main` makes the one port over the session; a test
// gives the same session object (it is the process's one) through a context of its own.
//
// The stream handles. A user that runs a stream or a transfer (the live view's pump, the camera
// file player, a download) takes its handle from the port once, when it starts, and uses it for
// every frame or file after: its frames look nothing up in the session and take none of its
// locks. A handle is the wrapper of the library session current when it was taken, kept alive for
// as long as the user holds it. When that session is torn down (a disconnect, the camera lost)
// the wrapper is released with it: the calls inside it are waited for (a download cancelled, a
// playback stopped first) and every later call gives its neutral result (no frame, false), so a
// pump ends as on a stream that stopped. A user that starts again takes a new handle.
#pragma once

#include <tavrix_app/session/sdk_session.h>

#include <memory>
#include <mutex>

namespace tavrix {

class CameraPort {
public:
    explicit CameraPort(SDKSession &session) : session_(session) {}
    CameraPort(const CameraPort &) = delete;
    CameraPort &operator=(const CameraPort &) = delete;

    /// The session: connection, listeners, value lists, the wrappers of the current library
    /// session. Any thread, as the session's own rules say.
    SDKSession &session() const { return session_; }

    /// Whether the camera answers a small question now (its battery level, read from the camera
    /// each time and answered while it captures too); a session that is gone answers nothing.
    /// Blocking for as long as the library waits for an answer: background threads.
    bool answers() const
    {
        const auto control = session_.mCameraControl();
        return control && control->getCurrentBatteryLevel().has_value() && session_.checkWifiConnection();
    }

    // ---- Stream handles: taken once when a user starts; never null. Any thread. ----

    /// The live preview stream (its start, frames, format and stop).
    std::shared_ptr<PreviewStream> previewStream() const { return session_.mPreviewStream(); }
    /// The playback of a camera file (its play, frames, pause, seek and stop).
    std::shared_ptr<VideoPlayback> videoPlayback() const { return session_.mVideoPlayback(); }
    /// The camera's files (downloads and their cancel, deletes).
    std::shared_ptr<CameraFileOperation> fileOperation() const { return session_.mFileOperation(); }

private:
    SDKSession &session_;
};

/// A user's stream handle between its starts: renew() takes a new one from the port (at a
/// start), held() gives the one taken last (taking one first when none was). Any thread.
template <typename Handle> class HeldHandle {
public:
    using Take = std::shared_ptr<Handle> (CameraPort::*)() const;
    HeldHandle(std::shared_ptr<CameraPort> camera, Take take) : camera_(std::move(camera)), take_(take) {}

    std::shared_ptr<Handle> renew()
    {
        std::shared_ptr<Handle> taken = ((*camera_).*take_)();
        std::lock_guard lock(mutex_);
        handle_ = taken;
        return taken;
    }
    std::shared_ptr<Handle> held()
    {
        std::lock_guard lock(mutex_);
        if (!handle_)
            handle_ = ((*camera_).*take_)();
        return handle_;
    }

private:
    const std::shared_ptr<CameraPort> camera_;
    const Take take_;
    std::mutex mutex_;  // guards handle_
    std::shared_ptr<Handle> handle_;
};

}  // namespace tavrix
