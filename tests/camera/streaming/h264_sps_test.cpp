// SPS parsing: sizes, start-code rules, emulation prevention and hostile inputs.
#include <gtest/gtest.h>

#include "h264_sps.h"
#include "sps_writer.h"

using namespace wcam;
using testutil::SpsFields;

namespace {

// Wraps the vector as a pointer and a 32-bit length; an empty vector passes its data pointer with
// length 0.
SpsStep sizeOf(const std::vector<uint8_t> &buf, unsigned *w, unsigned *h)
{
    return h264SpsVideoSize(buf.data(), uint32_t(buf.size()), w, h);
}

}  // namespace

// Catches wrong size arithmetic (macroblocks, field coding, cropping) in the decoded SPS.
TEST(H264Sps, SizesFromParameterSets)
{
    struct Case {
        const char *name;
        SpsFields f;
        unsigned w, h;
    };
    SpsFields p720;
    SpsFields interlaced;
    interlaced.widthMbs = 120;
    interlaced.heightMapUnits = 34;
    interlaced.frameMbsOnly = 0;
    SpsFields cropped;
    cropped.widthMbs = 120;
    cropped.heightMapUnits = 68;
    cropped.crop = true;
    cropped.cropBottom = 4;
    SpsFields wide;
    wide.widthMbs = 120;
    wide.heightMapUnits = 60;
    SpsFields high = p720;
    high.profile = 100;
    SpsFields poc0 = p720;
    poc0.pocType = 0;
    // Worked heights: 34 map units with frameMbsOnly 0 count twice, 34*2*16 = 1088; 68*16 = 1088
    // less a bottom crop of 4 (two lines each) gives 1080; 60*16 = 960; 120 width units give 1920.
    const Case cases[] = {
        {"1280x720", p720, 1280, 720},
        {"interlaced 1088", interlaced, 1920, 1088},
        {"1920x1088 cropped", cropped, 1920, 1080},
        {"1920x960", wide, 1920, 960},
        {"high profile", high, 1280, 720},
        {"poc type 0", poc0, 1280, 720},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each SPS is followed by a PPS, both behind start codes, as a stream's parameter sets
        // are.
        auto buf = testutil::annexB({testutil::makeSps(c.f), testutil::kPps});
        unsigned w = 0, h = 0;
        // ASSERT so that a refused SPS does not also report the untouched sizes.
        ASSERT_EQ(sizeOf(buf, &w, &h), SpsStep::kOk);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// Catches emulation-prevention bytes read as payload: a large se() value spans zero bytes.
TEST(H264Sps, EmulationPreventionIsSkipped)
{
    SpsFields f;
    f.pocType = 1;
    // As se(), 2^26 becomes a long Exp-Golomb code whose leading zero bits fill whole bytes, so
    // the writer must insert 00 00 03.
    f.offsetForNonRefPic = int64_t(1) << 26;
    auto sps = testutil::makeSps(f);
    bool escaped = false;
    // Scans for 00 00 03 inside the SPS alone, before start codes are added.
    for (size_t i = 2; i < sps.size(); ++i)
        escaped |= sps[i - 2] == 0 && sps[i - 1] == 0 && sps[i] == 3;
    ASSERT_TRUE(escaped) << "the test SPS must carry an emulation-prevention byte";
    auto buf = testutil::annexB({sps, testutil::kPps});
    unsigned w = 0, h = 0;
    ASSERT_EQ(sizeOf(buf, &w, &h), SpsStep::kOk);
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);
}

// Catches start-code and id rules not enforced, and hostile counts decoded at length.
TEST(H264Sps, RefusedInputsLeaveOutputs)
{
    SpsFields id32;
    id32.id = 32;
    SpsFields cpb;
    cpb.vuiHrd = true;
    // A count of 2^32 must be refused, not looped over.
    cpb.cpbCntMinus1 = 0xffffffffull;
    SpsFields cycle;
    cycle.pocType = 1;
    cycle.cycleCount = 0xffffffffull;
    SpsFields huge;
    // 1000 macroblocks are 16000 pixels wide, past the 8192 limit.
    huge.widthMbs = 1000;
    struct Case {
        const char *name;
        std::vector<uint8_t> buf;
        SpsStep step;
    };
    auto sps = testutil::makeSps(SpsFields{});
    std::vector<uint8_t> nonZero = testutil::annexB({sps, testutil::kPps});
    // Keeps the rest of the stream valid, so only the leading byte is wrong.
    nonZero[0] = 0x12;
    // The expected step names the stage that refused the input.
    const Case cases[] = {
        {"3-byte start codes", testutil::annexB({sps, testutil::kPps}, false), SpsStep::kGetSpsPps},
        {"non-zero first byte", nonZero, SpsStep::kGetSpsPps},
        {"empty", {}, SpsStep::kGetSpsPps},
        {"start code only", {0, 0, 0, 1}, SpsStep::kGetSpsPps},
        {"pps without sps", testutil::annexB({testutil::kPps}), SpsStep::kStripStartCode},
        {"sps id 32", testutil::annexB({testutil::makeSps(id32)}), SpsStep::kDecode},
        {"cpb count 2^32", testutil::annexB({testutil::makeSps(cpb)}), SpsStep::kDecode},
        {"cycle count 2^32", testutil::annexB({testutil::makeSps(cycle)}), SpsStep::kDecode},
        {"width over 8192", testutil::annexB({testutil::makeSps(huge)}), SpsStep::kDecode},
        {"header byte only", {0, 0, 0, 1, 0x67}, SpsStep::kDecode},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinel values: a refused input must leave both outputs as they were.
        unsigned w = 7, h = 9;
        EXPECT_EQ(sizeOf(c.buf, &w, &h), c.step);
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(h, 9u);
    }
}
