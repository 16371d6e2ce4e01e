// SPHVideoPlayer on MP4s written here (frame numbers in luma, an AAC tone), on a manual clock
// with OpenAL's null backend: readiness and its log lines, the picture pull and its miss count,
// seeking, the end, volume, progress and the background. The sound itself, on the wave backend,
// is player_sound_test.cpp (a program of its own: OpenAL reads its set-up once per process).
#include "app/test_context.h"
#include <viewer/player/sph_video_player.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/queues.h>
#include <platform/services.h>

#include "platform/temp_dir.h"
#include "platform/test_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using tavrix::SPHVideoPlayer;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

struct Recorder : tavrix::SPHVideoPlayerDelegate {
    void isReadyToPlay() override { ++ready; }
    void playFinished() override
    {
        ++finished;
        timeAtFinish = player->engine()->currentTime();
        playingAtFinish = player->isPlaying();
    }
    void progressDidUpdate(double p) override { progress.push_back(p); }
    void progressTimeChanged(double t) override { times.push_back(t); }
    void playerHasNoBuffer() override { ++starved; }
    void downloadingProgress(double p) override { loaded.push_back(p); }
    SPHVideoPlayer *player = nullptr;
    int ready = 0, finished = 0, starved = 0;
    double timeAtFinish = -1;
    bool playingAtFinish = true;
    std::vector<double> progress, times, loaded;
};

struct PlayerTest : ::testing::Test {
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 1);
        clock = std::make_shared<platform::ManualClock>();
        queue = std::make_shared<platform::MainQueue>(clock);
        // The player's context: this queue and centre (the global queues: the process's own).
        auto services = std::make_shared<platform::Services>();
        services->mainQueue = queue;
        services->notificationCenter = center;
        auto made = std::make_shared<tavrix::AppContext>();
        made->services = services;
        context = tavrix::completedContext(*made);
    }
    void TearDown() override { player.reset(); }
    std::string logText() { return log.text(); }
    void make(const testvideo::Options &options = {})
    {
        const auto path = (dir.path / "clip.mp4").string();
        ASSERT_TRUE(testvideo::write(path, options));
        player = SPHVideoPlayer::initVideoPlayerWithURL(path, context);
        recorder->player = player.get();
        player->setDelegate(recorder);
    }
    void prepare()
    {
        player->prepareToPlay();
        ASSERT_TRUE(queue->runUntil([&] { return recorder->ready > 0; }, kWait));
    }
    std::shared_ptr<const platform::Nv12Frame> pull()
    {
        EXPECT_TRUE(player->engine()->waitForDecoder(kWait));
        return player->getCurrentFramePicture();
    }
    static int number(const platform::Nv12Frame &f)
    {
        return testvideo::frameNumber(f.planeY.data(), f.strideY, f.width, f.height);
    }
    void advance(double s)
    {
        clock->advance(s);
        queue->runOnce();
    }
    platform::LogCapture log{platform::LogCapture::Quiet};  // first: the members log as they go
    TempDir dir;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::MainQueue> queue;
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    tavrix::AppContextRef context;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<SPHVideoPlayer> player;
};

// ---- Start ----

// Catches a start that never reports ready, reports it without its log line, or plays on its
// own; and play() before ready that starts anything or changes the volume.
TEST_F(PlayerTest, ReadyAfterPrepareAndPlayOnlyThen)
{
    make();
    player->play();  // before ready: nothing
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->canProvideFrame());
    prepare();
    EXPECT_NE(logText().find("Player ready to play"), std::string::npos);
    EXPECT_TRUE(player->canProvideFrame());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_DOUBLE_EQ(player->volume(), 1.0);
    EXPECT_FLOAT_EQ(player->engine()->volume(), 1.0f) << "play() before ready changed the volume";
    EXPECT_EQ(recorder->loaded, std::vector<double>{1.0});
    EXPECT_EQ(player->getVideoSize().width, 640);
    EXPECT_EQ(player->getVideoSize().height, 320);
    EXPECT_NEAR(player->getVideoDuration(), 2.0, 0.05);
    player->play();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FLOAT_EQ(player->engine()->volume(), 0.7f);
}

// Catches a file without pictures that becomes ready, or fails without the log line.
TEST_F(PlayerTest, NonVideoFileIsNeverReady)
{
    const auto path = dir.path / "notes.mp4";
    std::ofstream(path) << "plain text";
    player = SPHVideoPlayer::initVideoPlayerWithURL(path.string(), context);
    player->setDelegate(recorder);
    player->prepareToPlay();
    ASSERT_TRUE(queue->runUntil([&] { return logText().find("not loaded") != std::string::npos; }, kWait));
    EXPECT_NE(logText().find("The asset's tracks were not loaded:\n"), std::string::npos);
    queue->runOnce();
    EXPECT_EQ(recorder->ready, 0);
    EXPECT_FALSE(player->canProvideFrame());
    EXPECT_EQ(player->getCurrentFramePicture(), nullptr);
}

// Catches a start that runs on a player that went away meanwhile.
TEST_F(PlayerTest, PlayerGoneDuringOpenDoesNothing)
{
    make();
    player->prepareToPlay();
    std::weak_ptr<SPHVideoPlayer> weak = player;
    player.reset();
    EXPECT_TRUE(weak.expired());
    platform::GlobalQueues::shared()->waitIdle();
    queue->runOnce();
    EXPECT_EQ(recorder->ready, 0);
}

// ---- Pictures ----

// Catches pictures out of order, or a progressTimeChanged that does not carry the item time.
TEST_F(PlayerTest, PicturesInOrder)
{
    make();
    prepare();
    player->play();
    for (int i = 0; i < 45; ++i) {
        auto frame = pull();
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_EQ(number(*frame), i);
        EXPECT_NEAR(recorder->times.back(), i / 30.0, 1e-6);
        advance(1.0 / 30);
    }
    EXPECT_EQ(player->failedCount(), 0);
}

// Catches a miss count that reports too early or late, fails to restart, or counts a request at
// an item time whose picture was already handed out as a hit.
TEST_F(PlayerTest, ThirtyFirstMissReportsNoBuffer)
{
    make();
    prepare();
    ASSERT_NE(pull(), nullptr);  // the picture at 0 is handed out; the clock stays at 0
    for (int i = 1; i <= 30; ++i) {
        EXPECT_EQ(pull(), nullptr);
        EXPECT_EQ(player->failedCount(), i);
    }
    EXPECT_EQ(recorder->starved, 0);
    EXPECT_EQ(pull(), nullptr);
    EXPECT_EQ(recorder->starved, 1);
    EXPECT_EQ(player->failedCount(), 0);
    for (int i = 0; i < 31; ++i)
        pull();
    EXPECT_EQ(recorder->starved, 2);
    // A hit resets the count.
    for (int i = 0; i < 5; ++i)
        pull();
    player->play();
    advance(1.0 / 30);
    ASSERT_NE(pull(), nullptr);
    EXPECT_EQ(player->failedCount(), 0);
}

// Catches a seek computed from the wrong duration or that hands out an earlier picture.
TEST_F(PlayerTest, SeekToHalfOfTenSecondsShowsFiveSeconds)
{
    testvideo::Options o;
    o.seconds = 10;
    o.audio = false;
    o.width = 320;
    o.height = 160;
    make(o);
    prepare();
    ASSERT_DOUBLE_EQ(player->getVideoDuration(), 10.0);
    player->seekPositionAtProgress(0.5, false);
    EXPECT_FALSE(player->isPlaying()) << "the flag NO keeps the player paused";
    EXPECT_DOUBLE_EQ(player->engine()->currentTime(), 5.0);
    auto frame = pull();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(number(*frame), 150);
    player->seekPositionAtProgress(0.25, true);
    EXPECT_TRUE(player->isPlaying());
}

// Catches an end that does not return to 0 before telling, or leaves the player running.
TEST_F(PlayerTest, EndReturnsToStartThenFinishes)
{
    testvideo::Options o;
    o.seconds = 1;
    make(o);
    prepare();
    player->play();
    for (int i = 0; i < 40 && recorder->finished == 0; ++i) {
        advance(1.0 / 30);
        if (recorder->finished == 0)
            pull();
    }
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_DOUBLE_EQ(recorder->timeAtFinish, 0.0);
    EXPECT_FALSE(recorder->playingAtFinish);
    EXPECT_FALSE(player->isPlaying());
    auto frame = pull();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(number(*frame), 0) << "the first picture shows again";
}

// ---- Volume, progress, background ----

// Catches a volume floor that is not applied, or a zero volume raised to the floor.
TEST_F(PlayerTest, VolumeFloorAndMute)
{
    make();
    prepare();
    const double kCases[][2] = {{0.3, 0.7}, {0, 0}, {-1, 0}, {0.9, 0.9}};
    for (const auto &c : kCases) {
        player->setPlayerVolume(c[0]);
        EXPECT_FLOAT_EQ(player->engine()->volume(), static_cast<float>(c[1])) << c[0];
        EXPECT_TRUE(player->isPlaying());
    }
    player->setPlayerRate(-3);
    EXPECT_FALSE(player->isPlaying());
}

// Catches progress that is not reported once a second while playing, or reported while paused.
TEST_F(PlayerTest, ProgressEverySecondWhilePlaying)
{
    testvideo::Options o;
    o.seconds = 4;
    o.audio = false;
    o.width = 320;
    o.height = 160;
    make(o);
    prepare();
    advance(1);
    EXPECT_TRUE(recorder->progress.empty());
    player->play();
    advance(1);
    advance(1);
    ASSERT_EQ(recorder->progress.size(), 2u);
    EXPECT_NEAR(recorder->progress[0], 0.25, 1e-9);
    EXPECT_NEAR(recorder->progress[1], 0.5, 1e-9);
}

// Catches a player that keeps playing in the background, or resumes on its own on return.
TEST_F(PlayerTest, BackgroundPausesForegroundDoesNotResume)
{
    make();
    prepare();
    player->play();
    center->post(platform::kDidEnterBackgroundNotification);
    EXPECT_FALSE(player->isPlaying());
    center->post(platform::kWillEnterForegroundNotification);
    center->post(platform::kDidBecomeActiveNotification);
    EXPECT_FALSE(player->isPlaying());
}

// Catches cleanUp that leaves the engine, the progress timer or the observers behind.
TEST_F(PlayerTest, CleanUpDropsEverything)
{
    make();
    prepare();
    player->play();
    player->cleanUp();
    EXPECT_EQ(player->engine(), nullptr);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(center->observerCount(platform::kDidEnterBackgroundNotification), 0u);
    advance(2);
    EXPECT_TRUE(recorder->progress.empty());
}

}  // namespace
