// The simulator's RTSP server: one thread per connection reads requests and answers them; each
// playing session has a sender thread that paces the tracks' frames out as RTP over UDP (or, with
// the interleaved-TCP switch, as '$' frames on the session's RTSP connection), sends sender
// reports about every second and RTCP BYE on each track of a file as that track ends.
//
// Index: ---- Helpers ---- ---- Media sets ---- ---- Session and sender ---- ---- Requests ----
//        ---- Server ----
#include "camsim/rtsp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "rtsp_media.h"
#include "rtsp_request.h"

#ifndef CAMSIM_MEDIA_DIR
// Build-time default media folder; empty when the build does not define it.
#define CAMSIM_MEDIA_DIR ""
#endif

namespace camsim {

std::string defaultMediaDir()
{
    // A set and non-empty environment variable wins over the build-time default.
    if (const char *env = std::getenv("CAMSIM_MEDIA_DIR"); env && *env)
        return env;
    return CAMSIM_MEDIA_DIR;
}

std::string RtspRequestRecord::header(std::string_view name) const
{
    // Names match ignoring ASCII case; the first match wins, absent gives "".
    for (const auto &[k, v] : headers)
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return v;
    return {};
}

namespace {

// ---- Helpers ----

using Clock = std::chrono::steady_clock;

bool sendAllNoSignal(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE; partial sends continue from where they stopped.
        ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // On failure an unknown part of the data may already be out.
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
    }
    return true;
}

int bindUdp(uint16_t *port)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Port 0 from the zeroed address lets the kernel pick a free loopback port, read back with
    // getsockname.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Big-endian: put32(0x12345678) appends 12 34 56 78.
void put16(std::vector<uint8_t> &o, unsigned v)
{
    o.push_back(uint8_t(v >> 8));
    o.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t> &o, uint32_t v)
{
    put16(o, v >> 16);
    put16(o, v & 0xffff);
}

// Standard base64 with '=' padding: each 3 bytes become 4 characters, and the single byte 0x67
// becomes "Zw==".
std::string base64(const std::vector<uint8_t> &d)
{
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < d.size(); i += 3) {
        uint32_t v = uint32_t(d[i]) << 16 | uint32_t(d[i + 1]) << 8 | d[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += k[(v >> s) & 63];
    }
    if (d.size() - i == 1) {
        uint32_t v = uint32_t(d[i]) << 16;
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += "==";
    } else if (d.size() - i == 2) {
        uint32_t v = uint32_t(d[i]) << 16 | uint32_t(d[i + 1]) << 8;
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += k[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// ---- Media sets ----

enum class Kind { kH264, kJpeg, kAac, kAacMono, kL16, kUnknown };

struct TrackDesc {
    // Payload type, clock rate and ticks per frame of one track kind.
    Kind kind;
    int payloadType;
    unsigned clock;
    unsigned samplesPerFrame;  // timestamp step per frame
};

// H.264 steps 3000 ticks at 90 kHz (30 frames a second), JPEG 6000 (15 a second), AAC 1024 samples
// per frame, L16 320 samples (1280 bytes) per packet; the unknown kind is described but never
// sent.
TrackDesc describeKind(Kind k)
{
    switch (k) {
    case Kind::kH264: return {k, 96, 90000, 3000};
    case Kind::kJpeg: return {k, 26, 90000, 6000};
    case Kind::kAac: return {k, 97, 44100, 1024};
    case Kind::kAacMono: return {k, 97, 16000, 1024};
    case Kind::kL16: return {k, 98, 44100, 320};
    case Kind::kUnknown: return {k, 99, 90000, 3000};
    }
    return {k, 99, 90000, 3000};
}

// A file's stream as the senders use it.
struct ParsedFile {
    // The caller's JPEGs already checked by parseJpegForRtp; setFileStream refuses an empty list.
    std::vector<JpegPicture> pictures;
    double seconds = 0;
    double videoSeconds = -1;  // below 0: the pictures last `seconds`
};

struct MediaSet {
    bool live = false;
    std::vector<Kind> tracks;
    // Media length in seconds; 3 s unless a pano set or a file stream replaces it.
    double length = 3.0;
    bool pattern = false;  // the 704x352 live view of the test pattern
    bool pano = false;     // the 10 s dual-lens clip: its picture and the tone, looped
    // Held by shared_ptr so a session keeps the file's pictures even when setFileStream replaces
    // or removes them.
    std::shared_ptr<const ParsedFile> file;  // a recorded file's own pictures, for its length
    std::shared_ptr<const H264Stream> liveH264;      // the live view's own pictures
};


// The value of `name` in the query of `path` ("" when absent).
std::string queryValue(const std::string &path, const std::string &name)
{
    // The first item of the query whose name plus '=' starts it: W in "/H264?W=704&H=352" gives
    // "704", while "WW=1" never matches W.
    size_t q = path.find('?');
    if (q == std::string::npos)
        return "";
    size_t at = q + 1;
    while (at < path.size()) {
        size_t end = path.find('&', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string item = path.substr(at, end - at);
        if (item.rfind(name + "=", 0) == 0)
            return item.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
}

bool mediaSetForPath(const std::string &path, MediaSet *set, bool havePano)
{
    // The query is cut before the path is matched, but the full path goes to queryValue.
    std::string p = path.substr(0, path.find('?'));
    if (p == "/H264") {
        // The camera's H.264 live view carries its microphone as AAC beside the pictures.
        set->live = true;
        set->tracks = {Kind::kH264, Kind::kAac};
        // Only the exact query values W=704 and H=352 pick the pattern view.
        set->pattern = queryValue(path, "W") == "704" && queryValue(path, "H") == "352";
        return true;
    }
    if (p == "/MJPG") {
        set->live = true;
        set->tracks = {Kind::kJpeg};
        return true;
    }
    // At least "/X.MOV" (six characters); any ".." fails.
    if (p.size() < 6 || p[0] != '/' || p.find("..") != std::string::npos)
        return false;
    std::string ext = p.substr(p.size() - 4);
    for (char &c : ext)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    if (ext != ".MOV" && ext != ".MP4")
        return false;
    std::string name = p.substr(p.rfind('/') + 1);
    std::string upper = name;
    for (char &c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Names starting with PANO pick the panorama set only when pano.jpg was loaded; otherwise they
    // fall to the digit rule below.
    if (havePano && upper.rfind("PANO", 0) == 0) {
        // The panorama clip: the test pattern through the calibration as MJPEG, with the tone.
        set->live = false;
        set->tracks = {Kind::kJpeg, Kind::kAac};
        set->length = 10.0;
        set->pano = true;
        return true;
    }
    if (upper.rfind("MONO", 0) == 0) {
        // The mono clip: 16 kHz one-channel AAC beside the H.264 pictures.
        set->live = false;
        set->tracks = {Kind::kH264, Kind::kAacMono};
        return true;
    }
    unsigned long n = 0;
    bool digits = false;
    // The first run of digits picks the tracks; "MVI_0042.MOV" reads 42, and 42 % 4 = 2 gives JPEG
    // with AAC.
    for (char c : name) {
        if (c >= '0' && c <= '9') {
            // Kept modulo 1000000 so a long run of digits cannot overflow.
            n = (n * 10 + unsigned(c - '0')) % 1000000;
            digits = true;
        } else if (digits) {
            break;
        }
    }
    // A name with no digits, such as "CLIP.MOV", is not found.
    if (!digits)
        return false;
    set->live = false;
    switch (n % 4) {
    case 1: set->tracks = {Kind::kH264, Kind::kAac}; break;
    case 2: set->tracks = {Kind::kJpeg, Kind::kAac}; break;
    case 3: set->tracks = {Kind::kJpeg, Kind::kL16}; break;
    default: set->tracks = {Kind::kH264, Kind::kL16}; break;
    }
    return true;
}

// Fault switches set through RtspServer and copied whole by knobSnapshot at each request and each
// sender step.
struct Knobs {
    int describeStatus = 0;
    // Keyed by RTSP method name, as are delay and status.
    std::set<std::string> noReply, closeMid, trickle;
    std::map<std::string, std::chrono::milliseconds> delay;
    std::map<std::string, int> status;
    bool stopRtp = false;
    // 0 leaves packets and frames undropped.
    int dropPacketEvery = 0, dropFrameEvery = 0;
    bool reorder = false, nearWrap = false, unknownTrack = false, thirdTrack = false;
    bool noRtpInfo = false, noFramerate = false, oversizedSps = false, hostileSps = false;
    bool inBand = false;
    bool spacedRtpInfo = false;
    // 1 is real time, 2 twice as fast; 0 sends with no waiting at all.
    double pace = 1.0;
    bool interleavedTcp = false;
    double reportedDuration = -1;  // below 0: a file's own length
};

// The tracks a session describes and sets up, in order: the media set's own, behind an unknown
// one and before a third one when the knobs ask for them.
std::vector<Kind> announcedKinds(const MediaSet &set, const Knobs &k)
{
    // Both sdpFor and SETUP build their track list here, so with unchanged knobs trackN in the
    // description is trackN of the session; an unknown track pushes the real ones to track2 and
    // up.
    std::vector<Kind> kinds = set.tracks;
    if (k.unknownTrack)
        kinds.insert(kinds.begin(), Kind::kUnknown);
    if (k.thirdTrack)
        kinds.push_back(Kind::kL16);
    return kinds;
}

}  // namespace

// ---- Session and sender ----

// An RTSP connection's socket. Replies and the interleaved RTP and RTCP of its session come from
// different threads: each message is written whole under the lock, so none splits another.
struct Link {
    int fd = -1;
    std::mutex writeMutex;
    // Once set, writeFrame and replies write nothing more on this connection.
    std::atomic<bool> broken{false};  // a frame was cut short: the byte stream is unusable
};

struct Track {
    TrackDesc desc;
    // Numbered from 1 in announcedKinds order.
    int index = 0;  // N of "trackN"
    bool setUp = false;
    // Bound at the first UDP SETUP of the track and closed by the destructor.
    int rtpFd = -1, rtcpFd = -1;
    uint16_t serverRtp = 0, serverRtcp = 0;
    uint16_t clientRtp = 0, clientRtcp = 0;
    bool interleaved = false;  // RTP and RTCP as '$' frames on the RTSP connection
    uint8_t rtpChannel = 0, rtcpChannel = 1;
    // Next RTP sequence number; uint16_t wraps from 65535 to 0.
    uint16_t seq = 0;
    uint32_t tsBase = 0;
    uint32_t ssrc = 0;
    size_t frameCount = 0;  // file: frames within the length; live: fixture size (looped)
    // Counts every packet built, dropped ones included; it drives the drop switch and the sender
    // report's packet count.
    uint64_t packetCounter = 0;
    ~Track()
    {
        if (rtpFd >= 0)
            ::close(rtpFd);
        if (rtcpFd >= 0)
            ::close(rtcpFd);
    }
};

struct Session {
    std::string id;
    MediaSet set;
    std::vector<std::unique_ptr<Track>> tracks;
    in_addr peer{};
    Link *link = nullptr;  // the connection that owns the session (outlives its sender)
    // Saved by the sender when stopped or ended, and read by the next PLAY without Range.
    double position = 0;  // media time to resume at
    std::thread sender;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex and signalled through wake, so a sender waiting for a frame's time wakes at
    // once.
    bool stopSender = false;
    // Set by the sender when its file runs out or a BYE ends it.
    std::atomic<bool> ended{false};
    std::string query;  // "?W=..." of the set-up URLs of a live view, or empty
};

struct RtspServer::Impl {
    RtspServerOptions options;
    StreamMedia media;
    int listenFd = -1;
    uint16_t port = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    std::mutex connMutex;
    struct Conn {
        // Owned by Conn in a unique_ptr whose address never moves, so serve and sessions can keep
        // pointers to it.
        Link link;
        std::thread thread;
        // Set by serve as its last step; the accept thread reaps Conns marked done.
        std::atomic<bool> done{false};
    };
    std::vector<std::unique_ptr<Conn>> conns;

    mutable std::mutex knobMutex;
    Knobs knobs;
    // sendByeNow increments it; each sender remembers the value it started with, so one increment
    // ends every sender running at that moment.
    std::atomic<unsigned> byeGeneration{0};
    std::condition_variable stopWake;
    std::mutex stopMutex;

    mutable std::mutex logMutex;
    mutable std::condition_variable logged;
    std::vector<RtspRequestRecord> log;

    // Session ids print this counter in hex; the first is "1A2B3C00".
    std::atomic<uint32_t> sessionCounter{0x1a2b3c00};

    mutable std::mutex fileMutex;  // guards fileStreams and liveStream
    std::map<std::string, std::shared_ptr<const ParsedFile>> fileStreams;
    std::shared_ptr<const H264Stream> liveStream;

    // The media set of a request path: a recorded file's own stream when one was given for it,
    // else by name.
    bool mediaSetFor(const std::string &path, MediaSet *set) const
    {
        // File streams are keyed by the path with its query cut off.
        const std::string p = path.substr(0, path.find('?'));
        {
            std::lock_guard lock(fileMutex);
            if (auto it = fileStreams.find(p); it != fileStreams.end()) {
                // As the camera streams its recordings: MJPEG beside the sound.
                set->live = false;
                // A given file stream always plays JPEG with AAC, for the length the stream gave.
                set->tracks = {Kind::kJpeg, Kind::kAac};
                set->file = it->second;
                set->length = it->second->seconds;
                return true;
            }
        }
        if (!mediaSetForPath(path, set, !media.pano.empty()))
            return false;
        std::lock_guard lock(fileMutex);
        // A live stream is used only for the pattern view and when it holds pictures; the session
        // keeps its own shared_ptr copy.
        if (set->pattern && liveStream && !liveStream->pictures.empty())
            set->liveH264 = liveStream;
        return true;
    }

    // The H.264 fixture a media set streams: the pattern for the 704x352 live view (when it
    // was made), the 320x160 preview otherwise.
    struct H264View {
        // References into media or the set's liveH264; valid only while those live.
        const std::vector<uint8_t> &sps, &pps;
        unsigned width, height;
        const std::vector<std::vector<std::vector<uint8_t>>> &pictures;
    };
    H264View h264For(const MediaSet &set) const
    {
        // The live stream comes first, then the pattern fixture, then the preview.
        if (set.liveH264)
            return {set.liveH264->sps, set.liveH264->pps, set.liveH264->width, set.liveH264->height,
                    set.liveH264->pictures};
        if (set.pattern && !media.pattern.pictures.empty())
            return {media.pattern.sps, media.pattern.pps, media.pattern.width, media.pattern.height,
                    media.pattern.pictures};
        return {media.sps, media.pps, media.h264Width, media.h264Height, media.h264Pictures};
    }

    Knobs knobSnapshot() const
    {
        std::lock_guard lock(knobMutex);
        // A copy, so callers read a consistent set of knobs without holding the lock.
        return knobs;
    }

    // Waits until `deadline` or stop; false when stopping.
    bool sleepUntil(Clock::time_point deadline)
    {
        std::unique_lock lock(stopMutex);
        // wait_until returns the predicate's value, true once stopping; the result is negated to
        // mean "still running".
        return !stopWake.wait_until(lock, deadline, [&] { return stopping.load(); });
    }

    void serve(Conn *conn);
    bool handle(Link &link, const RtspRequest &req, std::unique_ptr<Session> &session, bool *close);
    void startSender(Session &s, double from);
    void stopSenderOf(Session &s);
    void runSender(Session *s, double from, unsigned byeGen);
    std::string sdpFor(const std::string &url, const MediaSet &set, const Knobs &k);
    double keyFrameAtOrBefore(const Session &s, double t) const;
    std::vector<uint8_t> spsForSdp(const MediaSet &set, const Knobs &k) const;
    void sendFrame(Session &s, Track &t, size_t frameIndex, uint32_t ts, const Knobs &k,
                   std::vector<uint8_t> *held);
    void sendPacket(Session &s, Track &t, std::vector<uint8_t> payload, bool marker, uint32_t ts,
                    const Knobs &k, std::vector<uint8_t> *held);
    void sendRtcp(Session &s, Track &t, bool bye, double mediaTime);
    void deliver(Session &s, Track &t, const std::vector<uint8_t> &packet, bool rtcp);
    bool writeFrame(Session &s, uint8_t channel, const std::vector<uint8_t> &packet);
};

std::vector<uint8_t> RtspServer::Impl::spsForSdp(const MediaSet &set, const Knobs &k) const
{
    if (k.hostileSps) {
        std::vector<uint8_t> sps = {0x67, 0x42, 0xc0, 0x1f};
        sps.resize(60, 0);  // every Exp-Golomb code runs to 32 zero bits
        return sps;
    }
    std::vector<uint8_t> sps = h264For(set).sps;
    // 48 zero bytes appended to the real SPS.
    if (k.oversizedSps)
        sps.resize(sps.size() + 48, 0);
    return sps;
}

// A seek into recorded H.264 starts at the key frame at or before `t`, as a camera serving its
// files does: the decoder never gets P-frames without their references.
double RtspServer::Impl::keyFrameAtOrBefore(const Session &s, double t) const
{
    // Only the first set-up H.264 track with pictures decides; with none, t comes back unchanged.
    for (const auto &track : s.tracks) {
        const auto &pictures = h264For(s.set).pictures;
        if (!track->setUp || track->desc.kind != Kind::kH264 || pictures.empty())
            continue;
        const double frame = double(track->desc.samplesPerFrame) / track->desc.clock;
        // The first frame at or after t; the 1e-9 keeps a t on a frame time from rounding one
        // frame up, so t = 1.0 with 1/30 s frames gives frame 30.
        size_t i = size_t(std::ceil(t / frame - 1e-9));
        if (i >= track->frameCount)
            return t;  // past the last frame: nothing is sent
        auto isKey = [&](size_t n) {
            const auto &pic = pictures[n % pictures.size()];
            return !pic.empty() && !pic[0].empty() && (pic[0][0] & 0x1f) == 5;
        };
        // Walks back to an IDR picture (type 5) on the looped index: with IDRs every 30 pictures,
        // t = 1.5 gives frame 45 and then 30, so 1.0 s.
        while (i > 0 && !isKey(i))
            --i;
        return double(i) * frame;
    }
    return t;
}

std::string RtspServer::Impl::sdpFor(const std::string &url, const MediaSet &set, const Knobs &k)
{
    // A URL with a query names its stream's parameters: each track gets an absolute control that
    // keeps them, since a relative "trackN" resolved by the URL rules would lose the query.
    const size_t q = url.find('?');
    const std::string trackBase = q == std::string::npos ? "" : url.substr(0, q) + (q > 0 && url[q - 1] == '/' ? "" : "/");
    const std::string trackQuery = q == std::string::npos ? "" : url.substr(q);
    std::ostringstream s;
    s << "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=camsim\r\nt=0 0\r\na=control:*\r\n";
    // Only recorded sets announce a range; reportedDuration, when 0 or above, replaces their real
    // length.
    if (!set.live)
        s << "a=range:npt=0-" << (k.reportedDuration >= 0 ? k.reportedDuration : set.length) << "\r\n";
    const std::vector<Kind> kinds = announcedKinds(set, k);
    int n = 1;
    for (Kind kind : kinds) {
        switch (kind) {
        case Kind::kH264: {
            const H264View h264 = h264For(set);
            std::vector<uint8_t> pps = h264.pps;
            // The hostile switch also replaces the PPS with 40 bytes of 0xFF.
            if (k.hostileSps)
                pps.assign(40, 0xff);
            // profile-level-id repeats the SPS's profile, constraint flags and level.
            const std::vector<uint8_t> sps = spsForSdp(set, k);
            // Used when the SPS is shorter than 4 bytes; otherwise bytes 1 to 3 are printed as six
            // uppercase hex digits.
            char profileLevel[8] = "42C01F";
            if (sps.size() >= 4)
                std::snprintf(profileLevel, sizeof profileLevel, "%02X%02X%02X", sps[1], sps[2], sps[3]);
            s << "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
              << "a=fmtp:96 packetization-mode=1;profile-level-id=" << profileLevel << ";sprop-parameter-sets="
              << base64(sps) << "," << base64(pps) << "\r\n";
            // 30 a second, matching the 3000-tick step at 90 kHz.
            if (!k.noFramerate)
                s << "a=framerate:30\r\n";
            s << "a=x-dimensions:" << h264.width << "," << h264.height << "\r\n";
            break;
        }
        case Kind::kJpeg:
            s << "m=video 0 RTP/AVP 26\r\n";
            // 15 a second, matching the 6000-tick step.
            if (!k.noFramerate)
                s << "a=framerate:15\r\n";
            break;
        case Kind::kAac:
            s << "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
              << "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;"
                 "indexlength=3;indexdeltalength=3;config=1210\r\n";
            break;
        case Kind::kAacMono:
            s << "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/16000/1\r\n"
              << "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;sizelength=13;"
                 "indexlength=3;indexdeltalength=3;config=1408\r\n";
            break;
        case Kind::kL16:
            s << "m=audio 0 RTP/AVP 98\r\na=rtpmap:98 L16/44100/2\r\n";
            break;
        case Kind::kUnknown:
            s << "m=video 0 RTP/AVP 99\r\na=rtpmap:99 X-TEST/90000\r\n";
            break;
        }
        // Track numbers run from 1 in announced order, the order SETUP numbers them.
        s << "a=control:" << trackBase << "track" << n++ << trackQuery << "\r\n";
    }
    return s.str();
}

void RtspServer::Impl::sendPacket(Session &s, Track &t, std::vector<uint8_t> payload, bool marker,
                                  uint32_t ts, const Knobs &k, std::vector<uint8_t> *held)
{
    std::vector<uint8_t> pkt;
    pkt.reserve(12 + payload.size());
    // 0x80 is RTP version 2 with no padding, extension or CSRCs; the marker bit shares the next
    // byte with the payload type.
    pkt.push_back(0x80);
    pkt.push_back(uint8_t((marker ? 0x80 : 0) | t.desc.payloadType));
    // The sequence number advances even for a packet dropped below, so the client sees a gap.
    put16(pkt, t.seq++);
    put32(pkt, ts);
    put32(pkt, t.ssrc);
    pkt.insert(pkt.end(), payload.begin(), payload.end());
    ++t.packetCounter;
    // Drops every Nth packet of the track: with N 10, the 10th, 20th and so on.
    if (k.dropPacketEvery > 0 && t.packetCounter % uint64_t(k.dropPacketEvery) == 0)
        return;
    // Packets are swapped in pairs: A is held, and when B comes B goes out first, then A; an odd
    // packet stays held until the next one or flushHeld.
    if (k.reorder && held) {
        if (held->empty()) {
            *held = std::move(pkt);
            return;
        }
        deliver(s, t, pkt, false);
        deliver(s, t, *held, false);
        held->clear();
        return;
    }
    deliver(s, t, pkt, false);
}

// One RTP or RTCP packet to the client: a datagram to its port, or a frame on its connection.
void RtspServer::Impl::deliver(Session &s, Track &t, const std::vector<uint8_t> &packet, bool rtcp)
{
    if (t.interleaved) {
        // A failed frame already marks the link broken, so the result is not needed here.
        writeFrame(s, rtcp ? t.rtcpChannel : t.rtpChannel, packet);
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = s.peer;
    // Sent to the peer address taken at SETUP and the client's port for RTP or RTCP; the sendto
    // result is not checked.
    to.sin_port = htons(rtcp ? t.clientRtcp : t.clientRtp);
    ::sendto(rtcp ? t.rtcpFd : t.rtpFd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
             sizeof to);
}

// Writes one '$' frame whole on the session's connection, under its lock. A client that stops
// reading holds the sender here, as it would hold any TCP writer; its closing the connection, or
// the server stopping (which shuts the connection down), lets it go.
bool RtspServer::Impl::writeFrame(Session &s, uint8_t channel, const std::vector<uint8_t> &packet)
{
    // The frame's 16-bit length cannot describe a larger packet, and a session with no link has
    // nowhere to write.
    if (!s.link || packet.size() > 0xffff)
        return false;
    // '$', channel, 16-bit big-endian length, then the packet.
    std::vector<uint8_t> frame = {'$', channel};
    frame.reserve(4 + packet.size());
    put16(frame, unsigned(packet.size()));
    frame.insert(frame.end(), packet.begin(), packet.end());
    Link &link = *s.link;
    // The whole frame goes out under the connection's lock, so no reply or other frame lands
    // inside it.
    std::lock_guard lock(link.writeMutex);
    if (link.broken)
        return false;
    if (!sendAllNoSignal(link.fd, frame.data(), frame.size())) {
        // Part of a frame may have gone out: nothing after it could be read right.
        link.broken = true;
        ::shutdown(link.fd, SHUT_RDWR);
        return false;
    }
    return true;
}

void RtspServer::Impl::sendFrame(Session &s, Track &t, size_t i, uint32_t ts, const Knobs &k,
                                 std::vector<uint8_t> *held)
{
    constexpr size_t kMtu = 1400;
    switch (t.desc.kind) {
    case Kind::kH264: {
        const H264View h264 = h264For(s.set);
        const auto &pic = h264.pictures[i % h264.pictures.size()];
        // With the in-band switch, an IDR picture is preceded by one STAP-A carrying SPS and PPS,
        // each behind a 16-bit size, with the same timestamp.
        if (k.inBand && !pic.empty() && (pic[0][0] & 0x1f) == 5) {
            std::vector<uint8_t> stap = {0x78};
            for (const auto *ps : {&h264.sps, &h264.pps}) {
                put16(stap, unsigned(ps->size()));
                stap.insert(stap.end(), ps->begin(), ps->end());
            }
            sendPacket(s, t, std::move(stap), false, ts, k, held);
        }
        for (size_t u = 0; u < pic.size(); ++u) {
            const auto &nal = pic[u];
            bool lastNal = u + 1 == pic.size();
            // Units up to 1400 bytes go whole; the marker goes only on the picture's last unit.
            if (nal.size() <= kMtu) {
                sendPacket(s, t, nal, lastNal, ts, k, held);
                continue;
            }
            // Larger units go as FU-A: the NAL header byte is replaced by an indicator (its F and
            // NRI bits, type 28) and a header (S, E, original type). A 3000-byte unit leaves 2999
            // bytes: chunks 1398, 1398 and 203, S on the first, E on the last.
            size_t off = 1;
            while (off < nal.size()) {
                size_t chunk = std::min(kMtu - 2, nal.size() - off);
                std::vector<uint8_t> fu = {uint8_t((nal[0] & 0xe0) | 28), uint8_t(nal[0] & 0x1f)};
                if (off == 1)
                    fu[1] |= 0x80;
                if (off + chunk == nal.size())
                    fu[1] |= 0x40;
                fu.insert(fu.end(), nal.begin() + long(off), nal.begin() + long(off + chunk));
                off += chunk;
                sendPacket(s, t, std::move(fu), lastNal && off == nal.size(), ts, k, held);
            }
        }
        break;
    }
    case Kind::kJpeg: {
        // A file stream's pictures come first, then the pano picture, then the fixture pictures;
        // the index loops over whichever is used.
        const auto &pictures = s.set.file ? s.set.file->pictures : s.set.pano ? media.pano : media.jpegs;
        const JpegPicture &pic = pictures[i % pictures.size()];
        size_t off = 0;
        while (off < pic.scan.size()) {
            // RFC 2435 main header: type-specific byte 0, 24-bit fragment offset, type, Q 255
            // (tables sent in-band), width and height in 8-pixel blocks.
            std::vector<uint8_t> p = {0, uint8_t(off >> 16), uint8_t(off >> 8), uint8_t(off), pic.type, 255,
                                      uint8_t(pic.width / 8), uint8_t(pic.height / 8)};
            if (pic.type >= 64) {
                put16(p, pic.restartInterval);
                p.insert(p.end(), {0xff, 0xff});  // F, L and count: whole scan
            }
            // The quantization table header (MBZ, precision 0, length) goes only in the first
            // fragment, whose offset is 0.
            if (off == 0) {
                p.insert(p.end(), {0, 0});
                put16(p, unsigned(pic.tables.size()));
                p.insert(p.end(), pic.tables.begin(), pic.tables.end());
            }
            // Should the headers reach the MTU, a room of 1 still moves the offset forward.
            size_t room = kMtu > p.size() ? kMtu - p.size() : 1;
            size_t chunk = std::min(room, pic.scan.size() - off);
            p.insert(p.end(), pic.scan.begin() + long(off), pic.scan.begin() + long(off + chunk));
            off += chunk;
            // The marker ends the picture on its last fragment.
            sendPacket(s, t, std::move(p), off == pic.scan.size(), ts, k, held);
        }
        break;
    }
    case Kind::kAac:
    case Kind::kAacMono: {
        const auto &frames = t.desc.kind == Kind::kAac ? media.aacFrames : media.aacMonoFrames;
        const auto &au = frames[i % frames.size()];
        // One AU header: AU-headers-length 16 bits, then a 13-bit size and a 3-bit index 0; a
        // 371-byte frame gives bytes 0x0B and 0x98.
        std::vector<uint8_t> p = {0, 16, uint8_t(au.size() >> 5), uint8_t((au.size() & 31) << 3)};
        p.insert(p.end(), au.begin(), au.end());
        sendPacket(s, t, std::move(p), true, ts, k, held);
        break;
    }
    case Kind::kL16: {
        // 320 samples of 4 bytes make 1280-byte packets; the 529200-byte tone holds 413 of them,
        // and the last 560 bytes are never sent.
        size_t bytesPerFrame = size_t(t.desc.samplesPerFrame) * 4;
        size_t frames = media.l16.size() / bytesPerFrame;
        size_t f = i % frames;
        std::vector<uint8_t> p(media.l16.begin() + long(f * bytesPerFrame),
                               media.l16.begin() + long((f + 1) * bytesPerFrame));
        // L16 packets never set the marker bit.
        sendPacket(s, t, std::move(p), false, ts, k, held);
        break;
    }
    case Kind::kUnknown:
        break;
    }
}

void RtspServer::Impl::sendRtcp(Session &s, Track &t, bool bye, double mediaTime)
{
    std::vector<uint8_t> p;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // NTP time counts from 1900; 2208988800 seconds lie between 1900 and the Unix epoch.
    uint64_t ntpSec = uint64_t(now.tv_sec) + 2208988800ull;
    // Nanoseconds scaled to a 32-bit fraction of a second: 500000000 ns gives 0x80000000.
    uint64_t ntpFrac = (uint64_t(now.tv_nsec) << 32) / 1000000000ull;
    // A sender report (type 200) with no report blocks: 6 words after the first, 28 bytes in all.
    p.insert(p.end(), {0x80, 200, 0, 6});
    put32(p, t.ssrc);
    put32(p, uint32_t(ntpSec));
    put32(p, uint32_t(ntpFrac));
    // The RTP time of mediaTime on the track's clock: 2.0 s at 90 kHz gives tsBase + 180000,
    // wrapping modulo 2^32.
    put32(p, t.tsBase + uint32_t(std::llround(mediaTime * t.desc.clock)));
    // The packet count includes dropped packets; the octet count is always 0.
    put32(p, uint32_t(t.packetCounter));
    put32(p, 0);
    if (bye) {
        // With a BYE, it follows the report in the same compound packet.
        p.insert(p.end(), {0x81, 203, 0, 1});
        put32(p, t.ssrc);
    }
    deliver(s, t, p, true);
}

// Merges the set-up tracks by media time, waits until each frame's wall time, sends it, and sends
// reports and BYEs; it returns when the file ends, a BYE is asked for, the session stops it or the
// server stops.
void RtspServer::Impl::runSender(Session *s, double from, unsigned byeGen)
{
    struct Next {
        Track *t;
        size_t i;
        bool ended = false;  // its BYE went out (or, quiet, would have)
    };
    std::vector<Next> next;
    for (auto &t : s->tracks)
        if (t->setUp && t->desc.kind != Kind::kUnknown) {
            double dur = double(t->desc.samplesPerFrame) / t->desc.clock;
            // Each track starts at its first frame at or after `from`, with the same 1e-9 as
            // keyFrameAtOrBefore.
            next.push_back({t.get(), size_t(std::ceil(from / dur - 1e-9)), false});
        }
    std::vector<std::vector<uint8_t>> held(next.size());
    const Clock::time_point wallStart = Clock::now();
    // nextSr starts at wallStart, so reports go out before the first frame.
    Clock::time_point nextSr = wallStart;
    auto mediaTime = [&](const Next &n) {
        // Media time of a track's next frame: frame 45 of an H.264 track is 45 * 3000 / 90000 =
        // 1.5 s.
        return double(n.i) * n.t->desc.samplesPerFrame / n.t->desc.clock;
    };
    auto flushHeld = [&](size_t idx) {
        if (held[idx].empty())
            return;
        deliver(*s, *next[idx].t, held[idx], false);
        held[idx].clear();
    };
    // A track of a file ends with its last frame: its BYE goes out then, while a longer track
    // plays on. A quiet sender ends its file quietly too; a BYE asked for goes out all the same.
    auto endTrack = [&](size_t j, bool asked, const Knobs &k) {
        if (next[j].ended)
            return;
        next[j].ended = true;
        flushHeld(j);
        // With RTP stopped, a track that runs out ends without a BYE; only an asked-for BYE goes
        // out anyway.
        if (!k.stopRtp || asked)
            sendRtcp(*s, *next[j].t, true, std::min(mediaTime(next[j]), s->set.length));
    };
    for (;;) {
        Knobs k = knobSnapshot();
        // A differing generation means sendByeNow was called after this sender started.
        bool bye = byeGeneration.load() != byeGen;
        // Pick the track whose next frame is earliest.
        int best = -1;
        for (size_t j = 0; j < next.size(); ++j) {
            // Live sets never run out: their frame index loops over the fixture.
            if (!s->set.live && next[j].i >= next[j].t->frameCount) {
                endTrack(j, false, k);
                continue;
            }
            // The earliest next frame wins; on a tie the earlier track in the list goes first.
            if (best < 0 || mediaTime(next[j]) < mediaTime(next[size_t(best)]))
                best = int(j);
        }
        if (best < 0 || bye) {
            for (size_t j = 0; j < next.size(); ++j)
                endTrack(j, bye, k);
            // After a BYE or the end of every track, a later PLAY without Range starts at the end.
            s->position = s->set.length;
            s->ended = true;
            return;
        }
        Next &n = next[size_t(best)];
        double t = mediaTime(n);
        Clock::time_point due = wallStart;
        if (k.pace > 0)
            due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((t - from) / k.pace));
        {
            std::unique_lock lock(s->mutex);
            // Waiting on the session's condition lets stopSenderOf end the wait at once; the
            // unsent frame's time is saved as the resume point and held packets are delivered.
            if (s->wake.wait_until(lock, due, [&] { return s->stopSender; })) {
                s->position = t;
                for (size_t j = 0; j < next.size(); ++j)
                    flushHeld(j);
                return;
            }
        }
        // On a server stop, held packets are not flushed and no BYE goes out.
        if (stopping)
            return;
        Clock::time_point now = Clock::now();
        // About once a second every track not ended gets a report carrying the current frame's
        // media time.
        if (now >= nextSr && !k.stopRtp) {
            for (auto &m : next)
                if (!m.ended)
                    sendRtcp(*s, *m.t, false, t);
            nextSr = now + std::chrono::seconds(1);
        }
        // The timestamp wraps modulo 2^32; with nearWrap, tsBase lies 20000 ticks below the wrap,
        // so it crosses early.
        uint32_t ts = n.t->tsBase + uint32_t(n.i * n.t->desc.samplesPerFrame);
        // With N 5, frames 4, 9, 14 and so on are skipped; the index still advances, so timestamps
        // jump over them.
        bool dropFrame = k.dropFrameEvery > 0 && (n.i + 1) % size_t(k.dropFrameEvery) == 0;
        if (!k.stopRtp && !dropFrame)
            sendFrame(*s, *n.t, n.i, ts, k, &held[size_t(best)]);
        ++n.i;
    }
}

// Any running sender is stopped first, so one session never has two; the new one records
// byeGeneration now, so an earlier BYE does not end it.
void RtspServer::Impl::startSender(Session &s, double from)
{
    stopSenderOf(s);
    {
        std::lock_guard lock(s.mutex);
        s.stopSender = false;
    }
    s.ended = false;
    s.sender = std::thread(&Impl::runSender, this, &s, from, byeGeneration.load());
}

// Without a sender thread nothing happens; once joined, the session's tracks are touched by no
// other thread.
void RtspServer::Impl::stopSenderOf(Session &s)
{
    if (!s.sender.joinable())
        return;
    {
        std::lock_guard lock(s.mutex);
        // Set under the session's mutex so the sender's wait predicate cannot miss it.
        s.stopSender = true;
    }
    s.wake.notify_all();
    s.sender.join();
}

// ---- Requests ----

namespace {

std::string pathOf(const std::string &url)
{
    if (url.rfind("rtsp://", 0) != 0)
        return url;
    size_t slash = url.find('/', 7);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

}  // namespace

// Returns false when the reply could not be written or a stop cut a delay or trickle short, which
// ends the connection; *close set asks serve to end after this request.
bool RtspServer::Impl::handle(Link &link, const RtspRequest &req, std::unique_ptr<Session> &session, bool *close)
{
    Knobs k = knobSnapshot();
    const std::string &m = req.method;
    // The delay comes before everything, a missing reply included.
    if (auto it = k.delay.find(m); it != k.delay.end())
        if (!sleepUntil(Clock::now() + it->second))
            return false;
    // No reply and no effect: the request does nothing, and the connection stays open.
    if (k.noReply.count(m))
        return true;
    std::ostringstream head;
    std::string body;
    int status = 200;
    std::string extra;
    const std::string cseq = req.header("CSeq");
    // PLAY starts the sender once its reply is out: on an interleaved connection the client reads
    // the reply before the first packet, as it expects.
    std::optional<double> playFrom;
    auto play = [&] {
        if (playFrom)
            startSender(*session, *playFrom);
    };

    if (m == "OPTIONS") {
        extra = "Public: OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, GET_PARAMETER\r\n";
    } else if (m == "DESCRIBE") {
        MediaSet set;
        // A set describe status answers every DESCRIBE with it, even for paths that exist.
        if (k.describeStatus)
            status = k.describeStatus;
        else if (!mediaSetFor(pathOf(req.url), &set))
            status = 404;
        else {
            body = sdpFor(req.url, set, k);
            // The tracks' relative controls resolve against the described path itself, not its
            // folder; the "/" goes before a query, which a base resolved by the URL rules drops.
            std::string base = req.url.substr(0, req.url.find('?'));
            if (base.empty() || base.back() != '/')
                base += '/';
            extra = "Content-Type: application/sdp\r\nContent-Base: " + base + "\r\n";
        }
    } else if (m == "SETUP") {
        // A track URL is <stream>/trackN, with the stream's query behind it (the described
        // control) or inside <stream> (a client that appended "/trackN" to the whole URL).
        std::string url = req.url;
        std::string query;
        size_t pos = url.rfind("/track");
        if (size_t q = url.find('?'); q != std::string::npos && (pos == std::string::npos || pos < q)) {
            query = url.substr(q);
            url.resize(q);
        }
        int index = 0;
        // No "/track" gives index 0, which is taken as track 1 below.
        if (pos != std::string::npos)
            index = std::atoi(url.c_str() + pos + 6);
        std::string base = (pos == std::string::npos ? url : url.substr(0, pos)) + query;
        uint16_t crtp = 0, crtcp = 0;
        uint8_t rtpChannel = 0, rtcpChannel = 1;
        bool interleaved = false;
        MediaSet set;
        // The client may list transports in order of preference: take the first one served here
        // (unicast UDP with client ports; with the switch on, TCP interleaved on channels too).
        std::string transport;
        for (const std::string &offered : splitTransports(req.header("Transport"))) {
            if (offered.find("RTP/AVP/TCP") != std::string::npos) {
                // TCP alternatives count only with the switch on and valid channels; otherwise the
                // next one is tried.
                if (k.interleavedTcp && parseInterleavedChannels(offered, &rtpChannel, &rtcpChannel)) {
                    transport = offered;
                    interleaved = true;
                    break;
                }
            } else if (parseClientPorts(offered, &crtp, &crtcp)) {
                transport = offered;
                break;
            }
        }
        if (!mediaSetFor(pathOf(base), &set)) {
            status = 404;
        } else if (transport.empty()) {
            // 461 when no alternative could be served.
            status = 461;
        } else {
            // The first successful SETUP creates the session and fixes its media set and query; a
            // later SETUP on another URL is still checked for 404 but gets a track of the first
            // set.
            if (!session) {
                session = std::make_unique<Session>();
                char id[16];
                std::snprintf(id, sizeof id, "%08X", unsigned(sessionCounter++));
                session->id = id;
                session->set = set;
                session->query = query;
                session->link = &link;
                sockaddr_in peer{};
                socklen_t len = sizeof peer;
                ::getpeername(link.fd, reinterpret_cast<sockaddr *>(&peer), &len);
                session->peer = peer.sin_addr;
                const std::vector<Kind> kinds = announcedKinds(set, k);
                int n = 1;
                for (Kind kind : kinds) {
                    auto t = std::make_unique<Track>();
                    t->desc = describeKind(kind);
                    t->index = n++;
                    // Per track: SSRC 0x5eed0000 + index, sequence 1000 * index, timestamp base
                    // 0x10000 * index; nearWrap puts sequence numbers a few packets below 65536
                    // and timestamps 20000 ticks below the wrap.
                    t->ssrc = 0x5eed0000u + uint32_t(t->index);
                    t->seq = k.nearWrap ? uint16_t(65530 - t->index) : uint16_t(1000 * t->index);
                    t->tsBase = k.nearWrap ? 0xffffffffu - 20000u : 0x10000u * uint32_t(t->index);
                    // The fixture's own frame count for this kind; L16 counts whole 1280-byte
                    // packets.
                    size_t fixture = kind == Kind::kH264 ? h264For(set).pictures.size()
                                   : kind == Kind::kJpeg ? media.jpegs.size()
                                   : kind == Kind::kAac  ? media.aacFrames.size()
                                   : kind == Kind::kAacMono ? media.aacMonoFrames.size()
                                                         : media.l16.size() / (t->desc.samplesPerFrame * 4);
                    if (set.live) {
                        // For live sets frameCount only sizes the loop; runSender never ends a
                        // live track.
                        t->frameCount = fixture;
                    } else if (set.pano || set.file) {
                        // Its fixtures repeat for the whole length (a file's pictures for theirs).
                        double dur = double(t->desc.samplesPerFrame) / t->desc.clock;
                        double length = set.length;
                        if (set.file && kind == Kind::kJpeg && set.file->videoSeconds >= 0)
                            length = std::min(length, set.file->videoSeconds);
                        // The count covers the whole length, looping the fixture: a 10 s pano
                        // gives 150 JPEG frames and ceil(430.66) = 431 AAC frames.
                        t->frameCount = size_t(std::ceil(length / dur - 1e-9));
                    } else {
                        double dur = double(t->desc.samplesPerFrame) / t->desc.clock;
                        // A file named by digits plays at most its length and at most one pass of
                        // the fixture: 3 s of H.264 is 90 frames, fewer if the fixture holds fewer
                        // pictures.
                        t->frameCount = std::min(fixture, size_t(std::ceil(set.length / dur - 1e-9)));
                    }
                    session->tracks.push_back(std::move(t));
                }
            }
            Track *t = nullptr;
            for (auto &tr : session->tracks)
                if (tr->index == (index == 0 ? 1 : index))
                    t = tr.get();
            if (!t) {
                status = 404;
            } else if (interleaved) {
                t->interleaved = true;
                t->rtpChannel = rtpChannel;
                t->rtcpChannel = rtcpChannel;
                t->setUp = true;
                extra = "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(rtpChannel) + "-" +
                        std::to_string(rtcpChannel) + "\r\nSession: " + session->id + ";timeout=60\r\n";
            } else {
                // Sockets are bound once per track and kept when the track is set up again.
                if (t->rtpFd < 0) {
                    t->rtpFd = bindUdp(&t->serverRtp);
                    t->rtcpFd = bindUdp(&t->serverRtcp);
                }
                t->interleaved = false;
                t->clientRtp = crtp;
                t->clientRtcp = crtcp;
                t->setUp = true;
                // The reply echoes "RTP/AVP/UDP" only when the chosen alternative starts with it.
                std::string proto = transport.rfind("RTP/AVP/UDP", 0) == 0 ? "RTP/AVP/UDP" : "RTP/AVP";
                extra = "Transport: " + proto + ";unicast;client_port=" + std::to_string(crtp) + "-" +
                        std::to_string(crtcp) + ";server_port=" + std::to_string(t->serverRtp) + "-" +
                        std::to_string(t->serverRtcp) + "\r\nSession: " + session->id + ";timeout=60\r\n";
            }
        }
    } else if (m == "PLAY") {
        if (!session) {
            status = 454;
        } else {
            // Stopping first records where a running sender was, so a PLAY without Range
            // resumes in place; the tracks' counters are then ours to read.
            stopSenderOf(*session);
            double from = session->position;
            // Without a valid Range header `from` stays at the saved position.
            bool ranged = parseRangeStart(req.header("Range"), &from);
            (void)ranged;
            // Files clamp a start past the end to the end.
            if (from > session->set.length && !session->set.live)
                from = session->set.length;
            // Only an explicit Range snaps to a key frame; resuming in place keeps the exact
            // position.
            if (ranged && !session->set.live)
                from = keyFrameAtOrBefore(*session, from);
            std::ostringstream range;
            // Three decimals: a file played from the start says "Range: npt=0.000-3.000".
            range.setf(std::ios::fixed);
            range.precision(3);
            range << "Range: npt=" << from << "-";
            if (!session->set.live)
                range << (k.reportedDuration >= 0 ? k.reportedDuration : session->set.length);
            extra = range.str() + "\r\nSession: " + session->id + "\r\n";
            if (!k.noRtpInfo) {
                std::string info = "RTP-Info: ";
                bool first = true;
                // Each entry names its track as the description did, so the client can match it.
                std::string base = req.url.substr(0, req.url.find('?'));
                if (!base.empty() && base.back() == '/')
                    base.pop_back();
                for (auto &t : session->tracks) {
                    if (!t->setUp)
                        continue;
                    // rtptime is the timestamp of `from`; seq is the next number the stopped
                    // sender left, the first one the new sender will use.
                    uint32_t rtptime = t->tsBase + uint32_t(std::llround(from * t->desc.clock));
                    info += (first ? "" : k.spacedRtpInfo ? ", " : ",") + std::string("url=") + base + "/track" + std::to_string(t->index) + session->query +
                            ";seq=" + std::to_string(t->seq) + ";rtptime=" + std::to_string(rtptime);
                    first = false;
                }
                extra += info + "\r\n";
            }
            session->position = from;
            // The sender starts from here only after the reply is written, through play().
            playFrom = from;
        }
    } else if (m == "PAUSE") {
        if (!session)
            status = 454;
        else {
            // The sender saves where it stopped, so a PLAY without Range resumes there.
            stopSenderOf(*session);
            extra = "Session: " + session->id + "\r\n";
        }
    } else if (m == "TEARDOWN") {
        if (session) {
            stopSenderOf(*session);
            // Destroying the session closes its tracks' sockets; TEARDOWN answers 200 with or
            // without a session.
            session.reset();
        }
    } else if (m == "GET_PARAMETER" || m == "SET_PARAMETER") {
        if (session)
            extra = "Session: " + session->id + "\r\n";
    } else {
        status = 405;
    }
    // A status switch overrides the computed status; 0 leaves it alone.
    if (auto it = k.status.find(m); it != k.status.end() && it->second)
        status = it->second;
    // Any status without its own phrase is called "Internal Server Error".
    const char *reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 454 ? "Session Not Found"
                       : status == 461 ? "Unsupported Transport" : status == 405 ? "Method Not Allowed"
                                       : "Internal Server Error";
    head << "RTSP/1.0 " << status << " " << reason << "\r\nCSeq: " << cseq << "\r\nServer: camsim\r\n";
    // Extra headers and body go out only with 200; an error reply is just status, CSeq and Server.
    if (status == 200)
        head << extra;
    if (status == 200 && !body.empty())
        head << "Content-Length: " << body.size() << "\r\n";
    head << "\r\n";
    std::string reply = head.str() + (status == 200 ? body : "");
    // The reply is written whole under the link's lock, so no interleaved frame splits it.
    std::unique_lock lock(link.writeMutex);
    if (k.closeMid.count(m)) {
        // Half the reply, then the connection closes; the sender is still started, before serve
        // ends it along with the connection.
        sendAllNoSignal(link.fd, reply.data(), reply.size() / 2);
        lock.unlock();
        play();
        *close = true;
        return true;
    }
    if (k.trickle.count(m)) {
        // A byte a second, the lock let go between bytes: a client's deadline, not the whole
        // answer, ends the exchange, and a stop is never held by it.
        lock.unlock();
        for (char c : reply) {
            {
                std::lock_guard one(link.writeMutex);
                if (link.broken || !sendAllNoSignal(link.fd, &c, 1))
                    return false;
            }
            // Each byte waits a second; a server stop ends the wait and the exchange.
            if (!sleepUntil(Clock::now() + std::chrono::seconds(1)))
                return false;
        }
        play();
        return true;
    }
    // A link broken by a failed frame gets no reply, and false ends the connection.
    const bool sent = !link.broken && sendAllNoSignal(link.fd, reply.data(), reply.size());
    lock.unlock();
    play();
    return sent;
}

void RtspServer::Impl::serve(Conn *conn)
{
    std::string buf;
    std::unique_ptr<Session> session;
    char chunk[4096];
    // The 100 ms poll lets a server stop be noticed even when the client sends nothing.
    while (!stopping) {
        pollfd p{conn->link.fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        ssize_t n = ::recv(conn->link.fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        buf.append(chunk, size_t(n));
        bool close = false;
        // One read may hold several requests and frames; each is parsed in turn until the buffer
        // needs more.
        for (;;) {
            RtspRequest req;
            size_t used = 0;
            if (!buf.empty() && buf[0] == '$') {
                // The client's RTCP of an interleaved session: read past it.
                if (parseInterleavedFrame(buf, &used) != RequestParse::kDone)
                    break;
                buf.erase(0, used);
                continue;
            }
            RequestParse st = parseRtspRequest(buf, &req, &used);
            if (st == RequestParse::kNeedMore)
                break;
            if (st == RequestParse::kError) {
                close = true;
                break;
            }
            buf.erase(0, used);
            {
                {
                    std::lock_guard lock(logMutex);
                    // Logged before handling, so waitForMethodCount sees a request whose reply is
                    // delayed or never sent.
                    log.push_back({req.method, req.url, req.headers});
                }
                logged.notify_all();
            }
            if (!handle(conn->link, req, session, &close) || close)
                break;
        }
        if (close)
            break;
    }
    // The sender stops before the socket is shut down; the session dies with this scope.
    if (session)
        stopSenderOf(*session);
    ::shutdown(conn->link.fd, SHUT_RDWR);
    conn->done = true;
}

// ---- Server ----

RtspServer::RtspServer(RtspServerOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    // Pace and interleaved TCP start from the options and can change later through their setters.
    impl_->knobs.pace = impl_->options.pace;
    impl_->knobs.interleavedTcp = impl_->options.interleavedTcp;
}

RtspServer::~RtspServer() { stop(); }

bool RtspServer::start()
{
    Impl &d = *impl_;
    std::string error;
    // An empty mediaDir option falls back to the environment or build default.
    std::string dir = d.options.mediaDir.empty() ? defaultMediaDir() : d.options.mediaDir;
    if (!d.media.load(dir, &error)) {
        std::fprintf(stderr, "camsim rtsp: %s\n", error.c_str());
        return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick one, read back below for port().
    a.sin_port = htons(d.options.port);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        ::close(fd);
        return false;
    }
    d.listenFd = fd;
    d.port = ntohs(a.sin_port);
    d.stopping = false;
    d.acceptThread = std::thread([&d] {
        while (!d.stopping) {
            pollfd p{d.listenFd, POLLIN, 0};
            // The 100 ms poll lets the thread notice stopping.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int c = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::lock_guard lock(d.connMutex);
            // Reap finished connections so a long run does not pile them up.
            for (auto it = d.conns.begin(); it != d.conns.end();) {
                if ((*it)->done) {
                    (*it)->thread.join();
                    ::close((*it)->link.fd);
                    it = d.conns.erase(it);
                } else {
                    ++it;
                }
            }
            auto conn = std::make_unique<Impl::Conn>();
            conn->link.fd = c;
            Impl::Conn *raw = conn.get();
            // The thread gets the raw pointer; the unique_ptr keeps the Conn at one address while
            // it runs.
            conn->thread = std::thread(&Impl::serve, &d, raw);
            d.conns.push_back(std::move(conn));
        }
    });
    return true;
}

void RtspServer::stop()
{
    Impl &d = *impl_;
    // listenFd is -1 before a successful start and after a stop, so a second stop or the
    // destructor does nothing.
    if (d.listenFd < 0)
        return;
    {
        // Set under stopMutex so a thread in sleepUntil cannot check the flag and then miss the
        // notify.
        std::lock_guard lock(d.stopMutex);
        d.stopping = true;
    }
    d.stopWake.notify_all();
    if (d.acceptThread.joinable())
        d.acceptThread.join();
    std::lock_guard lock(d.connMutex);
    for (auto &c : d.conns) {
        ::shutdown(c->link.fd, SHUT_RDWR);
        if (c->thread.joinable())
            c->thread.join();
        ::close(c->link.fd);
    }
    d.conns.clear();
    ::close(d.listenFd);
    d.listenFd = -1;
}

uint16_t RtspServer::port() const { return impl_->port; }

std::vector<RtspRequestRecord> RtspServer::requests() const
{
    std::lock_guard lock(impl_->logMutex);
    return impl_->log;
}

std::vector<std::string> RtspServer::methods() const
{
    std::lock_guard lock(impl_->logMutex);
    std::vector<std::string> out;
    for (const auto &r : impl_->log)
        out.push_back(r.method);
    return out;
}

namespace {
size_t countOf(const std::vector<RtspRequestRecord> &log, const std::string &method)
{
    return size_t(std::count_if(log.begin(), log.end(), [&](const RtspRequestRecord &r) { return r.method == method; }));
}
}  // namespace

size_t RtspServer::methodCount(const std::string &method) const
{
    std::lock_guard lock(impl_->logMutex);
    return countOf(impl_->log, method);
}

size_t RtspServer::waitForMethodCount(const std::string &method, size_t n, std::chrono::milliseconds limit) const
{
    std::unique_lock lock(impl_->logMutex);
    // Returns the count when the wait ends, which is below n when the limit passed first.
    impl_->logged.wait_for(lock, limit, [&] { return countOf(impl_->log, method) >= n; });
    return countOf(impl_->log, method);
}

void RtspServer::clearRequests()
{
    std::lock_guard lock(impl_->logMutex);
    impl_->log.clear();
}

// Each switch is changed under knobMutex; requests and senders see it at their next snapshot.
#define CAMSIM_KNOB(stmt)                             \
    do {                                              \
        std::lock_guard lock(impl_->knobMutex);       \
        stmt;                                         \
    } while (0)

void RtspServer::setDescribeStatus(int status) { CAMSIM_KNOB(impl_->knobs.describeStatus = status); }
void RtspServer::setNoReply(const std::string &m, bool on)
{
    CAMSIM_KNOB(on ? (void)impl_->knobs.noReply.insert(m) : (void)impl_->knobs.noReply.erase(m));
}
void RtspServer::setReplyDelay(const std::string &m, std::chrono::milliseconds d)
{
    // A zero or negative delay removes the method's delay.
    CAMSIM_KNOB(d.count() > 0 ? (void)(impl_->knobs.delay[m] = d) : (void)impl_->knobs.delay.erase(m));
}
void RtspServer::setCloseMidReply(const std::string &m, bool on)
{
    CAMSIM_KNOB(on ? (void)impl_->knobs.closeMid.insert(m) : (void)impl_->knobs.closeMid.erase(m));
}
void RtspServer::setTrickleReply(const std::string &m, bool on)
{
    CAMSIM_KNOB(on ? (void)impl_->knobs.trickle.insert(m) : (void)impl_->knobs.trickle.erase(m));
}
void RtspServer::setStatus(const std::string &m, int status) { CAMSIM_KNOB(impl_->knobs.status[m] = status); }
void RtspServer::setStopRtp(bool on) { CAMSIM_KNOB(impl_->knobs.stopRtp = on); }
// An atomic increment, no lock: every sender running now ends with a BYE at its next step.
void RtspServer::sendByeNow() { ++impl_->byeGeneration; }
void RtspServer::closeConnections()
{
    // As a camera switched off: each connection's thread sees its socket end and stops its
    // session's senders, without a BYE or a reply.
    std::lock_guard lock(impl_->connMutex);
    // Connections whose threads already ended are skipped.
    for (auto &c : impl_->conns)
        if (!c->done)
            ::shutdown(c->link.fd, SHUT_RDWR);
}
// Negative counts become 0, which switches dropping off.
void RtspServer::setDropPacketEvery(int n) { CAMSIM_KNOB(impl_->knobs.dropPacketEvery = std::max(0, n)); }
void RtspServer::setDropFrameEvery(int n) { CAMSIM_KNOB(impl_->knobs.dropFrameEvery = std::max(0, n)); }
void RtspServer::setReorderPackets(bool on) { CAMSIM_KNOB(impl_->knobs.reorder = on); }
void RtspServer::setNearWrap(bool on) { CAMSIM_KNOB(impl_->knobs.nearWrap = on); }
void RtspServer::setUnknownCodecTrack(bool on) { CAMSIM_KNOB(impl_->knobs.unknownTrack = on); }
void RtspServer::setThirdTrack(bool on) { CAMSIM_KNOB(impl_->knobs.thirdTrack = on); }
void RtspServer::setNoRtpInfo(bool on) { CAMSIM_KNOB(impl_->knobs.noRtpInfo = on); }
void RtspServer::setNoFramerate(bool on) { CAMSIM_KNOB(impl_->knobs.noFramerate = on); }
void RtspServer::setOversizedSps(bool on) { CAMSIM_KNOB(impl_->knobs.oversizedSps = on); }
void RtspServer::setHostileSps(bool on) { CAMSIM_KNOB(impl_->knobs.hostileSps = on); }
void RtspServer::setInBandParameterSets(bool on) { CAMSIM_KNOB(impl_->knobs.inBand = on); }
void RtspServer::setSpacedRtpInfo(bool on) { CAMSIM_KNOB(impl_->knobs.spacedRtpInfo = on); }
// A negative pace becomes 0, sending without waits.
void RtspServer::setPace(double pace) { CAMSIM_KNOB(impl_->knobs.pace = std::max(0.0, pace)); }
void RtspServer::setInterleavedTcp(bool on) { CAMSIM_KNOB(impl_->knobs.interleavedTcp = on); }
bool RtspServer::setFileStream(const std::string &path, const FileStream *stream)
{
    // A null stream removes the path's file stream.
    if (!stream) {
        std::lock_guard lock(impl_->fileMutex);
        impl_->fileStreams.erase(path);
        return true;
    }
    auto parsed = std::make_shared<ParsedFile>();
    // Non-finite lengths become 0; negative ones are raised to 0.
    parsed->seconds = std::isfinite(stream->seconds) ? std::max(0.0, stream->seconds) : 0.0;
    // Non-finite video lengths become -1, meaning the pictures last the whole length.
    parsed->videoSeconds = std::isfinite(stream->videoSeconds) ? stream->videoSeconds : -1.0;
    for (const auto &jpeg : stream->jpegs) {
        JpegPicture picture;
        // One JPEG that cannot travel as RFC 2435 refuses the whole stream, and any stream already
        // set for the path is kept.
        if (!parseJpegForRtp(jpeg.data(), jpeg.size(), &picture))
            return false;
        parsed->pictures.push_back(std::move(picture));
    }
    if (parsed->pictures.empty())
        return false;
    std::lock_guard lock(impl_->fileMutex);
    // The key must match a request path with its query cut off, such as "/DCIM/MVI_0001.MOV".
    impl_->fileStreams[path] = std::move(parsed);
    return true;
}

void RtspServer::setLiveStream(std::shared_ptr<const H264Stream> stream)
{
    std::lock_guard lock(impl_->fileMutex);
    // Sessions already set up keep the stream they took; only later ones see the new one.
    impl_->liveStream = std::move(stream);
}

void RtspServer::setReportedDuration(double seconds)
{
    // Non-finite values become -1, back to each file's own length.
    CAMSIM_KNOB(impl_->knobs.reportedDuration = std::isfinite(seconds) ? seconds : -1);
}

bool RtspServer::setKnob(const std::string &line)
{
    // Whitespace-separated name and up to two words: "delay PLAY 500" delays PLAY by 500 ms,
    // "droppackets 10" drops every 10th packet.
    std::istringstream in(line);
    std::string name, a, b;
    in >> name >> a >> b;
    // Only "1", "on" and "true" mean on; anything else, a missing word included, means off.
    auto flag = [](const std::string &v) { return v == "1" || v == "on" || v == "true"; };
    // Numbers are read with atoi and atof, so text that is no number gives 0; an unknown name
    // returns false and changes nothing.
    if (name == "describe") setDescribeStatus(std::atoi(a.c_str()));
    else if (name == "noreply") setNoReply(a, flag(b));
    else if (name == "delay") setReplyDelay(a, std::chrono::milliseconds(std::atoi(b.c_str())));
    else if (name == "closemid") setCloseMidReply(a, flag(b));
    else if (name == "trickle") setTrickleReply(a, flag(b));
    else if (name == "status") setStatus(a, std::atoi(b.c_str()));
    else if (name == "stoprtp") setStopRtp(flag(a));
    else if (name == "bye") sendByeNow();
    else if (name == "close") closeConnections();
    else if (name == "droppackets") setDropPacketEvery(std::atoi(a.c_str()));
    else if (name == "dropframes") setDropFrameEvery(std::atoi(a.c_str()));
    else if (name == "reorder") setReorderPackets(flag(a));
    else if (name == "nearwrap") setNearWrap(flag(a));
    else if (name == "unknowntrack") setUnknownCodecTrack(flag(a));
    else if (name == "thirdtrack") setThirdTrack(flag(a));
    else if (name == "nortpinfo") setNoRtpInfo(flag(a));
    else if (name == "noframerate") setNoFramerate(flag(a));
    else if (name == "oversizedsps") setOversizedSps(flag(a));
    else if (name == "hostilesps") setHostileSps(flag(a));
    else if (name == "inband") setInBandParameterSets(flag(a));
    else if (name == "spacedrtpinfo") setSpacedRtpInfo(flag(a));
    else if (name == "pace") setPace(std::atof(a.c_str()));
    else if (name == "duration") setReportedDuration(std::atof(a.c_str()));
    else if (name == "tcp") setInterleavedTcp(flag(a));
    else return false;
    return true;
}

std::vector<std::vector<uint8_t>> RtspServer::h264Units() const
{
    // The preview fixture only: SPS, PPS, then every picture's units in order.
    std::vector<std::vector<uint8_t>> out = {impl_->media.sps, impl_->media.pps};
    for (const auto &pic : impl_->media.h264Pictures)
        out.insert(out.end(), pic.begin(), pic.end());
    return out;
}
std::vector<std::vector<uint8_t>> RtspServer::aacFrames() const { return impl_->media.aacFrames; }
std::vector<std::vector<uint8_t>> RtspServer::aacMonoFrames() const { return impl_->media.aacMonoFrames; }
std::vector<std::vector<uint8_t>> RtspServer::jpegFiles() const
{
    std::vector<std::vector<uint8_t>> out;
    // Whole JPEG files as loaded, not the scans sent over RTP.
    for (const auto &j : impl_->media.jpegs)
        out.push_back(j.file);
    return out;
}
std::vector<std::vector<uint8_t>> RtspServer::jpegScans() const
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto &j : impl_->media.jpegs)
        out.push_back(j.scan);
    return out;
}
std::vector<uint8_t> RtspServer::l16Samples() const { return impl_->media.l16; }

}  // namespace camsim
