// Fuzzes the PTP/IP client above the packet driver (LibGphoto2, the camera library's PTPClient):
// the connection, device properties and their descriptions, the file list built from the object
// property list, object information and paths, downloads into a caller's buffer (thumbnail, quick
// view, object), storage and the vendor operations, as the session calls them, against a camera
// whose command and event streams are the input (fuzz_loopback_camera.h: every read gets bytes
// or the end of the stream, no input waits on a time-out).
// Input: op count byte, that many (op, argument) byte pairs, the command stream's length (4 bytes,
// little-endian), the command stream, then the event stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wcam/wcam_error.h>

#include "fuzz_loopback_camera.h"
#include "ptp/libgphoto2.h"
#include "ptp/ptp_codes.h"

namespace {

using namespace wcam;

constexpr size_t kMaxInput = 64 * 1024;  // stays within the loopback socket buffers
constexpr int kTimeout = 1;              // seconds; the camera's end of stream comes first

// The event registry stands aside: events are read and dropped, no listener is called.
class NoEventHooks : public PtpEventHooks {
public:
    int addListener(int, int, WcamListener *) override { return 0; }
    int removeListener(int, int, WcamListener *) override { return 0; }
    int attachClient(int, PTPClient *) override { return 0; }
    int queueEvent(int, int, int, int, int) override { return 0; }
};

// Device properties the session reads and sets, with the type it transfers each as
// (wcam_camera_property.h).
struct Property {
    uint16_t code;
    int type;
};
constexpr Property kProperties[] = {
    {0x5001, ptp::kTypeUint8},  {0xD604, ptp::kTypeUint16}, {0xD605, ptp::kTypeString},
    {0x5011, ptp::kTypeString}, {0xD610, ptp::kTypeUint32}, {0x501F, ptp::kTypeString},
    {0x5003, ptp::kTypeString}, {0xD700, ptp::kTypeUint8},
};

// One script against one connected client. Handles come from the argument, or (high bit set)
// from the files the last list returned, so the camera's own handles are reached too.
class Script {
public:
    explicit Script(LibGphoto2 &client) : client_(client) {}

    void run(uint8_t op, uint8_t arg)
    {
        const Property &p = kProperties[arg % std::size(kProperties)];
        switch (op % 20) {
        case 0: { std::vector<uint16_t> codes; client_.getSupportedProperties(codes); break; }
        case 1: { PropertyValue v; client_.getDevicePropValue(p.code, p.type, &v, kTimeout); break; }
        case 2: {
            DevicePropDesc *desc = nullptr;
            if (client_.getDevicePropDesc(p.code, p.type, 0, &desc, kTimeout) == WCAM_OK)
                client_.freeDevicePropDesc(desc);
            break;
        }
        case 3: {
            PropertyValue v;
            v.u8 = arg, v.u16 = arg, v.u32 = arg, v.i32 = arg, v.u64 = arg;
            v.str = "2021-03-04T05:06:07";
            client_.setDevicePropValue(p.code, p.type, &v, kTimeout);
            break;
        }
        case 4: files_.clear(); client_.listFiles(arg | 1, files_, kTimeout); break;
        case 5: {
            const WcamFile file(handle(arg));
            client_.getImageSize(&file, arg & 1 ? kImageKindObject : kImageKindThumbnail);
            break;
        }
        case 6: { ObjectInfoRecord r; client_.getObjectInfo(handle(arg), &r); break; }
        case 7:
        case 8:
        case 9: {
            // Buffers from 0 bytes up to 16 KiB, each a block of its own so ASan sees its end.
            const int kind = op % 20 == 7 ? kImageKindThumbnail : op % 20 == 8 ? kImageKindQuickView : kImageKindObject;
            const size_t size = size_t(arg & 0x3F) * 256;
            auto buffer = std::make_unique<uint8_t[]>(std::max<size_t>(size, 1));
            unsigned written = 0;
            if (client_.downloadToBuffer(handle(arg), "", kind, buffer.get(), int(size), &written) == WCAM_OK &&
                written > size)
                __builtin_trap();  // a download that claims more than the buffer holds
            break;
        }
        case 10: { int w = 0, h = 0; client_.getImageResolution(handle(arg), &w, &h); break; }
        case 11: (void)client_.getObjectPath(handle(arg)); break;
        case 12: { bool exists = false; client_.isSDCardExist(&exists); break; }
        case 13: { int count = 0; client_.getFreeSpaceInImages(&count); break; }
        case 14: { int id = 0; client_.getSDStorageId(id); break; }
        case 15: client_.wifiCheck(); break;
        case 16: client_.customOperation(0xC005 + (arg & 7), arg, 0); break;
        case 17: client_.deleteObject(handle(arg)); break;
        case 18: client_.triggerCapture(); break;
        default:
            if (arg & 1)
                client_.formatStorage(kTimeout);
            else
                client_.forgetObject(handle(arg));
            break;
        }
    }

private:
    int handle(uint8_t arg) const
    {
        if (arg & 0x80 && !files_.empty())
            return files_[arg % files_.size()].getHandle();
        return arg & 0x7F;
    }

    LibGphoto2 &client_;
    std::vector<WcamFile> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static NoEventHooks hooks;
    fuzz_camera::serveInput(data, size, kMaxInput, [](uint16_t port, const uint8_t *ops, size_t count) {
        LibGphoto2 client(1, "127.0.0.1", 0, port, &hooks);
        if (client.connect()) {
            Script script(client);
            for (size_t i = 0; i < count; ++i)
                script.run(ops[2 * i], ops[2 * i + 1]);
        }
        client.disconnect();
    });
    return 0;
}
