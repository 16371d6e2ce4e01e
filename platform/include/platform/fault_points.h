// Storage faults on demand: the check points every write of a user's file passes, and the object
// a test installs with the services to make the Nth of them fail.
//
// Each write, fsync, rename and buffer allocation of the file layer (atomic write, durable copy,
// the album's index, the export and download writers, the caches, the settings) first asks
// faultCheck(). With no FaultPoints in the current services every check passes (one look at the
// services). The album's index (SQLite) reaches its files through a pass-through layer that asks
// the same check points once a FaultPoints has been made in the process. A test installs a FaultPoints that counts the check points of its
// kind and makes the Nth fail: with ENOSPC or EIO (the write, sync or rename returns that error,
// as the kernel would), or by throwing std::bad_alloc at an allocation point. A driver runs a
// scenario with N = 1, 2, ... until a run passes no Nth point, so every point of the scenario
// fails once.
//
// Threads: check() may be called on any thread; the counters are atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

/// What the file layer is about to do.
enum class FaultSite {
    Write,     ///< write bytes to a file
    Sync,      ///< fsync a file or a folder
    Rename,    ///< rename or link a file into place
    Allocate,  ///< allocate a buffer for a file's bytes
};

/// How the chosen point fails.
enum class FaultKind {
    NoSpace,   ///< writes, syncs and renames are counted; the Nth fails with ENOSPC
    IoError,   ///< writes, syncs and renames are counted; the Nth fails with EIO
    NoMemory,  ///< allocations are counted; the Nth throws std::bad_alloc
};

class FaultPoints {
public:
    /// Makes the `nth` (1-based) check point of `kind`'s sites fail. `persistent`: every later
    /// point of those sites fails too (a disk that stays full); else only the Nth does.
    FaultPoints(FaultKind kind, std::uint64_t nth, bool persistent = false);
    FaultPoints(const FaultPoints &) = delete;
    FaultPoints &operator=(const FaultPoints &) = delete;

    /// 0 to go on, or the errno the operation must fail with; throws std::bad_alloc at an
    /// allocation point that is to fail. Sites the kind does not count always pass.
    int check(FaultSite site);

    /// Whether a point has failed.
    bool fired() const { return fired_.load(); }
    /// The points of the kind's sites passed so far (failed ones included).
    std::uint64_t seen() const { return seen_.load(); }
    FaultKind kind() const { return kind_; }
    /// The errno of the kind (ENOSPC, EIO, ENOMEM).
    int error() const;

private:
    const FaultKind kind_;
    const std::uint64_t nth_;
    const bool persistent_;
    std::atomic<std::uint64_t> seen_{0};
    std::atomic<bool> fired_{false};
};

/// The check point of the file layer: asks the current services' FaultPoints, if any. Returns 0
/// or the errno to fail with; throws std::bad_alloc at a failing allocation point.
int faultCheck(FaultSite site);

/// faultCheck for code that reports through errno: 0 to go on, else -1 with errno set.
inline int faultCheckErrno(FaultSite site);

}  // namespace platform

#include <cerrno>

inline int platform::faultCheckErrno(FaultSite site)
{
    if (const int err = faultCheck(site)) {
        errno = err;
        return -1;
    }
    return 0;
}
