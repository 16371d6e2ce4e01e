// The demo camera: when no camera is configured the application runs a simulated camera on
// 127.0.0.1 and connects to it, so the camera side works on any machine. The program provides
// the simulator behind this seam; the application only starts, points at and stops it.
#pragma once

#include <tavrix_app/session/sdk_session.h>

#include <platform/app_settings.h>

#include <optional>

namespace tavrix {

class DemoCamera {
public:
    virtual ~DemoCamera() = default;
    /// Starts the simulated camera on 127.0.0.1 (ports of its own); its endpoint, or nullopt
    /// when it cannot start.
    virtual std::optional<CameraEndpoint> start() = 0;
    /// Stops it; safe when it does not run.
    virtual void stop() = 0;
};

/// "camera_demo": "1" on, "0" off, "auto" (default) on exactly when settings.json sets none of
/// camera_address, camera_ptpip_port, camera_ftp_port and camera_rtsp_port.
bool demoCameraWanted(const platform::AppSettings &settings);

/// Starts `camera` when the settings want it and points `session` at it; true when it runs.
bool startDemoCamera(DemoCamera &camera, const platform::AppSettings &settings, SDKSession &session);

/// At exit: tears `session` down, then stops `camera`.
void stopDemoCamera(DemoCamera &camera, SDKSession &session);

}  // namespace tavrix
