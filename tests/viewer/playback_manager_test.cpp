// The camera playback pump against a scripted file stream, a fake PCM output and a clock that
// counts (and can hold) the pumps' sleeps: the stream start, stop and pause rules, the picture
// checks, the 12-buffer rule, a sound output that does not open, and a late pump that must not
// end a newer stream. Waits are bounded; nothing is timed.
#include <platform/queues.h>
#include <platform/main_queue.h>
#include <player/playback_manager.h>

#include <platform/image/codec.h>
#include <platform/log.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

using namespace tavrix;

namespace tavrix {

// Reaches a state the manager's interface never leaves: a video pump without an audio pump. The
// audio pump is told to stop and let go.
struct PlaybackManagerTestAccess {
    static std::shared_ptr<AudioThread> dropAudioBranch(PlaybackManager &m)
    {
        std::lock_guard lock(m.mutex_);
        std::shared_ptr<AudioThread> audio = std::move(m.audioBranch_);
        if (audio)
            audio->setIsRunning(false);
        return audio;
    }
};

}  // namespace tavrix

namespace {

template <typename Pred>
bool waitFor(Pred pred)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct Frame {
    std::vector<uint8_t> bytes;
    int size;
    double time;
};

struct ScriptedSource : PlaybackSource {
    double startVideoPlay(const WcamFile &) override
    {
        ++starts;
        return length;
    }
    bool stopVideoPlay() override
    {
        ++stops;
        return true;
    }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override { return next(video, frame, videoRequests); }
    bool getNextAudioFrame(WcamFrameBuffer &frame) override { return next(audio, frame, audioRequests); }
    WcamAudioFormat getPlaybackAudioFormat() override { return format; }

    bool next(std::deque<Frame> &frames, WcamFrameBuffer &frame, std::atomic<int> &requests)
    {
        std::lock_guard lock(mutex);
        ++requests;
        if (frames.empty())
            return false;
        Frame f = std::move(frames.front());
        frames.pop_front();
        std::memcpy(frame.getBuffer(), f.bytes.data(), std::min<size_t>(f.bytes.size(), frame.getBufferSize()));
        frame.setFrameSize(f.size);
        frame.setPresentationTime(f.time);
        return true;
    }
    void pushVideo(Frame f)
    {
        std::lock_guard lock(mutex);
        video.push_back(std::move(f));
    }
    void pushAudio(Frame f)
    {
        std::lock_guard lock(mutex);
        audio.push_back(std::move(f));
    }

    std::mutex mutex;  // guards video, audio
    std::deque<Frame> video, audio;
    std::atomic<int> starts{0}, stops{0}, videoRequests{0}, audioRequests{0};
    double length = 10;
    WcamAudioFormat format = [] {
        WcamAudioFormat f;
        f.frequency = 44100;
        f.nChannels = 2;
        f.sampleBits = 16;
        return f;
    }();
};

struct FakeOutput : PcmOutput {
    struct State {
        std::atomic<bool> accept{true};
        std::atomic<int> queued{0};
        std::atomic<int> inserts{0};
        std::atomic<bool> cleaned{false};
    };
    explicit FakeOutput(std::shared_ptr<State> s) : state(std::move(s)) {}
    bool initOpenAL(int, int, int) override { return state->accept; }
    bool insertPCMDataToQueue(const uint8_t *, int) override
    {
        ++state->inserts;
        ++state->queued;
        return true;
    }
    int getInfo() override { return state->queued; }
    void clean() override { state->cleaned = true; }
    std::shared_ptr<State> state;
};

// Counts sleeps by length; a held length blocks its sleepers until released.
struct CountingClock : platform::Clock {
    platform::TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(platform::Duration d) override
    {
        std::unique_lock lock(mutex);
        ++counts[std::chrono::duration_cast<std::chrono::milliseconds>(d).count()];
        changed.notify_all();
        if (d == held) {
            ++holding;
            changed.notify_all();
            changed.wait(lock, [&] { return held != d; });
            --holding;
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    int count(int ms)
    {
        std::lock_guard lock(mutex);
        return counts[ms];
    }
    void hold(platform::Duration d)
    {
        std::lock_guard lock(mutex);
        held = d;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        held = platform::Duration::zero();
        changed.notify_all();
    }
    bool waitHolding(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return holding >= n; });
    }
    std::mutex mutex;  // guards everything below
    std::condition_variable changed;
    std::map<long, int> counts;
    platform::Duration held = platform::Duration::zero();
    int holding = 0;
};

std::vector<uint8_t> smallJpeg()
{
    platform::Image image(16, 8);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 7);
    return platform::encodeJpeg(image, 90);
}

struct PumpTest : ::testing::Test {
    void SetUp() override
    {
        env.source = source;
        env.clock = clock;
        env.mainQueue = platform::MainQueue::shared();  // the test's queues
        env.globalQueues = platform::GlobalQueues::shared();
        env.makeOutput = [this] { return std::make_unique<FakeOutput>(output); };
        env.pictureSink = [this](std::shared_ptr<const platform::Image> image) {
            std::lock_guard lock(picturesMutex);
            pictures.push_back(std::move(image));
        };
    }
    size_t pictureCount()
    {
        std::lock_guard lock(picturesMutex);
        return pictures.size();
    }
    platform::LogCapture quiet{platform::LogCapture::Quiet};  // the log stays off stderr while the test runs
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
    std::shared_ptr<FakeOutput::State> output = std::make_shared<FakeOutput::State>();
    PlaybackEnvironment env;
    std::mutex picturesMutex;
    std::vector<std::shared_ptr<const platform::Image>> pictures;
    const WcamFile file{7, 2, "/DCIM/VIDEO/PANO_0002.MP4", 1000};
};

// Stops a manager and waits until its video pump has finished.
void stopAndWait(PlaybackManager &m)
{
    std::atomic<bool> done{false};
    m.stopPlayback([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
}

// ---- Stream start, stop, pause ----

// Catches a start without a file that still calls the camera, and a size taken from the stream
// instead of the fixed 704 x 352.
TEST_F(PumpTest, PrepareNeedsAFileAndFixesTheSize)
{
    PlaybackManager m(nullptr, env);
    EXPECT_EQ(m.preparePlayback(nullptr), 0);
    EXPECT_EQ(source->starts, 0);
    EXPECT_EQ(m.preparePlayback(&file), 10);
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(m.playbackW(), 704);
    EXPECT_EQ(m.playbackH(), 352);
}

// Catches a stream that started without a length and is left running: the screen gives up on
// it and no pump will ever stop it, so the camera would stream on after the screen left.
TEST_F(PumpTest, PrepareStopsAStreamWithoutLength)
{
    for (double length : {0.0, -1.0}) {
        SCOPED_TRACE(length);
        source->length = length;
        const int stops = source->stops;
        PlaybackManager m(nullptr, env);
        EXPECT_EQ(m.preparePlayback(&file), 0);
        EXPECT_EQ(source->stops, stops + 1);
    }
}

// Catches a stop without pumps that never runs its completion (the screen would wait for ever)
// or a pause that acts without both pumps.
TEST_F(PumpTest, StopWithoutPumpsCompletesAtOnce)
{
    PlaybackManager m(nullptr, env);
    bool done = false;
    m.stopPlayback([&] { done = true; });
    EXPECT_TRUE(done) << "ran on the caller's thread before returning";
    m.pausePlaying(true);
    EXPECT_EQ(m.videoBranch(), nullptr);
    EXPECT_EQ(m.getCurrentTimeSec(), 0);
}

// Catches a pause that acts on the video pump alone while the audio pump is missing: the
// pictures would stop with nothing to resume the sound's side. startPlayback always makes both
// pumps, so the test drops the audio pump itself.
TEST_F(PumpTest, PauseWithOnlyTheVideoPumpChangesNothing)
{
    PlaybackManager m(nullptr, env);
    ASSERT_GT(m.preparePlayback(&file), 0);
    m.startPlayback();
    auto audio = PlaybackManagerTestAccess::dropAudioBranch(m);
    ASSERT_TRUE(audio);
    ASSERT_TRUE(waitFor([&] { return audio->isFinished(); }));
    ASSERT_EQ(m.audioBranch(), nullptr);
    ASSERT_TRUE(m.videoBranch());

    m.pausePlaying(true);
    EXPECT_FALSE(m.videoBranch()->isPaused());
    const int requests = source->videoRequests;
    ASSERT_TRUE(waitFor([&] { return source->videoRequests > requests + 3; })) << "the video pump stopped asking";
    EXPECT_EQ(clock->count(500), 0) << "no paused sleep";
    stopAndWait(m);
    EXPECT_EQ(source->stops, 1);
}

// Catches a pump that requests pictures while paused, sleeps other than 0.5 s then, or keeps
// requesting after a stop that came during such a sleep.
TEST_F(PumpTest, PausedPumpsSleepAndAStopDuringTheSleepEndsThem)
{
    PlaybackManager m(nullptr, env);
    ASSERT_GT(m.preparePlayback(&file), 0);
    clock->hold(platform::seconds(0.5));
    m.startPlayback();
    ASSERT_TRUE(waitFor([&] { return source->videoRequests > 3; }));
    m.pausePlaying(true);
    EXPECT_TRUE(m.videoBranch()->isPaused());
    EXPECT_TRUE(m.audioBranch()->isPaused());
    ASSERT_TRUE(clock->waitHolding(2)) << "both pumps in their paused sleep";
    const int videoRequests = source->videoRequests, audioRequests = source->audioRequests;
    std::atomic<bool> done{false};
    m.stopPlayback([&] { done = true; });
    clock->release();
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_EQ(source->videoRequests, videoRequests) << "a request after the stop";
    EXPECT_EQ(source->audioRequests, audioRequests);
    EXPECT_EQ(clock->count(500), 2) << "one paused sleep each";
    EXPECT_EQ(source->stops, 1) << "the pump ends the camera's stream";
    ASSERT_TRUE(waitFor([&] { return output->cleaned.load(); }));
}

// Catches a stop that comes before the pumps ran (the back button pressed at once): the
// cancelled pump never reaches the end of its loop, so nothing stopped the camera's stream; and
// a stream stopped twice.
TEST_F(PumpTest, StopBeforeThePumpsRanStillEndsTheStream)
{
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        PlaybackManager m(nullptr, env);
        ASSERT_GT(m.preparePlayback(&file), 0);
        m.startPlayback();
        stopAndWait(m);
        EXPECT_EQ(source->stops, round);
    }
}

// Catches a camera that answers but never sends a picture leaving the camera player spinning
// for ever (the bound only counted after a first picture): the video pump reports the stall once
// the first picture has not come within its bound from the start, on the pump's clock.
TEST_F(PumpTest, NoFirstPictureIsAStallFromTheStart)
{
    auto manual = std::make_shared<platform::ManualClock>();
    const platform::TimePoint start = manual->now();
    std::atomic<int> stalls{0};
    std::atomic<double> stalledAt{-1};
    env.clock = manual;
    env.streamStalled = [&] {
        stalledAt = std::chrono::duration<double>(manual->now() - start).count();
        ++stalls;
    };
    PlaybackManager m(nullptr, env);
    ASSERT_GT(m.preparePlayback(&file), 0);
    m.startPlayback();
    ASSERT_TRUE(waitFor([&] { return stalls > 0; })) << "no stall reported without a first picture";
    EXPECT_GE(stalledAt.load(), kPlaybackFirstPictureSeconds);
    stopAndWait(m);
    EXPECT_EQ(stalls.load(), 1);
}

// Catches a camera gone silent during playback said only at the stall's bound (a frozen picture
// under a spinner for 15 s): a camera that does not answer the pump's question is lost at once,
// and one that answers still has the whole bound, which the library's caching wait may need.
TEST_F(PumpTest, SilentCameraIsLostAtTheFirstQuestionAnAnsweringOneAtTheBound)
{
    // Time moves only as the video pump rests after a request that found no picture (2 ms): the
    // sound pump's rests cannot move it past a bound between two looks of the video pump.
    struct VideoPacedClock : platform::ManualClock {
        void sleepFor(platform::Duration d) override
        {
            if (d <= platform::seconds(0.002))
                advance(d);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    const auto jpeg = smallJpeg();
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "the camera answers" : "the camera is silent");
        auto manual = std::make_shared<VideoPacedClock>();
        const platform::TimePoint start = manual->now();
        std::atomic<int> stalls{0}, questions{0};
        std::atomic<double> stalledAt{-1};
        env.clock = manual;
        env.cameraAnswers = [&, answers] {
            ++questions;
            return answers;
        };
        env.streamStalled = [&] {
            stalledAt = std::chrono::duration<double>(manual->now() - start).count();
            ++stalls;
        };
        source->pushVideo({jpeg, static_cast<int>(jpeg.size()), 0.0});  // one picture, then none
        PlaybackManager m(nullptr, env);
        ASSERT_GT(m.preparePlayback(&file), 0);
        m.startPlayback();
        ASSERT_TRUE(waitFor([&] { return stalls > 0; }));
        if (answers) {
            EXPECT_GE(stalledAt.load(), kPlaybackPictureStallSeconds);
            EXPECT_GE(questions.load(), 2) << "asked again after each gap";
        } else {
            EXPECT_GE(stalledAt.load(), kPlaybackProbeSeconds);
            EXPECT_LT(stalledAt.load(), kPlaybackProbeSeconds + 1);
            EXPECT_EQ(questions.load(), 1);
        }
        stopAndWait(m);
        EXPECT_EQ(stalls.load(), 1);
    }
}

// ---- Pictures ----

// Catches a size check that trusts the stream: 0, negative, and above the buffer are refused
// before the last bytes are read; so are pictures without both markers.
TEST(PumpPictures, WholeJpegCheck)
{
    std::vector<uint8_t> buffer(64, 0);
    buffer[0] = 0xFF;
    buffer[1] = 0xD8;
    buffer[30] = 0xFF;
    buffer[31] = 0xD9;
    struct Case {
        const char *name;
        int size;
        bool whole;
    };
    const Case kCases[] = {
        {"whole", 32, true}, {"zero", 0, false},       {"negative", -1, false}, {"buffer + 1", 65, false},
        {"three bytes", 3, false}, {"no end marker", 33, false}, {"the whole buffer", 64, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isWholeJpeg(buffer.data(), c.size, static_cast<int>(buffer.size())), c.whole);
    }
}

// Catches a pump that offers a broken picture, or forgets the time of a skipped one (the slider
// would stall on a stream of bad pictures).
TEST_F(PumpTest, NonJpegPicturesAreSkippedButTimed)
{
    const auto jpeg = smallJpeg();
    std::vector<uint8_t> junk(100, 0x55);
    source->pushVideo({jpeg, static_cast<int>(jpeg.size()), 1.0});
    source->pushVideo({junk, static_cast<int>(junk.size()), 2.0});
    source->pushVideo({jpeg, 0, 3.0});  // an empty frame
    PlaybackManager m(nullptr, env);
    ASSERT_GT(m.preparePlayback(&file), 0);
    m.startPlayback();
    ASSERT_TRUE(waitFor([&] { return m.getCurrentTimeSec() == 3.0; }));
    EXPECT_EQ(pictureCount(), 1u);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0]->width, 16);
    EXPECT_EQ(pictures[0]->height, 8);
    // The pump sleeps once it finds the source empty, which may come after the last time is in.
    EXPECT_TRUE(waitFor([&] { return clock->count(2) > 0; })) << "no picture: a short sleep, not a busy loop";
    stopAndWait(m);
}

// ---- Sound ----

// Catches an audio pump that overfills the output (12 queued: no request) or stops short of it
// (11 queued: exactly one request, which fills it).
TEST_F(PumpTest, TwelveQueuedBuffersStopTheRequests)
{
    std::vector<uint8_t> pcm(4096, 1);
    for (int i = 0; i < 4; ++i)
        source->pushAudio({pcm, 4096, i * 0.1});
    output->queued = 12;
    PlaybackManager m(nullptr, env);
    ASSERT_GT(m.preparePlayback(&file), 0);
    m.startPlayback();
    ASSERT_TRUE(waitFor([&] { return clock->count(10) >= 5; }));
    EXPECT_EQ(source->audioRequests, 0);
    output->queued = 11;
    ASSERT_TRUE(waitFor([&] { return output->inserts == 1; }));
    const int sleeps = clock->count(10);
    ASSERT_TRUE(waitFor([&] { return clock->count(10) >= sleeps + 5; }));
    EXPECT_EQ(source->audioRequests, 1);
    EXPECT_EQ(output->inserts, 1);
    stopAndWait(m);
}

// Catches an audio pump that ends when its output does not open (no sound device): nobody takes
// the sound frames, the camera library's cache fills on the sound side and pauses the whole
// stream, and the pictures freeze halfway. Without an output the frames are taken and dropped at
// the usual pace, and the pictures go on.
TEST_F(PumpTest, FailedAudioOpenStillDrainsTheSound)
{
    output->accept = false;
    const auto jpeg = smallJpeg();
    std::vector<uint8_t> pcm(4096, 1);
    for (int i = 0; i < 30; ++i)
        source->pushAudio({pcm, 4096, i * 0.1});
    PlaybackManager m(nullptr, env);
    ASSERT_GT(m.preparePlayback(&file), 0);
    m.startPlayback();
    auto audio = m.audioBranch();
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(source->mutex);
        return source->audio.empty();
    })) << "the sound frames were not taken";
    EXPECT_EQ(output->inserts, 0) << "nothing goes to an output that did not open";
    // The pump rests after each request: the rest after the last frame may come just after it.
    EXPECT_TRUE(waitFor([&] { return clock->count(5) >= 30; })) << "the usual 5 ms pace between requests";
    EXPECT_FALSE(audio->isFinished());
    for (int i = 0; i < 3; ++i)
        source->pushVideo({jpeg, static_cast<int>(jpeg.size()), double(i)});
    ASSERT_TRUE(waitFor([&] { return pictureCount() == 3; }));
    EXPECT_FALSE(m.videoBranch()->isFinished());
    stopAndWait(m);
    ASSERT_TRUE(waitFor([&] { return audio->isFinished(); })) << "the stop ends the draining pump";
    EXPECT_TRUE(output->cleaned) << "the failed output is closed";
}

// ---- Generations ----

// Catches a superseded pump whose late end stops the stream a newer playback started (the
// return from the background while paused: the old pump wakes from its 0.5 s sleep after the
// new stream began).
TEST_F(PumpTest, LatePumpLeavesTheNewStreamOn)
{
    auto old = std::make_unique<PlaybackManager>(nullptr, env);
    ASSERT_GT(old->preparePlayback(&file), 0);
    clock->hold(platform::seconds(0.5));
    old->startPlayback();
    old->pausePlaying(true);
    ASSERT_TRUE(clock->waitHolding(2));
    std::atomic<bool> oldDone{false};
    old->stopPlayback([&] { oldDone = true; });

    PlaybackManager fresh(nullptr, env);
    ASSERT_GT(fresh.preparePlayback(&file), 0);
    fresh.startPlayback();
    auto freshPump = fresh.videoBranch();
    ASSERT_TRUE(waitFor([&] { return freshPump->isExecuting(); }));
    clock->release();
    ASSERT_TRUE(waitFor([&] { return oldDone.load(); }));
    EXPECT_EQ(source->stops, 0) << "the old pump stopped the new stream";
    stopAndWait(fresh);
    EXPECT_EQ(source->stops, 1);
}

}  // namespace
