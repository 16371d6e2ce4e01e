// Fuzzes what the camera sends on both PTP/IP connections as the driver reads it: the init
// handshake, OpenSession, a script of the driver's operations (datasets in, data out, vendor
// operations, file reads into sinks, the filesystem look-ups, the storage format) and the event
// channel, through real loopback sockets. A camera thread made once per run accepts the two
// connections and writes the input's command and event streams, then closes its sending side,
// so every read gets bytes or the end of the stream and no input waits on a time-out.
// Input: op count byte, that many (op, argument) byte pairs, the command stream's length (4 bytes,
// little-endian), the command stream, then the event stream.
#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

bool sendAll(int fd, const uint8_t *data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The camera's side: per input it accepts the command and then the event connection, writes
// each its stream and shuts its sending side; it lets both go when the input is over.
class FakeCamera {
public:
    FakeCamera()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            ::listen(listen_, 16) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        over_ = ::eventfd(0, EFD_CLOEXEC);
        if (over_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    bool ok() const { return thread_.joinable(); }
    uint16_t port() const { return port_; }

    // Serves one input while `client` runs, and returns when the camera has let go of it.
    template <class Client>
    void run(const uint8_t *cmd, size_t cmdSize, const uint8_t *evt, size_t evtSize, Client client)
    {
        {
            std::lock_guard lock(mutex_);
            streams_[0] = {cmd, cmdSize};
            streams_[1] = {evt, evtSize};
            ++job_;
        }
        changed_.notify_all();
        client();
        const uint64_t one = 1;
        (void)!::write(over_, &one, sizeof one);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ == job_; });
    }

private:
    struct Stream {
        const uint8_t *data = nullptr;
        size_t size = 0;
    };

    void serve()
    {
        uint64_t seen = 0;
        for (;;) {
            Stream streams[2];
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return job_ != seen; });
                seen = job_;
                streams[0] = streams_[0];
                streams[1] = streams_[1];
            }
            std::vector<int> open;
            bool over = false;
            for (const Stream &s : streams) {
                int fd = -1;
                while (fd < 0 && !over) {
                    pollfd p[2] = {{listen_, POLLIN, 0}, {over_, POLLIN, 0}};
                    if (::poll(p, 2, -1) < 0)
                        continue;
                    over = p[1].revents != 0;
                    if (!over)
                        fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                }
                if (over)
                    break;
                open.push_back(fd);
                sendAll(fd, s.data, s.size);
                ::shutdown(fd, SHUT_WR);
            }
            if (!over) {
                pollfd p{over_, POLLIN, 0};
                while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
                }
            }
            uint64_t value;
            (void)!::read(over_, &value, sizeof value);
            // A connection the client made after the camera stopped accepting.
            for (int fd; (fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                ::close(fd);
            for (int fd : open)
                ::close(fd);
            {
                std::lock_guard lock(mutex_);
                done_ = seen;
            }
            changed_.notify_all();
        }
    }

    int listen_ = -1;
    int over_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Stream streams_[2];  // guarded by mutex_
    uint64_t job_ = 0;   // guarded by mutex_
    uint64_t done_ = 0;  // guarded by mutex_
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Made once and never destroyed: its thread serves the whole run.
    static FakeCamera *camera = new FakeCamera;
    if (!camera->ok() || size < 5 || size > kMaxInput)
        return 0;
    const size_t count = std::min<size_t>(data[0] % 32, (size - 5) / 2);
    const uint8_t *ops = data + 1;
    size_t at = 1 + 2 * count;
    uint32_t cmdSize = 0;
    std::memcpy(&cmdSize, data + at, sizeof cmdSize);
    cmdSize = le32toh(cmdSize);
    at += 4;
    const size_t cmd = std::min<size_t>(cmdSize, size - at);
    camera->run(data + at, cmd, data + at + cmd, size - at - cmd,
                [&] { runScript(camera->port(), ops, count); });
    return 0;
}
