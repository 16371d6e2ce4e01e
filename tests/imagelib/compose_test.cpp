// Thumbnail compose entries (check order, codes, untouched output) and the RGBA-to-NV12 conversion.
#include <pano/compose.h>
#include <pano/warp_map.h>

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <gtest/gtest.h>

#include "file_dir_fixture.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Gives each test a scratch directory named "pano_compose"; the tests use its write() to place
// files and get their paths back.
struct ComposeFiles : FileDirFixture {
    ComposeFiles() : FileDirFixture("pano_compose") {}
};

// Each entry's checks come in the documented order and leave the output untouched on failure.
TEST_F(ComposeFiles, CodesAndOrder)
{
    // The default record is the sound one: all three success paths below use it and expect
    // PANO_OK.
    const Bytes record = mediagen::buildRecord();
    mediagen::RecordSpec narrowSpec;
    // A lens data set with a 170 degree field of view; every compose from the record built from it
    // is expected to give PANO_ERR_NO_MEMORY.
    narrowSpec.lensData = mediagen::lensDataBytes(mediagen::defaultCalibration(0, 170.0f));
    const Bytes narrow = mediagen::buildRecord(narrowSpec);
    const std::string mp4 = write("a.mp4", mediagen::mp4WithRecord(record));
    const std::string ini = write("CONFIG.INI", mediagen::calibrationIni(record));
    const std::string empty = write("empty.ini", {});
    // A 640x320 RGBA input of all 128s, and an output prefilled with 7 so that any write by a
    // failing call shows against the untouched copy.
    const Bytes in(640 * 320 * 4, 128);
    Bytes out(320 * 160 * 4, 7);
    const Bytes untouched = out;

    struct Case {
        const char *name;
        int result;
        // Every case receives the same seven arguments (mp4 path, ini path, empty file path, sound
        // record, narrow record, pixels, output) and ignores the ones it does not need, so one
        // loop can run them all.
        int (*call)(const std::string &, const std::string &, const std::string &, const Bytes &, const Bytes &,
                    const Bytes &, uint8_t *);
    };
    using S = const std::string &;
    const Case cases[] = {
        {"buffer 1920x1080", PANO_ERR_NOT_TWO_TO_ONE,
         [](S, S, S, const Bytes &rec, const Bytes &, const Bytes &px, uint8_t *o) {
             // A 1920x1080 input is not 2:1, and the expected code is PANO_ERR_NOT_TWO_TO_ONE even
             // with a null record, so the shape check comes before the record is read; the 0 *
             // size term adds nothing.
             return pano_compose_from_buffer(nullptr, 0, 1920, 1080, px.data(), o, 320, 160) +
                    0 * int(rec.size());
         }},
        {"media file, null pixels and path", PANO_ERR_NO_MEMORY,
         [](S, S, S, const Bytes &, const Bytes &, const Bytes &, uint8_t *) {
             // With both pixels and path null the code is PANO_ERR_NO_MEMORY, not
             // PANO_ERR_NO_PATH, so the pixel pointers are checked before the path.
             return pano_compose_from_media_file(pano_mp4_read_user_data, nullptr, 640, 320, nullptr, nullptr, 320, 160);
         }},
        {"media file, null path", PANO_ERR_NO_PATH,
         [](S, S, S, const Bytes &, const Bytes &, const Bytes &px, uint8_t *o) {
             return pano_compose_from_media_file(pano_mp4_read_user_data, nullptr, 640, 320, px.data(), o, 320, 160);
         }},
        {"calibration file, null path", PANO_ERR_NO_MEMORY,
         [](S, S, S, const Bytes &, const Bytes &, const Bytes &px, uint8_t *o) {
             // A null calibration path reports PANO_ERR_NO_MEMORY, while the media file entry
             // reports PANO_ERR_NO_PATH for the same fault.
             return pano_compose_from_calibration_file(nullptr, 640, 320, px.data(), o, 320, 160);
         }},
        {"calibration file, empty", PANO_ERR_EMPTY_FILE,
         [](S, S, S e, const Bytes &, const Bytes &, const Bytes &px, uint8_t *o) {
             return pano_compose_from_calibration_file(e.c_str(), 640, 320, px.data(), o, 320, 160);
         }},
        {"output 300x160", PANO_ERR_NO_MEMORY,
         [](S, S, S, const Bytes &rec, const Bytes &, const Bytes &px, uint8_t *o) {
             // A 300x160 output is not 2:1, yet the expected code is PANO_ERR_NO_MEMORY rather
             // than PANO_ERR_NOT_TWO_TO_ONE.
             return pano_compose_from_buffer(rec.data(), int(rec.size()), 640, 320, px.data(), o, 300, 160);
         }},
        {"fov 170", PANO_ERR_NO_MEMORY,
         [](S, S, S, const Bytes &, const Bytes &n, const Bytes &px, uint8_t *o) {
             return pano_compose_from_buffer(n.data(), int(n.size()), 640, 320, px.data(), o, 320, 160);
         }},
        {"buffer without a record", PANO_ERR_NO_TAG,
         [](S, S, S, const Bytes &, const Bytes &, const Bytes &px, uint8_t *o) {
             // One hundred bytes of 'x' hold no record, which gives PANO_ERR_NO_TAG.
             const Bytes junk(100, 'x');
             return pano_compose_from_buffer(junk.data(), 100, 640, 320, px.data(), o, 320, 160);
         }},
    };
    // All cases share one output buffer, so each must leave it equal to the untouched copy.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(mp4, ini, empty, record, narrow, in, out.data()), c.result);
        EXPECT_EQ(out, untouched);
    }

    // The sound paths write a uniform panorama (gain 127 for 128).
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        // The output starts at 0, so a pixel that is never written fails the uniform 127 check.
        Bytes o(320 * 160 * 4, 0);
        int rc = -1;
        if (which == 0)
            rc = pano_compose_from_mp4(mp4.c_str(), 640, 320, in.data(), o.data(), 320, 160);
        else if (which == 1)
            rc = pano_compose_from_calibration_file(ini.c_str(), 640, 320, in.data(), o.data(), 320, 160);
        else
            rc = pano_compose_from_buffer(record.data(), int(record.size()), 640, 320, in.data(), o.data(), 320, 160);
        ASSERT_EQ(rc, PANO_OK);
        EXPECT_EQ(o, Bytes(o.size(), 127));
    }
}

// Eight threads composing thumbnails at once share only the cipher tables.
TEST(ComposeThreads, ConcurrentComposes)
{
    const Bytes record = mediagen::buildRecord();
    const Bytes in(640 * 320 * 4, 128);
    // Each thread writes only its own output and code slot; the record and the input are only
    // read.
    std::vector<Bytes> outs(8, Bytes(320 * 160 * 4));
    std::vector<int> codes(8, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Everything is captured by reference except t, which is copied so each thread keeps its
        // own index.
        threads.emplace_back([&, t] {
            codes[size_t(t)] = pano_compose_from_buffer(record.data(), int(record.size()), 640, 320, in.data(),
                                                        outs[size_t(t)].data(), 320, 160);
        });
    }
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(codes[size_t(t)], PANO_OK);
        // Identical inputs must give identical bytes, so every output is compared with thread 0's.
        EXPECT_EQ(outs[size_t(t)], outs[0]);
    }
}

// Catches a kept thumbnail map used for other lens data or other sizes (the wrong panorama), one
// lost or mixed up when more are asked for than are kept, and a map that cannot be made kept as
// if it had been.
TEST(ComposeThreads, KeptMapsFollowLensDataAndSizes)
{
    struct Size {
        int inW, inH, outW, outH;
    };
    // Three sizes times four fields of view make twelve keys: index % 4 picks the fov and index /
    // 4 the size, so index 6 is fov 195 with 480x240 to 320x160.
    const Size sizes[] = {{640, 320, 320, 160}, {480, 240, 320, 160}, {640, 320, 256, 128}};
    const float fovs[] = {185.0f, 190.0f, 195.0f, 200.0f};
    Bytes in(640 * 320 * 4);
    // Each byte is i * 7 plus 13 for every 2560 bytes (one 640-pixel RGBA row), so rows and
    // columns differ and a wrong map changes the output.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = uint8_t((i * 7 + i / 2560 * 13) & 255);
    // Twice round every pairing (twelve keys, more than are kept), the second round in reverse.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 12; ++k) {
            // The second pass runs 11 down to 0 and asks for keys in the opposite order from the
            // first.
            const int index = pass == 0 ? k : 11 - k;
            const float fov = fovs[index % 4];
            const Size size = sizes[index / 4];
            SCOPED_TRACE(testing::Message() << "pass " << pass << " fov " << fov << " " << size.inW << "->"
                                            << size.outW);
            const PanoCalibration cal = mediagen::defaultCalibration(0, fov);
            mediagen::RecordSpec spec;
            spec.lensData = mediagen::lensDataBytes(cal);
            const Bytes record = mediagen::buildRecord(spec);
            // got starts at 0 and want at 1, so they can match only if both are fully written.
            Bytes got(size_t(size.outW) * size.outH * 4, 0), want(got.size(), 1);
            ASSERT_EQ(pano_compose_from_buffer(record.data(), int(record.size()), size.inW, size.inH, in.data(),
                                               got.data(), size.outW, size.outH),
                      PANO_OK);
            // The reference output comes from a fresh map with the same calibration and sizes,
            // RGBA, no rotation and no band; the compose output must match it byte for byte.
            PanoWarpMap *map = pano_dual_map_create(&cal, size.inW, size.inH, size.outW, size.outH, PANO_PIXEL_RGBA,
                                                    PANO_ROTATION_0, 0);
            ASSERT_TRUE(map);
            pano_dual_map_apply(map, in.data(), want.data());
            pano_dual_map_destroy(map);
            EXPECT_EQ(got, want);
        }
    }
    mediagen::RecordSpec narrow;
    narrow.lensData = mediagen::lensDataBytes(mediagen::defaultCalibration(0, 170.0f));
    const Bytes narrowRecord = mediagen::buildRecord(narrow);
    // The narrow lens data fails twice in a row with the output left at 7, so a failed map is not
    // reused as if it had been made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Bytes out(320 * 160 * 4, 7);
        EXPECT_EQ(pano_compose_from_buffer(narrowRecord.data(), int(narrowRecord.size()), 640, 320, in.data(),
                                           out.data(), 320, 160),
                  PANO_ERR_NO_MEMORY);
        EXPECT_EQ(out, Bytes(out.size(), 7));
    }
}

// BT.601 video-range values, odd widths, odd heights and a single row.
TEST(Nv12, Conversion)
{
    struct Case {
        const char *name;
        uint8_t r, g, b;
        int y, cb, cr;
    };
    // The expected values follow BT.601 video range: white gives Y 235, black Y 16, and red Y 82,
    // Cb 90, Cr 240; the alpha of 9 set below plays no part.
    const Case cases[] = {
        {"white", 255, 255, 255, 235, 128, 128},
        {"black", 0, 0, 0, 16, 128, 128},
        {"red", 255, 0, 0, 82, 90, 240},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A 4x2 RGBA picture with a 16-byte row; Y holds 8 samples and UV holds two interleaved
        // Cb/Cr pairs, one for each 2x2 block.
        Bytes rgba(4 * 4 * 2);
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgba[i] = c.r, rgba[i + 1] = c.g, rgba[i + 2] = c.b, rgba[i + 3] = 9;
        Bytes y(8), uv(4);
        EXPECT_EQ(pano_rgba_to_nv12(rgba.data(), 16, y.data(), 4, uv.data(), 4, 4, 2), 0);
        EXPECT_EQ(y, Bytes(8, uint8_t(c.y)));
        EXPECT_EQ(uv, (Bytes{uint8_t(c.cb), uint8_t(c.cr), uint8_t(c.cb), uint8_t(c.cr)}));
    }

    // 3 x 2: the second pair comes from the last column's two samples only.
    Bytes rgba(3 * 4 * 2, 0);
    for (int row = 0; row < 2; ++row)
        rgba[size_t(row * 12 + 8)] = 255;  // last column red, the rest black
    Bytes y(6), uv(4, 0xEE);
    pano_rgba_to_nv12(rgba.data(), 12, y.data(), 3, uv.data(), 4, 3, 2);
    EXPECT_EQ(uv[0], 128);
    EXPECT_EQ(uv[2], 90);
    EXPECT_EQ(uv[3], 240);

    // An odd height leaves the last row untouched; a single row converts nothing.
    Bytes tall(2 * 4 * 3, 255), ty(6, 1), tuv(4, 1);
    // A 2x3 white picture converts only rows 0 and 1: their Y becomes 235 and the first chroma
    // pair 128, while row 2's Y and the second pair keep their 1s.
    pano_rgba_to_nv12(tall.data(), 8, ty.data(), 2, tuv.data(), 2, 2, 3);
    EXPECT_EQ(ty, (Bytes{235, 235, 235, 235, 1, 1}));
    EXPECT_EQ(tuv, (Bytes{128, 128, 1, 1}));
    Bytes oy(2, 1), ouv(2, 1);
    // With height 1 there is no complete row pair, so neither plane is written.
    pano_rgba_to_nv12(tall.data(), 8, oy.data(), 2, ouv.data(), 2, 2, 1);
    EXPECT_EQ(oy, Bytes(2, 1));
    EXPECT_EQ(ouv, Bytes(2, 1));
}

}  // namespace
