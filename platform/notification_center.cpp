// Named in-process notifications.
#include <platform/notification_center.h>

#include <algorithm>

namespace platform {

NotificationCenter &NotificationCenter::shared()
{
    // Never destroyed: observers may leave during exit, after static destructors ran.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string &name, const void *owner,
                                                          Handler handler)
{
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>(Entry{nextToken_++, name, owner, std::move(handler)});
    entries_.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto &e) {
        if (e->token != token)
            return false;
        e->removed = true;
        return true;
    });
}

void NotificationCenter::removeAll(const void *owner)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto &e) {
        if (e->owner != owner)
            return false;
        e->removed = true;
        return true;
    });
}

void NotificationCenter::post(const std::string &name, std::any object)
{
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
        }
        e->handler(note);  // never under the lock: handlers add and remove observers
    }
}

std::size_t NotificationCenter::observerCount(const std::string &name) const
{
    std::lock_guard lock(mutex_);
    return std::count_if(entries_.begin(), entries_.end(), [&](const auto &e) { return e->name == name; });
}

}  // namespace platform
