// Socket helpers shared by the PTP/IP and RTSP clients: connect with a deadline, time-outs,
// complete sends without SIGPIPE, and the loopback-only guard used by the test suite.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace wcam {

/// Seconds for ordinary socket waits: 20 for connection mode 2, else 2 (at least
/// SDKConfig's least socket time-out).
int defaultSocketTimeout(int connectionMode);
/// Seconds for long socket waits: 20 for connection mode 2, else 8 (at least SDKConfig's least
/// socket time-out).
int longSocketTimeout(int connectionMode);

/// Seconds connectWithTimeout waits for a connection in progress.
inline constexpr int kConnectTimeoutSeconds = 2;

/// Connects `fd` to `addr`. Mode 2: a plain blocking connect, its result returned. Otherwise
/// non-blocking with a 2 s deadline (poll, so any descriptor number works); the descriptor's
/// flags are restored on every path. Returns 0 when connected, a positive errno when the
/// connection failed (refused at once or later), -1 when the wait timed out or poll failed, or
/// the negative result of a failed fcntl. Under TAVRIX_LOOPBACK_ONLY a non-loopback address is
/// refused with ENETUNREACH before the descriptor is touched.
int connectWithTimeout(int sessionId, int connectionMode, int fd, const sockaddr *addr, socklen_t addrLen);

/// SO_SNDTIMEO / SO_RCVTIMEO of whole seconds; the result of setsockopt.
int setSocketSendTimeout(int sessionId, int fd, int seconds);
int setSocketRecvTimeout(int sessionId, int fd, int seconds);

/// Sends all `len` bytes with MSG_NOSIGNAL, retrying on EINTR and short writes. Returns 0, or
/// -1 with errno set (EPIPE/ECONNRESET for a broken connection, EAGAIN after a send time-out).
int sendAll(int fd, const void *data, size_t len);

/// True when TAVRIX_LOOPBACK_ONLY is set to a value other than "" or "0".
bool loopbackOnly();
/// True for 127.0.0.0/8, ::1, IPv4-mapped loopback and local (AF_UNIX) addresses.
bool isLoopbackAddress(const sockaddr *addr, socklen_t addrLen);

} // namespace wcam
