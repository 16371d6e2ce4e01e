// Socket helpers: connect with a steady deadline, time-outs, sendAll, loopback guard.
#include "socket_util.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "sdk_config.h"
#include "sdk_log.h"

namespace wcam {

int defaultSocketTimeout(int connectionMode)
{
    // The least time-out only raises: mode 2 with least 0 gives 20, mode 1 with least 5 gives 5,
    // mode 1 with least 0 gives 2.
    return std::max(connectionMode == 2 ? 20 : 2, SDKConfig::getInstance()->getLeastSocketTimeout());
}

int longSocketTimeout(int connectionMode)
{
    // Same rule with 8 outside mode 2: mode 1 with least 30 gives 30.
    return std::max(connectionMode == 2 ? 20 : 8, SDKConfig::getInstance()->getLeastSocketTimeout());
}

bool loopbackOnly()
{
    // Read on every call, so a change to the environment applies from the next connect.
    const char *value = std::getenv("TAVRIX_LOOPBACK_ONLY");
    // "1" or "yes" turn the guard on; unset, "" and "0" leave it off.
    return value && *value && std::strcmp(value, "0") != 0;
}

bool isLoopbackAddress(const sockaddr *addr, socklen_t addrLen)
{
    // An address too short to hold its family counts as not loopback, so under the guard it is
    // refused.
    if (!addr || addrLen < static_cast<socklen_t>(sizeof(sa_family_t)))
        return false;
    if (addr->sa_family == AF_UNIX)
        return true;
    if (addr->sa_family == AF_INET && addrLen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6 && addrLen >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        // For an IPv4-mapped address (::ffff:a.b.c.d) byte 12 is the first octet of the embedded
        // IPv4 address.
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

namespace {

// Waits for a non-blocking connect to finish: 0 connected, positive errno, -1 time-out or
// poll failure.
int waitForConnect(int fd)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once on the steady clock, so retries after EINTR share the remaining
    // time instead of restarting the 2 s wait, and wall-clock changes cannot shorten it.
    const auto deadline = Clock::now() + std::chrono::seconds(kConnectTimeoutSeconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Clamped because a negative poll time-out would wait forever; 0 makes a final immediate
        // check.
        if (left < 0)
            left = 0;
        pollfd pfd{fd, POLLOUT, 0};
        int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // poll returning 0 means the deadline passed with no writability, reported as -1.
        if (ready == 0)
            return -1;
        int error = 0;
        socklen_t len = sizeof error;
        // SO_ERROR carries the outcome of the background connect, such as ECONNREFUSED.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0)
            return errno > 0 ? errno : -1;
        return error; // 0: established
    }
}

} // namespace

int connectWithTimeout(int sessionId, int connectionMode, int fd, const sockaddr *addr, socklen_t addrLen)
{
    // Checked before fcntl, so a refused address leaves the descriptor's flags untouched.
    if (loopbackOnly() && !isLoopbackAddress(addr, addrLen)) {
        sdkLog(kChannelSdk, kLevelError, "socket", "session %d: refused a connection outside loopback", sessionId);
        errno = ENETUNREACH;
        // Returned as a positive errno, so the caller treats it like any other refused connection.
        return ENETUNREACH;
    }
    if (connectionMode == 2)
        return ::connect(fd, addr, addrLen);

    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return flags;
    if (int ret = ::fcntl(fd, F_SETFL, flags | O_NONBLOCK); ret < 0)
        return ret;

    int result;
    if (::connect(fd, addr, addrLen) == 0) {
        result = 0;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // An interrupted non-blocking connect goes on in the background, as one in progress.
        result = waitForConnect(fd);
    } else {
        result = errno; // refused or unreachable at once: never counted as established
    }

    // Saved because the restoring fcntl may overwrite errno, and the caller may read the connect's
    // errno.
    int saved = errno;
    // When restoring the flags fails, that negative result replaces the connect's outcome.
    if (int ret = ::fcntl(fd, F_SETFL, flags); ret < 0)
        return ret;
    errno = saved;
    return result;
}

namespace {

int setTimeout(int fd, int option, int seconds)
{
    // Whole seconds only; a 0 here means the socket operations never time out.
    timeval tv{};
    tv.tv_sec = seconds;
    tv.tv_usec = 0;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

int setSocketSendTimeout(int /*sessionId*/, int fd, int seconds)
{
    return setTimeout(fd, SO_SNDTIMEO, seconds);
}

int setSocketRecvTimeout(int /*sessionId*/, int fd, int seconds)
{
    return setTimeout(fd, SO_RCVTIMEO, seconds);
}

int sendAll(int fd, const void *data, size_t len)
{
    const auto *p = static_cast<const char *>(data);
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        ssize_t sent = ::send(fd, p, len, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // How many bytes had already gone out is not reported on failure.
            return -1;
        }
        // A short write advances past the bytes sent and loops for the rest.
        p += sent;
        len -= static_cast<size_t>(sent);
    }
    return 0;
}

} // namespace wcam
