// Animation records: handed to the recorder a test installs in the services, and kept nowhere
// when none is installed, however many animations the program starts.
#include <platform/main_queue.h>
#include <platform/services.h>
#include <platform/ui/view.h>

#include "platform/installed_services.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ANIMATION_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ANIMATION_TEST_SANITIZED 1
#endif
#endif

#if defined(ANIMATION_TEST_SANITIZED)
#include <sanitizer/allocator_interface.h>
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace platform;
using namespace platform::ui;

namespace {

// The bytes the process holds on its heap, where the allocator can say.
std::optional<std::size_t> heapInUse()
{
#if defined(ANIMATION_TEST_SANITIZED)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

struct AnimationRecords : ::testing::Test {
    void SetUp() override { clock = std::make_shared<ManualClock>(); }
    void TearDown() override { Services::uninstall(); }
    void install(std::function<void(const AnimationRecord &)> recorder)
    {
        Services services;
        services.mainQueue = std::make_shared<MainQueue>(clock);
        services.animationRecorder = std::move(recorder);
        installTestServices(std::move(services));
    }
    // One fade of a fresh view, as a thumbnail or a toast makes.
    static void fade(const char *name)
    {
        auto view = std::make_shared<View>("v", makeRect(0, 0, 10, 10));
        Animator::animate(0.25, [&] { view->setAlpha(0.5); view->setCenter({3, 4}); }, nullptr, kCurveLinear, name);
    }
    std::shared_ptr<ManualClock> clock;
};

}  // namespace

// Catches a recorder that misses animations or gets wrong fields, and records that outlive the
// services value they were made under (a list kept on the side).
TEST_F(AnimationRecords, GoToTheInstalledRecorderOnly)
{
    std::vector<AnimationRecord> first;
    install([&](const AnimationRecord &r) { first.push_back(r); });
    fade("a");
    fade("b");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[1].name, "b");
    EXPECT_DOUBLE_EQ(first[1].duration, 0.25);
    EXPECT_EQ(first[1].curve, kCurveLinear);
    EXPECT_EQ(first[1].changes, 2);
    EXPECT_EQ(first[1].start, clock->now());

    std::vector<AnimationRecord> second;
    install([&](const AnimationRecord &r) { second.push_back(r); });
    fade("c");
    ASSERT_EQ(second.size(), 1u) << "nothing from before this recorder";
    EXPECT_EQ(second[0].name, "c");
    EXPECT_EQ(first.size(), 2u);
}

// Catches a program that keeps a record of every animation it ever started: without a recorder,
// fifty thousand fades leave the heap as it was (a record is some 60 bytes, so a kept list
// would hold megabytes).
TEST_F(AnimationRecords, WithoutARecorderNothingIsKept)
{
    install(nullptr);
    fade("warm-up");  // the first use makes what the services make once
    const std::optional<std::size_t> before = heapInUse();
    if (!before)
        GTEST_SKIP() << "the allocator does not say what it holds";
    for (int i = 0; i < 50000; ++i)
        fade("toast");
    const std::size_t after = *heapInUse();
    EXPECT_LT(after, *before + 512 * 1024) << "heap grew from " << *before << " to " << after << " bytes";
}
