// Frame queue: ring layout, budgets given back for every frame removed, the live caching wait
// and late-frame rule on a driven clock, H.264 drop to the next IDR picture, and the playback
// path that neither drops nor waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera/test_clock.h"
#include "codec_map.h"
#include "fake_media_control.h"
#include "frame_ring.h"
#include "sdk_config.h"
#include "stream_clock.h"
#include "stream_events.h"
#include "streaming_frame_manager_cache.h"
#include "streaming_frame_control.h"
#include "streaming_frame_manager_live.h"
#include "streaming_frame_queue.h"
#include "waiting_event_listener.h"
#include "byte_pattern.h"
#include "platform/wait_for.h"

using namespace wcam;
using testutil::patternBytes;
using namespace std::chrono_literals;
using testutil::TestClock;
using testutil::FakeMediaControl;
using testutil::WaitingEventListener;

namespace {

// Drops H.264 output from a lost frame to the next IDR picture, and records what it is shown.
class DropToIdr : public h264_frame_drop_util {
public:
    void init(int, bool, double, double) override {}
    bool i_frame(const uint8_t *nal, int length, double) override
    {
        lengths.push_back(length);
        if (dropping && !isIDRFrame(nal, length))
            return false;
        dropping = false;
        return true;
    }
    void markFrameDropped(bool, double npt) override
    {
        dropping = true;
        dropped.push_back(npt);
    }
    bool dropping = false;
    std::vector<int> lengths;
    std::vector<double> dropped;
};

// A live (or playback) queue on a driven clock with the output delay asked for.
struct QueueRig {
    explicit QueueRig(int outDelayMs, bool playback = false, int session = 7) : control(session, playback)
    {
        SDKConfig::getInstance()->setPreviewCache(outDelayMs, 200);
        clock = std::make_shared<TestClock>(TestClock::Sleeps::MoveTime);
        control.timings.clock = clock;
        control.timings.notifyPeriod = 10ms;
        auto util = std::make_unique<DropToIdr>();
        drop = util.get();
        queue = std::make_unique<Streaming_FrameQueueImpl>(control, std::move(util));
    }
    ~QueueRig() { SDKConfig::getInstance()->setPreviewCache(100, 200); }

    int put(int codec, double npt, size_t size = 1000, uint8_t first = 0)
    {
        int seed = npt > -1e6 && npt < 1e6 ? static_cast<int>(npt * 100) : 0;
        auto frame = patternBytes(size, static_cast<uint8_t>(seed));
        if (size > 4 && codec == kCodecH264) {
            frame[0] = frame[1] = frame[2] = 0;
            frame[3] = 1;
            frame[4] = first;
        }
        return queue->putFrame(codec, frame.data(), static_cast<int>(frame.size()), true, npt);
    }
    int getVideo(double *npt, int capacity = 1 << 20, int *length = nullptr)
    {
        out.resize(static_cast<size_t>(capacity > 0 ? capacity : 1));
        int len = 0, codec = 0;
        double prev = -1;
        int r = queue->getVideoFrame(out.data(), capacity, &len, &codec, npt, &prev);
        if (length)
            *length = len;
        return r;
    }
    int getAudio(double *npt, int capacity = 1 << 20)
    {
        out.resize(static_cast<size_t>(capacity));
        int len = 0, codec = 0;
        double prev = -1;
        bool reset = false;
        return queue->getAudioFrame(out.data(), capacity, &len, &codec, npt, &prev, &reset);
    }

    FakeMediaControl control;
    std::shared_ptr<TestClock> clock;
    DropToIdr *drop = nullptr;
    std::unique_ptr<Streaming_FrameQueueImpl> queue;
    std::vector<uint8_t> out;
};

/// Starts `ring` empty with `freeBeforeEnd` bytes left before its end: a filler frame put and taken out.
void startEmptyNearTheEnd(FrameRing &ring, int64_t freeBeforeEnd)
{
    ASSERT_EQ(ring.init(0), 0);
    const int64_t fill = ring.size() - freeBeforeEnd;
    auto filler = patternBytes(static_cast<size_t>(fill), 3);
    ASSERT_EQ(ring.put(filler.data(), fill, 64, 1.0), 0);
    std::vector<uint8_t> out(static_cast<size_t>(ring.size()));
    int64_t len = 0;
    int codec = 0;
    double npt = 0;
    ASSERT_EQ(ring.get(out.data(), ring.size(), &len, &codec, &npt), 0);
}

}  // namespace

// ---- Ring ----

// Catches a frame that ends exactly at the buffer end being split (an empty second piece) or
// the next frame not starting at the buffer start.
TEST(FrameRing, ExactFillIsOnePieceAndTheNextFrameStartsAtTheBufferStart)
{
    FrameRing ring;
    ASSERT_EQ(ring.init(1000), 0);
    ASSERT_EQ(ring.size(), FrameRing::kMinSize);
    auto half = patternBytes(static_cast<size_t>(ring.size() / 2), 1);
    ASSERT_EQ(ring.put(half.data(), ring.size() / 2, 64, 1.0), 0);
    ASSERT_EQ(ring.put(half.data(), ring.size() / 2, 64, 2.0), 0);
    EXPECT_EQ(ring.pieceCount(), 2u);
    EXPECT_EQ(ring.writeOffset(), ring.size());

    std::vector<uint8_t> out(static_cast<size_t>(ring.size()));
    int64_t len = 0;
    int codec = 0;
    double npt = 0;
    ASSERT_EQ(ring.get(out.data(), ring.size(), &len, &codec, &npt), 0);
    auto small = patternBytes(100, 9);
    ASSERT_EQ(ring.put(small.data(), 100, 64, 3.0), 0);
    EXPECT_EQ(ring.writeOffset(), 100);
    EXPECT_EQ(ring.pieceCount(), 2u);
}

// Catches a split frame coming out in the wrong order, cut short, or named after its first piece.
TEST(FrameRing, SplitFrameComesOutJoinedWithTheSecondPiecesNptAndCodec)
{
    FrameRing ring;
    ASSERT_EQ(ring.init(0), 0);
    auto big = patternBytes(static_cast<size_t>(ring.size() - 10), 3);
    ASSERT_EQ(ring.put(big.data(), static_cast<int64_t>(big.size()), 64, 1.0), 0);
    std::vector<uint8_t> out(static_cast<size_t>(ring.size()));
    int64_t len = 0;
    int codec = 0;
    double npt = 0;
    ASSERT_EQ(ring.get(out.data(), ring.size(), &len, &codec, &npt), 0);

    auto frame = patternBytes(30, 77);
    ASSERT_EQ(ring.put(frame.data(), 30, 41, 2.5), 0);
    EXPECT_EQ(ring.pieceCount(), 2u);
    EXPECT_EQ(ring.writeOffset(), 20);
    ASSERT_EQ(ring.get(out.data(), 30, &len, &codec, &npt), 0);
    EXPECT_EQ(len, 30);
    EXPECT_EQ(codec, 41);
    EXPECT_EQ(npt, 2.5);
    EXPECT_EQ(std::memcmp(out.data(), frame.data(), 30), 0);
    EXPECT_TRUE(ring.empty());
}

// Catches a frame put in two parts (prefix and received bytes) coming out in the wrong order,
// with a gap or overlap where either part crosses the ring's end, or counted as two frames.
TEST(FrameRing, TwoPartFrameComesOutJoinedWhereverTheRingEndFalls)
{
    struct Case {
        const char *name;
        int64_t freeBeforeEnd;  // bytes left before the ring's end when the frame is put
    };
    const Case cases[] = {
        {"no wrap", 100}, {"end inside the prefix", 3}, {"end between the parts", 8},
        {"end inside the received bytes", 20}, {"ring end reached exactly", 38},
    };
    const auto head = patternBytes(8, 11), body = patternBytes(30, 22);
    std::vector<uint8_t> joined(head);
    joined.insert(joined.end(), body.begin(), body.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing ring;
        ASSERT_NO_FATAL_FAILURE(startEmptyNearTheEnd(ring, c.freeBeforeEnd));
        std::vector<uint8_t> out(static_cast<size_t>(ring.size()));
        int64_t len = 0;
        int codec = 0;
        double npt = 0;

        ASSERT_EQ(ring.put(head.data(), 8, body.data(), 30, 41, 2.5), 0);
        EXPECT_EQ(ring.frameCount(), 1);
        EXPECT_EQ(ring.usedBytes(), 38);
        ASSERT_EQ(ring.get(out.data(), 38, &len, &codec, &npt), 0);
        EXPECT_EQ(len, 38);
        EXPECT_EQ(codec, 41);
        EXPECT_EQ(npt, 2.5);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 38), joined);
        EXPECT_TRUE(ring.empty());
    }
}

// Catches a lost frame taking its neighbour with it, a half split frame left behind, and a put
// that overwrites frames not yet read.
TEST(FrameRing, TooSmallBufferLosesOnlyThatFrameAndAFullRingRefuses)
{
    FrameRing ring;
    ASSERT_EQ(ring.init(0), 0);
    auto a = patternBytes(100, 1), b = patternBytes(50, 2);
    ASSERT_EQ(ring.put(a.data(), 100, 64, 1.0), 0);
    ASSERT_EQ(ring.put(b.data(), 50, 64, 2.0), 0);
    std::vector<uint8_t> out(100);
    int64_t len = 0;
    int codec = 0;
    double npt = 0;
    EXPECT_EQ(ring.get(out.data(), 60, &len, &codec, &npt), -6);
    EXPECT_EQ(len, 100);  // the lost frame is described so its budget can be given back
    EXPECT_EQ(npt, 1.0);
    ASSERT_EQ(ring.get(out.data(), 60, &len, &codec, &npt), 0);
    EXPECT_EQ(npt, 2.0);
    EXPECT_EQ(std::memcmp(out.data(), b.data(), 50), 0);
    EXPECT_EQ(ring.get(out.data(), 60, &len, &codec, &npt), -5);

    auto big = patternBytes(static_cast<size_t>(ring.size() - 10), 5);
    ASSERT_EQ(ring.put(big.data(), static_cast<int64_t>(big.size()), 64, 3.0), 0);
    EXPECT_EQ(ring.put(a.data(), 20, 64, 4.0), -5);
    EXPECT_EQ(ring.put(a.data(), 10, 64, 4.0), 0);
    EXPECT_EQ(ring.usedBytes(), ring.size());
}

// Catches a put writing over a frame while it is lent (the consumer would read a later frame's
// bytes), also after the frames behind it were cleared or dropped, a split frame lent as
// anything but its two parts in order, and the room not coming back once the frame is given back.
TEST(FrameRing, LentFrameStaysUntilGivenBackWhateverHappensBehindIt)
{
    struct Case {
        const char *name;
        int64_t freeBeforeEnd;  // bytes left before the ring's end when the lent frame is put
        const char *behind;     // what happens to the frame put after it while it is lent
    };
    const Case cases[] = {
        {"one part, kept", 100, "kept"},     {"two parts, kept", 20, "kept"},
        {"one part, cleared", 100, "clear"}, {"two parts, cleared", 3, "clear"},
        {"one part, dropped", 100, "drop"},  {"two parts, dropped", 8, "drop"},
    };
    const auto head = patternBytes(8, 11), body = patternBytes(30, 22), next = patternBytes(100, 33);
    std::vector<uint8_t> joined(head);
    joined.insert(joined.end(), body.begin(), body.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing ring;
        ASSERT_NO_FATAL_FAILURE(startEmptyNearTheEnd(ring, c.freeBeforeEnd));

        ASSERT_EQ(ring.put(head.data(), 8, body.data(), 30, 41, 2.5), 0);
        ASSERT_EQ(ring.put(next.data(), 100, 41, 3.0), 0);
        LentFrame lent;
        ASSERT_EQ(ring.lend(&lent), 0);
        EXPECT_EQ(ring.lend(&lent), -5);  // one at a time
        ASSERT_EQ(lent.length, 38);
        EXPECT_EQ(lent.codec, 41);
        EXPECT_EQ(lent.npt, 2.5);
        EXPECT_EQ(lent.part[1] != nullptr, c.freeBeforeEnd < 38);
        auto lentBytes = [&lent] {
            std::vector<uint8_t> v(lent.part[0], lent.part[0] + lent.partLength[0]);
            if (lent.part[1])
                v.insert(v.end(), lent.part[1], lent.part[1] + lent.partLength[1]);
            return v;
        };
        EXPECT_EQ(lentBytes(), joined);
        EXPECT_EQ(ring.frameCount(), 1);
        EXPECT_EQ(ring.usedBytes(), 100);

        const std::string behind = c.behind;
        if (behind == "clear")
            ring.clear();
        else if (behind == "drop")
            ring.dropBefore(true, 10.0);
        // Everything up to the lent frame can be written, not a byte more.
        const int64_t room = ring.size() - 38 - 100;
        auto fill = patternBytes(static_cast<size_t>(room), 44);
        EXPECT_EQ(ring.put(fill.data(), room + 1, 64, 4.0), -5);
        ASSERT_EQ(ring.put(fill.data(), room, 64, 4.0), 0);
        EXPECT_EQ(ring.put(fill.data(), 1, 64, 4.5), -5);
        EXPECT_EQ(lentBytes(), joined);

        ring.giveBack();
        // Given back, the lent frame's bytes are free, and so are those of a frame removed behind it.
        const int64_t freed = behind == "kept" ? 38 : 138;
        auto more = patternBytes(static_cast<size_t>(freed), 55);
        EXPECT_EQ(ring.put(more.data(), freed + 1, 64, 5.0), -5);
        EXPECT_EQ(ring.put(more.data(), freed, 64, 5.0), 0);
        EXPECT_EQ(ring.usedBytes(), ring.size());
    }
}

// Catches a unit joined in the ring coming out with a gap, overlap or wrong order where the
// ring's end falls, a unit that did not fit left half in the ring or stored cut short, bytes of
// a dropped unit staying taken, an append writing over a frame lent meanwhile, and the readers'
// clear or a whole frame's put leaving a unit joined from stale bytes.
TEST(FrameRingOpenFrame, UnitIsJoinedInPlaceOrDroppedWhole)
{
    constexpr int64_t kRest = -1;      // a piece with the rest of the free room
    constexpr int64_t kRestPlus1 = -2;  // ... and one byte more: the unit does not fit
    struct Case {
        const char *name;
        int64_t freeBeforeEnd;  // bytes before the ring's end where the unit starts
        int64_t pieces[3];
        const char *during;  // "lend": the older frame is lent while the unit comes; "clear": the
                             // readers empty the ring meanwhile; "put": a whole frame is put
        const char *ending;  // "commit" or "abort" (a fragment lost)
        bool stored;
    };
    const Case cases[] = {
        {"no wrap", 1000, {100, 100, 100}, "", "commit", true},
        {"ring end inside a piece", 150, {100, 100, 100}, "", "commit", true},
        {"ring end between pieces", 200, {100, 100, 100}, "", "commit", true},
        {"ring end reached exactly", 300, {100, 100, 100}, "", "commit", true},
        {"lost mid-unit", 150, {100, 100, 100}, "", "abort", false},
        {"unit fills the free room", 150, {100, kRest, 0}, "", "commit", true},
        {"unit larger than the ring", 150, {100, kRestPlus1, 100}, "", "commit", false},
        {"reader lends meanwhile", 150, {100, 100, 100}, "lend", "commit", true},
        {"reader lends, unit fills the room", 150, {100, kRest, 0}, "lend", "commit", true},
        {"reader lends, unit overruns it", 150, {100, kRestPlus1, 0}, "lend", "commit", false},
        {"readers clear meanwhile", 150, {100, 100, 100}, "clear", "commit", true},
        {"whole frame put meanwhile", 150, {100, 100, 100}, "put", "commit", false},
    };
    constexpr int64_t kOlder = 50;
    const auto older = patternBytes(kOlder, 9), whole = patternBytes(70, 13);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing ring;
        ASSERT_NO_FATAL_FAILURE(startEmptyNearTheEnd(ring, c.freeBeforeEnd + kOlder));
        ASSERT_EQ(ring.put(older.data(), kOlder, 64, 1.0), 0);
        const std::string during = c.during;
        LentFrame lent;
        if (during == "lend") {
            ASSERT_EQ(ring.lend(&lent), 0);
        }
        auto lentBytes = [&lent] {
            std::vector<uint8_t> v(lent.part[0], lent.part[0] + lent.partLength[0]);
            if (lent.part[1])
                v.insert(v.end(), lent.part[1], lent.part[1] + lent.partLength[1]);
            return v;
        };

        ASSERT_EQ(ring.open(), 0);
        std::vector<uint8_t> unit;
        bool refused = false;
        for (int i = 0; i < 3; ++i) {
            const int64_t room = ring.size() - kOlder - static_cast<int64_t>(unit.size());
            const int64_t n = c.pieces[i] == kRest ? room : c.pieces[i] == kRestPlus1 ? room + 1 : c.pieces[i];
            const auto piece = patternBytes(static_cast<size_t>(n), static_cast<uint8_t>(40 + i));
            const int r = ring.append(piece.data(), n);
            if (r != 0) {
                refused = true;
                EXPECT_FALSE(ring.isOpen());  // never left half in the ring
            } else {
                EXPECT_FALSE(refused) << "an append after a refusal";
                unit.insert(unit.end(), piece.begin(), piece.end());
            }
            if (i == 0 && during == "clear")
                ring.clear();
            if (i == 0 && during == "put") {
                ASSERT_EQ(ring.put(whole.data(), 70, 64, 1.5), 0);
            }
        }
        if (during == "lend") {
            EXPECT_EQ(lentBytes(), older);  // not written over by the unit
        }
        const std::string ending = c.ending;
        const int committed = ending == "commit" ? ring.commit(64, 2.0) : (ring.abort(), -5);
        EXPECT_EQ(committed == 0, c.stored);
        EXPECT_FALSE(ring.isOpen());
        if (during == "lend") {
            EXPECT_EQ(lentBytes(), older);
            ring.giveBack();
        }

        // What the readers find: the older frame (unless lent or cleared), the whole frame put
        // meanwhile, then the unit when stored.
        std::vector<std::vector<uint8_t>> expected;
        if (during.empty() || during == "put")
            expected.push_back(older);
        if (during == "put")
            expected.push_back(whole);
        if (c.stored)
            expected.push_back(unit);
        std::vector<std::vector<uint8_t>> found;
        std::vector<uint8_t> out(static_cast<size_t>(ring.size()));
        int64_t len = 0;
        int codec = 0;
        double npt = 0;
        while (ring.get(out.data(), ring.size(), &len, &codec, &npt) == 0)
            found.emplace_back(out.begin(), out.begin() + len);
        EXPECT_EQ(found, expected);
        // Every byte is free again: a frame of the ring's whole size goes in.
        auto full = patternBytes(static_cast<size_t>(ring.size()), 5);
        EXPECT_EQ(ring.put(full.data(), ring.size(), 64, 3.0), 0);
    }
}

// Catches appends and commits taken without an open frame, and a negative length accepted.
TEST(FrameRingOpenFrame, NoOpenFrameTakesNothing)
{
    FrameRing unallocated;
    EXPECT_EQ(unallocated.open(), -5);
    FrameRing ring;
    ASSERT_EQ(ring.init(0), 0);
    const auto b = patternBytes(10, 1);
    EXPECT_EQ(ring.append(b.data(), 10), -5);
    EXPECT_EQ(ring.commit(64, 1.0), -5);
    ASSERT_EQ(ring.open(), 0);
    EXPECT_EQ(ring.append(b.data(), -1), -5);
    EXPECT_FALSE(ring.isOpen());
    EXPECT_EQ(ring.commit(64, 1.0), -5);
    EXPECT_TRUE(ring.empty());
}

// Catches dropBefore leaving the first piece of a split frame, trimming in non-drop mode more
// than the oldest frame, and the stream end renaming the newest frame instead of taking the
// stream to the end after it.
TEST(FrameRing, DropBeforeAndLastFrameTime)
{
    FrameRing ring;
    ASSERT_EQ(ring.init(0), 0);
    auto big = patternBytes(static_cast<size_t>(ring.size() - 10), 1), f = patternBytes(40, 2);
    std::vector<uint8_t> out(static_cast<size_t>(ring.size()));
    int64_t len = 0;
    int codec = 0;
    double npt = 0;
    ASSERT_EQ(ring.put(big.data(), static_cast<int64_t>(big.size()), 64, 0.5), 0);
    ASSERT_EQ(ring.get(out.data(), ring.size(), &len, &codec, &npt), 0);
    for (double t : {1.0, 2.0, 3.0, 4.0})
        ASSERT_EQ(ring.put(f.data(), 40, 64, t), 0);  // the first is split
    ASSERT_EQ(ring.pieceCount(), 5u);

    ring.dropBefore(false, 3.5);  // only the oldest frame
    int64_t used = 0;
    double oldest = 0, newest = 0;
    ring.getStatus(&used, &oldest, &newest);
    EXPECT_EQ(used, 120);
    EXPECT_EQ(oldest, 2.0);
    ring.dropBefore(true, 3.5);
    ring.getStatus(&used, &oldest, &newest);
    EXPECT_EQ(used, 40);
    EXPECT_EQ(oldest, 4.0);
    EXPECT_EQ(ring.markStreamEnd(9.0), 0);
    ring.getStatus(&used, &oldest, &newest);
    EXPECT_EQ(oldest, 4.0);
    EXPECT_EQ(newest, 9.0);
    ASSERT_EQ(ring.get(out.data(), 40, &len, &codec, &npt), 0);
    EXPECT_EQ(npt, 4.0);
    EXPECT_EQ(ring.takenUntil(), 9.0);
    EXPECT_EQ(ring.markStreamEnd(1.0), -5);
}

// ---- Clock ----

// Catches a steady clock that runs backwards or a sleep of nothing that blocks.
TEST(StreamClock, SteadyIsMonotonicAndTheFakeRecordsSleeps)
{
    auto steady = StreamClock::steady();
    int64_t a = steady->nowUs();
    steady->sleepFor(std::chrono::microseconds(0));
    EXPECT_GE(steady->nowUs(), a);

    TestClock fake(TestClock::Sleeps::MoveTime, 1000);
    fake.sleepFor(10ms);
    fake.advance(5ms);
    EXPECT_EQ(fake.nowUs(), 1000 + 15000);
    EXPECT_EQ(fake.sleeps(), (std::vector<std::chrono::microseconds>{10ms}));
}

// ---- Live queue ----

namespace {

struct LateCase {
    const char *name;
    int outDelayMs;
    bool withAudio;           // an audio ring with `audioCachedS` seconds cached
    double audioCachedS;
    std::vector<double> video;  // npts put before the first take-out
    std::vector<double> delivered;
};

}  // namespace

// Catches each branch of the late-frame rule starting too early or too late, or stopping at
// the wrong level: video only drops above D until D/2; with audio above D + 200 while above
// max(audio cached, D/2); with D = 0 from 401 ms while anything is cached. The cached duration
// a frame is judged by still includes that frame (newest in minus the last one out).
TEST(FrameQueueLive, LateFrameRuleTable)
{
    auto steps = [](double from, double to, double step) {
        std::vector<double> v;
        for (int i = 0; from + i * step <= to + 1e-9; ++i)
            v.push_back(from + i * step);
        return v;
    };
    const LateCase cases[] = {
        {"video only, 100 ms: 400 cached drops to 50", 100, false, 0, steps(0, 0.40, 0.04), {0.40}},
        {"video only, 100 ms: exactly 100 is not late", 100, false, 0, steps(0, 0.10, 0.02),
         steps(0, 0.10, 0.02)},
        {"with audio, 100 ms: 300 is not late", 100, true, 0.2, steps(0, 0.30, 0.05), steps(0, 0.30, 0.05)},
        {"with audio, 100 ms: 400 drops while above the audio's 200", 100, true, 0.2, steps(0, 0.40, 0.05),
         {0.25, 0.30, 0.35, 0.40}},
        {"with audio, 100 ms: drops to D/2 above little audio", 100, true, 0.01, steps(0, 0.40, 0.05), {0.40}},
        {"video only, 0 ms: 400 is not late", 0, false, 0, steps(0, 0.40, 0.1), steps(0, 0.40, 0.1)},
        {"video only, 0 ms: 500 drops while anything is cached", 0, false, 0, steps(0, 0.50, 0.1), {}},
    };
    for (const LateCase &c : cases) {
        SCOPED_TRACE(c.name);
        QueueRig rig(c.outDelayMs, false);
        ASSERT_EQ(rig.queue->init(false, c.withAudio, kCodecAac, true, kCodecJpeg, 25, 16000 * 16), 0);
        if (c.withAudio) {
            ASSERT_EQ(rig.put(kCodecAac, 0.0, 100), 0);
            ASSERT_EQ(rig.put(kCodecAac, c.audioCachedS, 100), 0);
        }
        for (double t : c.video)
            ASSERT_EQ(rig.put(kCodecJpeg, t), 0);
        std::vector<double> got;
        double npt = 0;
        while (rig.getVideo(&npt) == 0)
            got.push_back(npt);
        ASSERT_EQ(got.size(), c.delivered.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.delivered[i], 1e-9);
    }
}

// Catches a caching wait that gives up early or waits without end, and one that does not see
// frames arriving while it sleeps.
TEST(FrameQueueLive, CachingWaitIs101SleepsThenTryAgain)
{
    QueueRig rig(100);
    ASSERT_EQ(rig.queue->init(false, false, 0, true, kCodecJpeg, 30, 0), 0);
    double npt = 0;
    EXPECT_EQ(rig.getVideo(&npt), -5);
    auto sleeps = rig.clock->takeSleeps();
    ASSERT_EQ(sleeps.size(), 101u);
    for (auto s : sleeps)
        EXPECT_EQ(s, 10ms);

    // A frame arriving during the third sleep brings 60 ms cached: above half the delay.
    int slept = 0;
    rig.clock->setSleepHook([&](std::chrono::microseconds) {
        if (++slept == 3)
            rig.put(kCodecJpeg, 0.06);
    });
    ASSERT_EQ(rig.getVideo(&npt), 0);
    EXPECT_EQ(npt, 0.06);
    EXPECT_EQ(rig.clock->takeSleeps().size(), 3u);
    rig.clock->setSleepHook(nullptr);
}

// Catches a stream that stays "late" for good once it caught up: at 15 fps one cached frame
// (67 ms) is above half of a 100 ms delay, so dropping must end when the queue has run empty.
TEST(FrameQueueLive, CaughtUpStreamIsNoLongerLate)
{
    QueueRig rig(100);
    ASSERT_EQ(rig.queue->init(false, false, 0, true, kCodecJpeg, 15, 0), 0);
    for (int i = 0; i <= 6; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i / 15.0), 0);
    double npt = 0;
    while (rig.getVideo(&npt) == 0) {
    }
    rig.clock->takeSleeps();
    int slept = 0;
    rig.clock->setSleepHook([&](std::chrono::microseconds) {
        if (++slept == 3)
            rig.put(kCodecJpeg, 7 / 15.0);
    });
    ASSERT_EQ(rig.getVideo(&npt), 0);
    EXPECT_NEAR(npt, 7 / 15.0, 1e-9);
    rig.clock->setSleepHook(nullptr);
}

// Catches the audio clock not being restarted after late audio was dropped (the frame control
// would play the next frame against a stale start point).
TEST(FrameQueueLive, DroppedLateAudioFrameMakesTheNextDelivery65535)
{
    QueueRig rig(100);
    ASSERT_EQ(rig.queue->init(false, true, kCodecAac, false, 0, 0, 16000 * 16), 0);
    double npt = 0;
    ASSERT_EQ(rig.put(kCodecAac, 0.0, 100), 0);
    ASSERT_EQ(rig.put(kCodecAac, 0.04, 100), 0);
    EXPECT_EQ(rig.getAudio(&npt), 65535);  // the first frame starts the clock
    EXPECT_EQ(npt, 0.0);
    EXPECT_EQ(rig.getAudio(&npt), 0);
    for (int i = 2; i <= 12; ++i)
        ASSERT_EQ(rig.put(kCodecAac, i * 0.04, 100), 0);
    EXPECT_EQ(rig.getAudio(&npt), 65535);  // 0.08 to 0.44 were late
    EXPECT_NEAR(npt, 0.48, 1e-9);
    ASSERT_EQ(rig.put(kCodecAac, 0.52, 100), 0);
    EXPECT_EQ(rig.getAudio(&npt), 0);
    EXPECT_NEAR(npt, 0.52, 1e-9);
}

// Catches a disabled stream's frames being stored, and a frame the sink did not keep being
// accepted.
TEST(FrameQueueLive, DisabledStreamStoresNothingAndUnkeptFramesAreRefused)
{
    QueueRig rig(100);
    ASSERT_EQ(rig.queue->init(false, true, kCodecAac, true, kCodecJpeg, 30, 16000 * 16), 0);
    rig.control.videoEnabled = false;
    EXPECT_EQ(rig.put(kCodecJpeg, 1.0), 0);
    EXPECT_TRUE(rig.queue->videoRing()->empty());
    rig.control.videoEnabled = true;
    auto f = patternBytes(10, 1);
    EXPECT_EQ(rig.queue->putFrame(kCodecJpeg, f.data(), 10, false, 1.0), -17);
    EXPECT_TRUE(rig.queue->videoRing()->empty());
}

// Catches budget leaks: a frame lost to a small buffer, or the audio emptied by disabling it,
// that still counts against the budget until every put is refused.
TEST(FrameQueueLive, LostAndResetFramesGiveTheirBudgetBack)
{
    QueueRig rig(0);
    ASSERT_EQ(rig.queue->init(false, true, kCodecAac, true, kCodecJpeg, 30, 16000 * 16), 0);
    auto *live = dynamic_cast<Streaming_FrameManagerLive *>(rig.queue->manager());
    ASSERT_NE(live, nullptr);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, 0.1 + i * 0.01, 1000000), 0);
    double npt = 0;
    EXPECT_EQ(rig.getVideo(&npt, 100), -6);
    EXPECT_EQ(live->savedBytes(true), 3000000);
    ASSERT_EQ(rig.getVideo(&npt), 0);
    EXPECT_NEAR(npt, 0.11, 1e-9);

    // Audio fills most of its budget, is disabled (the ring is emptied) and enabled again.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(rig.put(kCodecAac, 1.0 + i * 0.1, 40000), 0);
    EXPECT_EQ(rig.put(kCodecAac, 1.5, 40000), -5);
    rig.control.audioEnabled = false;
    rig.queue->resetAudio(true, true, false, 0);
    EXPECT_EQ(live->savedBytes(false), 0);
    rig.control.audioEnabled = true;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rig.put(kCodecAac, 0.1 + i * 0.1, 40000), 0);
    EXPECT_EQ(rig.getAudio(&npt), 65535);
    EXPECT_NEAR(npt, 0.1, 1e-9);
}

// Catches H.264 output going on after a frame was lost to a small buffer (pictures without
// their reference), and reads past short frames when looking for the NAL header.
TEST(FrameQueueLive, LostH264FrameDropsToTheNextIdrAndShortFramesAreSafe)
{
    QueueRig rig(0);
    ASSERT_EQ(rig.queue->init(false, false, 0, true, kCodecH264, 30, 0), 0);
    ASSERT_EQ(rig.put(kCodecH264, 0.00, 5000, 0x41), 0);
    ASSERT_EQ(rig.put(kCodecH264, 0.03, 500, 0x41), 0);
    ASSERT_EQ(rig.put(kCodecH264, 0.07, 500, 0x65), 0);
    ASSERT_EQ(rig.put(kCodecH264, 0.10, 500, 0x41), 0);
    double npt = 0;
    EXPECT_EQ(rig.getVideo(&npt, 1000), -6);
    ASSERT_EQ(rig.drop->dropped.size(), 1u);
    ASSERT_EQ(rig.getVideo(&npt, 1000), 0);
    EXPECT_NEAR(npt, 0.07, 1e-9);  // 0.03 was no IDR picture
    ASSERT_EQ(rig.getVideo(&npt, 1000), 0);
    EXPECT_NEAR(npt, 0.10, 1e-9);

    // Frames of 0 to 4 bytes: nothing after the start code to read.
    rig.drop->lengths.clear();
    for (int n = 0; n <= 4; ++n) {
        std::vector<uint8_t> tiny(static_cast<size_t>(n), 0);
        ASSERT_EQ(rig.queue->putFrame(kCodecH264, n ? tiny.data() : nullptr, n, true, 0.11 + n * 0.01), 0);
    }
    int delivered = 0;
    while (rig.getVideo(&npt, 1000) == 0)
        ++delivered;
    EXPECT_EQ(delivered, 5);
    EXPECT_EQ(rig.drop->lengths, (std::vector<int>{0, 0, 0, 0, 0}));
}

// Catches a frame the queue drops while it is lent (a picture up to the next IDR after a loss)
// not being given back, which would stall the stream, and the IDR check reading the wrong byte
// when the ring's end falls inside a lent frame's start code or on its NAL header.
TEST(FrameQueueLive, LentFramesDropToTheNextIdrWhereverTheRingEndFalls)
{
    for (int64_t freeBeforeEnd : {int64_t{1000}, int64_t{2}, int64_t{4}, int64_t{5}}) {
        SCOPED_TRACE(freeBeforeEnd);
        QueueRig rig(0);
        ASSERT_EQ(rig.queue->init(false, false, 0, true, kCodecH264, 30, 0), 0);
        // Moves the ring's write position so that the IDR picture's frame crosses the end
        // `freeBeforeEnd` bytes in (the two frames before it take 5000 + 500 bytes).
        FrameRing *ring = rig.queue->videoRing();
        auto filler = patternBytes(static_cast<size_t>(ring->size() - 5500 - freeBeforeEnd), 1);
        ASSERT_EQ(ring->put(filler.data(), static_cast<int64_t>(filler.size()), kCodecH264, -1.0), 0);
        std::vector<uint8_t> out(filler.size());
        int64_t len = 0;
        int codec = 0;
        double t = 0;
        ASSERT_EQ(ring->get(out.data(), static_cast<int64_t>(out.size()), &len, &codec, &t), 0);

        ASSERT_EQ(rig.put(kCodecH264, 0.00, 5000, 0x41), 0);
        ASSERT_EQ(rig.put(kCodecH264, 0.03, 500, 0x41), 0);
        ASSERT_EQ(rig.put(kCodecH264, 0.07, 500, 0x65), 0);
        ASSERT_EQ(rig.put(kCodecH264, 0.10, 500, 0x41), 0);
        LentFrame lent;
        double prev = 0;
        EXPECT_EQ(rig.queue->lendVideoFrame(&lent, 1000, &prev), -6);
        EXPECT_EQ(lent.length, 5000);
        ASSERT_EQ(rig.drop->dropped.size(), 1u);
        ASSERT_EQ(rig.queue->lendVideoFrame(&lent, 1000, &prev), 0);
        EXPECT_NEAR(lent.npt, 0.07, 1e-9);  // 0.03 was no IDR picture
        EXPECT_EQ(lent.part[1] != nullptr, freeBeforeEnd < 500);
        std::vector<uint8_t> got(lent.part[0], lent.part[0] + lent.partLength[0]);
        if (lent.part[1])
            got.insert(got.end(), lent.part[1], lent.part[1] + lent.partLength[1]);
        ASSERT_EQ(got.size(), 500u);
        EXPECT_EQ(got[4], 0x65);
        rig.queue->releaseVideoFrame();
        ASSERT_EQ(rig.queue->lendVideoFrame(&lent, 1000, &prev), 0);
        EXPECT_NEAR(lent.npt, 0.10, 1e-9);
        rig.queue->releaseVideoFrame();
        EXPECT_EQ(ring->usedBytes(), 0);
    }
}

// ---- Playback queue ----

// Catches the live rules leaking into playback: frames far behind are all delivered, in
// order, without one sleep.
TEST(FrameQueuePlayback, NeverDropsOrWaits)
{
    QueueRig rig(100, true, 31);
    // The full window asks the camera to pause and, once drained, to resume; a resume that ran
    // while the test drains would drop the oldest cached frame. Hold the camera's answers until
    // the end so only the queue itself is under test.
    rig.control.setReplyDelay(std::chrono::hours(1));
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecJpeg, 2, 0), 0);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i * 0.5), 0);
    std::vector<double> got;
    double npt = 0;
    while (rig.getVideo(&npt) == 0)
        got.push_back(npt);
    ASSERT_EQ(got.size(), 11u);
    for (int i = 0; i <= 10; ++i)
        EXPECT_EQ(got[static_cast<size_t>(i)], i * 0.5);
    EXPECT_TRUE(rig.clock->sleeps().empty());
    rig.control.release();
}

// Catches the last frame of a file handed out with the time the file ends at (the range's end the
// camera reports at its BYE) instead of its own, and a stream that does not end after that frame.
TEST(FrameQueuePlayback, LastFrameOfTheFileKeepsItsOwnTime)
{
    QueueRig rig(100, true, 34);
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecJpeg, 30, 0), 0);
    // The file's last second: pictures to 89/30 s (2.967 s); the file's range ends at 3.000 s.
    for (int i = 60; i < 90; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i / 30.0), 0);
    // The camera's BYE, then the stream's close, which lets the output play out what it holds.
    rig.queue->markStreamEnd(3.0);
    rig.queue->setPaused(false, true);
    rig.queue->close();
    std::vector<double> got;
    int r = 0;
    for (int tries = 0; tries < 100; ++tries) {
        double npt = 0;
        r = rig.getVideo(&npt);
        if (r == 0)
            got.push_back(npt);
        else if (r == -84 || r == -5)
            rig.clock->advance(rig.control.timings.cachingLimit);
        else
            break;
    }
    EXPECT_EQ(r, -85) << "the stream did not end after its last frame";
    ASSERT_EQ(got.size(), 30u);
    EXPECT_EQ(got.front(), 2.0);
    EXPECT_EQ(got.back(), 89 / 30.0);
}

namespace {

// Puts pictures from `from` s on until the playback cache is full, when it starts handing them out.
void fillCache(QueueRig &rig, double from)
{
    for (int i = 0; i <= 10 && rig.put(kCodecH264, from + i * 0.5, 300, 0x41) == 0; ++i) {
    }
}

}  // namespace

// Catches a resume that loses part of a picture. A standard server sends a key picture as several
// frames of one time (parameter sets, then the slice, each in a packet of its own); a pause that
// fell between them left the parameter sets stored and the slice not, and after the resume every
// frame at that time was dropped as "sent again": the slice too, so the picture never came and
// the pictures after it had nothing to refer to. Frames of the newest time already stored must
// still be dropped, the first picture's too, which went out with the parameter sets in front.
TEST(FrameQueuePlayback, ResumeKeepsThePartOfAPictureNotYetStored)
{
    struct Frame {
        double npt;
        int size;
        uint8_t type;  // the NAL header byte
    };
    const Frame kSps{1.0, 20, 0x67}, kPps{1.0, 10, 0x68}, kIdr{1.0, 1000, 0x65}, kNext{1.0 + 1.0 / 30, 500, 0x41};
    struct Case {
        const char *name;
        std::vector<Frame> before, after;  // stored before the resume, sent after it
        std::vector<Frame> out;            // handed out, in order
    };
    const Case kCases[] = {
        {"pause inside the key picture", {kSps, kPps}, {kSps, kPps, kIdr, kNext}, {kSps, kPps, kIdr, kNext}},
        {"whole key picture stored", {kSps, kPps, kIdr}, {kSps, kPps, kIdr, kNext}, {kSps, kPps, kIdr, kNext}},
        {"slice came in before the resent frames", {kSps, kPps}, {kIdr, kSps, kPps, kIdr, kNext},
         {kSps, kPps, kIdr, kNext}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        QueueRig rig(100, true, 32);
        rig.control.setReplyDelay(std::chrono::hours(1));
        ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecH264, 2, 0), 0);
        for (const Frame &f : c.before)
            ASSERT_EQ(rig.put(kCodecH264, f.npt, size_t(f.size), f.type), 0);
        rig.queue->expectResentFrames();
        for (const Frame &f : c.after)
            ASSERT_EQ(rig.put(kCodecH264, f.npt, size_t(f.size), f.type), 0);
        fillCache(rig, 1.5);
        std::vector<std::pair<int, int>> got;  // (length, NAL header byte) up to the cache's filling
        double npt = 0;
        int length = 0;
        while (rig.getVideo(&npt, 1 << 20, &length) == 0 && npt < 1.5)
            got.emplace_back(length, length > 4 ? rig.out[4] : -1);
        std::vector<std::pair<int, int>> want;
        for (const Frame &f : c.out)
            want.emplace_back(f.size, f.type);
        EXPECT_EQ(got, want);
        rig.control.release();
    }

    // The first key picture went out with the parameter sets in front; sent again bare, it is
    // the same picture.
    QueueRig rig(100, true, 33);
    rig.control.setReplyDelay(std::chrono::hours(1));
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecH264, 2, 0), 0);
    std::vector<uint8_t> picture = patternBytes(1000, 0);
    picture[0] = picture[1] = picture[2] = 0;
    picture[3] = 1;
    picture[4] = 0x65;
    std::vector<uint8_t> prefixed = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x38, 0x80};
    prefixed.insert(prefixed.end(), picture.begin(), picture.end());
    ASSERT_EQ(rig.queue->putFrame(kCodecH264, prefixed.data(), int(prefixed.size()), true, 0.0), 0);
    rig.queue->expectResentFrames();
    ASSERT_EQ(rig.queue->putFrame(kCodecH264, picture.data(), int(picture.size()), true, 0.0), 0);
    ASSERT_EQ(rig.put(kCodecH264, 1.0 / 30, 500, 0x41), 0);
    fillCache(rig, 0.5);
    std::vector<int> lengths;
    double npt = 0;
    int length = 0;
    while (rig.getVideo(&npt, 1 << 20, &length) == 0 && npt < 0.5)
        lengths.push_back(length);
    EXPECT_EQ(lengths, (std::vector<int>{int(prefixed.size()), 500}));
    rig.control.release();
}

// ---- Playback cache manager ----

namespace {

// Waits, bounded, for a condition only the manager's threads can make true.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30s)
{
    return testwait::waitFor(pred, limit, 1ms);
}

Streaming_FrameManagerCache *cacheOf(QueueRig &rig)
{
    return dynamic_cast<Streaming_FrameManagerCache *>(rig.queue->manager());
}

std::vector<std::string> methods(FakeMediaControl &control)
{
    std::vector<std::string> out;
    for (auto &r : control.requests())
        out.push_back(r.method);
    return out;
}

constexpr int kCacheState = 70, kAudioCacheState = 72, kServerError = 65, kProgress = 69, kClosed = 66;

}  // namespace

// Catches output starting before every present stream has filled its cache, a PAUSE sent
// before both streams asked for it, the first full stream's frames stored meanwhile, and
// progress events that do not report the filled share.
TEST(FrameManagerCache, StartsCachingAndPausesOnlyWhenBothStreamsAreFull)
{
    QueueRig rig(100, true, 41);
    WaitingEventListener events(41, {kCacheState, kAudioCacheState, kProgress});
    ASSERT_EQ(rig.queue->init(true, true, kCodecAac, true, kCodecJpeg, 2, 16000 * 16), 0);
    auto *cache = cacheOf(rig);
    ASSERT_NE(cache, nullptr);
    double npt = 0;
    for (int i = 0; i <= 4; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i * 0.5), 0);
    EXPECT_TRUE(events.waitFor([](auto &seen) {
        for (auto &e : seen)
            if (e.eventId == kProgress && e.int1 == 40 && e.int2 == 2)
                return true;
        return false;
    }));
    for (int i = 5; i <= 10; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i * 0.5), 0);
    EXPECT_EQ(rig.getVideo(&npt), -84);
    EXPECT_EQ(rig.getAudio(&npt), -84);
    EXPECT_EQ(rig.put(kCodecJpeg, 5.5), -84);  // video asked for the pause
    EXPECT_FALSE(cache->serverPaused());

    for (int i = 0; i <= 9; ++i)
        ASSERT_EQ(rig.put(kCodecAac, i * 0.5, 100), 0);
    double resume = 0;
    ASSERT_EQ(rig.queue->getResumeTime(&resume), 0);
    EXPECT_EQ(resume, 4.5);  // the smaller in-npt
    EXPECT_EQ(rig.getVideo(&npt), -84);
    EXPECT_TRUE(methods(rig.control).empty());

    ASSERT_EQ(rig.put(kCodecAac, 5.0, 100), 0);
    ASSERT_TRUE(events.waitForCount(kCacheState, 2, 1));
    ASSERT_TRUE(events.waitForCount(kAudioCacheState, 2, 1));
    EXPECT_EQ(rig.getVideo(&npt), 0);
    EXPECT_EQ(npt, 0.0);
    EXPECT_EQ(rig.getAudio(&npt), 65535);
    // The PAUSE has run to its end, state included, before the output drains.
    ASSERT_TRUE(eventually([&] { return cache->commandsRun() == 1; }));
    EXPECT_EQ(methods(rig.control), (std::vector<std::string>{"PAUSE"}));

    // Video drains to 40 % free first: the PLAY waits for audio to drain as well.
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(rig.getVideo(&npt), 0);
    EXPECT_EQ(methods(rig.control).size(), 1u);
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(rig.getAudio(&npt), 0);
    ASSERT_TRUE(rig.control.waitFor([](auto &r, int) { return r.size() == 2; }));
    auto requests = rig.control.requests();
    EXPECT_EQ(requests[1].method, "PLAY");
    EXPECT_EQ(requests[1].from, 5.0);
    EXPECT_EQ(events.count(kCacheState, 1), 0u);
}

// Catches a stream that ran dry never handing frames out again, and a caching limit that
// needs a timer thread or real time to pass.
TEST(FrameManagerCache, VideoRunningDryCachesUntilTheLimit)
{
    QueueRig rig(100, true, 42);
    WaitingEventListener events(42, {kCacheState, kAudioCacheState});
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecJpeg, 2, 0), 0);
    auto *cache = cacheOf(rig);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i * 0.5), 0);
    ASSERT_TRUE(events.waitForCount(kCacheState, 2, 1));
    double npt = 0;
    {
        // The PLAY's reset waits until the cache has been drained.
        std::lock_guard hold(rig.control.commandLock);
        for (int i = 0; i <= 10; ++i) {
            ASSERT_EQ(rig.getVideo(&npt), 0);
            EXPECT_EQ(npt, i * 0.5);
        }
        EXPECT_EQ(rig.getVideo(&npt), -84);
    }
    ASSERT_TRUE(events.waitForCount(kCacheState, 1, 1));
    ASSERT_TRUE(events.waitForCount(kAudioCacheState, 1, 1));
    ASSERT_TRUE(eventually([&] { return cache->commandsRun() == 2; }));
    EXPECT_EQ(methods(rig.control), (std::vector<std::string>{"PAUSE", "PLAY"}));

    ASSERT_EQ(rig.put(kCodecJpeg, 5.5), 0);
    rig.clock->advance(10999ms);
    EXPECT_EQ(rig.getVideo(&npt), -84);
    rig.clock->advance(1ms);
    EXPECT_EQ(rig.getVideo(&npt), -84);  // the limit restarts the output
    ASSERT_TRUE(events.waitForCount(kCacheState, 2, 2));
    ASSERT_EQ(rig.getVideo(&npt), 0);
    EXPECT_EQ(npt, 5.5);
}

// Catches a failed PLAY that is not reported, reported more than once, or followed by further
// requests to the camera; and commands that run out of order.
TEST(FrameManagerCache, FailedPlayLatchesAndIsReportedOnce)
{
    QueueRig rig(100, true, 43);
    WaitingEventListener events(43, {kServerError, kClosed});
    rig.control.setPlayResult(-1);
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecJpeg, 2, 0), 0);
    auto *cache = cacheOf(rig);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i * 0.5), 0);
    double npt = 0;
    for (int i = 0; i <= 4; ++i)
        ASSERT_EQ(rig.getVideo(&npt), 0);
    ASSERT_TRUE(eventually([&] { return cache->commandsRun() == 2; }));
    ASSERT_TRUE(events.waitForCount(kServerError, 2, 1));

    {
        // A pause and a resume are asked for while the executor waits for the command lock.
        std::lock_guard hold(rig.control.commandLock);
        for (double t = 5.5; t <= 7.0; t += 0.5)
            ASSERT_EQ(rig.put(kCodecJpeg, t), 0);
        EXPECT_TRUE(cache->serverPaused());
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(rig.getVideo(&npt), 0);
        EXPECT_FALSE(cache->serverPaused());
    }
    ASSERT_TRUE(eventually([&] { return cache->commandsRun() == 4; }));
    EXPECT_EQ(cache->lastCommandResult(), -80);
    EXPECT_EQ(methods(rig.control), (std::vector<std::string>{"PAUSE", "PLAY"}));
    queueStreamEvent(kClosed, 43);  // everything queued before it has been delivered with it
    ASSERT_TRUE(events.waitForCount(kClosed, 0, 1));
    EXPECT_EQ(events.count(kServerError, 2), 1u);
    EXPECT_EQ(events.count(kServerError, 1), 0u);
}

// Catches a camera error reported when the camera ends its file while the library's own PAUSE is
// out: the end's BYE closes the stream and fails the waiting request, yet what is cached plays
// out. (A clip no longer than the cache window fills it just as the camera sends its last frame.)
TEST(FrameManagerCache, RequestFailedByTheStreamsEndIsNoCameraError)
{
    QueueRig rig(100, true, 46);
    WaitingEventListener events(46, {kServerError, kClosed});
    rig.control.setReplyDelay(30s);
    rig.control.setPauseResult(-1);
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecJpeg, 2, 0), 0);
    auto *cache = cacheOf(rig);
    for (int i = 0; i <= 10; ++i)
        ASSERT_EQ(rig.put(kCodecJpeg, i * 0.5), 0);
    ASSERT_TRUE(rig.control.waitFor([](auto &, int inFlight) { return inFlight == 1; }));
    // The stream closes as a BYE closes it: closed first, then the waiting request fails.
    rig.control.closed = 1;
    rig.control.release();
    rig.queue->close();
    ASSERT_TRUE(eventually([&] { return cache->commandsRun() == 1; }));
    double npt = 0;
    for (int i = 0; i <= 10; ++i) {
        ASSERT_EQ(rig.getVideo(&npt), 0);
        EXPECT_EQ(npt, i * 0.5);
    }
    queueStreamEvent(kClosed, 46);  // everything queued before it has been delivered with it
    ASSERT_TRUE(events.waitForCount(kClosed, 0, 1));
    EXPECT_EQ(events.count(kServerError, 1), 0u);
    EXPECT_EQ(events.count(kServerError, 2), 0u);
}

// Catches frames beyond the file's end being cached.
TEST(FrameManagerCache, FrameBeyondTheRangeEndIsRefused)
{
    QueueRig rig(100, true, 44);
    rig.control.rangeEnd = 3.0;
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecJpeg, 2, 0), 0);
    EXPECT_EQ(rig.put(kCodecJpeg, 3.0), 0);
    EXPECT_EQ(rig.put(kCodecJpeg, 3.5), -17);
    rig.control.rangeEnd = 0;
    EXPECT_EQ(rig.put(kCodecJpeg, 3.5), 0);
}

// Catches a put, take-out, reset (a seek) or pause that waits for the camera's answer to the
// library's own PAUSE, and a stop that cannot end while a request is out.
TEST(FrameManagerCache, SlowReplyBlocksNeitherPutGetNorSeek)
{
    auto rig = std::make_unique<QueueRig>(100, true, 45);
    rig->control.setReplyDelay(5s);
    ASSERT_EQ(rig->queue->init(true, true, kCodecAac, true, kCodecJpeg, 2, 16000 * 16), 0);
    for (int i = 0; i <= 10; ++i) {
        ASSERT_EQ(rig->put(kCodecJpeg, i * 0.5), 0);
        ASSERT_EQ(rig->put(kCodecAac, i * 0.5, 100), 0);
    }
    ASSERT_TRUE(rig->control.waitFor([](auto &, int inFlight) { return inFlight == 1; }));
    double npt = 0;
    EXPECT_EQ(rig->put(kCodecJpeg, 5.5), -84);
    EXPECT_EQ(rig->getVideo(&npt), 0);
    EXPECT_EQ(rig->getAudio(&npt), 65535);
    rig->queue->resetVideo(true, true, true, 2.0);
    rig->queue->resetAudio(true, true, true, 2.0);
    double t = 0;
    EXPECT_EQ(rig->queue->getResumeTime(&t), 0);
    rig->queue->setPaused(true, false);
    rig->queue->setPaused(false, false);
    EXPECT_EQ(rig->control.inFlight(), 1);  // none of the above waited for the answer
    rig->queue->close();
    rig->control.release();  // the stopping side ends the wait (the RTSP side fails it)
    rig->queue->shutdown();
    EXPECT_EQ(rig->control.inFlight(), 0);
    rig.reset();
}

// Catches a seek that loses its first second of pictures when the flow control has a pause
// pending. The camera's key frame for the seek comes in right after the PLAY's answer, before the
// seek has read it; it was refused as if the camera were still being paused, and H.264 then drops
// to the next key frame, a second later. Catches too a PAUSE the flow control queued before the
// seek, sent after it: it paused the camera at the new place and refused what came meanwhile.
TEST(FrameManagerCache, SeekWithAPausePendingStartsAtItsKeyFrame)
{
    QueueRig rig(100, true, 47);
    rig.control.audioEnabled = false;
    ASSERT_EQ(rig.queue->init(true, false, 0, true, kCodecH264, 30, 0), 0);
    auto *cache = cacheOf(rig);
    Streaming_FrameControlImpl frames(rig.control, rig.clock);
    ASSERT_EQ(frames.init(rig.queue.get()), 0);
    // The camera restarts at the key frame at or before the asked time (it has one a second) and
    // sends on at 30 pictures a second; the loop thread tells the queue as the answer comes in.
    constexpr double kFrame = 1.0 / 30;
    std::vector<int> afterPlay;  // what the queue answered to the frames sent for the PLAY
    rig.control.setOnPlay([&](double from) {
        rig.queue->cameraPlaying();
        const double key = std::floor(from);
        for (int i = 0; i < 20; ++i)
            afterPlay.push_back(rig.put(kCodecH264, key + i * kFrame, 300, i == 0 ? 0x65 : 0x41));
    });
    {
        // The cache fills and the flow control's PAUSE waits for the command lock, which the
        // application's seek holds (the media API takes it around the seek).
        std::lock_guard hold(rig.control.commandLock);
        fillCache(rig, 0.0);
        ASSERT_TRUE(cache->serverPaused()) << "the full cache asked for no pause";
        EXPECT_TRUE(methods(rig.control).empty());
        bool realSeek = false;
        ASSERT_EQ(frames.seek(8.3, &realSeek), 0);
        EXPECT_TRUE(realSeek);
    }
    EXPECT_EQ(afterPlay, std::vector<int>(20, 0)) << "frames the camera sent for the seek were refused";
    // The executor has dealt with the PAUSE queued before the seek.
    ASSERT_TRUE(eventually([&] { return cache->commandsRun() + cache->commandsDropped() >= 1; }));
    auto requests = rig.control.requests();
    ASSERT_EQ(methods(rig.control), (std::vector<std::string>{"PAUSE", "PLAY"}));
    EXPECT_EQ(requests[1].from, 8.3);
    // The camera sends on and the frames are stored.
    for (int i = 20; i < 30; ++i)
        EXPECT_EQ(rig.put(kCodecH264, 8.0 + i * kFrame, 300, 0x41), 0) << "frame " << i << " after the seek";

    double npt = 0;
    int length = 0, r = 0;
    for (int tries = 0; tries < 8; ++tries) {
        r = rig.getVideo(&npt, 1 << 20, &length);
        if (r != -84 && r != -5)
            break;
        rig.clock->advance(rig.control.timings.cachingLimit);
    }
    ASSERT_EQ(r, 0) << "no picture after the seek";
    EXPECT_EQ(npt, 8.0) << "the first picture after the seek is not the key frame at or before it";
    EXPECT_EQ(length > 4 ? rig.out[4] : -1, 0x65);
}

// Catches undefined conversions of wild network npts (huge, negative, not a number) in the
// late-frame rule, the caching wait and the progress events (run under UBSan).
TEST(FrameQueue, WildNptsAreHandledWithoutUndefinedConversions)
{
    const double wild[] = {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), 0.5, -3.0, 1e15};
    for (bool playback : {false, true}) {
        SCOPED_TRACE(playback ? "playback" : "live");
        QueueRig rig(100, playback, 46);
        ASSERT_EQ(rig.queue->init(playback, true, kCodecAac, true, kCodecJpeg, 0, 16000 * 16), 0);
        for (double t : wild) {
            rig.put(kCodecJpeg, t);
            rig.put(kCodecAac, t, 100);
        }
        double npt = 0, resume = 0;
        for (int i = 0; i < 8; ++i) {
            rig.getVideo(&npt);
            rig.getAudio(&npt);
        }
        rig.queue->getResumeTime(&resume);
        rig.queue->resetVideo(false, true, true, std::numeric_limits<double>::quiet_NaN());
        rig.queue->markStreamEnd(1e300);
        rig.queue->close();
    }
}
