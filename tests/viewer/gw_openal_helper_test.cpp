// GWOpenALHelper against OpenAL Soft's null backend (plays in real time, no sound card): the
// format table, refusals that leave nothing open, queueing, the cleaner's life and two players
// at once.
//
// OpenAL reads ALSOFT_DRIVERS (and ALSOFT_CONF) once per process, at its first call: every test
// of this program asks for the null backend. A device that cannot open is
// gw_openal_no_device_test.cpp and the byte-level capture on the wave backend is
// gw_openal_wave_test.cpp, each a program of its own.
#include <player/gw_openal_helper.h>

#define AL_ALEXT_PROTOTYPES 1
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <platform/log.h>
#include <platform/main_queue.h>

#include "platform/temp_dir.h"
#include "platform/wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

using tavrix::GWOpenALHelper;

namespace {

// A bounded wait on OpenAL's real-time mixer (the only clock it has).
template <typename Pred>
bool waitFor(Pred pred)
{
    return testwait::waitFor(pred, std::chrono::seconds(20));
}

std::vector<uint8_t> silence16(int frames, int channels)
{
    return std::vector<uint8_t>(static_cast<size_t>(frames) * channels * 2, 0);
}

struct OpenAlFixture : ::testing::Test {
    void SetUp() override
    {
        clock = std::make_shared<platform::ManualClock>();
        queue = std::make_shared<platform::MainQueue>(clock);
    }
    void useNullBackend() { setenv("ALSOFT_DRIVERS", "null", 1); }
    // Runs the main queue after `s` seconds of virtual time: the cleaner ticks every 0.01 s.
    void tick(double s = 0.011)
    {
        clock->advance(s);
        queue->runOnce();
    }
    platform::LogCapture quiet{platform::LogCapture::Quiet};  // the log stays off stderr while the test runs
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::MainQueue> queue;  // the cleaner's
};

// ---- Formats and refusals ----

// Catches a format table that maps a channel and bit pair to the wrong OpenAL format, or lets
// an unsupported pair through as a valid one.
TEST(GWOpenALFormat, TableByChannelsAndBits)
{
    struct Case {
        int channels, bits, format;
    };
    const Case kCases[] = {
        {1, 8, 0x1100}, {1, 16, 0x1101}, {2, 8, 0x1102}, {2, 16, 0x1103},
        {2, 24, 0},     {3, 16, 0},      {0, 0, 0},      {1, 32, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels " << c.bits << " bits");
        EXPECT_EQ(GWOpenALHelper::formatFor(c.channels, c.bits), c.format);
    }
}

// Catches an open that fails to set the format it reports, for each of the four formats.
TEST_F(OpenAlFixture, OpensTheFourFormats)
{
    useNullBackend();
    const int kPairs[][3] = {{1, 8, 0x1100}, {1, 16, 0x1101}, {2, 8, 0x1102}, {2, 16, 0x1103}};
    for (const auto &pair : kPairs) {
        GWOpenALHelper al(queue);
        ASSERT_TRUE(al.initOpenAL(22050, pair[0], pair[1]));
        EXPECT_EQ(al.format(), pair[2]);
        EXPECT_EQ(al.frequency(), 22050);
        EXPECT_TRUE(al.isOpen());
        // A chunk of silence of one frame size per format is accepted.
        std::vector<uint8_t> chunk(static_cast<size_t>(441) * pair[0] * (pair[1] / 8), pair[1] == 8 ? 128 : 0);
        EXPECT_TRUE(al.insertPCMDataToQueue(chunk.data(), static_cast<int>(chunk.size())));
        al.clean();
    }
}

// Catches an unsupported format reported as success (every later insert would fail and the pump
// poll for ever) or an open that leaves device, context or cleaner behind when it refuses.
TEST_F(OpenAlFixture, UnsupportedFormatsFailWithNothingOpen)
{
    useNullBackend();
    const int kPairs[][3] = {{44100, 2, 24}, {44100, 3, 16}, {0, 2, 16}};
    for (const auto &pair : kPairs) {
        SCOPED_TRACE(testing::Message() << pair[0] << " Hz " << pair[1] << " ch " << pair[2] << " bits");
        GWOpenALHelper al(queue);
        EXPECT_FALSE(al.initOpenAL(pair[0], pair[1], pair[2]));
        EXPECT_FALSE(al.isOpen());
        EXPECT_EQ(al.format(), 0);
        uint8_t bytes[8] = {};
        EXPECT_FALSE(al.insertPCMDataToQueue(bytes, sizeof bytes));
    }
    tick();
    EXPECT_FALSE(queue->nextDeadline().has_value()) << "a cleaner was started";
}

// ---- Queueing and the cleaner ----

// Catches an insert without data that queues an empty buffer or reports success.
TEST_F(OpenAlFixture, InsertWithoutDataQueuesNothing)
{
    useNullBackend();
    GWOpenALHelper al(queue);
    ASSERT_TRUE(al.initOpenAL(44100, 2, 16));
    uint8_t byte = 0;
    EXPECT_FALSE(al.insertPCMDataToQueue(nullptr, 4096));
    EXPECT_FALSE(al.insertPCMDataToQueue(&byte, 0));
    EXPECT_EQ(al.getInfo(), 0);
    EXPECT_FALSE(al.isPlaying());
}

// Catches a source that stays stopped after it ran dry, so sound never comes back after a gap
// in the stream.
TEST_F(OpenAlFixture, StoppedSourcePlaysAgainOnInsert)
{
    useNullBackend();
    GWOpenALHelper al(queue);
    ASSERT_TRUE(al.initOpenAL(44100, 2, 16));
    auto chunk = silence16(441, 2);  // 10 ms
    ASSERT_TRUE(al.insertPCMDataToQueue(chunk.data(), static_cast<int>(chunk.size())));
    EXPECT_TRUE(al.isPlaying());
    ASSERT_TRUE(waitFor([&] { return !al.isPlaying(); })) << "the source never ran dry";
    ASSERT_TRUE(al.insertPCMDataToQueue(chunk.data(), static_cast<int>(chunk.size())));
    EXPECT_TRUE(al.isPlaying());
}

// Catches getInfo counting only unplayed buffers (the pump would overfill the queue), and a
// cleaner that never removes played buffers.
TEST_F(OpenAlFixture, GetInfoCountsPlayedBuffersUntilCleaned)
{
    useNullBackend();
    GWOpenALHelper al(queue);
    ASSERT_TRUE(al.initOpenAL(44100, 2, 16));
    auto chunk = silence16(441, 2);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(al.insertPCMDataToQueue(chunk.data(), static_cast<int>(chunk.size())));
    ASSERT_TRUE(waitFor([&] { return al.processedBuffers() == 3; }));
    EXPECT_EQ(al.getInfo(), 3) << "played buffers count until the cleaner removes them";
    queue->runOnce();  // makes the cleaner
    tick();                                   // first tick
    EXPECT_EQ(al.getInfo(), 0);
    EXPECT_EQ(al.processedBuffers(), 0);
}

// Catches a cleaner made after clean() (it would tick on a closed source for ever).
TEST_F(OpenAlFixture, CleanBeforeTheTimerExistsStartsNoTimer)
{
    useNullBackend();
    GWOpenALHelper al(queue);
    ASSERT_TRUE(al.initOpenAL(44100, 1, 16));
    al.clean();
    queue->runOnce();
    tick();
    EXPECT_FALSE(queue->nextDeadline().has_value());
    EXPECT_FALSE(al.isOpen());
}

// Catches a cleaner that outlives its player: after clean() or the player's destruction it
// stops itself instead of touching a deleted source.
TEST_F(OpenAlFixture, CleanerStopsWithThePlayer)
{
    useNullBackend();
    {
        GWOpenALHelper al(queue);
        ASSERT_TRUE(al.initOpenAL(44100, 1, 16));
        queue->runOnce();
        tick();
        EXPECT_TRUE(queue->nextDeadline().has_value()) << "the cleaner runs";
        al.clean();
        tick();
        EXPECT_FALSE(queue->nextDeadline().has_value());
    }
    {
        auto al = std::make_unique<GWOpenALHelper>(queue);
        ASSERT_TRUE(al->initOpenAL(44100, 1, 16));
        queue->runOnce();
        tick();
        al.reset();
        tick();
        tick();
        EXPECT_FALSE(queue->nextDeadline().has_value());
    }
}

// ---- Contexts ----

// Catches players that make their context current process-wide: a second player, or another
// OpenAL user making its own context current, would redirect the first player's calls.
TEST_F(OpenAlFixture, TwoPlayersAndAForeignContextPlayAtOnce)
{
    useNullBackend();
    GWOpenALHelper a(queue), b(queue);
    ASSERT_TRUE(a.initOpenAL(44100, 2, 16));
    ASSERT_TRUE(b.initOpenAL(22050, 1, 16));

    // Another OpenAL user in the process with its own process-wide current context.
    ALCdevice *device = alcOpenDevice(nullptr);
    ASSERT_NE(device, nullptr);
    ALCcontext *foreign = alcCreateContext(device, nullptr);
    ASSERT_NE(foreign, nullptr);
    ASSERT_TRUE(alcMakeContextCurrent(foreign));

    auto chunkA = silence16(44100 / 2, 2);
    auto chunkB = silence16(22050 / 2, 1);
    EXPECT_TRUE(a.insertPCMDataToQueue(chunkA.data(), static_cast<int>(chunkA.size())));
    EXPECT_TRUE(b.insertPCMDataToQueue(chunkB.data(), static_cast<int>(chunkB.size())));
    EXPECT_TRUE(a.isPlaying());
    EXPECT_TRUE(b.isPlaying());
    EXPECT_EQ(a.getInfo(), 1);
    EXPECT_EQ(b.getInfo(), 1);
    EXPECT_EQ(alcGetCurrentContext(), foreign) << "a player changed the process-wide context";

    // The foreign user's own source is untouched by the players.
    ALuint source = 0;
    alGenSources(1, &source);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    alDeleteSources(1, &source);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(foreign);
    alcCloseDevice(device);
}

// Catches players on two pump threads interfering with each other's context while they insert
// and query concurrently (and a data race in either, under TSan).
TEST_F(OpenAlFixture, TwoPumpThreadsInsertConcurrently)
{
    useNullBackend();
    std::atomic<int> failures{0};
    auto pump = [&](int channels) {
        GWOpenALHelper al(queue);
        if (!al.initOpenAL(44100, channels, 16)) {
            ++failures;
            return;
        }
        auto chunk = silence16(64, channels);
        for (int i = 0; i < 200; ++i) {
            if (al.getInfo() < 12 && !al.insertPCMDataToQueue(chunk.data(), static_cast<int>(chunk.size())))
                ++failures;
            al.cleanBuffers();
            al.timestamp();
        }
        al.clean();
    };
    std::thread t1(pump, 1), t2(pump, 2);
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
