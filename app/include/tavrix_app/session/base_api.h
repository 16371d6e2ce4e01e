// The wrappers' common base and the guard each wrapper keeps around its library object.
//
// A wrapper borrows one object of a library session (the session owns it). Calls are counted
// in and out; releaseParam() stops new ones, waits until none is inside and forgets the
// object, so once it returns the session may be deleted. A wrapper is
// released once and stays inert: every later call gives the method's neutral result. The wait
// has no bound of its own: the session object's teardown bounds it, by shutting the library
// session's connections when the calls inside have not ended within a short grace.
//
// Every call reaches the camera (or may wait on a lock held across an exchange), so none is made
// on the UI thread: call() and with() stop the program naming the wrapper method when one is (see
// platform/ui_thread.h); screens run them on a queue and finish on main. The releases run inside
// the session object's teardown, which makes the same check.
#pragma once

#include <platform/ui_thread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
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

/// A borrowed library object behind a guard that counts the calls inside it.
template <class T>
class LibraryObjectGuard {
public:
    explicit LibraryObjectGuard(T *object) : object_(object) {}

    /// f(T&) with the call counted; `neutral` when there is no object (or it is being released).
    /// Not on the UI thread: `where` names the wrapper method the check reports.
    template <class R, class F>
    R call(R neutral, F &&f, const char *where = __builtin_FUNCTION()) const
    {
        platform::checkCameraCallOffUiThread(where);
        return local(std::move(neutral), std::forward<F>(f));
    }

    /// call() for a library call that sends the camera nothing and waits on no lock held across an
    /// exchange: the listener registry, the frame pulls (they only try the frame locks, which a
    /// stream's stop and seek hold through their exchanges, and answer "try again"), the activity
    /// flags, the library's settings, a download's cancel. Any thread, the UI thread included. The
    /// stream's format and contents queries wait for those locks: they go through call().
    template <class R, class F>
    R local(R neutral, F &&f) const
    {
        T *object = enter();
        if (!object)
            return neutral;
        Leave leave{this};
        return std::forward<F>(f)(*object);
    }

    /// f(T&) with the call counted; false (f not run) when there is no object. Not on the UI thread.
    template <class F>
    bool with(F &&f, const char *where = __builtin_FUNCTION()) const
    {
        platform::checkCameraCallOffUiThread(where);
        T *object = enter();
        if (!object)
            return false;
        Leave leave{this};
        std::forward<F>(f)(*object);
        return true;
    }

    bool holds() const
    {
        std::lock_guard lock(mutex_);
        return object_ != nullptr && !released_;
    }

    /// The object for the releasing thread's last calls before release(); null when none.
    /// Only the wrapper's own releaseParam uses it: no one else clears the object meanwhile.
    T *forRelease() const
    {
        std::lock_guard lock(mutex_);
        return object_;
    }

    /// Stops new calls, waits for the running ones and forgets the object. `interrupt` runs
    /// (without the lock, repeatedly until no call is inside) to end a call that would run long.
    template <class F>
    void release(F &&interrupt)
    {
        std::unique_lock lock(mutex_);
        released_ = true;  // readers stop entering, so the wait below ends
        while (active_ > 0) {
            lock.unlock();
            interrupt();
            lock.lock();
            left_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(20),
                             [&] { return active_ == 0; });
        }
        object_ = nullptr;
    }
    void release()
    {
        release([] {});
    }

private:
    struct Leave {
        const LibraryObjectGuard *guard;
        ~Leave()
        {
            std::lock_guard lock(guard->mutex_);
            if (--guard->active_ == 0)
                guard->left_.notify_all();
        }
    };
    T *enter() const
    {
        std::lock_guard lock(mutex_);
        if (!object_ || released_)
            return nullptr;
        ++active_;
        return object_;  // stays valid: release() waits for active_ to reach 0 before clearing it
    }

    mutable std::mutex mutex_;  // guards object_, released_, active_
    mutable std::condition_variable left_;
    T *object_;
    bool released_ = false;
    mutable int active_ = 0;
};

}  // namespace tavrix
