// The contract every media grid and browser reads its list through: day groups of items, the
// tapped item, the edit pool, and one observer asked before the shown list is replaced and told
// after. Implemented by the album list and the camera list.
//
// Reads are bounds-checked: an index outside the shown list gives no item, 0 or "". The shown
// list, the selection and the observer calls belong to the main thread.
#pragma once

#include <media/items/common_media.h>
#include <media/lists/edit_pool.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

/// The observer of a media list (the grid that shows it).
class IDataSourceChange {
public:
    virtual ~IDataSourceChange() = default;
    /// May the shown list be replaced now?
    virtual bool isAllowedChange() = 0;
    /// The shown list was replaced or the selection changed: redraw.
    virtual void notifyDataSourceChange() = 0;
    /// A fetch failed and the shown list stays as it was: no empty list to show. `cameraAnswered`:
    /// the camera refused (say so), rather than went (its loss is said where the camera is watched).
    virtual void notifyLoadFailed(bool cameraAnswered) { (void)cameraAnswered; }
};

class IMediaDataSource {
public:
    virtual ~IMediaDataSource() = default;
    virtual std::uint64_t getGroupCount() = 0;
    virtual std::uint64_t getMediaCountBySection(std::uint64_t section) = 0;
    virtual std::string getMediaSetDateBySection(std::uint64_t section) = 0;
    virtual MediaPtr getMediaByPosition(std::uint64_t position, std::uint64_t section) = 0;
    virtual std::vector<MediaPtr> getMediaList() = 0;
    virtual std::uint64_t getMediaCount() = 0;
    virtual void reloadData() = 0;
    virtual void clearData() = 0;
    virtual MediaPtr getSelected() = 0;
    virtual void setSelected(MediaPtr item) = 0;
    virtual void setOnDataSourceChange(std::shared_ptr<IDataSourceChange> observer) = 0;
    /// Toggles the item in the edit pool; the pool's new size.
    virtual std::uint64_t changeEditPool(const MediaPtr &item) = 0;
    virtual EditPool &getEditPool() = 0;
    virtual void setAllSelected(bool selected) = 0;
};

/// The shown-list state both lists share: groups, count, selection, pool and observer, with the
/// contract's reads over them. The shown groups are replaced as a whole on the main thread.
class GroupedMediaList : public IMediaDataSource {
public:
    std::uint64_t getGroupCount() override;
    std::uint64_t getMediaCountBySection(std::uint64_t section) override;
    std::string getMediaSetDateBySection(std::uint64_t section) override;
    MediaPtr getMediaByPosition(std::uint64_t position, std::uint64_t section) override;
    std::vector<MediaPtr> getMediaList() override;
    std::uint64_t getMediaCount() override;
    void clearData() override;
    MediaPtr getSelected() override;
    void setSelected(MediaPtr item) override;
    void setOnDataSourceChange(std::shared_ptr<IDataSourceChange> observer) override;
    std::shared_ptr<IDataSourceChange> changeDelegate();
    std::uint64_t changeEditPool(const MediaPtr &item) override;
    EditPool &getEditPool() override { return editPool_; }
    void setAllSelected(bool selected) override;

    /// Every item of the newest list read, in shown order, whether or not the observer let it be
    /// shown (the grid holds its cells still while hidden or in edit mode; a browser over it pages
    /// through what the album holds).
    std::vector<MediaPtr> latestMediaList();

    /// Builds groups from items in their list order: one group per day key, in first-seen order.
    static std::vector<DateGroupPtr> groupByDay(const std::vector<std::pair<std::string, MediaPtr>> &items);

protected:
    /// Offers `groups` (already sorted) to the observer; shown and counted when it allows, and
    /// kept as the latest list in any case. Main thread. True when the shown list was replaced.
    bool offer(std::vector<DateGroupPtr> groups, std::uint64_t count);
    /// Tells the observer that a fetch failed (see IDataSourceChange). Main thread.
    void failed(bool cameraAnswered);
    /// Empties the shown list and every store of this list (tests reuse the single instances).
    void resetShown();

private:
    std::shared_ptr<const std::vector<DateGroupPtr>> shown() const;

    mutable std::mutex mutex_;  // guards the fields below
    std::shared_ptr<const std::vector<DateGroupPtr>> shown_ = std::make_shared<std::vector<DateGroupPtr>>();
    std::shared_ptr<const std::vector<DateGroupPtr>> latest_;  // null until a list was offered
    std::uint64_t totalCount_ = 0;
    MediaPtr selected_;
    std::shared_ptr<IDataSourceChange> observer_;
    EditPool editPool_;
};

}  // namespace tavrix
