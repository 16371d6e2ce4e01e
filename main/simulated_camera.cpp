// The in-process camera simulator as the demo camera.
#include "simulated_camera.h"

#include <camsim/rtsp_server.h>

#include <platform/app_settings.h>
#include <platform/log.h>

namespace tavrix {

std::optional<CameraEndpoint> SimulatedCamera::start()
{
    std::lock_guard lock(mutex_);
    if (simulator_)
        return std::nullopt;
    CameraEndpoint e = CameraEndpoint::fromSettings(platform::AppSettings::shared());
    camsim::Options options;  // every server on 127.0.0.1, ephemeral ports
    options.ftpUser = e.ftpUser;
    options.ftpPassword = e.ftpPassword;
    auto simulator = std::make_unique<camsim::Simulator>(options);
    if (!simulator->start())
        return std::nullopt;
    simulator->setPropertyString(0x501E, options.model);  // the product name the camera side shows
    e.address = "127.0.0.1";
    e.ptpipPort = simulator->ptpPort();
    e.ftpPort = simulator->ftpPort();
    e.rtspPort = simulator->rtspPort();
    simulator_ = std::move(simulator);
    return e;
}

void SimulatedCamera::stop()
{
    std::unique_ptr<camsim::Simulator> simulator;
    {
        std::lock_guard lock(mutex_);
        simulator = std::move(simulator_);
    }
    if (simulator)
        simulator->stop();
}

bool SimulatedCamera::toggleLost()
{
    std::lock_guard lock(mutex_);
    if (!simulator_)
        return false;
    lost_ = !lost_;
    simulator_->setSilent(lost_);
    if (auto *rtsp = simulator_->rtsp())
        rtsp->setStopRtp(lost_);
    platform::logLine("device menu: the demo camera %s", lost_ ? "stops answering" : "answers again");
    return true;
}

}  // namespace tavrix
