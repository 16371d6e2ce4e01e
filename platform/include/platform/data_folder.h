// The data folder's own folders and files: made private, walked and cleaned without ever following
// a symbolic link, and the lock that keeps a second copy of the program off them.
//
// A user may put a symbolic link where the program expects one of its folders (the album moved to
// a bigger disk, tmp/ pointed at a shared folder). The program then still reads and writes through
// it, but it never removes, renames or re-modes anything there: every clean-up opens its folders
// one component at a time with O_NOFOLLOW and works on those descriptors (unlinkat, fchmod), so a
// link swapped in meanwhile is refused as well.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace platform {

/// One open folder (O_DIRECTORY); closes it when it goes.
class FolderFd {
public:
    FolderFd() = default;
    explicit FolderFd(int fd) : fd_(fd) {}
    ~FolderFd();
    FolderFd(FolderFd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderFd &operator=(FolderFd &&other) noexcept;
    FolderFd(const FolderFd &) = delete;
    FolderFd &operator=(const FolderFd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

/// Opens `relative` ("tmp", "Documents/Downloads"; empty: `root` itself) under `root`, one
/// component at a time, none followed when it is a symbolic link. `root` itself may lie behind
/// links: it is the place the user chose. On failure returns an invalid FolderFd and sets `ec`:
/// ELOOP when a component is a symbolic link, ENOTDIR when it is not a folder, ENOENT when it is
/// missing, or the system's error; `refused` (when given) then names the path that failed.
FolderFd openOwnFolder(const std::filesystem::path &root, const std::filesystem::path &relative, std::error_code &ec,
                       std::filesystem::path *refused = nullptr);

/// A new descriptor of `folder` (its own read position) for fdopendir(), or -1.
int openListing(const FolderFd &folder);

/// Makes `name` a folder inside the open folder `parent`, created with mode 0700 (narrowed by the
/// umask) when missing. An existing real folder keeps its mode unless `makePrivate`, then it
/// gets 0700 through a descriptor opened without following links. Returns ELOOP for a symbolic
/// link and ENOTDIR for another kind of entry (nothing is changed), or the system's error.
std::error_code makePrivateFolder(int parent, const std::string &name, bool makePrivate);

/// Creates `folder` and its missing parents as create_directories() does, each folder it makes
/// with mode 0700 (narrowed by the umask): the program's folders are private to the user.
/// Existing folders keep their mode. No error when the folder exists.
std::error_code createPrivateFolders(const std::filesystem::path &folder);

/// Removes the regular files directly in `folder` whose names `ours` accepts; never a link, a
/// folder or any other kind of entry. Each failure is logged with its cause, `where` naming the
/// folder. Returns how many were removed.
std::size_t removeOwnFiles(const FolderFd &folder, const std::function<bool(const std::string &)> &ours,
                           const std::string &where);

/// Empties `folder` of regular files and of real subfolders with their regular files, at any
/// depth; links and other kinds of entries stay (and so do the folders that hold them). The
/// folder itself stays. Failures are logged with `where`. Returns how many files were removed.
std::size_t emptyOwnFolder(const FolderFd &folder, const std::string &where);

/// Removes the regular file `relative` under `root` when every folder on the way is a real folder
/// (openOwnFolder) and the file itself is a regular file. False when nothing was removed (`ec`
/// says why; ENOENT when there was no such file).
bool removeOwnFile(const std::filesystem::path &root, const std::filesystem::path &relative, std::error_code &ec);

/// A line for the log saying why the program leaves the folder `what` alone, from openOwnFolder's
/// or makePrivateFolder's error: "tmp is a symbolic link: ..." and the like.
std::string leftAloneReason(const std::string &what, const std::error_code &ec);

/// The exclusive lock of one data folder, held while this object lives: a second copy of the
/// program started on the same folder finds it taken. The lock is an flock on the file
/// ".lock" in the folder (mode 0600, opened without following a link); where that file cannot be
/// made (a read-only folder) the existing file, else the folder itself, is locked, so two copies on
/// a read-only folder still exclude each other. The descriptor is not inherited by children.
class DataFolderLock {
public:
    enum class State {
        Held,         ///< this process holds the lock
        InUse,        ///< another process holds it
        Unavailable,  ///< the folder cannot be made or opened (problem() says why)
    };
    static constexpr const char *kFileName = ".lock";

    /// Creates `root` (mode 0700, its parents as the umask says) when missing and tries the lock
    /// once, without waiting.
    explicit DataFolderLock(const std::filesystem::path &root);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    State state() const { return state_; }
    /// Why the lock is not held, for a message ("" when it is held).
    const std::string &problem() const { return problem_; }

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
    std::string problem_;
};

}  // namespace platform
