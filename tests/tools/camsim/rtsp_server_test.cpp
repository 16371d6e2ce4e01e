// The simulator's RTSP side against an independent client (ffprobe) and raw requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <camsim/rtsp_server.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

nlohmann::json probe(uint16_t port, const std::string &path)
{
    std::string cmd = "ffprobe -v error -rtsp_transport udp -show_streams -of json 'rtsp://127.0.0.1:" +
                      std::to_string(port) + path + "' 2>/dev/null";
    return nlohmann::json::parse(run(cmd), nullptr, false);
}

// One request over a fresh connection; returns the raw reply text.
std::string request(uint16_t port, const std::string &text)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return {};
    }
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

}  // namespace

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
        auto methods = server.methods();
        for (const char *m : {"DESCRIBE", "SETUP", "PLAY", "TEARDOWN"})
            EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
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
    EXPECT_EQ(sim.control("rtsp bogus"), "ERR rtsp switch");
    std::string reply = request(sim.rtspPort(), "DESCRIBE rtsp://127.0.0.1/H264 RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_NE(reply.find("RTSP/1.0 404"), std::string::npos);
    EXPECT_EQ(sim.control("rtsp log"), "OK DESCRIBE");
    sim.stop();
}
