// Event dispatch: handler registry, all-sessions listeners, delivery order and thread, the
// registration results, and calls made from a listener on its own dispatcher thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include <wcam/wcam_error.h>

#include "EventRecorder.h"
#include "FakePtpClient.h"
#include "event_handle.h"
#include "event_handle_manager.h"

using namespace wcam;
using wcam::test::EventRecorder;
using wcam::test::FakePtpClient;

namespace {

SDKEventHandleManager *events()
{
    return SDKEventHandleManager::getInstance();
}

constexpr int kEvent = WCAM_EVENT_RESERVED_86; // carries int 1

} // namespace

// Catches an all-sessions event delivered twice, missing a handler (the session-less one
// included) or carrying the wrong session id; and a listener registered for all sessions
// before a session exists that never reaches it.
TEST(EventDispatch, AllSessionsEventReachesEveryHandlerOnce)
{
    EventRecorder listener;
    ASSERT_EQ(events()->addSDKEventListener(kEvent, kSessionAll, &listener), 0);
    ASSERT_EQ(events()->addWatchedSession(5), 0);
    ASSERT_EQ(events()->queueSDKEvent(kEvent, kSessionAll, 3, 0, 0, 0, 0, 0), 0);
    ASSERT_TRUE(listener.waitFor(2));
    ASSERT_EQ(events()->queueSDKEvent(kEvent, 5, 4, 0, 0, 0, 0, 0), 0);
    ASSERT_TRUE(listener.waitFor(3));
    events()->removeWatchedSession(5);
    auto seen = listener.seen();
    ASSERT_EQ(seen.size(), 3u);
    std::multiset<int> sessions;
    for (int i = 0; i < 2; ++i) {
        sessions.insert(seen[i].sessionId);
        EXPECT_EQ(seen[i].int1, 3);
    }
    EXPECT_EQ(sessions, (std::multiset<int>{-1, 5}));
    EXPECT_EQ(seen[2].sessionId, 5);
    EXPECT_EQ(events()->removeSDKEventListener(kEvent, kSessionAll, &listener), 0);
}

// Catches the registry remembering only one all-sessions listener per id, and a removal that
// forgets the wrong one.
TEST(EventDispatch, TwoGlobalListenersBothReachALaterSession)
{
    EventRecorder first, second;
    events()->addSDKEventListener(kEvent, kSessionAll, &first);
    events()->addSDKEventListener(kEvent, kSessionAll, &second);
    events()->addSDKEventListener(kEvent, kSessionAll, &second); // kept once
    events()->addWatchedSession(8);
    events()->queueSDKEvent(kEvent, 8);
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));

    events()->removeSDKEventListener(kEvent, kSessionAll, &first);
    events()->addWatchedSession(9);
    events()->queueSDKEvent(kEvent, 9);
    events()->queueSDKEvent(kEvent, 8);
    ASSERT_TRUE(second.waitFor(3));
    events()->removeWatchedSession(8);
    events()->removeWatchedSession(9);
    EXPECT_EQ(first.count(), 1u);
    EXPECT_EQ(second.count(), 3u);
    events()->removeSDKEventListener(kEvent, kSessionAll, &second);
}

// Catches wrong results: duplicates and misses inside the handler, 0 from the registry, -11
// for a session without a handler.
TEST(EventDispatch, RegistrationResults)
{
    EventRecorder listener;
    events()->addWatchedSession(2);
    auto handle = events()->handler(2);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->addListener(kEvent, &listener), 0);
    EXPECT_EQ(handle->addListener(kEvent, &listener), WCAM_ERR_LISTENER_EXISTS);
    EXPECT_EQ(events()->addSDKEventListener(kEvent, 2, &listener), 0);
    EXPECT_EQ(handle->removeListener(kEvent, &listener), 0);
    EXPECT_EQ(handle->removeListener(kEvent, &listener), WCAM_ERR_LISTENER_NOT_FOUND);
    EXPECT_EQ(events()->removeSDKEventListener(kEvent, 2, &listener), 0);
    handle.reset();
    EXPECT_EQ(events()->removeWatchedSession(2), 0);

    EXPECT_EQ(events()->addSDKEventListener(kEvent, 2, &listener), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(events()->removeSDKEventListener(kEvent, 2, &listener), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(events()->queueSDKEvent(kEvent, 2), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(events()->attachPTPClient(2, nullptr), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(events()->removeWatchedSession(2), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(events()->removeWatchedSession(-1), WCAM_ERR_NO_HANDLER);
    EXPECT_EQ(events()->attachPTPClient(-1, nullptr), WCAM_ERR_NO_HANDLER);
}

// Catches delivery on the queueing thread, out of order, or to a listener of another id.
TEST(EventDispatch, DeliversOnDispatcherThreadInQueueOrder)
{
    EventRecorder listener, other;
    events()->addWatchedSession(3);
    events()->addSDKEventListener(kEvent, 3, &listener);
    events()->addSDKEventListener(WCAM_EVENT_RESERVED_87, 3, &other);
    for (int i = 0; i < 50; ++i)
        events()->queueSDKEvent(kEvent, 3, i, 0, 0, 0, 0, 0);
    ASSERT_TRUE(listener.waitFor(50));
    events()->removeWatchedSession(3);
    auto seen = listener.seen();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[i].int1, i);
        EXPECT_NE(seen[i].thread, std::this_thread::get_id());
        EXPECT_EQ(seen[i].thread, seen[0].thread);
    }
    EXPECT_EQ(other.count(), 0u);
}

// Catches a dispatcher that delivers something when idle, or whose removal hangs.
TEST(EventDispatch, IdleHandlerDeliversNothingAndIsRemoved)
{
    EventRecorder listener;
    events()->addWatchedSession(4);
    events()->addSDKEventListener(kEvent, 4, &listener);
    EXPECT_FALSE(listener.waitFor(1, std::chrono::milliseconds(600)));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(events()->removeWatchedSession(4), 0);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("idle handler removed after %lld ms\n", static_cast<long long>(took.count()));
    EXPECT_EQ(listener.count(), 0u);
}

namespace {
std::atomic<int> callbackSum{0};
void sumCallback(int a, int b, int c)
{
    callbackSum += a + b + c;
}
} // namespace

// Catches the callback table not being called with the record's three ints.
TEST(EventDispatch, CallbacksGetTheRecordsInts)
{
    callbackSum = 0;
    EventRecorder listener;
    events()->addWatchedSession(6);
    events()->handler(6)->addCallback(kEvent, &sumCallback);
    events()->addSDKEventListener(kEvent, 6, &listener);
    events()->queueSDKEvent(kEvent, 6, 1, 2, 3, 0, 0, 0);
    ASSERT_TRUE(listener.waitFor(1));
    events()->removeWatchedSession(6);
    EXPECT_EQ(callbackSum.load(), 6);
}

// Catches a listener deadlocking (or being called again) when it removes itself, queues to its
// own session, or ends its own session from onEvent.
TEST(EventDispatch, ListenerMayRemoveItselfQueueAndEndItsSession)
{
    events()->addWatchedSession(10);
    EventRecorder self, chained, ender;
    self.action = [&](WcamEvent *) {
        EXPECT_EQ(events()->removeSDKEventListener(kEvent, 10, &self), 0);
        EXPECT_EQ(events()->queueSDKEvent(WCAM_EVENT_RESERVED_87, 10, 77, 0, 0, 0, 0, 0), 0);
    };
    events()->addSDKEventListener(kEvent, 10, &self);
    events()->addSDKEventListener(WCAM_EVENT_RESERVED_87, 10, &chained);
    events()->queueSDKEvent(kEvent, 10);
    events()->queueSDKEvent(kEvent, 10);
    ASSERT_TRUE(chained.waitFor(1));
    EXPECT_EQ(chained.seen()[0].int1, 77);

    std::atomic<int> endResult{99};
    ender.action = [&](WcamEvent *) { endResult = events()->removeWatchedSession(10); };
    events()->addSDKEventListener(WCAM_EVENT_RESERVED_73, 10, &ender);
    events()->queueSDKEvent(WCAM_EVENT_RESERVED_73, 10);
    events()->queueSDKEvent(WCAM_EVENT_RESERVED_73, 10); // dropped with the handler
    ASSERT_TRUE(ender.waitFor(1));
    // The handler is gone as soon as the listener's call returns.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         endResult == 99 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_EQ(endResult.load(), 0);
    EXPECT_EQ(events()->handler(10), nullptr);
    EXPECT_EQ(self.count(), 1u);
    // A later watch reaps the retired dispatcher; the ended one never delivers again.
    events()->addWatchedSession(11);
    events()->removeWatchedSession(11);
    EXPECT_EQ(ender.count(), 1u);
}

// Catches a listener touched after removeSDKEventListener returned on another thread (ASan
// reports the use of the deleted listener).
TEST(EventDispatch, RemovedListenerIsNeverTouchedAgain)
{
    events()->addWatchedSession(12);
    for (int round = 0; round < 20; ++round) {
        auto listener = std::make_unique<EventRecorder>();
        events()->addSDKEventListener(kEvent, 12, listener.get());
        for (int i = 0; i < 20; ++i)
            events()->queueSDKEvent(kEvent, 12, i, 0, 0, 0, 0, 0);
        if (round % 2)
            listener->waitFor(1);
        EXPECT_EQ(events()->removeSDKEventListener(kEvent, 12, listener.get()), 0);
        listener.reset();
    }
    events()->removeWatchedSession(12);
}

// Catches a detach that returns while a conversion still uses the old client, and a detached
// handler asking the client again.
TEST(EventDispatch, DetachWaitsForAConversionUsingTheClient)
{
    auto fake = std::make_unique<FakePtpClient>();
    fake->objectPath = "/DCIM/HELD.JPG";
    EventRecorder listener;
    events()->addWatchedSession(13);
    events()->addSDKEventListener(WCAM_EVENT_FILE_ADDED_WITH_PATH, 13, &listener);
    ASSERT_EQ(events()->attachPTPClient(13, fake.get()), 0);
    fake->blockObjectPath(true);
    events()->queueSDKEvent(0x4002, 13, 21, 1, 0, 0, 0, 0);
    ASSERT_TRUE(fake->waitObjectPathEntered());

    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        events()->attachPTPClient(13, nullptr);
        detached = true;
    });
    EXPECT_FALSE(listener.waitFor(1, std::chrono::milliseconds(200)));
    EXPECT_FALSE(detached.load()) << "the detach must wait for the conversion";
    fake->blockObjectPath(false);
    detacher.join();
    EXPECT_TRUE(detached.load());
    ASSERT_TRUE(listener.waitFor(1));
    EXPECT_EQ(listener.seen()[0].path, "/DCIM/HELD.JPG");

    fake.reset(); // the session deletes its old client
    events()->queueSDKEvent(0x4002, 13, 22, 1, 0, 0, 0, 0);
    ASSERT_TRUE(listener.waitFor(2));
    EXPECT_EQ(listener.seen()[1].path, "");
    events()->removeWatchedSession(13);
}
