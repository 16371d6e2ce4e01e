// Session and subsession state, and the UDP port pair of a subsession.
#include "media_session.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>

namespace wcam::rtsp {

namespace {

// Returns the socket, with the port and address it is bound to as the kernel reports them.
int bindUdp(in_addr local, uint16_t port, uint16_t *bound, in_addr *boundAddress)
{
    // Non-blocking, so the loop's readers can drain the socket without stalling the loop thread.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A 2 MiB receive buffer is requested so bursts wait while the loop is busy. The kernel may
    // grant less, and a failure of setsockopt is ignored.
    int size = 2 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = local;
    a.sin_port = htons(port);
    // getsockname after bind reports the port the kernel chose when port 0 was asked for.
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    *boundAddress = a.sin_addr;
    return fd;
}

}  // namespace

MediaSubsession::~MediaSubsession()
{
    // The endpoint and receiver go first because their destructors remove their readers by
    // descriptor. rtcp_ goes before receiver_ since it holds a raw pointer to it.
    rtcp_.reset();
    receiver_.reset();
    if (rtpFd_ >= 0)
        ::close(rtpFd_);
    if (rtcpFd_ >= 0)
        ::close(rtcpFd_);
}

bool MediaSubsession::initiate(std::string *error)
{
    // Already initiated: the existing pair is kept and nothing is rebound.
    if (receiver_)
        return true;
    if (!parent_.hasEndpoints()) {
        if (error)
            *error = "the stream's connection is not known: no port pair is opened";
        return false;
    }
    const in_addr local = parent_.localAddress();
    // An even RTP port with the next odd one free for RTCP; the kernel picks, we retry.
    for (int attempt = 0; attempt < 32; ++attempt) {
        uint16_t port = 0;
        in_addr at{};
        int fd = bindUdp(local, 0, &port, &at);
        // A failure to create or bind a socket on any port ends the tries at once. errno from that
        // failure then goes into the message.
        if (fd < 0)
            break;
        // An odd port, or 65535 with no port after it, is given back and a new one is asked for,
        // up to 32 times in all.
        if (port % 2 != 0 || port == 65535) {
            ::close(fd);
            continue;
        }
        uint16_t port2 = 0;
        in_addr at2{};
        int fd2 = bindUdp(local, uint16_t(port + 1), &port2, &at2);
        // The next port is taken, so both go back and the loop tries again.
        if (fd2 < 0) {
            ::close(fd);
            continue;
        }
        rtpFd_ = fd;
        rtcpFd_ = fd2;
        clientPort_ = port;
        bound_ = at;
        receiver_ = std::make_unique<RtpReceiver>(parent_.loop(), rtpFd_, media_.payloadType,
                                                  media_.clockRate, makeDepacketizer(media_));
        receiver_->setSource(parent_.cameraAddress());
        std::random_device rd;
        // Each subsession's RTCP SSRC is drawn at random.
        rtcp_ = std::make_unique<RtcpEndpoint>(parent_.loop(), rtcpFd_, receiver_.get(), uint32_t(rd()));
        rtcp_->setSource(parent_.cameraAddress());
        return true;
    }
    if (error)
        *error = std::string("cannot bind an RTP/RTCP port pair: ") + std::strerror(errno);
    return false;
}

uint64_t MediaSubsession::foreignDatagrams() const
{
    // Counters of both sockets summed; 0 before initiate.
    return (receiver_ ? receiver_->foreignDatagrams() : 0) + (rtcp_ ? rtcp_->foreignDatagrams() : 0);
}

// Only the RTCP port is used: reports go to the camera's RTSP address at that port. Before
// initiate nothing is set.
void MediaSubsession::setServerPorts(uint16_t rtp, uint16_t rtcp)
{
    (void)rtp;
    if (!rtcp_)
        return;
    sockaddr_in peer = parent_.serverAddress;
    peer.sin_port = htons(rtcp);
    rtcp_->setPeer(peer);
}

void MediaSubsession::setRtpInfo(uint16_t seq, uint32_t rtptime, bool hasSeq)
{
    // Packets of the play before this one (a seek's old position) may still be on the way.
    if (receiver_ && hasSeq)
        receiver_->startAt(seq);
    haveRtpInfo_ = true;
    rtpInfoTs_ = rtptime;
    usedFirstTs_ = false;
}

// Worked example: clock 90000, anchor 1000, frame timestamp 91000 gives delta 1 s; with play start
// 10 and scale 2 the result is 12. The signed 32-bit difference keeps wraparound right: an anchor
// of 0xFFFFFF00 and a timestamp of 0x100 give +512 ticks.
double MediaSubsession::getNormalPlayTime(const FrameTiming &t)
{
    if (!haveRtpInfo_) {
        // No RTP-Info: the first frame's timestamp stands for the play start.
        haveRtpInfo_ = true;
        rtpInfoTs_ = t.rtpTimestamp;
        usedFirstTs_ = true;
    }
    // A clock rate of 0 falls back to 90000, so the division is never by zero.
    unsigned clock = media_.clockRate ? media_.clockRate : 90000;
    double delta = double(int32_t(t.rtpTimestamp - rtpInfoTs_)) / clock;
    return parent_.playStartTime() + delta * parent_.scale();
}

std::unique_ptr<MediaSession> MediaSession::createNew(EventLoop &loop, const std::string &sdp, std::string *error)
{
    auto parsed = parseSdp(sdp);
    if (!parsed) {
        if (error)
            *error = "malformed session description";
        return nullptr;
    }
    // The constructor is private, hence new. The session is made first because each subsession
    // holds a reference to it.
    std::unique_ptr<MediaSession> s(new MediaSession(loop));
    s->playStart_ = parsed->playStart;
    s->playEnd_ = parsed->playEnd;
    s->absStart_ = parsed->absStartTime;
    s->absEnd_ = parsed->absEndTime;
    s->control_ = parsed->control;
    for (auto &m : parsed->media) {
        // The session's play end becomes the latest end over the session and every media section.
        if (m.playEnd > s->playEnd_)
            s->playEnd_ = m.playEnd;
        s->subsessions_.push_back(std::make_unique<MediaSubsession>(*s, std::move(m)));
    }
    return s;
}

MediaSession::~MediaSession() = default;

void MediaSession::setEndpoints(const sockaddr_in &local, const sockaddr_in &camera)
{
    // Only the local address is kept; its port is not used.
    localAddress_ = local.sin_addr;
    serverAddress = camera;
    haveEndpoints_ = true;
}

}  // namespace wcam::rtsp
