// The camera as the application's upper layers reach it: one port over the session object,
// handed to every screen, flow and operation in the application's context instead of each
// asking the session's process-wide accessor. `main` makes the one port over the session; a test
// gives the same session object (it is the process's one) through a context of its own.
#pragma once

#include <tavrix_app/session/sdk_session.h>

namespace tavrix {

class CameraPort {
public:
    explicit CameraPort(SDKSession &session) : session_(session) {}
    CameraPort(const CameraPort &) = delete;
    CameraPort &operator=(const CameraPort &) = delete;

    /// The session: connection, listeners, value lists, the wrappers of the current library
    /// session. Any thread, as the session's own rules say.
    SDKSession &session() const { return session_; }

private:
    SDKSession &session_;
};

}  // namespace tavrix
