// The edit pool of a media list: the items marked in edit mode, which download, delete and share
// take. It locks itself, so the grid (main thread) and the jobs that consume it (workers) share
// it through these operations only; a job takes items from its end, so callers see it emptied.
#pragma once

#include <media/items/common_media.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace tavrix {

class EditPool {
public:
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    /// A copy of the items in pool order.
    std::vector<MediaPtr> snapshot() const;
    /// Removes the item when present (clearing its mark), else appends it (marking it);
    /// returns the new size.
    std::size_t toggle(const MediaPtr &item);
    /// Replaces the contents (select-all), marking nothing: callers mark the items.
    void assign(std::vector<MediaPtr> items);
    /// The last item, removed from the pool; null when empty.
    MediaPtr takeLast();
    /// The last item, left in the pool; null when empty.
    MediaPtr last() const;
    /// Drops the last item (nothing when empty).
    void removeLast();
    void clear();

private:
    mutable std::mutex mutex_;  // guards items_
    std::vector<MediaPtr> items_;
};

}  // namespace tavrix
