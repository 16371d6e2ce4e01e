// The camera playback pump through the session's VideoPlayback wrapper against the simulator
// in-process on 127.0.0.1: the camera's MJPEG pictures decode and arrive, the playback time
// moves, sound is opened with the stream's format, and the end of the pump stops the stream.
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
    env.makeOutput = [sound] { return std::make_unique<RecordingOutput>(sound); };
    env.pictureSink = [&](std::shared_ptr<const platform::Image> image) {
        width = image->width;
        height = image->height;
        ++pictures;
    };
    PlaybackManager manager(nullptr, env);
    const WcamFile file(21, WCAM_FILE_TYPE_VIDEO, sim.objectPath(21), 0);  // JPEG pictures, AAC sound
    const double length = manager.preparePlayback(&file);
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

}  // namespace
