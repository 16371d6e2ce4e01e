// Stream value types: frame buffer, formats and stream paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wcam/wcam_error.h>
#include <wcam/wcam_frame_buffer.h>
#include <wcam/wcam_log.h>
#include <wcam/wcam_stream_format.h>
#include <wcam/wcam_stream_param.h>

// Catches an oversized frame accepted, or a refusal that changes the frame size silently.
TEST(WcamFrameBuffer, FrameSizeLimit)
{
    std::vector<std::string> lines;
    WcamLog::getInstance()->setLineCallback([&](const std::string &l) { lines.push_back(l); });
    WcamFrameBuffer fb(100);
    ASSERT_NE(fb.getBuffer(), nullptr);
    EXPECT_EQ(fb.getBufferSize(), 100);
    EXPECT_EQ(fb.getCodec(), 144);
    EXPECT_TRUE(fb.setFrameSize(100));
    EXPECT_FALSE(fb.setFrameSize(101));
    EXPECT_EQ(fb.getFrameSize(), 100);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("rtp error  [WcamFrameBuffer: frameSize: 101 is over limit 100]"), std::string::npos)
        << lines[0];
    EXPECT_FALSE(fb.setFrameSize(-1));

    WcamFrameBuffer failed(-5); // no data area: nothing to free, nothing fits
    EXPECT_EQ(failed.getBuffer(), nullptr);
    EXPECT_EQ(failed.getBufferSize(), 0);
    EXPECT_FALSE(failed.setFrameSize(1));
    EXPECT_TRUE(failed.setFrameSize(0));
    WcamLog::getInstance()->setLineCallback(nullptr);
}

// Catches wrong bit fields of the packed word.
TEST(WcamVideoFormat, PackedWord)
{
    unsigned word = (1u << 31) | (1920u << 19) | (1080u << 8) | 50u;
    WcamVideoFormat mjpg(word);
    EXPECT_EQ(mjpg.getCodec(), 64);
    EXPECT_EQ(mjpg.getVideoW(), 1920);
    EXPECT_EQ(mjpg.getVideoH(), 1080);
    EXPECT_EQ(mjpg.getBitrate(), 5000000u);
    EXPECT_EQ(mjpg.getFps(), 30u);
    EXPECT_EQ(mjpg.getMaxInputSize(), 410528);
    WcamVideoFormat h264(word & 0x7FFFFFFFu);
    EXPECT_EQ(h264.getCodec(), 41);
    WcamVideoFormat defaults;
    EXPECT_EQ(defaults.getCodec(), 144);
    EXPECT_EQ(defaults.getBitrate(), 50000u);
    EXPECT_EQ(defaults.getDurationUs(), 35000000);
}

// Catches a csd overflow past its 255 bytes, and copies that share or mis-copy data areas.
TEST(WcamVideoFormat, CsdLimitAndDeepCopies)
{
    WcamVideoFormat f;
    std::vector<uint8_t> big(256, 0xAB);
    EXPECT_EQ(f.setCsd_0(big.data(), 255), 0);
    EXPECT_EQ(f.getCsd_0_size(), 255);
    EXPECT_EQ(f.setCsd_1(big.data(), 256), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(f.getCsd_1_size(), 0);
    EXPECT_EQ(f.getCsd_1()[0], 0);

    WcamVideoFormat src;
    const uint8_t pps[5] = {0, 0, 0, 1, 0x68};
    src.setCsd_1(pps, 5);
    src.setFps(25);
    src.setMineType("video/avc");
    WcamVideoFormat copy(src);
    EXPECT_EQ(copy.getCsd_0_size(), 0);
    EXPECT_EQ(copy.getCsd_1_size(), 5);
    EXPECT_EQ(copy.getCsd_1()[4], 0x68);
    EXPECT_EQ(copy.getFps(), 25u);
    EXPECT_EQ(copy.getMineType(), "video/avc");
    EXPECT_NE(copy.getCsd_0(), src.getCsd_0());
    EXPECT_NE(copy.getCsd_1(), src.getCsd_1());
    f = src; // assignment clears what the target held
    EXPECT_EQ(f.getCsd_0_size(), 0);
    EXPECT_EQ(f.getCsd_0()[0], 0);
    EXPECT_NE(f.getCsd_1(), src.getCsd_1());
}

// Catches wrong rounding, a missing write-back or a wrong path layout.
TEST(WcamStreamParam, PathsAndRounding)
{
    WcamMJPGStreamParam mjpg(1278, 718, 5000000, 50);
    EXPECT_EQ(mjpg.getURL(), "/MJPG?W=1280&H=720&Q=50&BR=5000000");
    EXPECT_EQ(mjpg.getWidth(), 1280);
    EXPECT_EQ(mjpg.getHeight(), 720);

    WcamH264StreamParam h264(1916, 1080, 5000000);
    EXPECT_EQ(h264.getWidth(), 0);
    EXPECT_EQ(h264.getURL(), "/H264?W=1920&H=1080&BR=5000000");
    EXPECT_EQ(h264.getWidth(), 0);
    EXPECT_EQ(h264.getHeight(), 0);

    WcamH264StreamParam exact(1920, 1080, 1);
    EXPECT_EQ(exact.getURL(), "/H264?W=1920&H=1080&BR=1");
    EXPECT_EQ(WCAM_STREAM_SIZE_640x360.getHeight(), 360u);
}
