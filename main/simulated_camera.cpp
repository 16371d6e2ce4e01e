// The in-process camera simulator as the demo camera.
#include "simulated_camera.h"

#include <camsim/rtsp_server.h>

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>

#include <platform/app_settings.h>
#include <platform/image/codec.h>
#include <platform/log.h>

namespace tavrix {
namespace {

// The demo camera's pictures: every photo's quick view and every video's thumbnail is a
// dual-fisheye frame of the test pattern, and its CONFIG.INI carries the matching calibration,
// so the camera's grid shows panoramas. The photos are such frames with the record in their
// Exif block, the videos a fisheye clip with the record (made once per build tree).
void servePanoramas(camsim::Simulator &simulator)
{
    constexpr int kWidth = 640, kHeight = 320;
    constexpr int kPhotoWidth = 1920, kPhotoHeight = 960;
    const auto rgba = mediagen::renderDualFisheye(mediagen::defaultCalibration(), kWidth, kHeight, PANO_PIXEL_RGBA);
    platform::Image frame(kWidth, kHeight);
    std::copy(rgba.begin(), rgba.end(), frame.pixels.begin());
    const std::vector<uint8_t> jpeg = platform::encodeJpeg(frame, 90);
    const auto record = mediagen::buildRecord();
    const auto ini = mediagen::calibrationIni(record);
    // The card's photos themselves: full-size dual-fisheye pictures carrying the record, so a
    // downloaded photo is a panorama in the album too.
    const auto photoRgba =
        mediagen::renderDualFisheye(mediagen::defaultCalibration(), kPhotoWidth, kPhotoHeight, PANO_PIXEL_RGBA);
    platform::Image photoFrame(kPhotoWidth, kPhotoHeight);
    std::copy(photoRgba.begin(), photoRgba.end(), photoFrame.pixels.begin());
    const std::vector<uint8_t> photo = mediagen::insertExif(platform::encodeJpeg(photoFrame, 90), record);
    for (const camsim::SimObject &object : simulator.objects()) {
        if (object.isFolder())
            continue;
        if (object.name == "CONFIG.INI") {
            simulator.setObjectContent(object.handle, ini);
        } else if (!jpeg.empty() && object.width > 0) {
            simulator.setThumbnailContent(object.handle, jpeg);
            simulator.setQuickViewContent(object.handle, jpeg);
            if (object.frameRate == 0 && !photo.empty())
                simulator.setObjectContent(object.handle, photo);
#ifdef TAVRIX_DEMO_CARD_DIR
            else if (object.frameRate > 0)
                simulator.setObjectContentFromFile(object.handle, TAVRIX_DEMO_CARD_DIR "/VID_DEMO.MP4");
#endif
        }
    }
}

}  // namespace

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
    simulator->setTree(camsim::TreeVariant::PanoVideo);  // a panorama clip the camera player streams
    servePanoramas(*simulator);
    // The live view streams the 704 x 352 H.264 picture of the pattern (the packed streaming
    // word: width in bits 19-30, height in bits 8-18, bitrate / 100000 in bits 0-7).
    simulator->setPropertyValue(0xD7AB, (704u << 19) | (352u << 8) | 50u);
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
