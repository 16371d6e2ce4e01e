// The live view and camera-video playback APIs on a session whose PTP client is a scripted fake
// (modes, current mode, preview permission) and whose streams come from the simulator's RTSP
// side through a recording frame path: mode maps, no-change lists, refusals, path rewrite,
// formats, controls, teardown when the mode change fails, and which stream owns the flags.
#include <camsim/rtsp_server.h>
#include <gtest/gtest.h>
#include <wcam/wcam.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../control/FakePtpClient.h"
#include "mode_manager.h"
#include "ptp_client_factory.h"
#include "recording_frame_path.h"
#include "sdk_config.h"
#include "session_options.h"
#include "stream_events.h"
#include "streaming_media_client.h"
#include "wcam_preview_pimpl.h"
#include "wcam_session_pimpl.h"
#include "wcam_video_playback_pimpl.h"

using namespace wcam;
using wcam::test::FakePtpClient;

namespace {

const std::vector<int> kAllModes = {1, 2, 3, 4, 7, 8, 9, 10, 17};
const std::vector<int> kOldFw = {1, 2, 3, 4, 7, 8, 17}; // neither time-lapse ready mode

// The scripted camera: answers 0xD604 (mode and enumeration) and 0xD7FF, records mode writes.
struct ScriptedCamera {
    std::mutex mutex;
    int mode = 3;
    std::vector<int> offered = kAllModes;
    bool modesReadable = true;
    bool writeFails = false;
    bool listsPermission = false;
    uint32_t permission = 1;
    std::vector<int> writes;
    // A mode write held as one to a silent camera: while holdWrites, a write notes writeHeld and
    // waits (at most 30 s) until holdWrites is cleared and `released` notified.
    bool holdWrites = false;
    bool writeHeld = false;
    std::condition_variable released;

    void set(int m, std::vector<int> o)
    {
        std::lock_guard lock(mutex);
        mode = m;
        offered = std::move(o);
        writes.clear();
    }
    std::vector<int> written()
    {
        std::lock_guard lock(mutex);
        return writes;
    }
};

struct ScriptedClient : FakePtpClient {
    explicit ScriptedClient(ScriptedCamera &c) : cam(c)
    {
        if (cam.listsPermission)
            supportedProperties = {0xD604, 0xD7FF};
        else
            supportedProperties = {0xD604};
    }
    int getDevicePropDesc(int code, int, int, DevicePropDesc **desc, int) override
    {
        std::lock_guard lock(cam.mutex);
        if (!desc)
            return WCAM_ERR_FAILED;
        auto *d = new DevicePropDesc;
        d->propertyCode = uint16_t(code);
        if (code == 0xD604) {
            if (!cam.modesReadable) {
                delete d;
                delete *desc; // nothing stale stays behind a failed read
                *desc = nullptr;
                return WCAM_ERR_FAILED;
            }
            d->dataType = kPtpDataUint16;
            d->formFlag = DevicePropDesc::kFormEnumeration;
            d->currentValue.u16 = uint16_t(cam.mode);
            for (int m : cam.offered) {
                PropertyValue v;
                v.u16 = uint16_t(m);
                d->enumeration.push_back(v);
            }
        } else if (code == 0xD7FF) {
            d->dataType = kPtpDataUint32;
            d->currentValue.u32 = cam.permission;
        } else {
            delete d;
            return WCAM_ERR_FAILED;
        }
        delete *desc;
        *desc = d;
        return 0;
    }
    int getDevicePropValue(int code, int, PropertyValue *value, int) override
    {
        std::lock_guard lock(cam.mutex);
        if (code != 0xD604 || !cam.modesReadable || !value)
            return WCAM_ERR_FAILED;
        value->u16 = uint16_t(cam.mode);
        return 0;
    }
    int setDevicePropValue(int code, int, const PropertyValue *value, int) override
    {
        std::unique_lock lock(cam.mutex);
        if (cam.holdWrites) {
            cam.writeHeld = true;
            cam.released.notify_all();
            cam.released.wait_for(lock, std::chrono::seconds(30), [&] { return !cam.holdWrites; });
            cam.writeHeld = false;
        }
        if (code != 0xD604 || !value || cam.writeFails)
            return WCAM_ERR_FAILED;
        cam.mode = value->u16;
        cam.writes.push_back(value->u16);
        return 0;
    }
    ScriptedCamera &cam;
};

class PreviewApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SDKConfig::getInstance()->setOffline(false);
        options.stream.framePathFactory = std::make_shared<testutil::RecordingFactory>(rec);
        options.stream.timings = {std::chrono::milliseconds(5000), std::chrono::milliseconds(1000)};
        options.ptpClientFactory = [this](int, const std::string &, int) -> std::unique_ptr<PTPClient> {
            return std::make_unique<ScriptedClient>(cam);
        };
        ASSERT_TRUE(server.start());
    }
    void prepare()
    {
        ASSERT_EQ(session.prepareSession("127.0.0.1:" + std::to_string(server.port()), "u", "p", options), 0);
        impl = session.impl();
        preview = session.getPreview();
        playback = session.getVideoPlayback();
        inMode(3);
    }
    void TearDown() override
    {
        session.destroySession();
        server.stop();
    }
    // Puts the camera (and the session's idea of it) into `mode`.
    void inMode(int mode, std::vector<int> offered = kAllModes)
    {
        cam.set(mode, std::move(offered));
        impl->getModeManager()->getCurrentCameraMode(); // refreshes the cached enumeration
        impl->getModeManager()->setCurrentMode(mode);
    }
    std::vector<std::string> describedUrls()
    {
        std::vector<std::string> urls;
        for (const auto &r : server.requests())
            if (r.method == "DESCRIBE")
                urls.push_back(r.url);
        return urls;
    }
    bool streamRunning() { return impl->getStreamingClient()->isStreaming(); }
    ModeManager *modes() { return impl->getModeManager(); }

    ScriptedCamera cam;
    testutil::Recording rec;
    camsim::RtspServer server{{0, "", 4.0}};
    // The scripted camera, the recording frame path and these timings; each test prepares with them.
    SessionOptions options;
    WcamSession session;
    WcamSession_pimpl *impl = nullptr;
    WcamPreview *preview = nullptr;
    WcamVideoPlayback *playback = nullptr;
};

const std::string kPreviewPath = "/H264?W=320&H=160&BR=5000000";
const std::string kClip = "/DCIM/MOV/CLIP0001.MOV";

} // namespace

// Catches a wrong camera mode for a preview mode, a missing or extra entry of the no-change
// lists (a needless mode write, or a refused preview), and a stream opened after a refusal.
TEST_F(PreviewApiTest, ModeMapsAndNoChangeLists)
{
    prepare();
    struct Case {
        const char *name;
        int previewMode;
        int cameraMode;
        std::vector<int> offered;
        int rc;
        std::vector<int> writes;
    };
    const Case kCases[] = {
        {"still time-lapse, 9 offered, running 7: no change", 3, 7, kAllModes, 0, {}},
        {"still time-lapse, 9 offered, from 3", 3, 3, kAllModes, 0, {9}},
        {"still time-lapse, old fw, running 7: no change", 3, 7, kOldFw, 0, {}},
        {"still time-lapse, old fw, from 1", 3, 1, kOldFw, 0, {3}},
        {"video time-lapse, 10 offered, running 8: no change", 4, 8, kAllModes, 0, {}},
        {"video time-lapse, 10 offered, from 3", 4, 3, kAllModes, 0, {10}},
        {"video time-lapse, old fw, from 3", 4, 3, kOldFw, 0, {1}},
        {"video while recording: no change", 2, 17, kAllModes, 0, {}},
        {"video in 8, old fw: no change", 2, 8, kOldFw, 0, {}},
        {"video in 8, new fw", 2, 8, kAllModes, 0, {1}},
        {"video from still", 2, 3, kAllModes, 0, {1}},
        {"photo while recording: refused", 1, 17, kAllModes, WCAM_ERR_MODE_NOT_ALLOWED, {}},
        {"photo from video", 1, 1, kAllModes, 0, {3}},
        {"unknown preview mode is photo", 9, 1, kAllModes, 0, {3}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        inMode(c.cameraMode, c.offered);
        server.clearRequests();
        WcamH264StreamParam param(320, 160, 5000000);
        EXPECT_EQ(preview->start(&param, CameraPreviewMode(c.previewMode), false), c.rc);
        EXPECT_EQ(cam.written(), c.writes);
        EXPECT_EQ(impl->getPreviewImpl()->isStreaming(), c.rc == 0);
        EXPECT_EQ(modes()->isMediaStreamOn(), c.rc == 0);
        EXPECT_EQ(describedUrls().size(), c.rc == 0 ? 1u : 0u);
        if (c.rc == 0) {
            EXPECT_EQ(describedUrls()[0].substr(describedUrls()[0].find("/H264")), kPreviewPath);
            EXPECT_EQ(preview->stop(), 0);
        }
    }

    // Unreadable modes: the unknown mode is refused and nothing is opened.
    inMode(3);
    {
        std::lock_guard lock(cam.mutex);
        cam.modesReadable = false;
    }
    modes()->getCurrentCameraMode();
    server.clearRequests();
    WcamH264StreamParam param(320, 160, 5000000);
    const int rc = preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false);
    EXPECT_LE(rc, WCAM_ERR_MODE_UNKNOWN);
    EXPECT_GE(rc, WCAM_ERR_MODE_CHANGE_FAILED);
    EXPECT_TRUE(describedUrls().empty());
    EXPECT_TRUE(impl->getPreviewImpl()->isOldTimelapseFw());
}

// Catches a preview opened although the camera forbids it (0xD7FF = 0), or flags set for it.
TEST_F(PreviewApiTest, PermissionZeroRefusesWithoutAStream)
{
    cam.listsPermission = true;
    cam.permission = 0;
    prepare();
    inMode(1);
    WcamH264StreamParam param(320, 160, 5000000);
    EXPECT_EQ(preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false), WCAM_ERR_STREAM_NOT_ALLOWED);
    EXPECT_TRUE(describedUrls().empty());
    EXPECT_FALSE(impl->getPreviewImpl()->isStreaming());
    EXPECT_FALSE(modes()->isMediaStreamOn());
    WcamFrameBuffer frame(1024);
    EXPECT_EQ(preview->getNextVideoFrame(&frame), WCAM_ERR_NO_STREAM);
    {
        std::lock_guard lock(cam.mutex);
        cam.permission = 1;
    }
    EXPECT_EQ(preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
    EXPECT_EQ(describedUrls().size(), 1u);
    EXPECT_EQ(preview->stop(), 0);
}

// Catches formats that lose the MIME type, the SPS size or its codec data, a parameter size not
// used for MJPEG, and frame and format calls answering anything but -18/-12 without a stream.
TEST_F(PreviewApiTest, FormatsAndCodesAroundTheStream)
{
    prepare();
    WcamFrameBuffer frame(4096);
    WcamVideoFormat vf;
    WcamAudioFormat af;
    EXPECT_EQ(preview->getNextVideoFrame(&frame), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(preview->getNextAudioFrame(&frame), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(preview->getVideoFormat(&vf), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(preview->getAudioFormat(&af), WCAM_ERR_NO_STREAM);
    EXPECT_FALSE(preview->containsAudioStream());

    inMode(1);
    WcamH264StreamParam h264(320, 160, 5000000);
    ASSERT_EQ(preview->start(&h264, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
    EXPECT_EQ(preview->getNextVideoFrame(nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(preview->getNextAudioFrame(nullptr), WCAM_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(preview->getVideoFormat(&vf), 0);
    EXPECT_EQ(vf.getMineType(), "video/avc");
    EXPECT_EQ(vf.getCodec(), 41);
    EXPECT_EQ(vf.getVideoW(), 320);
    EXPECT_EQ(vf.getVideoH(), 160);
    ASSERT_GT(vf.getCsd_0_size(), 5);
    const uint8_t *sps = vf.getCsd_0();
    EXPECT_EQ(std::vector<uint8_t>(sps, sps + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    ASSERT_GT(vf.getCsd_1_size(), 4);
    EXPECT_EQ(vf.getCsd_1()[4] & 0x1F, 8);
    EXPECT_EQ(preview->stop(), 0);
    EXPECT_EQ(preview->getNextVideoFrame(&frame), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(preview->getVideoFormat(&vf), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(preview->stop(), WCAM_ERR_NO_STREAM);
    EXPECT_FALSE(modes()->isMediaStreamOn());

    // MJPEG: the parameter's rounded size is what the format reports.
    WcamMJPGStreamParam mjpg(702, 350, 5000000, 50);
    ASSERT_EQ(preview->start(&mjpg, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
    EXPECT_NE(describedUrls().back().find("/MJPG?W=704&H=352&Q=50&BR=5000000"), std::string::npos);
    WcamVideoFormat mf;
    ASSERT_EQ(preview->getVideoFormat(&mf), 0);
    EXPECT_EQ(mf.getCodec(), 64);
    EXPECT_EQ(mf.getMineType(), "");
    EXPECT_EQ(mf.getVideoW(), 704);
    EXPECT_EQ(mf.getVideoH(), 352);
    EXPECT_EQ(preview->stop(), 0);
}

// Catches a stop that returns early when the camera cannot change its mode, leaving the stream's
// thread and sockets running, the flags set, or one of the three session mutexes held.
TEST_F(PreviewApiTest, StopWhoseModeChangeFailsStillTearsDown)
{
    prepare();
    inMode(1);
    WcamH264StreamParam param(320, 160, 5000000);
    ASSERT_EQ(preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
    inMode(2); // outside the stop list: stopping asks for mode 3, and the write fails
    {
        std::lock_guard lock(cam.mutex);
        cam.writeFails = true;
    }
    EXPECT_EQ(preview->stop(), WCAM_ERR_MODE_CHANGE_FAILED);
    EXPECT_FALSE(streamRunning());
    EXPECT_EQ(server.waitForMethodCount("TEARDOWN", 1), 1u);
    EXPECT_FALSE(impl->getPreviewImpl()->isStreaming());
    EXPECT_FALSE(modes()->isMediaStreamOn());
    for (std::mutex *m : {&impl->audioFrameMutex(), &impl->videoFrameMutex(), &impl->ptpClientMutex()}) {
        ASSERT_TRUE(m->try_lock());
        m->unlock();
    }

    // The same for a playback (its own keep list {3, 2}: mode 1 needs the failing write).
    {
        std::lock_guard lock(cam.mutex);
        cam.writeFails = false;
    }
    inMode(2);
    ASSERT_EQ(playback->play(WcamFile(1, 0, kClip, 1000)), 0);
    EXPECT_TRUE(modes()->isVideoPlaybackOn());
    inMode(1);
    {
        std::lock_guard lock(cam.mutex);
        cam.writeFails = true;
    }
    EXPECT_EQ(playback->stop(), WCAM_ERR_MODE_CHANGE_FAILED);
    EXPECT_FALSE(streamRunning());
    EXPECT_FALSE(impl->getVideoPlaybackImpl()->isStreaming());
    EXPECT_FALSE(modes()->isVideoPlaybackOn());
    WcamFrameBuffer frame(1024);
    EXPECT_EQ(playback->getNextVideoFrame(&frame), WCAM_ERR_NO_STREAM);
}

// Catches a frame pull that waits for a stop or a seek held in an exchange with a silent camera
// (the stop's mode change, the seek's PAUSE and PLAY): the threads that draw and play stood still
// for the camera's deadline. The hold lasts up to 30 s; a pull must come back far sooner.
TEST_F(PreviewApiTest, FramePullsDoNotWaitForAStopOrSeekOnTheCamera)
{
    prepare();
    struct Row {
        const char *name;
        std::function<void()> start;     // the stream, running
        std::function<void(bool)> hold;  // the camera's exchange held (true) or let go (false)
        std::function<bool()> held;      // the action is inside that exchange
        std::function<int()> act;        // the stop or the seek
        std::function<int(WcamFrameBuffer &)> videoPull, audioPull;
    };
    WcamH264StreamParam param(320, 160, 5000000);
    const Row kRows[] = {
        {"live view stop in its mode change",
         [&] {
             inMode(1);
             ASSERT_EQ(preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
             inMode(2);  // outside the stop list: the stop asks for mode 3
         },
         [&](bool on) {
             {
                 std::lock_guard lock(cam.mutex);
                 cam.holdWrites = on;
             }
             cam.released.notify_all();
         },
         [&] {
             std::lock_guard lock(cam.mutex);
             return cam.writeHeld;
         },
         [&] { return preview->stop(); }, [&](WcamFrameBuffer &f) { return preview->getNextVideoFrame(&f); },
         [&](WcamFrameBuffer &f) { return preview->getNextAudioFrame(&f); }},
        {"playback seek in its exchange",
         [&] {
             inMode(2);
             ASSERT_EQ(playback->play(WcamFile(1, 0, kClip, 1000)), 0);
         },
         [&](bool on) {
             {
                 std::lock_guard lock(rec.mutex);
                 rec.holdSeeks = on;
             }
             rec.changed.notify_all();
         },
         [&] {
             std::lock_guard lock(rec.mutex);
             return rec.seekHeld;
         },
         [&] { return playback->seek(1.0); }, [&](WcamFrameBuffer &f) { return playback->getNextVideoFrame(&f); },
         [&](WcamFrameBuffer &f) { return playback->getNextAudioFrame(&f); }},
    };
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.name);
        r.start();
        r.hold(true);
        auto action = std::async(std::launch::async, r.act);
        const auto waitStart = std::chrono::steady_clock::now();
        while (!r.held() && std::chrono::steady_clock::now() - waitStart < std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(r.held()) << "the action never reached the camera's exchange";

        WcamFrameBuffer frame(1024);
        const auto pullStart = std::chrono::steady_clock::now();
        const int video = r.videoPull(frame);
        const int audio = r.audioPull(frame);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pullStart).count();
        std::printf("[          ] %s: the pulls took %.3f s\n", r.name, took);
        EXPECT_TRUE(r.held()) << "the exchange ended before the pulls came back";
        EXPECT_EQ(video, WCAM_ERR_TRY_AGAIN);
        EXPECT_EQ(audio, WCAM_ERR_TRY_AGAIN);
        EXPECT_LT(took, 5.0) << "a frame pull waited for the camera";

        r.hold(false);
        EXPECT_EQ(action.get(), 0);
        preview->stop();
        playback->stop();
    }
}

// Catches a camera path streamed unchanged or with its first character kept, a short path not
// refused after the mode check, and a needless mode change in modes 2 and 3.
TEST_F(PreviewApiTest, PlaybackModesAndPathRewrite)
{
    prepare();
    struct Case {
        const char *name;
        int mode;
        std::string path;
        int rc;
        std::vector<int> writes;
        std::string url; // path the server is asked for
    };
    const Case kCases[] = {
        {"in playback mode, path with slash", 2, kClip, 0, {}, kClip},
        {"in still mode, other first character", 3, "ADCIM/MOV/CLIP0001.MOV", 0, {}, kClip},
        {"in video mode: switched to 3", 1, kClip, 0, {3}, kClip},
        {"single character after the mode check", 1, "/", WCAM_ERR_INVALID_PATH, {3}, ""},
        {"empty path", 2, "", WCAM_ERR_INVALID_PATH, {}, ""},
        {"recording refuses still mode", 17, kClip, WCAM_ERR_MODE_NOT_ALLOWED, {}, ""},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        inMode(c.mode);
        server.clearRequests();
        EXPECT_EQ(playback->play(WcamFile(1, 0, c.path, 1000)), c.rc);
        EXPECT_EQ(cam.written(), c.writes);
        EXPECT_EQ(impl->getVideoPlaybackImpl()->isStreaming(), c.rc == 0);
        auto urls = describedUrls();
        if (c.url.empty()) {
            EXPECT_TRUE(urls.empty());
            continue;
        }
        ASSERT_EQ(urls.size(), 1u);
        EXPECT_EQ(urls[0].substr(urls[0].size() - c.url.size()), c.url);
        EXPECT_TRUE(modes()->isVideoPlaybackOn());
        EXPECT_FALSE(modes()->isMediaStreamOn());
        EXPECT_EQ(playback->stop(), 0);
        EXPECT_FALSE(modes()->isVideoPlaybackOn());
    }
}

// Catches controls that do not reach the camera (PAUSE, PLAY with a Range), a wrong length, a
// seek that does not go through the frame path, and a playback format with a stored size.
TEST_F(PreviewApiTest, PlaybackControls)
{
    prepare();
    server.setPace(1.0);
    rec.resumeTime = 0.2;
    inMode(2);
    double len = 0;
    EXPECT_EQ(playback->getLength(&len), WCAM_ERR_NO_STREAM);
    ASSERT_EQ(playback->play(WcamFile(1, 0, kClip, 1000)), 0);
    EXPECT_EQ(playback->getLength(&len), 0);
    EXPECT_DOUBLE_EQ(len, 3.0);
    EXPECT_EQ(playback->getLength(nullptr), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(playback->containsVideoStream());
    WcamVideoFormat vf;
    ASSERT_EQ(playback->getVideoFormat(&vf), 0);
    EXPECT_EQ(vf.getCodec(), 41);
    EXPECT_GT(vf.getVideoW(), 0);
    ASSERT_EQ(playback->pause(), 0);
    EXPECT_EQ(server.waitForMethodCount("PAUSE", 1), 1u);
    ASSERT_EQ(playback->resume(), 0);
    auto reqs = server.requests();
    EXPECT_EQ(reqs.back().method, "PLAY");
    EXPECT_EQ(reqs.back().header("Range"), "npt=0.200-");
    EXPECT_EQ(playback->seek(0), 0);
    {
        std::lock_guard lock(rec.mutex);
        ASSERT_EQ(rec.seeks.size(), 1u);
        EXPECT_DOUBLE_EQ(rec.seeks[0], 0.33);
    }
    EXPECT_EQ(playback->stop(), 0);
    EXPECT_EQ(playback->pause(), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(playback->stop(), WCAM_ERR_NO_STREAM);
}

// Catches a start reported as success for a stream it does not own: a playback during the live
// view (and a live view during a playback) gets -20, sets no flag and hands out no frames.
TEST_F(PreviewApiTest, OnlyTheRunningStreamOwnsTheFlags)
{
    prepare();
    inMode(1);
    WcamH264StreamParam param(320, 160, 5000000);
    ASSERT_EQ(preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
    inMode(2);
    EXPECT_EQ(playback->play(WcamFile(1, 0, kClip, 1000)), WCAM_ERR_STREAM_NOT_ALLOWED);
    EXPECT_FALSE(impl->getVideoPlaybackImpl()->isStreaming());
    EXPECT_FALSE(modes()->isVideoPlaybackOn());
    WcamFrameBuffer frame(1024);
    WcamVideoFormat vf;
    EXPECT_EQ(playback->getNextVideoFrame(&frame), WCAM_ERR_NO_STREAM);
    EXPECT_EQ(playback->getVideoFormat(&vf), WCAM_ERR_NO_STREAM);
    EXPECT_TRUE(impl->getPreviewImpl()->isStreaming());
    EXPECT_TRUE(streamRunning());
    inMode(1);
    EXPECT_EQ(preview->stop(), 0);

    inMode(2);
    ASSERT_EQ(playback->play(WcamFile(1, 0, kClip, 1000)), 0);
    EXPECT_EQ(preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false), WCAM_ERR_STREAM_NOT_ALLOWED);
    EXPECT_FALSE(impl->getPreviewImpl()->isStreaming());
    EXPECT_FALSE(modes()->isMediaStreamOn());
    EXPECT_EQ(preview->getNextVideoFrame(&frame), WCAM_ERR_NO_STREAM);
    inMode(2);
    EXPECT_EQ(playback->stop(), 0);
}

namespace {

// The same session with the library's own frame path, recording the stream events it raises.
class PreviewStreamTest : public PreviewApiTest {
protected:
    void SetUp() override
    {
        PreviewApiTest::SetUp();
        options.stream.framePathFactory = nullptr;  // the library's own
        options.stream.eventHook = [this](int id, int) {
            std::lock_guard lock(eventsMutex);
            events.push_back(id);
        };
    }
    size_t seen(int id)
    {
        std::lock_guard lock(eventsMutex);
        return size_t(std::count(events.begin(), events.end(), id));
    }
    std::mutex eventsMutex;
    std::vector<int> events;
};

} // namespace

// Catches a playback whose end is never reported (-85/-86, events 67/68 once each), PCM audio
// not handed out, or the cache's state events missing.
TEST_F(PreviewStreamTest, PlaybackToItsEnd)
{
    prepare();
    inMode(2);
    ASSERT_EQ(playback->play(WcamFile(1, 0, "/DCIM/MOV/CLIP0003.MOV", 1000)), 0); // JPEG + L16
    WcamAudioFormat af;
    ASSERT_EQ(playback->getAudioFormat(&af), 0);
    EXPECT_EQ(af.getSampleBits(), 16);
    std::atomic<int> videoEnd{0}, audioEnd{0}, jpegFrames{0}, pcmFrames{0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::thread audio([&] {
        WcamFrameBuffer frame(524288);
        while (std::chrono::steady_clock::now() < deadline) {
            int rc = playback->getNextAudioFrame(&frame);
            if (rc == 0 && frame.getFrameSize() > 0)
                ++pcmFrames;
            if (rc == WCAM_ERR_AUDIO_CLOSED || rc == WCAM_ERR_NO_STREAM) {
                audioEnd = rc;
                return;
            }
        }
    });
    WcamFrameBuffer frame(921600);
    while (std::chrono::steady_clock::now() < deadline) {
        int rc = playback->getNextVideoFrame(&frame);
        if (rc == 0) {
            const uint8_t *b = frame.getBuffer();
            const int n = frame.getFrameSize();
            if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8 && b[n - 2] == 0xFF && b[n - 1] == 0xD9)
                ++jpegFrames;
        }
        if (rc == WCAM_ERR_VIDEO_CLOSED || rc == WCAM_ERR_NO_STREAM) {
            videoEnd = rc;
            break;
        }
    }
    audio.join();
    EXPECT_EQ(videoEnd.load(), WCAM_ERR_VIDEO_CLOSED);
    EXPECT_EQ(audioEnd.load(), WCAM_ERR_AUDIO_CLOSED);
    EXPECT_GT(jpegFrames.load(), 0);
    EXPECT_GT(pcmFrames.load(), 0);
    EXPECT_EQ(seen(kEventVideoPlayingEnded), 1u);
    EXPECT_EQ(seen(kEventAudioPlayingEnded), 1u);
    for (int id : {69, 70, 71, 72})
        EXPECT_GE(seen(id), 1u) << "event " << id;
    EXPECT_EQ(playback->stop(), 0);
}

// Catches a live preview whose pictures never reach the caller through the library's frame
// path, or reach it cut: every MJPEG picture is FF D8 ... FF D9, every H.264 frame starts with
// a 4-byte start code and the first one handed out is an IDR picture or its parameter sets.
TEST_F(PreviewStreamTest, LivePicturesReachTheCaller)
{
    prepare();
    inMode(1);
    WcamMJPGStreamParam mjpg(704, 352, 5000000, 50);
    WcamH264StreamParam h264(320, 160, 5000000);
    for (WcamStreamParam *param : {static_cast<WcamStreamParam *>(&mjpg), static_cast<WcamStreamParam *>(&h264)}) {
        const bool jpeg = param == &mjpg;
        SCOPED_TRACE(jpeg ? "MJPEG" : "H.264");
        ASSERT_EQ(preview->start(param, CAMERA_PREVIEW_MODE_VIDEO, false), 0);
        WcamFrameBuffer picture(614400);
        int pictures = 0;
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             pictures < 5 && std::chrono::steady_clock::now() < end;) {
            int r = preview->getNextVideoFrame(&picture);
            if (r != 0) {
                ASSERT_TRUE(r == WCAM_ERR_TRY_AGAIN || r == WCAM_ERR_CACHING_PAUSED) << r;
                continue;
            }
            const uint8_t *b = picture.getBuffer();
            int n = picture.getFrameSize();
            ASSERT_GE(n, 5);
            if (jpeg) {
                EXPECT_EQ(picture.getCodec(), 64);
                EXPECT_TRUE(b[0] == 0xFF && b[1] == 0xD8 && b[n - 2] == 0xFF && b[n - 1] == 0xD9);
            } else {
                EXPECT_EQ(picture.getCodec(), 41);
                EXPECT_TRUE(b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
                if (pictures == 0) {
                    EXPECT_TRUE((b[4] & 0x1F) == 7 || (b[4] & 0x1F) == 5) << (b[4] & 0x1F);
                }
            }
            ++pictures;
        }
        EXPECT_EQ(pictures, 5);
        EXPECT_EQ(preview->stop(), 0);
    }
}

// Catches the live H.264 preview's sound not handed out as PCM (AAC not decoded, codec not 129,
// wrong frame size for 1024 stereo samples), or handed out although the caller disabled it.
TEST_F(PreviewStreamTest, LiveH264PreviewHandsOutPcmAudio)
{
    prepare();
    for (bool disableAudio : {false, true}) {
        SCOPED_TRACE(disableAudio ? "audio disabled" : "audio on");
        inMode(1);
        WcamH264StreamParam h264(320, 160, 5000000);
        ASSERT_EQ(preview->start(&h264, CAMERA_PREVIEW_MODE_VIDEO, disableAudio), 0);
        EXPECT_EQ(preview->containsAudioStream(), !disableAudio);
        if (disableAudio) {
            WcamFrameBuffer frame(524288);
            EXPECT_NE(preview->getNextAudioFrame(&frame), 0);
            EXPECT_EQ(preview->stop(), 0);
            continue;
        }
        WcamAudioFormat af;
        ASSERT_EQ(preview->getAudioFormat(&af), 0);
        EXPECT_EQ(af.getCodec(), 129);
        EXPECT_EQ(af.getFrequency(), 44100);
        EXPECT_EQ(af.getNChannels(), 2);
        EXPECT_EQ(af.getSampleBits(), 16);
        std::atomic<int> pcmFrames{0}, pictures{0}, wrongPcm{0};
        std::atomic<bool> done{false};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Video is pulled too, as the live view does: video follows the audio clock.
        std::thread video([&] {
            WcamFrameBuffer picture(614400);
            while (!(done && pictures > 0) && std::chrono::steady_clock::now() < deadline)
                if (preview->getNextVideoFrame(&picture) == 0)
                    ++pictures;
        });
        WcamFrameBuffer frame(524288);
        while (pcmFrames < 10 && std::chrono::steady_clock::now() < deadline) {
            int rc = preview->getNextAudioFrame(&frame);
            if (rc != 0) {
                ASSERT_TRUE(rc == WCAM_ERR_TRY_AGAIN || rc == WCAM_ERR_CACHING_PAUSED) << rc;
                continue;
            }
            if (frame.getCodec() == 129 && frame.getFrameSize() == 4096)
                ++pcmFrames;
            else
                ++wrongPcm;
        }
        done = true;
        video.join();
        EXPECT_EQ(pcmFrames.load(), 10);
        EXPECT_EQ(wrongPcm.load(), 0);
        EXPECT_GT(pictures.load(), 0);
        EXPECT_EQ(preview->stop(), 0);
    }
}

// Catches a crash or a hang on a hostile or oversized SPS in the description: the preview
// starts or fails cleanly and stops.
TEST_F(PreviewStreamTest, HostileParameterSetsStartOrFailCleanly)
{
    prepare();
    for (bool hostile : {true, false}) {
        SCOPED_TRACE(hostile ? "hostile SPS" : "oversized SPS");
        server.setHostileSps(hostile);
        server.setOversizedSps(!hostile);
        inMode(1);
        WcamH264StreamParam param(320, 160, 5000000);
        const int rc = preview->start(&param, CAMERA_PREVIEW_MODE_VIDEO, false);
        EXPECT_LE(rc, 0);
        WcamVideoFormat vf;
        WcamFrameBuffer frame(921600);
        if (rc == 0) {
            (void)preview->getVideoFormat(&vf);
            (void)preview->getNextVideoFrame(&frame);
        }
        (void)preview->stop();
        EXPECT_FALSE(impl->getPreviewImpl()->isStreaming());
        EXPECT_FALSE(streamRunning());
    }
}
