// The process's current services.
#include <platform/services.h>

#include <platform/user_defaults.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

// The current value is never destroyed at exit: services in use by late destructors (a screen
// that leaves through the main queue) and by the immortal global queues' workers stay whole.
// What must reach the disk at exit is flushed by an exit handler instead.
struct Slot {
    std::mutex mutex;  // guards value
    std::shared_ptr<const Services> value;
};

Slot &slot()
{
    static Slot *const s = new Slot;
    return *s;
}

void flushAtExit()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            if (auto defaults = Services::current()->userDefaults)
                defaults->flush();
        });
    });
}

}  // namespace

void Services::install(Services services)
{
    auto value = std::make_shared<const Services>(std::move(services));
    flushAtExit();
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    if (s.value)
        throw std::logic_error("services installed while others are current");
    s.value = std::move(value);
}

void Services::uninstall()
{
    std::shared_ptr<const Services> gone;  // released after the lock: destructors may use services
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    gone.swap(s.value);
}

std::shared_ptr<const Services> Services::current()
{
    static const auto *const empty = new std::shared_ptr<const Services>(std::make_shared<const Services>());
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    return s.value ? s.value : *empty;
}

void Services::update(const std::function<void(Services &)> &change)
{
    flushAtExit();
    std::shared_ptr<const Services> old;  // released after the lock
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    auto copy = s.value ? std::make_shared<Services>(*s.value) : std::make_shared<Services>();
    change(*copy);
    old = std::exchange(s.value, std::move(copy));
}

}  // namespace platform
