// Fuzzes the PTP/IP client above the packet driver (LibGphoto2, the camera library's PTPClient):
// the connection, device properties and their descriptions, the file list built from the object
// property list, object information and paths, downloads into a caller's buffer (thumbnail, quick
// view, object) and into a file, a capture and its wait for the capture-complete event, the event
// thread's list of removed and changed objects, storage and the vendor operations, as the session
// calls them, against a camera whose command and event streams are the input
// (fuzz_loopback_camera.h: every read gets bytes or the end of the stream, no input waits on a
// time-out).
// Input: op count byte, that many (op, argument) byte pairs, the command stream's length (4 bytes,
// little-endian), the command stream, then the event stream.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <wcam/wcam_error.h>
#include <wcam/wcam_event.h>

#include "fuzz_loopback_camera.h"
#include "fuzz_temp_file.h"
#include "ptp/libgphoto2.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptpip_packet.h"
#include "stream_clock.h"

namespace {

using namespace wcam;

constexpr size_t kMaxInput = 64 * 1024;  // stays within the loopback socket buffers
constexpr int kTimeout = 1;              // seconds; the camera's end of stream comes first

// Bounds the harness's own waits on the client's event thread: reached only when the count of
// events below and the client disagree, never for an input the two read alike.
constexpr auto kEventBound = std::chrono::seconds(5);

// How many events the client's event thread hands on from the event stream, read as its
// connection reads it: the handshake's reply first, then packets until one the connection refuses;
// probes and packets of other types are skipped, and so are "no event" codes. At most a burst:
// past it the thread takes them at its paced rate.
size_t eventsIn(std::span<const uint8_t> stream)
{
    size_t at = 0, count = 0;
    bool handshake = true;
    while (stream.size() - at >= ptp::kHeaderSize) {
        ptp::PacketHeader h;
        if (!ptp::parseHeader(stream.subspan(at, ptp::kHeaderSize), ptp::kMaxPacket, h) || h.length > stream.size() - at)
            break;
        const auto payload = stream.subspan(at + ptp::kHeaderSize, h.payloadSize());
        at += h.length;
        if (handshake) {
            if (h.type != ptp::kInitEventAck)
                break;
            handshake = false;
            continue;
        }
        if (h.type != ptp::kEvent)
            continue;
        ptp::Container event;
        if (!ptp::parseEvent(payload, event))
            break;
        if (event.code != ptp::kEvtNone)
            ++count;
    }
    return std::min<size_t>(count, LibGphoto2::kEventBurst);
}

// The event registry as the client sees it, kept to what an input needs: every event is counted,
// and a capture-complete reaches the capture listener as a camera sends it, after the capture's
// command: it waits for the client's capture wait (or the input's end). Listeners are called with
// no lock held.
class FuzzEventHooks : public PtpEventHooks {
public:
    explicit FuzzEventHooks(size_t expected) : expected_(expected) {}

    int addListener(int eventId, int, WcamListener *listener) override
    {
        std::lock_guard lock(mutex_);
        if (eventId == WCAM_EVENT_CAPTURE_COMPLETE)
            listener_ = listener;
        return 0;
    }
    int removeListener(int, int, WcamListener *listener) override
    {
        std::lock_guard lock(mutex_);
        if (listener_ == listener)
            listener_ = nullptr;
        return 0;
    }
    int attachClient(int, PTPClient *) override { return 0; }
    int queueEvent(int code, int, int, int, int) override
    {
        std::unique_lock lock(mutex_);
        WcamListener *deliver = nullptr;
        if (code == ptp::kEvtCaptureComplete) {
            held_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kEventBound, [&] { return armed_ || over_; });
            held_ = false;
            if (armed_)
                deliver = listener_;
            armed_ = false;
        }
        ++queued_;
        std::condition_variable_any *waiter = waiter_;
        lock.unlock();
        changed_.notify_all();
        if (deliver)
            deliver->onEvent(nullptr);  // the client's own listener reads nothing of the event
        if (waiter)
            waiter->notify_all();
        return 0;
    }

    // A capture waits on `waiter` (which the listener notifies): a held capture-complete goes on.
    void arm(std::condition_variable_any *waiter)
    {
        {
            std::lock_guard lock(mutex_);
            armed_ = true;
            waiter_ = waiter;
        }
        changed_.notify_all();
    }
    void disarm()
    {
        std::lock_guard lock(mutex_);
        armed_ = false;
        waiter_ = nullptr;
    }
    // True once the event thread has handed on every event of the stream, or holds a
    // capture-complete that no capture waits for.
    bool settled()
    {
        std::lock_guard lock(mutex_);
        return settledLocked();
    }
    // Waits until settled() holds; false when the bound ran out first.
    bool settle()
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kEventBound, [&] { return settledLocked(); });
    }
    // The input is over: a held capture-complete goes on without a listener.
    void end()
    {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        changed_.notify_all();
    }

private:
    bool settledLocked() const { return queued_ >= expected_ || (held_ && !armed_); }

    std::mutex mutex_;
    std::condition_variable changed_;
    const size_t expected_;
    // Guarded by mutex_.
    WcamListener *listener_ = nullptr;
    std::condition_variable_any *waiter_ = nullptr;
    size_t queued_ = 0;
    bool held_ = false, armed_ = false, over_ = false;
};

// The capture wait's clock: time moves only when a wait runs out, and a wait runs out at once when
// no capture-complete is on its way, so no input waits the capture's bound in real time.
class FuzzClock : public StreamClock {
public:
    explicit FuzzClock(FuzzEventHooks &hooks) : hooks_(hooks) {}
    int64_t nowUs() override { return now_.load(); }
    void sleepFor(std::chrono::microseconds duration) override
    {
        if (duration.count() > 0)
            now_ += duration.count();
    }
    bool waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable_any &cond, int64_t deadlineUs,
                   const std::function<bool()> &ready) override
    {
        hooks_.arm(&cond);
        // Slices: the hooks notify without the caller's mutex, so a wake-up can fall between a
        // check and the wait.
        const auto bound = std::chrono::steady_clock::now() + kEventBound;
        while (!ready() && !hooks_.settled() && std::chrono::steady_clock::now() < bound)
            cond.wait_for(lock, std::chrono::milliseconds(10));
        hooks_.disarm();
        if (ready())
            return true;
        if (deadlineUs != kNever)
            now_ = std::max(now_.load(), deadlineUs);
        return false;
    }

private:
    FuzzEventHooks &hooks_;
    std::atomic<int64_t> now_{0};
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
    {0x5003, ptp::kTypeString}, {0xD700, ptp::kTypeUint8},  {0x5005, ptp::kTypeUint16},
    {0x5012, ptp::kTypeUint32}, {0xD606, ptp::kTypeUint8},  {0xD801, ptp::kTypeString},
};

// One script against one connected client. Handles come from the argument, or (high bit set)
// from the files the last list returned, so the camera's own handles are reached too.
class Script {
public:
    Script(LibGphoto2 &client, FuzzEventHooks &hooks, const fuzz::TempFolder &folder)
        : client_(client), hooks_(hooks), folder_(folder)
    {
    }

    void run(uint8_t op, uint8_t arg)
    {
        const Property &p = kProperties[arg % std::size(kProperties)];
        switch (op % 23) {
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
            const int kind = op % 23 == 7 ? kImageKindThumbnail : op % 23 == 8 ? kImageKindQuickView : kImageKindObject;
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
        case 20: downloadToFile(handle(arg)); break;
        case 21: client_.capturePhoto(); break;
        case 22: settleEvents(); break;
        case 19:
            if (arg & 1)
                client_.formatStorage(kTimeout);
            else
                client_.forgetObject(handle(arg));
            break;
        }
    }

    // Lets the event thread hand on what the camera sent, then checks what it keeps of it.
    void settleEvents()
    {
        hooks_.settle();
        if (client_.staleHandlesHeld() > LibGphoto2::kMaxStaleHandles)
            __builtin_trap();  // a camera's flood of removed objects grows the client without bound
    }

private:
    void downloadToFile(int handle)
    {
        const std::string path = (folder_.path() / "download").string();
        int outcome = 0;
        if (client_.downloadToPath(handle, path.c_str(), &outcome) != WCAM_OK)
            return;
        struct stat st{};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        // A download that failed leaves no file; one that succeeded leaves all it counted.
        if (outcome < 0 ? exists : !exists || (outcome < INT32_MAX && st.st_size != outcome))
            __builtin_trap();
        ::unlink(path.c_str());
    }

    int handle(uint8_t arg) const
    {
        if (arg & 0x80 && !files_.empty())
            return files_[arg % files_.size()].getHandle();
        return arg & 0x7F;
    }

    LibGphoto2 &client_;
    FuzzEventHooks &hooks_;
    const fuzz::TempFolder &folder_;
    std::vector<WcamFile> files_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const fuzz::TempFolder folder;
    if (!folder.ok())
        return 0;
    fuzz_camera::serveInput(data, size, kMaxInput,
                            [](uint16_t port, const uint8_t *ops, size_t count, std::span<const uint8_t> events) {
        FuzzEventHooks hooks(eventsIn(events));
        LibGphoto2 client(1, "127.0.0.1", 0, port, &hooks, std::make_shared<FuzzClock>(hooks));
        if (client.connect()) {
            Script script(client, hooks, folder);
            for (size_t i = 0; i < count; ++i)
                script.run(ops[2 * i], ops[2 * i + 1]);
            // Whatever the script did, the event thread reads the whole stream before the end.
            script.settleEvents();
        }
        hooks.end();
        client.disconnect();
    });
    return 0;
}
