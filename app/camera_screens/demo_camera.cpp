// Starting and stopping the demo camera.
#include <tavrix_app/camera_screens/demo_camera.h>

#include <platform/log.h>

namespace tavrix {

// "camera_demo" set to "1" forces the demo and "0" rules it out. Any other value falls through to
// whether a real camera is configured.
bool demoCameraWanted(const platform::AppSettings &settings)
{
    std::string mode = settings.get("camera_demo");
    if (mode == "1")
        return true;
    if (mode == "0")
        return false;
    // A settings file that gives any one of these four keys means a real camera is configured, so
    // there is no demo. If the file gives none of them, the demo is the default.
    for (const char *key : {"camera_address", "camera_ptpip_port", "camera_ftp_port", "camera_rtsp_port"})
        if (settings.fromFile(key))
            return false;
    return true;
}

bool startDemoCamera(DemoCamera &camera, const platform::AppSettings &settings, SDKSession &session)
{
    // Without the demo it only logs the configured endpoint and returns false, and the session's
    // endpoint is left as it was.
    if (!demoCameraWanted(settings)) {
        CameraEndpoint e = CameraEndpoint::fromSettings(settings);
        platform::logLine("camera at %s (PTP/IP %d, FTP %d, RTSP %d)", e.address.c_str(), e.ptpipPort, e.ftpPort,
                          e.rtspPort);
        return false;
    }
    // An empty result means the simulator failed to start. Then the session is not touched.
    std::optional<CameraEndpoint> endpoint = camera.start();
    if (!endpoint) {
        platform::logLine("demo camera: the simulator could not start");
        return false;
    }
    platform::logLine("demo camera: simulator on %s (PTP/IP %d, FTP %d, RTSP %d)", endpoint->address.c_str(),
                      endpoint->ptpipPort, endpoint->ftpPort, endpoint->rtspPort);
    // The session is pointed at the simulator only after a successful start. True tells the caller
    // the demo runs.
    session.setEndpoint(*endpoint);
    return true;
}

void stopDemoCamera(DemoCamera &camera, SDKSession &session)
{
    // The session is ended before the simulator it talks to is stopped.
    session.destroySession();
    camera.stop();
}

}  // namespace tavrix
