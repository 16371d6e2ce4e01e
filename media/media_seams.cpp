// The media layer's current seams.
#include <media/media_seams.h>

#include <tavrix_app/shell/app_context.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tavrix {
namespace {

// Never destroyed at exit: the global queues' late workers may still read the value.
struct Slot {
    std::mutex mutex;  // guards value
    std::shared_ptr<const MediaSeams> value;
};

Slot &slot()
{
    static Slot *const s = new Slot;
    return *s;
}

// The installed value, or the empty one.
std::shared_ptr<const MediaSeams> installedSeams()
{
    static const auto *const empty = new std::shared_ptr<const MediaSeams>(std::make_shared<const MediaSeams>());
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    return s.value ? s.value : *empty;
}

}  // namespace

void MediaSeams::install(MediaSeams seams)
{
    auto value = std::make_shared<const MediaSeams>(std::move(seams));
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    if (s.value)
        throw std::logic_error("media seams installed while others are current");
    s.value = std::move(value);
}

void MediaSeams::uninstall()
{
    std::shared_ptr<const MediaSeams> gone;  // released after the lock: a seam's destructor may read the value
    Slot &s = slot();
    std::lock_guard lock(s.mutex);
    gone.swap(s.value);
}

std::shared_ptr<const MediaSeams> MediaSeams::current() { return installedSeams(); }

std::shared_ptr<const MediaSeams> mediaSeamsOf(const AppContext &context)
{
    if (!context.mediaSeams)
        contextPartMissing("media seams");
    return context.mediaSeams;
}

void operationSleep(const MediaSeams &seams, platform::Duration duration)
{
    if (seams.operationSleeper)
        seams.operationSleeper(duration);
    else
        std::this_thread::sleep_for(duration);
}

void albumLoadStarts(const MediaSeams &seams, const std::string &name)
{
    if (seams.albumLoadStarts)
        seams.albumLoadStarts(name);
}

void cameraTransferStarts(const MediaSeams &seams, const std::string &name)
{
    if (seams.cameraTransferStarts)
        seams.cameraTransferStarts(name);
}

}  // namespace tavrix
