// The heap set-up of frame-drawing programs, in a program of its own (it holds for the process).
#include <platform/heap.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_TEST_SANITIZED 1
#endif
#endif

#if defined(__GLIBC__) && !defined(HEAP_TEST_SANITIZED)
#include <malloc.h>
#endif

// Catches a set-up that leaves glibc's defaults (or does nothing at all): the memory a frame
// takes in blocks and frees must stay at the top of the heap, not go back to the system to be
// faulted in again by the next frame.
TEST(HeapForFrames, FreedFrameMemoryStaysOnTheHeap)
{
#if defined(__GLIBC__) && !defined(HEAP_TEST_SANITIZED)
    platform::configureHeapForFrames();
    constexpr std::size_t kBlock = 64 * 1024, kBlocks = 64;  // a frame's scene memory: 4 MiB
    std::vector<void *> blocks;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        blocks.push_back(std::malloc(kBlock));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 1, kBlock);
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        std::free(*it);
    // glibc's defaults keep about 128 KiB free at the top; most of the frame's blocks stay.
    EXPECT_GE(mallinfo2().keepcost, kBlock * kBlocks / 2);
#else
    GTEST_SKIP() << "the heap is not glibc's";
#endif
}
