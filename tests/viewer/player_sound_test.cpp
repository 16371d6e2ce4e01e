// SPHVideoPlayer's sound on OpenAL's wave backend (writes what it mixed to a WAVE file), the
// player's clock following what the backend has played.
//
// A program of its own: OpenAL reads ALSOFT_DRIVERS and ALSOFT_CONF once per process, and the
// other player tests use the null backend.
#include "app/test_context.h"
#include <viewer/player/sph_video_player.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>

#include "platform/temp_dir.h"
#include "viewer/wave_output.h"
#include "platform/test_video.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using tavrix::SPHVideoPlayer;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

struct Recorder : tavrix::SPHVideoPlayerDelegate {
    void isReadyToPlay() override { ++ready; }
    void playFinished() override { ++finished; }
    SPHVideoPlayer *player = nullptr;
    int ready = 0, finished = 0;
};

// The left channel of a stereo 16-bit wave file, as far as OpenAL's wave backend has written it;
// empty before the data chunk.
std::vector<int16_t> leftChannel(const std::filesystem::path &wav)
{
    std::ifstream in(wav, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t data = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 | uint32_t(bytes[at + 7]) << 24;
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            data = at + 8;
            break;
        }
        at += 8 + size;
    }
    std::vector<int16_t> left;
    for (size_t at = data; data > 0 && at + 4 <= bytes.size(); at += 4)
        left.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
    return left;
}

// The tone in a channel, stretch by stretch: a stretch runs from a loud sample to the last loud
// one before the output falls silent (a device that ran dry for a moment, as a loaded machine
// can make it). A 440 Hz tone stays below the loud level only for a few samples around each
// crossing, far fewer than a silence.
struct Tone {
    double seconds = 0;  // between first and last loud sample, summed over the stretches
    long crossings = 0;  // sign changes inside the stretches
    double energy = 0;
    long samples = 0;
};

Tone measureTone(const std::vector<int16_t> &left, int rate)
{
    constexpr int kLoud = 2000;
    constexpr size_t kSilence = 64;
    Tone tone;
    size_t first = left.size(), last = 0;
    auto endStretch = [&] {
        if (first < last) {
            tone.seconds += double(last - first) / rate;
            tone.samples += long(last - first);
            for (size_t i = first + 1; i <= last; ++i) {
                tone.energy += double(left[i]) * left[i];
                if ((left[i] >= 0) != (left[i - 1] >= 0))
                    ++tone.crossings;
            }
        }
        first = left.size();
    };
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) <= kLoud)
            continue;
        if (first < left.size() && i - last > kSilence)
            endStretch();
        if (first == left.size())
            first = i;
        last = i;
    }
    endStretch();
    return tone;
}

// Catches sound that never reaches the output or arrives distorted: the captured left channel
// holds the clip's 440 Hz tone.
TEST(PlayerSound, WaveCaptureHoldsTheTone)
{
    TempDir dir;
    const auto wav = test_support::waveOutputDir().path / "out.wav";
    std::filesystem::remove(wav);  // an earlier run's capture would pass for this one's
    platform::LogCapture quiet(platform::LogCapture::Quiet);
    // The wave backend plays in real time; the player's clock follows what it has played, as an
    // audio clock would, a little ahead. So however late the machine runs the player, its clock
    // never passes sound it has not handed over (which it would drop), and the end, whose pause
    // drops what the device has not played yet, comes only once the tone has been played.
    auto clock = std::make_shared<platform::ManualClock>();
    auto queue = std::make_shared<platform::MainQueue>(clock);
    auto services = std::make_shared<platform::Services>();
    services->mainQueue = queue;
    tavrix::AppContext partial;
    partial.services = services;
    const tavrix::AppContextRef context = tavrix::completedContext(partial);

    testvideo::Options o;
    o.seconds = 1;
    o.width = 160;
    o.height = 80;
    const auto path = (dir.path / "tone.mp4").string();
    ASSERT_TRUE(testvideo::write(path, o));
    auto recorder = std::make_shared<Recorder>();
    auto player = SPHVideoPlayer::initVideoPlayerWithURL(path, context);
    recorder->player = player.get();
    player->setDelegate(recorder);
    player->prepareToPlay();
    ASSERT_TRUE(queue->runUntil([&] { return recorder->ready > 0; }, kWait));
    player->play();
    constexpr double kClockLead = 0.08;  // less than the 0.1 s by which the player drops passed sound
    double clockAt = 0;
    ASSERT_TRUE(queue->runUntil(
        [&] {
            const double target = measureTone(leftChannel(wav), 44100).seconds + kClockLead;
            if (target > clockAt) {
                clock->advance(target - clockAt);
                clockAt = target;
            }
            return recorder->finished > 0;
        },
        kWait))
        << "the end never came: the tone was not played through";
    player->cleanUp();  // closes the device, which finishes the file

    const std::vector<int16_t> left = leftChannel(wav);
    ASSERT_FALSE(left.empty());
    const Tone tone = measureTone(left, 44100);
    ASSERT_GT(tone.samples, 0);
    EXPECT_GT(tone.seconds, 0.8) << "the whole clip was heard";
    const double hz = tone.crossings / 2.0 / tone.seconds;
    EXPECT_NEAR(hz, 440, 10);
    const double rms = std::sqrt(tone.energy / double(tone.samples));
    EXPECT_NEAR(rms, 0.3 * 0.7 * 32767 / std::sqrt(2.0), 1500) << "tone at volume 0.7";
}

}  // namespace
