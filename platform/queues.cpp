// Background queues: elastic global pool, serial queues, operation queues.
#include <platform/queues.h>

#include <platform/services.h>

#include <cstdlib>

#include "post_and_wait.h"

namespace platform {
namespace {

// The current services' hook, on the new thread before its first task.
void runThreadStartHook()
{
    const std::shared_ptr<const Services> services = Services::current();
    if (services->threadStartHook)
        services->threadStartHook();
}

}  // namespace

// ---- GlobalQueues ----

GlobalQueues::GlobalQueues(std::size_t maxWorkers, Duration idleExit)
    : maxWorkers_(maxWorkers), idleExit_(idleExit)
{
}

GlobalQueues::~GlobalQueues()
{
    stopAndJoin();
}

// Sets stopping_ and discards every queued task without running it, so only tasks a worker has
// already taken finish before their thread is joined. The worker list is taken under the lock but
// joined outside it, because an exiting worker must lock mutex_ to set its exited flag.
void GlobalQueues::stopAndJoin()
{
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto &queue : backlog_)
            queue.clear();
    }
    wake_.notify_all();
    std::unique_lock lock(mutex_);
    // Workers remove nothing from the list; join them all outside the lock.
    workers.swap(workers_);
    lock.unlock();
    for (Worker &w : workers)
        if (w.thread.joinable())
            w.thread.join();
}

std::shared_ptr<GlobalQueues> GlobalQueues::shared()
{
    // The lambda only builds the fallback pool; whatever Services holds in globalQueues is
    // returned instead when it is set.
    return Services::resolve(&Services::globalQueues, [] {
        // The process's own pool is never destroyed: its workers may be in a task at exit, and
        // late tasks may post to it after a fixture uninstalled the value that held it.
        // Its workers are joined at exit all the same, as a pool destroyed then would be.
        static const auto *const queues = new std::shared_ptr<GlobalQueues>(std::make_shared<GlobalQueues>());
        // The static initializer registers the exit hook once, however often shared() is called.
        static const bool joinedAtExit = std::atexit([] { (*queues)->stopAndJoin(); }) == 0;
        (void)joinedAtExit;
        return *queues;
    });
}

// Needs mutex_ held. It moves out the threads of workers that have flagged themselves exited so
// the caller can join them after unlocking; erasing other list entries leaves live workers'
// iterators valid.
void GlobalQueues::reapLocked(std::vector<std::thread> &out)
{
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->exited) {
            out.push_back(std::move(it->thread));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void GlobalQueues::async(QueuePriority priority, Task task)
{
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        // Tasks posted after stopAndJoin has begun are dropped silently.
        if (stopping_)
            return;
        backlog_[static_cast<int>(priority)].push_back(std::move(task));
        reapLocked(finished);
        std::size_t queued = backlog_[0].size() + backlog_[1].size() + backlog_[2].size();
        // A new worker is started only when queued tasks outnumber idle workers and the cap
        // allows. For example, 1 idle worker, 2 queued tasks, 3 live and a cap of 4 spawns a
        // fourth; with 4 live it only wakes one waiter.
        if (idleWorkers_ < queued && liveWorkers_ < maxWorkers_) {
            workers_.emplace_back();
            auto self = std::prev(workers_.end());
            ++liveWorkers_;
            // The thread is created while mutex_ is held, so the new worker cannot touch shared
            // counters until async releases the lock.
            self->thread = std::thread([this, self] { workerLoop(self); });
        } else {
            wake_.notify_one();
        }
    }
    // Joining here, after the lock is released, keeps async from blocking other posters on exiting
    // threads.
    for (std::thread &t : finished)
        t.join();  // they have left their loop already
}

void GlobalQueues::workerLoop(std::list<Worker>::iterator self)
{
    runThreadStartHook();
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        // wait_for returns false only when idleExit_ passes with no work and no stop, which
        // retires the worker; the pool then shrinks until new posts spawn workers again.
        bool got = wake_.wait_for(lock, idleExit_, [&] {
            return stopping_ || !backlog_[0].empty() || !backlog_[1].empty() || !backlog_[2].empty();
        });
        --idleWorkers_;
        if (stopping_ || !got) {
            --liveWorkers_;
            self->exited = true;
            idle_.notify_all();
            return;
        }
        Task task;
        // The highest index is served first, so backlog_[2] outranks 1, which outranks 0.
        for (int p = 2; p >= 0; --p) {
            if (!backlog_[p].empty()) {
                task = std::move(backlog_[p].front());
                backlog_[p].pop_front();
                break;
            }
        }
        // Counted before unlocking so waitIdle cannot see an empty backlog and zero running while
        // this task is between queue and execution.
        ++running_;
        lock.unlock();
        task();
        task = nullptr;  // drop captures before the pool looks idle
        lock.lock();
        --running_;
        idle_.notify_all();
    }
}

void GlobalQueues::waitIdle()
{
    std::unique_lock lock(mutex_);
    // Waits for no queued and no running tasks; it does not wait for idle workers to exit.
    idle_.wait(lock, [&] {
        return running_ == 0 && backlog_[0].empty() && backlog_[1].empty() && backlog_[2].empty();
    });
}

std::size_t GlobalQueues::workerCount() const
{
    std::lock_guard lock(mutex_);
    return liveWorkers_;
}

// ---- SerialQueue ----

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { loop(); })
{
}

// Tasks queued before destruction still run, because the loop returns only once tasks_ is empty.
SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SerialQueue::async(Task task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void SerialQueue::sync(Task task)
{
    // Blocks until the task has run on this queue's thread. Calling it from a task on this same
    // queue would wait forever, since the loop runs one task at a time.
    postAndWait([this](Task t) { async(std::move(t)); }, task);
}

void SerialQueue::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return tasks_.empty() && !busy_; });
}

void SerialQueue::loop()
{
    runThreadStartHook();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
            return;  // stopping, and everything queued has run
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // busy_ is set before unlocking so waitIdle does not return while a popped task is still
        // running.
        busy_ = true;
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
        busy_ = false;
        idle_.notify_all();
    }
}

// ---- Operation ----

void Operation::setCompletion(Task completion)
{
    std::lock_guard lock(mutex_);
    completion_ = std::move(completion);
}

bool Operation::waitUntilFinished(Duration timeout)
{
    std::unique_lock lock(mutex_);
    // The deadline is taken on steady_clock, so wall-clock changes do not shorten or stretch the
    // wait; it returns false if the operation is not finished by then.
    return finishedCond_.wait_until(lock, std::chrono::steady_clock::now() + timeout,
                                    [&] { return finished_.load(); });
}

void Operation::run()
{
    // Cancellation is checked only here, before main starts; a cancelled operation still becomes
    // finished and still runs its completion.
    if (!cancelled_) {
        executing_ = true;
        main();
        executing_ = false;
    }
    Task completion;
    {
        std::lock_guard lock(mutex_);
        // The completion is moved out under the lock and called after waiters are notified and the
        // lock is released, so it runs at most once and may call back into this operation.
        completion = std::move(completion_);
        finished_ = true;
    }
    finishedCond_.notify_all();
    if (completion)
        completion();
}

// ---- OperationQueue ----

OperationQueue::OperationQueue(int maxConcurrent) : maxConcurrent_(maxConcurrent < 1 ? 1 : maxConcurrent)
{
}

OperationQueue::~OperationQueue()
{
    // Cancelled pending operations are still taken and run by workers, which skip their main but
    // fire completions, because a worker exits only when pending_ is empty.
    cancelAll();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(operation));
    // maxConcurrent_ is at least 1, so the first add always starts a worker; workers here never
    // retire, so their count only grows up to the cap.
    if (idleWorkers_ == 0 && static_cast<int>(workers_.size()) < maxConcurrent_)
        workers_.emplace_back([this] { workerLoop(); });
    else
        wake_.notify_one();
}

std::shared_ptr<Operation> OperationQueue::addOperation(Task block)
{
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::cancelAll()
{
    std::lock_guard lock(mutex_);
    for (auto &op : pending_)
        op->cancel();
    // cancel() does not stop an operation already in run, since run checks the flag only before
    // main.
    for (auto &op : running_)
        op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return pending_.empty() && running_.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return pending_.empty() && running_.empty(); });
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(mutex_);
    return pending_.size() + running_.size();
}

void OperationQueue::workerLoop()
{
    runThreadStartHook();
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        --idleWorkers_;
        if (pending_.empty())
            return;  // stopping
        auto op = std::move(pending_.front());
        pending_.pop_front();
        // The operation stays in running_ while it runs, so operationCount and the waits still
        // count it.
        running_.push_back(op);
        lock.unlock();
        op->run();
        lock.lock();
        std::erase(running_, op);
        idle_.notify_all();
    }
}

}  // namespace platform
