// RtcpEndpoint: one subsession's RTCP socket. It reads sender reports (handed to the RTP
// receiver for timing) and BYE (handed to a settable handler), and sends a receiver report to
// the server about every 5 s.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "event_loop.h"

namespace wcam::rtsp {

class RtpReceiver;

class RtcpEndpoint {
public:
    RtcpEndpoint(EventLoop &loop, int fd, RtpReceiver *receiver, uint32_t ownSsrc);
    ~RtcpEndpoint();

    /// Where receiver reports go (the server's RTCP port); none are sent before this is set.
    void setPeer(const sockaddr_in &peer);
    /// The handler for an incoming BYE; an empty function removes it.
    void setByeHandler(std::function<void()> handler) { byeHandler_ = std::move(handler); }
    bool hasByeHandler() const { return static_cast<bool>(byeHandler_); }

    /// Only datagrams from `camera` are read; others are dropped and counted.
    void setSource(in_addr camera)
    {
        source_ = camera;
        haveSource_ = true;
    }
    /// Datagrams dropped because they came from another address (read from any thread).
    uint64_t foreignDatagrams() const { return foreign_.load(std::memory_order_relaxed); }

    void handleDatagram(const uint8_t *data, size_t size);

private:
    void onReadable();
    void sendReport();

    EventLoop &loop_;
    int fd_;
    RtpReceiver *receiver_;
    uint32_t ssrc_;
    bool havePeer_ = false;
    sockaddr_in peer_{};
    std::function<void()> byeHandler_;
    EventLoop::TaskId reportTask_ = 0;
    EventLoop::TaskId byeTask_ = 0;
    bool haveSource_ = false;
    in_addr source_{};
    std::atomic<uint64_t> foreign_{0};
};

}  // namespace wcam::rtsp
