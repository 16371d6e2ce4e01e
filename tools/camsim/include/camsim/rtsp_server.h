// The simulator's RTSP/RTP side: a server on 127.0.0.1 that serves live preview streams named by
// codec (/H264?W=&H=&BR= with AAC sound, /MJPG?W=&H=&Q=&BR= pictures only; looped; W=704&H=352
// streams the test pattern through the simulator's calibration, other sizes the 320x160
// preview) and camera
// files (/DCIM/.../NAME.MOV) as RTP over UDP (as the camera does; a switch also serves RTP and
// RTCP interleaved on the RTSP connection, for test clients that must get every packet), with PAUSE, PLAY with Range (seek), RTP-Info,
// sender reports and RTCP BYE on each track of a file as that track ends (a track shorter than
// the others ends before them, as a camera's does). Fault switches make it misbehave on purpose;
// a request log shows what came in.
//
// File paths pick their media set from the number in the name, N % 4: 1 H.264+AAC, 2 MJPEG+AAC,
// 3 MJPEG+L16, 0 H.264+L16; names starting with MONO get H.264 and 16 kHz mono AAC.
// Unknown paths get 404.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace camsim {

struct RtspRequestRecord {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(std::string_view name) const;
};

struct RtspServerOptions {
    uint16_t port = 0;           // 0: ephemeral
    std::string mediaDir;        // empty: the directory made at build time
    double pace = 1.0;           // media seconds per wall second; 0 sends as fast as possible
    bool interleavedTcp = false; // also serve RTP/AVP/TCP (see setInterleavedTcp)
};

/// A recorded file as the camera streams it: its pictures as MJPEG (15 a second, shown in turn and
/// repeated) beside the AAC tone, for the file's own length, instead of the fixtures.
struct FileStream {
    std::vector<std::vector<uint8_t>> jpegs;  // baseline 4:2:0 or 4:2:2 JPEGs, standard Huffman tables
    double seconds = 0;                       // the file's length
    /// How long its pictures last when they end before the sound (each track ends apart, with its
    /// own RTCP BYE); below 0 (the default) the pictures last the file's length.
    double videoSeconds = -1;
};

/// A live view's own H.264 pictures (30 a second, no B-frames), looped.
struct H264Stream {
    std::vector<uint8_t> sps, pps;     // NAL units without start codes
    unsigned width = 0, height = 0;
    std::vector<std::vector<std::vector<uint8_t>>> pictures;  // NAL units per picture, decode order
};

class RtspServer {
public:
    explicit RtspServer(RtspServerOptions options = {});
    ~RtspServer();
    RtspServer(const RtspServer &) = delete;
    RtspServer &operator=(const RtspServer &) = delete;

    /// Loads the media and binds; false (nothing running) when either fails.
    bool start();
    /// Closes every connection, stops every sender and joins every thread. Safe to call twice.
    void stop();
    uint16_t port() const;

    std::vector<RtspRequestRecord> requests() const;
    /// Methods of the requests so far, in order ("DESCRIBE", "SETUP", ...).
    std::vector<std::string> methods() const;
    /// How many requests of `method` the server has read so far.
    size_t methodCount(const std::string &method) const;
    /// The server logs a request when it reads it, after the client sent it: waits until `n`
    /// requests of `method` were read or `limit` passed, and returns the count then. The limit
    /// only bounds a failing wait, so it is generous for loaded machines.
    size_t waitForMethodCount(const std::string &method, size_t n,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    void clearRequests();

    // ---- Fault switches ----
    void setDescribeStatus(int status);                      // 0 normal, else e.g. 404 or 500
    void setNoReply(const std::string &method, bool on);     // read it, answer nothing
    void setReplyDelay(const std::string &method, std::chrono::milliseconds delay);
    void setCloseMidReply(const std::string &method, bool on);
    void setTrickleReply(const std::string &method, bool on);  // answer it one byte a second
    void setStatus(const std::string &method, int status);   // answer this status instead, 0 normal
    void setStopRtp(bool on);                                // senders go quiet, sessions stay
    void sendByeNow();                                       // BYE on every track, senders end
    void closeConnections();                                 // every RTSP connection dropped, senders end
    void setDropPacketEvery(int n);                          // 0 off
    void setDropFrameEvery(int n);                           // 0 off
    void setReorderPackets(bool on);                         // swap each pair of packets
    void setNearWrap(bool on);                               // sequence and timestamp near wrap
    void setUnknownCodecTrack(bool on);                      // an extra track of codec X-TEST
    void setThirdTrack(bool on);                             // an extra L16 track after the others
    void setNoRtpInfo(bool on);
    void setNoFramerate(bool on);
    void setOversizedSps(bool on);                           // sprop SPS too long for a 64-byte prefix
    void setHostileSps(bool on);                             // sprop SPS with out-of-range counts
    void setInBandParameterSets(bool on);                    // STAP-A with SPS and PPS before each IDR
    void setSpacedRtpInfo(bool on);                          // RTP-Info entries joined by ", "
    void setPace(double pace);
    /// Off (the camera's way): SETUP serves unicast UDP only and refuses RTP/AVP/TCP with 461.
    /// On: an "RTP/AVP/TCP;interleaved=a-b" transport is served too (the first served one in the
    /// client's list wins) and that track's RTP and RTCP go as '$' frames on the session's RTSP
    /// connection. Takes effect at the next SETUP.
    void setInterleavedTcp(bool on);
    /// The length in seconds a file's description (a=range) and PLAY replies (Range) report,
    /// whatever the media sent lasts; below 0 (the default) each file's own length.
    void setReportedDuration(double seconds);

    /// The 704x352 H.264 live view streams these pictures, looped, instead of the test pattern;
    /// null restores the pattern. Sessions already set up keep what they had.
    void setLiveStream(std::shared_ptr<const H264Stream> stream);
    /// Streams `stream` for the file at `path` ("/DCIM/VIDEO/VID_0100.MP4"); null forgets it.
    /// False (nothing changed) when a picture cannot travel as RTP/JPEG or there is none.
    bool setFileStream(const std::string &path, const FileStream *stream);

    /// Sets a switch by name from the control line ("describe 404", "noreply PAUSE 1", "tcp on", ...);
    /// false for an unknown name or value.
    bool setKnob(const std::string &line);

    // ---- Source media, for byte comparisons ----
    /// H.264 NAL units (no start codes) of the preview fixture, parameter sets first.
    std::vector<std::vector<uint8_t>> h264Units() const;
    std::vector<std::vector<uint8_t>> aacFrames() const;        // ADTS payloads
    std::vector<std::vector<uint8_t>> aacMonoFrames() const;    // ADTS payloads, 16 kHz mono
    std::vector<std::vector<uint8_t>> jpegFiles() const;        // whole source files
    std::vector<std::vector<uint8_t>> jpegScans() const;        // their scan data
    std::vector<uint8_t> l16Samples() const;                    // big-endian, stereo

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// The media directory made at build time (for tests and the program).
std::string defaultMediaDir();

}  // namespace camsim
