// GWOpenALHelper on OpenAL Soft's wave backend, which writes what it mixed to a WAVE file: what
// reaches the output, byte by byte.
//
// A program of its own: OpenAL reads ALSOFT_DRIVERS and ALSOFT_CONF once per process, so the
// configuration, and the file it names, are the same for every test here (each test rewrites the
// file when it opens the device).
#include <player/gw_openal_helper.h>

#include <platform/log.h>
#include <platform/main_queue.h>

#include "platform/temp_dir.h"
#include "viewer/wave_output.h"
#include "platform/wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

using tavrix::GWOpenALHelper;

namespace {

// A bounded wait on OpenAL's real-time mixer (the only clock it has).
template <typename Pred>
bool waitFor(Pred pred)
{
    return testwait::waitFor(pred, std::chrono::seconds(20));
}

struct WaveCapture {
    int channels = 0, bits = 0, rate = 0;
    uint16_t formatTag = 0;
    std::vector<int16_t> samples;
};

// Reads a RIFF WAVE file chunk by chunk (the wave backend writes WAVE_FORMAT_EXTENSIBLE).
bool readWave(const std::filesystem::path &path, WaveCapture &out)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24; };
    auto u16 = [&](size_t at) { return uint16_t(b[at] | b[at + 1] << 8); };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= b.size()) {
        uint32_t size = u32(at + 4);
        size_t body = at + 8;
        size_t avail = std::min<size_t>(size, b.size() - body);
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && avail >= 16) {
            out.formatTag = u16(body);
            out.channels = u16(body + 2);
            out.rate = static_cast<int>(u32(body + 4));
            out.bits = u16(body + 14);
            haveFormat = true;
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            out.samples.resize(avail / 2);
            std::memcpy(out.samples.data(), b.data() + body, out.samples.size() * 2);
        }
        at = body + size + (size & 1);
    }
    return haveFormat;
}

struct WaveFixture : ::testing::Test {
    void SetUp() override
    {
        wav = test_support::waveOutputDir().path / "out.wav";
    }
    // Plays `pcm` (16-bit, `channels`) to its end and closes the player, which finishes the file.
    void playOut(const std::vector<int16_t> &pcm, int channels)
    {
        GWOpenALHelper al(queue);
        ASSERT_TRUE(al.initOpenAL(44100, channels, 16));
        const int chunkFrames = 4410;
        for (size_t at = 0; at < pcm.size(); at += static_cast<size_t>(chunkFrames) * channels) {
            size_t n = std::min(pcm.size() - at, static_cast<size_t>(chunkFrames) * channels);
            ASSERT_TRUE(al.insertPCMDataToQueue(reinterpret_cast<const uint8_t *>(pcm.data() + at),
                                                static_cast<int>(n * 2)));
        }
        ASSERT_TRUE(waitFor([&] { return !al.isPlaying(); }));
        al.clean();
        ASSERT_TRUE(readWave(wav, capture));
        EXPECT_EQ(capture.formatTag, 0xFFFE) << "WAVE_FORMAT_EXTENSIBLE";
        EXPECT_EQ(capture.channels, 2);
        EXPECT_EQ(capture.bits, 16);
        EXPECT_EQ(capture.rate, 44100);
    }
    // Index of the first stereo frame whose left sample is not silent.
    size_t firstSound() const
    {
        for (size_t i = 0; i + 1 < capture.samples.size(); i += 2)
            if (std::abs(capture.samples[i]) > 50)
                return i / 2;
        return capture.samples.size();
    }
    platform::LogCapture quiet{platform::LogCapture::Quiet};  // the log stays off stderr while the test runs
    // The cleaner's queue; the tests never run it.
    std::shared_ptr<platform::MainQueue> queue =
        std::make_shared<platform::MainQueue>(std::make_shared<platform::ManualClock>());
    std::filesystem::path wav;
    WaveCapture capture;
};

// Catches PCM that reaches the output changed: wrong byte order, swapped channels, a wrong rate
// or format, or gain applied to a stereo source.
TEST_F(WaveFixture, StereoCaptureEqualsInput)
{
    const int frames = 44100 / 4;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        pcm[2 * i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 440 * i / 44100.0) + 4500);
        pcm[2 * i + 1] = static_cast<int16_t>(-3000 * std::sin(2 * M_PI * 660 * i / 44100.0) - 3500);
    }
    playOut(pcm, 2);
    const size_t start = firstSound();
    ASSERT_LT(start + frames, capture.samples.size() / 2 + 1) << "the capture holds the whole clip";
    int worst = 0;
    for (int i = 0; i < frames - 64; ++i) {
        int dl = std::abs(capture.samples[2 * (start + i)] - pcm[2 * i]);
        int dr = std::abs(capture.samples[2 * (start + i) + 1] - pcm[2 * i + 1]);
        worst = std::max({worst, dl, dr});
    }
    // The mixer works in floating point with a gain a hair under 1: one step of rounding.
    EXPECT_LE(worst, 1);
}

// Catches a mono source that lands on one channel only or at the wrong level.
TEST_F(WaveFixture, MonoGoesToBothChannels)
{
    const int frames = 44100 / 4;
    std::vector<int16_t> pcm(frames, 10000);
    playOut(pcm, 1);
    const size_t start = firstSound();
    ASSERT_LT(start + frames / 2, capture.samples.size() / 2);
    const size_t mid = start + frames / 2;
    const double left = capture.samples[2 * mid] / 10000.0;
    const double right = capture.samples[2 * mid + 1] / 10000.0;
    EXPECT_NEAR(left, right, 0.01);
    EXPECT_GT(left, 0.5);
    EXPECT_LT(left, 0.75);
}

}  // namespace
