// Background queues: the elastic global pool, serial queues and operation queues.
//
// Camera calls block for seconds, so the global pool grows: a task that finds every worker busy
// gets a new worker (up to a cap) and workers idle for a while exit. Priority orders the backlog.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/clock.h>

namespace platform {

using Task = std::function<void()>;

enum class QueuePriority { Low = 0, Default = 1, High = 2 };

class GlobalQueues {
public:
    static constexpr std::size_t kMaxWorkers = 64;

    explicit GlobalQueues(std::size_t maxWorkers = kMaxWorkers,
                          Duration idleExit = std::chrono::seconds(2));
    ~GlobalQueues();  // waits for the running tasks, drops the backlog
    GlobalQueues(const GlobalQueues &) = delete;
    GlobalQueues &operator=(const GlobalQueues &) = delete;

    /// The pool of the current services (the process's own unless one was installed).
    static std::shared_ptr<GlobalQueues> shared();

    void async(QueuePriority priority, Task task);
    void async(Task task) { async(QueuePriority::Default, std::move(task)); }
    /// Returns when no task is queued or running.
    void waitIdle();
    std::size_t workerCount() const;
    /// Takes no more tasks, drops the backlog and joins the workers once their running tasks
    /// are done. The destructor does this; the process's own pool, never destroyed, does it at
    /// exit, so no finished worker is left unjoined.
    void stopAndJoin();

private:
    struct Worker {
        std::thread thread;
        bool exited = false;
    };
    void workerLoop(std::list<Worker>::iterator self);
    void reapLocked(std::vector<std::thread> &out);

    const std::size_t maxWorkers_;
    const Duration idleExit_;

    mutable std::mutex mutex_;  // guards every field below
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> backlog_[3];
    std::list<Worker> workers_;
    std::size_t liveWorkers_ = 0;
    std::size_t idleWorkers_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

/// Runs its tasks one after the other, in order, on one thread of its own.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();  // runs the queued tasks, then joins
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &label() const { return label_; }
    void async(Task task);
    /// Runs `task` on the queue and returns when it has run (never call it from the queue).
    void sync(Task task);
    void waitIdle();

private:
    void loop();

    const std::string label_;
    std::mutex mutex_;  // guards tasks_, busy_, stopping_
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started after the fields it uses
};

/// One piece of work for an OperationQueue. A cancelled operation that has not started never
/// runs its main(); its completion still runs once it is finished.
class Operation {
public:
    virtual ~Operation() = default;

    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }
    /// Runs on the worker after main() (or instead of it when cancelled first).
    void setCompletion(Task completion);
    /// Bounded wait for the end; false when `timeout` passed first.
    bool waitUntilFinished(Duration timeout);

protected:
    virtual void main() = 0;

private:
    friend class OperationQueue;
    void run();

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;  // guards completion_
    std::condition_variable finishedCond_;
    Task completion_;
};

class BlockOperation : public Operation {
public:
    explicit BlockOperation(Task block) : block_(std::move(block)) {}

protected:
    void main() override { block_(); }

private:
    Task block_;
};

class OperationQueue {
public:
    explicit OperationQueue(int maxConcurrent = 1);
    ~OperationQueue();  // cancels what has not started and joins the workers
    OperationQueue(const OperationQueue &) = delete;
    OperationQueue &operator=(const OperationQueue &) = delete;

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperation(Task block);
    void cancelAll();
    void waitUntilAllOperationsAreFinished();
    /// As above, for at most `limit`; true when every operation has finished.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds limit);
    std::size_t operationCount() const;

private:
    void workerLoop();

    const int maxConcurrent_;
    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Operation>> pending_;
    std::vector<std::shared_ptr<Operation>> running_;
    std::vector<std::thread> workers_;
    int idleWorkers_ = 0;
    bool stopping_ = false;
};

}  // namespace platform
