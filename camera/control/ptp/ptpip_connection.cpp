// PTP/IP transport: connect with a bounded wait, init handshake, packet reads with a length cap.
#include "ptp/ptpip_connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "ptp/ptp_codes.h"
#include "socket_util.h"

namespace wcam::ptp {

// ---- Sockets ----

int ptpConnectTcp(const std::string &host, uint16_t port, int /*timeoutMs*/, SocketFd &out)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return -1;
    SocketFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.isValid())
        return -1;
    // Connection mode 0: a bounded wait of kConnectTimeoutSeconds.
    int rc = connectWithTimeout(-1, 0, fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (rc != 0)
        return rc;
    int one = 1;
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::move(fd);
    return 0;
}

bool ptpSendAll(int fd, std::span<const uint8_t> data)
{
    return sendAll(fd, data.data(), data.size()) == 0;
}

namespace {

// The socket's receive time-out in milliseconds; 0 when it has none.
long receiveTimeoutMs(int fd)
{
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0)
        return 0;
    return long(tv.tv_sec) * 1000 + long(tv.tv_usec) / 1000;
}

}  // namespace

long ptpRecvExact(int fd, uint8_t *out, size_t n, PtpDeadline deadline)
{
    // The receive time-out bounds each wait for the next bytes, as a blocking recv under it
    // would; the deadline bounds them all, so a peer that sends a byte now and then cannot
    // hold the reader for ever.
    const long idleMs = receiveTimeoutMs(fd);
    size_t got = 0;
    while (got < n) {
        const auto now = PtpClock::now();
        if (now >= deadline)
            return kRecvDeadline;
        long waitMs = deadline == PtpDeadline::max()
                          ? -1
                          : long(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        if (idleMs > 0 && (waitMs < 0 || idleMs < waitMs))
            waitMs = idleMs;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, int(std::min<long>(waitMs, 1L << 30)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0) {
            if (PtpClock::now() >= deadline)
                return kRecvDeadline;
            return got == 0 ? 0 : -2;
        }
        ssize_t k = ::recv(fd, out + got, n - got, MSG_DONTWAIT);
        if (k < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (k <= 0)
            return -1;
        got += size_t(k);
    }
    return long(n);
}

int ptpSetTimeouts(int fd, int seconds)
{
    timeval tv{};
    tv.tv_sec = seconds;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return -1;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// ---- Connection ----

uint16_t PtpIpConnection::open(const Options &o)
{
    close();
    broken_ = false;
    peerAnswered_ = false;
    initFailReason_ = 0;
    deadline_ = o.deadline.count() > 0 ? o.deadline : kDefaultPtpDeadline;
    const uint16_t rc = handshake(o);
    if (rc != kRcOk)
        close();
    return rc;
}

uint16_t PtpIpConnection::connectSocket(const Options &o, SocketFd &slot)
{
    if (interrupted_)
        return kErrIo;
    SocketFd fd;
    if (ptpConnectTcp(o.host, o.port, 2000, fd) != 0)
        return kErrIo;
    ptpSetTimeouts(fd.get(), o.timeoutSec);
    std::lock_guard lock(fdMutex_);
    slot = std::move(fd);
    // An interrupt that came while this socket was connecting did not see it.
    if (interrupted_) {
        ::shutdown(slot.get(), SHUT_RDWR);
        return kErrIo;
    }
    return kRcOk;
}

uint16_t PtpIpConnection::handshake(const Options &o)
{
    const PtpDeadline deadline = PtpClock::now() + deadline_;
    if (uint16_t rc = connectSocket(o, command_); rc != kRcOk)
        return rc;
    peerAnswered_ = true;

    InitRequest req;
    std::random_device rd;
    for (auto &b : req.guid)
        b = uint8_t(rd());
    req.name = o.friendlyName.empty() ? std::string("tavrix") : o.friendlyName;
    req.version = kProtocolVersion;
    if (!ptpSendAll(command_.get(), buildInitCommandRequest(req)))
        return kErrIo;
    std::vector<uint8_t> payload;
    if (uint16_t rc = readInitReply(command_.get(), kInitCommandAck, payload, deadline); rc != kRcOk)
        return rc;
    InitAck ack;
    if (!parseInitCommandAck(payload, ack))
        return kErrData;

    if (PtpClock::now() >= deadline)
        return kErrTimeout;
    if (uint16_t rc = connectSocket(o, event_); rc != kRcOk)
        return rc;
    if (!ptpSendAll(event_.get(), buildInitEventRequest(ack.connectionNumber)))
        return kErrIo;
    return readInitReply(event_.get(), kInitEventAck, payload, deadline);
}

uint16_t PtpIpConnection::readInitReply(int fd, uint32_t ackType, std::vector<uint8_t> &payload,
                                        PtpDeadline deadline)
{
    PacketHeader h;
    if (uint16_t rc = readPacket(fd, h, payload, deadline); rc != kRcOk)
        return rc;
    if (h.type == kInitFail) {
        parseInitFail(payload, initFailReason_);
        return kRcGeneralError;
    }
    return h.type == ackType ? kRcOk : kErrData;
}

void PtpIpConnection::close()
{
    std::lock_guard lock(fdMutex_);
    command_.reset();
    event_.reset();
}

void PtpIpConnection::interrupt()
{
    std::lock_guard lock(fdMutex_);
    interrupted_ = true;
    broken_ = true;
    for (SocketFd *fd : {&command_, &event_})
        if (fd->isValid())
            ::shutdown(fd->get(), SHUT_RDWR);
}

void PtpIpConnection::shutDown()
{
    std::lock_guard lock(fdMutex_);
    broken_ = true;
    // The command socket is closed (what the peer still sends is refused); the event thread may
    // be inside a wait on the event socket, so that one is only shut down until close().
    command_.reset();
    if (event_.isValid())
        ::shutdown(event_.get(), SHUT_RDWR);
}

int PtpIpConnection::setCommandTimeout(int seconds)
{
    if (!command_.isValid())
        return -1;
    return ptpSetTimeouts(command_.get(), seconds);
}

uint16_t PtpIpConnection::sendCommand(std::span<const uint8_t> packet)
{
    if (!command_.isValid() || broken_)
        return kErrIo;
    if (!ptpSendAll(command_.get(), packet)) {
        broken_ = true;
        return kErrIo;
    }
    return kRcOk;
}

uint16_t PtpIpConnection::readCommand(PacketHeader &header, std::vector<uint8_t> &payload, PtpDeadline deadline)
{
    if (!command_.isValid() || broken_)
        return kErrIo;
    uint16_t rc = readPacket(command_.get(), header, payload, deadline);
    if (rc == kErrTimeout && PtpClock::now() >= deadline) {
        // Whatever the camera still sends for this exchange can no longer be told from the next
        // one's answer: the connection ends here.
        shutDown();
        return kErrTimeout;
    }
    if (rc != kRcOk && rc != kErrTimeout)
        broken_ = true;
    return rc;
}

uint16_t PtpIpConnection::readPacket(int fd, PacketHeader &header, std::vector<uint8_t> &payload,
                                     PtpDeadline deadline)
{
    uint8_t head[kHeaderSize];
    long n = ptpRecvExact(fd, head, sizeof head, deadline);
    if (n == 0 || n == kRecvDeadline)
        return kErrTimeout;  // on a receive time-out nothing of the packet was read: still in step
    if (n < 0)
        return kErrIo;
    // The length comes from the network: check it before allocating.
    if (!parseHeader(head, kMaxPacket, header))
        return kErrData;
    payload.resize(header.payloadSize());
    if (!payload.empty()) {
        n = ptpRecvExact(fd, payload.data(), payload.size(), deadline);
        if (n == kRecvDeadline)
            return kErrTimeout;
        if (n != long(payload.size()))
            return kErrIo;
    }
    return kRcOk;
}

uint16_t PtpIpConnection::waitEvent(int timeoutMs, Container &event)
{
    if (!event_.isValid())
        return kErrIo;
    pollfd p{event_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r == 0)
        return kErrTimeout;
    if (r < 0)
        return errno == EINTR ? kErrTimeout : kErrIo;
    // An event is a few dozen bytes sent at once: one that trickles in would hold the event
    // thread, and the disconnect that joins it, for as long as the peer likes.
    const PtpDeadline deadline = PtpClock::now() + std::min(deadline_, kEventPacketBound);
    PacketHeader h;
    std::vector<uint8_t> payload;
    uint16_t rc = readPacket(event_.get(), h, payload, deadline);
    if (rc == kErrTimeout && PtpClock::now() >= deadline)
        return kErrIo;  // a part of a packet came: the connection is out of step
    if (rc != kRcOk)
        return rc;
    if (h.type == kProbeRequest) {
        std::vector<uint8_t> reply = buildPacket(kProbeResponse, {});
        if (!ptpSendAll(event_.get(), reply))
            return kErrIo;
        return kErrTimeout;
    }
    if (h.type != kEvent)
        return kErrTimeout;  // nothing else belongs on this connection; skip it
    if (!parseEvent(payload, event))
        return kErrData;
    return kRcOk;
}

}  // namespace wcam::ptp
