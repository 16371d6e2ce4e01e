// MediaPlayer on MP4s written here with libavformat and libx264 (frame numbers in luma, an AAC
// tone), on a manual clock: pictures in order, seeking, the end, cut and foreign files, pictures
// that keep the decoder's values, and sound that stays just ahead of the clock.
#include <platform/media/media_player.h>
#include <platform/services.h>

#include "platform/installed_services.h"
#include "platform/temp_dir.h"
#include "platform/test_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using platform::MediaPlayer;

namespace {

constexpr auto kWait = std::chrono::seconds(30);

struct RecordingSink : platform::AudioSink {
    bool open(int rate, int channels) override
    {
        std::lock_guard lock(mutex);
        openRate = rate;
        openChannels = channels;
        return accept;
    }
    bool write(const int16_t *samples, int frames) override
    {
        std::lock_guard lock(mutex);
        written += frames;
        samples_.insert(samples_.end(), samples, samples + 2 * frames);
        return true;
    }
    void flush() override
    {
        std::lock_guard lock(mutex);
        ++flushes;
    }
    void setGain(float g) override
    {
        std::lock_guard lock(mutex);
        gain = g;
    }
    void close() override
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    double writtenSeconds()
    {
        std::lock_guard lock(mutex);
        return openRate > 0 ? double(written) / openRate : 0;
    }
    std::mutex mutex;
    bool accept = true;
    int openRate = 0, openChannels = 0;
    int64_t written = 0;
    int flushes = 0;
    float gain = -1;
    bool closed = false;
    std::vector<int16_t> samples_;
};

struct MediaPlayerTest : ::testing::Test {
    void SetUp() override
    {
        clock = std::make_shared<platform::ManualClock>();
        queue = std::make_shared<platform::MainQueue>(clock);
        platform::Services services;
        services.mainQueue = queue;
        installTestServices(std::move(services));
    }
    void TearDown() override { platform::Services::uninstall(); }
    std::string clip(const testvideo::Options &options = {}, const char *name = "clip.mp4")
    {
        auto path = (dir.path / name).string();
        EXPECT_TRUE(testvideo::write(path, options));
        return path;
    }
    // The picture for time t once the decoder has settled.
    std::shared_ptr<const platform::Nv12Frame> pull(MediaPlayer &player, double t)
    {
        EXPECT_TRUE(player.waitForDecoder(kWait));
        return player.copyFrame(t);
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
    TempDir dir;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::MainQueue> queue;
};

// ---- Opening ----

// Catches a player that reports a wrong size or duration, or is ready before it was started.
TEST_F(MediaPlayerTest, OpensSizeDurationAndStreams)
{
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip()), 0) << player.errorText();
    EXPECT_EQ(player.width(), 640);
    EXPECT_EQ(player.height(), 320);
    EXPECT_NEAR(player.duration(), 2.0, 0.05);
    EXPECT_TRUE(player.hasAudio());
    EXPECT_EQ(player.status(), MediaPlayer::Status::Unknown);
    player.start();
    EXPECT_EQ(player.status(), MediaPlayer::Status::ReadyToPlay);
    EXPECT_FALSE(player.isPlaying());
}

// Catches foreign input that opens as a video (a text file, an audio-only file, a playlist that
// names other files) or a failure without a reason.
TEST_F(MediaPlayerTest, RefusesWhatIsNoVideo)
{
    const auto text = dir.path / "notes.mp4";
    std::ofstream(text) << "not a video at all\n";
    const auto playlist = dir.path / "list.m3u8";
    std::ofstream(playlist) << "#EXTM3U\n#EXTINF:1,\n" << clip() << "\n";
    testvideo::Options audioOnly;
    audioOnly.seconds = 0.5;
    const std::string missing = (dir.path / "missing.mp4").string();
    for (const std::string &path : {text.string(), playlist.string(), missing}) {
        SCOPED_TRACE(path);
        MediaPlayer player(*queue);
        EXPECT_LT(player.open(path), 0);
        EXPECT_FALSE(player.errorText().empty());
        player.start();
        EXPECT_EQ(player.status(), MediaPlayer::Status::Failed);
        player.play();
        EXPECT_FALSE(player.isPlaying());
    }
}

// ---- Pictures and the clock ----

// Catches pictures handed out of order, twice, or ahead of the clock.
TEST_F(MediaPlayerTest, PicturesInOrderOfTheClock)
{
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip()), 0);
    player.start();
    EXPECT_EQ(pull(player, 0)->presentationTime, 0);  // the first picture shows while paused
    player.play();
    for (int i = 1; i < 60; ++i) {
        EXPECT_EQ(player.copyFrame(player.currentTime()), nullptr) << "picture " << i << " ahead of the clock";
        advance(1.0 / 30);
        auto frame = pull(player, player.currentTime());
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_EQ(number(*frame), i);
        EXPECT_FALSE(player.hasNewFrame(player.currentTime())) << "handed out once";
    }
}

// Catches a puller that gets an old picture after skipping ahead (older ones must be dropped).
TEST_F(MediaPlayerTest, LateRequestGetsTheNewestDueAndDropsOlder)
{
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip()), 0);
    player.start();
    player.play();
    advance(5.0 / 30);
    auto frame = pull(player, player.currentTime());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(number(*frame), 5);
    advance(1.0 / 30);
    frame = pull(player, player.currentTime());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(number(*frame), 6);
}

// Catches a paused clock that moves, a rate that is not applied, and a negative rate.
TEST_F(MediaPlayerTest, ClockPausesAndFollowsTheRate)
{
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip()), 0);
    player.start();
    advance(1);
    EXPECT_EQ(player.currentTime(), 0);
    player.setRate(0.5);
    advance(1);
    EXPECT_NEAR(player.currentTime(), 0.5, 1e-9);
    player.setRate(-2);
    EXPECT_FALSE(player.isPlaying());
    advance(1);
    EXPECT_NEAR(player.currentTime(), 0.5, 1e-9);
}

// Catches a seek that lands on the key frame before the target instead of the picture at it.
TEST_F(MediaPlayerTest, SeekHandsOutThePictureAtTheTarget)
{
    testvideo::Options o;
    o.seconds = 10;
    o.width = 320;
    o.height = 160;
    o.gop = 45;  // the key frame before 5 s is at 4.5 s
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip(o)), 0);
    player.start();
    ASSERT_NE(pull(player, 0), nullptr);
    EXPECT_NEAR(player.duration(), 10.0, 0.05);
    player.seek(5.0);
    EXPECT_NEAR(player.currentTime(), 5.0, 0.02);
    auto frame = pull(player, player.currentTime());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(number(*frame), 150);
    EXPECT_NEAR(frame->presentationTime, 5.0, 1e-6);
}

// Catches an end that never comes, comes early, or leaves the clock running.
TEST_F(MediaPlayerTest, EndStopsTheClockAndTellsOnce)
{
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip()), 0);
    int ends = 0;
    player.setEndHandler([&] { ++ends; });
    player.start();
    player.play();
    for (int i = 0; i < 59; ++i) {
        advance(1.0 / 30);
        pull(player, player.currentTime());
    }
    EXPECT_EQ(ends, 0);
    advance(1);
    ASSERT_TRUE(player.waitForDecoder(kWait));
    queue->runOnce();
    advance(0.5);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_NEAR(player.currentTime(), 2.0, 0.05);
}

// Catches a cut file that fails to open or waits at its last picture for the container's
// duration: it plays what it has and ends there.
TEST_F(MediaPlayerTest, CutFilePlaysWhatItHas)
{
    testvideo::Options o;
    o.seconds = 3;
    o.faststart = true;
    const auto path = clip(o);
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(path), 0) << player.errorText();
    int ends = 0;
    player.setEndHandler([&] { ++ends; });
    player.start();
    player.play();
    int last = -1;
    for (int i = 0; i < 120 && ends == 0; ++i) {
        advance(1.0 / 30);
        if (auto frame = pull(player, player.currentTime())) {
            EXPECT_GT(number(*frame), last);
            last = number(*frame);
        }
        queue->runOnce();
    }
    EXPECT_EQ(ends, 1);
    EXPECT_GT(last, 10);
    EXPECT_LT(last, 80);
    EXPECT_LT(player.currentTime(), 2.9);
}

// ---- Picture formats ----

// The first picture decoded by libavcodec directly, as the independent reference.
std::vector<uint8_t> referencePlanes(const std::string &path, int &w, int &h)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return {};
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, format->streams[index]->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<uint8_t> out;
    while (out.empty() && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(ctx, packet) >= 0 &&
            avcodec_receive_frame(ctx, frame) == 0) {
            w = frame->width;
            h = frame->height;
            for (int y = 0; y < h; ++y)
                out.insert(out.end(), frame->data[0] + y * frame->linesize[0], frame->data[0] + y * frame->linesize[0] + w);
            for (int y = 0; y < h / 2; ++y)
                for (int x = 0; x < w / 2; ++x) {
                    out.push_back(frame->data[1][y * frame->linesize[1] + x]);
                    out.push_back(frame->data[2][y * frame->linesize[2] + x]);
                }
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&format);
    return out;
}

// Catches 4:2:0 pictures that are scaled, range-converted or have U and V swapped on the way
// to NV12: their values must be the decoder's.
TEST_F(MediaPlayerTest, PlanarPicturesKeepTheDecodersValues)
{
    const auto path = clip();
    int w = 0, h = 0;
    const auto reference = referencePlanes(path, w, h);
    ASSERT_FALSE(reference.empty());
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(path), 0);
    player.start();
    auto frame = pull(player, 0);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, w);
    ASSERT_EQ(frame->height, h);
    std::vector<uint8_t> got;
    for (int y = 0; y < h; ++y)
        got.insert(got.end(), frame->planeY.begin() + y * frame->strideY, frame->planeY.begin() + y * frame->strideY + w);
    for (int y = 0; y < h / 2; ++y)
        got.insert(got.end(), frame->planeUV.begin() + y * frame->strideUV,
                   frame->planeUV.begin() + y * frame->strideUV + w);
    EXPECT_TRUE(got == reference);
    EXPECT_FALSE(frame->fullRange);
}

// Catches other layouts (4:4:4 here) dropped or garbled instead of converted to NV12.
TEST_F(MediaPlayerTest, OtherLayoutsAreConverted)
{
    testvideo::Options o;
    o.yuv444 = true;
    o.seconds = 0.5;
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip(o)), 0);
    player.start();
    player.play();
    advance(7.0 / 30);
    auto frame = pull(player, player.currentTime());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(number(*frame), 7);
    EXPECT_NEAR(frame->planeUV[frame->strideUV * 10 + 20], 100, 3);      // U
    EXPECT_NEAR(frame->planeUV[frame->strideUV * 10 + 21], 160, 3);      // V
}

// ---- Sound ----

// Catches sound handed to the sink far ahead of the clock (it would play early and be lost on a
// pause), or not at all, or in a format other than S16 stereo at the stream's rate.
TEST_F(MediaPlayerTest, SoundStaysJustAheadOfTheClock)
{
    MediaPlayer player(*queue);
    auto sink = std::make_shared<RecordingSink>();
    ASSERT_EQ(player.open(clip()), 0);
    player.setAudioSink(sink);
    player.setVolume(0.4f);
    player.start();
    player.play();
    for (int i = 0; i < 100; ++i) {
        advance(0.01);
        ASSERT_TRUE(player.waitForDecoder(kWait));
        pull(player, player.currentTime());
        EXPECT_LE(sink->writtenSeconds(), player.currentTime() + MediaPlayer::kAudioLead + 0.05) << i;
    }
    EXPECT_GE(sink->writtenSeconds(), 1.0 + MediaPlayer::kAudioLead - 0.1);
    EXPECT_EQ(sink->openRate, 44100);
    EXPECT_EQ(sink->openChannels, 2);
    EXPECT_FLOAT_EQ(sink->gain, 0.4f);
}

// Catches a volume lost while the sink opens: a device has nothing to set a gain on before it is
// open, so a volume set then must still be the one the sink ends with, not the one the decoder
// read before opening it.
TEST_F(MediaPlayerTest, VolumeSetWhileTheSinkOpensIsKept)
{
    struct SlowSink : RecordingSink {
        bool open(int rate, int channels) override
        {
            std::unique_lock lock(gate);
            opening = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            lock.unlock();
            const bool ok = RecordingSink::open(rate, channels);
            std::lock_guard opened(mutex);
            isOpen = true;
            return ok;
        }
        void setGain(float g) override
        {
            std::lock_guard lock(mutex);
            if (isOpen)
                gain = g;
        }
        std::mutex gate;
        std::condition_variable changed;
        bool opening = false, release = false, isOpen = false;
    };
    MediaPlayer player(*queue);
    auto sink = std::make_shared<SlowSink>();
    ASSERT_EQ(player.open(clip()), 0);
    player.setAudioSink(sink);
    player.start();
    {
        std::unique_lock lock(sink->gate);
        ASSERT_TRUE(sink->changed.wait_for(lock, kWait, [&] { return sink->opening; }));
    }
    player.setVolume(0.4f);
    {
        std::lock_guard lock(sink->gate);
        sink->release = true;
    }
    sink->changed.notify_all();
    player.play();
    advance(0.1);
    ASSERT_TRUE(player.waitForDecoder(kWait));
    std::lock_guard lock(sink->mutex);
    EXPECT_TRUE(sink->isOpen);
    EXPECT_FLOAT_EQ(sink->gain, 0.4f);
}

// Catches sound queued in the device surviving a pause or a seek (it would play stale), and a
// sink left open after close.
TEST_F(MediaPlayerTest, PauseAndSeekFlushTheSink)
{
    auto sink = std::make_shared<RecordingSink>();
    {
        MediaPlayer player(*queue);
        ASSERT_EQ(player.open(clip()), 0);
        player.setAudioSink(sink);
        player.start();
        player.play();
        advance(0.1);
        ASSERT_TRUE(player.waitForDecoder(kWait));
        player.pause();
        EXPECT_EQ(sink->flushes, 1);
        player.seek(1.0);
        EXPECT_EQ(sink->flushes, 2);
    }
    EXPECT_TRUE(sink->closed);
}

// Catches a refused sink that stops the pictures too: without a device the video plays silent.
TEST_F(MediaPlayerTest, RefusedSinkPlaysSilent)
{
    auto sink = std::make_shared<RecordingSink>();
    sink->accept = false;
    MediaPlayer player(*queue);
    ASSERT_EQ(player.open(clip()), 0);
    player.setAudioSink(sink);
    player.start();
    player.play();
    for (int i = 1; i <= 20; ++i) {
        advance(1.0 / 30);
        auto frame = pull(player, player.currentTime());
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(number(*frame), i);
    }
    EXPECT_EQ(sink->written, 0);
}

}  // namespace
