// Fuzzes the simulator's FTP command reader and dispatcher: the input arrives as the control
// connection's byte stream (a socket pair, no network). Inputs that open passive data
// connections are skipped: a transfer waits for a data connection that never comes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "sim_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static camsim::Simulator::Impl sim{camsim::Options{}};
    if (size > 4096)
        return 0;
    std::string lower(reinterpret_cast<const char *>(data), size);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("pasv") != std::string::npos)
        return 0;
    {
        // The command log would otherwise grow with every input of a long run.
        std::lock_guard lock(sim.mutex);
        sim.ftpLog.clear();
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    // The replies are read as they come: a server writing to a peer that never reads would
    // block once the socket pair's buffer is full.
    std::thread drain([fd = fds[0]] {
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    std::thread server([&sim = sim, fd = fds[1]] {
        sim.serveFtp(fd);
        ::shutdown(fd, SHUT_RDWR);
    });
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::send(fds[0], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += size_t(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    server.join();
    drain.join();
    ::close(fds[1]);
    ::close(fds[0]);
    return 0;
}
