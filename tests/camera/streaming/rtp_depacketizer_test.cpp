// Depacketisers: H.264 aggregation and fragmentation, JPEG rebuilding, AAC access units.
#include <gtest/gtest.h>

#include "rtsp/rtp_depacketizer.h"
#include "rtsp/sdp.h"

using namespace wcam::rtsp;

namespace {

RtpHeader packet(const std::vector<uint8_t> &payload, uint32_t ts = 1000, bool marker = false)
{
    RtpHeader h;
    h.payload = payload.data();
    h.payloadSize = payload.size();
    h.timestamp = ts;
    h.marker = marker;
    return h;
}

std::vector<DepacketizedFrame> feed(RtpDepacketizer &d,
                                    const std::vector<std::pair<std::vector<uint8_t>, bool>> &packets,
                                    const std::vector<bool> &gaps = {})
{
    std::vector<DepacketizedFrame> out;
    for (size_t i = 0; i < packets.size(); ++i)
        d.push(packet(packets[i].first, 1000, packets[i].second), i < gaps.size() && gaps[i], out);
    return out;
}

}  // namespace

// Catches STAP-A units merged, FU-A headers not rebuilt, and a unit missing a fragment delivered.
TEST(H264Depacketizer, AggregatesAndFragments)
{
    H264Depacketizer d;
    auto out = feed(d, {{{24, 0, 2, 0x67, 0x42, 0, 1, 0x68, 0, 5, 0xff}, false}});
    ASSERT_EQ(out.size(), 2u);  // the bogus trailing size is ignored
    EXPECT_EQ(out[0].data, (std::vector<uint8_t>{0x67, 0x42}));
    EXPECT_EQ(out[1].data, (std::vector<uint8_t>{0x68}));

    out = feed(d, {{{0x7c, 0x85, 1, 2}, false}, {{0x7c, 0x05, 3}, false}, {{0x7c, 0x45, 4}, true}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (std::vector<uint8_t>{0x65, 1, 2, 3, 4}));

    // The middle fragment is lost: the unit is discarded, the next single NAL unit goes on.
    out = feed(d, {{{0x7c, 0x85, 1}, false}, {{0x7c, 0x45, 4}, true}, {{0x41, 9}, true}},
               {false, true, false});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (std::vector<uint8_t>{0x41, 9}));
    // An end fragment without its start is discarded as well.
    out = feed(d, {{{0x7c, 0x45, 4}, true}});
    EXPECT_TRUE(out.empty());
}

// Catches AU headers misread, several AUs per packet merged, and an AU longer than its packet
// read past the payload.
TEST(AacDepacketizer, AccessUnits)
{
    AacDepacketizer d(AacParams{});
    // Two AUs of 3 and 2 bytes: headers 2 x 16 bits = 32 bits.
    auto out = feed(d, {{{0, 32, 0, 3 << 3, 0, 2 << 3, 1, 2, 3, 4, 5}, true}});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(out[1].data, (std::vector<uint8_t>{4, 5}));
    // An AU of 300 bytes with a marker and only 3 bytes present: nothing comes out.
    out = feed(d, {{{0, 16, uint8_t(300 >> 5), uint8_t((300 << 3) & 0xff), 1, 2, 3}, true}});
    EXPECT_TRUE(out.empty());
    // The same AU fragmented over two packets (same timestamp, the second with the marker).
    std::vector<uint8_t> a = {0, 16, 0, 5 << 3, 1, 2, 3};
    std::vector<uint8_t> b = {0, 16, 0, 5 << 3, 4, 5};
    out = feed(d, {{a, false}, {b, true}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // Header length beyond the payload.
    out = feed(d, {{{0xff, 0xff, 1, 2}, true}});
    EXPECT_TRUE(out.empty());
}

// Catches derived tables that differ from the RFC's quality scaling, in-band tables not used,
// a zero size byte not taken as 2048, and fragments joined at the wrong offset.
TEST(JpegDepacketizer, RebuildsPictures)
{
    uint8_t luma[64], chroma[64];
    jpegTablesForQ(50, luma, chroma);
    EXPECT_EQ(luma[0], 16);
    EXPECT_EQ(chroma[63], 99);
    jpegTablesForQ(1, luma, chroma);
    EXPECT_EQ(luma[0], 255);

    JpegDepacketizer d;
    // Q 50, type 1, 16x8 pixels, two fragments.
    std::vector<uint8_t> f0 = {0, 0, 0, 0, 1, 50, 2, 1, 0x11, 0x22};
    std::vector<uint8_t> f1 = {0, 0, 0, 2, 1, 50, 2, 1, 0x33};
    auto out = feed(d, {{f0, false}, {f1, true}});
    ASSERT_EQ(out.size(), 1u);
    const auto &j = out[0].data;
    ASSERT_GT(j.size(), 20u);
    EXPECT_EQ(j[0], 0xff);
    EXPECT_EQ(j[1], 0xd8);
    EXPECT_EQ(j[j.size() - 2], 0xff);
    EXPECT_EQ(j.back(), 0xd9);
    EXPECT_EQ((std::vector<uint8_t>(j.end() - 5, j.end() - 2)), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // SOF0: height 8, width 16, 4:2:0 luma sampling.
    size_t sof = 0;
    for (size_t i = 0; i + 1 < j.size(); ++i)
        if (j[i] == 0xff && j[i + 1] == 0xc0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    EXPECT_EQ(j[sof + 5] << 8 | j[sof + 6], 8);
    EXPECT_EQ(j[sof + 7] << 8 | j[sof + 8], 16);
    EXPECT_EQ(j[sof + 11], 0x22);

    // Q 255 with one in-band table of 64 bytes; width byte 0 means 2048.
    std::vector<uint8_t> q = {0, 0, 0, 0, 0, 255, 0, 1, 0, 0, 0, 64};
    for (int i = 0; i < 64; ++i)
        q.push_back(uint8_t(i + 1));
    q.push_back(0x44);
    out = feed(d, {{q, true}});
    ASSERT_EQ(out.size(), 1u);
    const auto &k = out[0].data;
    // First DQT holds the in-band table.
    EXPECT_EQ(k[2], 0xff);
    EXPECT_EQ(k[3], 0xdb);
    EXPECT_EQ(k[7], 1);
    EXPECT_EQ(k[70], 64);
    for (size_t i = 0; i + 8 < k.size(); ++i)
        if (k[i] == 0xff && k[i + 1] == 0xc0) {
            EXPECT_EQ(k[i + 7] << 8 | k[i + 8], 2048);
            EXPECT_EQ(k[i + 11], 0x21);
        }

    // A fragment at the wrong offset breaks the picture.
    std::vector<uint8_t> g1 = {0, 0, 0, 9, 1, 50, 2, 1, 0x33};
    out = feed(d, {{f0, false}, {g1, true}});
    EXPECT_TRUE(out.empty());
    // Q 255 without tables is refused.
    std::vector<uint8_t> noTables = {0, 0, 0, 0, 0, 255, 2, 1, 0, 0, 0, 0, 0x55};
    out = feed(d, {{noTables, true}});
    EXPECT_TRUE(out.empty());
}

// Catches the factory picking the wrong depacketiser for a media line.
TEST(Depacketizer, FactoryFollowsCodecName)
{
    SdpMedia m;
    m.codecName = "L16";
    auto d = makeDepacketizer(m);
    std::vector<DepacketizedFrame> out;
    std::vector<uint8_t> pcm = {1, 2, 3, 4};
    d->push(packet(pcm), false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, pcm);
}
