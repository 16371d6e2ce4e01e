// PTP/IP transport: connect with a bounded wait, init handshake, packet reads with a length cap.
#include "ptp/ptpip_connection.h"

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

long ptpRecvExact(int fd, uint8_t *out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return got == 0 ? 0 : -2;
        if (r <= 0)
            return -1;
        got += size_t(r);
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
    initFailReason_ = 0;
    const uint16_t rc = handshake(o);
    if (rc != kRcOk)
        close();
    return rc;
}

uint16_t PtpIpConnection::handshake(const Options &o)
{
    if (ptpConnectTcp(o.host, o.port, 2000, command_) != 0)
        return kErrIo;
    ptpSetTimeouts(command_.get(), o.timeoutSec);

    InitRequest req;
    std::random_device rd;
    for (auto &b : req.guid)
        b = uint8_t(rd());
    req.name = o.friendlyName.empty() ? std::string("tavrix") : o.friendlyName;
    req.version = kProtocolVersion;
    if (!ptpSendAll(command_.get(), buildInitCommandRequest(req)))
        return kErrIo;
    std::vector<uint8_t> payload;
    if (uint16_t rc = readInitReply(command_.get(), kInitCommandAck, payload); rc != kRcOk)
        return rc;
    InitAck ack;
    if (!parseInitCommandAck(payload, ack))
        return kErrData;

    if (ptpConnectTcp(o.host, o.port, 2000, event_) != 0)
        return kErrIo;
    ptpSetTimeouts(event_.get(), o.timeoutSec);
    if (!ptpSendAll(event_.get(), buildInitEventRequest(ack.connectionNumber)))
        return kErrIo;
    return readInitReply(event_.get(), kInitEventAck, payload);
}

uint16_t PtpIpConnection::readInitReply(int fd, uint32_t ackType, std::vector<uint8_t> &payload)
{
    PacketHeader h;
    if (uint16_t rc = readPacket(fd, h, payload); rc != kRcOk)
        return rc;
    if (h.type == kInitFail) {
        parseInitFail(payload, initFailReason_);
        return kRcGeneralError;
    }
    return h.type == ackType ? kRcOk : kErrData;
}

void PtpIpConnection::close()
{
    command_.reset();
    event_.reset();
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

uint16_t PtpIpConnection::readCommand(PacketHeader &header, std::vector<uint8_t> &payload)
{
    if (!command_.isValid() || broken_)
        return kErrIo;
    uint16_t rc = readPacket(command_.get(), header, payload);
    if (rc != kRcOk && rc != kErrTimeout)
        broken_ = true;
    return rc;
}

uint16_t PtpIpConnection::readPacket(int fd, PacketHeader &header, std::vector<uint8_t> &payload)
{
    uint8_t head[kHeaderSize];
    long n = ptpRecvExact(fd, head, sizeof head);
    if (n == 0)
        return kErrTimeout;  // nothing of the packet read yet: the stream is still in step
    if (n < 0)
        return kErrIo;
    // The length comes from the network: check it before allocating.
    if (!parseHeader(head, kMaxPacket, header))
        return kErrData;
    payload.resize(header.payloadSize());
    if (!payload.empty() && ptpRecvExact(fd, payload.data(), payload.size()) != long(payload.size()))
        return kErrIo;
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
    for (;;) {
        PacketHeader h;
        std::vector<uint8_t> payload;
        uint16_t rc = readPacket(event_.get(), h, payload);
        if (rc == kErrTimeout)
            return kErrTimeout;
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
}

}  // namespace wcam::ptp
