// Named in-process notifications.
#include <platform/notification_center.h>

#include <platform/services.h>

#include <algorithm>
#include <chrono>

namespace platform {

std::shared_ptr<NotificationCenter> NotificationCenter::shared()
{
    return Services::resolve(&Services::notificationCenter, [] {
        // The process's own centre is never destroyed: observers may leave during exit, after
        // static destructors ran, and after a fixture uninstalled the value that held it.
        static const auto *const center = new std::shared_ptr<NotificationCenter>(std::make_shared<NotificationCenter>());
        // Each call returns a copy of the same never-freed shared pointer.
        return *center;
    });
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string &name, const void *owner,
                                                          Handler handler)
{
    std::lock_guard lock(mutex_);
    // Entries are shared pointers so post can keep calling one after a removal erases it from
    // entries_; tokens count up from nextToken_.
    auto entry = std::make_shared<Entry>(Entry{nextToken_++, name, owner, std::move(handler), false, {}});
    entries_.push_back(entry);
    return entry->token;
}

template <class Match>
void NotificationCenter::removeWhere(Match match)
{
    // Marks each matching entry removed, so posts that already snapshotted it skip it, erases it,
    // then blocks until no other thread is still inside one of its handlers.
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Entry>> gone;
    std::erase_if(entries_, [&](const auto &e) {
        if (!match(*e))
            return false;
        e->removed = true;
        gone.push_back(e);
        return true;
    });
    // The calling thread is not waited for, so a handler may remove itself, and neither is a
    // thread that is itself removing, so two removers whose handlers run on each other's threads
    // do not wait forever.
    const auto mustWait = [&] {
        for (const auto &e : gone)
            for (std::thread::id t : e->runningOn)
                if (t != self && std::find(removing_.begin(), removing_.end(), t) == removing_.end())
                    return true;
        return false;
    };
    if (!mustWait())
        return;
    removing_.push_back(self);
    callEnded_.notify_all();  // a remover waiting for this thread's call stops waiting
    while (mustWait())
        callEnded_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    removing_.erase(std::find(removing_.begin(), removing_.end(), self));
}

void NotificationCenter::removeObserver(Token token)
{
    removeWhere([token](const Entry &e) { return e.token == token; });
}

void NotificationCenter::removeAll(const void *owner)
{
    removeWhere([owner](const Entry &e) { return e.owner == owner; });
}

void NotificationCenter::post(const std::string &name, std::any object)
{
    const std::thread::id self = std::this_thread::get_id();
    // Matching entries are snapshotted under the lock and called outside it, one at a time in
    // registration order.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto &e : entries_)
            if (e->name == name)
                targets.push_back(e);
    }
    Notification note{name, std::move(object)};
    for (const auto &e : targets) {
        {
            std::lock_guard lock(mutex_);
            if (e->removed)
                continue;
            e->runningOn.push_back(self);  // a removal now waits for this call
        }
        // Leave's destructor takes this thread back out of runningOn and wakes removers even if
        // the handler throws; one id is erased per call, so nested posts on the same thread stay
        // balanced.
        struct Leave {
            NotificationCenter *center;
            Entry *entry;
            std::thread::id self;
            ~Leave()
            {
                std::lock_guard lock(center->mutex_);
                auto &ids = entry->runningOn;
                ids.erase(std::find(ids.begin(), ids.end(), self));
                center->callEnded_.notify_all();
            }
        } leave{this, e.get(), self};
        e->handler(note);  // never under the lock: handlers add and remove observers
    }
}

std::size_t NotificationCenter::observerCount(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    // An entry removed while its handler still runs is no longer counted.
    return std::count_if(entries_.begin(), entries_.end(), [&](const auto &e) { return e->name == name; });
}

}  // namespace platform
