// The demo camera's content: the pictures and clips the in-process camera simulator stores when
// the user takes a photo, records or runs a time-lapse, all of the demo scene through the demo's
// calibration and dated by the camera's clock.
#pragma once

#include <camsim/rtsp_server.h>
#include <camsim/simulator.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrix {

/// A clip with what its RTSP stream serves: the MP4's bytes, and the scene as MJPEG for as long.
struct DemoClip {
    std::vector<uint8_t> mp4;
    std::shared_ptr<const camsim::FileStream> stream;
    uint32_t width = 0, height = 0;
};

class DemoCapture {
public:
    /// The frame rate and size of the clips: modest, so that encoding a recording takes a small
    /// part of its length on one core.
    static constexpr int kClipFps = 30;
    static constexpr int kClipWidth = 768, kClipHeight = 384;
    static constexpr int kPhotoWidth = 1920, kPhotoHeight = 960;
    static constexpr int kQuickViewWidth = 640, kQuickViewHeight = 320;

    /// Renders the scene's quick view and thumbnail (the full-size photo is rendered on first use).
    DemoCapture();

    /// The simulator's capture hook: the files a capture adds. Called on the simulator's capture
    /// worker; encodes clips there.
    std::vector<camsim::CapturedFile> operator()(const camsim::CaptureRequest &request) const;

    /// A photo as the camera stores it: the scene's JPEG with an Exif block carrying `date`
    /// ("YYYYMMDDThhmmss") and the calibration record. Any thread.
    std::vector<uint8_t> photo(const std::string &date) const;
    /// The quick view and thumbnail JPEGs every demo photo and clip shows.
    const std::vector<uint8_t> &quickView() const { return quickView_; }
    const std::vector<uint8_t> &thumbnail() const { return thumbnail_; }
    /// The calibration file's bytes for the card's CONFIG.INI.
    const std::vector<uint8_t> &calibrationIni() const { return ini_; }

    /// A clip of `frames` frames at kClipFps with the tone and the record; empty mp4 on failure.
    static DemoClip makeClip(int frames);
    /// The live view's stream: 704 x 352 pictures of the scene, `seconds` long at kClipFps, in
    /// which the sun goes once round the sky (so a user sees that the picture is live); looped
    /// by the server. Null on failure.
    static std::shared_ptr<const camsim::H264Stream> makeLiveStream(int seconds);

private:
    mutable std::once_flag photoOnce_;
    mutable std::vector<uint8_t> photoJpeg_;   // without Exif; written once under photoOnce_
    std::vector<uint8_t> quickView_;
    std::vector<uint8_t> thumbnail_;
    std::vector<uint8_t> record_;
    std::vector<uint8_t> ini_;
};

}  // namespace tavrix
