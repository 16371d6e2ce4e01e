// Whole-file I/O for every file the application keeps: an atomic, durable write; a durable copy;
// a read with a size cap; and a removal that touches only regular files.
//
// A write never leaves a half file where a reader (or the next start after a crash) looks: the
// bytes go to a temporary file with a unique name in the target's own folder (a rename across
// file systems is not atomic), which is written in full, synced, renamed over the target, and
// then the folder is synced so the rename itself survives a power cut. On any failure the
// temporary file is removed, the target keeps what it held, and the error is returned.
//
// Every write, sync, rename and buffer allocation first passes a storage fault check point
// (fault_points.h), so tests can make any of them fail; an allocation that fails is returned as
// ENOMEM like any other error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>
#include <vector>

namespace platform {

/// What a write does when the target already exists.
enum class ExistingFile {
    Replace,  ///< the new bytes replace it (rename)
    Keep,     ///< the file already there wins and is left as it is (link, not rename)
};

/// How far a write promises that its bytes survive a crash of the machine.
enum class Durability {
    Synced,    ///< the file and its folder are synced before the write reports success
    Unsynced,  ///< not synced: after a crash the file may be missing or empty, never torn while
               ///< the machine runs (caches that are made again: a sync per file costs more
               ///< than the file)
};

/// Called by a write after its temporary file is written and synced, before it is put in place,
/// with the target's path (a test stops the process there to see that a crash keeps the old file).
using BeforePlacing = std::function<void(const std::filesystem::path &target)>;

/// Writes `bytes` to `path` atomically and (Durability::Synced) durably. `mode` is the new file's permission bits,
/// narrowed by the process umask as open() does (a file is never more open than asked). With
/// ExistingFile::Keep, a file already at `path` counts as success and is not touched.
/// Returns no error when `path` holds the bytes (Keep: or the file that was there), else the
/// system's error (its message() is the text for a log or an alert); then the temporary file is
/// gone and `path` holds what it held before (only a failed folder sync, reported too, may
/// leave the new bytes in place without the promise that they survive a crash). The folder must
/// exist.
std::error_code writeFileAtomically(const std::filesystem::path &path, std::string_view bytes, mode_t mode,
                                    ExistingFile existing = ExistingFile::Replace,
                                    Durability durability = Durability::Synced,
                                    const BeforePlacing &beforePlacing = nullptr);
std::error_code writeFileAtomically(const std::filesystem::path &path, std::span<const std::uint8_t> bytes,
                                    mode_t mode, ExistingFile existing = ExistingFile::Replace,
                                    Durability durability = Durability::Synced,
                                    const BeforePlacing &beforePlacing = nullptr);

/// Copies the regular file `source` to `target` the same way (temporary file, sync, rename,
/// folder sync): `target` is either the whole copy or what it was before. Same results as
/// writeFileAtomically; a source that is not a regular file is refused (EISDIR for a folder,
/// EINVAL for a FIFO or a device, which could block or never end).
std::error_code copyFileDurably(const std::filesystem::path &source, const std::filesystem::path &target,
                                mode_t mode, ExistingFile existing = ExistingFile::Replace);

/// How placeOwnFile put a file in place.
enum class Placement {
    Linked,  ///< the same file under the new name (no byte written)
    Copied,  ///< a durable copy (another file system, a file system without links, or a file with other names)
};

/// Puts the regular file `source`, which this program wrote and nothing writes any more, at
/// `target` without writing its bytes again where both lie on one file system: the file gets
/// `mode` and is synced, linked under `target` and the folder synced; unless `keepSource`, its
/// old name is then removed, so the file moves. Where it cannot be linked (another file system,
/// no links there, a file with other names or of another user) it is copied durably as
/// copyFileDurably does, and with `keepSource` false the source is then removed. `source` itself
/// must not be a symbolic link (ELOOP), a folder (EISDIR) or a FIFO or device (EINVAL); `target`
/// must not exist (EEXIST). Returns the system's error, after which `target` does not exist and
/// `source` still holds the file (perhaps with `mode`; only a failed folder sync, reported too,
/// may leave `target` in place). `how` (when given) says how it was placed.
///
/// A linked target shares the file with a kept source: whoever still holds the source must
/// never write into it (only remove it, or replace it by rename).
std::error_code placeOwnFile(const std::filesystem::path &source, const std::filesystem::path &target, mode_t mode,
                             bool keepSource, Placement *how = nullptr);

/// Makes `target` another name of the regular file `source` (no byte written), replacing what
/// `target` was, or, where no link can be made (another file system, no links there), a copy with
/// `mode` as copyFileDurably makes. Meant for a short-lived copy handed to a reader (an export
/// screen, a share): whoever holds `target` must only read it and remove it (or replace it by
/// rename), never write into it, since that would write into `source`. Returns the system's
/// error (then `target` holds what it held before); `how` (when given) says what was made.
std::error_code linkOrCopyFile(const std::filesystem::path &source, const std::filesystem::path &target, mode_t mode,
                               Placement *how = nullptr);

struct FileBytes {
    enum class Status {
        Missing,     ///< no such file (or it cannot be opened)
        Ok,          ///< `bytes` holds the whole file
        TooLarge,    ///< larger than the cap (checked before reading and again while reading)
        Unreadable,  ///< not a regular file, or a read error
    };
    Status status = Status::Missing;
    std::vector<std::uint8_t> bytes;  ///< the file when `status` is Ok, empty otherwise
    bool ok() const { return status == Status::Ok; }
};

/// Reads the whole regular file `path` of at most `maxBytes` bytes. A file that grows past the
/// cap while it is read is refused too, so no caller ever holds more than the cap.
FileBytes readWholeFile(const std::filesystem::path &path, std::size_t maxBytes);

/// Reads at most `maxBytes` of the start of the regular file `path` (a picture's header):
/// Ok with the bytes read (fewer for a shorter file). A FIFO, a device or a folder is refused
/// (Unreadable) without ever blocking in the open.
FileBytes readFileHead(const std::filesystem::path &path, std::size_t maxBytes);

/// Removes `path` only when it is a regular file itself: never a folder, and for a symbolic
/// link neither the link nor what it points at. True when a regular file was removed.
bool removeRegularFile(const std::filesystem::path &path);

}  // namespace platform
