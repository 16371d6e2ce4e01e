// The queues between the video export's threads: order, the producer's close, and a failure that
// must release every stage wherever it waits.
#include "transcode/stage_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using pano::StageControl;
using pano::StageQueue;

// Catches items reordered or lost on the way through a queue smaller than the stream, and a close
// that drops what is still queued or never ends the consumer.
TEST(StageQueueHandOver, ItemsArriveInOrderThenTheCloseEndsThem)
{
    StageControl control;
    StageQueue<int> queue(control, 2);
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(queue.push(int(i)));
        queue.close();
    });
    std::vector<int> seen;
    int item = -1;
    while (queue.pop(&item))
        seen.push_back(item);
    producer.join();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(control.failure(), 0);
}

// Catches a failure that leaves a stage waiting for ever: a producer at a full queue and a
// consumer at an empty one (of another queue of the same run) both return, with false.
TEST(StageQueueHandOver, FailureReleasesWaitingStages)
{
    StageControl control;
    StageQueue<int> full(control, 1);
    StageQueue<int> empty(control, 1);
    ASSERT_TRUE(full.push(1));
    bool pushed = true, popped = true;
    std::thread producer([&] { pushed = full.push(2); });
    std::thread consumer([&] {
        int item = 0;
        popped = empty.pop(&item);
    });
    control.fail(-5);
    producer.join();
    consumer.join();
    EXPECT_FALSE(pushed);
    EXPECT_FALSE(popped);
}

// Catches a failed run that still hands out queued work, or a later failure (a stage unwinding
// after the first one) replacing the code the run reports.
TEST(StageQueueHandOver, AFailedRunHandsOutNothingAndKeepsTheFirstCode)
{
    StageControl control;
    StageQueue<int> queue(control, 4);
    ASSERT_TRUE(queue.push(7));
    control.fail(2000);
    control.fail(-22);
    int item = 0;
    EXPECT_FALSE(queue.pop(&item));
    EXPECT_FALSE(queue.push(8));
    EXPECT_EQ(control.failure(), 2000);
}

}  // namespace
