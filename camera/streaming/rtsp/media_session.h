// MediaSession and MediaSubsession: a stream as its description states it. The session holds
// the play range and scale (updated by PLAY replies); each subsession holds its payload format,
// codec parameters, control URL and, once initiated, its UDP pair with the RTP receiver and
// RTCP endpoint.
#pragma once

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "event_loop.h"
#include "rtcp_endpoint.h"
#include "rtp_receiver.h"
#include "sdp.h"

namespace wcam::rtsp {

class MediaSession;

class MediaSubsession {
public:
    MediaSubsession(MediaSession &parent, SdpMedia media) : parent_(parent), media_(std::move(media)) {}
    ~MediaSubsession();

    const std::string &mediumName() const { return media_.medium; }
    const std::string &codecName() const { return media_.codecName; }
    unsigned rtpTimestampFrequency() const { return media_.clockRate; }
    unsigned numChannels() const { return media_.channels; }
    int rtpPayloadFormat() const { return media_.payloadType; }
    std::string fmtpValue(const std::string &name) const { return media_.fmtpValue(name); }
    double videoFPS() const { return media_.frameRate; }
    unsigned videoWidth() const { return media_.width; }
    unsigned videoHeight() const { return media_.height; }
    const std::string &controlPath() const { return media_.control; }

    /// Binds an even/odd UDP port pair on the session's local address and makes the receiver
    /// and RTCP endpoint, which take datagrams from the camera's address only. Fails when the
    /// session's endpoints were never set: a pair open to every interface is not made.
    bool initiate(std::string *error);
    uint16_t clientPortNum() const { return clientPort_; }
    /// The address the port pair is bound to (the session's local address once initiated).
    const in_addr &boundAddress() const { return bound_; }
    RtpReceiver *readSource() { return receiver_.get(); }
    RtcpEndpoint *rtcpInstance() { return rtcp_.get(); }

    // Set by SETUP and PLAY replies.
    void setServerPorts(uint16_t rtp, uint16_t rtcp);
    /// A PLAY's RTP-Info: `rtptime` is the play start's timestamp; with `hasSeq`, `seq` is the
    /// play's first packet, and packets numbered before it are dropped.
    void setRtpInfo(uint16_t seq, uint32_t rtptime, bool hasSeq = true);
    void clearRtpInfo() { haveRtpInfo_ = false; }

    /// npt of a frame: play start + (timestamp - RTP-Info rtptime, signed) / clock x scale.
    /// Without RTP-Info the first timestamp seen stands in for the play start.
    double getNormalPlayTime(const FrameTiming &t);
    bool usedFirstTimestampForNpt() const { return usedFirstTs_; }
    /// Datagrams dropped on both sockets because they did not come from the camera's address.
    uint64_t foreignDatagrams() const;

    MediaSession &parentSession() { return parent_; }

    void *miscPtr = nullptr;  // the caller's per-subsession data
    void *sink = nullptr;     // the caller's sink, not owned

private:
    MediaSession &parent_;
    SdpMedia media_;
    int rtpFd_ = -1, rtcpFd_ = -1;
    uint16_t clientPort_ = 0;
    in_addr bound_{};
    std::unique_ptr<RtpReceiver> receiver_;
    std::unique_ptr<RtcpEndpoint> rtcp_;
    bool haveRtpInfo_ = false;
    uint32_t rtpInfoTs_ = 0;
    bool usedFirstTs_ = false;
};

class MediaSession {
public:
    /// Null (with a message) when the description cannot be parsed.
    static std::unique_ptr<MediaSession> createNew(EventLoop &loop, const std::string &sdp, std::string *error);
    ~MediaSession();

    std::vector<std::unique_ptr<MediaSubsession>> &subsessions() { return subsessions_; }
    bool hasSubsessions() const { return !subsessions_.empty(); }
    EventLoop &loop() { return loop_; }

    double playStartTime() const { return playStart_; }
    double playEndTime() const { return playEnd_; }
    void setPlayRange(double start, double end)
    {
        playStart_ = start;
        playEnd_ = end;
    }
    const std::string &absStartTime() const { return absStart_; }
    const std::string &absEndTime() const { return absEnd_; }
    float scale() const { return scale_; }
    void setScale(float s) { scale_ = s; }
    const std::string &controlPath() const { return control_; }

    /// The two ends of the RTSP connection: the subsessions' sockets are bound to `local` (the
    /// interface that reaches the camera) and take datagrams from `camera` only.
    void setEndpoints(const sockaddr_in &local, const sockaddr_in &camera);
    bool hasEndpoints() const { return haveEndpoints_; }
    const in_addr &localAddress() const { return localAddress_; }
    const in_addr &cameraAddress() const { return serverAddress.sin_addr; }

    std::string sessionId;     // from the first SETUP reply
    int sessionTimeout = 60;
    sockaddr_in serverAddress{};  // the RTSP peer, where receiver reports go

private:
    explicit MediaSession(EventLoop &loop) : loop_(loop) {}

    EventLoop &loop_;
    std::vector<std::unique_ptr<MediaSubsession>> subsessions_;
    double playStart_ = 0, playEnd_ = 0;
    std::string absStart_, absEnd_;
    float scale_ = 1.0f;
    std::string control_;
    bool haveEndpoints_ = false;
    in_addr localAddress_{};
};

}  // namespace wcam::rtsp
