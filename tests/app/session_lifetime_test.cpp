// Tearing the session down while other threads are inside it, against the camera simulator
// in-process: wrapper reads, file lists, frame pulls, connection checks and snapshot refreshes
// keep running through destroySession and come back neutral afterwards; adaptors unbound
// while the teardown runs and events arrive are never called after they are freed. Run under
// ThreadSanitizer and AddressSanitizer: the reports are the failures this catches.
#include "camera_fixture.h"

#include <tavrix_app/session/event_adaptors.h>

#include <atomic>
#include <thread>

using namespace tavrix;

namespace {

struct Lifetime : CameraFixture {
    // Bounded wait on other threads' progress.
    static bool waitUntil(const std::function<bool()> &pred)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};

class CountingScreen : public OnPreviewEventListener {
public:
    void handlePreivewEvent(int, int) override { ++events; }
    std::atomic<int> events{0};
};

}  // namespace

// Catches the library session deleted while a wrapper call is inside it, wrapper or session
// pointers replaced while read, and calls after the teardown that reach the library.
TEST_F(Lifetime, DestroyWhileThreadsAreInside)
{
    ASSERT_TRUE(connect());
    WcamVideoFormat format;
    format.setCodec(WcamVideoFormat::kCodecH264);
    ASSERT_TRUE(offMain([&] { return session().mPreviewStream()->startPreview(CAMERA_PREVIEW_MODE_PHOTO, format); }));

    constexpr int kLoops = 5;
    std::atomic<bool> stop{false};
    std::atomic<int> rounds[kLoops] = {};
    std::atomic<bool> destroyed{false};
    std::atomic<int> afterDestroy[kLoops] = {};
    auto loop = [&](int index, std::function<void()> body) {
        return std::thread([&, index, body] {
            while (!stop) {
                body();
                ++rounds[index];
                if (destroyed)
                    ++afterDestroy[index];
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(loop(0, [] { session().mProperties()->retrieveWhiteBalanceValue(); }));
    threads.push_back(loop(1, [] { session().mFileOperation()->getFileList(WCAM_FILE_TYPE_IMAGE); }));
    threads.push_back(loop(2, [] {
        WcamFrameBuffer frame(512 * 1024);
        session().mPreviewStream()->getNextVideoFrame(frame);
    }));
    threads.push_back(loop(3, [] { session().checkWifiConnection(); }));
    threads.push_back(loop(4, [] { session().mCamera()->refreshNow(); }));

    bool running = waitUntil([&] {
        for (auto &r : rounds)
            if (r < 2)
                return false;
        return true;
    });
    EXPECT_TRUE(running);
    EXPECT_TRUE(offMain([] { return session().destroySession(); }));
    destroyed = true;
    bool continued = waitUntil([&] {
        for (auto &r : afterDestroy)
            if (r < 3)
                return false;
        return true;
    });
    stop = true;
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(continued);

    sim.clearRecords();
    offMain([] {
        WcamFrameBuffer frame(1024);
        EXPECT_FALSE(session().mPreviewStream()->getNextVideoFrame(frame));
        EXPECT_EQ(session().mFileOperation()->getFileList(WCAM_FILE_TYPE_IMAGE), std::nullopt);
        EXPECT_EQ(session().mProperties()->retrieveWhiteBalanceValue(), std::nullopt);
        EXPECT_FALSE(session().checkWifiConnection());
    });
    EXPECT_TRUE(sim.receivedOperations().empty()) << "a call after the teardown reached the camera";
}

// Catches an adaptor freed while the library may still deliver to it: an unbind that finds
// the wrappers released during the teardown must keep the adaptors until the session is gone.
TEST_F(Lifetime, UnbindRacingDestroyNeverReachesAFreedListener)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(connect());
        auto screen = std::make_shared<CountingScreen>();
        std::weak_ptr<CountingScreen> weak = screen;
        SDKEventListener listener(session());
        listener.bindPreviewEventListener(screen);
        screen.reset();
        std::atomic<bool> stop{false};
        std::thread notices([&] {
            while (!stop)
                sim.sendVendorEvent(0x3801, 40);
        });
        std::thread binder([&] {
            auto again = std::make_shared<CountingScreen>();
            for (int i = 0; i < 50; ++i) {
                listener.unbindPreviewEventListener();
                listener.bindPreviewEventListener(again);
            }
            listener.unbindPreviewEventListener();
        });
        offMain([] { return session().destroySession(); });
        binder.join();
        stop = true;
        notices.join();
        listener.unbindPreviewEventListener();
        EXPECT_TRUE(weak.expired()) << "the first screen is released";
    }
}
