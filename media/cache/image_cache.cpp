// The process-wide thumbnail cache.
#include <media/cache/image_cache.h>

#include <platform/digest.h>
#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/paths.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

// Writes the bytes to a scratch file beside `target` and links it into place; an existing file
// wins and is left alone.
void writeOnce(const fs::path &target, const std::vector<std::uint8_t> &bytes)
{
    static std::atomic<unsigned> counter{0};
    fs::path scratch = target;
    scratch += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(scratch.c_str(), target.c_str()) != 0 && errno != EEXIST)
        platform::logLine("thumbnail cache: cannot write %s", target.c_str());
    ::unlink(scratch.c_str());
}

}  // namespace

ImageCache &ImageCache::sharedImageCache()
{
    static ImageCache cache;  // made once, safely from any thread
    return cache;
}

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
    if (!image || key.empty())
        return;
    memCache_.put(key, image);
    auto path = diskPath(key, platform::Paths::tmp());
    std::error_code ec;
    if (!path || fs::exists(*path, ec))
        return;
    auto bytes = platform::encodeJpeg(*image, 100);
    if (!bytes.empty())
        writeOnce(*path, bytes);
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
    if (image)
        memCache_.put(key, image);
    return image;
}

void ImageCache::removeImageForKey(const std::string &key)
{
    if (key.empty())
        return;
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
