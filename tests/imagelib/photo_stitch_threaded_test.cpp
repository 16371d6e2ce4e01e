// Photo exports on two threads at once: each works from its own lens data and decoder, so the
// files equal those written one after the other.
#include "photo_fixtures.h"

#include "photo_stitch_internal.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace photo_fixtures;

// Catches exports that share decoder or lens state: a dual and a single export run together must
// write the same bytes as when run alone.
TEST(PhotoStitchThreads, TwoExportsAtOnceWriteTheSameFiles)
{
    TempDir dir;
    const Bytes dualPhoto = withRecord(turboJpeg(512, 256, TJSAMP_420), dualSpec());
    const Bytes singlePhoto = withRecord(turboJpeg(480, 360, TJSAMP_422), singleSpec());
    const std::string dualIn = dir.file("dual.jpg", dualPhoto), singleIn = dir.file("single.jpg", singlePhoto);
    ASSERT_EQ(exportPhoto(dualIn, dir.name("dual_alone.jpg"), markOf(dualPhoto), 90), 0);
    ASSERT_EQ(exportPhoto(singleIn, dir.name("single_alone.jpg"), markOf(singlePhoto), 180), 0);

    for (int round = 0; round < 3; ++round) {
        int dualResult = -1, singleResult = -1;
        {
            std::jthread a([&] { dualResult = exportPhoto(dualIn, dir.name("dual_both.jpg"), markOf(dualPhoto), 90); });
            std::jthread b(
                [&] { singleResult = exportPhoto(singleIn, dir.name("single_both.jpg"), markOf(singlePhoto), 180); });
        }
        ASSERT_EQ(dualResult, 0);
        ASSERT_EQ(singleResult, 0);
        EXPECT_EQ(*mediagen::readFile(dir.name("dual_both.jpg")), *mediagen::readFile(dir.name("dual_alone.jpg")));
        EXPECT_EQ(*mediagen::readFile(dir.name("single_both.jpg")), *mediagen::readFile(dir.name("single_alone.jpg")));
    }
}

// Catches a map built beside the decode that differs from the one built after it (another size,
// rotation or band), or a builder thread left running when the decode fails: on one thread the map
// is built after the decode, on several beside it, and the files must be the same.
TEST(PhotoStitchThreads, MapBuiltBesideTheDecodeGivesTheSameFile)
{
    TempDir dir;
    Bytes cut = withRecord(turboJpeg(256, 128, TJSAMP_420), dualSpec());
    const Bytes cutMark = markOf(cut);
    cut.resize(cut.size() * 3 / 4);
    const std::string truncated = dir.file("cut.jpg", cut);
    struct Case {
        int w, h, subsampling, rotation;
    };
    for (const Case c : {Case{512, 256, TJSAMP_420, 0}, Case{511, 257, TJSAMP_420, 90}, Case{480, 240, TJSAMP_422, 180},
                         Case{320, 160, TJSAMP_444, 270}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " rotation " << c.rotation);
        const Bytes photo = withRecord(turboJpeg(c.w, c.h, c.subsampling), dualSpec());
        const std::string in = dir.file("in.jpg", photo);
        pano::stitchSetThreads(1);
        ASSERT_EQ(exportPhoto(in, dir.name("after.jpg"), markOf(photo), c.rotation), 0);
        pano::stitchSetThreads(4);
        ASSERT_EQ(exportPhoto(in, dir.name("beside.jpg"), markOf(photo), c.rotation), 0);
        EXPECT_EQ(exportPhoto(truncated, dir.name("cut_out.jpg"), cutMark, c.rotation), JPGCODEC_ERR_STREAM);
        pano::stitchSetThreads(0);
        EXPECT_EQ(*mediagen::readFile(dir.name("beside.jpg")), *mediagen::readFile(dir.name("after.jpg")));
    }
}

}  // namespace
