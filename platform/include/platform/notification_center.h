// Named in-process notifications with synchronous delivery on the posting thread.
//
// Threads. Any thread may add, remove and post. A removal returns only once no other thread is
// inside a call of the removed observers, so whatever a handler uses may be destroyed right
// after removing it (a handler need not capture weakly for that). A call on the removing thread
// itself (a handler removing itself or another observer of its post) is not waited for.
#pragma once

#include <any>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The application's life-cycle and device notifications.
inline constexpr const char *kWillResignActiveNotification = "application.willResignActive";
inline constexpr const char *kDidEnterBackgroundNotification = "application.didEnterBackground";
inline constexpr const char *kWillEnterForegroundNotification = "application.willEnterForeground";
inline constexpr const char *kDidBecomeActiveNotification = "application.didBecomeActive";
/// Posted once as the program ends, on the main thread, before its screens go.
inline constexpr const char *kWillTerminateNotification = "application.willTerminate";
inline constexpr const char *kOrientationDidChangeNotification = "device.orientationDidChange";

struct Notification {
    std::string name;
    std::any object;
};

class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const Notification &)>;

    /// The centre of the current services (the process's own unless one was installed).
    static std::shared_ptr<NotificationCenter> shared();

    /// `owner` groups observers for removeAll(); it is never dereferenced.
    Token addObserver(const std::string &name, const void *owner, Handler handler);
    /// Ends the observer: it is called no more, and calls of it running on other threads have
    /// returned when this returns.
    void removeObserver(Token token);
    /// removeObserver for every observer of `owner`.
    void removeAll(const void *owner);
    /// Calls the observers of `name` in the order they were added, on this thread, before it
    /// returns. An observer removed during the post (by another observer) is not called.
    void post(const std::string &name, std::any object = {});
    std::size_t observerCount(const std::string &name) const;

private:
    struct Entry {
        Token token;
        std::string name;
        const void *owner;
        Handler handler;
        bool removed = false;  // guarded by mutex_
        std::vector<std::thread::id> runningOn;  // guarded by mutex_: one id per call in flight
    };

    /// Removes the entries `match` picks and waits for their calls on other threads.
    template <class Match>
    void removeWhere(Match match);

    mutable std::mutex mutex_;  // guards entries_, nextToken_, removing_ and the Entry fields
    std::condition_variable callEnded_;
    std::vector<std::shared_ptr<Entry>> entries_;
    // Threads waiting in a removal. Their own calls in flight are not waited for: two handlers
    // removing each other on two threads would otherwise wait for each other for ever.
    std::vector<std::thread::id> removing_;
    Token nextToken_ = 1;
};

/// Observes `name` on `center` for `target`, held weakly: the member `action` runs while the
/// target lives. The target is the observer's owner, so `center.removeAll(target.get())` ends it.
template <class T>
NotificationCenter::Token addWeakObserver(NotificationCenter &center, const char *name, const std::shared_ptr<T> &target,
                                          void (T::*action)())
{
    std::weak_ptr<T> weak = target;
    return center.addObserver(name, target.get(), [weak, action](const Notification &) {
        if (auto strong = weak.lock())
            ((*strong).*action)();
    });
}

/// The same on the installed centre.
template <class T>
NotificationCenter::Token addWeakObserver(const char *name, const std::shared_ptr<T> &target, void (T::*action)())
{
    return addWeakObserver(*NotificationCenter::shared(), name, target, action);
}

}  // namespace platform
