// The application's replaceable services as one value: clock, main queue, global queues, user
// defaults, app settings, photo library, notifier, URL opener, sound player, network info, motion
// source, text measurer and notification centre; and, in tests, the storage faults to make.
//
// `main` (or a test fixture) builds the value and installs it once, before any thread starts;
// installing again while one is current is refused, so nothing replaces a service under a
// running thread. A fixture uninstalls in its tear-down before the next one installs. The
// accessors (`MainQueue::shared()` and the like) read the current value and hand out owning
// pointers: a caller keeps what it got alive however long it uses it.
//
// A member left empty is made on first use (the system's own service, or none for the photo
// library and the notifier), so a test builds only the services it replaces. The global queues
// and the notification centre made that way are the process's own and are never destroyed: late
// workers may still post to them after a fixture has uninstalled its value. Global queues that
// a fixture installs itself must have finished their tasks (waitIdle) before it uninstalls.
//
// The current value is not destroyed at exit (late destructors and the global queues' workers
// may still use it); the user defaults are flushed by an exit handler.
#pragma once

#include <platform/ui/device.h>

#include <functional>
#include <memory>
#include <string>

namespace platform {

class Clock;
class MainQueue;
class GlobalQueues;
class NotificationCenter;
class UserDefaults;
class AppSettings;
class PhotoLibrary;
class Notifier;
class SoundPlayer;
class NetworkInfo;
class FaultPoints;
namespace share {
class UrlOpener;
}
namespace motion {
class MotionSource;
}
namespace ui {
class TextMeasurer;
struct AnimationRecord;
}

struct Services {
    // Declared first so they go last: the other services may post to the main queue and notify as
    // they go.
    std::shared_ptr<Clock> clock;
    std::shared_ptr<MainQueue> mainQueue;
    std::shared_ptr<NotificationCenter> notificationCenter;
    std::shared_ptr<UserDefaults> userDefaults;
    std::shared_ptr<AppSettings> appSettings;
    std::shared_ptr<PhotoLibrary> photoLibrary;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<share::UrlOpener> urlOpener;
    std::shared_ptr<SoundPlayer> soundPlayer;
    std::shared_ptr<NetworkInfo> networkInfo;
    std::shared_ptr<motion::MotionSource> motionSource;
    std::shared_ptr<ui::TextMeasurer> textMeasurer;
    /// The storage faults the file layer's check points make (fault_points.h); empty: none.
    std::shared_ptr<FaultPoints> faultPoints;
    // Declared last so they go first: their tasks may use any service above.
    std::shared_ptr<GlobalQueues> globalQueues;
    /// Runs at the start of every worker thread the queues make while this value is current (the
    /// application sets up its per-thread crash stack there); empty: nothing runs.
    std::function<void()> threadStartHook;
    /// Receives (screen id, event name) for every life-cycle event a screen sends while this value
    /// is current (tests check the order); empty: nothing is recorded.
    std::function<void(const std::string &screenId, const char *event)> lifecycleRecorder;
    /// Receives the record of every view animation started while this value is current (tests
    /// check durations and names); empty: nothing is recorded or kept.
    std::function<void(const ui::AnimationRecord &record)> animationRecorder;
    /// What kind of device the interface is laid out for (the desktop counts as a pad).
    ui::InterfaceIdiom interfaceIdiom = ui::InterfaceIdiom::Pad;

    /// Makes `services` the process's current value. Throws std::logic_error when a value is
    /// already current (installed, or made by an accessor used before): uninstall first.
    static void install(Services services);
    /// Drops the current value; what callers still hold stays alive with them.
    static void uninstall();
    /// The current value (an empty one when nothing was installed or used yet).
    static std::shared_ptr<const Services> current();

    /// The member of the current value, made by `make` when empty (and kept when `make` gives
    /// one). The accessors of the individual services are built on this.
    template <typename T, typename Make> static std::shared_ptr<T> resolve(std::shared_ptr<T> Services::*member,
                                                                           Make make);

private:
    // Changes a copy of the current value under the process lock and makes the copy current:
    // readers keep the value they got unchanged.
    static void update(const std::function<void(Services &)> &change);
};

template <typename T, typename Make>
std::shared_ptr<T> Services::resolve(std::shared_ptr<T> Services::*member, Make make)
{
    if (auto found = (*current()).*member)
        return found;
    // Made outside the lock: a service's constructor may use another service.
    std::shared_ptr<T> made = make();
    if (!made)
        return made;
    std::shared_ptr<T> result;
    update([&](Services &s) {
        if (!(s.*member))
            s.*member = made;  // else another thread was first: its service stays
        result = s.*member;
    });
    return result;
}

}  // namespace platform
