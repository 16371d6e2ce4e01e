// The frame control against a scripted queue and a fake clock: pacing as exact sleep sequences,
// lip sync, the copy-out checks and decoders, the ended events and seek.
#include <gtest/gtest.h>

#include <camsim/rtsp_server.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <wcam/wcam_error.h>

#include "adts_frames.h"
#include "camera/test_clock.h"
#include "codec_map.h"
#include "rtsp_media.h"
#include "stream_events.h"
#include "streaming_frame_control.h"
#include "streaming_media_control.h"

using namespace wcam;
using std::chrono::microseconds;
using Sleeps = std::vector<microseconds>;

namespace {

// A media control whose PAUSE and PLAY answer as the test says, recording what was asked.
class ScriptedMediaControl : public Streaming_MediaControl {
public:
    ScriptedMediaControl() : Streaming_MediaControl(5) { closed = 0; }
    int pauseResult = 0, resumeResult = 0;
    std::vector<std::string> requests;

protected:
    void doReset() override {}
    int doPause() override
    {
        requests.push_back("PAUSE");
        return pauseResult;
    }
    int doResume(double *, double *, double from) override
    {
        requests.push_back("PLAY " + std::to_string(from));
        return resumeResult;
    }
};

struct ScriptFrame {
    int result = 0;  // 0 (or 65535 for audio) delivers the frame
    int codec = kCodecH264;
    std::vector<uint8_t> bytes;
    double npt = 0;
    bool reset = false;
};

// A queue that hands out scripted frames and reports what the frame control asked of it.
class ScriptQueue : public Streaming_FrameQueue {
public:
    std::deque<ScriptFrame> video, audio;
    double videoCached = 0, audioCached = 0;
    int64_t outDelayMs = 400;
    std::vector<double> lost;
    std::vector<std::pair<bool, bool>> setPausedCalls;
    std::vector<std::string> resets;
    double lastVideoOut = 0, lastAudioOut = 0;

    int init(bool, bool, int, bool, int, double, double) override { return 0; }
    int putFrame(int, const uint8_t *, int, bool, double) override { return 0; }
    int getResumeTime(double *t) override
    {
        *t = 7.5;
        return 0;
    }
    void resetVideo(bool all, bool drop, bool resume, double t) override
    {
        resets.push_back("video " + std::to_string(all) + std::to_string(drop) + std::to_string(resume) + " " +
                         std::to_string(t));
    }
    void resetAudio(bool all, bool drop, bool resume, double t) override
    {
        resets.push_back("audio " + std::to_string(all) + std::to_string(drop) + std::to_string(resume) + " " +
                         std::to_string(t));
    }
    void close() override {}
    void setPaused(bool p, bool e) override { setPausedCalls.emplace_back(p, e); }
    void markStreamEnd(double) override {}
    int getVideoFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt, double *prevNpt) override
    {
        bool reset = false;
        int r = take(video, dst, capacity, length, codec, npt, &reset);
        if (r == 0) {
            *prevNpt = lastVideoOut;
            lastVideoOut = *npt;
        }
        return r;
    }
    int getAudioFrame(uint8_t *dst, int capacity, int *length, int *codec, double *npt, double *prevNpt,
                      bool *resetClock) override
    {
        int r = take(audio, dst, capacity, length, codec, npt, resetClock);
        if (r == 0 || r == 65535) {
            *prevNpt = lastAudioOut;
            lastAudioOut = *npt;
        }
        return r;
    }
    // Lends the scripted video frames in two parts cut `splitAt` bytes in, and counts lends and
    // give-backs (a lend while one is out means a frame was never given back).
    int lendVideoFrame(LentFrame *frame, int capacity, double *prevNpt) override
    {
        if (lentOut)
            ++lendsWhileOut;
        if (video.empty())
            return WCAM_ERR_TRY_AGAIN;
        ScriptFrame f = video.front();
        video.pop_front();
        if (f.result != 0)
            return f.result;
        const int size = int(f.bytes.size());
        *frame = LentFrame();
        frame->length = size;
        frame->codec = f.codec;
        frame->npt = f.npt;
        if (size > capacity)
            return WCAM_ERR_BUFFER_TOO_SMALL;
        lentBytes = std::move(f.bytes);
        const int first = std::min(splitAt, size);
        frame->part[0] = lentBytes.data();
        frame->partLength[0] = first;
        if (size > first) {
            // The second part lies elsewhere, as at the ring's end; past the first lies garbage.
            lentTail.assign(lentBytes.begin() + first, lentBytes.end());
            std::fill(lentBytes.begin() + first, lentBytes.end(), uint8_t{0xEE});
            frame->part[1] = lentTail.data();
            frame->partLength[1] = size - first;
        }
        if (tamper) {
            tamper(*frame);
            tamper = {};
        }
        lentOut = true;
        ++lends;
        *prevNpt = lastVideoOut;
        lastVideoOut = f.npt;
        return 0;
    }
    void releaseVideoFrame() override
    {
        if (lentOut)
            ++releases;
        lentOut = false;
    }
    int splitAt = 1;
    std::function<void(LentFrame &)> tamper;  // changes the next lent frame's description
    bool lentOut = false;
    int lends = 0, releases = 0, lendsWhileOut = 0;
    std::vector<uint8_t> lentBytes, lentTail;
    double getVideoCachingDuration() override { return videoCached; }
    double getAudioCachingDuration() override { return audioCached; }
    int64_t getOutDelayTimeMs() override { return outDelayMs; }
    void markVideoFrameLost(double npt) override { lost.push_back(npt); }

private:
    int take(std::deque<ScriptFrame> &q, uint8_t *dst, int capacity, int *length, int *codec, double *npt,
             bool *reset)
    {
        if (q.empty())
            return WCAM_ERR_TRY_AGAIN;
        ScriptFrame f = q.front();
        q.pop_front();
        if (f.result != 0 && f.result != 65535)
            return f.result;
        // As the library's queue: a frame too large for `capacity` is gone, and the results
        // describe it.
        *length = int(f.bytes.size());
        *codec = f.codec;
        *npt = f.npt;
        if (int(f.bytes.size()) > capacity)
            return WCAM_ERR_BUFFER_TOO_SMALL;
        std::copy(f.bytes.begin(), f.bytes.end(), dst);
        *reset = f.reset;
        return f.result;
    }
};

ScriptFrame h264(double npt, bool idr = false, size_t size = 64)
{
    ScriptFrame f;
    f.codec = kCodecH264;
    f.bytes.assign(size, 0x11);
    f.bytes[0] = f.bytes[1] = f.bytes[2] = 0;
    f.bytes[3] = 1;
    f.bytes[4] = idr ? 0x65 : 0x41;
    f.npt = npt;
    return f;
}

ScriptFrame failing(int result)
{
    ScriptFrame f;
    f.result = result;
    return f;
}

ScriptFrame audioFrame(int codec, std::vector<uint8_t> bytes, double npt, bool reset = false)
{
    ScriptFrame f;
    f.codec = codec;
    f.bytes = std::move(bytes);
    f.npt = npt;
    f.reset = reset;
    f.result = reset ? 65535 : 0;
    return f;
}

struct Rig {
    explicit Rig(bool audio, int audioCodec = kCodecL16, bool decodeAac = false)
    {
        control.videoEnabled = true;
        control.audioEnabled = audio;
        control.videoCodec = kCodecH264;
        control.audioCodec = audioCodec;
        control.decodeAac = decodeAac;
    }
    void start()
    {
        fc = std::make_unique<Streaming_FrameControlImpl>(control, clock);
        ASSERT_EQ(fc->init(&queue), 0);
        MediaVideoFormat vf;
        vf.setFps(30);
        fc->setVideoFormat(vf);
    }
    std::shared_ptr<testutil::TestClock> clock =
        std::make_shared<testutil::TestClock>(testutil::TestClock::Sleeps::MoveTime);
    ScriptedMediaControl control;
    ScriptQueue queue;
    std::unique_ptr<Streaming_FrameControlImpl> fc;
    WcamFrameBuffer video{614400};
    WcamFrameBuffer audio{524288};
};

// Collects the stream events queued for one session while it lives.
class EventLog {
public:
    explicit EventLog(int sessionId)
        : hooks_(sessionId, nullptr, [this](int id, int, const StreamEventParams &) {
              std::lock_guard lock(mutex_);
              ids_.push_back(id);
          })
    {
    }
    size_t count(int id)
    {
        std::lock_guard lock(mutex_);
        return size_t(std::count(ids_.begin(), ids_.end(), id));
    }

private:
    std::mutex mutex_;
    std::vector<int> ids_;
    StreamEventHookRegistration hooks_;  // last: removed before what it writes goes
};

int64_t total(const Sleeps &s)
{
    int64_t t = 0;
    for (auto d : s)
        t += d.count();
    return t;
}

}  // namespace

// ---- Video pacing ----

// Catches a wrong correction of the frame spacing: dead band, the 1.5 ms per 33 ms slope, its
// truncation and its 5 ms cap, in both directions.
TEST(FrameControlPacing, IntervalControlSteersTheCache)
{
    struct Case {
        const char *name;
        double cachedSeconds;
        int64_t expectedUs;
    };
    // Output delay 400 ms: the target cache is 200 ms; the frames are 31250 µs apart.
    const Case kCases[] = {
        {"at the target", 0.200, 31250},       {"inside the dead band", 0.220, 31250},
        {"100 ms above: 4 ms early", 0.300, 27250}, {"200 ms above: capped at 5 ms", 0.400, 26250},
        {"100 ms below: 4 ms late", 0.100, 35250},  {"300 ms below: capped at 5 ms", -0.100, 36250},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig(false);
        rig.start();
        rig.queue.video = {h264(1.0, true), h264(1.03125)};
        ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
        rig.clock->takeSleeps();
        rig.queue.videoCached = c.cachedSeconds;
        ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
        EXPECT_EQ(rig.clock->takeSleeps(), (Sleeps{microseconds(c.expectedUs - 100), microseconds(100)}));
        EXPECT_DOUBLE_EQ(rig.video.getPresentationTime(), 1.03125);
    }
}

// Catches an interval wait as long as an npt jump (the video lock held for minutes).
TEST(FrameControlPacing, IntervalWaitIsBounded)
{
    Rig rig(false);
    rig.start();
    rig.queue.video = {h264(1.0, true), h264(1001.0)};
    rig.queue.videoCached = 0.2;
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    rig.clock->takeSleeps();
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    EXPECT_EQ(total(rig.clock->takeSleeps()), 100000);  // max(2 × 33 ms, 100 ms)
}

// Catches a time spent by the caller between calls being slept again.
TEST(FrameControlPacing, CallerTimeCountsTowardsTheSpacing)
{
    Rig rig(false);
    rig.start();
    rig.queue.video = {h264(1.0, true), h264(1.03125)};
    rig.queue.videoCached = 0.2;
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    rig.clock->takeSleeps();
    rig.clock->advance(microseconds(20000));
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    EXPECT_EQ(total(rig.clock->takeSleeps()), 11250);
}

// Catches lip sync that sleeps too little, too long (an npt jump), or not at all when late.
TEST(FrameControlPacing, LipSyncFollowsTheAudioClock)
{
    struct Case {
        const char *name;
        double videoNpt;
        Sleeps expected;
    };
    const Case kCases[] = {
        {"0.5 s ahead: sleeps it", 10.5, {microseconds(500000)}},
        {"1000 s ahead: a second at most", 1010.0, {microseconds(1000000)}},
        // 0.05 s ahead: no sync sleep; interval control (capped at 100 ms: the spacing from the
        // first frame at npt 0 is ten seconds).
        {"0.05 s ahead: interval control", 10.05, {microseconds(99900), microseconds(100)}},
        // 0.04 s behind: late, 5 ms gap after the previous video frame.
        {"0.04 s behind: 5 ms gap", 9.96, {microseconds(5000)}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        rig.start();
        rig.queue.audio = {audioFrame(kCodecL16, {1, 2, 3, 4}, 10.0, true)};
        ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
        EXPECT_TRUE(rig.clock->takeSleeps().empty()) << "audio at its clock's start waits for nothing";
        rig.queue.video = {h264(c.videoNpt, true)};
        rig.queue.videoCached = 0.2;
        ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
        EXPECT_EQ(rig.clock->takeSleeps(), c.expected);
    }
}

// Catches video held for good by audio that never comes, and a wait when audio is disabled.
TEST(FrameControlPacing, VideoWithoutAudioFlowsAfterHalfASecond)
{
    Rig rig(true);
    rig.start();
    rig.queue.videoCached = 0.2;
    rig.queue.video = {h264(1.0, true), h264(1.03125)};
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    Sleeps s = rig.clock->takeSleeps();
    ASSERT_GE(s.size(), 100u);
    EXPECT_EQ(Sleeps(s.begin(), s.begin() + 100), Sleeps(100, microseconds(5000)));
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    EXPECT_EQ(rig.clock->takeSleeps(), (Sleeps{microseconds(31150), microseconds(100)})) << "no second wait";

    Rig off(true);
    off.start();
    off.control.audioEnabled = false;
    off.queue.videoCached = 0.2;
    off.queue.video = {h264(1.0, true)};
    ASSERT_EQ(off.fc->getVideoFrame(&off.video), 0);
    EXPECT_EQ(total(off.clock->takeSleeps()), 100000) << "disabled audio: interval control at once";
}

// Catches audio leaving on time instead of 5 ms ahead, and a restart request lost with a frame
// that produced nothing.
TEST(FrameControlPacing, AudioLeavesFiveMsAhead)
{
    Rig rig(true);
    rig.start();
    rig.queue.audio = {audioFrame(kCodecL16, {}, 3.0, true), audioFrame(kCodecL16, {1, 2}, 4.0),
                       audioFrame(kCodecL16, {1, 2}, 4.1)};
    ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
    EXPECT_DOUBLE_EQ(rig.audio.getPresentationTime(), 4.0);
    EXPECT_TRUE(rig.clock->takeSleeps().empty()) << "the clock restarts at the first frame handed out";
    ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
    EXPECT_EQ(rig.clock->takeSleeps(), (Sleeps{microseconds(95000)}));
}

// ---- Copy-out ----

// Catches a JPEG check that is not applied, or applied when switched off.
TEST(FrameControlCopyOut, JpegStartCheck)
{
    for (bool check : {true, false}) {
        SCOPED_TRACE(check);
        Rig rig(false);
        rig.control.checkJpegStart = check;
        rig.start();
        ScriptFrame bad{0, kCodecJpeg, {0x00, 0x11, 0xFF, 0xD9}, 1.0, false};
        ScriptFrame good{0, kCodecJpeg, {0xFF, 0xD8, 0xFF, 0xD9}, 1.1, false};
        rig.queue.video = {bad, good};
        ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
        EXPECT_DOUBLE_EQ(rig.video.getPresentationTime(), check ? 1.1 : 1.0);
        EXPECT_EQ(rig.video.getCodec(), kCodecJpeg);
    }
}

// Catches L16 handed out in network byte order.
TEST(FrameControlCopyOut, L16SwappedToHostOrder)
{
    Rig rig(true);
    rig.start();
    rig.queue.audio = {audioFrame(kCodecL16, {1, 2, 3, 4}, 1.0, true)};
    ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
    ASSERT_EQ(rig.audio.getFrameSize(), 4);
    const uint8_t *b = rig.audio.getBuffer();
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{2, 1, 4, 3}));
    EXPECT_EQ(rig.audio.getCodec(), kCodecL16);
}

// Catches frames larger than the caller's buffer that vanish without the decoder's reference
// chain being cut (the drop must reach the next IDR).
TEST(FrameControlCopyOut, OversizedFrameDropsToNextIdr)
{
    Rig rig(false);
    rig.start();
    WcamFrameBuffer small(1000);
    rig.queue.video = {h264(1.0, false, 5000), h264(1.033, false, 500)};
    ASSERT_EQ(rig.fc->getVideoFrame(&small), 0);
    EXPECT_EQ(rig.queue.lost, (std::vector<double>{1.0}));
    EXPECT_DOUBLE_EQ(small.getPresentationTime(), 1.033);
    EXPECT_EQ(small.getFrameSize(), 500);
    EXPECT_EQ(rig.fc->getVideoFrame(nullptr), WCAM_ERR_INVALID_ARGUMENT);
}

// Catches a lent frame the frame control passes over (a JPEG without its start, an empty frame)
// or hands out that is not given back to the queue (the next lend would find it still out), the
// JPEG check reading only the first part of a frame lent in two, and a frame above the asked size
// handed out instead of lost with the drop to the next IDR.
TEST(FrameControlCopyOut, LentFramesAreCheckedAndAlwaysGivenBack)
{
    Rig rig(false);
    rig.control.checkJpegStart = true;
    rig.start();
    ScriptFrame bad{0, kCodecJpeg, {0x00, 0x11, 0xFF, 0xD9}, 1.0, false};
    ScriptFrame empty{0, kCodecJpeg, {}, 1.05, false};
    ScriptFrame good{0, kCodecJpeg, {0xFF, 0xD8, 0xFF, 0xD9}, 1.1, false};
    rig.queue.video = {bad, empty, good, h264(2.0, false, 5000), h264(2.033, false, 500)};
    std::vector<std::pair<std::vector<uint8_t>, double>> seen;
    auto consume = [&](const WcamFrameView &f) {
        EXPECT_EQ(f.frameSize, f.partSize[0] + f.partSize[1]);
        std::vector<uint8_t> bytes(f.part[0], f.part[0] + f.partSize[0]);
        if (f.partSize[1] > 0)
            bytes.insert(bytes.end(), f.part[1], f.part[1] + f.partSize[1]);
        seen.emplace_back(bytes, f.presentationTime);
    };
    ASSERT_EQ(rig.fc->lendVideoFrame(1000, consume), 0);
    ASSERT_EQ(rig.fc->lendVideoFrame(1000, consume), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, good.bytes);
    EXPECT_DOUBLE_EQ(seen[0].second, 1.1);
    EXPECT_EQ(seen[1].first, h264(2.033, false, 500).bytes);
    EXPECT_EQ(rig.queue.lost, (std::vector<double>{2.0}));
    EXPECT_EQ(rig.queue.lends, rig.queue.releases);
    EXPECT_EQ(rig.queue.lendsWhileOut, 0);
    EXPECT_FALSE(rig.queue.lentOut);
    EXPECT_EQ(rig.fc->lendVideoFrame(1000, {}), WCAM_ERR_INVALID_ARGUMENT);
}

// Catches a lent frame whose parts do not hold it (longer or shorter than the frame, negative,
// without bytes, beyond an int) handed to the consumer, whose view would then read past the
// queue's storage or report a wrapped size; and such a frame not given back or not dropping the
// output to the next IDR.
TEST(FrameControlCopyOut, LentFrameWhosePartsDoNotHoldItIsDropped)
{
    struct Case {
        const char *name;
        std::function<void(LentFrame &)> tamper;
    };
    const Case cases[] = {
        {"parts longer than the frame", [](LentFrame &f) { f.partLength[1] += 10; }},
        {"parts shorter than the frame", [](LentFrame &f) { f.length += 10; }},
        {"negative part", [](LentFrame &f) { f.partLength[0] = -1; f.partLength[1] = f.length + 1; }},
        {"part without bytes", [](LentFrame &f) { f.part[1] = nullptr; }},
        {"beyond an int", [](LentFrame &f) { f.partLength[1] += int64_t(1) << 32; f.length += int64_t(1) << 32; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(false);
        rig.start();
        rig.queue.splitAt = 10;
        rig.queue.tamper = c.tamper;
        rig.queue.video = {h264(2.0, false, 500), h264(2.033, false, 400)};
        std::vector<int> seen;
        auto consume = [&](const WcamFrameView &f) {
            EXPECT_EQ(f.frameSize, f.partSize[0] + f.partSize[1]);
            seen.push_back(f.frameSize);
        };
        ASSERT_EQ(rig.fc->lendVideoFrame(1000, consume), 0);
        EXPECT_EQ(seen, std::vector<int>{400});
        EXPECT_EQ(rig.queue.lost, (std::vector<double>{2.0}));
        EXPECT_EQ(rig.queue.lends, rig.queue.releases);
        EXPECT_FALSE(rig.queue.lentOut);
    }
}

using testutil::adtsFrames;

// Catches AAC handed on undecoded, mono PCM cut to half, and the first unit's empty output
// handed out as a frame.
TEST(FrameControlCopyOut, AacDecodedToPcm)
{
    struct Case {
        const char *file;
        std::vector<uint8_t> config;
        int bytesPerFrame;
    };
    const Case kCases[] = {{"a.aac", {0x12, 0x10}, 4096}, {"mono.aac", {0x14, 0x08}, 2048}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        Rig rig(true, kCodecAac, true);
        rig.control.aacConfig = c.config;
        rig.start();
        auto units = adtsFrames(c.file);
        ASSERT_GT(units.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            rig.queue.audio.push_back(audioFrame(kCodecAac, units[i], 2.0 + 0.064 * double(i), i == 0));
        ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
        EXPECT_EQ(rig.audio.getCodec(), kCodecPcm);
        EXPECT_EQ(rig.audio.getFrameSize(), c.bytesPerFrame);
        EXPECT_DOUBLE_EQ(rig.audio.getPresentationTime(), 2.064) << "the first unit yields no samples";
        ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
        EXPECT_EQ(rig.audio.getFrameSize(), c.bytesPerFrame);
        WcamAudioFormat af;
        ASSERT_EQ(rig.fc->getAudioFormat(&af), 0);
        EXPECT_EQ(af.getCodec(), kCodecPcm);
    }
}

// ---- Results and ends ----

// Catches a busy loop on "nothing yet" and ended events queued on every call.
TEST(FrameControlResults, MappingAndEndedEventsOnce)
{
    EventLog events(5);  // the rig's media control's session
    Rig rig(true);
    rig.start();
    rig.queue.video = {failing(WCAM_ERR_CACHING_PAUSED), failing(WCAM_ERR_VIDEO_CLOSED),
                       failing(WCAM_ERR_VIDEO_CLOSED)};
    rig.queue.audio = {failing(WCAM_ERR_AUDIO_CLOSED), failing(WCAM_ERR_AUDIO_CLOSED)};
    EXPECT_EQ(rig.fc->getVideoFrame(&rig.video), WCAM_ERR_TRY_AGAIN);
    EXPECT_EQ(rig.clock->takeSleeps(), (Sleeps{microseconds(5000)}));
    EXPECT_EQ(rig.fc->getVideoFrame(&rig.video), WCAM_ERR_VIDEO_CLOSED);
    EXPECT_EQ(rig.fc->getVideoFrame(&rig.video), WCAM_ERR_VIDEO_CLOSED);
    EXPECT_EQ(rig.fc->getAudioFrame(&rig.audio), WCAM_ERR_AUDIO_CLOSED);
    EXPECT_EQ(rig.fc->getAudioFrame(&rig.audio), WCAM_ERR_AUDIO_CLOSED);
    EXPECT_FALSE(rig.fc->isVideoPlayingEnded());
    rig.control.videoEnabled = false;
    rig.control.audioEnabled = false;
    EXPECT_TRUE(rig.fc->isVideoPlayingEnded());
    EXPECT_TRUE(rig.fc->isVideoPlayingEnded());
    EXPECT_TRUE(rig.fc->isAudioPlayingEnded());
    EXPECT_EQ(events.count(kEventVideoPlayingEnded), 1u);
    EXPECT_EQ(events.count(kEventAudioPlayingEnded), 1u);
    EXPECT_EQ(rig.fc->getVideoFormat(nullptr), WCAM_ERR_NOT_AVAILABLE);
}

// Catches a save-file request reported as started although nothing would ever be written.
TEST(FrameControlResults, SaveFileIsNotAvailable)
{
    Rig rig(false);
    rig.start();
    EXPECT_EQ(rig.fc->startSaveFile("/tmp", "x.mp4", 1, 0), WCAM_ERR_NOT_AVAILABLE);
    EXPECT_EQ(rig.fc->startSaveFile("/tmp", "x.mp4", 2, 0), WCAM_ERR_OPERATION_FAILED);
    EXPECT_EQ(rig.fc->stopSaveFile(), WCAM_ERR_OPERATION_FAILED);
}

// ---- Seek ----

// Catches a failed PAUSE or PLAY that leaves the output paused, and a seek that does not reset
// the queue at the new time.
TEST(FrameControlSeek, FailuresUndoTheOutputPause)
{
    struct Case {
        const char *name;
        int pauseResult, resumeResult, expected;
        std::vector<std::string> requests;
    };
    const Case kCases[] = {
        {"seek", 0, 0, 0, {"PAUSE", "PLAY 20.000000"}},
        {"PAUSE fails", -1, 0, WCAM_ERR_STREAM_PAUSE, {"PAUSE"}},
        {"PLAY fails", 0, -1, WCAM_ERR_STREAM_SEEK, {"PAUSE", "PLAY 20.000000"}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Rig rig(true);
        rig.control.isVideoPb = true;
        rig.control.pauseResult = c.pauseResult;
        rig.control.resumeResult = c.resumeResult;
        rig.start();
        bool real = false;
        EXPECT_EQ(rig.fc->seek(20.0, &real), c.expected);
        EXPECT_EQ(rig.control.requests, c.requests);
        auto calls = rig.queue.setPausedCalls;
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0], std::make_pair(true, false));
        EXPECT_EQ(calls[1], std::make_pair(false, false));
        if (c.expected == 0) {
            EXPECT_TRUE(real);
            EXPECT_EQ(rig.queue.resets,
                      (std::vector<std::string>{"video 110 20.000000", "audio 110 20.000000"}));
        }
    }
}

// Catches an audio call that took its frame before a seek and hands it out after seek()
// returned: the seek runs while the call sleeps for pacing (the clock's sleep hook), and the
// call must give the first frame of the new position instead, with the audio clock restarted.
TEST(FrameControlSeek, AudioTakenBeforeASeekIsNotHandedOutAfterIt)
{
    Rig rig(true);
    rig.control.isVideoPb = true;
    rig.start();
    rig.queue.audio = {audioFrame(kCodecL16, {1, 2}, 4.0, true), audioFrame(kCodecL16, {3, 4}, 4.1)};
    ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
    ASSERT_DOUBLE_EQ(rig.audio.getPresentationTime(), 4.0);

    bool seeked = false;
    rig.clock->setSleepHook([&](microseconds) {
        if (seeked)
            return;
        seeked = true;
        bool real = false;
        EXPECT_EQ(rig.fc->seek(20.0, &real), 0);
        // What the reset queue holds once the camera plays from the new position.
        rig.queue.audio = {audioFrame(kCodecL16, {5, 6}, 20.0, true)};
    });
    ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
    EXPECT_TRUE(seeked) << "the call slept for pacing, and the seek ran then";
    EXPECT_DOUBLE_EQ(rig.audio.getPresentationTime(), 20.0) << "the frame from before the seek was handed out";
    ASSERT_EQ(rig.audio.getFrameSize(), 2);
    EXPECT_EQ(rig.audio.getBuffer()[0] + rig.audio.getBuffer()[1], 5 + 6);
    rig.clock->setSleepHook(nullptr);
    rig.clock->takeSleeps();

    // The clock restarted at the new position: the next frame waits for its own spacing only.
    rig.queue.audio = {audioFrame(kCodecL16, {7, 8}, 20.1)};
    ASSERT_EQ(rig.fc->getAudioFrame(&rig.audio), 0);
    EXPECT_EQ(rig.clock->takeSleeps(), (Sleeps{microseconds(95000)}));
}

// Catches a seek inside what is cached sent to the camera as a new position.
TEST(FrameControlSeek, InsideTheCacheResumesFromTheCache)
{
    Rig rig(false);
    rig.control.isVideoPb = true;
    rig.start();
    rig.queue.video = {h264(4.0, true)};
    rig.queue.videoCached = 0.2;
    ASSERT_EQ(rig.fc->getVideoFrame(&rig.video), 0);
    rig.queue.videoCached = 3.0;
    bool real = true;
    EXPECT_EQ(rig.fc->seek(5.0, &real), 0);
    EXPECT_FALSE(real);
    EXPECT_EQ(rig.control.requests, (std::vector<std::string>{"PAUSE", "PLAY 7.500000"}));
}
