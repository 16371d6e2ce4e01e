// Codec name table and class tests.
#include <gtest/gtest.h>

#include "codec_map.h"

using namespace wcam;

// Catches a case-insensitive or misordered lookup and wrong class membership.
TEST(CodecMap, NamesAndClasses)
{
    struct Case {
        const char *name;
        int id;
        bool video, audio;
        int sampleBits;
    };
    // Lookup is case-sensitive: "h264" gets the fallback id 144, like "X-UNKNOWN". An id can be in
    // neither class (VORBIS, the ONVIF metadata). Sample bits are 16 or 8 only for L16, L8 and
    // MPEG4-GENERIC, and 0 for every other id, even the audio PCMU.
    const Case cases[] = {
        {"H264", 41, true, false, 0},   {"h264", 144, false, false, 0},
        {"JPEG", 64, true, false, 0},   {"MPEG4-GENERIC", 35, false, true, 16},
        {"L16", 80, false, true, 16},   {"L8", 73, false, true, 8},
        {"VORBIS", 8, false, false, 0}, {"VND.ONVIF.METADATA", 129, false, false, 0},
        {"PCMU", 67, false, true, 0},   {"X-UNKNOWN", 144, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int id = codecIdFromName(c.name);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(isVideoCodec(id), c.video);
        EXPECT_EQ(isAudioCodec(id), c.audio);
        EXPECT_EQ(sampleBitsForCodec(id), c.sampleBits);
    }
    // A null name gets the same fallback id 144.
    EXPECT_EQ(codecIdFromName(nullptr), 144);
}
