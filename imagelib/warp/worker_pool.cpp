// The process-wide worker pool behind parallelFor: workers sleep on a condition variable until a
// batch is queued, claim its items through an atomic counter, and leave the batch when none remain.
//
// Waking a sleeping thread costs its waker several microseconds (more on a virtual machine, where
// it is an interrupt between processors), so the caller wakes only two workers and starts on the
// items at once; every worker that joins a batch wakes two more while the batch still takes
// helpers. The wake-ups spread as a tree instead of holding up the caller for all of them.
#include "warp/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <immintrin.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pano {
namespace {

constexpr int kMaxWorkers = 63;

// Workers the caller wakes, and workers each joining worker wakes.
constexpr int kWakeFanOut = 2;

// How long a caller whose items are done watches for its last workers before it sleeps: the last
// items usually end within a few tens of microseconds, and a sleeping caller costs a wake-up more.
constexpr auto kCallerSpin = std::chrono::microseconds(100);

// One parallelFor call. Shared by the caller and the workers that joined it: the caller leaves
// as soon as every item has run, and a worker that joined late (woken after the last item was
// claimed) only finds nothing left to claim, so nobody waits for it.
struct Batch {
    const std::function<void(int)> *job = nullptr;  // on the caller's stack: read only for a claimed item
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};  // items whose job has returned
    int helpers = 0;           // workers still allowed to join (guarded by the pool's mutex)
};

class WorkerPool {
public:
    static WorkerPool &instance()
    {
        static WorkerPool pool;
        return pool;
    }

    void run(int count, int threads, const std::function<void(int)> &job)
    {
        const auto b = std::make_shared<Batch>();
        b->job = &job;
        b->count = count;
        int wake = 0;
        {
            std::lock_guard lock(mutex_);
            b->helpers = std::min({threads - 1, count - 1, kMaxWorkers});
            // Start the threads this call needs that do not exist yet; they stay for later calls.
            while (int(workers_.size()) < b->helpers)
                workers_.emplace_back([this] { workerLoop(); });
            if (b->helpers > 0) {
                queue_.push_back(b);
                wake = std::min(b->helpers, kWakeFanOut);
            }
        }
        for (int i = 0; i < wake; ++i)
            wake_.notify_one();
        drain(*b);
        {
            // No new worker may join once the caller has run out of items.
            std::lock_guard lock(mutex_);
            std::erase(queue_, b);
        }
        // Only items claimed by workers that are still running them are waited for.
        const auto finished = [&] { return b->done.load(std::memory_order_acquire) == b->count; };
        if (finished())
            return;
        const auto until = std::chrono::steady_clock::now() + kCallerSpin;
        while (!finished() && std::chrono::steady_clock::now() < until)
            _mm_pause();
        if (finished())
            return;
        std::unique_lock lock(mutex_);
        left_.wait(lock, finished);
    }

    ~WorkerPool()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &w : workers_)
            w.join();
    }

private:
    WorkerPool() = default;

    // Claims and runs items until none remain. Whoever completes the last item tells a caller
    // that may be asleep; the notification goes under the lock, so that a caller about to sleep
    // cannot miss it.
    void drain(Batch &b)
    {
        for (int i = b.next.fetch_add(1, std::memory_order_relaxed); i < b.count;
             i = b.next.fetch_add(1, std::memory_order_relaxed)) {
            (*b.job)(i);
            if (b.done.fetch_add(1, std::memory_order_acq_rel) + 1 == b.count) {
                std::lock_guard lock(mutex_);
                left_.notify_all();
            }
        }
    }

    void workerLoop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            std::shared_ptr<Batch> b = queue_.front();
            const int wake = std::min(--b->helpers, kWakeFanOut);
            if (b->helpers <= 0)
                queue_.pop_front();
            lock.unlock();
            // Waking more workers for a batch whose items are all claimed only costs wake-ups.
            if (b->next.load(std::memory_order_relaxed) < b->count)
                for (int i = 0; i < wake; ++i)
                    wake_.notify_one();
            drain(*b);
            b.reset();  // the last holder frees the batch, outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;       // a batch was queued, or the pool stops
    std::condition_variable left_;       // a batch's last item is done
    std::deque<std::shared_ptr<Batch>> queue_;  // batches that still take workers (guarded by mutex_)
    bool stopping_ = false;              // guarded by mutex_
    std::vector<std::thread> workers_;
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
