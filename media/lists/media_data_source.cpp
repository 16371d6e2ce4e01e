// The shown-list state and reads shared by the album and camera lists.
#include <media/lists/media_data_source.h>

#include <algorithm>

namespace tavrix {

// `shown_` is replaced whole under `mutex_`, never resized in place, so a caller holding the
// returned pointer keeps a consistent list while a new one is offered.
std::shared_ptr<const std::vector<DateGroupPtr>> GroupedMediaList::shown() const
{
    std::lock_guard lock(mutex_);
    return shown_;
}

std::uint64_t GroupedMediaList::getGroupCount() { return shown()->size(); }

// An out-of-range section gives 0. Each reader takes its own snapshot, so two calls can see
// different lists.
std::uint64_t GroupedMediaList::getMediaCountBySection(std::uint64_t section)
{
    auto groups = shown();
    return section < groups->size() ? (*groups)[section]->mediaSet.size() : 0;
}

std::string GroupedMediaList::getMediaSetDateBySection(std::uint64_t section)
{
    auto groups = shown();
    return section < groups->size() ? (*groups)[section]->dateString : std::string();
}

// Returns null when either the section or the position is out of range.
MediaPtr GroupedMediaList::getMediaByPosition(std::uint64_t position, std::uint64_t section)
{
    auto groups = shown();
    if (section >= groups->size())
        return nullptr;
    const auto &set = (*groups)[section]->mediaSet;
    return position < set.size() ? set[position] : nullptr;
}

std::vector<MediaPtr> GroupedMediaList::getMediaList()
{
    std::vector<MediaPtr> all;
    for (const auto &group : *shown())
        all.insert(all.end(), group->mediaSet.begin(), group->mediaSet.end());
    return all;
}

// `latest_` is set on every offer, even one the observer refused, so this list can be newer than
// the shown one; it falls back to `shown_` after a clear or reset.
std::vector<MediaPtr> GroupedMediaList::latestMediaList()
{
    std::shared_ptr<const std::vector<DateGroupPtr>> groups;
    {
        std::lock_guard lock(mutex_);
        groups = latest_ ? latest_ : shown_;
    }
    std::vector<MediaPtr> all;
    for (const auto &group : *groups)
        all.insert(all.end(), group->mediaSet.begin(), group->mediaSet.end());
    return all;
}

// This is the count passed with the last accepted offer, not recounted; `clearData` leaves it
// unchanged.
std::uint64_t GroupedMediaList::getMediaCount()
{
    std::lock_guard lock(mutex_);
    return totalCount_;
}

void GroupedMediaList::clearData()
{
    std::lock_guard lock(mutex_);
    shown_ = std::make_shared<std::vector<DateGroupPtr>>();
    latest_.reset();
}

MediaPtr GroupedMediaList::getSelected()
{
    std::lock_guard lock(mutex_);
    return selected_;
}

void GroupedMediaList::setSelected(MediaPtr item)
{
    std::lock_guard lock(mutex_);
    selected_ = std::move(item);
}

void GroupedMediaList::setOnDataSourceChange(std::shared_ptr<IDataSourceChange> observer)
{
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::shared_ptr<IDataSourceChange> GroupedMediaList::changeDelegate()
{
    std::lock_guard lock(mutex_);
    return observer_;
}

std::uint64_t GroupedMediaList::changeEditPool(const MediaPtr &item) { return editPool_.toggle(item); }

// Selecting marks every shown item and fills the pool with all of them, while deselecting empties
// it. The observer is called with no lock held.
void GroupedMediaList::setAllSelected(bool selected)
{
    std::vector<MediaPtr> marked;
    for (const auto &group : *shown()) {
        group->selectAll(selected);
        if (selected)
            marked.insert(marked.end(), group->mediaSet.begin(), group->mediaSet.end());
    }
    editPool_.assign(std::move(marked));
    if (auto observer = changeDelegate())
        observer->notifyDataSourceChange();
}

std::vector<DateGroupPtr> GroupedMediaList::groupByDay(const std::vector<std::pair<std::string, MediaPtr>> &items)
{
    std::vector<DateGroupPtr> groups;
    for (const auto &entry : items) {
        const std::string &day = entry.first;
        const MediaPtr &item = entry.second;
        // Linear search by day string. Groups start in first-seen order: keys A, B, A give two
        // groups, with A holding two items. They are then sorted inside and across groups.
        auto it = std::find_if(groups.begin(), groups.end(), [&](const DateGroupPtr &g) { return g->dateString == day; });
        if (it == groups.end()) {
            groups.push_back(std::make_shared<DateMediaSetBean>());
            groups.back()->dateString = day;
            it = groups.end() - 1;
        }
        (*it)->addMedia(item);
    }
    for (auto &group : groups)
        group->sortByDate();
    sortGroupsNewestFirst(groups);
    return groups;
}

// With no observer, or one that refuses, only `latest_` changes and false is returned without a
// notification. `shown_` and the count change together under the lock. The notification comes
// after the lock is released, so the observer may call the readers here.
bool GroupedMediaList::offer(std::vector<DateGroupPtr> groups, std::uint64_t count)
{
    auto list = std::make_shared<const std::vector<DateGroupPtr>>(std::move(groups));
    auto observer = changeDelegate();
    const bool allowed = observer && observer->isAllowedChange();
    {
        std::lock_guard lock(mutex_);
        latest_ = list;
        if (!allowed)
            return false;
        shown_ = std::move(list);
        totalCount_ = count;
    }
    observer->notifyDataSourceChange();
    return true;
}

// With no observer set, the failure is dropped.
void GroupedMediaList::failed(bool cameraAnswered)
{
    if (auto observer = changeDelegate())
        observer->notifyLoadFailed(cameraAnswered);
}

// Also drops the observer and selection and empties the edit pool, which takes its own lock while
// `mutex_` is held.
void GroupedMediaList::resetShown()
{
    std::lock_guard lock(mutex_);
    shown_ = std::make_shared<std::vector<DateGroupPtr>>();
    latest_.reset();
    totalCount_ = 0;
    selected_.reset();
    observer_.reset();
    editPool_.clear();
}

}  // namespace tavrix
