// Fuzzes the simulator's FTP command reader and dispatcher: the input arrives as the control
// connection's byte stream (a socket pair, no network). Inputs that open passive data
// connections are skipped: a transfer waits for a data connection that never comes.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static camsim::Simulator::Impl sim{camsim::Options{}};
    // Every reply must fit the socket pair's buffers: the server never blocks on a peer that
    // does not read (at most one reply of under 80 bytes per input line).
    if (size > 2048)
        return 0;
    std::string lower(reinterpret_cast<const char *>(data), size);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower.find("pasv") != std::string::npos)
        return 0;

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    size_t off = 0;
    while (off < size) {
        ssize_t n = ::send(fds[0], data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += size_t(n);
    }
    ::shutdown(fds[0], SHUT_WR);
    sim.serveFtp(fds[1]);
    ::close(fds[1]);
    ::close(fds[0]);
    return 0;
}
