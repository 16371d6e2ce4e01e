// The client layer against the simulator: what comes out of the depacketisers equals the
// source media byte for byte, in order and after reordering; JPEG pictures decode to the
// source's pixels.
#include <camsim/rtsp_server.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "rtsp/event_loop.h"
#include "rtsp/media_session.h"
#include "rtsp/rtp_packet.h"
#include "rtsp/rtsp_client.h"

using namespace wcam::rtsp;

namespace {

// Runs DESCRIBE, SETUP for every subsession and PLAY on a loop thread, then collects every
// subsession's frames until all tracks saw BYE.
struct Collector {
    std::string url;
    std::atomic<char> watch{0};
    EventLoop loop;
    std::unique_ptr<RtspClient> client;
    std::unique_ptr<MediaSession> session;
    std::map<std::string, std::vector<std::vector<uint8_t>>> frames;  // by codec name
    std::map<std::string, std::vector<double>> npts;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
    size_t setupIndex = 0;
    int byes = 0;
    int playResult = -1;
    std::string error;
    std::function<void()> onPlaying;
    std::map<std::string, uint64_t> foreign;  // datagrams from other sources, by codec name  // run on the loop thread once PLAY is answered

    void next(MediaSubsession *sub)
    {
        sub->readSource()->getNextFrame(
            buffer.data(), unsigned(buffer.size()),
            [this, sub](unsigned size, unsigned truncated, FrameTiming t) {
                EXPECT_EQ(truncated, 0u);
                frames[sub->codecName()].emplace_back(buffer.begin(), buffer.begin() + size);
                npts[sub->codecName()].push_back(sub->getNormalPlayTime(t));
                next(sub);
            },
            [] {});
    }

    void setupNext()
    {
        auto &subs = session->subsessions();
        if (setupIndex == subs.size()) {
            client->sendPlayCommand(*session, [this](RtspClient *, int code, std::string) {
                playResult = code;
                if (onPlaying)
                    onPlaying();
                for (auto &s : session->subsessions())
                    next(s.get());
            });
            return;
        }
        MediaSubsession &s = *subs[setupIndex++];
        ASSERT_TRUE(s.initiate(&error)) << error;
        s.rtcpInstance()->setByeHandler([this] {
            if (++byes == int(session->subsessions().size()))
                watch = 1;
        });
        client->sendSetupCommand(s, [this](RtspClient *, int code, std::string) {
            EXPECT_EQ(code, 0);
            setupNext();
        });
    }

    void run()
    {
        client = RtspClient::create(loop, url, 1, "ZAruriRazir", 0, 0, &error);
        ASSERT_TRUE(client) << error;
        client->sendDescribeCommand([this](RtspClient *, int code, std::string sdp) {
            ASSERT_EQ(code, 0);
            session = MediaSession::createNew(loop, sdp, &error);
            ASSERT_TRUE(session);
            session->setEndpoints(client->localAddress(), client->peerAddress());
            setupNext();
        });
        std::thread guard([this] {
            // A stuck stream must not hang the suite.
            for (int i = 0; i < 3000 && !watch; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            loop.stop();
        });
        loop.run(watch);
        guard.join();
        if (session)
            for (auto &sub : session->subsessions())
                foreign[sub->codecName()] = sub->foreignDatagrams();
        client.reset();
        session.reset();
    }
};

std::vector<uint8_t> decode(const std::vector<uint8_t> &jpeg, int *w, int *h)
{
    tjhandle t = tjInitDecompress();
    int sub = 0, cs = 0;
    std::vector<uint8_t> out;
    if (tjDecompressHeader3(t, jpeg.data(), (unsigned long)jpeg.size(), w, h, &sub, &cs) == 0) {
        out.resize(size_t(*w) * size_t(*h) * 3);
        if (tjDecompress2(t, jpeg.data(), (unsigned long)jpeg.size(), out.data(), *w, 0, *h, TJPF_RGB, 0) != 0)
            out.clear();
    }
    tjDestroy(t);
    return out;
}

class LayerAgainstSimulator : public ::testing::TestWithParam<bool> {};

}  // namespace

// Catches depacketisers that alter, drop or misorder units (H.264 NAL units and AAC frames).
TEST_P(LayerAgainstSimulator, H264AndAacEqualTheSource)
{
    camsim::RtspServer server({0, "", 4.0});
    ASSERT_TRUE(server.start());
    server.setReorderPackets(GetParam());
    Collector c;
    c.url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV";
    c.run();
    EXPECT_EQ(c.playResult, 0);
    auto units = server.h264Units();
    std::vector<std::vector<uint8_t>> pictures(units.begin() + 2, units.end());  // parameter sets travel in the SDP
    ASSERT_EQ(c.frames["H264"].size(), pictures.size());
    EXPECT_TRUE(c.frames["H264"] == pictures);
    auto aac = server.aacFrames();
    ASSERT_GE(aac.size(), c.frames["MPEG4-GENERIC"].size());
    ASSERT_GE(c.frames["MPEG4-GENERIC"].size(), 129u);
    aac.resize(c.frames["MPEG4-GENERIC"].size());
    EXPECT_TRUE(c.frames["MPEG4-GENERIC"] == aac);
    // npt starts at 0 and rises.
    ASSERT_FALSE(c.npts["H264"].empty());
    EXPECT_DOUBLE_EQ(c.npts["H264"].front(), 0.0);
    EXPECT_NEAR(c.npts["H264"].back(), 89.0 / 30, 1e-6);
}

// Catches JPEG tables, frame header or scan reassembly that change the picture, and L16 bytes
// changed on the way.
TEST_P(LayerAgainstSimulator, JpegAndL16EqualTheSource)
{
    camsim::RtspServer server({0, "", 2.0});  // 2.4 MB of pictures: no burst into the socket
    ASSERT_TRUE(server.start());
    server.setReorderPackets(GetParam());
    Collector c;
    c.url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0003.MOV";
    c.run();
    auto files = server.jpegFiles();
    auto scans = server.jpegScans();
    auto &got = c.frames["JPEG"];
    ASSERT_EQ(got.size(), files.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const auto &scan = scans[i];
        ASSERT_GE(got[i].size(), scan.size() + 2);
        EXPECT_TRUE(std::equal(scan.begin(), scan.end(), got[i].end() - long(scan.size()) - 2));
        if (i % 10 == 0) {
            int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
            auto a = decode(got[i], &w1, &h1);
            auto b = decode(files[i], &w2, &h2);
            ASSERT_FALSE(a.empty());
            EXPECT_EQ(w1, 704);
            EXPECT_EQ(h1, 352);
            EXPECT_TRUE(a == b);
        }
    }
    std::vector<uint8_t> pcm;
    for (auto &f : c.frames["L16"])
        pcm.insert(pcm.end(), f.begin(), f.end());
    auto src = server.l16Samples();
    ASSERT_GT(pcm.size(), src.size() - 2000);
    src.resize(pcm.size());
    EXPECT_TRUE(pcm == src);
}

INSTANTIATE_TEST_SUITE_P(InOrderAndReordered, LayerAgainstSimulator, ::testing::Values(false, true));

// Catches RTP and RTCP sockets open on every interface (bound to 0.0.0.0) instead of the one that
// reaches the camera, and a receiver that takes datagrams from any sender: a host on another
// network could feed pictures into the stream or end it with a BYE. Datagrams from another local
// address (127.0.0.2) that would otherwise be taken (RTP of the stream's payload type across the
// sequence space, an RTCP BYE) are dropped and counted, and the camera's stream arrives whole.
TEST(LayerSources, SocketsListenOnTheCamerasInterfaceForTheCameraOnly)
{
    camsim::RtspServer server({0, "", 4.0});
    ASSERT_TRUE(server.start());
    const int stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(stranger, 0);
    sockaddr_in other{};
    other.sin_family = AF_INET;
    other.sin_addr.s_addr = htonl(0x7f000002);  // 127.0.0.2: local, but not the camera
    ASSERT_EQ(::bind(stranger, reinterpret_cast<sockaddr *>(&other), sizeof other), 0) << std::strerror(errno);
    struct Sent {
        std::string codec;
        int rtp = 0, rtcp = 0;
    };
    std::vector<Sent> sent;
    Collector c;
    c.url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/DCIM/MOV/CLIP0001.MOV";
    c.onPlaying = [&] {
        const sockaddr_in local = c.client->localAddress();
        for (auto &sub : c.session->subsessions()) {
            EXPECT_EQ(sub->boundAddress().s_addr, local.sin_addr.s_addr)
                << sub->codecName() << " bound to " << inet_ntoa(sub->boundAddress()) << ", not to the connection's "
                << inet_ntoa(local.sin_addr);
            EXPECT_NE(sub->boundAddress().s_addr, htonl(INADDR_ANY));
            Sent s{sub->codecName()};
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr = local.sin_addr;
            to.sin_port = htons(sub->clientPortNum());
            for (unsigned seq = 0; seq < 65536; seq += 2048) {
                // A picture slice or an audio unit of junk, numbered across the whole space.
                uint8_t d[16] = {0x80, uint8_t(sub->rtpPayloadFormat() | 0x80), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0,
                                 1, 2, 3, 4, 0x65, 0xde, 0xad, 0xbe};
                s.rtp += ::sendto(stranger, d, sizeof d, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == sizeof d;
            }
            to.sin_port = htons(uint16_t(sub->clientPortNum() + 1));
            const uint8_t bye[8] = {0x81, 203, 0, 1, 1, 2, 3, 4};
            s.rtcp += ::sendto(stranger, bye, sizeof bye, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == sizeof bye;
            sent.push_back(s);
        }
    };
    c.run();
    ::close(stranger);
    ASSERT_EQ(c.playResult, 0);
    ASSERT_EQ(sent.size(), 2u);
    auto units = server.h264Units();
    std::vector<std::vector<uint8_t>> pictures(units.begin() + 2, units.end());
    EXPECT_TRUE(c.frames["H264"] == pictures) << "the camera's pictures did not arrive whole and alone";
    EXPECT_GE(c.frames["MPEG4-GENERIC"].size(), 129u) << "the stream ended early";
    for (const Sent &s : sent) {
        SCOPED_TRACE(s.codec);
        EXPECT_GT(s.rtp, 0);
        EXPECT_EQ(s.rtcp, 1);
        EXPECT_GT(c.foreign[s.codec], 0u) << "nothing counted as dropped";
        EXPECT_LE(c.foreign[s.codec], uint64_t(s.rtp + s.rtcp));
    }
}
