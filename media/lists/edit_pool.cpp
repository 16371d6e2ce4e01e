// The self-locking edit pool.
#include <media/lists/edit_pool.h>

#include <algorithm>

namespace tavrix {

// Each method takes `mutex_` for its whole body and hands back values, never references into
// `items_`.
std::size_t EditPool::size() const
{
    std::lock_guard lock(mutex_);
    return items_.size();
}

// Returns a copy, so callers can iterate without holding the lock.
std::vector<MediaPtr> EditPool::snapshot() const
{
    std::lock_guard lock(mutex_);
    return items_;
}

std::size_t EditPool::toggle(const MediaPtr &item)
{
    // A null item changes nothing and returns the current size. `size()` takes the lock itself, so
    // it is called before this method locks.
    if (!item)
        return size();
    std::lock_guard lock(mutex_);
    // Toggles membership: an item already present is unmarked and removed, and an absent one is
    // marked and appended. `isSelected` is written under the pool's lock.
    if (auto it = std::find(items_.begin(), items_.end(), item); it != items_.end()) {
        item->isSelected = false;
        items_.erase(it);
    } else {
        item->isSelected = true;
        items_.push_back(item);
    }
    return items_.size();
}

void EditPool::assign(std::vector<MediaPtr> items)
{
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

MediaPtr EditPool::takeLast()
{
    std::lock_guard lock(mutex_);
    if (items_.empty())
        return nullptr;
    MediaPtr item = std::move(items_.back());
    items_.pop_back();
    return item;
}

MediaPtr EditPool::last() const
{
    std::lock_guard lock(mutex_);
    return items_.empty() ? nullptr : items_.back();
}

void EditPool::removeLast()
{
    std::lock_guard lock(mutex_);
    if (!items_.empty())
        items_.pop_back();
}

void EditPool::clear()
{
    std::lock_guard lock(mutex_);
    items_.clear();
}

}  // namespace tavrix
