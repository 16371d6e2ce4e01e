// The hand-over between the threads of one video export: bounded queues that share one failure.
//
// Decoding, stitching and encoding run on threads of their own, each stage taking its work from
// the queue before it and handing the result to the queue after it. A queue holds at most a few
// items, so a fast stage waits for a slow one instead of piling up frames. The first stage that
// fails (or sees a stop) records its result; from then on every push and pop of every queue of the
// run gives false at once, so each stage returns and the run can unwind, whichever stage failed
// and wherever the others were waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace pano {

/// The result the stages of one run share: 0 until a stage fails, then the first failure's code.
class StageControl {
public:
    /// Records `code` (not 0) unless a failure came first, and wakes every waiting stage.
    void fail(int code)
    {
        {
            std::lock_guard lock(mutex_);
            if (failure_ == 0)
                failure_ = code;
        }
        changed_.notify_all();
    }

    /// 0, or the first failure's code.
    int failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    template <class T>
    friend class StageQueue;

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // an item, a free place, a close or a failure
    int failure_ = 0;                  // guarded by mutex_
};

/// A first-in first-out queue of at most `capacity` items between two stages of a run.
template <class T>
class StageQueue {
public:
    StageQueue(StageControl &control, size_t capacity) : control_(control), capacity_(capacity ? capacity : 1) {}

    /// Waits for a free place and appends `item`. False (the item is dropped) once the run failed.
    bool push(T &&item)
    {
        std::unique_lock lock(control_.mutex_);
        control_.changed_.wait(lock, [&] { return control_.failure_ != 0 || items_.size() < capacity_; });
        if (control_.failure_ != 0)
            return false;
        items_.push_back(std::move(item));
        lock.unlock();
        control_.changed_.notify_all();
        return true;
    }

    /// Waits for an item and moves it to `*item`. False once the run failed (what is queued is
    /// left), or when the producer closed the queue and every item was taken.
    bool pop(T *item)
    {
        std::unique_lock lock(control_.mutex_);
        control_.changed_.wait(lock, [&] { return control_.failure_ != 0 || !items_.empty() || closed_; });
        if (control_.failure_ != 0 || items_.empty())
            return false;
        *item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        control_.changed_.notify_all();
        return true;
    }

    /// The producer's last word: nothing more comes.
    void close()
    {
        {
            std::lock_guard lock(control_.mutex_);
            closed_ = true;
        }
        control_.changed_.notify_all();
    }

private:
    StageControl &control_;
    const size_t capacity_;
    std::deque<T> items_;  // guarded by control_.mutex_
    bool closed_ = false;  // guarded by control_.mutex_
};

}  // namespace pano
