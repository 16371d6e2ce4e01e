// Separate decoder and encoder handles on separate threads share nothing.
#include "imagelib/jpgcodec_test_util.h"

#include <gtest/gtest.h>

#include <thread>

using namespace jpgtest;

// Catches process-wide state in the codec (the old shared APP1 buffer among it): two decoders and
// two encoders at once must give what each gives alone.
TEST(JpgCodecThreads, SeparateHandlesRunTogether) {
    EncodeOptions o;
    o.width = 96;
    o.height = 64;
    auto fileA = libjpegEncode(o);
    // A second seed and progressive mode make fileB differ from fileA, so the two decode threads
    // check against different expected planes.
    o.seed = 7;
    o.progressive = true;
    auto fileB = libjpegEncode(o);
    // An APP1 segment in each, different, so a shared copy would show.
    auto withApp1 = [](std::vector<uint8_t> f, uint8_t fill) {
        // Marker FF E1 with big-endian length 0x22 = 34, which counts the two length bytes plus 32
        // payload bytes; resizing to 0x24 = 36 appends exactly those 32 fill bytes after the
        // 4-byte header.
        std::vector<uint8_t> seg = {0xFF, 0xE1, 0x00, 0x22};
        seg.resize(0x24, fill);
        // Offset 2 is just past the 2-byte SOI marker, so this APP1 is the first segment the
        // decoder meets.
        f.insert(f.begin() + 2, seg.begin(), seg.end());
        return f;
    };
    fileA = withApp1(fileA, 0xA1);
    fileB = withApp1(fileB, 0xB2);
    // Single-threaded baselines taken before any thread starts; every loop iteration below must
    // reproduce them exactly.
    const auto aloneA = ourDecode(fileA), aloneB = ourDecode(fileB);

    Plane luma = texturedPlane(64, 48, 3);
    auto encodeOnce = [&](int quality) {
        MemStream m;
        JpgCodecEncodeStream s = memEncodeStream(m, 64, 48);
        JpgCodecEncoder *e = nullptr;
        EXPECT_EQ(jpgcodec_encoder_create(&e, &s), 0);
        jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &quality, 4);
        JpgCodecPlanes p{{luma.data.data(), nullptr, nullptr}};
        // Only the luma plane is given, with stride 64 equal to the row length passed to
        // memEncodeStream; the chroma pointers and strides stay null and zero.
        int32_t strides[3] = {64, 0, 0};
        EXPECT_EQ(jpgcodec_encoder_write_rows(e, &p, strides, 0, 48), 0);
        jpgcodec_encoder_destroy(e);
        return m.bytes;
    };
    const auto aloneE1 = encodeOnce(60), aloneE2 = encodeOnce(95);

    // One slot per decode thread, so no two threads write the same vector; the slots are read only
    // after every thread has joined.
    std::vector<uint8_t> app1Seen[2];
    auto decodeLoop = [&](const std::vector<uint8_t> &file, const OurDecode &alone, int slot) {
        for (int i = 0; i < 20; ++i) {
            auto got = ourDecode(file);
            EXPECT_EQ(got.planes[0].data, alone.planes[0].data);
            MemStream m;
            m.bytes = file;
            JpgCodecStream s{};
            s.input = &m;
            s.io = memIo;
            JpgCodecDecoder *d = nullptr;
            ASSERT_EQ(jpgcodec_decoder_create(&d, &s), 0);
            JpgCodecApp1List list{};
            jpgcodec_decoder_get_param(d, JPGCODEC_DEC_APP1_SEGMENTS, &list, 16);
            // ASSERT inside the lambda returns from the lambda only, which ends that thread's
            // loop, not the whole test.
            ASSERT_EQ(list.count, 1);
            app1Seen[slot].assign(list.segments[0].data, list.segments[0].data + list.segments[0].length);
            jpgcodec_decoder_destroy(d);
        }
    };
    auto encodeLoop = [&](int quality, const std::vector<uint8_t> &alone) {
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(encodeOnce(quality), alone);
    };
    {
        // The jthreads join when they are destroyed at the closing brace, so all four loops
        // overlap and all have finished before app1Seen is checked.
        std::jthread t1(decodeLoop, std::cref(fileA), std::cref(aloneA), 0);
        std::jthread t2(decodeLoop, std::cref(fileB), std::cref(aloneB), 1);
        std::jthread t3(encodeLoop, 60, std::cref(aloneE1));
        std::jthread t4(encodeLoop, 95, std::cref(aloneE2));
    }
    // 0x20 = 32 bytes is the segment's payload without marker and length; a buffer shared between
    // the decoders would show the other file's fill byte here.
    EXPECT_EQ(app1Seen[0], std::vector<uint8_t>(0x20, 0xA1));
    EXPECT_EQ(app1Seen[1], std::vector<uint8_t>(0x20, 0xB2));
}
