// Fuzzes what the camera sends on both PTP/IP connections as the driver reads it: the init
// handshake, OpenSession, a script of the driver's operations (datasets in, data out, vendor
// operations, file reads into sinks, the filesystem look-ups, the storage format) and the event
// channel, through real loopback sockets. A camera thread made once per run accepts the two
// connections and writes the input's command and event streams, then closes its sending side,
// so every read gets bytes or the end of the stream and no input waits on a time-out.
// Input: op count byte, that many (op, argument) byte pairs, the command stream's length (4 bytes,
// little-endian), the command stream, then the event stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_loopback_camera.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_driver.h"

namespace {

using namespace wcam::ptp;

constexpr size_t kMaxInput = 64 * 1024;  // stays within the loopback socket buffers

// The operations a script can run, as the library's callers use the driver.
void runOp(PtpDriver &d, uint8_t op, uint8_t arg)
{
    const uint32_t storage = arg & 1 ? 0x00010001u : arg;
    switch (op % 20) {
    case 0: { DeviceInfoData v; d.getDeviceInfo(v); break; }
    case 1: { std::vector<uint32_t> v; d.getStorageIds(v); break; }
    case 2: { StorageInfoData v; d.getStorageInfo(storage, v); break; }
    case 3: { std::vector<uint32_t> v; d.getObjectHandles(0xFFFFFFFFu, arg & 1 ? kFmtAssociation : 0, arg >> 1, v); break; }
    case 4: { ObjectInfoData v; d.getObjectInfo(arg, v); break; }
    case 5: { std::vector<PropListEntry> v; d.getObjectPropList(v); break; }
    case 6: { PropDescData v; d.wcam_get_dev_prop_desc(arg & 1 ? 0x5001 : 0xD605, v); break; }
    case 7: {
        WireValue v;
        d.wcam_get_dev_prop_value(arg & 1 ? 0xD604 : 0xD605, arg & 1 ? kTypeUint16 : kTypeString, v);
        break;
    }
    case 8: d.wcam_set_dev_prop_desc(0xD604, kTypeUint16, WireValue::ofUnsigned(kTypeUint16, arg)); break;
    case 9: { uint32_t value = arg; d.customOperation(0x9601u + (arg & 3), value, 0); break; }
    case 10: {
        std::vector<uint8_t> buffer(size_t(arg) * 256);
        uint32_t length = uint32_t(buffer.size());
        d.ptpGetQuickView(arg, buffer.data(), length);
        break;
    }
    case 11: d.capture(0); break;
    case 12:
    case 13: {
        VectorSink sink(kMaxInput);
        d.fileGet(arg, op % 20 == 12 ? 0 : 1, sink, kMaxInput);
        break;
    }
    case 14: { int w = 0, h = 0; d.resolution(arg, w, h); break; }
    case 15: d.formatStorage(); (void)d.takeFormatLog(); break;
    case 16: { std::vector<uint32_t> v; d.file_handle_list_func("/store_00010001/DCIM/PHOTO", arg, v); break; }
    case 17: { char name[64]; d.file_list_func("/store_00010001/DCIM", arg, name, sizeof name); break; }
    case 18: d.remove(arg); break;
    default: {
        uint16_t code = 0;
        uint32_t params[3];
        d.waitForEvent(1000, code, params);
        break;
    }
    }
}

// Runs one input's script against a camera at 127.0.0.1:`port`, then reads the event connection
// to its end (at most 64 waits).
void runScript(uint16_t port, const uint8_t *ops, size_t count, bool drainEvents = true)
{
    PtpDriver d;
    if (d.cameraInit("127.0.0.1:" + std::to_string(port), 2) == 0) {
        for (size_t i = 0; i < count; ++i)
            runOp(d, ops[2 * i], ops[2 * i + 1]);
        // What is left on the event connection, as the library's event thread reads it.
        uint16_t code = 0;
        uint32_t params[3];
        for (int i = 0; drainEvents && i < 64 && d.waitForEvent(1000, code, params) == 0; ++i) {
        }
    }
    d.cameraExit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_camera::serveInput(data, size, kMaxInput, [](uint16_t port, const uint8_t *ops, size_t count) {
        runScript(port, ops, count);
    });
    return 0;
}
