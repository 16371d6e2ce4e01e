// A small TCP server on 127.0.0.1: one accept thread and one thread per connection, all joined
// by stop(). Used by the simulator's PTP/IP, FTP and control sides.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace camsim {

class TcpServer {
public:
    using Handler = std::function<void(int fd)>;

    TcpServer() = default;
    ~TcpServer() { stop(); }
    TcpServer(const TcpServer &) = delete;
    TcpServer &operator=(const TcpServer &) = delete;

    // Binds 127.0.0.1:port (0: ephemeral) and starts accepting. The handler runs on the
    // connection's own thread; the server closes the socket when it returns.
    bool start(uint16_t port, Handler handler);
    uint16_t port() const { return port_; }
    // Shuts every open connection down (their handlers see end of stream).
    void shutdownConnections();
    void stop();
    bool stopping() const { return stopping_.load(); }

private:
    struct Connection {
        int fd = -1;  // guarded by mutex_; -1 once closed
        std::thread thread;
        bool done = false;  // guarded by mutex_
    };

    void acceptLoop();
    void reapLocked(std::list<Connection> &finished);

    Handler handler_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::list<Connection> connections_;  // guarded by mutex_
    std::thread acceptThread_;
};

// Helpers shared by the servers.
bool sendAllBytes(int fd, const void *data, size_t n);
bool sendText(int fd, const std::string &text);

}  // namespace camsim
