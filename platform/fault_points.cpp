// Storage faults on demand: the counting fault object, the file layer's check point, and the
// pass-through layer that puts the album index's writes and syncs behind the same check point.
#include <platform/fault_points.h>

#include <platform/services.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <sqlite3.h>

namespace platform {
namespace {

// ---- The index's pass-through layer ----
//
// A SQLite VFS that hands every call to the one that was the default, except that a write and a
// sync ask faultCheck() first. It becomes the default once a FaultPoints is made, so only a
// process that tests faults opens its databases through it.

sqlite3_vfs *gReal = nullptr;  // set once, before the layer is registered
sqlite3_vfs gShim{};
sqlite3_io_methods gMethods{};

struct ShimFile {
    sqlite3_file base;
    sqlite3_file *real;  // the real VFS's file, in the same allocation right after this one
};

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<ShimFile *>(file)->real;
}

int shimClose(sqlite3_file *f)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int shimRead(sqlite3_file *f, void *p, int n, sqlite3_int64 at)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xRead(r, p, n, at);
}
int shimWrite(sqlite3_file *f, const void *p, int n, sqlite3_int64 at)
{
    if (const int err = faultCheck(FaultSite::Write)) {
        errno = err;  // what xGetLastError reports, as the real layer's failed write() leaves it
        return err == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    sqlite3_file *r = realOf(f);
    return r->pMethods->xWrite(r, p, n, at);
}
int shimTruncate(sqlite3_file *f, sqlite3_int64 size)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xTruncate(r, size);
}
int shimSync(sqlite3_file *f, int flags)
{
    if (const int err = faultCheck(FaultSite::Sync)) {
        errno = err;
        return err == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_FSYNC;
    }
    sqlite3_file *r = realOf(f);
    return r->pMethods->xSync(r, flags);
}
int shimFileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xFileSize(r, size);
}
int shimLock(sqlite3_file *f, int level)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xLock(r, level);
}
int shimUnlock(sqlite3_file *f, int level)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xUnlock(r, level);
}
int shimCheckReservedLock(sqlite3_file *f, int *out)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xCheckReservedLock(r, out);
}
int shimFileControl(sqlite3_file *f, int op, void *arg)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xFileControl(r, op, arg);
}
int shimSectorSize(sqlite3_file *f)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xSectorSize(r);
}
int shimDeviceCharacteristics(sqlite3_file *f)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xDeviceCharacteristics(r);
}
int shimShmMap(sqlite3_file *f, int page, int size, int extend, void volatile **out)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xShmMap(r, page, size, extend, out);
}
int shimShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xShmLock(r, offset, n, flags);
}
void shimShmBarrier(sqlite3_file *f)
{
    sqlite3_file *r = realOf(f);
    r->pMethods->xShmBarrier(r);
}
int shimShmUnmap(sqlite3_file *f, int deleteFlag)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xShmUnmap(r, deleteFlag);
}
int shimFetch(sqlite3_file *f, sqlite3_int64 at, int n, void **out)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xFetch(r, at, n, out);
}
int shimUnfetch(sqlite3_file *f, sqlite3_int64 at, void *p)
{
    sqlite3_file *r = realOf(f);
    return r->pMethods->xUnfetch(r, at, p);
}

int shimOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *shim = reinterpret_cast<ShimFile *>(file);
    shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
    shim->real->pMethods = nullptr;
    const int rc = gReal->xOpen(gReal, name, shim->real, flags, outFlags);
    // SQLite calls xClose only when pMethods is set, which the real layer does even on some
    // failures: mirror it so the real file is always closed when it needs to be.
    file->pMethods = shim->real->pMethods ? &gMethods : nullptr;
    return rc;
}
int shimDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    return gReal->xDelete(gReal, name, syncDir);
}
int shimAccess(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return gReal->xAccess(gReal, name, flags, out);
}
int shimFullPathname(sqlite3_vfs *, const char *name, int n, char *out)
{
    return gReal->xFullPathname(gReal, name, n, out);
}
void *shimDlOpen(sqlite3_vfs *, const char *name)
{
    return gReal->xDlOpen(gReal, name);
}
void shimDlError(sqlite3_vfs *, int n, char *out)
{
    gReal->xDlError(gReal, n, out);
}
void (*shimDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void)
{
    return gReal->xDlSym(gReal, handle, symbol);
}
void shimDlClose(sqlite3_vfs *, void *handle)
{
    gReal->xDlClose(gReal, handle);
}
int shimRandomness(sqlite3_vfs *, int n, char *out)
{
    return gReal->xRandomness(gReal, n, out);
}
int shimSleep(sqlite3_vfs *, int us)
{
    return gReal->xSleep(gReal, us);
}
int shimCurrentTime(sqlite3_vfs *, double *out)
{
    return gReal->xCurrentTime(gReal, out);
}
int shimGetLastError(sqlite3_vfs *, int n, char *out)
{
    return gReal->xGetLastError(gReal, n, out);
}
int shimCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return gReal->xCurrentTimeInt64(gReal, out);
}

void registerIndexLayer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gReal = sqlite3_vfs_find(nullptr);
        if (!gReal || gReal->iVersion < 2)
            return;  // no default to wrap: the index is opened as before
        gMethods.iVersion = 3;
        gMethods.xClose = shimClose;
        gMethods.xRead = shimRead;
        gMethods.xWrite = shimWrite;
        gMethods.xTruncate = shimTruncate;
        gMethods.xSync = shimSync;
        gMethods.xFileSize = shimFileSize;
        gMethods.xLock = shimLock;
        gMethods.xUnlock = shimUnlock;
        gMethods.xCheckReservedLock = shimCheckReservedLock;
        gMethods.xFileControl = shimFileControl;
        gMethods.xSectorSize = shimSectorSize;
        gMethods.xDeviceCharacteristics = shimDeviceCharacteristics;
        gMethods.xShmMap = shimShmMap;
        gMethods.xShmLock = shimShmLock;
        gMethods.xShmBarrier = shimShmBarrier;
        gMethods.xShmUnmap = shimShmUnmap;
        gMethods.xFetch = shimFetch;
        gMethods.xUnfetch = shimUnfetch;

        gShim.iVersion = 2;
        gShim.szOsFile = static_cast<int>(sizeof(ShimFile)) + gReal->szOsFile;
        gShim.mxPathname = gReal->mxPathname;
        gShim.zName = "tavrix-faults";
        gShim.xOpen = shimOpen;
        gShim.xDelete = shimDelete;
        gShim.xAccess = shimAccess;
        gShim.xFullPathname = shimFullPathname;
        gShim.xDlOpen = shimDlOpen;
        gShim.xDlError = shimDlError;
        gShim.xDlSym = shimDlSym;
        gShim.xDlClose = shimDlClose;
        gShim.xRandomness = shimRandomness;
        gShim.xSleep = shimSleep;
        gShim.xCurrentTime = shimCurrentTime;
        gShim.xGetLastError = shimGetLastError;
        gShim.xCurrentTimeInt64 = shimCurrentTimeInt64;
        sqlite3_vfs_register(&gShim, 1);
    });
}

bool counts(FaultKind kind, FaultSite site)
{
    return kind == FaultKind::NoMemory ? site == FaultSite::Allocate : site != FaultSite::Allocate;
}

}  // namespace

// ---- FaultPoints ----

FaultPoints::FaultPoints(FaultKind kind, std::uint64_t nth, bool persistent)
    : kind_(kind), nth_(nth), persistent_(persistent)
{
    registerIndexLayer();
}

int FaultPoints::error() const
{
    switch (kind_) {
    case FaultKind::NoSpace: return ENOSPC;
    case FaultKind::IoError: return EIO;
    case FaultKind::NoMemory: return ENOMEM;
    }
    return EIO;
}

int FaultPoints::check(FaultSite site)
{
    if (!counts(kind_, site))
        return 0;
    const std::uint64_t n = seen_.fetch_add(1) + 1;
    if (n != nth_ && !(persistent_ && n > nth_))
        return 0;
    fired_ = true;
    if (kind_ == FaultKind::NoMemory)
        throw std::bad_alloc();
    return error();
}

int faultCheck(FaultSite site)
{
    const std::shared_ptr<const Services> services = Services::current();
    return services->faultPoints ? services->faultPoints->check(site) : 0;
}

}  // namespace platform
