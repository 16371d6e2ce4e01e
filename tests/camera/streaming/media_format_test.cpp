// The internal video format record and the size taken from a stream's parameter sets.
#include <gtest/gtest.h>
#include <wcam/wcam_error.h>

#include <vector>

#include "live555_media_client.h"
#include "media_video_format.h"
#include "rtsp/event_loop.h"
#include "sps_writer.h"

using namespace wcam;

// Catches csd lengths accepted past the area, negative lengths reaching the copy, and a null
// source read.
TEST(MediaVideoFormat, CsdBounds)
{
    std::vector<uint8_t> bytes(300, 0xab);
    MediaVideoFormat f;
    EXPECT_EQ(f.getCodec(), 144);
    EXPECT_EQ(f.getWidth(), -1);
    EXPECT_EQ(f.getFps(), 30);
    EXPECT_EQ(f.setCsd1(bytes.data(), 255), 0);
    EXPECT_EQ(f.getCsd1Size(), 255);
    EXPECT_EQ(f.setCsd1(bytes.data(), 256), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(f.setCsd1(bytes.data(), -1), WCAM_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(f.setCsd0(nullptr, 4), WCAM_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(f.getCsd1Size(), 255);
    EXPECT_EQ(f.getCsd0Size(), 0);
    MediaVideoFormat copy = f;
    EXPECT_EQ(copy.getCsd1()[254], 0xab);
    EXPECT_NE(copy.getCsd1(), f.getCsd1());
}

// Catches the 1080-line override applied to every 1920-wide stream, and cropping ignored.
TEST(MediaVideoFormat, SizeFromParameterSets)
{
    rtsp::EventLoop loop;
    auto session = rtsp::MediaSession::createNew(loop, "v=0\nm=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\n", nullptr);
    ASSERT_TRUE(session);
    rtsp::MediaSubsession &sub = *session->subsessions()[0];
    struct Case {
        const char *name;
        unsigned mbsH;
        bool crop;
        int height;
    };
    const Case cases[] = {
        {"1920x1088 uncropped", 68, false, 1080},
        {"1920x1088 cropped", 68, true, 1080},
        {"1920x960", 60, false, 960},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::SpsFields fields;
        fields.widthMbs = 120;
        fields.heightMapUnits = c.mbsH;
        fields.crop = c.crop;
        fields.cropBottom = c.crop ? 4 : 0;
        auto csd = testutil::annexB({testutil::makeSps(fields)});
        MediaVideoFormat f;
        ASSERT_EQ(f.setCsd0(csd.data(), int(csd.size())), 0);
        ASSERT_TRUE(fillVideoSizeInfoFromSPS(f, sub));
        EXPECT_EQ(f.getWidth(), 1920);
        EXPECT_EQ(f.getHeight(), c.height);
    }
    // A hostile SPS leaves the description's size.
    MediaVideoFormat f;
    f.setWidth(320);
    f.setHeight(160);
    std::vector<uint8_t> bad = {0, 0, 0, 1, 0x67, 0, 0, 0, 0, 0, 0, 0};
    f.setCsd0(bad.data(), int(bad.size()));
    EXPECT_TRUE(fillVideoSizeInfoFromSPS(f, sub));
    EXPECT_EQ(f.getWidth(), 320);
    EXPECT_EQ(f.getHeight(), 160);
}
