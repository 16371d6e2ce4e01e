// The data folder's own folders and files, never reached through a symbolic link, and its lock.
#include <platform/data_folder.h>

#include <platform/log.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::error_code systemError(int err)
{
    return {err, std::generic_category()};
}

// Why openat(..., O_NOFOLLOW) refused `name`: a link is ELOOP whatever the kernel said (with
// O_DIRECTORY some report ENOTDIR for it).
int classifyRefusal(int parent, const char *name, int err)
{
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return ELOOP;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return err;
}

}  // namespace

int openListing(const FolderFd &folder)
{
    // A descriptor of its own for fdopendir() (closedir() closes it), and a new open file too: a
    // dup() would share the read position, so a second listing of the folder would find it empty.
    return ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderFd::~FolderFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FolderFd &FolderFd::operator=(FolderFd &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FolderFd openOwnFolder(const fs::path &root, const fs::path &relative, std::error_code &ec, fs::path *refused)
{
    ec.clear();
    fs::path at = root;
    if (refused)
        *refused = at;
    FolderFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        ec = systemError(errno);
        return {};
    }
    for (const auto &part : relative) {
        const std::string name = part.string();
        if (name.empty())
            continue;
        if (name == "." || name == ".." || name == "/") {
            ec = systemError(EINVAL);  // the program's own folders are plain names below the root
            return {};
        }
        at /= name;
        if (refused)
            *refused = at;
        FolderFd next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            ec = systemError(classifyRefusal(folder.get(), name.c_str(), errno));
            return {};
        }
        folder = std::move(next);
    }
    return folder;
}

std::error_code makePrivateFolder(int parent, const std::string &name, bool makePrivate)
{
    if (::mkdirat(parent, name.c_str(), 0700) == 0)
        return {};
    if (errno != EEXIST)
        return systemError(errno);
    FolderFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        return systemError(classifyRefusal(parent, name.c_str(), errno));
    if (!makePrivate)
        return {};
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0)
        return systemError(errno);
    // Only when it differs: a folder already private on a read-only file system is no error.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        return systemError(errno);
    return {};
}

std::error_code createPrivateFolders(const fs::path &folder)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return {};
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        if (auto parent = createPrivateFolders(folder.parent_path()))
            return parent;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return systemError(errno);
    return {};
}

std::size_t removeOwnFiles(const FolderFd &folder, const std::function<bool(const std::string &)> &ours,
                           const std::string &where)
{
    if (!folder.valid())
        return 0;
    const int listFd = openListing(folder);
    if (listFd < 0)
        return 0;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return 0;
    }
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && ours(name))
            names.push_back(name);
    }
    ::closedir(dir);
    std::size_t removed = 0;
    for (const auto &name : names) {
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;  // a link, a folder, a device: not a file this program wrote
        if (::unlinkat(folder.get(), name.c_str(), 0) == 0)
            ++removed;
        else
            logLine("cannot remove %s/%s: %s", where.c_str(), name.c_str(), std::strerror(errno));
    }
    return removed;
}

std::size_t emptyOwnFolder(const FolderFd &folder, const std::string &where)
{
    std::size_t removed = removeOwnFiles(folder, [](const std::string &) { return true; }, where);
    std::vector<std::string> subfolders;
    if (const int listFd = openListing(folder); listFd >= 0) {
        if (DIR *dir = ::fdopendir(listFd)) {
            while (const dirent *entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    subfolders.push_back(name);
            }
            ::closedir(dir);
        } else {
            ::close(listFd);
        }
    }
    for (const auto &name : subfolders) {
        // O_NOFOLLOW: a link to a folder is not entered; a file fails with ENOTDIR.
        const FolderFd sub(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.valid())
            continue;
        removed += emptyOwnFolder(sub, where + "/" + name);
        if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST)
            logLine("cannot remove %s/%s: %s", where.c_str(), name.c_str(), std::strerror(errno));
    }
    return removed;
}

bool removeOwnFile(const fs::path &root, const fs::path &relative, std::error_code &ec)
{
    const FolderFd folder = openOwnFolder(root, relative.parent_path(), ec);
    if (!folder.valid())
        return false;
    const std::string name = relative.filename().string();
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ec = systemError(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        ec = systemError(S_ISLNK(st.st_mode) ? ELOOP : EISDIR);
        return false;
    }
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        ec = systemError(errno);
        return false;
    }
    return true;
}

std::string leftAloneReason(const std::string &what, const std::error_code &ec)
{
    if (ec.value() == ELOOP)
        return what + " is a symbolic link: used through it, but nothing in it is cleaned or re-moded";
    if (ec.value() == ENOTDIR)
        return what + " is not a folder: left as it is";
    return what + ": " + ec.message();
}

// ---- DataFolderLock ----

DataFolderLock::DataFolderLock(const fs::path &root)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) {
        // The parents are the user's folders (~/.local/share): made as the umask says.
        if (!root.parent_path().empty())
            fs::create_directories(root.parent_path(), ec);
        if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
            problem_ = "cannot create the data folder " + root.string() + ": " + std::strerror(errno);
            return;
        }
    }
    const FolderFd folder = openOwnFolder(root, {}, ec);
    if (!folder.valid()) {
        problem_ = "cannot open the data folder " + root.string() + ": " + ec.message();
        return;
    }
    fd_ = ::openat(folder.get(), kFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != ELOOP)  // a read-only folder: the file an earlier run made, if any
        fd_ = ::openat(folder.get(), kFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)  // nothing to open without following a link: the folder itself
        fd_ = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) {
        problem_ = "cannot lock the data folder " + root.string() + ": " + std::strerror(errno);
        return;
    }
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            state_ = State::Held;
            return;
        }
        if (errno == EINTR)
            continue;
        break;
    }
    if (errno == EWOULDBLOCK) {
        state_ = State::InUse;
        problem_ = "another copy of the program is already running on the data folder " + root.string();
        return;
    }
    // A file system without locks: nothing can be excluded, and refusing to start would not help.
    state_ = State::Held;
    problem_ = "cannot lock the data folder " + root.string() + ": " + std::strerror(errno);
}

DataFolderLock::~DataFolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock
}

}  // namespace platform
