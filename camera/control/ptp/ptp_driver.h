// The PTP operation layer ("driver") of the PTP/IP client: camera init and exit, the standard
// and vendor operations the client needs, the device-property routines, the storage format
// routine and the two filesystem look-ups. Results are PTP response codes (uint16) or driver
// results (int: 0 success, negative failure, see translateResult).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ptp/ptp_datasets.h"
#include "ptp/ptp_session.h"
#include "ptp/ptpip_connection.h"

namespace wcam::ptp {

class PtpDriver {
public:
    PtpDriver() = default;
    PtpDriver(const PtpDriver &) = delete;
    PtpDriver &operator=(const PtpDriver &) = delete;

    // Splits "<address>:<port>" into its parts; false when malformed.
    static bool parsePortText(const std::string &portText, std::string &host, uint16_t &port);

    // Connects both PTP/IP connections (socket time-outs: `timeoutSec`), runs the handshake and
    // opens the PTP session. 0 on success, a negative driver result otherwise (-10 when the
    // handshake or OpenSession outlasted `deadline`, which then bounds every transaction).
    int cameraInit(const std::string &portText, int timeoutSec,
                   std::chrono::milliseconds deadline = kDefaultPtpDeadline);
    void cameraExit();
    // From any thread, without waiting for the call in progress: shuts the connections down so
    // that call fails at once, and every later one too. The driver cannot be opened again.
    void interrupt() { conn_.interrupt(); }
    bool isOpen() const { return conn_.isOpen(); }
    // Whether the last cameraInit reached the camera at all, however it ended.
    bool peerAnswered() const { return conn_.peerAnswered(); }
    int commandSocket() const { return conn_.commandFd(); }

    // ---- Standard operations (response codes) ----
    uint16_t getDeviceInfo(DeviceInfoData &out);
    uint16_t getStorageIds(std::vector<uint32_t> &out);
    uint16_t getStorageInfo(uint32_t storageId, StorageInfoData &out);
    uint16_t getObjectHandles(uint32_t storageId, uint32_t format, uint32_t parent, std::vector<uint32_t> &out);
    uint16_t getObjectInfo(uint32_t handle, ObjectInfoData &out);
    uint16_t getObjectPropList(std::vector<PropListEntry> &out);  // all objects
    // The object property list of all objects as it came, unparsed (parsePropList reads it): the
    // caller parses it once it no longer needs the driver.
    uint16_t readObjectPropList(std::vector<uint8_t> &out);
    uint16_t getDevicePropDesc(uint16_t code, PropDescData &out);
    uint16_t getDevicePropValue(uint16_t code, uint16_t dataType, WireValue &out);
    uint16_t setDevicePropValue(uint16_t code, const WireValue &value);
    uint16_t formatStore(uint32_t storageId);
    uint16_t deleteObject(uint32_t handle);

    // ---- Vendor operations ----
    // 0x9601: when the camera answers 0xA601, `value` becomes the response's Param1.
    uint16_t customOperation(uint32_t code, uint32_t &value, uint32_t extra);
    // 0x9602 into `buffer` of `length` bytes: 0x2001 with `length` set to the image size, or a
    // failure; 0x2002 when the image is larger than the buffer, which is then left untouched.
    uint16_t ptpGetQuickView(uint32_t handle, uint8_t *buffer, uint32_t &length);

    // ---- Driver table (driver results) ----
    int capture(int flag);  // InitiateCapture(0, 0); the flag does not change what is sent
    // Waits up to `timeoutMs`; 0 with code 0xF001 when nothing came, 0 with an event, or
    // non-zero on a transport error.
    int waitForEvent(int timeoutMs, uint16_t &code, uint32_t params[3]);
    // File get: type 0 thumbnail (GetThumb), 1 whole object (GetObject) into `sink`.
    // `cap` bounds what the object may announce (the destination's size); -6 when the object
    // cannot be served or does not fit, -112 when cancelled. A data phase announced above the
    // size the object's information gives ends the connection as out of step.
    static constexpr uint64_t kMaxUnknownObject = 1ull << 40;  // ObjectCompressedSize "above 4 GiB"
    // The largest picture the camera may send without having stated its size (a thumbnail whose
    // object information gives none, a quick view).
    static constexpr uint64_t kMaxUnstatedImage = 64ull * 1024 * 1024;
    // ---- Dataset caps ----
    // Each read takes at most what its dataset can hold, with room to spare, so a camera that
    // announces more is refused at once and one that trickles a small dataset holds the client
    // for no more than that small dataset's time. A PTP string takes at most 511 bytes.
    // ObjectInfo: 52 bytes of fields and four strings.
    static constexpr uint64_t kMaxObjectInfo = 4 * 1024;
    // StorageInfo: 26 bytes of fields and two strings.
    static constexpr uint64_t kMaxStorageInfo = 4 * 1024;
    // DeviceInfo: five strings and five lists of 16-bit codes (a camera names a few hundred).
    static constexpr uint64_t kMaxDeviceInfo = 32 * 1024;
    // A property description: two values and a range, or an enumeration of some thousands of
    // numbers or some dozens of strings.
    static constexpr uint64_t kMaxPropDesc = 32 * 1024;
    // One property value: a number or a string.
    static constexpr uint64_t kMaxPropValue = 1024;
    // The storage list: its count and a handful of storages.
    static constexpr uint64_t kMaxStorageIds = 4 + 4 * 64;
    // A handle list: its count and at most one handle per object a listing can hold.
    static constexpr uint64_t kMaxHandleList = 4 + 4ull * kMaxPropListEntries;
    // An object property list: a million entries of 64 bytes (a name or a date takes 30 or so).
    static constexpr uint64_t kMaxPropList = 64ull * 1024 * 1024;
    int fileGet(uint32_t handle, int type, DataSink &sink, uint64_t cap);
    int resolution(uint32_t handle, int &width, int &height);
    int remove(uint32_t handle) { return translateOp(deleteObject(handle)); }
    // Ends the running data phase of this driver before its next data packet.
    void cancel() { session_.cancel(); }

    // ---- Device-property routines ----
    int wcam_get_dev_prop_desc(uint16_t code, PropDescData &desc);
    int wcam_get_dev_prop_value(uint16_t code, uint16_t dataType, WireValue &value);
    int wcam_set_dev_prop_desc(uint16_t code, uint16_t dataType, const WireValue &value);

    // ---- Storage format routine ----
    // Formats the removable read-write card (StorageType 4) only; every storage is logged.
    // Returns the response of the first failing step, else 0x2001.
    uint16_t formatStorage();

    // ---- Filesystem look-ups ("/store_XXXXXXXX/<folder path>") ----
    int file_list_func(const std::string &folder, uint32_t handle, char *name, size_t length);
    int file_handle_list_func(const std::string &folder, uint32_t format, std::vector<uint32_t> &handles);

    // Storage-format log lines, for the owner's log (the driver itself stays free of it).
    std::vector<std::string> takeFormatLog();

private:
    static int translateOp(uint16_t rc);
    // Reads a dataset of at most `limit` bytes, within the transaction's deadline (a dataset
    // earns no time); a larger one ends the connection as out of step.
    uint16_t readDataset(uint16_t code, std::initializer_list<uint32_t> params, std::vector<uint8_t> &out,
                         uint64_t limit);
    // Reads a dataset and parses it; a dataset that does not parse is kErrData.
    template <class Parse>
    uint16_t readParsed(uint16_t code, std::initializer_list<uint32_t> params, Parse parse, uint64_t limit);
    int findFolder(uint32_t storageId, const std::string &path, uint32_t &handle);
    bool parseStorePath(const std::string &folder, uint32_t &storageId, std::string &path);
    // A "/store_XXXXXXXX/path" folder to its storage and folder handle: 0, -1 for a text that
    // names no storage, or the failure of the look-up.
    int resolveFolder(const std::string &folder, uint32_t &storageId, uint32_t &handle);

    std::mutex busy_;  // one driver call at a time; another caller gets -110
    PtpIpConnection conn_;
    PtpSession session_{conn_};
    std::vector<std::string> formatLog_;
};

}  // namespace wcam::ptp
