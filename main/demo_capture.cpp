// The demo camera's content (see demo_capture.h).
#include "demo_capture.h"

#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/demo_scene.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <pano/warp_map.h>

#include <platform/image/codec.h>
#include <platform/log.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace tavrix {
namespace {

// Renders the demo scene as an RGBA dual-fisheye image of the given size, copies the pixels into a
// platform image and encodes it as a JPEG at quality 90.
std::vector<uint8_t> sceneJpeg(int width, int height)
{
    const auto rgba = mediagen::renderDualFisheye(mediagen::defaultCalibration(), width, height, PANO_PIXEL_RGBA,
                                                  mediagen::FactorLayout::HorizonAxis,
                                                  mediagen::demoScene(PANO_PIXEL_RGBA));
    platform::Image frame(width, height);
    std::copy(rgba.begin(), rgba.end(), frame.pixels.begin());
    return platform::encodeJpeg(frame, 90);
}

// "YYYYMMDDThhmmss" as seconds (the fields taken as UTC: only differences matter here); -1 when
// the text is not a date.
std::time_t parseDate(const std::string &date)
{
    std::tm t{};
    // The field widths split the compact form without separators. For example, a year field of
    // 2000 and a month field of 1 become tm_year 100 and tm_mon 0 after the adjustments below.
    if (std::sscanf(date.c_str(), "%4d%2d%2dT%2d%2d%2d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &t.tm_sec) != 6)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC, so the local time zone never shifts the result.
    return timegm(&t);
}

std::string formatDate(std::time_t when, const char *format)
{
    std::tm t{};
    gmtime_r(&when, &t);
    // The longest format used here expands to 19 characters plus the terminator, which fits in 32.
    char buf[32];
    std::strftime(buf, sizeof buf, format, &t);
    return buf;
}

}  // namespace

// thumbnail_ copies quickView_, and ini_ is derived from record_. Both therefore rely on
// quickView_ and record_ being declared, and so built, before them.
DemoCapture::DemoCapture()
    : quickView_(sceneJpeg(kQuickViewWidth, kQuickViewHeight)),
      thumbnail_(quickView_),
      record_(mediagen::buildRecord()),
      ini_(mediagen::calibrationIni(record_))
{
}

std::vector<uint8_t> DemoCapture::photo(const std::string &date) const
{
    // The full-size photo is rendered only on the first call, and std::call_once keeps concurrent
    // callers from rendering it twice. Later calls reuse photoJpeg_ and only insert EXIF into a
    // copy of it.
    std::call_once(photoOnce_, [this] { photoJpeg_ = sceneJpeg(kPhotoWidth, kPhotoHeight); });
    mediagen::ExifOptions exif;
    // When the date does not parse, the EXIF date is left at the ExifOptions default.
    if (const std::time_t when = parseDate(date); when >= 0)
        exif.dateTime = formatDate(when, "%Y:%m:%d %H:%M:%S");
    return mediagen::insertExif(photoJpeg_, record_, exif);
}

DemoClip DemoCapture::makeClip(int frames)
{
    // The process id plus this counter gives each call its own temporary file name, even with
    // concurrent calls or several processes.
    static std::atomic<unsigned> counter{0};
    DemoClip clip;
    mediagen::ClipSpec spec;
    spec.width = kClipWidth;
    spec.height = kClipHeight;
    spec.fps = kClipFps;
    spec.frames = std::max(1, frames);
    spec.crf = 28;
    spec.pattern = mediagen::demoScene(PANO_PIXEL_YUV420);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tavrix-demo-clip-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter++) + ".mp4");
    std::string error;
    // The clip is encoded to a temporary file and read back into memory. On any failure the clip's
    // mp4 stays empty, which the caller treats as no file.
    if (!mediagen::writeClip(spec, path.string(), &error)) {
        platform::logLine("demo camera: clip not made: %s", error.c_str());
        return clip;
    }
    auto bytes = mediagen::readFile(path.string());
    std::error_code ignored;
    // The file is removed whether or not the read succeeded.
    std::filesystem::remove(path, ignored);
    if (!bytes)
        return clip;
    // The camera streams its recordings as MJPEG: the scene, for the clip's length.
    auto stream = std::make_shared<camsim::FileStream>();
    stream->jpegs.push_back(sceneJpeg(704, 352));
    // The stream holds one scene JPEG that lasts frames divided by fps seconds.
    stream->seconds = double(spec.frames) / spec.fps;
    clip.mp4 = std::move(*bytes);
    clip.stream = std::move(stream);
    clip.width = kClipWidth;
    clip.height = kClipHeight;
    return clip;
}

std::shared_ptr<const camsim::H264Stream> DemoCapture::makeLiveStream(int seconds)
{
    constexpr int kWidth = 704, kHeight = 352;
    static std::atomic<unsigned> counter{0};
    mediagen::DemoSceneAnimation animation(mediagen::defaultCalibration(), kWidth, kHeight);
    mediagen::ClipSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.fps = kClipFps;
    // At least one second of frames.
    spec.frames = std::max(1, seconds) * kClipFps;
    spec.crf = 26;
    spec.audio = false;
    spec.record = false;
    spec.marks = false;
    const int frames = spec.frames;
    // The phase runs from 0 toward 2π over the clip, so the animation makes one full cycle. For
    // example, frame frames/2 is drawn at π. The lambda holds animation by reference, which is
    // valid because writeClip runs before this function returns.
    spec.frameSource = [&animation, frames](int n) -> const std::vector<uint8_t> & {
        return animation.frame(2 * M_PI * double(n) / double(frames));
    };
    mediagen::ClipStream written;
    spec.stream = &written;
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("tavrix-demo-live-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter++) + ".mp4");
    std::string error;
    const bool ok = mediagen::writeClip(spec, path.string(), &error);
    std::error_code ignored;
    // The encoded pictures arrive through written, not through the file, so the file is removed
    // even on success.
    std::filesystem::remove(path, ignored);
    if (!ok) {
        platform::logLine("demo camera: live stream not made: %s", error.c_str());
        return nullptr;
    }
    auto stream = std::make_shared<camsim::H264Stream>();
    stream->sps = std::move(written.sps);
    stream->pps = std::move(written.pps);
    stream->width = kWidth;
    stream->height = kHeight;
    stream->pictures = std::move(written.pictures);
    return stream;
}

std::vector<camsim::CapturedFile> DemoCapture::operator()(const camsim::CaptureRequest &request) const
{
    std::vector<camsim::CapturedFile> files;
    auto photoFile = [&](const std::string &date) {
        camsim::CapturedFile f;
        f.content = photo(date);
        f.thumbnail = thumbnail_;
        f.quickView = quickView_;
        f.width = kPhotoWidth;
        f.height = kPhotoHeight;
        f.date = date;
        return f;
    };
    auto videoFile = [&](int frames) {
        DemoClip clip = makeClip(frames);
        camsim::CapturedFile f;
        if (clip.mp4.empty())
            return f;
        f.video = true;
        f.content = std::move(clip.mp4);
        f.thumbnail = thumbnail_;
        f.quickView = quickView_;
        f.width = clip.width;
        f.height = clip.height;
        f.frameRate = kClipFps * 1000;
        f.stream = std::move(clip.stream);
        return f;
    };
    // An interval of at least 1 keeps the division below from dividing by zero.
    const uint32_t interval = std::max<uint32_t>(1, request.intervalSeconds);
    // A run shorter than one interval still took its first picture.
    const int shots = int(std::clamp(std::floor(request.seconds / interval) + 1, 1.0, 999.0));
    switch (request.kind) {
    case camsim::CaptureKind::Photo:
        files.push_back(photoFile(request.date));
        break;
    case camsim::CaptureKind::Video:
        // The recorded length, to the frame: 1.5 s of recording is a 1.5 s clip.
        files.push_back(videoFile(int(std::lround(request.seconds * kClipFps))));
        break;
    case camsim::CaptureKind::TimeLapseVideo:
        // One frame per interval, played at the clip's rate.
        files.push_back(videoFile(shots));
        break;
    case camsim::CaptureKind::TimeLapsePhotos: {
        // One photo per interval, dated when each was taken: the last one at the run's end.
        const std::time_t end = parseDate(request.date);
        for (int i = 0; i < shots; ++i) {
            // Shot i is dated (shots - 1 - i) intervals before the end. With 3 shots at 10 s, that
            // gives end - 20, end - 10 and end.
            const std::time_t when = end - std::time_t(shots - 1 - i) * interval;
            // When the request's date does not parse, every photo keeps the request's date as it
            // is.
            files.push_back(photoFile(end >= 0 ? formatDate(when, "%Y%m%dT%H%M%S") : request.date));
        }
        break;
    }
    }
    // Removes entries whose content is empty, such as the empty file videoFile returns when the
    // clip could not be made.
    std::erase_if(files, [](const camsim::CapturedFile &f) { return f.content.empty(); });
    return files;
}

}  // namespace tavrix
