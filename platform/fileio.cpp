// Whole-file I/O: atomic writes, durable copies, capped reads, regular-file removal.
#include <platform/fileio.h>

#include <platform/fault_points.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::error_code systemError(int err)
{
    return {err, std::generic_category()};
}

bool writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        if (faultCheckErrno(FaultSite::Write) != 0)
            return false;
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = EIO;  // a write that takes nothing would loop for ever
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Syncs the folder so that a rename or link into it survives a crash. A file system that cannot
// sync folders (EINVAL) gives no stronger promise and is not an error.
std::error_code syncFolder(const fs::path &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return systemError(errno);
    const bool ok = (faultCheckErrno(FaultSite::Sync) == 0 && ::fsync(fd) == 0) || errno == EINVAL;
    const int err = errno;
    ::close(fd);
    return ok ? std::error_code() : systemError(err);
}

// A temporary file beside its target: unique per process and call, removed unless committed.
class TempFile {
public:
    explicit TempFile(const fs::path &target) : target_(target) {}
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    std::error_code create(mode_t mode)
    {
        static std::atomic<unsigned> counter{0};
        faultCheck(FaultSite::Allocate);  // the temporary name
        // The target's name cut short keeps the temporary name inside NAME_MAX.
        const std::string stem = target_.filename().string().substr(0, 200);
        for (int attempt = 0; attempt < 100; ++attempt) {
            fs::path candidate = target_.parent_path() / (stem + ".tmp." + std::to_string(::getpid()) + "." +
                                                          std::to_string(counter.fetch_add(1)));
            // O_EXCL: never write through a link or into a file someone else holds.
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                return {};
            }
            if (errno != EEXIST)
                break;
        }
        return systemError(errno);
    }

    std::error_code write(const std::uint8_t *data, std::size_t size)
    {
        return writeAll(fd_, data, size) ? std::error_code() : systemError(errno);
    }

    int fd() const { return fd_; }
    const fs::path &path() const { return path_; }

    // Syncs and closes the file, puts it in place and syncs the folder (Unsynced: no syncs).
    std::error_code commit(ExistingFile existing, Durability durability = Durability::Synced,
                           const BeforePlacing &beforePlacing = nullptr)
    {
        const bool sync = durability == Durability::Synced;
        const bool synced = !sync || (faultCheckErrno(FaultSite::Sync) == 0 && ::fsync(fd_) == 0);
        int err = errno;
        const bool closed = ::close(fd_) == 0;  // NFS reports a failed write-back only here
        if (synced && !closed)
            err = errno;
        fd_ = -1;
        if (!synced || !closed)
            return systemError(err);
        if (beforePlacing)
            beforePlacing(target_);
        if (faultCheckErrno(FaultSite::Rename) != 0)
            return systemError(errno);
        if (existing == ExistingFile::Replace) {
            if (::rename(path_.c_str(), target_.c_str()) != 0)
                return systemError(errno);
            path_.clear();  // it is the target now
        } else if (::link(path_.c_str(), target_.c_str()) != 0 && errno != EEXIST) {
            return systemError(errno);
        }
        // Keep: the temporary name goes in the destructor either way.
        if (!sync)
            return {};
        const fs::path folder = target_.parent_path().empty() ? fs::path(".") : target_.parent_path();
        return syncFolder(folder);
    }

private:
    fs::path target_;
    fs::path path_;
    int fd_ = -1;
};

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A durable copy of the open regular file `in` from its start; may throw std::bad_alloc.
std::error_code copyOpenFile(int in, const fs::path &target, mode_t mode, ExistingFile existing)
{
    TempFile temp(target);
    if (auto ec = temp.create(mode))
        return ec;
    faultCheck(FaultSite::Allocate);
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError(errno);
        if (n == 0)
            break;
        if (auto ec = temp.write(buffer.data(), static_cast<std::size_t>(n)))
            return ec;
    }
    return temp.commit(existing);
}

// Opens `source` for reading when it is a regular file (O_NONBLOCK: a FIFO must not block the
// open; `extraFlags` adds O_NOFOLLOW where a link must not be taken for the file); its status in `st`.
std::error_code openRegularSource(const fs::path &source, int extraFlags, int &fd, struct stat &st)
{
    fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags);
    if (fd < 0)
        return systemError(errno);
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (err != 0) {
        ::close(fd);
        fd = -1;
        return systemError(err);
    }
    return {};
}

// A durable copy of a regular file (copyFileDurably); may throw std::bad_alloc.
std::error_code copyRegularFile(const fs::path &source, const fs::path &target, mode_t mode, ExistingFile existing)
{
    int in = -1;
    struct stat st {};
    if (auto ec = openRegularSource(source, 0, in, st))
        return ec;
    FdCloser closeIn{in};
    return copyOpenFile(in, target, mode, existing);
}

// Errors of a link that say only that no link can be made here: the bytes are copied instead.
bool cannotLinkHere(int err)
{
    return err == EXDEV || err == EPERM || err == EOPNOTSUPP || err == EMLINK || err == ENOENT || err == EACCES;
}

// Removes `path` when it still names the file `st` describes (not a file put there meanwhile).
void removeIfSame(const fs::path &path, const struct stat &st)
{
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
        ::unlink(path.c_str());
}

// Reads `fd` into bytes[done..] until the buffer is full or the file ends. False on a read error.
bool fillFrom(int fd, std::vector<std::uint8_t> &bytes, std::size_t &done)
{
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The first `done` bytes as the result of a read: Unreadable after a read error, TooLarge past
// `maxBytes`.
FileBytes readOutcome(std::vector<std::uint8_t> bytes, std::size_t done, bool read, std::size_t maxBytes)
{
    FileBytes result;
    if (!read) {
        result.status = FileBytes::Status::Unreadable;
    } else if (done > maxBytes) {
        result.status = FileBytes::Status::TooLarge;
    } else {
        bytes.resize(done);
        result.bytes = std::move(bytes);
        result.status = FileBytes::Status::Ok;
    }
    return result;
}

}  // namespace

std::error_code writeFileAtomically(const fs::path &path, std::span<const std::uint8_t> bytes, mode_t mode,
                                    ExistingFile existing, Durability durability, const BeforePlacing &beforePlacing)
{
    if (path.filename().empty())
        return systemError(EISDIR);
    try {
        TempFile temp(path);
        if (auto ec = temp.create(mode))
            return ec;
        if (auto ec = temp.write(bytes.data(), bytes.size()))
            return ec;
        return temp.commit(existing, durability, beforePlacing);
    } catch (const std::bad_alloc &) {
        return systemError(ENOMEM);  // the temporary file went with `temp`
    }
}

std::error_code writeFileAtomically(const fs::path &path, std::string_view bytes, mode_t mode, ExistingFile existing,
                                    Durability durability, const BeforePlacing &beforePlacing)
{
    return writeFileAtomically(
        path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()), mode,
        existing, durability, beforePlacing);
}

std::error_code copyFileDurably(const fs::path &source, const fs::path &target, mode_t mode, ExistingFile existing)
{
    if (target.filename().empty())
        return systemError(EISDIR);
    try {
        return copyRegularFile(source, target, mode, existing);
    } catch (const std::bad_alloc &) {
        return systemError(ENOMEM);  // the temporary file went with the copy's TempFile
    }
}

std::error_code placeOwnFile(const fs::path &source, const fs::path &target, mode_t mode, bool keepSource,
                             Placement *how)
{
    if (target.filename().empty())
        return systemError(EISDIR);
    // O_NOFOLLOW: a link put where the program left its file is never taken for it (the album
    // would get whatever it points at).
    int in = -1;
    struct stat st {};
    if (auto ec = openRegularSource(source, O_NOFOLLOW, in, st))
        return ec;
    FdCloser closeIn{in};
    struct stat there {};
    if (::lstat(target.c_str(), &there) == 0)
        return systemError(EEXIST);
    // A file with another name (a link someone made) or of another user is not only ours: a link
    // would let writes through that name reach the placed file, so it is copied.
    bool link = st.st_nlink == 1 && st.st_uid == ::geteuid();
    if (link) {
        if (::fchmod(in, mode) != 0)
            return systemError(errno);
        if (faultCheckErrno(FaultSite::Sync) != 0 || ::fsync(in) != 0)
            return systemError(errno);
        if (faultCheckErrno(FaultSite::Rename) != 0)
            return systemError(errno);
        // The link is made to the open file itself (through /proc), so the file placed is the one
        // checked above even if the name was changed meanwhile.
        const std::string self = "/proc/self/fd/" + std::to_string(in);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int err = errno;
            if (!cannotLinkHere(err))
                return systemError(err);
            link = false;
        }
    }
    if (link) {
        const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        if (auto ec = syncFolder(folder))
            return ec;
    } else {
        try {
            if (auto ec = copyOpenFile(in, target, mode, ExistingFile::Keep))
                return ec;
        } catch (const std::bad_alloc &) {
            return systemError(ENOMEM);  // the temporary file went with the copy's TempFile
        }
    }
    if (!keepSource)
        removeIfSame(source, st);
    if (how)
        *how = link ? Placement::Linked : Placement::Copied;
    return {};
}
std::error_code linkOrCopyFile(const fs::path &source, const fs::path &target, mode_t mode, Placement *how)
{
    if (target.filename().empty())
        return systemError(EISDIR);
    int in = -1;
    struct stat st {};
    if (auto ec = openRegularSource(source, 0, in, st))
        return ec;
    FdCloser closeIn{in};
    try {
        // The link gets a temporary name first and is renamed over the target, so a target that
        // is there (an earlier copy) is replaced in one step and never written into.
        static std::atomic<unsigned> counter{0};
        faultCheck(FaultSite::Allocate);
        const fs::path temp = target.parent_path() / (target.filename().string().substr(0, 200) + ".tmp." +
                                                      std::to_string(::getpid()) + "." +
                                                      std::to_string(counter.fetch_add(1)));
        const std::string self = "/proc/self/fd/" + std::to_string(in);
        if (faultCheckErrno(FaultSite::Rename) != 0)
            return systemError(errno);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            if (faultCheckErrno(FaultSite::Rename) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
                const int err = errno;
                ::unlink(temp.c_str());
                return systemError(err);
            }
            if (how)
                *how = Placement::Linked;
            return {};
        }
        if (!cannotLinkHere(errno))
            return systemError(errno);
        if (auto ec = copyOpenFile(in, target, mode, ExistingFile::Replace))
            return ec;
    } catch (const std::bad_alloc &) {
        return systemError(ENOMEM);
    }
    if (how)
        *how = Placement::Copied;
    return {};
}

FileBytes readWholeFile(const fs::path &path, std::size_t maxBytes)
{
    FileBytes result;
    // O_NONBLOCK: opening a FIFO must not wait for a writer (the fstat below refuses it).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return result;  // Missing
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = FileBytes::Status::Unreadable;
        return result;
    }
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        result.status = FileBytes::Status::TooLarge;
        return result;
    }
    // The buffer grows as bytes arrive (the size from fstat is a hint: the file may change), and
    // one byte past the cap is asked for so that a file that grew is still refused.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    std::size_t done = 0;
    bool read = true;
    while ((read = fillFrom(fd, bytes, done)) && done == bytes.size() && done < limit)
        bytes.resize(std::min(limit, std::max<std::size_t>(done * 2, 4096)));
    ::close(fd);
    return readOutcome(std::move(bytes), done, read, maxBytes);
}

FileBytes readFileHead(const fs::path &path, std::size_t maxBytes)
{
    FileBytes result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
    if (fd < 0)
        return result;  // Missing
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result.status = FileBytes::Status::Unreadable;
        return result;
    }
    std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(maxBytes, static_cast<std::uint64_t>(st.st_size)));
    std::size_t done = 0;
    const bool read = fillFrom(fd, bytes, done);
    ::close(fd);
    return readOutcome(std::move(bytes), done, read, maxBytes);
}

bool removeRegularFile(const fs::path &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0;
}

}  // namespace platform
