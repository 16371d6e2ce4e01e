// The wrappers' common base and the guard each wrapper keeps around its library object.
//
// A wrapper borrows one object of a library session (the session owns it). Calls take the
// guard shared; releaseParam() takes it exclusively and forgets the object, so once it returns
// no call is inside the library object any more and the session may be deleted. A wrapper is
// released once and stays inert: every later call gives the method's neutral result.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>

class WcamSession;

namespace tavrix {

/// The wrappers' own result for a call without a library object (the library never returns it).
inline constexpr int kNoLibraryObject = -102;

class BaseAPI {
public:
    virtual ~BaseAPI() = default;
    /// Forgets the library object; afterwards every method gives its neutral result.
    virtual void releaseParam() {}
};

/// A borrowed library object behind a shared guard.
template <class T>
class LibraryObjectGuard {
public:
    explicit LibraryObjectGuard(T *object) : object_(object) {}

    /// f(T&) under the shared guard; `neutral` when there is no object (or it is being released).
    template <class R, class F>
    R call(R neutral, F &&f) const
    {
        // Readers stop entering once a release began, so the release never waits behind a
        // stream of new calls.
        if (released_.load(std::memory_order_acquire))
            return neutral;
        std::shared_lock lock(mutex_);
        if (!object_ || released_.load(std::memory_order_acquire))
            return neutral;
        return std::forward<F>(f)(*object_);
    }

    /// f(T&) under the shared guard; false (f not run) when there is no object.
    template <class F>
    bool with(F &&f) const
    {
        return call(false, [&](T &object) {
            std::forward<F>(f)(object);
            return true;
        });
    }

    bool holds() const
    {
        std::shared_lock lock(mutex_);
        return object_ != nullptr && !released_.load(std::memory_order_acquire);
    }

    /// The object for the releasing thread's last calls before release(); null when none.
    /// Only the wrapper's own releaseParam uses it: no one else clears the object meanwhile.
    T *forRelease() const
    {
        std::shared_lock lock(mutex_);
        return object_;
    }

    /// Stops new calls, then waits for the running ones and forgets the object. `interrupt`
    /// runs (repeatedly, until the guard is free) to end a call that would otherwise run long.
    template <class F>
    void release(F &&interrupt)
    {
        released_.store(true, std::memory_order_release);
        while (!mutex_.try_lock_for(std::chrono::milliseconds(20)))
            interrupt();
        object_ = nullptr;
        mutex_.unlock();
    }
    void release()
    {
        release([] {});
    }

private:
    mutable std::shared_timed_mutex mutex_;  // guards object_
    T *object_;
    std::atomic<bool> released_{false};
};

}  // namespace tavrix
