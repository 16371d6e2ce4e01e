// Media items and day groups.
#include <media/items/common_media.h>

#include <media/cache/image_cache.h>
#include <media/lists/local_media_manager.h>
#include <media/media_seams.h>

#include <algorithm>
#include <ctime>

namespace tavrix {
namespace {

// Turns epoch seconds into local time and formats them with the strftime pattern; when localtime_r
// fails the result is an empty string.
std::string formatLocal(std::int64_t seconds, const char *pattern)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return "";
    char text[32] = {};
    std::strftime(text, sizeof text, pattern, &tm);
    return text;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Compares two strings with each run of digits read as a number, returning -1, 0 or 1. For
// example, "IMG9" against "IMG10" matches on "IMG", and then the run "9" (one digit) is shorter
// than "10" (two digits), so the result is -1. "007" and "7" compare equal because their leading
// zeros are skipped.
int compareDigitAware(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (isDigit(ca) && isDigit(cb)) {
            // Leading zeros do not count; then the longer run is larger, else the first digit
            // that differs decides.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && isDigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            // Once leading zeros are gone, a run with more digits is the larger number.
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            // Runs of equal length compare digit by digit; on a full match the scan goes on after
            // both runs.
            for (; i < ei; ++i, ++j)
                if (a[i] != b[j])
                    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            continue;
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When all compared characters match, the string with characters left over is the larger one,
    // so a prefix sorts first.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

// ---- LocalMedia ----

LocalMedia::LocalMedia(platform::PhotoAsset asset, LocalMediaManager *list, ImageCache *cache)
    : asset_(std::move(asset)), list_(list), cache_(cache)
{
    // Marks the item as an album item; sortByDate reads this flag to choose the direction.
    isLocalFile = true;
    setMName(asset_.name);
}

std::uint64_t LocalMedia::mediaType() const
{
    switch (asset_.kind) {
    case platform::PhotoAssetKind::Image: return MarkLocalPhoto;
    case platform::PhotoAssetKind::Video: return MarkLocalVideo;
    default: return MarkOther;
    }
}

// Gives a 14-digit local timestamp (year to second), so compareDigitAware orders album items by
// time.
std::string LocalMedia::mDate() const { return formatLocal(asset_.created, "%Y%m%d%H%M%S"); }

std::string LocalMedia::groupName() const { return formatLocal(asset_.created, "%Y-%m-%d"); }

float LocalMedia::duration() const
{
    return mediaType() == MarkLocalVideo ? static_cast<float>(asset_.duration) : 0.0f;
}

// Photos with either side over 2048 are scaled so that the larger ratio brings that side to 2048,
// keeping the aspect. For example, 4000x3000 gives fx 1.953 and fy 1.465, so it is divided by
// 1.953 and becomes 2048x1536. Videos and smaller photos report their pixel size.
MediaSize LocalMedia::mSize() const
{
    const int w = asset_.pixelWidth, h = asset_.pixelHeight;
    if (mediaType() == MarkLocalPhoto && (w > 2048 || h > 2048)) {
        const float fx = static_cast<float>(w) / 2048.0f, fy = static_cast<float>(h) / 2048.0f;
        const float divisor = std::max(fx, fy);
        return {static_cast<float>(w) / divisor, static_cast<float>(h) / divisor};
    }
    return {static_cast<double>(w), static_cast<double>(h)};
}

// Without a list it fails. The cached image keyed by the name is dropped only after the list has
// removed the item.
bool LocalMedia::deleteSelf()
{
    if (!list_)
        return false;
    const bool removed = list_->deleteLocalItem(*this);
    const std::string name = mName();
    if (removed && cache_ && !name.empty())
        cache_->removeImageForKey(name);
    return removed;
}

// ---- CameraMedia ----

CameraMedia::CameraMedia(const WcamFile &file, CameraFileDeleter deleter, ImageCache *cache)
    : file_(std::make_shared<const WcamFile>(file)), deleter_(std::move(deleter)), cache_(cache)
{
    isLocalFile = false;
}

void CameraMedia::setIFile(const WcamFile &file) { file_ = std::make_shared<const WcamFile>(file); }

std::string CameraMedia::mName() const { return file_ ? file_->getName() : std::string(); }
std::string CameraMedia::mPath() const { return file_ ? file_->getPath() : std::string(); }
std::string CameraMedia::mDate() const { return file_ ? file_->getDate() : std::string(); }

std::uint64_t CameraMedia::mediaType() const
{
    if (!file_)
        return MarkOther;
    switch (file_->getType()) {
    case 1: return MarkCameraPhoto;
    case 2: return MarkCameraVideo;
    default: return MarkOther;
    }
}

// The cached image is dropped before the delete, whatever the delete's outcome; without a deleter
// the result is false.
bool CameraMedia::deleteSelf()
{
    if (!file_)
        return false;
    if (cache_)
        cache_->removeImageForFileKey(file_.get());
    return deleter_ ? deleter_(*file_) : false;
}

// ---- Day groups ----

void DateMediaSetBean::selectAll(bool selected)
{
    for (const auto &item : mediaSet)
        item->isSelected = selected;
}

// The direction comes from the first item: an album group sorts ascending and a camera group
// descending. The stable sort keeps equal dates in their previous order.
void DateMediaSetBean::sortByDate()
{
    if (mediaSet.empty())
        return;
    const bool ascending = mediaSet.front()->isLocalFile;
    // Keys are computed once: album keys format a date per call.
    std::vector<std::pair<std::string, MediaPtr>> keyed;
    keyed.reserve(mediaSet.size());
    for (auto &item : mediaSet)
        keyed.emplace_back(item->mDate(), item);
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto &x, const auto &y) {
        const int c = compareDigitAware(x.first, y.first);
        return ascending ? c < 0 : c > 0;
    });
    for (std::size_t k = 0; k < keyed.size(); ++k)
        mediaSet[k] = std::move(keyed[k].second);
}

// Groups are ordered by their date text compared digit-aware, largest first; groups with equal
// dates keep their order.
void sortGroupsNewestFirst(std::vector<DateGroupPtr> &groups)
{
    std::stable_sort(groups.begin(), groups.end(), [](const DateGroupPtr &x, const DateGroupPtr &y) {
        return compareDigitAware(x->dateString, y->dateString) > 0;
    });
}

}  // namespace tavrix
