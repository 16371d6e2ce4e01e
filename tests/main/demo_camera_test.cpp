// The demo camera (the simulator with the demo's content hook) through the camera library the way
// the application drives it: a photo is a dated dual-fisheye JPEG with the calibration record, a
// recording an MP4 as long as it was recorded, the same length over RTSP (ffprobe) and FTP (curl,
// then ffprobe on the file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <camsim/simulator.h>
#include <pano/compose.h>
#include <platform/image/codec.h>
#include <wcam/wcam.h>

#include "camera/control/EventRecorder.h"
#include "command_output.h"
#include "demo_capture.h"
#include "mode_manager.h"
#include "platform/wait_for.h"
#include "sdk_config.h"
#include "session_options.h"
#include "wcam_session_pimpl.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::commandOutput;
using wcam::test::EventRecorder;

std::vector<uint8_t> readBytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The length ffprobe reads from a file or a URL, in seconds; -1 when it reads none.
double probeSeconds(const std::string &input, const std::string &options = "")
{
    const std::string out = commandOutput("ffprobe -v error " + options +
                                          " -show_entries format=duration -of csv=p=0 '" + input + "' 2>/dev/null");
    char *end = nullptr;
    const double seconds = std::strtod(out.c_str(), &end);
    return end == out.c_str() ? -1 : seconds;
}

class DemoCameraFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_.setTree(camsim::TreeVariant::PanoVideo);
        sim_.setCaptureHook([this](const camsim::CaptureRequest &r) { return capture_(r); });
        ASSERT_TRUE(sim_.start());
        wcam::SessionOptions options;
        options.ptpIpPort = sim_.ptpPort();
        options.ftpPort = sim_.ftpPort();
        wcam::SDKConfig::getInstance()->setOffline(false);
        dir_ = fs::temp_directory_path() / ("demo-camera-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_EQ(session_.prepareSession("127.0.0.1", "u", "p", options), 0);
    }
    void TearDown() override
    {
        session_.destroySession();
        sim_.stop();
        fs::remove_all(dir_);
    }

    // The first file the captures added whose name starts with `prefix`, waited for.
    std::optional<camsim::SimObject> added(const std::string &prefix)
    {
        std::optional<camsim::SimObject> found;
        testwait::waitFor(
            [&] {
                for (const camsim::SimObject &o : sim_.objects())
                    if (o.handle >= 100 && o.handle < 0x100000 && o.name.rfind(prefix, 0) == 0)
                        found = o;
                return found.has_value();
            },
            60s, 10ms);
        return found;
    }

    tavrix::DemoCapture capture_;
    camsim::Simulator sim_;
    WcamSession session_;
    fs::path dir_;
};

// Catches a demo photo that is no picture (filler bytes between SOI and EOI), carries no record
// (the viewer cannot stitch it) or is dated by anything but the camera's clock.
TEST_F(DemoCameraFixture, PhotoIsADatedPanorama)
{
    EventRecorder app;
    WcamControl *control = session_.getControl();
    ASSERT_EQ(control->addEventListener(WCAM_EVENT_CAPTURE_COMPLETE, &app), 0);
    // The camera's clock, as the application sets it on connecting.
    ASSERT_EQ(session_.getProperty()->setPropertyValue(WCAM_PROPERTY_DATE_TIME, std::string("20250704T101500.0")), 0);
    ASSERT_EQ(control->capturePhoto(), 0);
    const auto photo = added("IMG_");
    ASSERT_TRUE(photo) << "no photo was added";
    EXPECT_EQ(photo->date.substr(0, 13), "20250704T1015");

    // Over FTP, as the download takes it.
    WcamFile file(0, WCAM_FILE_TYPE_IMAGE, sim_.objectPath(photo->handle), 0);
    const fs::path path = dir_ / "photo.jpg";
    ASSERT_EQ(session_.getPlayback()->downloadFile(&file, path.string()), 0);
    const std::vector<uint8_t> bytes = readBytes(path);
    std::string error;
    auto image = platform::decodeImage(bytes.data(), bytes.size(), &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width, 2 * image->height);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("2025:07:04 10:15"), std::string::npos) << "no Exif date of the camera's clock";
    // The panorama library finds the record in the photo's Exif block and stitches with it.
    std::vector<uint8_t> pano(512 * 256 * 4);
    EXPECT_EQ(pano_compose_from_jpeg(path.c_str(), image->width, image->height, image->pixels.data(), pano.data(),
                                     512, 256),
              0);
    // Its quick view and thumbnail are pictures too.
    for (const auto &small : {sim_.quickView(photo->handle), sim_.thumbnail(photo->handle)})
        EXPECT_TRUE(platform::decodeImage(small.data(), small.size()));
    control->delEventListener(WCAM_EVENT_CAPTURE_COMPLETE, &app);
}

// Catches a recording that adds no file, or one whose length differs from what was recorded or
// between the stream and the download, or a stream without the recording's pictures.
TEST_F(DemoCameraFixture, RecordingLastsAsLongOverRtspAndFtp)
{
    WcamControl *control = session_.getControl();
    ASSERT_EQ(session_.impl()->changeCameraMode(wcam::kModeVideo), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(control->startMovieRecord(), 0);
    std::this_thread::sleep_for(1s);  // the recording itself, not a wait for something
    ASSERT_EQ(control->stopMovieRecord(), 0);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto video = added("VID_");
    ASSERT_TRUE(video) << "no video was added";
    const std::string cameraPath = sim_.objectPath(video->handle);

    const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(sim_.rtspPort()) + cameraPath;
    const double streamed = probeSeconds(rtsp, "-rtsp_transport udp");
    // The stream carries the pictures, as the camera streams its recordings (MJPEG).
    EXPECT_EQ(commandOutput("ffprobe -v error -rtsp_transport udp -select_streams v "
                            "-show_entries stream=codec_name,width -of csv=p=0 '" + rtsp + "' 2>/dev/null"),
              "mjpeg,704\n");
    const fs::path local = dir_ / "video.mp4";
    const std::string ftp = "ftp://vavuvuv:vavuvuv@127.0.0.1:" + std::to_string(sim_.ftpPort()) + cameraPath;
    ASSERT_EQ(std::system(("curl -s -S --max-time 60 '" + ftp + "' -o '" + local.string() + "'").c_str()), 0);
    EXPECT_EQ(fs::file_size(local), video->size);
    const double downloaded = probeSeconds(local.string());
    constexpr double kFrame = 1.0 / tavrix::DemoCapture::kClipFps;
    EXPECT_GE(streamed, 1.0 - kFrame);
    EXPECT_LE(streamed, recorded + kFrame);
    EXPECT_NEAR(downloaded, streamed, 0.05);
}

// Catches a recording missing from the card's listing right after the camera acknowledged its
// end, while its clip was still being made: the library opened then showed the card without it.
TEST_F(DemoCameraFixture, RecordingIsListedOnceItsEndIsAcknowledged)
{
    WcamControl *control = session_.getControl();
    std::vector<WcamFile> before, after;
    ASSERT_EQ(session_.getPlayback()->listFiles(WCAM_FILE_TYPE_VIDEO, before), 0);
    ASSERT_EQ(session_.impl()->changeCameraMode(wcam::kModeVideo), 0);
    ASSERT_EQ(control->startMovieRecord(), 0);
    std::this_thread::sleep_for(2s);  // the recording itself, not a wait for something
    ASSERT_EQ(control->stopMovieRecord(), 0);
    ASSERT_EQ(session_.getPlayback()->listFiles(WCAM_FILE_TYPE_VIDEO, after), 0);
    EXPECT_EQ(after.size(), before.size() + 1);
}

}  // namespace

namespace {

// A capture's files as the demo makes them, written out for ffprobe.
double clipSeconds(const camsim::CapturedFile &file, const fs::path &dir)
{
    const fs::path path = dir / "clip.mp4";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.content.data()),
                                                std::streamsize(file.content.size()));
    return probeSeconds(path.string());
}

}  // namespace

// Catches a time-lapse that adds nothing, a photo run with the wrong number of photos or their
// dates not one interval apart, and a time-lapse video whose length is not one frame per interval.
TEST(DemoCameraTimeLapse, OneShotPerInterval)
{
    const tavrix::DemoCapture capture;
    const fs::path dir = fs::temp_directory_path() / ("demo-timelapse-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    camsim::CaptureRequest photos;
    photos.kind = camsim::CaptureKind::TimeLapsePhotos;
    photos.date = "20251231T235958";
    photos.seconds = 5.2;
    photos.intervalSeconds = 2;
    const auto shots = capture(photos);
    ASSERT_EQ(shots.size(), 3u);  // at 0, 2 and 4 s
    const std::vector<std::string> dates = {"20251231T235954", "20251231T235956", "20251231T235958"};
    for (size_t i = 0; i < shots.size(); ++i) {
        EXPECT_EQ(shots[i].date, dates[i]);
        EXPECT_FALSE(shots[i].video);
        EXPECT_TRUE(platform::decodeImage(shots[i].content.data(), shots[i].content.size()));
    }

    camsim::CaptureRequest video;
    video.kind = camsim::CaptureKind::TimeLapseVideo;
    video.date = "20251231T235958";
    video.seconds = 5.5;
    video.intervalSeconds = 1;
    const auto clips = capture(video);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_TRUE(clips[0].video);
    // Six frames (at 0 to 5 s) played at the clip's rate.
    EXPECT_NEAR(clipSeconds(clips[0], dir), 6.0 / tavrix::DemoCapture::kClipFps, 0.03);
    fs::remove_all(dir);
}
