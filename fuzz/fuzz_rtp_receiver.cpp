// Fuzzes the receive side of one RTP subsession as a stream runs it: datagrams sent to the
// subsession's own UDP port on 127.0.0.1 and read by its receiver on the stream's event loop
// (checks, reorder buffer, depacketiser), frames through the sink (npt, H.264 start codes and
// parameter sets, the drop state) into the library's live frame queue. Beside it, the reorder
// buffer on its own with a manual clock checks what it promises: every packet handed on at most
// once, in sequence order unless a gap is marked, never more held than the window.
// Input: a configuration byte (bits 0-1 the stream as the simulator describes it: H.264, JPEG,
// AAC, L16; bit 2 the PLAY reply's RTP-Info; bit 3 the stream closed half-way), then datagrams
// as (2-byte big-endian length, flag byte, bytes). Flag bit 0: the datagram goes to the RTCP
// port (sender reports, BYE) instead of the RTP port; bit 1: the loop reads what has arrived
// after this datagram (always after the last); bits 2-7: steps of 4 ms the manual clock moves on
// before the datagram, with a stale flush of the lone reorder buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "codec_map.h"
#include "frame_path.h"
#include "h264_frame_drop.h"
#include "live555_media_sink.h"
#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/rtp_reorder.h"
#include "streaming_frame_queue.h"
#include "streaming_media_control.h"

namespace {

using namespace wcam;

// The simulator's descriptions of its streams, one medium each.
const char *const kSdp[4] = {
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camsim\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42C00C;"
    "sprop-parameter-sets=Z0LADNkBQVsBEAAAAwAQAAADA8DxQqSA,aMuDyyA=\r\n"
    "a=framerate:30\r\na=x-dimensions:320,160\r\na=control:track1\r\n",
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camsim\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 26\r\na=framerate:15\r\na=control:track1\r\n",
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camsim\r\nt=0 0\r\na=control:*\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
    "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;"
    "indexlength=3;indexdeltalength=3;config=1210\r\na=control:track2\r\n",
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camsim\r\nt=0 0\r\na=control:*\r\na=range:npt=0-10\r\n"
    "m=audio 0 RTP/AVP 98\r\na=rtpmap:98 L16/44100/2\r\na=control:track2\r\n",
};

// The library's frame path without its threads: the drop state and the live queue are the
// library's own; the statistics (a thread per sink) are left out.
class QuietFramePath : public FramePathFactory {
public:
    std::unique_ptr<Streaming_FrameQueue> createFrameQueue(Streaming_MediaControl &control) override
    {
        return std::make_unique<Streaming_FrameQueueImpl>(control);
    }
    std::unique_ptr<Streaming_FrameControl> createFrameControl(Streaming_MediaControl &) override { return nullptr; }
    std::unique_ptr<h264_frame_drop_util> createDropUtil() override { return std::make_unique<H264FrameDrop>(); }
    std::unique_ptr<network_stream_statistics> createStatistics() override { return nullptr; }
    bool initAacDecoder(const uint8_t *, int) override { return false; }
};

class Control : public Streaming_MediaControl {
public:
    Control() : Streaming_MediaControl(0x7F00) {}

protected:
    void doReset() override {}
    int doPause() override { return 0; }
    int doResume(double *, double *, double) override { return 0; }
};

// The reorder buffer on its own: what it hands on, checked against what it was given.
class ReorderCheck {
public:
    void push(uint16_t seq, std::chrono::steady_clock::time_point now)
    {
        rtsp::RtpReorderBuffer::Packet p;
        p.seq = seq;
        p.arrival = now;
        const uint32_t id = pushed_++;
        p.bytes.resize(sizeof id);
        std::memcpy(p.bytes.data(), &id, sizeof id);
        bool gap = false;
        if (buffer_.takeInOrder(seq, &gap)) {
            p.bytes.clear();  // handed on at once, as the receiver does
            note(p, gap, id);
        } else {
            buffer_.push(std::move(p), deliver_);
        }
        if (buffer_.held() > kWindow)
            std::abort();  // more held than the window
    }
    void flushStale(std::chrono::steady_clock::time_point now) { buffer_.flushStale(now, deliver_); }
    void flushAll() { buffer_.flushAll(deliver_); }

private:
    static constexpr size_t kWindow = 32;

    void note(rtsp::RtpReorderBuffer::Packet &p, bool gap, uint32_t id)
    {
        if (++delivered_[id] > 1)
            std::abort();  // one packet handed on twice
        if (haveLast_ && !gap && p.seq != uint16_t(last_ + 1))
            std::abort();  // out of sequence without a gap mark
        haveLast_ = true;
        last_ = p.seq;
    }

    rtsp::RtpReorderBuffer buffer_{kWindow};
    rtsp::RtpReorderBuffer::Deliver deliver_ = [this](rtsp::RtpReorderBuffer::Packet &p, bool gap) {
        uint32_t id = 0;
        if (p.bytes.size() != sizeof id)
            std::abort();  // not a packet this check pushed
        std::memcpy(&id, p.bytes.data(), sizeof id);
        note(p, gap, id);
    };
    uint32_t pushed_ = 0;
    std::map<uint32_t, int> delivered_;
    bool haveLast_ = false;
    uint16_t last_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The stream's loop and the sending socket are made once per run.
    static rtsp::EventLoop *loop = new rtsp::EventLoop;
    static const std::shared_ptr<FramePathFactory> framePath = std::make_shared<QuietFramePath>();
    static const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sender < 0 || size < 1 || size > 1 << 20)
        return 0;
    const uint8_t config = data[0];
    std::string error;
    std::unique_ptr<rtsp::MediaSession> session = rtsp::MediaSession::createNew(*loop, kSdp[config & 3], &error);
    if (!session || !session->hasSubsessions())
        std::abort();  // the fixed descriptions parse
    // The camera and this host are both the loopback address, as with the simulator.
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    session->setEndpoints(loopback, loopback);
    rtsp::MediaSubsession &sub = *session->subsessions()[0];
    if (!sub.initiate(&error))
        return 0;
    if (config & 4)
        sub.setRtpInfo(1000, 65536);

    Control control;
    control.factory = framePath;
    control.closed = 0;
    const bool video = sub.mediumName() == "video";
    const int codec = codecIdFromName(sub.codecName().c_str());
    (video ? control.videoStreamOpened : control.audioStreamOpened) = true;
    (video ? control.videoEnabled : control.audioEnabled) = true;
    (video ? control.videoCodec : control.audioCodec) = codec;
    auto queue = framePath->createFrameQueue(control);
    if (queue->init(false, !video, codec, video, codec, video ? 30.0 : 0.0, video ? 0.0 : 1411200.0) != 0)
        return 0;
    control.frameQueue = std::move(queue);
    std::unique_ptr<Live555MediaSink> sink = Live555MediaSink::createNew(sub, control, "rtsp://127.0.0.1/fuzz");
    if (!sink)
        return 0;
    sink->startPlaying({});

    rtsp::RtpReceiver &receiver = *sub.readSource();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sub.clientPortNum());
    sockaddr_in toRtcp = to;
    toRtcp.sin_port = htons(uint16_t(sub.clientPortNum() + 1));
    // The end of the stream as the server says it: the receiver's pending request is closed.
    sub.rtcpInstance()->setByeHandler([&receiver] { receiver.handleClosure(); });
    // Runs the loop until what has arrived is read: a task due at once ends it, and due tasks
    // run after the readers, earliest first. A second pass runs what the first scheduled at once
    // (a BYE's handler).
    auto readArrived = [&] {
        for (int pass = 0; pass < 2; ++pass) {
            std::atomic<char> watch{0};
            loop->schedule(std::chrono::microseconds(0), [&watch] { watch = 1; });
            loop->run(watch);
        }
    };
    ReorderCheck check;
    auto now = std::chrono::steady_clock::time_point{};
    size_t at = 1;
    size_t count = 0;
    while (size - at >= 3) {
        size_t len = size_t(data[at]) << 8 | data[at + 1];
        const uint8_t flags = data[at + 2];
        at += 3;
        if (len > size - at)
            len = size - at;
        const uint8_t *gram = data + at;
        at += len;
        if ((config & 8) && ++count == 8)
            control.closed = 1;
        if (flags & 1) {
            (void)::sendto(sender, gram, len, 0, reinterpret_cast<const sockaddr *>(&toRtcp), sizeof toRtcp);
        } else {
            (void)::sendto(sender, gram, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            rtsp::RtpHeader h;
            if (flags >> 2) {
                now += std::chrono::milliseconds(4 * (flags >> 2));
                check.flushStale(now);
            }
            if (rtsp::parseRtpPacket(gram, len, &h))
                check.push(h.seq, now);
        }
        if (flags & 2)
            readArrived();
    }
    readArrived();
    check.flushAll();
    receiver.handleClosure();
    sink.reset();
    control.frameQueue->close();
    return 0;
}
