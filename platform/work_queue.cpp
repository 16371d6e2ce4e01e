// The work queue: newest first, a limit on running tasks, and its wake policy.
#include <platform/work_queue.h>

#include <platform/main_queue.h>
#include <platform/queues.h>

#include <algorithm>
#include <thread>

namespace platform {

WorkQueue::WorkQueue(Wake wake, unsigned limit)
    : limit_(limit ? limit : std::max(1u, std::thread::hardware_concurrency())), wake_(wake)
{
}

void WorkQueue::async(Task task)
{
    bool start = false, wakeLater = false;
    std::shared_ptr<MainQueue> main;
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        if (running_ < limit_) {
            main = wake_ == Wake::AfterMainTask ? MainQueue::shared() : nullptr;
            if (main && main->isMainThread()) {
                // One wake per task of the main thread (again for a queue that replaced the one
                // it went to, which may never run it).
                wakeLater = wakeQueue_.lock() != main;
                wakeQueue_ = main;
            } else {
                ++running_;
                start = true;
            }
        }
    }
    if (start)
        startWorker();
    if (wakeLater)
        main->post([self = shared_from_this()] { self->wakeWorkers(); });
}

void WorkQueue::afterTasks(Task task)
{
    std::lock_guard lock(mutex_);
    later_.push_back(std::move(task));
}

void WorkQueue::dropQueued()
{
    std::vector<Task> tasks;
    std::deque<Task> later;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
        later.swap(later_);
    }
    // The tasks' captures go outside the lock: their destructors may queue again.
}

void WorkQueue::wakeWorkers()
{
    unsigned wake = 0;
    {
        std::lock_guard lock(mutex_);
        wakeQueue_.reset();
        while (running_ < limit_ && wake < tasks_.size()) {
            ++running_;
            ++wake;
        }
    }
    for (unsigned i = 0; i < wake; ++i)
        startWorker();
}

void WorkQueue::startWorker()
{
    GlobalQueues::shared()->async([self = shared_from_this()] { self->drain(); });
}

void WorkQueue::drain()
{
    for (;;) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (!later_.empty() && (tasks_.empty() || later_.size() > kFollowUpLimit)) {
                task = std::move(later_.front());
                later_.pop_front();
            } else if (!tasks_.empty()) {
                task = std::move(tasks_.back());
                tasks_.pop_back();
            } else {
                --running_;
                return;
            }
        }
        task();
    }
}

}  // namespace platform
