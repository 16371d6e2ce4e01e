// The simulator's control interface and program layout: commands change the camera, bad lines
// are refused, and the port base gives the documented layout; a tree change keeps the content
// given to the card, and the card's videos are clips that FFmpeg's libavformat reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <camsim/simulator.h>

#include "platform/temp_dir.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_driver.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fstream>
#include <string>
#include <vector>

namespace {

std::string exchange(uint16_t port, const std::string &lines)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return "";
    }
    ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        out.append(buf, size_t(n));
    ::close(fd);
    return out;
}

// Catches control commands that do not reach the camera state, or bad input taken as valid.
TEST(CamsimControl, CommandsChangeTheCameraAndBadLinesAreRefused)
{
    camsim::Options o;
    o.control = true;
    camsim::Simulator sim(o);
    ASSERT_TRUE(sim.start());
    std::string out = exchange(sim.controlPort(), "prop 0xd604 17\nstorage none\nbogus\nprop x y\nquit\n");
    EXPECT_EQ(out, "OK\nOK\nERR unknown command (try help)\nERR unknown command (try help)\n");
    EXPECT_EQ(sim.propertyValue(0xD604), 17u);

    // An endless line is cut off, not buffered without bound.
    std::string flood(4096, 'a');
    EXPECT_EQ(exchange(sim.controlPort(), flood), "ERR line too long\n");
}

// Catches a countdown to silence that fails the wrong exchange: with "silent-from <op> <n>", the
// requests of <op> before the n-th are answered, and from the n-th on nothing is (whatever the
// operation), as with "silent on"; a bad line is refused.
TEST(CamsimControl, SilentFromTheNthRequestOfAnOperation)
{
    using namespace wcam::ptp;
    camsim::Options o;
    o.control = true;
    camsim::Simulator sim(o);
    ASSERT_TRUE(sim.start());
    EXPECT_EQ(exchange(sim.controlPort(), "silent-from 0x1015 3\nsilent-from 0x1015\nquit\n"),
              "OK\nERR unknown command (try help)\n");
    PtpDriver drv;
    ASSERT_EQ(drv.cameraInit("127.0.0.1:" + std::to_string(sim.ptpPort()), 30, std::chrono::seconds(1)), 0);
    WireValue value;
    EXPECT_EQ(drv.getDevicePropValue(0x501F, kTypeString, value), kRcOk) << "the first asked";
    DeviceInfoData info;
    EXPECT_EQ(drv.getDeviceInfo(info), kRcOk) << "another operation does not count";
    EXPECT_EQ(drv.getDevicePropValue(0x501F, kTypeString, value), kRcOk) << "the second asked";
    EXPECT_NE(drv.getDevicePropValue(0x501F, kTypeString, value), kRcOk) << "the third answered";
    std::size_t third = 0;
    for (const auto &op : sim.receivedOperations())
        third += op.code == kOpGetDevicePropValue;
    EXPECT_EQ(third, 3u) << "the third not received";
    EXPECT_NE(drv.getDeviceInfo(info), kRcOk) << "answered after the silence began";
    drv.cameraExit();
    sim.stop();
}

// Catches a panorama tree that loses the normal card's files or files the clip where the
// player's stream would not find it.
TEST(CamsimControl, PanoVideoTreeAddsTheClipBesideTheCard)
{
    camsim::Simulator sim;
    const size_t normal = sim.objects().size();
    EXPECT_EQ(sim.control("tree pano-video"), "OK");
    const auto objects = sim.objects();
    EXPECT_EQ(objects.size(), normal + 1);
    uint32_t handle = 0;
    for (const auto &object : objects)
        if (object.name == "PANO_0003.MP4")
            handle = object.handle;
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(sim.objectPath(handle), "/DCIM/VIDEO/PANO_0003.MP4");
    EXPECT_EQ(sim.objectPath(21), "/DCIM/VIDEO/VID_0002.MP4");
}

// Catches a `tree` command that rebuilt the card with CONFIG.INI back at its filler size: the
// calibration given to the card was then listed as 2048 bytes, a download of it failed or was cut,
// and the live view against the simulator failed.
TEST(CamsimControl, TreeChangeKeepsTheGivenCalibration)
{
    camsim::Simulator sim;
    uint32_t config = 0;
    for (const auto &object : sim.objects())
        if (object.name == "CONFIG.INI")
            config = object.handle;
    ASSERT_NE(config, 0u);
    const std::string text = "[calibration]\nrecord=0123456789abcdef\n";
    const std::vector<uint8_t> calibration(text.begin(), text.end());
    sim.setObjectContent(config, calibration);
    for (const char *tree : {"tree pano-video", "tree normal"}) {
        SCOPED_TRACE(tree);
        ASSERT_EQ(sim.control(tree), "OK");
        uint64_t listed = 0;
        for (const auto &object : sim.objects())
            if (object.handle == config)
                listed = object.size;
        EXPECT_EQ(listed, calibration.size());
        EXPECT_EQ(sim.objectContent(config), calibration);
    }
}

// Catches card videos served as filler bytes ("moov atom not found" in every player), which a
// download brought into the album as a video nobody can play: each video of the default card,
// of the panorama tree and of a generated full card is a clip with a picture, at its listed size.
TEST(CamsimControl, CardVideosAreClipsThatFfmpegReads)
{
    TempDir dir;
    camsim::Options options;
    options.generatedFiles = 5;  // the fifth is a video
    camsim::Simulator sim(options);
    ASSERT_EQ(sim.control("tree pano-video"), "OK");
    int videos = 0;
    for (const auto &object : sim.objects()) {
        if (object.frameRate == 0)
            continue;
        SCOPED_TRACE(object.name);
        ++videos;
        const std::vector<uint8_t> bytes = sim.objectContent(object.handle);
        EXPECT_EQ(bytes.size(), object.size);
        const auto file = dir.path / object.name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
        AVFormatContext *input = nullptr;
        ASSERT_EQ(avformat_open_input(&input, file.c_str(), nullptr, nullptr), 0) << "FFmpeg cannot open it";
        const bool info = avformat_find_stream_info(input, nullptr) >= 0;
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int width = video >= 0 ? input->streams[video]->codecpar->width : 0;
        const int height = video >= 0 ? input->streams[video]->codecpar->height : 0;
        avformat_close_input(&input);
        EXPECT_TRUE(info);
        EXPECT_GE(video, 0) << "no video stream";
        EXPECT_EQ(width, 1920);
        EXPECT_EQ(height, 960);
    }
    EXPECT_EQ(videos, 4) << "VID_0001.MOV, VID_0002.MP4, PANO_0003.MP4 and one generated video";
}

// Catches a port layout that differs from PTP/IP N, FTP N+1, RTSP N+2, control N+3.
TEST(CamsimControl, PortBaseLayout)
{
    camsim::Options o = camsim::Options::fromPortBase(0);
    EXPECT_EQ(o.ftpPort, 1);
    EXPECT_EQ(o.rtspPort, 2);
    EXPECT_EQ(o.controlPort, 3);
    EXPECT_TRUE(o.control);
}

// Catches a given picture that does not reach every file of a full card (or reaches folders),
// and filler no longer served when none is given.
TEST(CamsimControl, GivenPictureIsEveryFilesThumbnailAndQuickView)
{
    const std::vector<uint8_t> picture{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    for (const bool given : {false, true}) {
        camsim::Options o;
        o.generatedFiles = 12;
        if (given)
            o.generatedPicture = picture;
        camsim::Simulator sim(o);
        size_t files = 0;
        for (const auto &object : sim.objects()) {
            if (object.isFolder())
                continue;
            ++files;
            if (given) {
                EXPECT_EQ(sim.thumbnail(object.handle), picture) << object.name;
                EXPECT_EQ(sim.quickView(object.handle), picture) << object.name;
            } else {
                EXPECT_NE(sim.thumbnail(object.handle), picture) << object.name;
                EXPECT_GT(sim.quickView(object.handle).size(), picture.size()) << object.name;
            }
        }
        EXPECT_GE(files, 12u);
    }
}

}  // namespace
