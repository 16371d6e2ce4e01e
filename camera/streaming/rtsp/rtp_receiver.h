// RtpReceiver: the read side of one subsession's RTP socket. Datagrams are checked, put back
// into sequence order, depacketised into frames and handed out one per request: copied into the
// caller's buffer with the count of bytes that did not fit (getNextFrame), or lent for the time
// of the call (getNextFrameView), so that a sink that stores the frame anyway copies it once; a
// frame that spans packets (an H.264 FU-A unit) can be lent piece by piece as its packets come,
// so that the sink joins it in its store instead of it being joined here first.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "page_buffer.h"
#include "event_loop.h"
#include "rtp_depacketizer.h"
#include "rtp_reorder.h"

namespace wcam::rtsp {

struct FrameTiming {
    double presentationTime = 0;  // seconds: sender clock after an SR, else receiver clock
    uint32_t rtpTimestamp = 0;
};

class RtpReceiver {
public:
    using AfterGetting = std::function<void(unsigned frameSize, unsigned truncatedBytes, FrameTiming timing)>;
    /// The frame's bytes, valid until it returns.
    using AfterGettingView = std::function<void(const uint8_t *frame, unsigned frameSize, FrameTiming timing)>;
    using OnClosure = std::function<void()>;
    /// A piece of a frame that spans packets, lent for the time of the call. kStart opens a frame
    /// whose first byte is `header`, followed by `bytes`; kMore continues it; kEnd ends it with
    /// `bytes` and is the frame's delivery (the request is used up, as by a whole frame); kDrop:
    /// the open frame is lost. A piece always continues the frame of the kStart before it.
    enum class Piece { kStart, kMore, kEnd, kDrop };
    using AfterGettingPiece =
        std::function<void(Piece piece, uint8_t header, const uint8_t *bytes, unsigned size, FrameTiming timing)>;

    RtpReceiver(EventLoop &loop, int fd, int payloadType, unsigned clockRate,
                std::unique_ptr<RtpDepacketizer> depacketizer);
    ~RtpReceiver();

    /// Asks for the next frame; `afterGetting` runs on the loop thread when one is there.
    void getNextFrame(uint8_t *buffer, unsigned room, AfterGetting afterGetting, OnClosure onClosure);
    /// As getNextFrame, the frame lent to `afterGetting` instead of copied; with `afterGettingPiece`
    /// a frame that spans packets is lent to it piece by piece. A new request (or
    /// stopGettingFrames) while a frame is open ends its pieces without a kDrop: the frame is
    /// left to the one who opened it.
    void getNextFrameView(AfterGettingView afterGetting, OnClosure onClosure,
                          AfterGettingPiece afterGettingPiece = {});
    void stopGettingFrames();
    bool isCurrentlyAwaitingData() const { return request_.waiting; }

    /// A PLAY's answer named `seq` as the first packet of the play it started: packets numbered
    /// before it were sent before that PLAY (a seek's old position) and are dropped and counted.
    void startAt(uint16_t seq);
    /// Packets dropped because they came before the current play's first one (any thread).
    uint64_t stalePackets() const { return stale_.load(std::memory_order_relaxed); }

    /// Sender report: maps an RTP timestamp to the sender's wall clock (NTP 32.32).
    void noteSenderReport(uint64_t ntp, uint32_t rtpTimestamp);
    /// The source has ended (BYE): a pending request's closure handler runs.
    void handleClosure();

    /// Only datagrams from `camera` are read; others are dropped and counted.
    void setSource(in_addr camera)
    {
        source_ = camera;
        haveSource_ = true;
    }
    /// Datagrams dropped because they came from another address (read from any thread).
    uint64_t foreignDatagrams() const { return foreign_.load(std::memory_order_relaxed); }

    bool haveReceivedPackets() const { return receivedAny_; }
    uint32_t lastSsrc() const { return ssrc_; }

    /// Feeds one datagram as if it had arrived (tests, fuzzing).
    void handleDatagram(const uint8_t *data, size_t size);

private:
    void onReadable();
    // True for a datagram whose source is the camera (or any, before setSource).
    bool fromCamera(const sockaddr_in &from, socklen_t length) const;
    void deliver();
    void scheduleFlush();
    void depacketize(RtpReorderBuffer::Packet &packet, bool gap);
    void depacketize(const RtpHeader &header, bool gap);
    void queueReady(DepacketizedFrame frame);
    // Hands a lent piece to the waiting request.
    void handOutPiece(const RtpHeader &header, const FramePiece &piece);
    // The open frame's pieces end: kDrop to the waiting request.
    void dropPiece();
    // A waiting sink that takes lent frames, with nothing queued before the next frame.
    bool lendsNow() const { return request_.waiting && request_.afterGettingView && ready_.empty() && !delivering_; }
    // ... that takes pieces.
    bool piecesNow() const { return lendsNow() && request_.afterGettingPiece; }
    FrameTiming timingFor(uint32_t ts);

    EventLoop &loop_;
    int fd_;
    int payloadType_;
    unsigned clockRate_;
    std::unique_ptr<RtpDepacketizer> depacketizer_;
    RtpReorderBuffer reorder_;
    std::deque<DepacketizedFrame> ready_;
    std::vector<DepacketizedFrame> completed_;  // the depacketiser's output, reused per packet
    std::vector<PayloadRange> lent_;            // the depacketiser's lent output, reused per packet
    PageBuffer receiveSlots_;   // kReceiveBatch datagrams of up to 64 KiB, made on first read
    struct Request {
        bool waiting = false;
        uint8_t *buffer = nullptr;
        unsigned room = 0;
        AfterGetting afterGetting;
        AfterGettingView afterGettingView;  // set instead of buffer and afterGetting
        AfterGettingPiece afterGettingPiece;
        OnClosure onClosure;
    } request_;
    bool pieceOpen_ = false;  // the waiting request had a kStart and no kEnd or kDrop since
    bool delivering_ = false;
    bool receivedAny_ = false;
    uint32_t ssrc_ = 0;
    EventLoop::TaskId flushTask_ = 0;
    bool haveSource_ = false;
    in_addr source_{};
    std::atomic<uint64_t> foreign_{0};
    // The current play's first packet (startAt); the guard ends once numbering is well past it.
    bool startArmed_ = false;
    uint16_t startSeq_ = 0;
    std::atomic<uint64_t> stale_{0};

    // Timing: first arrival plus timestamp distance, until a sender report gives the mapping.
    bool haveBase_ = false;
    uint32_t baseTs_ = 0;
    double baseTime_ = 0;
    bool haveSr_ = false;
    uint32_t srTs_ = 0;
    double srTime_ = 0;
};

}  // namespace wcam::rtsp
