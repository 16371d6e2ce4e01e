// The streaming side's small helpers: the H.264 drop-to-next-IDR state with its event 78 rows,
// the AAC decoder on FAAD2, and the per-sink stream statistics.
#include <gtest/gtest.h>

#include <camsim/rtsp_server.h>

#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "adts_frames.h"
#include "faad2_dec.h"
#include "codec_map.h"
#include "h264_frame_drop.h"
#include "network_stream_statistics_impl.h"
#include "rtsp_media.h"
#include "stream_events.h"

using namespace wcam;

namespace {

struct SeenEvent {
    int id;
    int session;
    StreamEventParams p;
};

// Collects the stream events queued for one session while it lives.
class EventLog {
public:
    explicit EventLog(int sessionId)
        : hooks_(sessionId, nullptr, [this](int id, int session, const StreamEventParams &p) {
              std::lock_guard lock(mutex_);
              seen_.push_back({id, session, p});
          })
    {
    }
    std::vector<SeenEvent> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<SeenEvent> of(int id)
    {
        std::vector<SeenEvent> out;
        for (auto &e : seen())
            if (e.id == id)
                out.push_back(e);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<SeenEvent> seen_;
    StreamEventHookRegistration hooks_;  // last: removed before what it writes goes
};

const uint8_t kIdr[] = {0x65, 0x88};
const uint8_t kP[] = {0x41, 0x9a};

}  // namespace

// ---- H.264 drop state ----

// Catches an off-by-one in the gap rule: 1.5 frame intervals is the border.
TEST(H264FrameDrop, GapBorderAtThirtyFps)
{
    struct Case {
        double npt;
        bool gap;
    };
    const Case kCases[] = {{1.049, false}, {1.051, true}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.npt);
        EventLog log(7);
        H264FrameDrop d;
        d.init(7, true, 30, 1.0);
        EXPECT_EQ(d.i_frame(kP, 2, c.npt), !c.gap);
        auto ev = log.of(kEventFrameDropStatistics);
        ASSERT_EQ(ev.size(), c.gap ? 1u : 0u);
        if (c.gap) {
            EXPECT_EQ(ev[0].session, 7);
            EXPECT_EQ(ev[0].p.int1, 1);
            EXPECT_EQ(ev[0].p.int2, 0);
            EXPECT_DOUBLE_EQ(ev[0].p.double1, 1.0);
            EXPECT_DOUBLE_EQ(ev[0].p.double2, c.npt);
            EXPECT_DOUBLE_EQ(ev[0].p.double3, 1.0 / 30);
            EXPECT_EQ(d.reason(), H264FrameDrop::kGap);
        }
    }
}

// Catches a drop that never ends, or ends on a non-IDR picture, and a wrong event 78 second row.
TEST(H264FrameDrop, GapDropsUntilIdrAndReportsIt)
{
    EventLog log(3);
    H264FrameDrop d;
    d.init(3, true, 30, 0.0);
    EXPECT_FALSE(d.i_frame(kP, 2, 2.5));  // gap of 2.5 s
    EXPECT_FALSE(d.i_frame(kP, 2, 2.533));
    EXPECT_TRUE(d.i_frame(kIdr, 2, 2.566));
    EXPECT_TRUE(d.i_frame(kP, 2, 2.6));
    auto ev = log.of(kEventFrameDropStatistics);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].p.int1, 1);
    EXPECT_EQ(ev[0].p.int2, 60);  // whole seconds (2) / interval
    EXPECT_EQ(ev[1].p.int1, 2);
    EXPECT_EQ(ev[1].p.int2, 0);
    EXPECT_DOUBLE_EQ(ev[1].p.double1, 2.0);
    EXPECT_DOUBLE_EQ(ev[1].p.double2, 2.566);
    EXPECT_DOUBLE_EQ(ev[1].p.double3, 0.0);
}

// Catches the gap's whole seconds being taken after the division (0.9 s must give 0).
TEST(H264FrameDrop, SubSecondGapCountsZero)
{
    EventLog log(1);
    H264FrameDrop d;
    d.init(1, true, 30, 1.0);
    d.i_frame(kP, 2, 1.9);
    auto ev = log.of(kEventFrameDropStatistics);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p.int2, 0);
}

// Catches a later markFrameDropped not overwriting the reason and drop npt of the first.
TEST(H264FrameDrop, SecondMarkWins)
{
    EventLog log(1);
    H264FrameDrop d;
    d.init(1, true, 30, 0.0);
    d.markFrameDropped(true, 3.2);
    EXPECT_FALSE(d.i_frame(kP, 2, 0.02));
    d.markFrameDropped(false, 5.7);
    EXPECT_TRUE(d.i_frame(kIdr, 2, 0.04));
    auto ev = log.of(kEventFrameDropStatistics);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].p.int1, H264FrameDrop::kTooLate);
    EXPECT_DOUBLE_EQ(ev[0].p.double1, 5.0);
    EXPECT_DOUBLE_EQ(ev[0].p.double2, 0.04);
}

// Catches the queue's instance (events off) reporting events, or keeping frames after a gap.
TEST(H264FrameDrop, EventsOffStillDropsToIdr)
{
    EventLog log(1);
    H264FrameDrop d;
    d.init(1, false, 30, 0.0);
    EXPECT_FALSE(d.i_frame(kP, 2, 1.0));
    EXPECT_TRUE(d.i_frame(kIdr, 2, 1.033));
    EXPECT_TRUE(log.of(kEventFrameDropStatistics).empty());
}

// Catches an unchecked read of a missing NAL header and a NAL type test on the wrong bits.
TEST(H264FrameDrop, IdrTest)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int length;
        bool idr;
    };
    const Case kCases[] = {
        {"IDR slice 0x65", {0x65}, 1, true},   {"non-IDR slice 0x41", {0x41}, 1, false},
        {"SPS 0x67", {0x67}, 1, false},        {"IDR, low priority bits 0x25", {0x25}, 1, true},
        {"empty", {0x65}, 0, false},           {"negative length", {0x65}, -3, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h264_frame_drop_util::isIDRFrame(c.bytes.data(), c.length), c.idr);
    }
    EXPECT_FALSE(h264_frame_drop_util::isIDRFrame(nullptr, 4));
    H264FrameDrop d;
    d.init(1, false, 30, 0.0);
    d.markFrameDropped(true, 0);
    EXPECT_FALSE(d.i_frame(nullptr, 0, 0.01));  // no header: no IDR, still dropping
}

// Catches an infinite interval from fps 0 and undefined int conversions of hostile npts.
TEST(H264FrameDrop, HostileRatesAndNpts)
{
    EventLog log(1);
    H264FrameDrop d;
    d.init(1, true, 0, 0.0);
    EXPECT_DOUBLE_EQ(d.frameInterval(), 1.0 / 30);
    d.init(1, true, -5, 0.0);
    EXPECT_DOUBLE_EQ(d.frameInterval(), 1.0 / 30);
    EXPECT_FALSE(d.i_frame(kP, 2, 1e300));
    d.markFrameDropped(true, -1e300);
    EXPECT_TRUE(d.i_frame(kIdr, 2, 1e300 + 1));
    auto ev = log.of(kEventFrameDropStatistics);
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].p.int2, INT_MAX);
    EXPECT_DOUBLE_EQ(ev[1].p.double1, double(INT_MIN));
}

// ---- AAC decoder ----

using testutil::adtsFrames;

// Catches a PCM size of samples × channels (mono gets half its PCM) and a first frame that is
// handed on though it holds no samples.
TEST(Faad2Dec, PcmBytesPerFrame)
{
    struct Case {
        const char *file;
        std::vector<uint8_t> config;
        unsigned long rate;
        int channels;
        int bytesPerFrame;
    };
    const Case kCases[] = {
        {"a.aac", {0x12, 0x10}, 44100, 2, 4096},
        {"mono.aac", {0x14, 0x08}, 16000, 1, 2048},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.file);
        auto frames = adtsFrames(c.file);
        ASSERT_GT(frames.size(), 10u);
        faad2_dec dec;
        ASSERT_TRUE(dec.init(c.config.data(), int(c.config.size())));
        EXPECT_EQ(dec.channels(), c.channels);
        std::vector<uint8_t> out(17640);
        int size = -1;
        ASSERT_TRUE(dec.decode(frames[0].data(), int(frames[0].size()), out.data(), int(out.size()), &size));
        EXPECT_EQ(size, 0);
        for (size_t i = 1; i < 10; ++i) {
            size = -1;
            ASSERT_TRUE(dec.decode(frames[i].data(), int(frames[i].size()), out.data(), int(out.size()), &size));
            EXPECT_EQ(size, c.bytesPerFrame);
        }
    }
}

// Catches PCM written past the caller's capacity and a failure reported with a stale size.
TEST(Faad2Dec, RefusesWhatDoesNotFitAndBadInput)
{
    auto frames = adtsFrames("a.aac");
    ASSERT_GT(frames.size(), 3u);
    const uint8_t config[] = {0x12, 0x10};
    faad2_dec dec;
    ASSERT_TRUE(dec.init(config, 2));
    std::vector<uint8_t> out(4096 + 64, 0xAB);
    int size = -1;
    ASSERT_TRUE(dec.decode(frames[0].data(), int(frames[0].size()), out.data(), 4096, &size));
    size = -1;
    EXPECT_FALSE(dec.decode(frames[1].data(), int(frames[1].size()), out.data(), 1000, &size));
    EXPECT_EQ(size, 0);
    for (size_t i = 4096; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xAB) << "written past the capacity at " << i;
    const uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    size = -1;
    EXPECT_FALSE(dec.decode(junk, sizeof junk, out.data(), int(out.size()), &size));
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(dec.decode(nullptr, 10, out.data(), int(out.size()), &size));
}

// Catches a decoder left half set up by a refused configuration.
TEST(Faad2Dec, RefusedConfigLeavesNoDecoder)
{
    const uint8_t bad[] = {0xff, 0xff};
    faad2_dec dec;
    EXPECT_FALSE(dec.init(bad, 2));
    EXPECT_FALSE(dec.init(nullptr, 0));
    EXPECT_FALSE(dec.ready());
    uint8_t out[16];
    int size = -1;
    EXPECT_FALSE(dec.decode(bad, 2, out, sizeof out, &size));
    EXPECT_EQ(size, 0);
}

// ---- Stream statistics ----

namespace {

bool waitForEvents(EventLog &log, int id, size_t n)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log.of(id).size() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

// Catches frames counted in the wrong period or lost at stop, and a stop that drops the last
// (short) period instead of reporting it.
TEST(StreamStatistics, StopReportsTheShortenedPeriod)
{
    EventLog log(4);
    // A period far longer than the test: the one event is the period the stop cut short.
    NetworkStreamStatistics s(std::chrono::seconds(10), StreamClock::steady());
    s.start(4, kCodecH264);
    for (int i = 0; i < 15; ++i)
        s.count(4000, 10.0 + i / 30.0);
    s.stop();
    s.stop();  // a second stop is harmless
    auto ev = log.of(kEventVideoStreamStatistics);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].session, 4);
    EXPECT_EQ(ev[0].p.int1, 60000);
    EXPECT_EQ(ev[0].p.int2, 15);
    EXPECT_EQ(ev[0].p.int3, 0);
    EXPECT_GE(ev[0].p.double1, 0.0);
    EXPECT_LT(ev[0].p.double1, 10.0);
    EXPECT_DOUBLE_EQ(ev[0].p.double2, 10.0);
    EXPECT_NEAR(ev[0].p.double3, 10.467, 1e-3);
}

// Catches a quiet period that is skipped or reports the last period's figures.
TEST(StreamStatistics, EmptyPeriodReportsZeros)
{
    EventLog log(4);
    NetworkStreamStatistics s(std::chrono::milliseconds(20), StreamClock::steady());
    s.start(4, kCodecL16);
    ASSERT_TRUE(waitForEvents(log, kEventAudioStreamStatistics, 2));
    s.stop();
    for (auto &e : log.of(kEventAudioStreamStatistics)) {
        EXPECT_EQ(e.p.int1, 0);
        EXPECT_EQ(e.p.int2, 0);
        EXPECT_EQ(e.p.double2, 0.0);
        EXPECT_EQ(e.p.double3, 0.0);
    }
}

// Catches the video/audio event chosen by the wrong codec class.
TEST(StreamStatistics, EventBySinkKind)
{
    struct Case {
        int codec;
        int event;
    };
    const Case kCases[] = {{kCodecL16, kEventAudioStreamStatistics},
                           {kCodecAac, kEventAudioStreamStatistics},
                           {kCodecJpeg, kEventVideoStreamStatistics},
                           {kCodecH264, kEventVideoStreamStatistics}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.codec);
        EventLog log(1);
        NetworkStreamStatistics s(std::chrono::seconds(10), StreamClock::steady());
        s.start(1, c.codec);
        s.count(100, 1.0);
        s.stop();
        auto all = log.seen();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].id, c.event);
    }
}
