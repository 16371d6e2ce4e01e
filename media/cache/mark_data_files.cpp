// Mark-data side files of downloaded camera videos.
#include <media/cache/mark_data_files.h>

#include <media/cache/image_cache.h>

#include <platform/data_folder.h>
#include <platform/fileio.h>
#include <platform/log.h>
#include <platform/paths.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
namespace fs = std::filesystem;

std::optional<fs::path> sideFilePath(const std::string &albumName)
{
    // Only plain names pass, so no name with a slash, control characters, "." or ".." can lead
    // outside the DB folder.
    if (!ImageCache::isPlainName(albumName))
        return std::nullopt;
    const auto dot = albumName.rfind('.');
    // Only the extension is swapped: "V001.MP4" gives "V001.QZ", and ".x", whose dot is leading,
    // gives ".x.QZ".
    const std::string stem = (dot == std::string::npos || dot == 0) ? albumName : albumName.substr(0, dot);
    return platform::Paths::documents() / "DB" / (stem + ".QZ");
}

bool writeSideFile(const std::string &albumName, const std::uint8_t *bytes, std::size_t size)
{
    auto path = sideFilePath(albumName);
    if (!path || (!bytes && size > 0))
        return false;
    // Longer input keeps only its last kMarkDataLength bytes: with 10000 bytes and a length of
    // 8000, the first 2000 are skipped.
    if (size > kMarkDataLength) {
        bytes += size - kMarkDataLength;
        size = kMarkDataLength;
    }
    platform::createPrivateFolders(path->parent_path());
    const std::error_code ec =
        platform::writeFileAtomically(*path, std::span<const std::uint8_t>(bytes, size), 0600);
    if (ec)
        platform::logLine("side file: cannot write %s: %s", path->filename().c_str(), ec.message().c_str());
    return !ec;
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const fs::path &file, std::int64_t offset, std::size_t length)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer (the fstat below refuses it).
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const std::int64_t size = st.st_size;
    // A negative offset counts back from the end, clamped at the start: a 5000-byte file read at
    // −8000 starts at 0 and yields 5000 bytes.
    std::int64_t from = offset >= 0 ? std::min(offset, size) : std::max<std::int64_t>(0, size + offset);
    const std::size_t count = static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(length), size - from));
    std::vector<std::uint8_t> out(count);
    std::size_t done = 0;
    // Short reads continue where they stopped; end of file or an error ends the loop, and the
    // result shrinks to what was read.
    while (done < count) {
        ssize_t n = ::pread(fd, out.data() + done, count - done, from + std::int64_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

bool writeSideFileFromVideo(const std::string &albumName, const fs::path &video)
{
    // The camera's size may differ from what arrived: the tail is taken by the file's own size.
    // A record is always 8000 bytes: a shorter video's tail is padded with zeros.
    auto tail = readFileBytes(video, -std::int64_t(kMarkDataLength), kMarkDataLength);
    if (!tail)
        return false;
    tail->resize(kMarkDataLength, 0);
    return writeSideFile(albumName, tail->data(), tail->size());
}

std::optional<std::vector<std::uint8_t>> readSideFile(const std::string &albumName)
{
    auto path = sideFilePath(albumName);
    if (!path)
        return std::nullopt;
    return readFileBytes(*path, 0, kMarkDataLength);
}

bool removeSideFile(const std::string &albumName)
{
    auto path = sideFilePath(albumName);
    // A name that is not plain can have no side file, so there is nothing to remove and the call
    // reports success.
    if (!path)
        return true;
    std::error_code ec;
    // A missing file is not an error here: fs::remove returns false and leaves ec clear.
    fs::remove(*path, ec);
    return !ec;
}

}  // namespace tavrix
