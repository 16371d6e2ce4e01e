// The PTP/IP transport of the client: the command and event connections to the camera, the
// init handshake, and bounded packet reads and writes. A broken connection is an error result.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ptp/ptpip_packet.h"
#include "ptp/ptpip_settings.h"
#include "unique_fd.h"

namespace wcam::ptp {

// Sockets are owned through the library's UniqueFd.
using SocketFd = UniqueFd;

using PtpClock = std::chrono::steady_clock;
// When a whole exchange (a transaction, the init handshake) must be over, whatever trickles in.
using PtpDeadline = PtpClock::time_point;

// How long one event packet may take once its first bytes came.
inline constexpr std::chrono::milliseconds kEventPacketBound{2000};

// Results of the transport functions: kRcOk, or one of the transport codes of ptp_codes.h.
class PtpIpConnection {
public:
    struct Options {
        std::string host;       // numeric IPv4 address
        uint16_t port = 15740;  // command and event connections share the port
        int timeoutSec = 2;     // send and receive time-out of both sockets
        std::string friendlyName;
        // The whole handshake's bound, and what each transaction gets (ptp_session.h).
        std::chrono::milliseconds deadline = kDefaultPtpDeadline;
    };

    PtpIpConnection() = default;
    ~PtpIpConnection() { close(); }
    PtpIpConnection(const PtpIpConnection &) = delete;
    PtpIpConnection &operator=(const PtpIpConnection &) = delete;

    // Connects both sockets and runs the init handshake. kRcOk, kErrIo (connect or I/O failure),
    // kErrTimeout, kRcGeneralError (the camera answered InitFail: `initFailReason()` holds why) or
    // kErrData (a malformed reply). A handshake still running at its deadline is kErrTimeout.
    uint16_t open(const Options &options);
    void close();
    // Shuts both sockets down from any thread: what waits on them fails at once, and this
    // connection never opens again. For a teardown that must not wait on the camera.
    void interrupt();
    bool interrupted() const { return interrupted_.load(); }
    bool isOpen() const { return command_.get() >= 0; }
    std::chrono::milliseconds deadline() const { return deadline_; }
    uint32_t initFailReason() const { return initFailReason_; }
    // Whether the last open() reached the peer at all (its command connection was accepted),
    // however the handshake went after that.
    bool peerAnswered() const { return peerAnswered_.load(); }

    int commandFd() const { return command_.get(); }
    int eventFd() const { return event_.get(); }

    // Sets the send and receive time-outs of the command socket; 0 on success.
    int setCommandTimeout(int seconds);

    uint16_t sendCommand(std::span<const uint8_t> packet);
    // Reads one packet from the command socket; the payload is capped by kMaxPacket.
    // A failure in the middle of a packet marks the connection broken. kErrTimeout when the
    // socket's receive time-out passed before the packet began (the stream is still in step),
    // or when `deadline` passed: then the connection is shut down and broken.
    uint16_t readCommand(PacketHeader &header, std::vector<uint8_t> &payload, PtpDeadline deadline);
    // Ends the connection as one that cannot be trusted to stay in step: the command socket is
    // closed, the event socket shut down. Only on the thread that runs the transactions.
    void shutDown();

    // Waits up to `timeoutMs` for an event. kRcOk with `event` filled, kErrTimeout when none came,
    // another code when the event connection failed.
    uint16_t waitEvent(int timeoutMs, Container &event);

    bool broken() const { return broken_.load(); }
    void markBroken() { broken_ = true; }

private:
    // The init handshake of open(); the caller closes both sockets on a failure.
    uint16_t handshake(const Options &o);
    // Reads the peer's answer to an init request: kRcOk for `ackType`, kRcGeneralError for an
    // init failure (its reason kept), kErrData for any other packet.
    uint16_t readInitReply(int fd, uint32_t ackType, std::vector<uint8_t> &payload, PtpDeadline deadline);
    uint16_t readPacket(int fd, PacketHeader &header, std::vector<uint8_t> &payload, PtpDeadline deadline);
    // Connects one of the two sockets into `slot`, which interrupt() then reaches.
    uint16_t connectSocket(const Options &o, SocketFd &slot);

    // fdMutex_ guards the two descriptors against interrupt() from another thread; the owner's
    // reads and writes use them without it (only the owner closes them).
    std::mutex fdMutex_;
    SocketFd command_;
    SocketFd event_;
    uint32_t initFailReason_ = 0;
    std::chrono::milliseconds deadline_ = kDefaultPtpDeadline;
    std::atomic<bool> broken_{false};
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> peerAnswered_{false};
};

// Socket helpers of the transport over the library's socket functions (numeric IPv4 only;
// connectWithTimeout keeps everything on 127.0.0.0/8 under TAVRIX_LOOPBACK_ONLY).
int ptpConnectTcp(const std::string &host, uint16_t port, int timeoutMs, SocketFd &out);
// Writes everything with MSG_NOSIGNAL; false on any failure or time-out.
bool ptpSendAll(int fd, std::span<const uint8_t> data);
// Reads exactly `n` bytes, each wait bounded by the socket's receive time-out and all of them by
// `deadline`. Returns n, 0 on a time-out before the first byte, -1 on failure or when the peer
// closed, -2 on a time-out after a part of the bytes, kRecvDeadline once `deadline` has passed.
inline constexpr long kRecvDeadline = -3;
long ptpRecvExact(int fd, uint8_t *out, size_t n, PtpDeadline deadline = PtpDeadline::max());
int ptpSetTimeouts(int fd, int seconds);

}  // namespace wcam::ptp
