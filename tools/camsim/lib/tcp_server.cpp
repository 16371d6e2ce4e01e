// TCP server on the loopback interface with per-connection threads.
#include "tcp_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace camsim {

// Loops until all `n` bytes are sent, retrying after `EINTR`. `MSG_NOSIGNAL` turns a closed peer
// into an error instead of `SIGPIPE`. An error or a zero-byte send returns false, and `n` of 0
// returns true at once.
bool sendAllBytes(int fd, const void *data, size_t n)
{
    const auto *p = static_cast<const uint8_t *>(data);
    size_t sent = 0;
    while (sent < n) {
        ssize_t r = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        sent += size_t(r);
    }
    return true;
}

bool sendText(int fd, const std::string &text)
{
    return sendAllBytes(fd, text.data(), text.size());
}

bool TcpServer::start(uint16_t port, Handler handler)
{
    handler_ = std::move(handler);
    stopping_ = false;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return false;
    int one = 1;
    // `SO_REUSEADDR` lets a restarted simulator bind the same fixed port while earlier connections
    // linger.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks the port, and `getsockname` reads back the one actually bound.
    getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The pipe is how `stop()` wakes the accept thread out of `poll`, which would otherwise wait
    // forever.
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void TcpServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A poll error, the stop flag or a byte on the wake pipe ends the loop. A failed `accept4`
        // below is simply retried.
        if (r < 0 || stopping_ || (fds[1].revents & POLLIN))
            return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Declared before the lock, so it is destroyed after the unlock; its threads are joined by
        // then.
        std::list<Connection> finished;
        std::lock_guard lock(mutex_);
        reapLocked(finished);
        // Checked again under the lock, so no handler thread is launched once stopping has begun.
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.emplace_back();
        // `std::list` iterators survive splices, so the thread may keep `it` while reaping or
        // `stop()` moves entries to other lists.
        auto it = std::prev(connections_.end());
        it->fd = fd;
        it->thread = std::thread([this, it, fd] {
            handler_(fd);
            // The socket is closed and marked under the mutex, so `shutdownConnections` never
            // shuts down a descriptor that is closed or reused.
            std::lock_guard lock(mutex_);
            if (it->fd >= 0)
                ::close(it->fd);
            it->fd = -1;
            it->done = true;
        });
        // Joining finished threads outside the accept path's lock would be nicer, but they have
        // already returned: the joins below do not wait.
        for (auto &c : finished)
            c.thread.join();
    }
}

// Moves finished entries out of `connections_`. `done` is a thread's last step, so joining them
// returns at once.
void TcpServer::reapLocked(std::list<Connection> &finished)
{
    for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if (it->done)
            finished.splice(finished.end(), connections_, it);
        it = next;
    }
}

void TcpServer::shutdownConnections()
{
    std::lock_guard lock(mutex_);
    for (auto &c : connections_)
        if (c.fd >= 0)
            ::shutdown(c.fd, SHUT_RDWR);
}

void TcpServer::stop()
{
    if (listenFd_ < 0)
        return;
    // The flag alone does not wake `poll`; the byte written to the pipe does. Joining the accept
    // thread first means no connection is added after that point.
    stopping_ = true;
    char b = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // Shutting sockets down makes handlers blocked on reads return, so the joins below finish.
    shutdownConnections();
    std::list<Connection> all;
    {
        // Entries are moved out under the lock but joined outside it, because each handler thread
        // takes `mutex_` as its last step.
        std::lock_guard lock(mutex_);
        all.splice(all.end(), connections_);
    }
    for (auto &c : all)
        if (c.thread.joinable())
            c.thread.join();
    ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    // Marking the sockets closed makes a repeated `stop()`, including the one in the destructor,
    // return at once.
    listenFd_ = -1;
    wake_[0] = wake_[1] = -1;
}

}  // namespace camsim
