// The alternative live-view pumps: the simulator's 704x352 MJPEG preview through
// JPEGPreviewManager (in-process on 127.0.0.1), the software H.264 extractor's first-packet rule
// and its pictures of another size, and the live-audio pumps' queue limit and failed open.
#include "app/test_context.h"
#include <platform/queues.h>
#include <platform/main_queue.h>
#include <live/jpeg_preview_manager.h>
#include <live/software_preview.h>
#include <live/video_frame_extractor.h>

#include "app/camera_fixture.h"
#include "platform/installed_services.h"
#include "platform/wait_for.h"
#include "live_test_source.h"
#include "platform/h264_test_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace tavrix;
using teststream::Bytes;

namespace {

class RecordingTarget : public LivePreviewTarget {
public:
    void setIsReadyToDraw(bool) override { ++ready; }
    void displayPixelBuffer(std::shared_ptr<const platform::Nv12Frame> frame) override
    {
        std::lock_guard lock(mutex);
        pictures.push_back(frame);
    }
    void setupTextureWithImage(std::shared_ptr<const platform::Image> image) override
    {
        std::lock_guard lock(mutex);
        images.push_back(image);
    }
    void handlePreviewFailed() override {}
    std::size_t pictureCount()
    {
        std::lock_guard lock(mutex);
        return pictures.size();
    }
    std::atomic<int> ready{0};
    std::mutex mutex;  // guards the two lists
    std::vector<std::shared_ptr<const platform::Nv12Frame>> pictures;
    std::vector<std::shared_ptr<const platform::Image>> images;
};

struct AlternativePumps : CameraFixture {};

// A clock whose sleeps pass at once and are counted by length.
class CountingClock : public platform::Clock {
public:
    platform::TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(platform::Duration d) override
    {
        if (d >= std::chrono::milliseconds(10))
            ++fullSleeps;
        std::this_thread::yield();
    }
    std::atomic<int> fullSleeps{0};
};

// Sound frames on demand, counting the requests.
class AudioSource : public livetest::ScriptedSource {
public:
    AudioSource() : ScriptedSource({}, {}) {}
    bool getNextAudioFrame(WcamFrameBuffer &frame) override
    {
        ++requests;
        frame.setFrameSize(4096);
        return true;
    }
    int getAudioFormat(WcamAudioFormat &format) override
    {
        format.setFrequency(44100);
        format.setNChannels(2);
        format.setSampleBits(16);
        return 0;
    }
    std::atomic<int> requests{0};
};

class ScriptedOutput : public PcmOutput {
public:
    struct State {
        std::atomic<int> queued{0};
        std::atomic<bool> opens{true};
        std::atomic<int> inserts{0};
    };
    explicit ScriptedOutput(std::shared_ptr<State> s) : state(std::move(s)) {}
    bool initOpenAL(int, int, int) override { return state->opens; }
    bool insertPCMDataToQueue(const uint8_t *, int) override
    {
        ++state->inserts;
        return true;
    }
    int getInfo() override { return state->queued; }
    void clean() override {}
    std::shared_ptr<State> state;
};

using testwait::waitFor;

}  // namespace

// Catches an MJPEG pump that cannot take the camera's pictures (buffer, JPEG check, decode, NV12
// layout) or never tells the screen it is ready; and a stop that leaves the stream running.
TEST_F(AlternativePumps, SimulatorMjpegPreviewReachesTheScreen)
{
    sim.setPropertyValue(0xD7AB, (1u << 31) | (704u << 19) | (352u << 8) | 50u);  // MJPEG 704 x 352
    ASSERT_TRUE(connect());
    platform::MainQueue::shared()->bindToCurrentThread();
    auto target = std::make_shared<RecordingTarget>();
    LiveEnvironment camera;  // the session's stream, on the test's queues
    camera.camera = tavrix_test::sessionPort();
    camera.mainQueue = platform::MainQueue::shared();
    camera.globalQueues = platform::GlobalQueues::shared();
    JPEGPreviewManager manager(camera);
    manager.setGlController(target);
    // The stream's start asks the camera: off the test's (the UI) thread, as the live view does.
    ASSERT_TRUE(std::async(std::launch::async, [&] { return manager.setCameraPreviewMode(1); }).get());
    EXPECT_EQ(manager.previewW(), 704);
    manager.startPreviewOperation();
    manager.startPreviewOperation();  // a second start keeps the running pump
    EXPECT_EQ(target->ready.load(), 2);
    ASSERT_TRUE(mainUntil([&] { return target->pictureCount() >= 3; }));
    {
        std::lock_guard lock(target->mutex);
        const auto &p = *target->pictures.front();
        EXPECT_EQ(p.width, 704);
        EXPECT_EQ(p.height, 352);
        EXPECT_FALSE(p.fullRange);
        EXPECT_GT(p.planeY[352 / 2 * 704 + 352], 0);
    }
    bool found = false;
    for (const auto &r : sim.rtsp()->requests())
        found = found || r.url.find("/MJPG?W=704&H=352") != std::string::npos;
    EXPECT_TRUE(found);
    std::atomic<bool> done{false};
    manager.stopPreviewOperation([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_TRUE(waitFor([&] { return !session().mCameraState()->isStreaming(); })) << "the pump's end stops the stream";
}

// Catches a first packet without its SPS sent bare (or behind stale bytes), a header over-read
// from a short first packet, and a picture of another size than the extractor's scaled out of
// bounds.
TEST(VideoFrameExtractor, FirstPacketRuleAndOtherSizes)
{
    const teststream::Stream s = teststream::encode({});
    ASSERT_FALSE(s.units.empty());
    VideoFrameExtractor::resetSharedHeader();
    {
        VideoFrameExtractor bare(704, 352);
        ASSERT_TRUE(bare.valid());
        const Bytes slice = teststream::annexB(s.units[0]);
        EXPECT_TRUE(bare.fillData(slice.data(), static_cast<int>(slice.size())));
        EXPECT_EQ(bare.lastPacketSize(), static_cast<int>(slice.size()) + 22) << "behind 22 bytes";
        EXPECT_EQ(VideoFrameExtractor::sharedHeader(), (std::array<uint8_t, 22>{})) << "22 zero bytes";
    }
    {
        // A short first packet with its SPS: the header copy stops at its end.
        VideoFrameExtractor shortOne(704, 352);
        const Bytes tiny = {0, 0, 0, 1, 0x67, 0x42};
        shortOne.fillData(tiny.data(), static_cast<int>(tiny.size()));
        std::array<uint8_t, 22> want{};
        std::copy(tiny.begin(), tiny.end(), want.begin());
        EXPECT_EQ(VideoFrameExtractor::sharedHeader(), want);
    }
    // The 704 x 352 stream into an extractor of 320 x 160: pictures come out at 320 x 160.
    VideoFrameExtractor smaller(320, 160);
    for (std::size_t i = 0; i < s.units.size(); ++i) {
        const Bytes packet = teststream::annexB(s.units[i], i == 0, &s);
        EXPECT_TRUE(smaller.fillData(packet.data(), static_cast<int>(packet.size())));
    }
    auto image = smaller.CGImageRefFromAVPicture();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 320);
    EXPECT_EQ(image->height, 160);
    EXPECT_NE(smaller.getAVFrameBufferY(), nullptr);
    VideoFrameExtractor::resetSharedHeader();
}

// Catches a software pump that never offers its pictures, or offers them at the stream's size.
TEST(SoftwarePreview, PicturesOfferedAtThePreviewSize)
{
    platform::Services services;
    services.mainQueue = std::make_shared<platform::MainQueue>();
    InstalledServices installed(std::move(services));
    platform::MainQueue::shared()->bindToCurrentThread();
    const teststream::Stream s = teststream::encode({});
    auto source = std::make_shared<livetest::ScriptedSource>(s.sps, s.pps);
    for (std::size_t i = 0; i < s.units.size(); ++i)
        source->push(teststream::annexB(s.units[i], i == 0, &s));
    auto target = std::make_shared<RecordingTarget>();
    LiveEnvironment env;
    env.mainQueue = platform::MainQueue::shared();  // the test's queues
    env.globalQueues = platform::GlobalQueues::shared();
    env.source = source;
    auto pump = std::make_shared<H264VideoOperation>(target, env);
    pump->setVideoWidth(352);
    pump->setVideoHeight(176);
    pump->initialParams();
    platform::OperationQueue queue(1);
    queue.addOperation(pump);
    ASSERT_TRUE(waitFor([&] { return pump->picturesOffered() >= 3; }));
    pump->setIsPreviewing(false);
    ASSERT_TRUE(pump->waitUntilFinished(std::chrono::seconds(30)));
    std::lock_guard lock(target->mutex);
    ASSERT_FALSE(target->images.empty());
    EXPECT_EQ(target->images.back()->width, 352);
    EXPECT_EQ(target->images.back()->height, 176);
    EXPECT_EQ(source->calls().back(), "stop") << "the pump's end stops the stream";
}

// Catches an audio pump that requests while 26 buffers are queued, waits at 25, or ends when its
// output does not open (no sound device): the camera library's sound cache would fill with frames
// nobody takes, so without an output the pump goes on taking them and drops them.
TEST(LiveAudio, RequestsBelow26AndDrainsWithoutOutput)
{
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "AudioOperation" : "H264AudioOperation");
        auto source = std::make_shared<AudioSource>();
        auto state = std::make_shared<ScriptedOutput::State>();
        auto clock = std::make_shared<CountingClock>();
        LiveEnvironment env;
        env.mainQueue = platform::MainQueue::shared();  // the test's queues
        env.globalQueues = platform::GlobalQueues::shared();
        env.source = source;
        env.clock = clock;
        env.makeOutput = [state] { return std::make_unique<ScriptedOutput>(state); };
        std::shared_ptr<LiveAudioOperation> pump;
        if (kind == 0)
            pump = std::make_shared<AudioOperation>(std::weak_ptr<LivePreviewTarget>(), env);
        else
            pump = std::make_shared<H264AudioOperation>(std::weak_ptr<LivePreviewTarget>(), env);
        state->queued = 26;
        platform::OperationQueue queue(1);
        queue.addOperation(pump);
        ASSERT_TRUE(waitFor([&] { return clock->fullSleeps.load() >= 5; }));
        EXPECT_EQ(source->requests.load(), 0) << "full at 26: it waits";
        state->queued = 25;
        ASSERT_TRUE(waitFor([&] { return state->inserts.load() >= 5; }));
        EXPECT_GE(source->requests.load(), 5) << "at 25 it requests";
        pump->cancel();
        ASSERT_TRUE(pump->waitUntilFinished(std::chrono::seconds(30)));
    }
    auto source = std::make_shared<AudioSource>();
    auto state = std::make_shared<ScriptedOutput::State>();
    state->opens = false;
    LiveEnvironment env;
    env.mainQueue = platform::MainQueue::shared();  // the test's queues
    env.globalQueues = platform::GlobalQueues::shared();
    env.source = source;
    env.makeOutput = [state] { return std::make_unique<ScriptedOutput>(state); };
    auto pump = std::make_shared<AudioOperation>(std::weak_ptr<LivePreviewTarget>(), env);
    platform::OperationQueue queue(1);
    queue.addOperation(pump);
    ASSERT_TRUE(waitFor([&] { return source->requests.load() >= 50; })) << "the frames are not taken";
    EXPECT_FALSE(pump->isFinished());
    pump->cancel();
    ASSERT_TRUE(pump->waitUntilFinished(std::chrono::seconds(30)));
    EXPECT_EQ(state->inserts.load(), 0) << "nothing goes to an output that did not open";
    EXPECT_EQ(pump->framesQueued(), 0);
}
