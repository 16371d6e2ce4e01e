// The demo camera of the window program: the camera simulator running in this process.
#pragma once

#include <tavrix_app/camera_screens/demo_camera.h>

#include <platform/app_settings.h>

#include <camsim/simulator.h>

#include <memory>
#include <mutex>

namespace tavrix {

class SimulatedCamera : public DemoCamera {
public:
    /// The simulator asks for the FTP account the application's `settings` give.
    explicit SimulatedCamera(std::shared_ptr<const platform::AppSettings> settings);
    ~SimulatedCamera() override;
    std::optional<CameraEndpoint> start() override;
    void stop() override;
    /// The device menu's "Lose camera": the simulator stops answering (PTP/IP, RTP and FTP, as
    /// a camera out of range), or answers again. False when no simulator runs.
    bool toggleLost();

private:
    const std::shared_ptr<const platform::AppSettings> settings_;
    std::mutex mutex_;  // guards the fields below
    std::unique_ptr<camsim::Simulator> simulator_;
    bool lost_ = false;
};

}  // namespace tavrix
