// The H.264 live preview against a scripted preview stream: the stream start and its cache rule,
// the rewrite of each frame into the decoder's sample (checked byte by byte through a recording
// decoder), real decoding of the stream layouts a camera may send, the pump's stop and
// completion, one pump per start, and the decoder's log lines.
#include "platform/installed_services.h"
#include "live_test_source.h"
#include "platform/h264_test_stream.h"

#include <platform/queues.h>
#include <live/h264_preview_manager.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace tavrix;
using livetest::ScriptedSource;
using teststream::Bytes;

namespace {

// Records what the pump hands to the screen.
class RecordingTarget : public LivePreviewTarget {
public:
    void setIsReadyToDraw(bool ready) override { readyCalls.push_back(ready); }
    void displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame) override { pictures.push_back(frame); }
    void setupTextureWithImage(std::shared_ptr<const platform::Image>) override {}
    void handlePreviewFailed() override { ++failures; }
    std::vector<bool> readyCalls;
    std::vector<std::shared_ptr<const platform::Nv12Frame>> pictures;  // main thread
    std::atomic<int> failures{0};
};

// A decoder that keeps every sample and answers the next scripted status.
class RecordingDecoder : public platform::H264Decoder {
public:
    struct Log {
        std::mutex mutex;
        std::vector<Bytes> samples;
        std::vector<int> statuses;  // answered in order, then 0
    };
    explicit RecordingDecoder(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    int decode(const uint8_t *sample, std::size_t size, double, std::shared_ptr<const platform::Nv12Frame> *frame) override
    {
        std::lock_guard lock(log_->mutex);
        log_->samples.emplace_back(sample, sample + size);
        if (frame)
            frame->reset();
        const std::size_t n = log_->samples.size() - 1;
        return n < log_->statuses.size() ? log_->statuses[n] : 0;
    }

private:
    std::shared_ptr<Log> log_;
};

// Lends each scripted frame as the camera library does when the ring's end falls inside it: in
// two parts that lie apart, cut `cut` bytes in. Counts the copying calls, which the pump should
// not make.
class LendingSource : public ScriptedSource {
public:
    using ScriptedSource::ScriptedSource;
    bool getNextVideoFrame(WcamFrameBuffer &frame) override
    {
        ++copyingCalls;
        return ScriptedSource::getNextVideoFrame(frame);
    }
    bool lendNextVideoFrame(int maxSize, const WcamFrameConsumer &consume) override
    {
        WcamFrameBuffer buffer(maxSize);
        if (!ScriptedSource::getNextVideoFrame(buffer))
            return false;
        const int size = buffer.getFrameSize();
        const int first = std::min(cut, size);
        const Bytes second(buffer.getBuffer() + first, buffer.getBuffer() + size);
        // Past the first part lies something else: a reader that runs over it decodes garbage.
        std::fill(buffer.getBuffer() + first, buffer.getBuffer() + size, uint8_t{0xEE});
        WcamFrameView view;
        view.part[0] = buffer.getBuffer();
        view.partSize[0] = first;
        view.part[1] = second.data();
        view.partSize[1] = size - first;
        view.frameSize = size;
        view.presentationTime = buffer.getPresentationTime();
        consume(view);
        return true;
    }
    int cut = 0;
    std::atomic<int> copyingCalls{0};
};

struct PreviewFixture : ::testing::Test {
    void SetUp() override
    {
        platform::Services services;
        services.mainQueue = std::make_shared<platform::MainQueue>();
        installTestServices(std::move(services));
        platform::MainQueue::shared()->bindToCurrentThread();
        stream = teststream::encode({});
        ASSERT_FALSE(stream.units.empty());
        source = std::make_shared<ScriptedSource>(stream.sps, stream.pps);
        target = std::make_shared<RecordingTarget>();
    }
    void TearDown() override { platform::Services::uninstall(); }
    LiveEnvironment env(std::shared_ptr<RecordingDecoder::Log> log = nullptr)
    {
        LiveEnvironment e;
        e.mainQueue = platform::MainQueue::shared();  // the test's queues
        e.globalQueues = platform::GlobalQueues::shared();
        e.source = source;
        if (log)
            e.makeDecoder = [log](const Bytes &, const Bytes &, int *status) -> std::unique_ptr<platform::H264Decoder> {
                if (status)
                    *status = 0;
                return std::make_unique<RecordingDecoder>(log);
            };
        return e;
    }
    // Runs the main queue until `pred` holds (bounded in real time).
    bool runUntil(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(20));
    }
    teststream::Stream stream;
    std::shared_ptr<ScriptedSource> source;
    std::shared_ptr<RecordingTarget> target;
};

// A completion that signals a waiting test.
struct Completion {
    void operator()()
    {
        std::lock_guard lock(mutex);
        ++runs;
        thread = std::this_thread::get_id();
        done.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(mutex);
        return done.wait_for(lock, std::chrono::seconds(20), [&] { return runs > 0; });
    }
    std::mutex mutex;
    std::condition_variable done;
    int runs = 0;
    std::thread::id thread;
};

}  // namespace

// Catches a cache below 400 ms left as it is, or one at or above it lowered.
TEST_F(PreviewFixture, StreamStartRaisesTheCacheTo400)
{
    struct Case {
        int cache;
        bool raised;
    };
    for (const Case &c : {Case{399, true}, Case{0, true}, Case{400, false}, Case{1000, false}}) {
        SCOPED_TRACE(c.cache);
        auto s = std::make_shared<ScriptedSource>(stream.sps, stream.pps);
        s->cacheTime = c.cache;
        LiveEnvironment e;
        e.mainQueue = platform::MainQueue::shared();  // the test's queues
        e.globalQueues = platform::GlobalQueues::shared();
        e.source = s;
        H264PreviewManager manager(e);
        EXPECT_TRUE(manager.setCameraPreviewMode(2));
        std::vector<std::string> want = {"info"};
        if (c.raised)
            want.push_back("cache 400");
        want.push_back("start 2 704x352");
        EXPECT_EQ(s->calls(), want);
        EXPECT_EQ(manager.previewW(), 704);
        EXPECT_EQ(manager.previewH(), 352);
    }
    source->startResult = false;
    H264PreviewManager manager(env());
    EXPECT_FALSE(manager.setCameraPreviewMode(1)) << "a stream that did not start";
    EXPECT_EQ(manager.previewW(), 704) << "the size read before it stays";
}

// Catches a stream started at parameters the camera did not give: a stream format or preview
// cache time it did not answer used to become a default format (the stream library's own
// 720x400 at 5 Mbit/s) or 0 ms. Now nothing is started and the start fails, as a refused one.
TEST_F(PreviewFixture, UnreadStreamParametersStartNothing)
{
    struct Case {
        const char *name;
        bool infoRead;
        std::optional<int> cache;
        std::vector<std::string> calls;
    };
    const Case kCases[] = {
        {"stream format unread", false, 400, {"info"}},
        {"cache time unread", true, std::nullopt, {"info"}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_shared<ScriptedSource>(stream.sps, stream.pps);
        s->infoRead = c.infoRead;
        s->cacheTime = c.cache;
        LiveEnvironment e;
        e.mainQueue = platform::MainQueue::shared();  // the test's queues
        e.globalQueues = platform::GlobalQueues::shared();
        e.source = s;
        H264PreviewManager manager(e);
        EXPECT_FALSE(manager.setCameraPreviewMode(2));
        EXPECT_EQ(s->calls(), c.calls) << "no cache change, no start";
    }
}

// Catches a first frame cut at the wrong place or with a wrong length, and a later frame whose
// start code is not replaced by its length.
TEST_F(PreviewFixture, FramesBecomeLengthPrefixedSamples)
{
    auto log = std::make_shared<RecordingDecoder::Log>();
    const Bytes first = teststream::annexB(stream.units[0], true, &stream);
    Bytes later = {0, 0, 0, 1, 0x41};
    later.resize(1000, 0x5a);
    source->push(first, 0.0);
    source->push(later, 0.1);
    H264PreviewManager manager(env(log));
    manager.setGlController(target);
    manager.startPreviewOperation();
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(log->mutex);
        return log->samples.size() >= 2;
    }));
    manager.stopPreviewOperation(nullptr);
    std::lock_guard lock(log->mutex);
    const std::size_t n = first.size() - (stream.sps.size() + stream.pps.size() + 8);
    ASSERT_EQ(log->samples[0].size(), n);
    const uint32_t length = static_cast<uint32_t>(n - 4);
    EXPECT_EQ(log->samples[0][0], uint8_t(length >> 24));
    EXPECT_EQ(log->samples[0][1], uint8_t(length >> 16));
    EXPECT_EQ(log->samples[0][2], uint8_t(length >> 8));
    EXPECT_EQ(log->samples[0][3], uint8_t(length));
    ASSERT_EQ(log->samples[1].size(), 1000u);
    EXPECT_EQ(Bytes(log->samples[1].begin(), log->samples[1].begin() + 4), (Bytes{0x00, 0x00, 0x03, 0xE4}));
    EXPECT_EQ(target->readyCalls, std::vector<bool>{true});
}

// Catches lent frames reaching the decoder other than whole and in order (a part dropped, the
// parts swapped, the first frame's parameter sets not passed over in the decoder's packet), a
// decoded picture lost on its way to the screen, and the pump copying frames out of a source
// that lends them.
TEST_F(PreviewFixture, LentFramesInTwoPartsDecodeIntoPictures)
{
    for (int cut : {2, 6, 40, 100000}) {
        SCOPED_TRACE(cut);
        auto lending = std::make_shared<LendingSource>(stream.sps, stream.pps);
        lending->cut = cut;
        const std::size_t frames = std::min<std::size_t>(stream.units.size(), 4);
        for (std::size_t i = 0; i < frames; ++i)
            lending->push(teststream::annexB(stream.units[i], i == 0, &stream), 0.1 * double(i + 1));
        auto screen = std::make_shared<RecordingTarget>();
        LiveEnvironment e;
        e.mainQueue = platform::MainQueue::shared();  // the test's queues
        e.globalQueues = platform::GlobalQueues::shared();
        e.source = lending;  // the platform's decoder
        H264PreviewManager manager(e);
        manager.setGlController(screen);
        manager.startPreviewOperation();
        const double last = 0.1 * double(frames);
        EXPECT_TRUE(runUntil([&] {
            return !screen->pictures.empty() && std::abs(screen->pictures.back()->presentationTime - last) < 1e-9;
        })) << "the last frame's picture on the screen";
        manager.stopPreviewOperation(nullptr);
        EXPECT_EQ(lending->copyingCalls, 0);
        EXPECT_EQ(screen->failures, 0);
    }
}

// Catches stream layouts the single-unit rule gets wrong: an SEI before the slice, two slices,
// in-band parameter sets before an IDR, 3-byte start codes, frames of 0 to 4 bytes and frames
// over the buffer. Each is decoded into a picture or dropped; nothing is read out of bounds.
TEST(LiveSample, StreamLayoutsDecodeOrDrop)
{
    teststream::Options options;
    options.slices = 2;
    const teststream::Stream s = teststream::encode(options);
    ASSERT_GE(s.units.size(), 3u);
    auto decoder = platform::H264Decoder::create(s.sps, s.pps);
    ASSERT_NE(decoder, nullptr);
    auto threeByte = [](const std::vector<Bytes> &units) {
        Bytes out;
        for (const Bytes &u : units) {
            out.insert(out.end(), {0, 0, 1});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    };
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
    std::vector<Bytes> withSei = {sei};
    withSei.insert(withSei.end(), s.units[1].begin(), s.units[1].end());
    std::vector<Bytes> inBand = {s.sps, s.pps};
    inBand.insert(inBand.end(), s.units[0].begin(), s.units[0].end());
    struct Case {
        const char *name;
        Bytes frame;
        bool first;
        bool picture;
    };
    const Case kCases[] = {
        {"first unit: sets then a two-slice IDR", teststream::annexB(s.units[0], true, &s), true, true},
        {"SEI before the slices", teststream::annexB(withSei), false, true},
        {"in-band SPS, PPS, IDR", teststream::annexB(inBand), false, true},
        {"3-byte start codes", threeByte(s.units[2]), false, true},
        {"empty", {}, false, false},
        {"start code alone", {0, 0, 0, 1}, false, false},
        {"4 bytes", {0, 0, 1, 0x41}, false, false},
        {"no start code", {0x41, 0x9a, 0x00, 0x10, 0x20}, false, false},
    };
    std::vector<uint8_t> sample;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const bool kept = annexBToSample(c.frame.data(), static_cast<int>(c.frame.size()), H264HDOperation::kBufferSize,
                                         c.first, s.sps, s.pps, sample);
        EXPECT_EQ(kept, c.picture);
        if (!kept)
            continue;
        std::shared_ptr<const platform::Nv12Frame> picture;
        EXPECT_EQ(decoder->decode(sample.data(), sample.size(), 0, &picture), 0);
        EXPECT_NE(picture, nullptr);
    }
    // A size over the buffer it was copied into is refused before anything is read.
    const Bytes frame = teststream::annexB(s.units[1]);
    EXPECT_FALSE(annexBToSample(frame.data(), static_cast<int>(frame.size()), static_cast<int>(frame.size()) - 1,
                                false, s.sps, s.pps, sample));
}

// Catches an in-place sample that differs from the copied one (a wrong length, a parameter set
// left in, a unit lost), a frame in the library's layout copied all the same, a layout the
// lengths cannot replace in place rewritten in place anyway, and a refused frame left changed.
TEST(LiveSample, InPlaceSampleEqualsTheCopy)
{
    teststream::Options options;
    options.slices = 2;
    const teststream::Stream s = teststream::encode(options);
    ASSERT_GE(s.units.size(), 3u);
    Bytes trailingZero = teststream::annexB(s.units[1]);
    trailingZero.push_back(0);
    Bytes emptyUnit = {0, 0, 0, 1};
    const Bytes slice = teststream::annexB(s.units[1]);
    emptyUnit.insert(emptyUnit.end(), slice.begin(), slice.end());
    Bytes threeByte = {0, 0, 1};
    threeByte.insert(threeByte.end(), s.units[2][0].begin(), s.units[2][0].end());
    std::vector<Bytes> inBand = {s.sps, s.pps};
    inBand.insert(inBand.end(), s.units[0].begin(), s.units[0].end());
    struct Case {
        const char *name;
        Bytes frame;
        bool first;
        bool kept;
        bool inPlace;
    };
    const Case kCases[] = {
        {"first frame: sets passed over", teststream::annexB(s.units[0], true, &s), true, true, true},
        {"sets of a later frame kept", teststream::annexB(inBand), false, true, true},
        {"two slices", teststream::annexB(s.units[2]), false, true, true},
        {"3-byte start code", threeByte, false, true, false},
        {"zero byte after the unit", trailingZero, false, true, false},
        {"empty unit first", emptyUnit, false, true, false},
        {"only the sets of the first frame", teststream::annexB({s.sps, s.pps}), true, false, false},
        {"start code alone", {0, 0, 0, 1}, false, false, false},
        {"no start code", {0x41, 0x9a, 0x00, 0x10, 0x20}, false, false, false},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes copied;
        const bool kept = annexBToSample(c.frame.data(), static_cast<int>(c.frame.size()),
                                         H264HDOperation::kBufferSize, c.first, s.sps, s.pps, copied);
        ASSERT_EQ(kept, c.kept);
        Bytes frame = c.frame, fallback;
        const uint8_t *sample = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(annexBToSampleInPlace(frame.data(), static_cast<int>(frame.size()), H264HDOperation::kBufferSize,
                                        c.first, s.sps, s.pps, fallback, &sample, &size),
                  c.kept);
        if (!c.kept) {
            EXPECT_EQ(frame, c.frame) << "a refused frame is left as it came";
            continue;
        }
        EXPECT_EQ(Bytes(sample, sample + size), copied);
        const bool inFrame = sample >= frame.data() && sample < frame.data() + frame.size();
        EXPECT_EQ(inFrame, c.inPlace);
    }
}

namespace {

// The pump's clock: virtual time that records the pump's own waits.
class WaitRecordingClock : public platform::ManualClock {
public:
    void sleepFor(platform::Duration d) override
    {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(d);
        }
        ManualClock::sleepFor(d);
    }
    std::vector<platform::Duration> waits() const
    {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;  // guards waits_
    std::vector<platform::Duration> waits_;
};

// A stream whose empty polls take `pollWait` of the clock, as the camera library's do (it waits
// before it answers that no frame is ready), counting them.
class WaitingSource : public livetest::ScriptedSource {
public:
    WaitingSource(Bytes sps, Bytes pps, std::shared_ptr<platform::ManualClock> clock, platform::Duration pollWait)
        : ScriptedSource(std::move(sps), std::move(pps)), clock_(std::move(clock)), pollWait_(pollWait)
    {
    }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override
    {
        if (ScriptedSource::getNextVideoFrame(frame))
            return true;
        clock_->advance(pollWait_);
        ++emptyPolls;
        return false;
    }
    std::atomic<int> emptyPolls{0};

private:
    const std::shared_ptr<platform::ManualClock> clock_;
    const platform::Duration pollWait_;
};

}  // namespace

// Catches a pump that waits again after a poll in which the library already waited (each empty
// poll then cost two waits), one that waits after a frame instead of asking for the next, and
// one that spins on a source that answers at once.
TEST_F(PreviewFixture, EmptyPollsWaitOnce)
{
    using std::chrono::milliseconds;
    struct Case {
        const char *name;
        milliseconds sourceWait;
        bool pumpWaits;
    };
    for (const Case &c : {Case{"the library waits", milliseconds(5), false}, Case{"answers at once", milliseconds(0), true}}) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<WaitRecordingClock>();
        auto waiting = std::make_shared<WaitingSource>(stream.sps, stream.pps, clock, c.sourceWait);
        for (int i = 0; i < 3; ++i)
            waiting->push(teststream::annexB(stream.units[i], i == 0, &stream), i / 30.0);
        auto log = std::make_shared<RecordingDecoder::Log>();
        LiveEnvironment e = env(log);
        e.source = waiting;
        e.clock = clock;
        H264PreviewManager manager(e);
        manager.setGlController(target);
        manager.startPreviewOperation();
        constexpr int kPolls = 20;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waiting->emptyPolls < kPolls && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Completion completion;
        manager.stopPreviewOperation([&] { completion(); });
        ASSERT_TRUE(completion.wait()) << "the pump's end";
        ASSERT_GE(waiting->emptyPolls.load(), kPolls) << "the pump polling the empty stream";
        {
            std::lock_guard lock(log->mutex);
            EXPECT_EQ(log->samples.size(), 3u) << "the frames decoded";
        }
        const std::vector<platform::Duration> waits = clock->waits();
        if (!c.pumpWaits) {
            EXPECT_TRUE(waits.empty()) << waits.size() << " waits of the pump's own";
        } else {
            // The pump's waits are its empty polls' (one each, 5 ms apart): none after a frame.
            EXPECT_GE(waits.size() + 1, static_cast<std::size_t>(waiting->emptyPolls.load()));
            EXPECT_LE(waits.size(), static_cast<std::size_t>(waiting->emptyPolls.load()));
            for (platform::Duration d : waits)
                EXPECT_EQ(d, milliseconds(5));
        }
    }
}

namespace {

// A stream whose frames come only once the pump's virtual clock reaches `firstAt` (never when
// negative), then stop; the screen's stall report is timed on the same clock.
class LateSource : public WaitingSource {
public:
    LateSource(Bytes sps, Bytes pps, std::shared_ptr<platform::ManualClock> clock, double firstAt,
               std::vector<Bytes> frames)
        : WaitingSource(std::move(sps), std::move(pps), clock, std::chrono::milliseconds(5)), clock_(clock),
          start_(clock->now()), firstAt_(firstAt), frames_(std::move(frames))
    {
    }
    bool getNextVideoFrame(WcamFrameBuffer &frame) override
    {
        if (firstAt_ >= 0 && !frames_.empty() && clock_->now() - start_ >= platform::seconds(firstAt_)) {
            for (std::size_t i = 0; i < frames_.size(); ++i)
                push(frames_[i], double(i) / 30);
            frames_.clear();
        }
        return WaitingSource::getNextVideoFrame(frame);
    }
    double elapsed() const { return std::chrono::duration<double>(clock_->now() - start_).count(); }

private:
    const std::shared_ptr<platform::ManualClock> clock_;
    const platform::TimePoint start_;
    const double firstAt_;
    std::vector<Bytes> frames_;
};

class StallTarget : public RecordingTarget {
public:
    void handlePreviewStalled() override
    {
        if (source)
            stalledAt = source->elapsed();
        ++stalls;
    }
    std::shared_ptr<LateSource> source;
    std::atomic<double> stalledAt{-1};
    std::atomic<int> stalls{0};
};

}  // namespace

// Catches a camera that answers but never sends a picture leaving the live view black for ever
// (the bound only counted after a first picture): the wait for the first picture has its own
// bound from the pump's start, and after a late first picture the bound between pictures holds.
TEST_F(PreviewFixture, FirstPictureHasABoundFromTheStart)
{
    struct Case {
        const char *name;
        double firstAt;     // virtual seconds after the start; negative: never
        double stallAfter;  // when the stall must be reported, at the earliest
    };
    const Case cases[] = {
        {"no picture ever", -1, kLiveFirstPictureSeconds},
        {"a first picture late, then none", kLiveFirstPictureSeconds - 1,
         kLiveFirstPictureSeconds - 1 + kLivePictureStallSeconds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<platform::ManualClock>();
        std::vector<Bytes> frames;
        for (int i = 0; i < 3; ++i)
            frames.push_back(teststream::annexB(stream.units[i], i == 0, &stream));
        auto late = std::make_shared<LateSource>(stream.sps, stream.pps, clock, c.firstAt, frames);
        auto stallTarget = std::make_shared<StallTarget>();
        stallTarget->source = late;
        LiveEnvironment e = env(std::make_shared<RecordingDecoder::Log>());
        e.source = late;
        e.clock = clock;
        H264PreviewManager manager(e);
        manager.setGlController(stallTarget);
        manager.startPreviewOperation();
        auto pump = manager.videoBranch();
        ASSERT_TRUE(runUntil([&] { return stallTarget->stalls > 0; }))
            << "no stall reported; " << late->elapsed() << " virtual seconds polled";
        ASSERT_TRUE(runUntil([&] { return pump->isFinished(); })) << "the pump ends with its report";
        EXPECT_EQ(stallTarget->stalls.load(), 1);
        EXPECT_GE(stallTarget->stalledAt.load(), c.stallAfter);
        EXPECT_LT(stallTarget->stalledAt.load(), c.stallAfter + 1.0);
        EXPECT_FALSE(pump->isPreviewing());
        Completion completion;
        manager.stopPreviewOperation([&] { completion(); });
        ASSERT_TRUE(completion.wait());
    }
}

// Catches a stop that leaves a pump waiting for its first frame, keeps its buffers, or never
// runs its completion; and a stop without a pump that defers its completion.
TEST_F(PreviewFixture, StopBeforeTheFirstFrameFreesAllAndCompletes)
{
    H264PreviewManager manager(env());
    manager.setGlController(target);
    manager.startPreviewOperation();
    auto pump = manager.videoBranch();
    ASSERT_NE(pump, nullptr);
    ASSERT_TRUE(runUntil([&] { return pump->isExecuting(); }));
    Completion completion;
    manager.stopPreviewOperation([&] { completion(); });
    ASSERT_TRUE(completion.wait());
    EXPECT_EQ(completion.runs, 1);
    EXPECT_NE(completion.thread, std::this_thread::get_id()) << "on the pump's thread";
    EXPECT_FALSE(pump->holdsBuffers());
    EXPECT_EQ(manager.videoBranch(), nullptr);

    Completion now;
    manager.stopPreviewOperation([&] { now(); });
    EXPECT_EQ(now.runs, 1) << "no pump: at once";
    EXPECT_EQ(now.thread, std::this_thread::get_id());
}

// Catches a second start that adds a second pump to the queue.
TEST_F(PreviewFixture, TwoStartsOnePump)
{
    H264PreviewManager manager(env());
    manager.setGlController(target);
    manager.startPreviewOperation();
    auto pump = manager.videoBranch();
    manager.startPreviewOperation();
    EXPECT_EQ(manager.videoBranch(), pump);
    EXPECT_EQ(target->readyCalls, (std::vector<bool>{true, true}));
    Completion completion;
    manager.stopPreviewOperation([&] { completion(); });
    ASSERT_TRUE(completion.wait());
    EXPECT_EQ(completion.runs, 1);
}

// Catches pictures that never reach the screen, pictures shown out of order, and pictures shown
// after the stop. A picture not drawn yet may be replaced by a newer one, so the screen is
// awaited until it shows the last frame's picture.
TEST_F(PreviewFixture, PicturesReachTheScreenUntilTheStop)
{
    for (std::size_t i = 0; i < stream.units.size(); ++i)
        source->push(teststream::annexB(stream.units[i], i == 0, &stream), double(i) / 30);
    const double lastTime = double(stream.units.size() - 1) / 30;
    H264PreviewManager manager(env());
    manager.setGlController(target);
    manager.startPreviewOperation();
    ASSERT_TRUE(runUntil([&] {
        return !target->pictures.empty() && target->pictures.back()->presentationTime == lastTime;
    })) << "the last frame's picture on the screen";
    EXPECT_EQ(target->pictures.back()->width, 704);
    for (std::size_t i = 1; i < target->pictures.size(); ++i)
        EXPECT_LT(target->pictures[i - 1]->presentationTime, target->pictures[i]->presentationTime);
    const std::size_t shown = target->pictures.size();
    Completion completion;
    manager.stopPreviewOperation([&] { completion(); });
    ASSERT_TRUE(completion.wait()) << "the pump's end";  // a picture it offered meanwhile finds no screen
    platform::MainQueue::shared()->runOnce();
    EXPECT_EQ(target->pictures.size(), shown);
}

namespace {

// A decoder that makes a new picture of each sample and remembers every picture weakly, so a
// test can count how many are still held anywhere (queued for the screen, say).
class PictureMakingDecoder : public platform::H264Decoder {
public:
    struct Made {
        std::mutex mutex;
        std::vector<std::weak_ptr<const platform::Nv12Frame>> pictures;
        std::size_t alive()
        {
            std::lock_guard lock(mutex);
            std::size_t n = 0;
            for (const auto &p : pictures)
                n += p.expired() ? 0 : 1;
            return n;
        }
        std::size_t count()
        {
            std::lock_guard lock(mutex);
            return pictures.size();
        }
    };
    explicit PictureMakingDecoder(std::shared_ptr<Made> made) : made_(std::move(made)) {}
    int decode(const uint8_t *, std::size_t, double pts, std::shared_ptr<const platform::Nv12Frame> *frame) override
    {
        auto picture = std::make_shared<platform::Nv12Frame>(64, 32);
        picture->presentationTime = pts;
        std::lock_guard lock(made_->mutex);
        made_->pictures.push_back(picture);
        if (frame)
            *frame = std::move(picture);
        return 0;
    }

private:
    std::shared_ptr<Made> made_;
};

}  // namespace

// Catches pictures piling up on the main queue while the main thread is blocked: each decoded
// picture used to post its own task, so a busy main thread held every picture decoded meanwhile.
// The screen, once the main thread runs again, shows the newest one.
TEST_F(PreviewFixture, BlockedMainThreadHoldsOnePicture)
{
    constexpr std::size_t kFrames = 120;
    Bytes frame = {0, 0, 0, 1, 0x41};
    frame.resize(200, 0x5a);
    for (std::size_t i = 0; i < kFrames; ++i)
        source->push(frame, double(i) / 30);
    auto made = std::make_shared<PictureMakingDecoder::Made>();
    LiveEnvironment e = env();
    e.makeDecoder = [made](const Bytes &, const Bytes &, int *status) -> std::unique_ptr<platform::H264Decoder> {
        if (status)
            *status = 0;
        return std::make_unique<PictureMakingDecoder>(made);
    };
    H264PreviewManager manager(e);
    manager.setGlController(target);
    manager.startPreviewOperation();
    // The main queue does not run here: the main thread is blocked until the pump decoded all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (made->count() < kFrames && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(made->count(), kFrames) << "the pump decoding every frame";
    EXPECT_LE(made->alive(), 1u) << "decoded pictures held while the main thread is blocked";
    ASSERT_TRUE(runUntil([&] { return !target->pictures.empty(); })) << "a picture on the screen";
    platform::MainQueue::shared()->runOnce();
    ASSERT_EQ(target->pictures.size(), 1u);
    EXPECT_EQ(target->pictures.back()->presentationTime, double(kFrames - 1) / 30) << "the newest picture";
    Completion completion;
    manager.stopPreviewOperation([&] { completion(); });
    ASSERT_TRUE(completion.wait()) << "the pump's end";
}

// Catches decoder statuses without their lines, a status 0 that logs, and a pump without a
// decoder that neither logs nor tells the screen.
TEST_F(PreviewFixture, DecoderStatusLines)
{
    platform::LogCapture lines(platform::LogCapture::Quiet);
    auto log = std::make_shared<RecordingDecoder::Log>();
    log->statuses = {-12909, -12903, -5, 0};
    for (int i = 0; i < 4; ++i)
        source->push(teststream::annexB(stream.units[i], i == 0, &stream));
    H264PreviewManager manager(env(log));
    manager.setGlController(target);
    manager.startPreviewOperation();
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard lock(log->mutex);
        return log->samples.size() == 4;
    }));
    manager.stopPreviewOperation(nullptr);
    EXPECT_TRUE(lines.contains("IOS8VT: decode failed status=-12909(Bad data)"));
    EXPECT_TRUE(lines.contains("IOS8VT: Invalid session, reset decoder session"));
    EXPECT_TRUE(lines.contains("IOS8VT: decode failed status=-5"));
    EXPECT_FALSE(lines.contains("status=0"));

    LiveEnvironment none;
    none.mainQueue = platform::MainQueue::shared();  // the test's queues
    none.globalQueues = platform::GlobalQueues::shared();
    none.source = source;
    none.makeDecoder = [](const Bytes &, const Bytes &, int *status) -> std::unique_ptr<platform::H264Decoder> {
        if (status)
            *status = -12909;
        return nullptr;
    };
    H264PreviewManager broken(none);
    broken.setGlController(target);
    broken.startPreviewOperation();
    ASSERT_TRUE(runUntil([&] { return target->failures.load() == 1; }));
    EXPECT_TRUE(lines.contains("IOS8VT: reset decoder session failed status=-12909"));
    Completion completion;
    broken.stopPreviewOperation([&] { completion(); });
    ASSERT_TRUE(completion.wait()) << "the completion of a pump that had ended still runs";
}
