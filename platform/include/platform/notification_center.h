// Named in-process notifications with synchronous delivery on the posting thread.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// The application's life-cycle and device notifications.
inline constexpr const char *kWillResignActiveNotification = "application.willResignActive";
inline constexpr const char *kDidEnterBackgroundNotification = "application.didEnterBackground";
inline constexpr const char *kWillEnterForegroundNotification = "application.willEnterForeground";
inline constexpr const char *kDidBecomeActiveNotification = "application.didBecomeActive";
inline constexpr const char *kOrientationDidChangeNotification = "device.orientationDidChange";

struct Notification {
    std::string name;
    std::any object;
};

class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const Notification &)>;

    static NotificationCenter &shared();

    /// `owner` groups observers for removeAll(); it is never dereferenced.
    Token addObserver(const std::string &name, const void *owner, Handler handler);
    void removeObserver(Token token);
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
    };

    mutable std::mutex mutex_;  // guards entries_, nextToken_ and Entry::removed
    std::vector<std::shared_ptr<Entry>> entries_;
    Token nextToken_ = 1;
};

/// Observes `name` for `target`, held weakly: the member `action` runs while the target lives.
/// The target is the observer's owner, so `removeAll(target.get())` ends it.
template <class T>
NotificationCenter::Token addWeakObserver(const char *name, const std::shared_ptr<T> &target, void (T::*action)())
{
    std::weak_ptr<T> weak = target;
    return NotificationCenter::shared().addObserver(name, target.get(), [weak, action](const Notification &) {
        if (auto strong = weak.lock())
            ((*strong).*action)();
    });
}

}  // namespace platform
