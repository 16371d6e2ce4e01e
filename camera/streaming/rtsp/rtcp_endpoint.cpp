// RTCP on the stream's loop thread.
#include "rtcp_endpoint.h"

#include <sys/socket.h>

#include "rtp_packet.h"
#include "rtp_receiver.h"

namespace wcam::rtsp {

namespace {
// Period of receiver reports, and the delay before the first one.
constexpr std::chrono::seconds kReportInterval{5};
}

RtcpEndpoint::RtcpEndpoint(EventLoop &loop, int fd, RtpReceiver *receiver, uint32_t ownSsrc)
    : loop_(loop), fd_(fd), receiver_(receiver), ssrc_(ownSsrc)
{
    // No reader is registered for an invalid descriptor, but the report task still runs.
    if (fd_ >= 0)
        loop_.setReader(fd_, [this] { onReadable(); });
    reportTask_ = loop_.schedule(kReportInterval, [this] { sendReport(); });
}

RtcpEndpoint::~RtcpEndpoint()
{
    // Removes the reader and both tasks, so the loop never calls back into a destroyed endpoint.
    if (fd_ >= 0)
        loop_.removeReader(fd_);
    if (reportTask_)
        loop_.unschedule(reportTask_);
    if (byeTask_)
        loop_.unschedule(byeTask_);
}

void RtcpEndpoint::setPeer(const sockaddr_in &peer)
{
    peer_ = peer;
    havePeer_ = true;
}

void RtcpEndpoint::sendReport()
{
    // Rescheduled first, so reports continue once a peer is set later. Without a peer nothing is
    // sent, and the sendto result is ignored.
    reportTask_ = loop_.schedule(kReportInterval, [this] { sendReport(); });
    if (!havePeer_ || fd_ < 0)
        return;
    std::vector<uint8_t> rr = buildReceiverReport(ssrc_, "tavrix");
    ::sendto(fd_, rr.data(), rr.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&peer_), sizeof peer_);
}

void RtcpEndpoint::handleDatagram(const uint8_t *data, size_t size)
{
    RtcpInfo info;
    if (!parseRtcpCompound(data, size, &info))
        return;
    if (info.hasSenderReport && receiver_)
        receiver_->noteSenderReport(info.ntp, info.rtpTimestamp);
    // byeTask_ being 0 means several BYEs before the task runs schedule it only once.
    if (info.bye && byeHandler_ && byeTask_ == 0) {
        // Run off this call's stack: the handler may close the session and with it this object.
        byeTask_ = loop_.schedule(std::chrono::microseconds(0), [this] {
            byeTask_ = 0;
            if (byeHandler_) {
                // The handler is copied, so the function being run is not the member that it may
                // reset or destroy together with this object.
                auto fn = byeHandler_;
                fn();
            }
        });
    }
}

void RtcpEndpoint::onReadable()
{
    uint8_t buf[2048];
    // At most 16 datagrams are read per wake-up so one busy socket cannot hold the loop. The rest
    // stay readable for the next poll.
    for (int i = 0; i < 16; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &length);
        if (n < 0)
            break;
        // A short address length or a non-IPv4 sender counts as foreign. Zero-length datagrams are
        // read but not handled.
        if (haveSource_ && (length < sizeof from || from.sin_family != AF_INET ||
                            from.sin_addr.s_addr != source_.s_addr)) {
            foreign_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (n > 0)
            handleDatagram(buf, size_t(n));
    }
}

}  // namespace wcam::rtsp
