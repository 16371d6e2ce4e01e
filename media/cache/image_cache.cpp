// The process-wide thumbnail cache.
#include <media/cache/image_cache.h>

#include <platform/digest.h>
#include <platform/fileio.h>
#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/paths.h>

#include <algorithm>

namespace tavrix {
namespace fs = std::filesystem;
namespace {

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// Extension after the last dot of the last component ("" for none or a leading dot only).
std::string extensionOf(const std::string &name)
{
    const auto slash = name.rfind('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return "";
    return last.substr(dot + 1);
}

std::string stemOf(const std::string &name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

bool ImageCache::isPlainName(const std::string &name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || u < 0x20 || u == 0x7F;
    });
}

std::optional<fs::path> ImageCache::diskPath(const std::string &key, const fs::path &tmp)
{
    if (key.empty())
        return std::nullopt;
    const std::string ext = upper(extensionOf(key));
    const fs::path folder = tmp / ((ext == "MOV" || ext == "MP4") ? "video" : "photo");
    if (isPlainName(key))
        return folder / (stemOf(key) + ".jpg");
    return folder / (platform::md5Hex(key) + ".jpg");
}

void ImageCache::storeImageForKey(ImagePtr image, const std::string &key)
{
    const std::uint64_t stamp = keyStamp(key);
    storeImageInMemory(image, key, stamp);
    writeImageFile(image, key, stamp);
}

std::uint64_t ImageCache::keyStamp(const std::string &key) const
{
    std::lock_guard lock(removalMutex_);
    const auto it = removals_.find(key);
    return it == removals_.end() ? 0 : it->second;
}

void ImageCache::storeImageInMemory(ImagePtr image, const std::string &key, std::uint64_t stamp)
{
    if (!image || key.empty())
        return;
    std::lock_guard lock(removalMutex_);
    if (const auto it = removals_.find(key); it != removals_.end() && it->second != stamp)
        return;
    memCache_.put(key, std::move(image));
}

void ImageCache::writeImageFile(const ImagePtr &image, const std::string &key, std::uint64_t stamp)
{
    if (!image || key.empty())
        return;
    auto path = diskPath(key, platform::Paths::tmp());
    std::error_code ec;
    if (!path || fs::exists(*path, ec))
        return;
    auto bytes = platform::encodeJpeg(*image, 100);
    // A thumbnail already on disk wins and is left alone: two cells drawing the same item race
    // here with equal pictures, and a reader must never see a file being replaced.
    if (bytes.empty())
        return;
    std::lock_guard lock(removalMutex_);
    if (const auto it = removals_.find(key); it != removals_.end() && it->second != stamp)
        return;  // the item went while its picture was made
    // Not synced: a thumbnail is made again from its file, and a sync per thumbnail held the
    // loads up longer than making them. The temporary file and the link still keep a reader from
    // ever seeing a part of one.
    if (auto ec = platform::writeFileAtomically(*path, bytes, 0600, platform::ExistingFile::Keep,
                                                platform::Durability::Unsynced))
        platform::logLine("thumbnail cache: cannot write %s: %s", path->c_str(), ec.message().c_str());
}

ImagePtr ImageCache::imageFromKey(const std::string &key)
{
    if (key.empty())
        return nullptr;
    if (auto hit = memCache_.get(key))
        return hit;
    auto path = diskPath(key, platform::Paths::tmp());
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec))
        return nullptr;
    ImagePtr image = platform::decodeImageFile(*path);
    // A file that does not decode (left empty by a crash, as cache files are not synced) would be
    // kept by every later store: it goes, and the next store writes it anew.
    if (!image) {
        fs::remove(*path, ec);
        return nullptr;
    }
    memCache_.put(key, image);
    return image;
}

void ImageCache::removeImageForKey(const std::string &key)
{
    if (key.empty())
        return;
    std::lock_guard lock(removalMutex_);
    ++removals_[key];
    memCache_.remove(key);
    if (auto path = diskPath(key, platform::Paths::tmp())) {
        std::error_code ec;
        fs::remove(*path, ec);
    }
}

void ImageCache::clearMemory() { memCache_.clear(); }

void ImageCache::storeImageForFileKey(ImagePtr image, const WcamFile *file)
{
    if (image && file)
        remoteCache_.put(file->getHandle(), std::move(image));
}

ImagePtr ImageCache::imageFromFileKey(const WcamFile *file)
{
    return file ? remoteCache_.get(file->getHandle()) : nullptr;
}

void ImageCache::removeImageForFileKey(const WcamFile *file)
{
    if (file)
        remoteCache_.remove(file->getHandle());
}

void ImageCache::clearRemoteMemory() { remoteCache_.clear(); }

}  // namespace tavrix
