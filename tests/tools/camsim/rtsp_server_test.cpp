// The simulator's RTSP side against independent clients (ffprobe, FFmpeg, GStreamer's rtspsrc)
// and raw requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <camsim/rtsp_server.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_output.h"

namespace {

using testutil::commandOutput;

nlohmann::json probe(uint16_t port, const std::string &path)
{
    std::string cmd = "ffprobe -v error -rtsp_transport udp -show_streams -of json 'rtsp://127.0.0.1:" +
                      std::to_string(port) + path + "' 2>/dev/null";
    return nlohmann::json::parse(commandOutput(cmd), nullptr, false);
}

// A connection to `port` on 127.0.0.1; -1 when refused.
int connectLoopback(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// One request over a fresh connection; returns the raw reply text.
std::string request(uint16_t port, const std::string &text)
{
    const int fd = connectLoopback(port);
    if (fd < 0)
        return {};
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[2048];
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (out.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// Runs a shell command under a process time-out (it is killed if it hangs), its output and
// errors into `log`; returns its exit status (124 or more: killed).
int runLogged(const std::string &cmd, std::string *log)
{
    char tmpl[] = "/tmp/camsim_client_XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0)
        return -1;
    ::close(fd);
    int status = std::system(("timeout -k 5 60 " + cmd + " >" + tmpl + " 2>&1").c_str());
    std::ifstream in(tmpl);
    std::stringstream text;
    text << in.rdbuf();
    *log = text.str();
    std::filesystem::remove(tmpl);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command under a process time-out (it is killed if it hangs) and hands each line
// of its output and errors to `done` as it comes; once `done` returns true, the command is
// stopped if it still runs. Returns everything it wrote.
std::string runUntil(const std::string &cmd, const std::function<bool(const std::string &)> &done)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    // Room for a whole log: a reader that a loaded machine holds back must not hold the command
    // up in its writes (a media client held up that way ends its stream early).
    ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
    const std::string shell = "exec timeout -k 5 60 " + cmd;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        ::execl("/bin/sh", "sh", "-c", shell.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    size_t lineStart = 0;
    bool stopped = child < 0;
    char buf[8192];
    ssize_t n;
    while (child > 0 && (n = ::read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        out.append(buf, size_t(n));
        for (size_t end; (end = out.find('\n', lineStart)) != std::string::npos; lineStart = end + 1) {
            if (!stopped && done(out.substr(lineStart, end - lineStart))) {
                // The time-out passes the signal on to the command; its output then ends.
                ::kill(child, SIGTERM);
                stopped = true;
            }
        }
    }
    ::close(fds[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return out;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<uint8_t> base64Decode(const std::string &text)
{
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = c ? std::strchr(alphabet, c) : nullptr;
        if (!at)
            break;
        acc = (acc << 6) | uint32_t(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// The value of `name` in a reply's headers or SDP fmtp line ("name: value" or "name=value;").
std::string field(const std::string &text, const std::string &name, char end)
{
    size_t at = text.find(name);
    if (at == std::string::npos)
        return {};
    at += name.size();
    return text.substr(at, text.find_first_of(std::string(1, end) + "\r", at) - at);
}

// One SETUP and what its reply must say.
struct SetupCase {
    const char *transport;  // the request's Transport header
    const char *status;     // the start of the reply
    const char *reply;      // the start of the reply's Transport header ("" for none checked)
};

// Sends a SETUP of `url` for each case over a fresh connection and checks the reply.
void expectSetupReplies(uint16_t port, const std::string &url, const std::vector<SetupCase> &cases)
{
    for (const SetupCase &c : cases) {
        SCOPED_TRACE(c.transport);
        std::string reply =
            request(port, "SETUP " + url + " RTSP/1.0\r\nCSeq: 1\r\nTransport: " + c.transport + "\r\n\r\n");
        EXPECT_EQ(reply.rfind(c.status, 0), 0u) << reply;
        if (*c.reply) {
            EXPECT_NE(reply.find(c.reply), std::string::npos) << reply;
        }
    }
}

// A raw RTSP connection that reads replies and the interleaved '$' frames between them.
class InterleavedClient {
public:
    struct Frame {
        uint8_t channel;
        std::vector<uint8_t> data;
    };

    explicit InterleavedClient(uint16_t port)
    {
        fd_ = connectLoopback(port);
        // Bounds only a failing read: the server answers within moments on any machine.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~InterleavedClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The next reply's head; frames read on the way are kept in frames().
    std::string reply()
    {
        std::string head;
        while (next(&head) && head.empty()) {
        }
        return head;
    }
    // Reads the next message: a frame (into frames(), `reply` left empty) or a reply's head
    // (which must start with "RTSP/1.0 ": anything else is a broken stream). False when the
    // connection ended or the stream broke.
    bool next(std::string *reply)
    {
        reply->clear();
        if (!fill(1))
            return false;
        if (buf_[0] == '$') {
            if (!fill(4))
                return false;
            const size_t length = size_t(uint8_t(buf_[2])) << 8 | uint8_t(buf_[3]);
            if (!fill(4 + length))
                return false;
            frames_.push_back({uint8_t(buf_[1]), std::vector<uint8_t>(buf_.begin() + 4, buf_.begin() + long(4 + length))});
            buf_.erase(0, 4 + length);
            return true;
        }
        if (!fill(9) || buf_.compare(0, 9, "RTSP/1.0 ") != 0)
            return false;
        size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(buf_.size() + 1))
                return false;
        *reply = buf_.substr(0, end + 4);
        buf_.erase(0, end + 4);
        return true;
    }
    const std::vector<Frame> &frames() const { return frames_; }

private:
    bool fill(size_t n)
    {
        char chunk[8192];
        while (buf_.size() < n) {
            ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            buf_.append(chunk, size_t(got));
        }
        return true;
    }

    int fd_ = -1;
    std::string buf_;
    std::vector<Frame> frames_;
};

uint32_t be32(const std::vector<uint8_t> &d, size_t at)
{
    return uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
}

}  // namespace

// Catches a description that standard clients cannot resolve or decode: without Content-Base
// they resolve "track1" against the URL's folder and every SETUP gets 404 first (GStreamer
// retries, others give up), and rtspsrc must decode every picture and sound frame of the file
// with no decoder complaint. RTP goes interleaved over the RTSP connection: a datagram lost on a
// loaded machine would make the decoder complain about the stream, not about the simulator.
//
// The sinks' counts decide, not gst-launch's exit. On a loaded machine GStreamer 1.22's
// jitterbuffer can keep the end of the stream back for good when the BYE reaches it while the
// stream's last packet still waits in its queue (the last sound frame goes out just before the
// BYEs), and gst-launch then never exits; and rtspsrc can fail the PAUSE it sends at shutdown
// when its own teardown cuts it short. So once rtspsrc has the BYE of both tracks (each after all
// of its track's packets on the connection) and the sinks have every frame, the client is stopped.
TEST(CamsimRtsp, GstreamerPlaysAFileWithoutRetries)
{
    camsim::RtspServer server({0, "", 1.0, true});
    ASSERT_TRUE(server.start());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV";
    // The fixture runs 3 s: 30 pictures a second, and 1024-sample AAC frames at 44.1 kHz, the
    // last one partly past the end.
    const size_t kPictures = 90;
    const size_t kSoundFrames = std::min<size_t>(server.aacFrames().size(), (3 * 44100 + 1023) / 1024);
    size_t pictures = 0, soundFrames = 0, byes = 0;
    const std::string log = runUntil(
        "env GST_DEBUG_NO_COLOR=1 GST_DEBUG=rtspsrc:5,basesink:5,libav:2,avdec_h264:2,avdec_aac:2,h264parse:2,"
        "rtph264depay:2,rtpmp4gdepay:2 gst-launch-1.0 -q rtspsrc protocols=tcp location='" + url + "' name=src "
        "src. ! rtph264depay ! h264parse ! avdec_h264 ! fakesink name=video sync=false "
        "src. ! rtpmp4gdepay ! avdec_aac ! fakesink name=audio sync=false",
        [&](const std::string &line) {
            // A sink's note of each decoded picture or sound frame it takes.
            pictures += line.find("<video> rendering object") != std::string::npos;
            soundFrames += line.find("<audio> rendering object") != std::string::npos;
            byes += line.find("on_bye_ssrc") != std::string::npos && line.find("received BYE") != std::string::npos;
            return byes >= 2 && pictures >= kPictures && soundFrames >= kSoundFrames;
        });
    const std::string tail = log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_EQ(pictures, kPictures) << tail;
    EXPECT_EQ(soundFrames, kSoundFrames) << tail;
    for (const std::string &line : linesOf(log)) {
        if (line.find("got response message") != std::string::npos) {
            EXPECT_NE(line.find("got response message 200"), std::string::npos) << line;
        }
        std::istringstream words(line);
        std::string time, pid, thread, level, category;
        words >> time >> pid >> thread >> level >> category;
        if (category != "rtspsrc" && (level == "ERROR" || level == "WARN"))
            ADD_FAILURE() << line;
    }
    int setups = 0;
    for (const auto &r : server.requests()) {
        if (r.method != "SETUP")
            continue;
        ++setups;
        EXPECT_EQ(r.url, url + "/track" + std::to_string(setups));
        EXPECT_NE(r.header("Transport").find("RTP/AVP/TCP"), std::string::npos) << r.header("Transport");
    }
    EXPECT_EQ(setups, 2);
}

// Catches a seek that starts between key frames. FFmpeg decodes the stream from the seek's PLAY
// on; its decoder shows no picture before a key frame, so a stream that starts on a P-frame at
// 1.5 s has its first picture at the next key frame (2.0 s) and about 30 pictures in all, while
// one that starts at the key frame before the seek (1.0 s) has a key picture first and about
// 60. RTP goes interleaved over the RTSP connection, so no datagram lost on a loaded machine
// costs a picture: only a wrong start fails this.
TEST(CamsimRtsp, FfmpegSeekStartsAtAKeyFrame)
{
    camsim::RtspServer server({0, "", 1.0, true});
    ASSERT_TRUE(server.start());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV";
    std::string log;
    const int status = runLogged("ffmpeg -nostdin -hide_banner -loglevel info -rtsp_transport tcp -noaccurate_seek "
                                 "-ss 1.5 -i '" + url + "' -map 0:v -vf showinfo -f null -",
                                 &log);
    EXPECT_EQ(status, 0) << log;
    std::vector<std::string> pictures;  // showinfo's line per decoded picture, in order
    for (const std::string &line : linesOf(log))
        if (line.find("Parsed_showinfo") != std::string::npos && line.find(" n:") != std::string::npos)
            pictures.push_back(line);
    ASSERT_FALSE(pictures.empty()) << log;
    EXPECT_NE(pictures.front().find("iskey:1"), std::string::npos) << pictures.front();
    EXPECT_NE(pictures.front().find("type:I"), std::string::npos) << pictures.front();
    // The fixture runs 3 s at 30 pictures a second with a key frame each second.
    EXPECT_GE(pictures.size(), 45u) << "the stream began after the seek point: " << pictures.front();
    bool seeked = false;
    for (const auto &r : server.requests())
        seeked = seeked || (r.method == "PLAY" && r.header("Range").rfind("npt=1.5", 0) == 0);
    EXPECT_TRUE(seeked) << "FFmpeg sent no PLAY with the seek's range";
}

// Catches a seek answered from the asked time instead of the key frame before it, and a
// description whose profile-level-id disagrees with the SPS it carries.
TEST(CamsimRtsp, SeekRangeAndProfileLevel)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV";
    std::string sdp = request(server.port(), "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_EQ(field(sdp, "Content-Base: ", '\n'), url + "/");
    std::string sprop = field(sdp, "sprop-parameter-sets=", ',');
    std::vector<uint8_t> sps = base64Decode(sprop);
    ASSERT_GE(sps.size(), 4u) << sprop;
    char expected[8];
    std::snprintf(expected, sizeof expected, "%02X%02X%02X", sps[1], sps[2], sps[3]);
    EXPECT_EQ(field(sdp, "profile-level-id=", ';'), expected);

    // One connection for SETUP and PLAY: the session lives with it.
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto exchange = [&](const std::string &text) {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        std::string out;
        char buf[2048];
        while (out.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, size_t(n));
        }
        return out;
    };
    std::string setup = exchange("SETUP " + url + "/track1 RTSP/1.0\r\nCSeq: 2\r\n"
                                 "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n\r\n");
    ASSERT_NE(setup.find("RTSP/1.0 200"), std::string::npos) << setup;
    std::string session = field(setup, "Session: ", ';');
    // The preview fixture has a key frame each second (every 30 frames).
    std::string play = exchange("PLAY " + url + "/ RTSP/1.0\r\nCSeq: 3\r\nSession: " + session +
                                "\r\nRange: npt=1.5-\r\n\r\n");
    EXPECT_EQ(field(play, "Range: ", '\n'), "npt=1.000-3.000");
    exchange("TEARDOWN " + url + "/ RTSP/1.0\r\nCSeq: 4\r\nSession: " + session + "\r\n\r\n");
    ::close(fd);
}

// Catches a Transport header listing alternatives refused with 461 although one of them (UDP)
// is served: the first one supported is taken, in the client's order.
TEST(CamsimRtsp, TransportAlternativesTakeTheFirstServed)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV/track1";
    expectSetupReplies(server.port(), url, {
        {"RTP/AVP/TCP;unicast;interleaved=0-1,RTP/AVP;unicast;client_port=40000-40001", "RTSP/1.0 200",
         "Transport: RTP/AVP;unicast;client_port=40000-40001;server_port="},
        {"RTP/AVP/TCP;unicast;interleaved=0-1, RTP/AVP/UDP;unicast;client_port=40002-40003", "RTSP/1.0 200",
         "Transport: RTP/AVP/UDP;unicast;client_port=40002-40003;server_port="},
        {"RTP/AVP;unicast;client_port=40004-40005,RTP/AVP/TCP;unicast;interleaved=0-1", "RTSP/1.0 200",
         "Transport: RTP/AVP;unicast;client_port=40004-40005;server_port="},
        {"RTP/AVP/TCP;unicast;interleaved=0-1", "RTSP/1.0 461", ""},
    });
}

// Catches the interleaved-TCP switch not taking (TCP refused, or taken although a UDP transport
// comes first) and channels answered other than the client asked.
TEST(CamsimRtsp, InterleavedTransportServedWhenSwitchedOn)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.setKnob("tcp on"));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV/track1";
    expectSetupReplies(server.port(), url, {
        {"RTP/AVP/TCP;unicast;interleaved=0-1", "RTSP/1.0 200", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"},
        {"RTP/AVP/TCP;unicast;interleaved=4", "RTSP/1.0 200", "Transport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n"},
        {"RTP/AVP/TCP;unicast;interleaved=2-3,RTP/AVP;unicast;client_port=40000-40001", "RTSP/1.0 200",
         "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"},
        {"RTP/AVP;unicast;client_port=40004-40005,RTP/AVP/TCP;unicast;interleaved=0-1", "RTSP/1.0 200",
         "Transport: RTP/AVP;unicast;client_port=40004-40005;server_port="},
        // Channels that a '$' frame cannot carry are not served.
        {"RTP/AVP/TCP;unicast;interleaved=256-257,RTP/AVP;unicast;client_port=40006-40007", "RTSP/1.0 200",
         "Transport: RTP/AVP;unicast;client_port=40006-40007;server_port="},
        {"RTP/AVP/TCP;unicast", "RTSP/1.0 461", ""},
    });
    ASSERT_TRUE(server.setKnob("tcp off"));
    std::string reply = request(server.port(), "SETUP " + url + " RTSP/1.0\r\nCSeq: 1\r\n"
                                               "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    EXPECT_EQ(reply.rfind("RTSP/1.0 461", 0), 0u) << reply;
}

// Catches interleaved RTP that is not the sender's whole stream: packets lost or reordered on
// the way to the connection, frames on other channels than the client asked, the drop and
// reorder switches not acting on it, no RTCP BYE at the end of the file, or replies to the
// client's keep-alives lost or garbled among the frames. Every packet the sender counts (its
// BYE's sender report says how many) arrives, in order, on the RTP channel.
TEST(CamsimRtsp, InterleavedFramesCarryEverySentPacket)
{
    struct Case {
        const char *knob;
        bool reorder;
        int dropEvery;
    };
    const Case kCases[] = {{"", false, 0}, {"reorder 1", true, 0}, {"droppackets 3", false, 3}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.knob);
        camsim::RtspServer server({0, "", 0.0, true});  // as fast as the connection takes it
        ASSERT_TRUE(server.start());
        if (*c.knob) {
            ASSERT_TRUE(server.setKnob(c.knob));
        }
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV";
        InterleavedClient client(server.port());
        ASSERT_TRUE(client.connected());
        client.send("SETUP " + url + "/track1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=6-7\r\n\r\n");
        const std::string setup = client.reply();
        ASSERT_NE(setup.find("RTSP/1.0 200"), std::string::npos) << setup;
        const std::string session = field(setup, "Session: ", ';');
        client.send("PLAY " + url + "/ RTSP/1.0\r\nCSeq: 2\r\nSession: " + session + "\r\n\r\n");
        const std::string play = client.reply();
        ASSERT_NE(play.find("RTSP/1.0 200"), std::string::npos) << play;
        // The reply comes before any packet of the stream.
        EXPECT_TRUE(client.frames().empty());
        const uint16_t firstSeq = uint16_t(std::stoul(field(play, ";seq=", ';')));
        std::vector<uint16_t> seqs;
        size_t pictures = 0;
        uint32_t senderCount = 0;
        bool bye = false;
        int keepAlives = 0, answered = 0;
        while (!bye || answered < keepAlives) {
            std::string reply;
            ASSERT_TRUE(client.next(&reply)) << "the stream broke or ended before the RTCP BYE and the replies, after "
                                             << seqs.size() << " packets and " << answered << " replies";
            if (!reply.empty()) {
                EXPECT_NE(reply.find("CSeq: " + std::to_string(3 + answered) + "\r\n"), std::string::npos) << reply;
                ++answered;
                continue;
            }
            if (bye)
                continue;
            const auto &f = client.frames().back();
            ASSERT_GE(f.data.size(), 12u);
            ASSERT_EQ(f.data[0] >> 6, 2) << "not RTP or RTCP";
            if (f.channel == 6) {
                EXPECT_EQ(f.data[1] & 0x7f, 96);
                seqs.push_back(uint16_t(f.data[2] << 8 | f.data[3]));
                pictures += f.data[1] >> 7;
                // Keep-alives while the sender writes, as clients send them.
                if (seqs.size() % 40 == 0) {
                    client.send("GET_PARAMETER " + url + "/ RTSP/1.0\r\nCSeq: " + std::to_string(3 + keepAlives++) +
                                "\r\nSession: " + session + "\r\n\r\n");
                }
                continue;
            }
            ASSERT_EQ(f.channel, 7);
            ASSERT_EQ(f.data[1], 200) << "RTCP that does not start with a sender report";
            senderCount = be32(f.data, 20);
            bye = f.data.size() >= 36 && f.data[29] == 203;
        }
        // What the sender numbered: every packet but the dropped ones, each pair swapped when
        // reordering (the last one alone when the count is odd).
        std::vector<uint16_t> expected;
        for (uint32_t i = 0; i < senderCount; ++i)
            if (c.dropEvery == 0 || (i + 1) % uint32_t(c.dropEvery) != 0)
                expected.push_back(uint16_t(firstSeq + i));
        if (c.reorder)
            for (size_t i = 0; i + 1 < expected.size(); i += 2)
                std::swap(expected[i], expected[i + 1]);
        EXPECT_EQ(seqs, expected);
        if (!*c.knob) {
            // The fixture runs 3 s at 30 pictures a second, each picture's last packet marked.
            EXPECT_EQ(pictures, 90u);
        }
    }
}

// Catches a file whose tracks end apart (its pictures shorter than its sound) ended as one: the
// picture's track must end with its own BYE while the sound plays on, and the sound with its own
// after it; no picture after the picture's BYE, and no more pictures than its length holds.
TEST(CamsimRtsp, EachTrackOfAFileEndsWithItsOwnBye)
{
    camsim::RtspServer server({0, "", 0.0, true});  // as fast as the connection takes it
    ASSERT_TRUE(server.start());
    camsim::FileStream file;
    file.jpegs = server.jpegFiles();
    file.seconds = 1.0;
    file.videoSeconds = 0.5;
    const std::string path = "/DCIM/VIDEO/VID_0100.MP4";
    ASSERT_TRUE(server.setFileStream(path, &file));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + path;
    InterleavedClient client(server.port());
    ASSERT_TRUE(client.connected());
    for (int track : {1, 2}) {
        client.send("SETUP " + url + "/track" + std::to_string(track) + " RTSP/1.0\r\nCSeq: " +
                    std::to_string(track) + "\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" +
                    std::to_string(2 * track - 2) + "-" + std::to_string(2 * track - 1) + "\r\n\r\n");
        const std::string setup = client.reply();
        ASSERT_NE(setup.find("RTSP/1.0 200"), std::string::npos) << setup;
    }
    client.send("PLAY " + url + "/ RTSP/1.0\r\nCSeq: 3\r\n\r\n");
    ASSERT_NE(client.reply().find("RTSP/1.0 200"), std::string::npos);
    // Per channel (0/1 pictures, 2/3 sound): the RTP packets and where each BYE came.
    size_t pictures = 0, soundAfterPictureBye = 0, picturesAfterBye = 0;
    long pictureBye = -1, soundBye = -1;
    for (long n = 0; soundBye < 0; ++n) {
        std::string reply;
        ASSERT_TRUE(client.next(&reply)) << "the stream ended before the sound's BYE";
        if (!reply.empty())
            continue;
        const auto &f = client.frames().back();
        ASSERT_GE(f.data.size(), 12u);
        if (f.channel == 0) {
            pictures += f.data[1] >> 7;  // a picture's last packet is marked
            picturesAfterBye += pictureBye >= 0;
        } else if (f.channel == 2) {
            soundAfterPictureBye += pictureBye >= 0;
        } else if (f.data.size() >= 36 && f.data[29] == 203) {
            (f.channel == 1 ? pictureBye : soundBye) = n;
        }
    }
    EXPECT_GE(pictureBye, 0) << "no BYE on the picture's track";
    EXPECT_EQ(picturesAfterBye, 0u) << "pictures after the picture's BYE";
    EXPECT_EQ(pictures, 8u) << "0.5 s at 15 pictures a second";
    EXPECT_GT(soundAfterPictureBye, 0u) << "the sound did not play on past the picture's end";
}

// Catches a request reader that cannot read past the RTCP a client interleaves on the
// connection (the request after it was taken for garbage and the connection closed), that
// reads a frame's bytes as a request, or that loses a frame split across reads.
TEST(CamsimRtsp, ClientInterleavedFramesBeforeRequestsAreSkipped)
{
    camsim::RtspServer server({0, "", 1.0, true});
    ASSERT_TRUE(server.start());
    InterleavedClient client(server.port());
    ASSERT_TRUE(client.connected());
    // A receiver report: V=2, RC=1, PT 201, length 7 words.
    std::string report("\x81\xc9\x00\x07", 4);
    report.append(28, '\0');
    const std::string frame = std::string("$\x01\x00\x20", 4) + report;
    // A frame's payload that reads like a request is still the frame's.
    const std::string lookalike = "OPTIONS * RTSP/1.0\r\nCSeq: 99\r\n\r\n";
    const std::string lookalikeFrame = std::string("$\x03", 2) + char(0) + char(lookalike.size()) + lookalike;
    const std::string options = "OPTIONS rtsp://127.0.0.1/DCIM/MOV/CLIP0001.MOV RTSP/1.0\r\nCSeq: ";
    client.send(frame + options + "1\r\n\r\n");
    EXPECT_NE(client.reply().find("CSeq: 1\r\n"), std::string::npos);
    client.send(frame.substr(0, 2));
    client.send(frame.substr(2, 10));
    client.send(frame.substr(12) + std::string("$\x00\x00\x00", 4) + lookalikeFrame + options + "2\r\n\r\n");
    const std::string second = client.reply();
    EXPECT_EQ(second.rfind("RTSP/1.0 200", 0), 0u) << second;
    EXPECT_NE(second.find("CSeq: 2\r\n"), std::string::npos) << second;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("CSeq"), "1");
    EXPECT_EQ(requests[1].header("CSeq"), "2");
}

// Catches interleaved RTP that drops or adds packets on the way to an independent client:
// FFmpeg's RTSP client, reading over TCP, counts every picture and sound frame of the file,
// which datagrams on a loaded machine could not promise.
TEST(CamsimRtsp, FfprobeCountsEveryPacketOverTcp)
{
    camsim::RtspServer server({0, "", 4.0, true});
    ASSERT_TRUE(server.start());
    std::string log;
    const int status = runLogged("ffprobe -v error -rtsp_transport tcp -count_packets -show_entries "
                                 "stream=codec_name,nb_read_packets -of json 'rtsp://127.0.0.1:" +
                                     std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV'",
                                 &log);
    ASSERT_EQ(status, 0) << log;
    auto j = nlohmann::json::parse(log.substr(std::min(log.find('{'), log.size())), nullptr, false);
    ASSERT_TRUE(j.is_object()) << log;
    ASSERT_EQ(j["streams"].size(), 2u) << log;
    EXPECT_EQ(j["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(j["streams"][0]["nb_read_packets"], "90") << log;  // 3 s at 30 pictures a second
    EXPECT_EQ(j["streams"][1]["codec_name"], "aac");
    // 3 s of 1024-sample frames at 44.1 kHz, the last one partly past the end.
    const size_t frames = std::min<size_t>(server.aacFrames().size(), (3 * 44100 + 1023) / 1024);
    EXPECT_EQ(j["streams"][1]["nb_read_packets"], std::to_string(frames)) << log;
    for (const auto &r : server.requests())
        if (r.method == "SETUP") {
            EXPECT_NE(r.header("Transport").find("RTP/AVP/TCP"), std::string::npos) << r.header("Transport");
        }
}

// Catches SDP, SETUP or packetisation that a standard client cannot follow (files with stereo
// and with mono audio, and the H.264 live view with its sound).
TEST(CamsimRtsp, FfprobeReadsFilePlayback)
{
    struct Case {
        const char *path;
        const char *sampleRate;
        int channels;
    };
    const Case kCases[] = {{"/DCIM/MOV/CLIP0001.MOV", "44100", 2},
                           {"/DCIM/MOV/MONO0001.MOV", "16000", 1},
                           {"/H264?W=320&H=160&BR=5000000", "44100", 2}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.path);
        camsim::RtspServer server({0, "", 4.0});
        ASSERT_TRUE(server.start());
        auto j = probe(server.port(), c.path);
        ASSERT_TRUE(j.is_object()) << "ffprobe gave no JSON";
        ASSERT_EQ(j["streams"].size(), 2u);
        auto &v = j["streams"][0];
        auto &a = j["streams"][1];
        EXPECT_EQ(v["codec_name"], "h264");
        EXPECT_EQ(v["width"], 320);
        EXPECT_EQ(v["height"], 160);
        EXPECT_EQ(a["codec_name"], "aac");
        EXPECT_EQ(a["sample_rate"], c.sampleRate);
        EXPECT_EQ(a["channels"], c.channels);
        // ffprobe may exit before the server has read its TEARDOWN: wait for the request.
        for (const char *m : {"DESCRIBE", "SETUP", "PLAY", "TEARDOWN"})
            EXPECT_GE(server.waitForMethodCount(m, 1), 1u) << m;
    }
}

// Catches RFC 2435 headers or tables that a standard client cannot decode (MJPEG preview).
TEST(CamsimRtsp, FfprobeReadsMjpegPreview)
{
    camsim::RtspServer server({0, "", 4.0});
    ASSERT_TRUE(server.start());
    auto j = probe(server.port(), "/MJPG?W=704&H=352&Q=50&BR=5000000");
    ASSERT_TRUE(j.is_object()) << "ffprobe gave no JSON";
    ASSERT_EQ(j["streams"].size(), 1u);
    EXPECT_EQ(j["streams"][0]["codec_name"], "mjpeg");
    EXPECT_EQ(j["streams"][0]["width"], 704);
    EXPECT_EQ(j["streams"][0]["height"], 352);
}

// Catches a PANO clip that is not the 10 s panorama (704x352 MJPEG pictures beside AAC sound) a
// standard client reads.
TEST(CamsimRtsp, FfprobeReadsThePanoramaClip)
{
    camsim::RtspServer server({0, "", 4.0});
    ASSERT_TRUE(server.start());
    auto j = probe(server.port(), "/DCIM/VIDEO/PANO_0002.MP4");
    ASSERT_TRUE(j.is_object()) << "ffprobe gave no JSON";
    ASSERT_EQ(j["streams"].size(), 2u);
    EXPECT_EQ(j["streams"][0]["codec_name"], "mjpeg");
    EXPECT_EQ(j["streams"][0]["width"], 704);
    EXPECT_EQ(j["streams"][0]["height"], 352);
    EXPECT_EQ(j["streams"][1]["codec_name"], "aac");
    std::string sdp = request(server.port(), "DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port()) +
                                                 "/DCIM/VIDEO/PANO_0002.MP4 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_NE(sdp.find("a=range:npt=0-10"), std::string::npos) << sdp;
}

// Catches a live-view description whose tracks a client resolving by the URL rules (RFC 3986)
// cannot set up: a Content-Base with "/" behind the query made "track1" resolve to "/track1"
// (404), and a base without the query would lose the stream's W, H and BR parameters.
TEST(CamsimRtsp, LiveViewTracksResolveByTheUrlRules)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    const std::string host = "rtsp://127.0.0.1:" + std::to_string(server.port());
    const std::string query = "?W=704&H=352&BR=5000000";
    std::string reply = request(server.port(), "DESCRIBE " + host + "/H264" + query + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_NE(reply.find("RTSP/1.0 200"), std::string::npos) << reply;
    const std::string base = field(reply, "Content-Base: ", '\n');
    // Reference resolution: an absolute reference stands; a relative one replaces the last
    // segment of the base's path, and the base's query never carries over.
    auto resolve = [&](const std::string &ref) {
        if (ref.rfind("rtsp://", 0) == 0)
            return ref;
        std::string path = base.substr(0, base.find('?'));
        return path.substr(0, path.rfind('/') + 1) + ref;
    };
    std::vector<std::string> controls;
    for (const std::string &line : linesOf(reply))
        if (line.rfind("a=control:", 0) == 0 && line.rfind("a=control:*", 0) != 0)
            controls.push_back(line.substr(10, line.find('\r') - 10));
    ASSERT_EQ(controls.size(), 2u) << reply;
    for (size_t i = 0; i < controls.size(); ++i) {
        const std::string url = resolve(controls[i]);
        SCOPED_TRACE(url);
        EXPECT_NE(url.find(query.substr(1)), std::string::npos) << "the stream's parameters were lost";
        std::string setup = request(server.port(), "SETUP " + url + " RTSP/1.0\r\nCSeq: 2\r\n"
                                                   "Transport: RTP/AVP;unicast;client_port=50000-50001\r\n\r\n");
        EXPECT_NE(setup.find("RTSP/1.0 200"), std::string::npos) << setup;
    }
    // FFmpeg's client, which joins base and control, plays it too.
    auto j = probe(server.port(), "/H264" + query);
    ASSERT_TRUE(j.is_object()) << "ffprobe gave no JSON";
    ASSERT_EQ(j["streams"].size(), 2u);
    EXPECT_EQ(j["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(j["streams"][1]["codec_name"], "aac");
}

// Catches unknown paths described anyway and fault switches that do not take.
TEST(CamsimRtsp, DescribeAnswers)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    auto describe = [&](const std::string &path) {
        return request(server.port(), "DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port()) + path +
                                          " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    };
    EXPECT_NE(describe("/NOPE").find("RTSP/1.0 404"), std::string::npos);
    EXPECT_NE(describe("/DCIM/MOV/X.MOV").find("RTSP/1.0 404"), std::string::npos);
    std::string ok = describe("/H264?W=720&H=400&BR=5000000");
    EXPECT_NE(ok.find("RTSP/1.0 200"), std::string::npos);
    EXPECT_NE(ok.find("CSeq: 2"), std::string::npos);
    ASSERT_TRUE(server.setKnob("describe 500"));
    EXPECT_NE(describe("/H264").find("RTSP/1.0 500"), std::string::npos);
    EXPECT_FALSE(server.setKnob("nonsense 1"));
    ASSERT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.requests()[0].header("cseq"), "2");
}

// Catches a trickle switch that sends its answer whole (a client's deadline would never be tried)
// or holds the server's stop until the answer is out: the first bytes come one at a time, the
// answer is still short of its status line, and the server stops with it under way.
TEST(CamsimRtsp, TrickledAnswerComesByteByByte)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.setKnob("trickle OPTIONS 1"));
    const int fd = connectLoopback(server.port());
    ASSERT_GE(fd, 0);
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(::send(fd, options.data(), options.size(), MSG_NOSIGNAL), ssize_t(options.size()));
    timeval tv{30, 0};  // bounds a failing wait only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[256];
    for (int i = 0; i < 3; ++i) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "no byte came after " << got;
        got.append(buf, size_t(n));
    }
    const std::string whole = "RTSP/1.0 200 OK";
    EXPECT_LT(got.size(), whole.size()) << got;
    EXPECT_EQ(whole.rfind(got, 0), 0u) << got;
    server.stop();
    ::close(fd);
}

// Catches a reported length that does not reach the description, cannot be set from the control
// line, or sticks after it is switched off.
TEST(CamsimRtsp, ReportedDurationKnob)
{
    camsim::RtspServer server;
    ASSERT_TRUE(server.start());
    auto rangeOf = [&] {
        std::string sdp = request(server.port(), "DESCRIBE rtsp://127.0.0.1:" + std::to_string(server.port()) +
                                                     "/DCIM/VIDEO/PANO_0002.MP4 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
        return field(sdp, "a=range:", '\n');
    };
    EXPECT_EQ(rangeOf(), "npt=0-10");
    server.setReportedDuration(100);
    EXPECT_EQ(rangeOf(), "npt=0-100");
    ASSERT_TRUE(server.setKnob("duration 0"));
    EXPECT_EQ(rangeOf(), "npt=0-0");
    ASSERT_TRUE(server.setKnob("duration -1"));
    EXPECT_EQ(rangeOf(), "npt=0-10");
}

#include <camsim/simulator.h>

// Catches the RTSP side missing from the simulator or its switches unreachable from the
// control line.
TEST(CamsimRtsp, ServedBySimulatorWithControlLine)
{
    camsim::Simulator sim;
    ASSERT_TRUE(sim.start());
    ASSERT_NE(sim.rtspPort(), 0);
    ASSERT_NE(sim.rtsp(), nullptr);
    EXPECT_EQ(sim.control("rtsp describe 404"), "OK");
    EXPECT_EQ(sim.control("rtsp tcp on"), "OK");
    EXPECT_EQ(sim.control("rtsp bogus"), "ERR rtsp switch");
    std::string reply = request(sim.rtspPort(), "DESCRIBE rtsp://127.0.0.1/H264 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_NE(reply.find("RTSP/1.0 404"), std::string::npos);
    EXPECT_EQ(sim.control("rtsp log"), "OK DESCRIBE");
    sim.stop();
}
