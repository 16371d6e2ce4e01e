// The in-process camera simulator as the demo camera.
#include "simulated_camera.h"

#include <camsim/rtsp_server.h>

#include <chrono>

#include <platform/app_settings.h>
#include <platform/log.h>
#include <wcam/wcam_camera_property.h>

#include "demo_capture.h"

namespace tavrix {
namespace {

// The demo card's files: every photo and video shows the demo scene through the demo's
// calibration (its quick view, thumbnail and, for photos, the picture itself with the record and
// its date in the Exif block), and CONFIG.INI carries the matching calibration, so the camera's
// grid shows panoramas. Returns the card's photos and videos, whose content comes later.
std::vector<camsim::SimObject> serveCard(camsim::Simulator &simulator, const DemoCapture &capture)
{
    std::vector<camsim::SimObject> media;
    for (const camsim::SimObject &object : simulator.objects()) {
        if (object.isFolder())
            continue;
        if (object.name == "CONFIG.INI") {
            simulator.setObjectContent(object.handle, capture.calibrationIni());
        } else if (object.width > 0) {
            simulator.setThumbnailContent(object.handle, capture.thumbnail());
            simulator.setQuickViewContent(object.handle, capture.quickView());
            media.push_back(object);
        }
    }
    return media;
}

// The card's photos are full-size pictures of the scene; its videos one clip of the scene,
// downloaded as it streams.
void serveCardContent(camsim::Simulator &simulator, const std::vector<camsim::SimObject> &media,
                      const DemoCapture &capture, const DemoClip &clip)
{
    for (const camsim::SimObject &object : media) {
        if (object.frameRate == 0) {
            simulator.setObjectContent(object.handle, capture.photo(object.date));
        } else if (!clip.mp4.empty()) {
            simulator.setObjectContent(object.handle, clip.mp4);
            if (auto *rtsp = simulator.rtsp(); rtsp && !rtsp->setFileStream(simulator.objectPath(object.handle),
                                                                            clip.stream.get()))
                platform::logLine("demo camera: %s streams the fixtures", object.name.c_str());
        }
    }
}

}  // namespace

std::optional<CameraEndpoint> SimulatedCamera::start()
{
    std::lock_guard lock(mutex_);
    if (simulator_)
        return std::nullopt;
    CameraEndpoint e = CameraEndpoint::fromSettings(*settings_);
    camsim::Options options;  // every server on 127.0.0.1, ephemeral ports
    options.ftpUser = e.ftpUser;
    options.ftpPassword = e.ftpPassword;
    // A card of a real camera's size (64 GB at the recording rate, about 45 GB free), so that
    // trying the camera out never runs into a full card.
    options.cardSeconds = 8500;
    options.cardFreeSeconds = 6000;
    auto simulator = std::make_unique<camsim::Simulator>(options);
    if (!simulator->start())
        return std::nullopt;
    simulator->setPropertyString(WCAM_PROPERTY_PRODUCT_NAME, options.model);  // the product name the camera side shows
    simulator->setTree(camsim::TreeVariant::PanoVideo);  // a panorama clip the camera player streams
    // The scene's pictures and the live view's moving scene are made before the camera answers,
    // so the first live view, grid and download show them (about a second); the card's videos
    // (another second of encoding) are made beside the window, on the simulator's worker: the
    // card is listed once they are whole, and the videos stream the fixtures until then.
    const auto begun = std::chrono::steady_clock::now();
    auto capture = std::make_shared<const DemoCapture>();
    std::vector<camsim::SimObject> media = serveCard(*simulator, *capture);
    serveCardContent(*simulator, media, *capture, DemoClip{});  // the photos
    std::erase_if(media, [](const camsim::SimObject &o) { return o.frameRate == 0; });
    if (auto live = DemoCapture::makeLiveStream(10); live && simulator->rtsp())
        simulator->rtsp()->setLiveStream(std::move(live));
    platform::logLine("demo camera: scene made in %.1f s",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    // New photos, recordings and time-lapses store the scene too, made on the simulator's worker.
    simulator->setCaptureHook([capture](const camsim::CaptureRequest &request) { return (*capture)(request); });
    simulator->prepareContent([sim = simulator.get(), capture, media = std::move(media)] {
        const auto begun = std::chrono::steady_clock::now();
        // The card's videos: one 10 s clip, streamed and downloaded alike.
        serveCardContent(*sim, media, *capture, DemoCapture::makeClip(10 * DemoCapture::kClipFps));
        platform::logLine("demo camera: card's videos made in %.1f s",
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    });
    // The live view streams a 704 x 352 H.264 picture (the packed streaming word: width in bits
    // 19-30, height in bits 8-18, bitrate / 100000 in bits 0-7).
    simulator->setPropertyValue(WCAM_PROPERTY_STREAMING_INFO, (704u << 19) | (352u << 8) | 50u);
    e.address = "127.0.0.1";
    e.ptpipPort = simulator->ptpPort();
    e.ftpPort = simulator->ftpPort();
    e.rtspPort = simulator->rtspPort();
    simulator_ = std::move(simulator);
    return e;
}

SimulatedCamera::SimulatedCamera(std::shared_ptr<const platform::AppSettings> settings) : settings_(std::move(settings)) {}

SimulatedCamera::~SimulatedCamera()
{
    stop();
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
    // Out of range, a camera answers on none of its sides: control, stream and downloads alike.
    simulator_->setSilent(lost_);
    simulator_->setFtpSilent(lost_);
    if (auto *rtsp = simulator_->rtsp())
        rtsp->setStopRtp(lost_);
    platform::logLine("device menu: the demo camera %s", lost_ ? "stops answering" : "answers again");
    return true;
}

}  // namespace tavrix
