// RTP reception on the stream's loop thread.
#include "rtp_receiver.h"

#include <sys/socket.h>

#include <cstring>
#include <new>

namespace wcam::rtsp {

using Clock = std::chrono::steady_clock;

namespace {
constexpr size_t kMaxReadyFrames = 256;
// Datagrams taken per system call, and at most per readable event.
constexpr unsigned kReceiveBatch = 16;
constexpr unsigned kMaxPerReadable = 64;
constexpr size_t kDatagramRoom = 65536;
constexpr std::chrono::milliseconds kFlushPeriod{20};
// Packets after a play's first one during which older ones are still recognised as stale.
constexpr int kStartGuardSpan = 8192;
}  // namespace

RtpReceiver::RtpReceiver(EventLoop &loop, int fd, int payloadType, unsigned clockRate,
                         std::unique_ptr<RtpDepacketizer> depacketizer)
    : loop_(loop), fd_(fd), payloadType_(payloadType), clockRate_(clockRate ? clockRate : 90000),
      depacketizer_(std::move(depacketizer))
{
    if (fd_ >= 0)
        loop_.setReader(fd_, [this] { onReadable(); });
}

RtpReceiver::~RtpReceiver()
{
    if (fd_ >= 0)
        loop_.removeReader(fd_);
    if (flushTask_)
        loop_.unschedule(flushTask_);
}

void RtpReceiver::getNextFrame(uint8_t *buffer, unsigned room, AfterGetting afterGetting, OnClosure onClosure)
{
    request_ = Request();
    pieceOpen_ = false;
    if (buffer == nullptr)
        return;  // nowhere to put a frame: not a request
    request_.waiting = true;
    request_.buffer = buffer;
    request_.room = room;
    request_.afterGetting = std::move(afterGetting);
    request_.onClosure = std::move(onClosure);
    if (!delivering_)
        deliver();
}

void RtpReceiver::getNextFrameView(AfterGettingView afterGetting, OnClosure onClosure,
                                   AfterGettingPiece afterGettingPiece)
{
    request_ = Request();
    pieceOpen_ = false;
    if (!afterGetting)
        return;
    request_.waiting = true;
    request_.afterGettingView = std::move(afterGetting);
    request_.afterGettingPiece = std::move(afterGettingPiece);
    request_.onClosure = std::move(onClosure);
    if (!delivering_)
        deliver();
}

void RtpReceiver::stopGettingFrames()
{
    request_ = Request();
    pieceOpen_ = false;
}

void RtpReceiver::noteSenderReport(uint64_t ntp, uint32_t ts)
{
    haveSr_ = true;
    srTs_ = ts;
    srTime_ = double(ntp >> 32) + double(ntp & 0xffffffffu) / 4294967296.0;
}

void RtpReceiver::startAt(uint16_t seq)
{
    startArmed_ = true;
    startSeq_ = seq;
    reorder_.startAt(seq);
}

void RtpReceiver::handleClosure()
{
    if (!request_.waiting)
        return;
    OnClosure fn = std::move(request_.onClosure);
    request_ = Request();
    pieceOpen_ = false;
    if (fn)
        fn();
}

FrameTiming RtpReceiver::timingFor(uint32_t ts)
{
    FrameTiming t;
    t.rtpTimestamp = ts;
    if (haveSr_) {
        t.presentationTime = srTime_ + double(int32_t(ts - srTs_)) / clockRate_;
    } else {
        if (!haveBase_) {
            haveBase_ = true;
            baseTs_ = ts;
            baseTime_ = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        }
        t.presentationTime = baseTime_ + double(int32_t(ts - baseTs_)) / clockRate_;
    }
    return t;
}

void RtpReceiver::handleDatagram(const uint8_t *data, size_t size)
{
    RtpHeader h;
    if (!parseRtpPacket(data, size, &h) || (payloadType_ >= 0 && h.payloadType != payloadType_))
        return;  // stray datagram
    if (startArmed_) {
        const int d = seqDistance(startSeq_, h.seq);
        if (d < 0) {
            stale_.fetch_add(1, std::memory_order_relaxed);
            return;  // sent before the PLAY that the stream now follows
        }
        if (d > kStartGuardSpan)
            startArmed_ = false;  // far past the start: the numbering may wrap round to it again
    }
    receivedAny_ = true;
    ssrc_ = h.ssrc;
    bool gap = false;
    if (reorder_.takeInOrder(h.seq, &gap)) {
        depacketize(h, gap);  // in sequence, nothing held: straight from the datagram
        return;
    }
    RtpReorderBuffer::Packet p{h.seq, std::vector<uint8_t>(data, data + size), Clock::now()};
    reorder_.push(std::move(p), [this](RtpReorderBuffer::Packet &pk, bool gap) { depacketize(pk, gap); });
    if (reorder_.held() > 0 && flushTask_ == 0)
        scheduleFlush();
}

void RtpReceiver::scheduleFlush()
{
    flushTask_ = loop_.schedule(kFlushPeriod, [this] {
        flushTask_ = 0;
        reorder_.flushStale(Clock::now(), [this](RtpReorderBuffer::Packet &pk, bool gap) { depacketize(pk, gap); });
        if (reorder_.held() > 0)
            scheduleFlush();
        deliver();
    });
}

void RtpReceiver::depacketize(RtpReorderBuffer::Packet &pk, bool gap)
{
    RtpHeader hh;
    if (!parseRtpPacket(pk.bytes.data(), pk.bytes.size(), &hh))
        return;
    depacketize(hh, gap);
}

void RtpReceiver::queueReady(DepacketizedFrame frame)
{
    if (ready_.size() >= kMaxReadyFrames)
        ready_.pop_front();  // nobody is reading: keep the newest
    ready_.push_back(std::move(frame));
}

void RtpReceiver::dropPiece()
{
    if (!pieceOpen_)
        return;
    pieceOpen_ = false;
    // A copy: the handler may make a new request, which replaces the one it was called from.
    AfterGettingPiece fn = request_.afterGettingPiece;
    delivering_ = true;
    fn(Piece::kDrop, 0, nullptr, 0, FrameTiming());
    delivering_ = false;
}

void RtpReceiver::handOutPiece(const RtpHeader &header, const FramePiece &piece)
{
    if (piece.dropOpen)
        dropPiece();
    const uint8_t *bytes = piece.take ? header.payload + piece.range.offset : nullptr;
    const unsigned size = piece.take ? unsigned(piece.range.size) : 0;
    if (piece.start) {
        pieceOpen_ = true;
        AfterGettingPiece fn = request_.afterGettingPiece;
        delivering_ = true;
        fn(Piece::kStart, piece.header, bytes, size, timingFor(header.timestamp));
        delivering_ = false;
        if (!piece.end || !pieceOpen_)
            return;
        // A unit in one fragment: its end comes with no more bytes.
        bytes = nullptr;
    } else if (!pieceOpen_ || !piece.take) {
        return;  // a piece of a frame this request did not open
    } else if (!piece.end) {
        AfterGettingPiece fn = request_.afterGettingPiece;
        delivering_ = true;
        fn(Piece::kMore, 0, bytes, size, timingFor(header.timestamp));
        delivering_ = false;
        return;
    }
    // The end: delivered as a whole frame is, the request used up.
    pieceOpen_ = false;
    Request req = std::move(request_);
    request_ = Request();
    delivering_ = true;
    req.afterGettingPiece(Piece::kEnd, 0, bytes, bytes ? size : 0, timingFor(header.timestamp));
    delivering_ = false;
}

void RtpReceiver::depacketize(const RtpHeader &header, bool gap)
{
    FramePiece piece;
    if (piecesNow() && depacketizer_->lendPiece(header, gap, &piece)) {
        handOutPiece(header, piece);
        return;
    }
    lent_.clear();
    const bool lendable = lendsNow();
    const bool lentWhole = lendable && depacketizer_->lend(header, gap, lent_);
    if (!lentWhole) {
        completed_.clear();
        depacketizer_->push(header, gap, completed_);
    }
    // The packet ended the frame whose pieces went out (a gap, another unit): it is lost.
    if (pieceOpen_ && !depacketizer_->pieceOpen())
        dropPiece();
    if (lentWhole) {
        // Frames that lie whole in the datagram go to the sink from there: the sink's store is
        // their only copy. One the sink no longer waits for is queued as a copy, in order.
        for (const PayloadRange &r : lent_) {
            const uint8_t *frame = header.payload + r.offset;
            if (!lendsNow()) {
                queueReady({std::vector<uint8_t>(frame, frame + r.size), header.timestamp});
                continue;
            }
            delivering_ = true;
            Request req = std::move(request_);
            request_ = Request();
            req.afterGettingView(frame, unsigned(r.size), timingFor(header.timestamp));
            delivering_ = false;
        }
        lent_.clear();
        return;
    }
    for (auto &f : completed_)
        queueReady(std::move(f));
    completed_.clear();
}

void RtpReceiver::onReadable()
{
    // Several datagrams per system call; a batch that comes back short has emptied the socket.
    if (!receiveSlots_)
        receiveSlots_ = makePageBuffer(kReceiveBatch * kDatagramRoom);
    if (!receiveSlots_)
        return;
    mmsghdr msgs[kReceiveBatch];
    iovec iov[kReceiveBatch];
    sockaddr_in from[kReceiveBatch];
    for (unsigned taken = 0; taken < kMaxPerReadable;) {
        for (unsigned i = 0; i < kReceiveBatch; ++i) {
            iov[i] = {receiveSlots_.get() + i * kDatagramRoom, kDatagramRoom};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        int n = ::recvmmsg(fd_, msgs, kReceiveBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0)
            break;
        for (int i = 0; i < n; ++i) {
            if (!fromCamera(from[i], msgs[i].msg_hdr.msg_namelen)) {
                foreign_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (msgs[i].msg_len > 0 && !(msgs[i].msg_hdr.msg_flags & MSG_TRUNC))
                handleDatagram(receiveSlots_.get() + size_t(i) * kDatagramRoom, msgs[i].msg_len);
        }
        taken += unsigned(n);
        if (unsigned(n) < kReceiveBatch)
            break;
    }
    deliver();
}

bool RtpReceiver::fromCamera(const sockaddr_in &from, socklen_t length) const
{
    if (!haveSource_)
        return true;
    return length >= sizeof from && from.sin_family == AF_INET && from.sin_addr.s_addr == source_.s_addr;
}

void RtpReceiver::deliver()
{
    delivering_ = true;
    while (request_.waiting && !ready_.empty()) {
        DepacketizedFrame f = std::move(ready_.front());
        ready_.pop_front();
        Request r = std::move(request_);
        request_ = Request();
        unsigned size = unsigned(f.data.size());
        if (r.afterGettingView) {
            // The frame stays alive here until the sink has stored it.
            r.afterGettingView(f.data.data(), size, timingFor(f.timestamp));
            continue;
        }
        unsigned copied = size <= r.room ? size : r.room;
        if (copied)
            std::memcpy(r.buffer, f.data.data(), copied);
        r.afterGetting(copied, size - copied, timingFor(f.timestamp));
    }
    delivering_ = false;
}

}  // namespace wcam::rtsp
