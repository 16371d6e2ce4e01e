// PTP operation layer: operations over a PtpSession, vendor operations, property routines,
// storage format and the filesystem look-ups.
#include "ptp/ptp_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ptp/ptp_codec.h"
#include "ptp/ptp_codes.h"

namespace wcam::ptp {

namespace {

// Holds the driver for one call; a concurrent call is refused as busy.
class BusyGuard {
public:
    // try_lock does not wait: a second call made while one is running sees owns_ false and returns
    // at once.
    explicit BusyGuard(std::mutex &m) : m_(m), owns_(m.try_lock()) {}
    ~BusyGuard()
    {
        if (owns_)
            m_.unlock();
    }
    bool busy() const { return !owns_; }

private:
    std::mutex &m_;
    bool owns_;
};

// The guard lives in the caller's scope, so the lock is held until that method returns. rc_busy is
// -110 for the int table and kRcDeviceBusy for uint16 methods. Guarded methods call only unguarded
// helpers such as readDataset or the session; formatStorage, findFolder and the wcam_ routines
// take no guard and call guarded methods one at a time.
#define DRIVER_CALL(rc_busy)          \
    BusyGuard guard(busy_);           \
    if (guard.busy())                 \
        return rc_busy;

}  // namespace

int PtpDriver::translateOp(uint16_t rc)
{
    return translateResult(rc);
}

// Splits at the last colon, so the host part may contain colons. Example: "cam:1234" gives host
// "cam" and port 1234; ":80", "cam:", "cam:0" and "cam:70000" are refused.
bool PtpDriver::parsePortText(const std::string &portText, std::string &host, uint16_t &port)
{
    size_t colon = portText.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= portText.size())
        return false;
    std::string digits = portText.substr(colon + 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    unsigned long p = std::strtoul(digits.c_str(), nullptr, 10);
    if (p == 0 || p > 65535)
        return false;
    host = portText.substr(0, colon);
    port = uint16_t(p);
    return true;
}

// Order: parse the port text, open the connection, clear any cancel, open session 1. If the
// session fails, the connection is closed again so no half-open state stays.
int PtpDriver::cameraInit(const std::string &portText, int timeoutSec, std::chrono::milliseconds deadline)
{
    DRIVER_CALL(-110)
    PtpIpConnection::Options o;
    if (!parsePortText(portText, o.host, o.port))
        return -2;
    o.timeoutSec = timeoutSec;
    o.deadline = deadline;
    char name[64] = {};
    // The buffer is zero-filled and one byte is held back, so the name is NUL-terminated even if
    // cut.
    if (gethostname(name, sizeof name - 1) == 0)
        o.friendlyName = name;
    uint16_t rc = conn_.open(o);
    if (rc != kRcOk)
        return rc == kRcGeneralError ? -1 : translateResult(rc);
    session_.clearCancel();
    rc = session_.openSession(1);
    if (rc != kRcOk) {
        conn_.close();
        return translateResult(rc) ? translateResult(rc) : -1;
    }
    return 0;
}

void PtpDriver::cameraExit()
{
    // Waits for a running call instead of refusing as busy, so shutdown is not skipped.
    std::lock_guard lock(busy_);
    // CloseSession is sent only on a working connection; the close itself always happens.
    if (conn_.isOpen() && !conn_.broken())
        session_.closeSession();
    conn_.close();
}

// The data phase goes into a sink bounded by `limit`; `out` gets whatever was collected even on
// failure, so callers must check rc first.
uint16_t PtpDriver::readDataset(uint16_t code, std::initializer_list<uint32_t> params, std::vector<uint8_t> &out,
                                uint64_t limit)
{
    VectorSink sink(limit);
    uint16_t rc = session_.transact(code, params, nullptr, &sink, {}, limit);
    out = std::move(sink.data());
    return rc;
}

// Parses only on kRcOk; a parse failure becomes kErrData and any other code is returned unchanged.
template <class Parse>
uint16_t PtpDriver::readParsed(uint16_t code, std::initializer_list<uint32_t> params, Parse parse, uint64_t limit)
{
    std::vector<uint8_t> data;
    uint16_t rc = readDataset(code, params, data, limit);
    if (rc == kRcOk && !parse(data))
        return kErrData;
    return rc;
}

// ---- Standard operations ----

uint16_t PtpDriver::getDeviceInfo(DeviceInfoData &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetDeviceInfo, {}, [&](const auto &data) { return parseDeviceInfo(data, out); }, kMaxDeviceInfo);
}

uint16_t PtpDriver::getStorageIds(std::vector<uint32_t> &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetStorageIDs, {}, [&](const auto &data) { return parseU32Array(data, out); }, kMaxStorageIds);
}

uint16_t PtpDriver::getStorageInfo(uint32_t storageId, StorageInfoData &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetStorageInfo, {storageId}, [&](const auto &data) { return parseStorageInfo(data, out); },
        kMaxStorageInfo);
}

uint16_t PtpDriver::getObjectHandles(uint32_t storageId, uint32_t format, uint32_t parent, std::vector<uint32_t> &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetObjectHandles, {storageId, format, parent}, [&](const auto &data) { return parseU32Array(data, out); },
        kMaxHandleList);
}

uint16_t PtpDriver::getObjectInfo(uint32_t handle, ObjectInfoData &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetObjectInfo, {handle}, [&](const auto &data) { return parseObjectInfo(data, out); }, kMaxObjectInfo);
}

uint16_t PtpDriver::getObjectPropList(std::vector<PropListEntry> &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetObjectPropList, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF},
        [&](const auto &data) { return parsePropList(data, out); }, kMaxPropList);
}

// Same request as getObjectPropList, but returns the raw bytes without parsing or the entry bound.
uint16_t PtpDriver::readObjectPropList(std::vector<uint8_t> &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readDataset(kOpGetObjectPropList, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF}, out, kMaxPropList);
}

uint16_t PtpDriver::getDevicePropDesc(uint16_t code, PropDescData &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetDevicePropDesc, {code}, [&](const auto &data) { return parsePropDesc(data, out); }, kMaxPropDesc);
}

// The value dataset carries no type, so the caller supplies it, and parseValue needs the reply to
// be exactly one value.
uint16_t PtpDriver::getDevicePropValue(uint16_t code, uint16_t dataType, WireValue &out)
{
    DRIVER_CALL(kRcDeviceBusy)
    return readParsed(
        kOpGetDevicePropValue, {code}, [&](const auto &data) { return parseValue(data, dataType, out); },
        kMaxPropValue);
}

uint16_t PtpDriver::setDevicePropValue(uint16_t code, const WireValue &value)
{
    DRIVER_CALL(kRcDeviceBusy)
    if (!isSupportedType(value.type))
        return kErrBadParam;
    std::vector<uint8_t> data;
    encodeValue(data, value);
    return session_.transact(kOpSetDevicePropValue, {code}, nullptr, nullptr, data);
}

uint16_t PtpDriver::formatStore(uint32_t storageId)
{
    DRIVER_CALL(kRcDeviceBusy)
    return session_.transact(kOpFormatStore, {storageId});
}

uint16_t PtpDriver::deleteObject(uint32_t handle)
{
    DRIVER_CALL(kRcDeviceBusy)
    return session_.transact(kOpDeleteObject, {handle, 0});
}

// ---- Vendor operations ----

uint16_t PtpDriver::customOperation(uint32_t code, uint32_t &value, uint32_t extra)
{
    // `value` is in and out: sent as the second parameter and replaced only as kRcVendorCustomOk
    // with a parameter allows.
    DRIVER_CALL(kRcDeviceBusy)
    Container resp;
    uint16_t rc = session_.transact(kOpCustom, {code, value, extra}, &resp);
    if (rc == kRcVendorCustomOk && resp.nparams >= 1)
        value = resp.params[0];
    return rc;
}

uint16_t PtpDriver::ptpGetQuickView(uint32_t handle, uint8_t *buffer, uint32_t &length)
{
    DRIVER_CALL(kRcDeviceBusy)
    // Collect into memory bounded by the caller's length: the announced size is refused before
    // anything is read into the buffer, which stays untouched on every failure.
    VectorSink sink(length);
    uint16_t rc = session_.transact(kOpQuickView, {handle}, nullptr, &sink, {}, kMaxUnstatedImage);
    // A reply over `length` bytes or a malformed one is reported as a general error.
    if (rc == kErrData)
        return kRcGeneralError;  // larger than the buffer (or malformed)
    if (rc != kRcOk)
        return rc;
    if (sink.data().size() > length)
        return kRcGeneralError;
    // An answer without a data phase is an empty image: nothing to copy (its data pointer is null).
    if (!sink.data().empty())
        std::memcpy(buffer, sink.data().data(), sink.data().size());
    // `length` becomes the real size: a 1000-byte buffer with a 600-byte image returns 600.
    length = uint32_t(sink.data().size());
    return kRcOk;
}

// ---- Driver table ----

int PtpDriver::capture(int /*flag*/)
{
    DRIVER_CALL(-110)
    return translateResult(session_.transact(kOpInitiateCapture, {0, 0}));
}

// Takes no busy guard and uses the connection directly. A timeout returns 0 with kEvtNone; any
// other failure returns -1. Parameters the event does not carry are set to 0.
int PtpDriver::waitForEvent(int timeoutMs, uint16_t &code, uint32_t params[3])
{
    code = kEvtNone;
    Container ev;
    uint16_t rc = conn_.waitEvent(timeoutMs, ev);
    if (rc == kErrTimeout)
        return 0;
    if (rc != kRcOk)
        return -1;
    code = ev.code;
    for (int i = 0; i < 3; ++i)
        params[i] = uint32_t(i) < ev.nparams ? ev.params[i] : 0;
    return 0;
}

// `type` 0 asks for the thumbnail, any other value for the full object. ObjectInfo is read through
// readDataset, not getObjectInfo, because this method already holds the guard.
int PtpDriver::fileGet(uint32_t handle, int type, DataSink &sink, uint64_t cap)
{
    DRIVER_CALL(-110)
    std::vector<uint8_t> data;
    uint16_t rc = readDataset(kOpGetObjectInfo, {handle}, data, kMaxObjectInfo);
    ObjectInfoData info;
    if (rc == kRcOk && !parseObjectInfo(data, info))
        rc = kErrData;
    if (rc != kRcOk)
        return translateResult(rc);
    if (type == 0) {
        // Example: JPEG 0x3801 & 0xFF00 is 0x3800, so it may ask for a thumbnail without a stated
        // size; other formats need one.
        if ((info.objectFormat & 0xFF00) != 0x3800 && info.thumbCompressedSize == 0)
            return -6;
        if (info.thumbCompressedSize > cap)
            return -6;
    } else {
        if (info.objectFormat == kFmtAssociation)
            return -6;
        // ObjectCompressedSize 0xFFFFFFFF means "larger than 4 GiB": leave the check to the data phase.
        if (info.compressedSize != 0xFFFFFFFFu && info.compressedSize > cap)
            return -6;
    }
    // What the object's information gives is all the data phase can need; without a size there
    // (0, or "above 4 GiB") a fixed cap stands in. Only a size the camera stated earns the
    // download time beyond the deadline.
    const uint64_t given = type == 0 ? info.thumbCompressedSize : info.compressedSize;
    // Examples for a full object: size 5000000 gives limit 5000000 and earns true; size 0 gives
    // kMaxUnknownObject and earns false; 0xFFFFFFFF gives kMaxUnknownObject and earns true.
    const uint64_t limit = given != 0 && given != 0xFFFFFFFFu ? given
                           : type == 0                        ? kMaxUnstatedImage
                                                              : kMaxUnknownObject;
    session_.clearCancel();
    rc = session_.transact(type == 0 ? kOpGetThumb : kOpGetObject, {handle}, nullptr, &sink, {}, limit,
                           /*earns=*/given != 0);
    if (rc == kErrData)
        return -6;
    return translateResult(rc);
}

int PtpDriver::resolution(uint32_t handle, int &width, int &height)
{
    DRIVER_CALL(-110)
    uint32_t values[2] = {};
    const uint16_t codes[2] = {0xDC87, 0xDC88};
    for (int i = 0; i < 2; ++i) {
        std::vector<uint8_t> data;
        // For each of the two codes, the description is read first and its data dropped; then the
        // object's value is read into the same vector.
        uint16_t rc = readDataset(kOpGetObjectPropDesc, {codes[i], 0}, data, kMaxPropDesc);
        if (rc != kRcOk)
            return translateResult(rc);
        rc = readDataset(kOpGetObjectPropValue, {handle, codes[i]}, data, kMaxPropValue);
        if (rc != kRcOk)
            return translateResult(rc);
        ByteReader r(data);
        // The value is taken as a little-endian u32 from its first four bytes; further bytes are
        // ignored. The first code gives the width, the second the height.
        if (!r.u32(values[i]))
            return -1;
    }
    width = int(values[0]);
    height = int(values[1]);
    return 0;
}

// ---- Device-property routines ----

int PtpDriver::wcam_get_dev_prop_desc(uint16_t code, PropDescData &desc)
{
    // These routines reduce every non-OK result, busy included, to -1.
    return getDevicePropDesc(code, desc) == kRcOk ? 0 : -1;
}

int PtpDriver::wcam_get_dev_prop_value(uint16_t code, uint16_t dataType, WireValue &value)
{
    return getDevicePropValue(code, dataType, value) == kRcOk ? 0 : -1;
}

int PtpDriver::wcam_set_dev_prop_desc(uint16_t code, uint16_t dataType, const WireValue &value)
{
    WireValue v = value;
    // The given type replaces value.type; `u`, `i` and `str` are sent as they are.
    v.type = dataType;
    return setDevicePropValue(code, v) == kRcOk ? 0 : -1;
}

// ---- Storage format ----

uint16_t PtpDriver::formatStorage()
{
    // Names indexed by the storage fields; the checks below (at most 4, 3 and 2) keep each index
    // in its table.
    static const char *kTypes[] = {"PTP_ST_Undefined", "PTP_ST_FixedROM", "PTP_ST_RemovableROM", "PTP_ST_FixedRAM",
                                   "PTP_ST_RemovableRAM"};
    static const char *kFs[] = {"PTP_FST_Undefined", "PTP_FST_GenericFlat", "PTP_FST_GenericHierarchical",
                                "PTP_FST_DCF"};
    static const char *kAccess[] = {"PTP_AC_ReadWrite", "PTP_AC_ReadOnly", "PTP_AC_ReadOnly_with_Object_Deletion"};
    std::vector<uint32_t> ids;
    uint16_t rc = getStorageIds(ids);
    if (rc != kRcOk) {
        formatLog_.push_back("ptp_getstorageinfo ret = 0x" + [&] { char b[8]; snprintf(b, sizeof b, "%x", rc); return std::string(b); }());
        return rc;
    }
    // Fixed lines are cut to 256 bytes; description and label are joined as std::string and are
    // not cut.
    char line[256];
    for (uint32_t id : ids) {
        StorageInfoData s;
        rc = getStorageInfo(id, s);
        if (rc != kRcOk) {
            snprintf(line, sizeof line, "ptp_getstorageinfo ret = 0x%x", rc);
            formatLog_.push_back(line);
            return rc;
        }
        formatLog_.push_back(std::string("StorageType: ") + (s.storageType <= 4 ? kTypes[s.storageType] : "invalid StorageType NO"));
        formatLog_.push_back(std::string("FileSystemType: ") + (s.filesystemType <= 3 ? kFs[s.filesystemType] : "invalid FileSystemType NO"));
        formatLog_.push_back(std::string("AccessCapability: ") + (s.accessCapability <= 2 ? kAccess[s.accessCapability] : "invalid AccessCapability NO"));
        snprintf(line, sizeof line, "MaxCapability: %llu", (unsigned long long)s.maxCapacity);
        formatLog_.push_back(line);
        snprintf(line, sizeof line, "FreeSpaceInBytes: %llu", (unsigned long long)s.freeSpaceInBytes);
        formatLog_.push_back(line);
        snprintf(line, sizeof line, "FreeSpaceInImages: %d", int(s.freeSpaceInImages));
        formatLog_.push_back(line);
        if (!s.description.empty())
            formatLog_.push_back("StorageDescription: " + s.description);
        if (!s.volumeLabel.empty())
            formatLog_.push_back("VolumeLabel: " + s.volumeLabel);
        // Only the removable read-write card is formatted; an internal store keeps its data.
        if (s.accessCapability == 0 && s.storageType == 4) {
            // The first failure stops the loop; stores already formatted stay formatted and the
            // log keeps the lines so far.
            rc = formatStore(id);
            if (rc != kRcOk) {
                snprintf(line, sizeof line, "ptp_formatstore ret = 0x%x", rc);
                formatLog_.push_back(line);
                return rc;
            }
        }
    }
    return kRcOk;
}

std::vector<std::string> PtpDriver::takeFormatLog()
{
    std::vector<std::string> out;
    // Swapping empties the log, so each line is handed out once.
    out.swap(formatLog_);
    return out;
}

// ---- Filesystem look-ups ----

bool PtpDriver::parseStorePath(const std::string &folder, uint32_t &storageId, std::string &path)
{
    // Example: "/store_00010001/DCIM" gives storage id 0x00010001 and path "/DCIM". At least 15
    // characters are needed; exactly 15 leave an empty path, which is the root.
    if (folder.rfind("/store_", 0) != 0 || folder.size() <= 14)
        return false;
    std::string hex = folder.substr(7, 8);
    if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    storageId = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
    path = folder.substr(15);
    return true;
}

// Walks the path one name at a time from the root. Each level lists the folder children of the
// current handle and takes the first whose name matches. Empty names from leading or doubled
// slashes are skipped, so an empty path returns the root.
int PtpDriver::findFolder(uint32_t storageId, const std::string &path, uint32_t &handle)
{
    handle = 0xFFFFFFFF;  // the storage's root
    size_t i = 0;
    // At most 32 levels: the path comes from the caller, the tree from the camera.
    for (int depth = 0; depth < 32 && i < path.size(); ++depth) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty())
            continue;
        std::vector<uint32_t> children;
        uint16_t rc = getObjectHandles(storageId, kFmtAssociation, handle, children);
        if (rc != kRcOk)
            return translateResult(rc);
        bool found = false;
        for (uint32_t c : children) {
            ObjectInfoData info;
            // A child whose information cannot be read is skipped, not treated as an error.
            if (getObjectInfo(c, info) == kRcOk && info.objectFormat == kFmtAssociation && info.filename == part) {
                handle = c;
                found = true;
                break;
            }
        }
        if (!found)
            return -1;
    }
    return 0;
}

int PtpDriver::resolveFolder(const std::string &folder, uint32_t &storageId, uint32_t &handle)
{
    std::string path;
    if (!parseStorePath(folder, storageId, path))
        return -1;
    return findFolder(storageId, path, handle);
}

int PtpDriver::file_list_func(const std::string &folder, uint32_t handle, char *name, size_t length)
{
    // The root holds no files: returns 0 and leaves `name` untouched.
    if (folder == "/")
        return 0;
    uint32_t storageId = 0;
    uint32_t folderHandle = 0;
    if (int rc = resolveFolder(folder, storageId, folderHandle); rc != 0)
        return rc;
    ObjectInfoData info;
    uint16_t rc = getObjectInfo(handle, info);
    if (rc != kRcOk)
        return translateResult(rc);
    if (info.storageId != storageId || info.objectFormat == kFmtAssociation)
        return -1;
    // The buffer needs the name plus its NUL: "a.jpg" needs `length` of at least 6.
    if (info.filename.empty() || !name || info.filename.size() + 1 > length)
        return -1;
    std::memcpy(name, info.filename.c_str(), info.filename.size() + 1);
    return 0;
}

int PtpDriver::file_handle_list_func(const std::string &folder, uint32_t format, std::vector<uint32_t> &handles)
{
    uint32_t storageId = 0;
    uint32_t folderHandle = 0;
    if (int rc = resolveFolder(folder, storageId, folderHandle); rc != 0)
        return rc;
    std::vector<uint32_t> found;
    uint16_t rc = getObjectHandles(storageId, format, folderHandle, found);
    if (rc != kRcOk)
        return translateResult(rc);
    // Appends rather than replaces, so a caller can gather several formats into one vector.
    handles.insert(handles.end(), found.begin(), found.end());
    return 0;
}

}  // namespace wcam::ptp
