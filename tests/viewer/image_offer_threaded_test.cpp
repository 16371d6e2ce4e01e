// Pictures offered from many threads at once: one upload queued at a time for the screen, a newer
// offer replacing the waiting one, every upload on the main thread, the last upload kept, the slot
// empty at the end.
// The GL upload sits behind the seam (no context), so the thread checker sees only our code.
#include "app/test_context.h"
#include <viewer/base_gl_controller.h>

#include <platform/main_queue.h>

#include "platform/installed_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tavrix;

// Catches two uploads at once, an upload off the main thread, a texture that is not the last
// upload's, or the slot left busy after the last load.
TEST(ImageOffers, EightThreadsOneLoadAtATime)
{
    auto clock = std::make_shared<platform::ManualClock>();
    platform::Services services;
    services.mainQueue = std::make_shared<platform::MainQueue>(clock);
    InstalledServices installed(std::move(services));
    const auto queue = platform::MainQueue::shared();
    queue->bindToCurrentThread();

    auto c = std::make_shared<BaseGLController>("panorama", installedContext());
    std::atomic<int> uploads{0}, released{0}, concurrent{0}, worst{0};
    std::atomic<bool> offMain{false};
    GLuint next = 1;  // main thread only
    c->setImageUploadSeam({[&](const platform::Image &, unsigned *) -> GLuint {
                               int now = ++concurrent;
                               worst = std::max(worst.load(), now);
                               offMain = offMain || !queue->isMainThread();
                               ++uploads;
                               --concurrent;
                               return next++;
                           },
                           [&](GLuint) { ++released; }});

    constexpr int kThreads = 8, kOffers = 500;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kOffers; ++i)
                c->setupTextureWithImage(std::make_shared<platform::Image>(2 + t, 2));
            ++finished;
        });
    while (finished.load() < kThreads)
        queue->runOnce();
    for (auto &th : threads)
        th.join();
    queue->runOnce();

    EXPECT_FALSE(c->imageLoadInFlight());
    EXPECT_GE(uploads.load(), 1);
    EXPECT_LE(uploads.load(), kThreads * kOffers);
    EXPECT_EQ(worst.load(), 1);
    EXPECT_FALSE(offMain.load());
    EXPECT_EQ(released.load(), uploads.load() - 1);  // each replaced picture released once
    EXPECT_EQ(c->imageTexture(), next - 1);
}
