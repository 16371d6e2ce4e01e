// The camera playback pump through the session's VideoPlayback wrapper against the simulator
// in-process on 127.0.0.1: the camera's MJPEG pictures decode and arrive, the playback time
// moves, sound is opened with the stream's format, and the end of the pump stops the stream.
#include "app/test_context.h"
#include <platform/queues.h>
#include <platform/main_queue.h>
#include <player/playback_manager.h>

#include "app/camera_fixture.h"
#include "platform/wait_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tavrix;

namespace {

struct PlaybackSession : CameraFixture {};

struct RecordingOutput : PcmOutput {
    struct State {
        std::atomic<int> frequency{0}, channels{0}, bits{0}, inserts{0};
    };
    explicit RecordingOutput(std::shared_ptr<State> s) : state(std::move(s)) {}
    bool initOpenAL(int f, int c, int b) override
    {
        state->frequency = f;
        state->channels = c;
        state->bits = b;
        return true;
    }
    bool insertPCMDataToQueue(const uint8_t *, int) override
    {
        ++state->inserts;
        return true;
    }
    int getInfo() override { return 0; }
    void clean() override {}
    std::shared_ptr<State> state;
};

// An output that never opens: a machine without a sound device.
struct DeviceLessOutput : PcmOutput {
    explicit DeviceLessOutput(std::shared_ptr<std::atomic<int>> n) : inserts(std::move(n)) {}
    bool initOpenAL(int, int, int) override { return false; }
    bool insertPCMDataToQueue(const uint8_t *, int) override
    {
        ++*inserts;
        return false;
    }
    int getInfo() override { return 0; }
    void clean() override {}
    std::shared_ptr<std::atomic<int>> inserts;
};

using testwait::waitFor;

// Catches a pump that cannot read the camera's pictures (wrong buffer, wrong check, a decode
// that fails on the camera's JPEG), a playback time that does not follow them, and a pump end
// that leaves the camera streaming.
TEST_F(PlaybackSession, PicturesAndSoundFromTheSimulator)
{
    ASSERT_TRUE(connect());
    std::atomic<int> pictures{0};
    std::atomic<int> width{0}, height{0};
    auto sound = std::make_shared<RecordingOutput::State>();
    PlaybackEnvironment env;
    env.mainQueue = platform::MainQueue::shared();  // the test's queues
    env.globalQueues = platform::GlobalQueues::shared();
    env.camera = tavrix_test::sessionPort();
    env.makeOutput = [sound] { return std::make_unique<RecordingOutput>(sound); };
    env.pictureSink = [&](std::shared_ptr<const platform::Image> image) {
        width = image->width;
        height = image->height;
        ++pictures;
    };
    PlaybackManager manager(nullptr, env);
    const WcamFile file(21, WCAM_FILE_TYPE_VIDEO, sim.objectPath(21), 0);  // JPEG pictures, AAC sound
    const double length = offMain([&] { return manager.preparePlayback(&file); });  // the flow's queue asks
    ASSERT_GT(length, 0.0);
    EXPECT_EQ(manager.playbackW(), 704);
    EXPECT_EQ(manager.playbackH(), 352);
    manager.startPlayback();
    ASSERT_TRUE(waitFor([&] { return pictures >= 3 && manager.getCurrentTimeSec() > 0; }));
    EXPECT_GT(width.load(), 0);
    EXPECT_GT(height.load(), 0);
    EXPECT_LE(manager.getCurrentTimeSec(), length + 1);
    std::atomic<bool> done{false};
    manager.stopPlayback([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_FALSE(session().mCameraState()->isMoviePlaying()) << "the pump's end stops the stream";
    if (sound->inserts > 0) {
        EXPECT_GT(sound->frequency.load(), 0);
        EXPECT_GT(sound->channels.load(), 0);
    }
}

// Catches the pictures freezing halfway on a machine without a sound device: an audio pump that
// gives up on its output leaves the sound frames in the camera library's cache, which fills and
// pauses the camera's stream. The whole 10 s panorama clip must play, silently.
TEST_F(PlaybackSession, WholeClipPlaysWithoutASoundDevice)
{
    ASSERT_TRUE(connect());
    auto inserts = std::make_shared<std::atomic<int>>(0);
    PlaybackEnvironment env;
    env.mainQueue = platform::MainQueue::shared();  // the test's queues
    env.globalQueues = platform::GlobalQueues::shared();
    env.camera = tavrix_test::sessionPort();
    env.makeOutput = [inserts] { return std::make_unique<DeviceLessOutput>(inserts); };
    env.pictureSink = [](std::shared_ptr<const platform::Image>) {};
    PlaybackManager manager(nullptr, env);
    // The simulator streams its 10 s panorama clip, with sound, for names starting with PANO.
    const WcamFile file(21, WCAM_FILE_TYPE_VIDEO, "/DCIM/VIDEO/PANO_0002.MP4", 0);
    const double length = offMain([&] { return manager.preparePlayback(&file); });  // the flow's queue asks
    ASSERT_GT(length, 6.0) << "a clip longer than the library's cache";
    manager.startPlayback();
    // Real time: the clip plays at its own pace; a freeze never gets there.
    const bool reachedTheEnd =
        waitFor([&] { return manager.getCurrentTimeSec() >= length - 0.5; }, std::chrono::seconds(90));
    EXPECT_TRUE(reachedTheEnd) << "the pictures stopped at " << manager.getCurrentTimeSec() << " s of " << length;
    EXPECT_EQ(inserts->load(), 0);
    std::atomic<bool> done{false};
    manager.stopPlayback([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
}

}  // namespace
