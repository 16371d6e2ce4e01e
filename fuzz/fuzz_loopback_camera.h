// The camera side of the PTP/IP fuzz targets: a thread on 127.0.0.1 that, per input, accepts the
// command and then the event connection, writes each the input's stream for it and shuts its
// sending side, so every read of the client gets bytes or the end of the stream and no input
// waits on a time-out. It lets both connections go when the client is done with the input.
#pragma once

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

namespace fuzz_camera {

inline bool sendAll(int fd, const uint8_t *data, size_t size)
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

// The camera's side (see the top of this file). Made once per run and never destroyed: its
// thread serves the whole run.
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

// One input of a PTP/IP target, as both targets read it: a count of script steps (byte 0), the
// steps (two bytes each), the command stream's length (four bytes, little-endian), the command
// stream, and the event stream after it. The camera serves the two streams while `client(port,
// steps, count)` runs the steps against it (or `client(port, steps, count, events)`, for a client
// that needs to know what the event connection carries). Inputs under 5 bytes or over `maxInput`
// are passed over.
template <typename Client> void serveInput(const uint8_t *data, size_t size, size_t maxInput, Client client)
{
    // Made once and never destroyed: its thread serves the whole run.
    static auto *camera = new FakeCamera;
    if (!camera->ok() || size < 5 || size > maxInput)
        return;
    const size_t count = std::min<size_t>(data[0] % 32, (size - 5) / 2);
    const uint8_t *steps = data + 1;
    size_t at = 1 + 2 * count;
    uint32_t cmdSize = 0;
    std::memcpy(&cmdSize, data + at, sizeof cmdSize);
    cmdSize = le32toh(cmdSize);
    at += 4;
    const size_t cmd = std::min<size_t>(cmdSize, size - at);
    const std::span<const uint8_t> events(data + at + cmd, size - at - cmd);
    camera->run(data + at, cmd, events.data(), events.size(), [&] {
        if constexpr (std::is_invocable_v<Client, uint16_t, const uint8_t *, size_t, std::span<const uint8_t>>)
            client(camera->port(), steps, count, events);
        else
            client(camera->port(), steps, count);
    });
}

}  // namespace fuzz_camera
