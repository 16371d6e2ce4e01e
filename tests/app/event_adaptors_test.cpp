// Event adaptors against the camera simulator in-process: camera notices and a capture reach a
// bound screen as preview events, playback events queued as the stream side queues them reach
// it as player events (with the percent truncated and out-of-range values clamped), the
// connection adaptor, double binds, double unbinds, and the target released by an unbind.
#include "camera_fixture.h"

#include <tavrix_app/session/event_adaptors.h>

#include "event_handle_manager.h"
#include "wcam_session_pimpl.h"

#include <climits>
#include <cmath>
#include <condition_variable>
#include <limits>

using namespace tavrix;

namespace {

// A screen that records what reaches it, from the dispatcher thread.
class RecordingScreen : public OnPreviewEventListener, public OnPlayerEventListener, public OnCameraEventListener {
public:
    using Seen = std::pair<int, int>;
    void handlePreivewEvent(int event, int value) override { record(event, value); }
    void handlePlayerEvent(int event, int value) override { record(event, value); }
    void handleCameraEvent(int event) override { record(event, -1); }

    bool waitFor(std::size_t n)
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, std::chrono::seconds(15), [&] { return seen_.size() >= n; });
    }
    std::vector<Seen> seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void record(int event, int value)
    {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(event, value);
        cond_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Seen> seen_;
};

struct Adaptors : CameraFixture {
    int sessionId()
    {
        return session().withLibrarySession([](WcamSession *s) { return s ? s->impl()->getSessionId() : -1; });
    }
    void queue(int eventId, int p1, double d1)
    {
        wcam::SDKEventHandleManager::getInstance()->queueSDKEvent(eventId, sessionId(), p1, 0, 0, d1, 0, 0);
    }
};

}  // namespace

// Catches a camera notice turned into the wrong preview event, a value other than 0, and a
// capture's completion not reaching the screen.
TEST_F(Adaptors, CameraNoticesAndCaptureBecomePreviewEvents)
{
    ASSERT_TRUE(connect());
    auto screen = std::make_shared<RecordingScreen>();
    SDKEventListener listener(session());
    listener.bindPreviewEventListener(screen);

    struct Step {
        const char *name;
        std::function<void()> act;
        std::vector<RecordingScreen::Seen> adds;
    };
    const Step kSteps[] = {
        {"battery notice", [&] { sim.sendVendorEvent(0x3801, 60); }, {{1, 0}}},
        {"card full", [&] { sim.sendEvent(0x400A, {sim.cardStorageId()}); }, {{2, 0}}},
        {"capture start notice", [&] { sim.sendVendorEvent(0x3202); }, {{3, 0}}},
        {"time-lapse stop notice", [&] { sim.sendVendorEvent(0xD200); }, {{7, 0}}},
        {"a capture",
         [&] { EXPECT_TRUE(offMain([] { return session().mCameraControl()->triggerCapturePhoto(); })); },
         {{3, 0}, {4, 0}}},
    };
    std::vector<RecordingScreen::Seen> expected;
    for (const Step &step : kSteps) {
        SCOPED_TRACE(step.name);
        step.act();
        expected.insert(expected.end(), step.adds.begin(), step.adds.end());
        ASSERT_TRUE(screen->waitFor(expected.size()));
        EXPECT_EQ(screen->seen(), expected);
    }
    listener.unbindPreviewEventListener();
}

// Catches a cache percent rounded instead of truncated, NaN or huge values turned into
// undefined casts, and the wrong player event numbers.
TEST_F(Adaptors, PlaybackEventsBecomePlayerEvents)
{
    ASSERT_TRUE(connect());
    auto screen = std::make_shared<RecordingScreen>();
    SDKEventListener listener(session());
    listener.bindPlayerEventListener(screen);
    struct Case {
        int eventId;
        int p1;
        double d1;
        RecordingScreen::Seen want;
    };
    const Case kCases[] = {
        {WCAM_EVENT_VIDEO_CACHE_STATE_CHANGED, 1, 0, {8, 1}},
        {WCAM_EVENT_VIDEO_CACHING_PROGRESS, 0, 0.456, {9, 45}},
        {WCAM_EVENT_VIDEO_CACHING_PROGRESS, 0, 0.999, {9, 99}},
        {WCAM_EVENT_VIDEO_CACHING_PROGRESS, 0, std::numeric_limits<double>::quiet_NaN(), {9, 0}},
        {WCAM_EVENT_VIDEO_CACHING_PROGRESS, 0, 1e30, {9, INT_MAX}},
        {WCAM_EVENT_VIDEO_CACHING_PROGRESS, 0, -1e30, {9, INT_MIN}},
        {WCAM_EVENT_SERVER_STREAM_ERROR, 3, 0, {11, 0}},
        {WCAM_EVENT_VIDEO_PLAYING_ENDED, 0, 0, {10, 0}},
    };
    std::vector<RecordingScreen::Seen> expected;
    for (const Case &c : kCases) {
        queue(c.eventId, c.p1, c.d1);
        expected.push_back(c.want);
    }
    ASSERT_TRUE(screen->waitFor(expected.size()));
    EXPECT_EQ(screen->seen(), expected);
    listener.unbindPlayerEventListener();
}

// Catches truncation that rounds or overflows.
TEST(AdaptorValues, TruncationClampsToTheIntRange)
{
    EXPECT_EQ(truncateToInt(45.6), 45);
    EXPECT_EQ(truncateToInt(-45.6), -45);
    EXPECT_EQ(truncateToInt(std::nan("")), 0);
    EXPECT_EQ(truncateToInt(1e30), INT_MAX);
    EXPECT_EQ(truncateToInt(-1e30), INT_MIN);
    EXPECT_EQ(truncateToInt(std::numeric_limits<double>::infinity()), INT_MAX);
}

// Catches a connection adaptor that looks at the event's id.
TEST(AdaptorValues, ConnectionListenerAnswersZeroForAnyEvent)
{
    auto screen = std::make_shared<RecordingScreen>();
    ConnectionListener listener(screen);
    for (int id : {74, 1, 36, -5}) {
        WcamEvent event(id, 1);
        listener.onEvent(&event);
    }
    EXPECT_EQ(screen->seen(), (std::vector<RecordingScreen::Seen>(4, {0, -1})));
    listener.releaseTarget();
    WcamEvent event(74, 1);
    listener.onEvent(&event);
    EXPECT_EQ(screen->seen().size(), 4u) << "a released adaptor calls nothing";
}

// Catches a second bind leaving the first set registered (each event then arrives twice and
// the old adaptors leak with their target).
TEST_F(Adaptors, DoubleBindDeliversOnce)
{
    ASSERT_TRUE(connect());
    auto screen = std::make_shared<RecordingScreen>();
    SDKEventListener listener(session());
    listener.bindPreviewEventListener(screen);
    listener.bindPreviewEventListener(screen);
    sim.sendVendorEvent(0x3801, 50);
    sim.sendVendorEvent(0xD200);  // ordered after the battery notice on the same dispatcher
    ASSERT_TRUE(screen->waitFor(2));
    EXPECT_EQ(screen->seen(), (std::vector<RecordingScreen::Seen>{{1, 0}, {7, 0}}));
    listener.unbindPreviewEventListener();
    listener.unbindPreviewEventListener();  // harmless
    EXPECT_FALSE(listener.previewBound());
}

// Catches a target kept alive by adaptors after an unbind that came after the teardown.
TEST_F(Adaptors, UnbindAfterDestroyReleasesTheTarget)
{
    ASSERT_TRUE(connect());
    auto screen = std::make_shared<RecordingScreen>();
    std::weak_ptr<RecordingScreen> weak = screen;
    SDKEventListener listener(session());
    listener.bindPreviewEventListener(screen);
    listener.bindPlayerEventListener(screen);
    screen.reset();
    EXPECT_FALSE(weak.expired()) << "a bound screen stays alive";
    ASSERT_TRUE(offMain([] { return session().destroySession(); }));
    listener.unbindPreviewEventListener();
    listener.unbindPlayerEventListener();
    EXPECT_TRUE(weak.expired());
}
