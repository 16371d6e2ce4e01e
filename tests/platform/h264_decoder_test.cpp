// The platform's H.264 decoder against libx264 streams made here and a committed fixture: one
// picture per access unit with the source's luma, multi-slice pictures, damaged data and
// unusable parameter sets.
#include "h264_test_stream.h"

#include <platform/video/h264_decoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

using platform::H264Decoder;
using platform::Nv12Frame;
using teststream::Bytes;

namespace {

double lumaMean(const Nv12Frame &f)
{
    double sum = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            sum += f.planeY[static_cast<std::size_t>(y) * f.strideY + x];
    return sum / (double(f.width) * f.height);
}

Bytes readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Catches a decoder that drops or delays pictures (low delay), alters sample values on the way
// to NV12, or cannot take the first access unit's parameter sets from its record.
TEST(H264Decoder, OnePicturePerUnitWithTheSourcesLuma)
{
    struct Case {
        const char *name;
        int slices;
    };
    for (const Case &c : {Case{"one slice", 1}, Case{"x264's multi-slice pictures", 4}}) {
        SCOPED_TRACE(c.name);
        teststream::Options options;
        options.slices = c.slices;
        const teststream::Stream s = teststream::encode(options);
        ASSERT_EQ(s.units.size(), 6u);
        if (c.slices > 1) {
            EXPECT_GE(s.units[1].size(), 2u) << "several slices per picture";
        }
        int status = -1;
        auto decoder = H264Decoder::create(s.sps, s.pps, &status);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(status, 0);
        for (std::size_t i = 0; i < s.units.size(); ++i) {
            const Bytes sample = teststream::lengthPrefixed(s.units[i]);
            std::shared_ptr<const Nv12Frame> picture;
            ASSERT_EQ(decoder->decode(sample.data(), sample.size(), 0.5 * double(i), &picture), 0) << i;
            ASSERT_NE(picture, nullptr) << "unit " << i << " gave no picture";
            EXPECT_EQ(picture->width, 704);
            EXPECT_EQ(picture->height, 352);
            EXPECT_DOUBLE_EQ(picture->presentationTime, 0.5 * double(i));
            EXPECT_NEAR(lumaMean(*picture), s.lumaMeans[i], 2.0) << i;
            // Chroma: U then V, interleaved, as encoded (110, 150).
            EXPECT_NEAR(picture->planeUV[0], 110, 3);
            EXPECT_NEAR(picture->planeUV[1], 150, 3);
        }
    }
}

// Catches a reused frame written while someone still holds it (a picture changing under the
// renderer), frames never coming back for reuse, and a frame outliving its decoder touching the
// decoder's freed pool when it goes.
TEST(H264Decoder, FramesAreReusedOnlyOnceReleased)
{
    const teststream::Stream s = teststream::encode({});
    ASSERT_EQ(s.units.size(), 6u);
    auto decoder = H264Decoder::create(s.sps, s.pps);
    ASSERT_NE(decoder, nullptr);
    auto decodeUnit = [&](std::size_t i) {
        const Bytes sample = teststream::lengthPrefixed(s.units[i]);
        std::shared_ptr<const Nv12Frame> picture;
        EXPECT_EQ(decoder->decode(sample.data(), sample.size(), double(i), &picture), 0) << i;
        return picture;
    };
    auto held = decodeUnit(0);
    ASSERT_NE(held, nullptr);
    const Nv12Frame *heldAt = held.get();
    std::vector<const Nv12Frame *> released;
    for (std::size_t i = 1; i < 5; ++i) {
        auto picture = decodeUnit(i);
        ASSERT_NE(picture, nullptr);
        EXPECT_NE(picture.get(), heldAt) << "a held frame was written again at unit " << i;
        EXPECT_NEAR(lumaMean(*picture), s.lumaMeans[i], 2.0) << i;
        released.push_back(picture.get());
    }
    EXPECT_NEAR(lumaMean(*held), s.lumaMeans[0], 2.0) << "the held picture changed";
    EXPECT_DOUBLE_EQ(held->presentationTime, 0.0);
    // Released after each unit, the frames came back: the same one served every later picture.
    EXPECT_EQ(std::count(released.begin(), released.end(), released.front()), 4);
    auto last = decodeUnit(5);
    ASSERT_NE(last, nullptr);
    decoder.reset();
    EXPECT_NEAR(lumaMean(*last), s.lumaMeans[5], 2.0);
    last.reset();
    held.reset();
}

// Catches a decoder that cannot read the camera's own stream layout (start code, SPS, PPS,
// IDR in the first unit), from a small committed file made by ffmpeg's command-line encoder.
TEST(H264Decoder, CommittedFixtureDecodes)
{
    const Bytes file = readFile(TAVRIX_TEST_DATA "/live_small.264");
    ASSERT_FALSE(file.empty());
    Bytes sps, pps;
    std::vector<Bytes> pictures;
    for (Bytes &u : teststream::splitAnnexB(file)) {
        const int type = u[0] & 0x1f;
        if (type == 7)
            sps = u;
        else if (type == 8)
            pps = u;
        else if (type == 1 || type == 5)
            pictures.push_back(std::move(u));
    }
    ASSERT_EQ(pictures.size(), 3u);
    auto decoder = H264Decoder::create(sps, pps);
    ASSERT_NE(decoder, nullptr);
    const double want[3] = {60, 120, 180};
    for (int i = 0; i < 3; ++i) {
        const Bytes sample = teststream::lengthPrefixed({pictures[i]});
        std::shared_ptr<const Nv12Frame> picture;
        ASSERT_EQ(decoder->decode(sample.data(), sample.size(), 0, &picture), 0);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, 64);
        EXPECT_NEAR(lumaMean(*picture), want[i], 2.0) << i;
    }
}

// Catches damaged data reported as success or as some other code than the bad-data status, and
// a decoder made from sets it cannot use.
TEST(H264Decoder, DamagedDataAndUnusableSets)
{
    const teststream::Stream s = teststream::encode({});
    ASSERT_FALSE(s.units.empty());
    auto decoder = H264Decoder::create(s.sps, s.pps);
    ASSERT_NE(decoder, nullptr);
    Bytes sample = teststream::lengthPrefixed(s.units[0]);
    Bytes overlong = sample;
    overlong[0] = 0x7f;  // a length far past the sample's end
    std::shared_ptr<const Nv12Frame> picture;
    EXPECT_EQ(decoder->decode(overlong.data(), overlong.size(), 0, &picture), H264Decoder::kBadData);
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(decoder->decode(sample.data(), 0, 0, &picture), H264Decoder::kBadData) << "empty sample";
    // The decoder goes on with the next good unit.
    EXPECT_EQ(decoder->decode(sample.data(), sample.size(), 0, &picture), 0);
    EXPECT_NE(picture, nullptr);

    struct Case {
        const char *name;
        Bytes sps, pps;
    };
    const Case kCases[] = {
        {"no SPS", {}, s.pps},
        {"SPS shorter than its profile bytes", {0x67, 0x42}, s.pps},
        {"no PPS", s.sps, {}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        EXPECT_EQ(H264Decoder::create(c.sps, c.pps, &status), nullptr);
        EXPECT_NE(status, 0);
    }
}

// Catches an avcC record with other length or count bytes than the decoder's contract says.
TEST(H264Decoder, RecordLayout)
{
    const Bytes sps = {0x67, 0x42, 0xc0, 0x1f, 0xaa};
    const Bytes pps = {0x68, 0xce};
    const Bytes want = {1, 0x42, 0xc0, 0x1f, 0xff, 0xe1, 0, 5, 0x67, 0x42, 0xc0, 0x1f, 0xaa, 1, 0, 2, 0x68, 0xce};
    EXPECT_EQ(platform::makeAvcC(sps, pps), want);
}
