// Socket helpers on 127.0.0.1: connect results, time-outs, sendAll, the loopback guard.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "sdk_config.h"
#include "socket_util.h"
#include "unique_fd.h"

using namespace wcam;

namespace {

UniqueFd tcpSocket()
{
    return UniqueFd(::socket(AF_INET, SOCK_STREAM, 0));
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1, ephemeral port.
UniqueFd listener(int backlog, uint16_t &port)
{
    UniqueFd fd = tcpSocket();
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A port nobody listens on: bound, then closed.
uint16_t closedPort()
{
    uint16_t port = 0;
    UniqueFd fd = tcpSocket();
    sockaddr_in a = loopback(0);
    ::bind(fd.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    return port;
}

int connectTo(int fd, uint16_t port)
{
    sockaddr_in a = loopback(port);
    return connectWithTimeout(0, 0, fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
}

} // namespace

// Catches a refused connection counted as established (0) or reported as a time-out.
TEST(SocketUtil, RefusedPortGivesPositiveErrno)
{
    UniqueFd fd = tcpSocket();
    int result = connectTo(fd.get(), closedPort());
    EXPECT_EQ(result, ECONNREFUSED);
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "flags restored after a failure";
}

// Catches a connect that leaves the socket non-blocking, and select() failing on high descriptors.
TEST(SocketUtil, ConnectsOnHighDescriptorAndRestoresFlags)
{
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_cur < 1100) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 2048);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 1100)
        GTEST_SKIP() << "descriptor limit too low for a descriptor above 1024";
    uint16_t port = 0;
    UniqueFd server = listener(4, port);
    UniqueFd low = tcpSocket();
    UniqueFd high(::dup2(low.get(), 1050));
    ASSERT_EQ(high.get(), 1050);
    low.reset();
    EXPECT_EQ(connectTo(high.get(), port), 0);
    EXPECT_EQ(::fcntl(high.get(), F_GETFL) & O_NONBLOCK, 0);
    UniqueFd accepted(::accept(server.get(), nullptr, nullptr));
    EXPECT_TRUE(accepted.isValid());
}

// Catches a wait without deadline (hang) or a time-out reported as success.
TEST(SocketUtil, FullBacklogTimesOutWithMinusOne)
{
    uint16_t port = 0;
    UniqueFd server = listener(0, port);
    // Fill the accept queue without accepting; later SYNs are dropped.
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 8; ++i) {
        UniqueFd f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        sockaddr_in a = loopback(port);
        ::connect(f.get(), reinterpret_cast<sockaddr *>(&a), sizeof a);
        fillers.push_back(std::move(f));
    }
    UniqueFd fd = tcpSocket();
    auto start = std::chrono::steady_clock::now();
    int result = connectTo(fd.get(), port);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, -1);
    EXPECT_GE(waited, std::chrono::milliseconds(1900)) << "waits the whole 2 s deadline";
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

// Catches a guard that lets a non-loopback connect reach the socket (descriptor -1: nothing can
// leave even if the guard failed).
TEST(SocketUtil, LoopbackGuardRefusesOtherAddresses)
{
    ::setenv("TAVRIX_LOOPBACK_ONLY", "1", 1);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(15740);
    ::inet_pton(AF_INET, "192.0.2.1", &a.sin_addr);
    EXPECT_EQ(connectWithTimeout(0, 0, -1, reinterpret_cast<sockaddr *>(&a), sizeof a), ENETUNREACH);
    EXPECT_EQ(connectWithTimeout(0, 2, -1, reinterpret_cast<sockaddr *>(&a), sizeof a), ENETUNREACH);
    EXPECT_TRUE(isLoopbackAddress(reinterpret_cast<sockaddr *>(&a), sizeof a) == false);
    sockaddr_in other = loopback(1);
    ::inet_pton(AF_INET, "127.3.4.5", &other.sin_addr);
    EXPECT_TRUE(isLoopbackAddress(reinterpret_cast<sockaddr *>(&other), sizeof other));
}

// Catches a least time-out that does not raise both time-outs of every mode, that lowers a
// longer one, or that stays after it is cleared.
TEST(SocketUtil, LeastTimeoutRaisesTheModesTimeouts)
{
    SDKConfig *config = SDKConfig::getInstance();
    config->setLeastSocketTimeout(12);
    EXPECT_EQ(defaultSocketTimeout(0), 12);
    EXPECT_EQ(longSocketTimeout(0), 12);
    EXPECT_EQ(defaultSocketTimeout(2), 20);
    EXPECT_EQ(longSocketTimeout(2), 20);
    config->setLeastSocketTimeout(30);
    EXPECT_EQ(defaultSocketTimeout(2), 30);
    config->setLeastSocketTimeout(-5);
    EXPECT_EQ(config->getLeastSocketTimeout(), 0);
    EXPECT_EQ(defaultSocketTimeout(0), 2);
    config->setLeastSocketTimeout(0);
    EXPECT_EQ(defaultSocketTimeout(0), 2);
    EXPECT_EQ(longSocketTimeout(0), 8);
}

// Catches the mode-0 time-outs or the socket time-out setters being wrong.
TEST(SocketUtil, TimeoutsPerConnectionMode)
{
    EXPECT_EQ(defaultSocketTimeout(0), 2);
    EXPECT_EQ(longSocketTimeout(0), 8);
    EXPECT_EQ(defaultSocketTimeout(2), 20);
    EXPECT_EQ(longSocketTimeout(2), 20);
    UniqueFd fd = tcpSocket();
    EXPECT_EQ(setSocketSendTimeout(0, fd.get(), 3), 0);
    EXPECT_EQ(setSocketRecvTimeout(0, fd.get(), 4), 0);
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 4);
    ::getsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
    EXPECT_EQ(tv.tv_sec, 3);
    EXPECT_EQ(setSocketRecvTimeout(0, -1, 4), -1);
}

// Catches a write to a closed peer killing the process with SIGPIPE instead of an error result.
TEST(SocketUtil, SendAllToClosedPeerErrorsWithoutSignal)
{
    ::signal(SIGPIPE, SIG_DFL);
    uint16_t port = 0;
    UniqueFd server = listener(4, port);
    UniqueFd fd = tcpSocket();
    ASSERT_EQ(connectTo(fd.get(), port), 0);
    UniqueFd peer(::accept(server.get(), nullptr, nullptr));
    const char hello[] = "hello";
    EXPECT_EQ(sendAll(fd.get(), hello, sizeof hello), 0);
    char got[sizeof hello] = {};
    EXPECT_EQ(::recv(peer.get(), got, sizeof got, MSG_WAITALL), static_cast<ssize_t>(sizeof hello));
    EXPECT_STREQ(got, "hello");
    peer.reset();
    std::vector<char> block(64 * 1024, 'z');
    int result = 0;
    for (int i = 0; i < 100 && result == 0; ++i)
        result = sendAll(fd.get(), block.data(), block.size());
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

// Catches a double close or a leak when the owner moves.
TEST(SocketUtil, UniqueFdOwnsOneDescriptor)
{
    UniqueFd a = tcpSocket();
    int raw = a.get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(b.get(), raw);
    b = UniqueFd();
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}
