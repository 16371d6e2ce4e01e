// Photo exports on two threads at once: each works from its own lens data and decoder, so the
// files equal those written one after the other.
#include "photo_fixtures.h"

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

}  // namespace
