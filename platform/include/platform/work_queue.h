// A work queue over the shared pool: newest task first, a limit on the tasks running at once,
// and a choice of when the main thread's tasks wake the workers. The album grid's thumbnail loads
// and the camera thumbnail fetches run on one each.
//
// Why each rule (measured on the album grid, an 8-core machine under load):
//   - A limit of one worker per core: the shared pool grows for blocking camera calls, and
//     hundreds of decodes on it at once crowded the main thread off the cores.
//   - Newest first: the newest task is for the cells now on screen; the older ones were queued
//     for cells that have since scrolled away.
//   - A task handed in while the limit's workers run is only queued: the main thread does not
//     wake a pool worker per task (waking one can hold the caller until the woken worker gets a
//     core, which under load stalled scrolling).
//   - Wake after the main thread's task (Wake::AfterMainTask): the tasks the main thread queues
//     (a screen of cells at a time) wake their workers only when its task ends, all at once.
//     Woken while it still configured the screen's cells, they took its core from it under load,
//     for milliseconds between two cells, and the screen's last loads started that much later.
//   - Follow-up work (afterTasks: writing a thumbnail's cache file) waits until no task is
//     queued: encoding and writing one took a fifth of a load, and the screen's next load waited
//     for it. Unless more than kFollowUpLimit of it waits (each holds a picture in memory).
//   - The workers are the shared pool's, so waiting for that pool to go idle (after the main
//     queue ran) waits for these tasks too.
//
// Threads: async() and afterTasks() from any thread. The queue keeps itself alive while its
// workers or a posted wake hold it (make it with std::make_shared).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class MainQueue;

class WorkQueue : public std::enable_shared_from_this<WorkQueue> {
public:
    using Task = std::function<void()>;
    /// When a task queued by the main thread wakes a worker.
    enum class Wake {
        AtOnce,         // as it is queued, whatever thread queues it
        AfterMainTask,  // from the main thread: once the main thread's running task ends
    };
    /// Follow-up work waits for the queued tasks unless more than this much of it is waiting.
    static constexpr std::size_t kFollowUpLimit = 32;

    /// `limit` 0: one worker per core (at least one).
    explicit WorkQueue(Wake wake = Wake::AtOnce, unsigned limit = 0);
    WorkQueue(const WorkQueue &) = delete;
    WorkQueue &operator=(const WorkQueue &) = delete;

    /// Queues a task; the newest queued task runs first.
    void async(Task task);
    /// Called by a running task: a worker of this queue takes `task` up once no task is queued.
    void afterTasks(Task task);

    /// Drops every task and follow-up not yet taken up (a running one ends as it would). The owner
    /// of a queue whose tasks hold the owner calls it when it goes: a queued task that no worker
    /// took up (its wake went to a main queue that ended) would keep both alive.
    void dropQueued();

    unsigned limit() const { return limit_; }

private:
    void wakeWorkers();
    void startWorker();
    void drain();

    const unsigned limit_;
    const Wake wake_;
    std::mutex mutex_;  // guards tasks_, later_, running_ and wakeQueue_
    std::vector<Task> tasks_;
    std::deque<Task> later_;
    unsigned running_ = 0;
    std::weak_ptr<MainQueue> wakeQueue_;  // where a wake is posted and has not run yet
};

}  // namespace platform
