// The process-wide worker pool behind parallelFor: workers sleep on a condition variable until a
// batch is queued, claim its items through an atomic counter, and leave the batch when none remain.
#include "warp/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace pano {
namespace {

constexpr int kMaxWorkers = 63;

// One parallelFor call. Lives on the caller's stack; the caller leaves only when no worker
// holds it any more.
struct Batch {
    const std::function<void(int)> *job = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    int helpers = 0;  // workers still allowed to join (guarded by the pool's mutex)
    int active = 0;   // workers inside the batch (guarded by the pool's mutex)
};

// Claims and runs items until none remain.
void drain(Batch &b)
{
    for (int i = b.next.fetch_add(1, std::memory_order_relaxed); i < b.count;
         i = b.next.fetch_add(1, std::memory_order_relaxed))
        (*b.job)(i);
}

class WorkerPool {
public:
    static WorkerPool &instance()
    {
        static WorkerPool pool;
        return pool;
    }

    void run(int count, int threads, const std::function<void(int)> &job)
    {
        Batch b;
        b.job = &job;
        b.count = count;
        bool queued = false;
        {
            std::lock_guard lock(mutex_);
            b.helpers = std::min({threads - 1, count - 1, kMaxWorkers});
            // Start the threads this call needs that do not exist yet; they stay for later calls.
            while (int(workers_.size()) < b.helpers)
                workers_.emplace_back([this](std::stop_token stop) { workerLoop(stop); });
            queued = b.helpers > 0;
            if (queued)
                queue_.push_back(&b);
        }
        if (queued)
            wake_.notify_all();
        drain(b);
        std::unique_lock lock(mutex_);
        // No new worker may join once the caller has run out of items.
        std::erase(queue_, &b);
        left_.wait(lock, [&] { return b.active == 0; });
    }

    ~WorkerPool()
    {
        for (std::jthread &w : workers_)
            w.request_stop();
        wake_.notify_all();
    }

private:
    WorkerPool() = default;

    void workerLoop(std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        while (wake_.wait(lock, stop, [&] { return !queue_.empty(); })) {
            Batch *b = queue_.front();
            ++b->active;
            if (--b->helpers <= 0)
                queue_.pop_front();
            lock.unlock();
            drain(*b);
            lock.lock();
            // The caller may free the batch as soon as active reaches 0.
            if (--b->active == 0)
                left_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;   // a batch was queued, or the pool stops
    std::condition_variable left_;       // a worker left its batch
    std::deque<Batch *> queue_;          // batches that still take workers (guarded by mutex_)
    std::vector<std::jthread> workers_;  // last member: joined before the state they use goes
};

}  // namespace

void parallelFor(int count, int threads, const std::function<void(int)> &job)
{
    if (count <= 0)
        return;
    if (threads <= 1 || count == 1) {
        for (int i = 0; i < count; ++i)
            job(i);
        return;
    }
    WorkerPool::instance().run(count, threads, job);
}

}  // namespace pano
