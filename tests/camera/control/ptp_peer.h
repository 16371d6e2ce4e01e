// A fake camera on 127.0.0.1 that speaks just enough PTP/IP to misbehave: it answers the init
// handshake (or trickles its ack), then answers each operation the way its behaviour says, or
// floods the event connection. The tests of the transport's bounds and of the session's teardown
// point their client at it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ptp/ptp_codes.h"
#include "ptp/ptp_datasets.h"
#include "ptp/ptpip_packet.h"

namespace ptppeer {

using namespace wcam::ptp;

enum class Behaviour {
    Normal,          // every operation answered OK without data
    FloodData,       // OpenSession answered with StartData of 2^62 bytes and Data without end
    FloodOtherTid,   // OpenSession answered with Data of another transaction without end
    SlowResponse,    // OpenSession's response sent one byte a second
    TrickleInitAck,  // the init command ack sent one byte a second
    FloodEvents,     // Event packets without end on the event connection once the session is open
    TrickleData,     // GetDeviceInfo answered with StartData of 1000 bytes, then a byte every 200 ms
    FloodDataset,    // GetDeviceInfo answered with StartData of 2^62 bytes and Data without end
    // The stream behaviours announce the peer's `announced` bytes and send them at `rate` bytes
    // a second, whatever the client says (a Cancel included), then answer OK.
    StreamThumb,       // a JPEG whose information states no thumbnail size; GetThumb answered that way
    StreamObject,      // a JPEG whose information states `announced` bytes; GetObject answered that way
    StreamDataset,     // the peer's `streamedOp` answered that way
    // A card of files with long names: one storage (the card), and an object property list of
    // at most `announced` bytes, one name of 254 characters per object, sent at full speed.
    BigListing,
};

inline const char *name(Behaviour b)
{
    switch (b) {
    case Behaviour::Normal: return "normal";
    case Behaviour::FloodData: return "floods Data";
    case Behaviour::FloodOtherTid: return "floods Data of another transaction";
    case Behaviour::SlowResponse: return "sends its response a byte a second";
    case Behaviour::TrickleInitAck: return "trickles the init ack";
    case Behaviour::FloodEvents: return "floods Event packets";
    case Behaviour::TrickleData: return "trickles a dataset";
    case Behaviour::FloodDataset: return "floods a dataset";
    case Behaviour::StreamThumb: return "streams a thumbnail";
    case Behaviour::StreamObject: return "streams an object";
    case Behaviour::StreamDataset: return "streams a dataset";
    case Behaviour::BigListing: return "lists a big card";
    }
    return "?";
}

class Peer {
public:
    explicit Peer(Behaviour b, uint64_t announced = 0, uint64_t rate = 0, uint16_t streamedOp = 0)
        : behaviour_(b), announced_(announced), rate_(rate), streamedOp_(streamedOp)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(listen_, 8) == 0) {
            socklen_t len = sizeof a;
            getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
            port_ = ntohs(a.sin_port);
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() { stop(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    uint16_t port() const { return port_; }
    std::string portText() const { return "127.0.0.1:" + std::to_string(port_); }

    // Ends the peer: its sockets close, its thread is joined.
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {listen_, command_, event_})
            if (fd >= 0)
                ::close(fd);
        listen_ = command_ = event_ = -1;
    }

    // Whether the misbehaviour began (the operation it answers badly arrived, or the flood
    // started), and whether the client closed the connection the peer misbehaves on.
    bool misbehaving() const { return misbehaving_.load(); }
    bool clientClosed() const { return clientClosed_.load(); }
    // Waits (bounded) until the misbehaviour began.
    bool waitMisbehaving(std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return misbehaving_.load(); });
    }
    // Waits (bounded) until the client closed the connection the peer misbehaves on.
    bool waitClientClosed(std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return clientClosed_.load(); });
    }
    uint64_t eventsSent() const { return eventsSent_.load(); }
    // Waits (bounded) until at least `n` events were sent.
    bool waitEventsSent(uint64_t n, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return eventsSent_.load() >= n; });
    }
    int operations() const { return operations_.load(); }
    // The objects a BigListing peer lists in `announced` bytes, and the bytes it sends for them.
    static constexpr uint64_t kListingEntryBytes = 4 + 2 + 2 + 1 + 2 * 255;
    static uint64_t listingObjects(uint64_t announced) { return (announced - 4) / kListingEntryBytes; }
    // Waits (bounded) until a stream behaviour sent at least `n` data bytes.
    bool waitStreamed(uint64_t n, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return streamed_ >= n; });
    }

private:
    void note(std::atomic<bool> &flag)
    {
        {
            std::lock_guard lock(mutex_);
            flag = true;
        }
        changed_.notify_all();
    }

    // Waits up to `ms` for `fd` to be readable; false when the peer stops first.
    bool readable(int fd, int ms = 100)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    bool readExact(int fd, uint8_t *out, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            if (stopping_)
                return false;
            if (!readable(fd))
                continue;
            ssize_t r = ::recv(fd, out + got, n - got, 0);
            if (r <= 0)
                return false;
            got += size_t(r);
        }
        return true;
    }

    bool readPacket(int fd, PacketHeader &h, std::vector<uint8_t> &payload)
    {
        uint8_t head[kHeaderSize];
        if (!readExact(fd, head, sizeof head) || !parseHeader(head, kMaxPacket, h))
            return false;
        payload.resize(h.payloadSize());
        return payload.empty() || readExact(fd, payload.data(), payload.size());
    }

    // False once the client is gone (or the peer stops).
    bool send(int fd, std::span<const uint8_t> bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            if (stopping_)
                return false;
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & (POLLERR | POLLHUP)) {
                note(clientClosed_);
                return false;
            }
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0) {
                note(clientClosed_);
                return false;
            }
            done += size_t(n);
        }
        return true;
    }

    // Sends `bytes` one at a time, `ms` apart.
    bool trickle(int fd, std::span<const uint8_t> bytes, int ms)
    {
        for (uint8_t b : bytes) {
            if (!send(fd, std::span<const uint8_t>(&b, 1)))
                return false;
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < end) {
                if (stopping_)
                    return false;
                // A client that closed shows as a readable end of stream.
                if (readable(fd, 20)) {
                    uint8_t x;
                    if (::recv(fd, &x, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                        note(clientClosed_);
                        return false;
                    }
                }
            }
        }
        return true;
    }

    int accept()
    {
        while (!stopping_) {
            if (!readable(listen_))
                continue;
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                return fd;
        }
        return -1;
    }

    static std::vector<uint8_t> response(uint32_t tid, uint16_t code = kRcOk)
    {
        Container c;
        c.code = code;
        c.transactionId = tid;
        return buildResponse(c);
    }

    void flood(int fd, uint32_t tid, uint64_t announced)
    {
        note(misbehaving_);
        if (announced && !send(fd, buildStartData(tid, announced)))
            return;
        std::vector<uint8_t> chunk(64 * 1024, 0x5A);
        const std::vector<uint8_t> packet = buildData(kData, tid, chunk);
        while (send(fd, packet)) {
        }
    }

    // Sends the announced data phase at the peer's rate, in packets of a tenth of a second's
    // worth, then the response; false once the client is gone.
    bool stream(int fd, uint32_t tid)
    {
        note(misbehaving_);
        if (!send(fd, buildStartData(tid, announced_)))
            return false;
        const uint64_t chunk = std::max<uint64_t>(1, std::min<uint64_t>(rate_ / 10, 1u << 20));
        std::vector<uint8_t> bytes(size_t(chunk), 0x5A);
        auto next = std::chrono::steady_clock::now();
        for (uint64_t sent = 0; sent < announced_;) {
            const size_t n = size_t(std::min<uint64_t>(chunk, announced_ - sent));
            const uint32_t type = sent + n == announced_ ? kEndData : kData;
            if (!send(fd, buildData(type, tid, std::span<const uint8_t>(bytes.data(), n))))
                return false;
            sent += n;
            {
                std::lock_guard lock(mutex_);
                streamed_ = sent;
            }
            changed_.notify_all();
            next += std::chrono::milliseconds(100);
            while (std::chrono::steady_clock::now() < next)
                if (stopping_ || !pace(fd, next))
                    return false;
        }
        return send(fd, response(tid));
    }

    // Waits until `until` or the client closes `fd` (what it sends meanwhile is read and dropped:
    // a Cancel changes nothing); false when it closed.
    bool pace(int fd, std::chrono::steady_clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (!readable(fd, int(std::clamp<int64_t>(left.count(), 0, 20))))
            return true;
        uint8_t x[512];
        const ssize_t r = ::recv(fd, x, sizeof x, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            note(clientClosed_);
            return false;
        }
        return true;
    }

    // The object property list of a BigListing peer: objects 1..n at the root, each with one
    // entry, its name (0xDC44) of 254 characters; in packets of about 1 MiB, at full speed.
    bool sendListing(int fd, uint32_t tid)
    {
        note(misbehaving_);
        const uint64_t objects = listingObjects(announced_);
        const uint64_t total = 4 + objects * kListingEntryBytes;
        if (!send(fd, buildStartData(tid, total)))
            return false;
        std::vector<uint8_t> chunk;
        auto put16 = [&](uint16_t v) { chunk.push_back(uint8_t(v)), chunk.push_back(uint8_t(v >> 8)); };
        auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
        put32(uint32_t(objects));
        uint64_t sent = 0;
        for (uint64_t h = 1; h <= objects; ++h) {
            put32(uint32_t(h));
            put16(0xDC44);
            put16(0xFFFF);
            chunk.push_back(255);  // characters with the NUL
            for (int i = 0; i < 254; ++i)
                put16(uint16_t('A' + (h + uint64_t(i)) % 26));
            put16(0);
            if (chunk.size() >= (1u << 20) || h == objects) {
                sent += chunk.size();
                if (!send(fd, buildData(sent == total ? kEndData : kData, tid, chunk)))
                    return false;
                chunk.clear();
            }
        }
        return send(fd, response(tid));
    }

    // A JPEG's information: `size` bytes stated for the object, none for its thumbnail.
    static std::vector<uint8_t> jpegInfo(uint64_t size)
    {
        ObjectInfoData o;
        o.storageId = 0x00010001;
        o.objectFormat = 0x3801;
        o.compressedSize = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
        o.thumbFormat = 0x3808;
        o.filename = "STREAM.JPG";
        return encodeObjectInfo(o);
    }

    void floodEvents()
    {
        note(misbehaving_);
        Container e;
        e.code = kEvtVendor;
        e.nparams = 1;
        e.params[0] = 0xE300;
        const std::vector<uint8_t> packet = buildEvent(e);
        std::vector<uint8_t> burst;
        for (int i = 0; i < 64; ++i)
            burst.insert(burst.end(), packet.begin(), packet.end());
        while (send(event_, burst)) {
            {
                std::lock_guard lock(mutex_);
                eventsSent_ += 64;
            }
            changed_.notify_all();
        }
    }

    // Serves one client after another (each attempt of a client that retries meets the same
    // behaviour) until stopped.
    void run()
    {
        while (!stopping_) {
            serveOne();
            std::lock_guard lock(mutex_);
            for (int *fd : {&command_, &event_}) {
                if (*fd >= 0)
                    ::close(*fd);
                *fd = -1;
            }
        }
    }

    void serveOne()
    {
        {
            const int fd = accept();
            std::lock_guard lock(mutex_);
            command_ = fd;
        }
        if (command_ < 0)
            return;
        PacketHeader h;
        std::vector<uint8_t> payload;
        if (!readPacket(command_, h, payload) || h.type != kInitCommandRequest)
            return;
        InitAck ack;
        ack.connectionNumber = 1;
        ack.name = "peer";
        ack.version = kProtocolVersion;
        if (behaviour_ == Behaviour::TrickleInitAck) {
            note(misbehaving_);
            trickle(command_, buildInitCommandAck(ack), 1000);
            return;
        }
        if (!send(command_, buildInitCommandAck(ack)))
            return;
        {
            const int fd = accept();
            std::lock_guard lock(mutex_);
            event_ = fd;
        }
        if (event_ < 0 || !readPacket(event_, h, payload) || h.type != kInitEventRequest)
            return;
        if (!send(event_, buildPacket(kInitEventAck, {})))
            return;
        std::thread events;
        while (readPacket(command_, h, payload)) {
            if (h.type != kOperationRequest)
                continue;
            Container req;
            if (!parseOperationRequest(payload, req))
                break;
            ++operations_;
            const uint32_t tid = req.transactionId;
            if (req.code == kOpOpenSession) {
                switch (behaviour_) {
                case Behaviour::FloodData: flood(command_, tid, 1ull << 62); break;
                case Behaviour::FloodOtherTid: flood(command_, tid + 7, 0); break;
                case Behaviour::SlowResponse:
                    note(misbehaving_);
                    trickle(command_, response(tid), 1000);
                    break;
                case Behaviour::FloodEvents:
                    if (!send(command_, response(tid)))
                        break;
                    events = std::thread([this] { floodEvents(); });
                    continue;
                default:
                    if (!send(command_, response(tid)))
                        break;
                    continue;
                }
                break;
            }
            if (req.code == kOpGetDeviceInfo && behaviour_ == Behaviour::TrickleData) {
                note(misbehaving_);
                if (send(command_, buildStartData(tid, 1000)))
                    for (int i = 0; i < 1000; ++i) {
                        const uint8_t b = 0;
                        if (!trickle(command_, buildData(kData, tid, std::span<const uint8_t>(&b, 1)), 0))
                            break;
                        if (!trickle(command_, {}, 200))
                            break;
                    }
                break;
            }
            if (req.code == kOpGetDeviceInfo && behaviour_ == Behaviour::FloodDataset) {
                flood(command_, tid, 1ull << 62);
                break;
            }
            if ((req.code == kOpGetThumb && behaviour_ == Behaviour::StreamThumb) ||
                (req.code == kOpGetObject && behaviour_ == Behaviour::StreamObject) ||
                (req.code == streamedOp_ && behaviour_ == Behaviour::StreamDataset)) {
                if (!stream(command_, tid))
                    break;
                continue;
            }
            if (behaviour_ == Behaviour::BigListing &&
                (req.code == kOpGetStorageIDs || req.code == kOpGetStorageInfo || req.code == kOpGetObjectPropList)) {
                if (req.code == kOpGetObjectPropList) {
                    if (!sendListing(command_, tid))
                        break;
                    continue;
                }
                StorageInfoData card;
                card.storageType = 4;  // removable: the card
                const std::vector<uint8_t> data =
                    req.code == kOpGetStorageIDs ? encodeU32Array({0x00010001}) : encodeStorageInfo(card);
                if (!send(command_, buildStartData(tid, data.size())) || !send(command_, buildData(kEndData, tid, data)) ||
                    !send(command_, response(tid)))
                    break;
                continue;
            }
            if (req.code == kOpGetObjectInfo &&
                (behaviour_ == Behaviour::StreamThumb || behaviour_ == Behaviour::StreamObject)) {
                const std::vector<uint8_t> info = jpegInfo(behaviour_ == Behaviour::StreamObject ? announced_ : 400000);
                if (!send(command_, buildStartData(tid, info.size())) || !send(command_, buildData(kEndData, tid, info)) ||
                    !send(command_, response(tid)))
                    break;
                continue;
            }
            // Everything else: OK, and for the vendor operation the value a live camera returns.
            Container c;
            c.code = req.code == kOpCustom ? kRcVendorCustomOk : kRcOk;
            c.transactionId = tid;
            if (req.code == kOpCustom) {
                c.nparams = 1;
                c.params[0] = req.params[0];
            }
            if (!send(command_, buildResponse(c)))
                break;
        }
        // The sockets stay open until the client closes its side: a client that gave up has to
        // close them itself.
        bool closed = false;
        while (!stopping_ && !closed) {
            if (readable(command_, 50)) {
                uint8_t x;
                ssize_t r = ::recv(command_, &x, 1, MSG_DONTWAIT);
                closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
        }
        if (closed)
            note(clientClosed_);
        if (events.joinable())
            events.join();
    }

    const Behaviour behaviour_;
    const uint64_t announced_;  // what a stream behaviour announces, and its bytes a second
    const uint64_t rate_;
    const uint16_t streamedOp_;  // the operation a StreamDataset peer streams
    uint64_t streamed_ = 0;  // data bytes a stream behaviour sent; guarded by mutex_
    int listen_ = -1;
    int command_ = -1;
    int event_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> misbehaving_{false};
    std::atomic<bool> clientClosed_{false};
    std::atomic<uint64_t> eventsSent_{0};
    std::atomic<int> operations_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace ptppeer
