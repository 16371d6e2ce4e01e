// Media items and day groups: one item class for every media list (album, camera card), its
// album and camera kinds, the day group, and the digit-aware order that sorts both.
//
// Items are shared (`std::shared_ptr<CommonMedia>`) between lists, edit pools, screens and the
// thumbnail loads. The computed properties read only the immutable asset or camera record; the
// flags are atomic, since loads on other threads read them.
#pragma once

#include <media/media_seams.h>

#include <platform/photo_library.h>
#include <wcam/wcam_file.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class ImageCache;
class LocalMediaManager;

/// Media type numbers shared with the viewer's mark-data reads.
enum MediaMarkType : std::uint64_t {
    MarkLocalVideo = 0,
    MarkLocalPhoto = 1,
    MarkLivePreview = 2,
    MarkCameraVideo = 3,
    MarkCameraPhoto = 4,
    MarkOther = 5,
};

/// A picture size in pixels.
struct MediaSize {
    double width = 0;
    double height = 0;
};

/// Compares runs of ASCII digits by their value and every other byte as it is (unsigned):
/// "2016-5-3" < "2016-05-10", "img9" < "img10". Returns <0, 0 or >0.
int compareDigitAware(std::string_view a, std::string_view b);

class CommonMedia {
public:
    virtual ~CommonMedia() = default;

    std::atomic<bool> isSelected{false};
    bool isLocalFile = false;

    virtual float duration() const { return duration_; }
    void setDuration(float seconds) { duration_ = seconds; }
    virtual std::string mName() const { return name_; }
    void setMName(std::string name) { name_ = std::move(name); }
    virtual std::string mPath() const { return path_; }
    void setMPath(std::string path) { path_ = std::move(path); }
    virtual std::uint64_t mediaType() const { return mediaType_; }
    void setMediaType(std::uint64_t type) { mediaType_ = type; }
    virtual std::string mDate() const { return date_; }
    void setMDate(std::string date) { date_ = std::move(date); }
    double fileSize = 0;
    virtual std::string groupName() const { return groupName_; }
    void setGroupName(std::string day) { groupName_ = std::move(day); }
    virtual MediaSize mSize() const { return size_; }
    void setMSize(MediaSize size) { size_ = size; }

    /// 320 x 160 for every item: the grid's thumbnail size.
    MediaSize thumbnailSize() const { return {320, 160}; }
    /// Removes the item where it lives; true when it is gone. The base removes nothing.
    virtual bool deleteSelf() { return false; }

private:
    float duration_ = 0;
    std::string name_;
    std::string path_;
    std::uint64_t mediaType_ = MarkOther;
    std::string date_;
    std::string groupName_;
    MediaSize size_;
};

using MediaPtr = std::shared_ptr<CommonMedia>;

/// One asset of the application's album.
class LocalMedia : public CommonMedia {
public:
    LocalMedia() { isLocalFile = true; }
    /// `list` and `cache`: the album list the item deletes through and the thumbnail cache it
    /// drops its picture from (the list that makes it hands itself and its cache; both outlive
    /// the item). Without a list the item cannot be deleted.
    explicit LocalMedia(platform::PhotoAsset asset, LocalMediaManager *list = nullptr, ImageCache *cache = nullptr);

    const platform::PhotoAsset &asset() const { return asset_; }
    void setAsset(platform::PhotoAsset asset) { asset_ = std::move(asset); }
    /// Set once a thumbnail load found no record in a picture that is already 2:1 (main thread).
    std::atomic<bool> isConverted{false};

    std::uint64_t mediaType() const override;
    /// "yyyyMMddHHmmss" of the creation date, local time, 24-hour clock.
    std::string mDate() const override;
    /// "yyyy-MM-dd" of the creation date, local time.
    std::string groupName() const override;
    float duration() const override;
    /// Photos larger than 2048 on a side are scaled so the longer side is 2048 (single precision).
    MediaSize mSize() const override;
    /// Removes the asset from the album through the item's list (and a video's side file); on
    /// success also its cached thumbnail. Returns the removal's real result (NO without a list).
    bool deleteSelf() override;

private:
    platform::PhotoAsset asset_;
    LocalMediaManager *const list_ = nullptr;
    ImageCache *const cache_ = nullptr;
};

/// Screens that show or export one album item, handed the item itself by the screen that shows
/// it: a screen made by storyboard name then reads no list-wide selection, which paging or
/// another screen may have left on another item.
class AlbumItemTarget {
public:
    virtual ~AlbumItemTarget() = default;
    virtual void setAlbumItem(const std::shared_ptr<LocalMedia> &item) = 0;
};

/// One file on the camera's card; it holds its own copy of the camera record.
class CameraMedia : public CommonMedia {
public:
    CameraMedia() { isLocalFile = false; }
    /// `deleter`: what deleteSelf asks to delete the file on the camera (the camera list hands
    /// its media seams' one); empty: the item cannot be deleted. `cache`: the thumbnail cache the
    /// item drops its picture from (the list's; it outlives the item); null: none.
    explicit CameraMedia(const WcamFile &file, CameraFileDeleter deleter = {}, ImageCache *cache = nullptr);

    const WcamFile *iFile() const { return file_ ? file_.get() : nullptr; }
    void setIFile(const WcamFile &file);

    std::string mName() const override;
    std::string mPath() const override;
    std::string mDate() const override;
    std::uint64_t mediaType() const override;
    /// Drops the cached thumbnail, then asks the camera to delete the file through the item's
    /// deleter; NO without a record or a deleter.
    bool deleteSelf() override;

private:
    std::shared_ptr<const WcamFile> file_;
    CameraFileDeleter deleter_;
    ImageCache *const cache_ = nullptr;
};

/// One day of a media list.
class DateMediaSetBean {
public:
    std::string dateString;
    std::vector<MediaPtr> mediaSet;

    void addMedia(MediaPtr item) { mediaSet.push_back(std::move(item)); }
    void selectAll(bool selected);
    /// Album days oldest first, camera days newest first, by `mDate` digit-aware; the direction
    /// comes from the list's kind (its first item), and equal keys keep their order.
    void sortByDate();
};

using DateGroupPtr = std::shared_ptr<DateMediaSetBean>;

/// Days newest first by `dateString`, digit-aware, equal days in their order.
void sortGroupsNewestFirst(std::vector<DateGroupPtr> &groups);

}  // namespace tavrix
