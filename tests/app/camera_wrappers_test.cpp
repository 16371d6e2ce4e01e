// The library wrappers against the camera simulator in-process (127.0.0.1, its own PTP/IP, FTP
// and RTSP ports): neutral results after release with nothing sent, yes exactly on 0, the
// preview's stream parameters as the RTSP server received them, quick view and thumbnail size
// rules, the light-frequency filter, the card states, and release during a download and a
// playback.
#include "camera_fixture.h"

#include <tavrix_app/session/camera_wrappers.h>
#include <wcam/wcam_camera_property.h>

#include "ptp/ptp_codes.h"

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace tavrix;
namespace ptp = wcam::ptp;

namespace {

struct Wrappers : CameraFixture {};

WcamFile simFile(camsim::Simulator &sim, uint32_t handle, int type)
{
    return WcamFile(static_cast<int>(handle), type, sim.objectPath(handle), 0);
}

}  // namespace

// Catches a released wrapper that still reaches the library (a use of a freed object once the
// session is deleted) or answers something other than its neutral value.
TEST_F(Wrappers, AfterReleaseEveryCallIsNeutralAndSendsNothing)
{
    ASSERT_TRUE(connect());
    SDKSession &s = session();
    auto properties = s.mProperties();
    auto control = s.mCameraControl();
    auto state = s.mCameraState();
    auto info = s.mCameraInfo();
    auto preview = s.mPreviewStream();
    auto playback = s.mVideoPlayback();
    auto files = s.mFileOperation();
    auto config = s.mConfig();
    ASSERT_TRUE(offMain([&] { return info->getCameraName(); }).has_value()) << "alive before the release";
    ASSERT_TRUE(offMain([&] { return s.destroySession(); }));
    sim.clearRecords();

    WcamFile file = simFile(sim, 10, WCAM_FILE_TYPE_IMAGE);
    WcamFrameBuffer frame(1024);
    WcamVideoFormat format;
    WcamAudioFormat audio;
    offMain([&] {
        EXPECT_FALSE(control->capturePhoto());
        EXPECT_FALSE(control->triggerCapturePhoto());
        EXPECT_FALSE(control->formatStorage());
        EXPECT_EQ(control->isSDCardExist(), kNoLibraryObject) << "no object: unknown, not a missing card";
        EXPECT_EQ(control->getCurrentBatteryLevel(), std::nullopt) << "no object: unknown, not an empty battery";
        EXPECT_EQ(control->getFreeSpaceInImages(), std::nullopt);
        EXPECT_EQ(control->getRecordingRemainTime(), std::nullopt);
        EXPECT_EQ(control->getSupportedModes(), std::nullopt) << "no object: unknown, not a camera without modes";
        EXPECT_FALSE(control->delEventListener(36, nullptr));
        EXPECT_FALSE(state->isStreaming());
        EXPECT_FALSE(state->isMovieRecording());
        EXPECT_EQ(info->getCameraName(), std::nullopt);
        EXPECT_EQ(info->getSDKVersion(), std::nullopt);
        EXPECT_EQ(properties->changeVideoSize("1920x960"), kNoLibraryObject);
        EXPECT_EQ(properties->changeWhiteBalance(2), kNoLibraryObject);
        EXPECT_EQ(properties->getPreviewCacheTime(), std::nullopt);
        EXPECT_FALSE(properties->getCurrentStreamingInfo().has_value());
        EXPECT_EQ(properties->retrieveImageSize(), std::nullopt);
        EXPECT_EQ(properties->retrieveSupportedCameraCapabilities(), std::nullopt);
        EXPECT_EQ(properties->retrieveMaxZoomRatio(), std::nullopt);
        EXPECT_EQ(properties->retrieveCurrentZoomRatio(), std::nullopt);
        EXPECT_EQ(properties->getCustomizePropertyStringValue(0xD801), std::nullopt);
        EXPECT_FALSE(properties->setCustomizeIntProperty(0xD7F0, 1));
        EXPECT_FALSE(preview->startPreview(1, format));
        EXPECT_FALSE(preview->getNextVideoFrame(frame));
        EXPECT_EQ(preview->changeTimelapseType(4), kNoLibraryObject);
        EXPECT_EQ(preview->getVideoFormat(format), kNoLibraryObject);
        EXPECT_EQ(preview->getAudioFormat(audio), kNoLibraryObject);
        EXPECT_EQ(playback->getVideoDuration(), -1);
        EXPECT_EQ(playback->startVideoPlay(simFile(sim, 20, WCAM_FILE_TYPE_VIDEO)), 0.0);
        EXPECT_FALSE(playback->stopVideoPlay());
        EXPECT_EQ(files->getFileList(WCAM_FILE_TYPE_IMAGE), std::nullopt) << "no object is no listing, not an empty card";
        EXPECT_FALSE(files->downloadFile(file, (home.path / "x.jpg").string()));
        EXPECT_FALSE(files->deleteFile(file));
        auto quick = files->getQuickview(file);
        ASSERT_NE(quick, nullptr) << "the quick view buffer comes back even without object";
        EXPECT_EQ(quick->getFrameSize(), 0);
        auto thumb = files->getThumbnail(file);
        ASSERT_NE(thumb, nullptr);
        EXPECT_EQ(thumb->getFrameSize(), 0);
        config->setPreviewCacheParam(400);
    });

    EXPECT_TRUE(sim.receivedOperations().empty()) << "a released wrapper sent something";
    EXPECT_TRUE(sim.ftpCommands().empty());
    EXPECT_TRUE(sim.rtsp()->requests().empty());
    EXPECT_FALSE(std::filesystem::exists(home.path / "x.jpg"));
}

// Catches a yes/no that is not exactly "the library returned 0", and a MAC address invented.
TEST_F(Wrappers, YesExactlyOnZero)
{
    ASSERT_TRUE(connect());
    auto control = session().mCameraControl();
    offMain([&] {
        EXPECT_TRUE(control->zoomIn());
        sim.setResponse(ptp::kOpCustom, ptp::kRcGeneralError);
        EXPECT_FALSE(control->zoomIn()) << "the library's -17 is a no";
        sim.setResponse(ptp::kOpCustom, std::nullopt);
        EXPECT_EQ(control->getCameraMacAddress(), std::nullopt);
        EXPECT_TRUE(session().mProperties()->setCustomizeIntProperty(0xD7F0, 1));
        EXPECT_FALSE(session().mProperties()->setCustomizeIntProperty(0xD801, 1)) << "a string property refuses";
    });
}

// Catches a property read printed on standard output, where the window's script output goes,
// instead of the log, and a log line that means nothing to its reader ("property 0xD7FD int
// value: 63"): it says what the property holds.
TEST_F(Wrappers, PropertyReadLogsAndPrintsNothing)
{
    ASSERT_TRUE(connect());
    testing::internal::CaptureStdout();
    offMain([] {
        session().mProperties()->getCustomizePropertyIntValue(0xD7F0);
        session().mProperties()->getCustomizePropertyIntValue(WCAM_PROPERTY_RECORDED_SECONDS);
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(log.find("camera: a camera setting (property 0xD7F0) "), std::string::npos) << log;
    EXPECT_NE(log.find("camera: the seconds recorded so far (property 0xD7FD) "), std::string::npos) << log;
    EXPECT_EQ(log.find("int value"), std::string::npos) << log;
}

// Catches the wrong stream parameter for a format that is not H.264 and the defaults for
// unset sizes, looking at what the camera's RTSP server received on its own port.
TEST_F(Wrappers, PreviewWithoutSizesAsksForDefaultMjpeg)
{
    ASSERT_TRUE(connect());
    WcamVideoFormat format;
    format.setCodec(WcamVideoFormat::kCodecMjpeg);
    format.setVideoW(0);
    format.setVideoH(0);
    format.setBitrate(0);
    auto preview = session().mPreviewStream();
    EXPECT_TRUE(offMain([&] { return preview->startPreview(CAMERA_PREVIEW_MODE_PHOTO, format); }));
    bool asked = false;
    for (const auto &r : sim.rtsp()->requests())
        if (r.method == "DESCRIBE") {
            EXPECT_EQ(r.url, "rtsp://127.0.0.1:" + std::to_string(sim.rtspPort()) + "/MJPG?W=720&H=400&Q=50&BR=5000000");
            asked = true;
        }
    EXPECT_TRUE(asked) << "no DESCRIBE reached the simulator's RTSP port";
    EXPECT_EQ(preview->previewFormat().getCodec(), WcamVideoFormat::kCodecMjpeg) << "the running stream's format kept";
    EXPECT_TRUE(offMain([&] { return preview->stopPreview(); }));
}

// Catches a quick view retried with a bigger buffer, a failed one reported as filled, and a
// thumbnail too large for its buffer handed out empty instead of as nothing.
TEST_F(Wrappers, QuickViewAndThumbnailSizeRules)
{
    sim.setQuickViewContent(10, std::vector<uint8_t>(CameraFileOperation::kQuickviewBufferSize + 1, 0x5A));
    sim.setThumbnailContent(11, std::vector<uint8_t>(CameraFileOperation::kThumbnailBufferSize + 1, 0x33));
    std::vector<uint8_t> small(3000, 0x11);
    sim.setThumbnailContent(12, small);
    ASSERT_TRUE(connect());
    auto files = session().mFileOperation();
    sim.clearRecords();

    auto quick = offMain([&] { return files->getQuickview(simFile(sim, 10, WCAM_FILE_TYPE_IMAGE)); });
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->getBufferSize(), CameraFileOperation::kQuickviewBufferSize);
    EXPECT_EQ(quick->getFrameSize(), 0);
    EXPECT_EQ(opsWithCode(ptp::kOpQuickView), 1u) << "one request, no second try with a bigger buffer";

    EXPECT_EQ(offMain([&] { return files->getThumbnail(simFile(sim, 11, WCAM_FILE_TYPE_IMAGE)); }), nullptr);
    auto thumb = offMain([&] { return files->getThumbnail(simFile(sim, 12, WCAM_FILE_TYPE_IMAGE)); });
    ASSERT_NE(thumb, nullptr);
    ASSERT_EQ(thumb->getFrameSize(), static_cast<int>(small.size()));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), thumb->getBuffer()));
}

// Catches the light-frequency filter dropping the wrong entries or reordering the others.
TEST_F(Wrappers, LightFrequenciesWithoutTwoAnd255)
{
    sim.setPropertyEnum(0xD606, {1, 2, 3, 255});
    ASSERT_TRUE(connect());
    EXPECT_EQ(offMain([] { return session().mProperties()->retrieveSupportedLightFrequencies(); }),
              (std::vector<unsigned>{1, 3}));
}

// Catches a failed card query reported as "no card" (the live view then says the card is
// missing instead of unreadable).
TEST_F(Wrappers, CardPresentMissingOrUnreadable)
{
    struct Case {
        const char *name;
        camsim::StorageLayout layout;
        bool storageQueryFails;
        int expected;  // 1, 0, or below 0
    };
    const Case kCases[] = {
        {"card", camsim::StorageLayout::Card, false, 1},
        {"no card", camsim::StorageLayout::InternalOnly, false, 0},
        {"query fails", camsim::StorageLayout::Card, true, -1},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        sim.setStorageLayout(c.layout);
        sim.setResponse(ptp::kOpGetStorageIDs, c.storageQueryFails ? std::optional<uint16_t>(ptp::kRcGeneralError)
                                                                   : std::nullopt);
        ASSERT_TRUE(connect());
        int got = offMain([] { return session().mCameraControl()->isSDCardExist(); });
        if (c.expected < 0)
            EXPECT_LT(got, 0);
        else
            EXPECT_EQ(got, c.expected);
        sim.setResponse(ptp::kOpGetStorageIDs, std::nullopt);
        offMain([] { return session().destroySession(); });
    }
}

// Catches a refused card, battery or recording read turned into 0 (the live view then said "the
// memory card is full", "not supported" or showed an empty battery), and a refused mode list,
// preview cache time or stream format turned into an empty list, 0 or a default format (the
// snapshot then took the camera for one without time-lapses, the live view started its stream
// at sizes nobody chose): a refused read is nothing, and the same read answered is the camera's
// number. The reads run off the test thread, as they do in the program (the wrappers refuse the
// UI thread).
TEST_F(Wrappers, RefusedReadsAreNoValue)
{
    ASSERT_TRUE(connect());
    struct Reads {
        std::optional<int> battery, free, remain, cardClass, recorded;
        std::optional<std::vector<int>> modes;
        std::optional<int> cacheMs;
        std::optional<WcamVideoFormat> stream;
    };
    auto read = [] {
        return offMain([] {
            auto control = session().mCameraControl();
            auto properties = session().mProperties();
            return Reads{control->getCurrentBatteryLevel(),
                         control->getFreeSpaceInImages(),
                         control->getRecordingRemainTime(),
                         properties->getCustomizePropertyIntValue(WCAM_PROPERTY_SD_CARD_GRADE),
                         properties->getCustomizePropertyIntValue(WCAM_PROPERTY_RECORDED_SECONDS),
                         control->getSupportedModes(),
                         properties->getPreviewCacheTime(),
                         properties->getCurrentStreamingInfo()};
        });
    };
    const Reads answered = read();
    EXPECT_EQ(answered.battery, 75);
    EXPECT_EQ(answered.free, 1000);
    EXPECT_TRUE(answered.remain.has_value());
    EXPECT_TRUE(answered.cardClass.has_value());
    EXPECT_TRUE(answered.recorded.has_value());
    EXPECT_EQ(answered.modes, (std::vector<int>{WCAM_MODE_PHOTO, WCAM_MODE_VIDEO, WCAM_MODE_TIMELAPSE}));
    EXPECT_EQ(answered.cacheMs, 300);
    ASSERT_TRUE(answered.stream.has_value());
    EXPECT_EQ(answered.stream->getVideoW(), 1920);
    EXPECT_EQ(answered.stream->getVideoH(), 960);

    const uint16_t reads[] = {ptp::kOpGetDevicePropDesc, ptp::kOpGetDevicePropValue, ptp::kOpGetStorageInfo};
    for (uint16_t op : reads)
        sim.setResponse(op, ptp::kRcGeneralError);
    const Reads refused = read();
    for (uint16_t op : reads)
        sim.setResponse(op, std::nullopt);
    EXPECT_EQ(refused.battery, std::nullopt);
    EXPECT_EQ(refused.free, std::nullopt);
    EXPECT_EQ(refused.remain, std::nullopt);
    EXPECT_EQ(refused.cardClass, std::nullopt);
    EXPECT_EQ(refused.recorded, std::nullopt);
    EXPECT_EQ(refused.modes, std::nullopt) << "a refused capability is not a camera without modes";
    EXPECT_EQ(refused.cacheMs, std::nullopt);
    EXPECT_FALSE(refused.stream.has_value()) << "a refused stream format is not a default one";
    EXPECT_NE(log.find("camera: the camera's modes could not be read (error "), std::string::npos) << log;
    EXPECT_NE(log.find("camera: the live stream's format could not be read (error "), std::string::npos) << log;
}

// Catches a teardown that deletes the library session under a running download (it must
// cancel it and wait) and reports the cut download as done.
TEST_F(Wrappers, ReleaseDuringThrottledDownloadCancelsIt)
{
    sim.setFtpThrottleBytesPerSec(20000);
    ASSERT_TRUE(connect());
    auto files = session().mFileOperation();
    std::string target = (home.path / "VID_0001.MOV").string();
    std::atomic<bool> started{false};
    auto download = std::async(std::launch::async, [&] {
        started = true;
        return files->downloadFile(simFile(sim, 20, WCAM_FILE_TYPE_VIDEO), target);
    });
    // The transfer is under way once the server saw the RETR.
    for (int i = 0; i < 3000; ++i) {
        bool retr = false;
        for (const auto &c : sim.ftpCommands())
            retr = retr || c.rfind("RETR", 0) == 0;
        if (retr)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(offMain([] { return session().destroySession(); }));
    EXPECT_FALSE(download.get()) << "a cancelled download is not a success";
}

// Catches a teardown that leaves a camera-file playback running.
TEST_F(Wrappers, ReleaseDuringPlaybackStopsIt)
{
    ASSERT_TRUE(connect());
    auto playback = session().mVideoPlayback();
    auto state = session().mCameraState();
    double length = offMain([&] { return playback->startVideoPlay(simFile(sim, 20, WCAM_FILE_TYPE_VIDEO)); });
    ASSERT_GT(length, 0.0);
    ASSERT_TRUE(state->isMoviePlaying());
    sim.rtsp()->clearRequests();
    playback->releaseParam();
    EXPECT_EQ(sim.rtsp()->waitForMethodCount("TEARDOWN", 1), 1u) << "the stream was not stopped";
    EXPECT_FALSE(state->isMoviePlaying());
    EXPECT_FALSE(offMain([&] { return playback->stopVideoPlay(); })) << "inert after the release";
}

// ---- The main-thread check ----

namespace {

struct MainThreadCase {
    const char *name;
    // What else happens before the camera call on the UI thread.
    void (*meanwhile)();
};

const MainThreadCase kMainThreadCases[] = {
    {"the UI thread's queue alone", [] {}},
    // The services' queue asked for first by a worker: made there, it took the mark away.
    {"a worker asks for the services' queue first", [] { std::thread([] { platform::MainQueue::shared(); }).join(); }},
};

}  // namespace

// Catches a wrapper call on the UI thread that goes on to the camera (the window frozen for the
// camera's deadline), or stops the program without saying which call it was; and a mark moved
// off the UI thread by a worker, which let the call pass unchecked.
TEST(WrapperMainThreadCheck, ACallOnTheUiThreadStopsTheProgramNamingIt)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const MainThreadCase &c : kMainThreadCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                platform::Services::uninstall();
                platform::MainQueue ui;
                c.meanwhile();
                CameraControl control(nullptr);
                control.capturePhoto();
            },
            "camera call on the main thread: capturePhoto");
        EXPECT_DEATH(
            {
                platform::Services::uninstall();
                platform::MainQueue ui;
                c.meanwhile();
                CameraProperties properties(nullptr);
                properties.changeWhiteBalance(2);
            },
            "camera call on the main thread: changeWhiteBalance");
    }
    GTEST_FLAG_SET(death_test_style, style);  // the program's other tests keep their own style
}
