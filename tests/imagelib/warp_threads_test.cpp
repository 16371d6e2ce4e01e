// The dual-lens warp map applied from several threads: one map shared, and the banded apply; and
// the maps and single-lens tables built in bands on several threads, which must equal the
// one-thread builds byte for byte.
#include <pano/single_map.h>
#include <pano/warp_map.h>

#include <mediagen/record_builder.h>

#include "warp/dual_map_create.h"
#include "warp/warp_kernels.h"
#include "warp/worker_pool.h"

#include <gtest/gtest.h>

#include "warp_test_util.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <memory>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using warptest::makeMap;
using warptest::MapPtr;
using warptest::pattern;

// One map applied by eight threads at once, and the banded apply, equal the plain apply.
TEST(WarpMapThreads, ConcurrentAndBandedApplyAreIdentical)
{
    PanoCalibration cal = mediagen::defaultCalibration(1, 200.0f);
    mediagen::setIdentitySeamLines(cal, 6);
    for (int format : {0, 3}) {
        MapPtr m = makeMap(cal, 960, 480, 960, 480, format, 0);
        ASSERT_TRUE(m);
        const Bytes in = pattern(format, 960, 480);
        Bytes expected(pano_frame_size(format, 960, 480));
        pano_dual_map_apply(m.get(), in.data(), expected.data());
        std::vector<Bytes> outs(8, Bytes(expected.size()));
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] { pano_dual_map_apply(m.get(), in.data(), outs[size_t(t)].data()); });
        for (auto &t : threads)
            t.join();
        for (const Bytes &o : outs)
            EXPECT_EQ(o, expected);
        for (int n : {2, 3, 8}) {
            Bytes banded(expected.size());
            pano_dual_map_apply_threads(m.get(), in.data(), banded.data(), n);
            EXPECT_EQ(banded, expected) << n;
        }
    }
}

// Catches a SIMD kernel that differs from the portable one (which reads the entries, not the
// kernel's copy): random entries with extreme weights and positions up to the last column and
// row pair, runs from inside the table, and odd run lengths (the tail).
TEST(WarpMapThreads, SimdKernelEqualsPortable)
{
    if (!pano::warpSimdAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    const int w = 97, h = 41;
    std::mt19937 rng(5);
    Bytes frame(pano_frame_size(PANO_PIXEL_YUV420, w, h));
    for (uint8_t &b : frame)
        b = uint8_t(rng());
    std::vector<PanoWarpEntry> entries(1000);
    for (size_t k = 0; k < entries.size(); ++k) {
        PanoWarpEntry &e = entries[k];
        const int fx = k % 7 == 0 ? 0 : k % 7 == 1 ? 255 : int(rng() % 256);
        const int fy = k % 5 == 0 ? 0 : k % 5 == 1 ? 255 : int(rng() % 256);
        e.x = int16_t(k % 11 == 0 ? w - 2 : int(rng() % unsigned(w - 1)));
        e.y = int16_t(k % 13 == 0 ? h - 2 : int(rng() % unsigned(h - 1)));
        e.wx0 = uint8_t(255 - fx), e.wx1 = uint8_t(fx), e.wy0 = uint8_t(255 - fy), e.wy1 = uint8_t(fy);
    }
    const pano::LumaTable table = pano::makeLumaTable(entries.data(), entries.size(), w);
    struct Run { size_t at; int n; };
    for (const Run run : {Run{0, 1}, Run{0, 7}, Run{0, 8}, Run{0, 9}, Run{0, 1000}, Run{3, 997}, Run{990, 10}}) {
        Bytes portable(static_cast<size_t>(run.n)), simd(static_cast<size_t>(run.n));
        pano::warpLumaRunPortable(frame.data(), w, table, run.at, portable.data(), run.n);
        pano::warpLumaRunAvx2(frame.data(), w, table, run.at, simd.data(), run.n);
        EXPECT_EQ(simd, portable) << run.at << " " << run.n;
    }
}

// Catches an entry kernel that unpacks entries wrongly (lanes out of order, a stride that
// overflows its word, a weight taken from the wrong byte): random entries with extreme weights and
// positions, runs from inside the table and odd lengths, at a narrow and at the widest plane.
TEST(WarpMapThreads, SimdEntryKernelEqualsPortable)
{
    if (!pano::warpSimdAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    for (const int w : {97, 32767}) {
        const int h = 5;
        std::mt19937 rng{uint32_t(w)};
        Bytes frame(pano_frame_size(PANO_PIXEL_YUV420, w, h));
        for (uint8_t &b : frame)
            b = uint8_t(rng());
        std::vector<PanoWarpEntry> entries(1000);
        for (size_t k = 0; k < entries.size(); ++k) {
            PanoWarpEntry &e = entries[k];
            const int fx = k % 7 == 0 ? 0 : k % 7 == 1 ? 255 : int(rng() % 256);
            const int fy = k % 5 == 0 ? 0 : k % 5 == 1 ? 255 : int(rng() % 256);
            e.x = int16_t(k % 11 == 0 ? w - 2 : int(rng() % unsigned(w - 1)));
            e.y = int16_t(k % 13 == 0 ? h - 2 : int(rng() % unsigned(h - 1)));
            e.wx0 = uint8_t(255 - fx), e.wx1 = uint8_t(fx), e.wy0 = uint8_t(255 - fy), e.wy1 = uint8_t(fy);
        }
        struct Run { size_t at; int n; };
        for (const Run run : {Run{0, 1}, Run{0, 7}, Run{0, 8}, Run{0, 9}, Run{0, 1000}, Run{3, 997}, Run{990, 10}}) {
            Bytes portable(static_cast<size_t>(run.n)), simd(static_cast<size_t>(run.n));
            pano::warpLumaEntriesPortable(frame.data(), size_t(w), entries.data() + run.at, portable.data(), run.n);
            pano::warpLumaEntriesAvx2(frame.data(), size_t(w), entries.data() + run.at, simd.data(), run.n);
            EXPECT_EQ(simd, portable) << w << " " << run.at << " " << run.n;
        }
    }
}

// Catches a SIMD ramp blend that differs from the seam formula (a word product that overflows, a
// weight applied to the wrong lens, a tail past the last group of sixteen): random samples and
// weights with the extremes 0 and 255, at lengths around the group size.
TEST(WarpMapThreads, SimdRampBlendEqualsFormula)
{
    if (!pano::warpSimdAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(11);
    Bytes a(100), b(100), w(100);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = i % 9 == 0 ? 255 : uint8_t(rng());
        b[i] = i % 7 == 0 ? 255 : i % 7 == 1 ? 0 : uint8_t(rng());
        w[i] = i % 5 == 0 ? 255 : i % 5 == 1 ? 0 : uint8_t(rng());
    }
    for (int n : {0, 1, 15, 16, 17, 33, 100}) {
        Bytes expected(static_cast<size_t>(n)), portable(expected.size()), simd(expected.size());
        for (size_t i = 0; i < size_t(n); ++i)
            expected[i] = uint8_t((a[i] * (255 - w[i]) + b[i] * w[i] + 128) >> 8);
        pano::rampBlendPortable(a.data(), b.data(), w.data(), portable.data(), n);
        pano::rampBlendAvx2(a.data(), b.data(), w.data(), simd.data(), n);
        EXPECT_EQ(portable, expected) << n;
        EXPECT_EQ(simd, expected) << n;
    }
}

// Catches chroma offsets worked out wrongly from the packed luma offsets (a row quotient off by one
// where the offset lies at a row's first or last column, lanes taken from the odd entries, the
// fraction byte left in the offset, a tail past the last group): both forms against the plain
// formula, at the narrowest, odd and widest strides and at offsets up to the table's 24 bits.
TEST(WarpMapThreads, ChromaOffsetsFromLumaOffsets)
{
    std::mt19937 rng(11);
    for (const uint32_t stride : {4u, 97u, 1920u, 32767u}) {
        const uint32_t rows = uint32_t(pano::kLumaTableMaxPlane / stride);
        std::vector<uint32_t> packed(2 * 203);
        std::vector<uint32_t> expected(packed.size() / 2);
        for (size_t k = 0; k < packed.size(); ++k) {
            const uint32_t y = k % 5 == 0 ? rows - 1 : uint32_t(rng() % rows);
            const uint32_t x = k % 3 == 0 ? 0 : k % 3 == 1 ? stride - 1 : uint32_t(rng() % stride);
            packed[k] = (y * stride + x) | uint32_t(rng() % 256) << 24;
            if (k % 2 == 0)
                expected[k / 2] = (y / 2) * (stride / 2) + x / 2;
        }
        for (const int n : {1, 8, 15, 203}) {
            SCOPED_TRACE(testing::Message() << "stride " << stride << " blocks " << n);
            std::vector<uint32_t> portable(static_cast<size_t>(n)), simd(static_cast<size_t>(n));
            pano::chromaOffsetsPortable(packed.data(), stride, portable.data(), n);
            EXPECT_EQ(portable, std::vector<uint32_t>(expected.begin(), expected.begin() + n));
            if (!pano::warpSimdAvailable())
                continue;
            pano::chromaOffsetsAvx2(packed.data(), stride, simd.data(), n);
            EXPECT_EQ(simd, portable);
        }
    }
}

// Catches chroma samples read from the wrong plane, byte or lane (the V plane's sample taken from
// the top of a dword that ends at it, the U plane's from the bottom of one that starts at it), and
// reads outside the frame at its first and last chroma samples (the frame is allocated to its
// exact size, so the address sanitizer sees any): both forms against the plain lookup, and the
// form for planes apart on planes in buffers of their own (a read before the V plane's start).
TEST(WarpMapThreads, ChromaSamplesFromLumaOffsets)
{
    std::mt19937 rng(12);
    for (const int w : {4, 97, 1920}) {
        const int h = 6;
        std::vector<uint8_t> frame(pano_frame_size(PANO_PIXEL_YUV420, w, h));
        for (uint8_t &b : frame)
            b = uint8_t(rng());
        const uint8_t *u = frame.data() + size_t(w) * h;
        const uint8_t *v = u + size_t(w / 2) * size_t((h + 1) / 2);
        std::vector<uint32_t> packed(2 * 41);
        Bytes expectedU(packed.size() / 2), expectedV(packed.size() / 2);
        for (size_t k = 0; k < packed.size(); k += 2) {
            // Top-left samples as the entries hold them (up to the last column and row pair): the
            // first and the last chroma sample of the planes in several lane positions.
            const bool edge = k % 6 == 0;
            const uint32_t y = edge ? (k % 12 == 0 ? 0u : uint32_t(h - 2)) : uint32_t(rng() % unsigned(h - 1));
            const uint32_t x = edge ? (k % 12 == 0 ? 0u : uint32_t(w - 2)) : uint32_t(rng() % unsigned(w - 1));
            packed[k] = (y * uint32_t(w) + x) | uint32_t(rng() % 256) << 24;
            packed[k + 1] = uint32_t(rng());  // odd entries are never read
            const size_t c = (y / 2) * size_t(w / 2) + x / 2;
            expectedU[k / 2] = u[c];
            expectedV[k / 2] = v[c];
        }
        for (const int n : {1, 8, 15, 41}) {
            SCOPED_TRACE(testing::Message() << "width " << w << " blocks " << n);
            Bytes portableU(static_cast<size_t>(n)), portableV(static_cast<size_t>(n));
            pano::chromaSamplesPortable(packed.data(), size_t(w), u, v, portableU.data(), portableV.data(), n);
            EXPECT_EQ(portableU, Bytes(expectedU.begin(), expectedU.begin() + n));
            EXPECT_EQ(portableV, Bytes(expectedV.begin(), expectedV.begin() + n));
            if (!pano::warpSimdAvailable())
                continue;
            Bytes simdU(static_cast<size_t>(n)), simdV(static_cast<size_t>(n));
            pano::chromaSamplesAvx2(packed.data(), size_t(w), u, v, simdU.data(), simdV.data(), n);
            EXPECT_EQ(simdU, portableU);
            EXPECT_EQ(simdV, portableV);
            // The planes apart, each in a buffer that ends the kernels' tail after its last sample.
            const size_t plane = size_t(w / 2) * size_t((h + 1) / 2);
            Bytes apartU(u, u + plane), apartV(v, v + plane);
            apartU.resize(plane + PANO_PLANE_TAIL, 0xEE);
            apartV.resize(plane + PANO_PLANE_TAIL, 0xEE);
            Bytes simdApartU(static_cast<size_t>(n)), simdApartV(static_cast<size_t>(n));
            pano::chromaSamplesApartAvx2(packed.data(), size_t(w), apartU.data(), apartV.data(), simdApartU.data(),
                                         simdApartV.data(), n);
            EXPECT_EQ(simdApartU, portableU);
            EXPECT_EQ(simdApartV, portableV);
        }
    }
}

// Catches an input plane too large for the kernel table's 24-bit offsets still given kernel tables
// (offsets wrapped into the top rows): such a map reads its entries, and its frames equal those of
// the map made without kernel tables.
TEST(WarpMapThreads, PlaneBeyondKernelOffsetsReadsEntries)
{
    const int inW = 5800, inH = 2900;  // 16.8 million pixels
    ASSERT_GT(size_t(inW) * size_t(inH), pano::kLumaTableMaxPlane);
    const Bytes in = pattern(PANO_PIXEL_YUV420, inW, inH);
    const PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    MapPtr m(pano_dual_map_create_threads(&cal, inW, inH, 640, 320, PANO_PIXEL_YUV420, 0, 0, 2));
    MapPtr once(pano::dualMapCreate(&cal, inW, inH, 640, 320, PANO_PIXEL_YUV420, 0, 0, 2, false));
    ASSERT_TRUE(m);
    ASSERT_TRUE(once);
    EXPECT_EQ(m->yuv_tables, nullptr);
    Bytes a(pano_frame_size(PANO_PIXEL_YUV420, 640, 320)), b(a.size());
    pano_dual_map_apply_threads(m.get(), in.data(), a.data(), 2);
    pano_dual_map_apply(once.get(), in.data(), b.data());
    EXPECT_EQ(a, b);
}

// Catches a map made without the kernel tables whose frames differ from the full map's (chroma
// offsets worked out per row from the wrong entries, a ramp read from the wrong table): every
// rotation, two sizes (one with odd chroma rows), both seam constructions, with and without SIMD,
// on one thread and in bands.
TEST(WarpMapThreads, MapWithoutKernelTablesGivesTheSameFrames)
{
    const Bytes in = pattern(PANO_PIXEL_YUV420, 640, 320);
    for (int seams : {0, 6}) {
        PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
        cal.radial_scale = 1.02f;
        mediagen::setIdentitySeamLines(cal, seams);
        for (int rotation : {0, 90, 180, 270}) {
            for (int outW : {640, 1004}) {
                SCOPED_TRACE(testing::Message() << "seams " << seams << " rotation " << rotation << " width " << outW);
                MapPtr full(pano_dual_map_create_threads(&cal, 640, 320, outW, outW / 2, PANO_PIXEL_YUV420, rotation,
                                                         1, 3));
                MapPtr once(pano::dualMapCreate(&cal, 640, 320, outW, outW / 2, PANO_PIXEL_YUV420, rotation, 1, 3,
                                                false));
                ASSERT_TRUE(full);
                ASSERT_TRUE(once);
                EXPECT_EQ(once->yuv_tables, nullptr);
                const size_t entries = size_t(full->table_width) * size_t(full->table_height);
                EXPECT_EQ(std::memcmp(full->lens1_table, once->lens1_table, entries * sizeof(PanoWarpEntry)), 0);
                EXPECT_EQ(std::memcmp(full->lens2_table, once->lens2_table, entries * sizeof(PanoWarpEntry)), 0);
                Bytes expected(pano_frame_size(PANO_PIXEL_YUV420, outW, outW / 2));
                pano_dual_map_apply(full.get(), in.data(), expected.data());
                for (bool simd : {true, false}) {
                    pano::warpSetSimdEnabled(simd);
                    Bytes one(expected.size()), banded(expected.size());
                    pano_dual_map_apply(once.get(), in.data(), one.data());
                    pano_dual_map_apply_threads(once.get(), in.data(), banded.data(), 3);
                    pano::warpSetSimdEnabled(true);
                    EXPECT_EQ(one, expected) << simd;
                    EXPECT_EQ(banded, expected) << simd;
                }
            }
        }
    }
}

// Catches a frame read from planes apart (a decoder's frame, no packed copy) that differs from the
// same frame packed: chroma planes swapped, a V sample read before its buffer or the luma plane read
// past its tail (each plane sits in a buffer that ends the kernels' tail after it, so the address
// sanitizer sees any such read). Every rotation, with and without the band and the kernel tables,
// with and without SIMD, on one thread and in bands.
TEST(WarpMapThreads, PlanesApartGiveThePackedFrame)
{
    const int w = 640, h = 320;
    std::mt19937 rng(21);
    Bytes packed(pano_frame_size(PANO_PIXEL_YUV420, w, h));
    for (uint8_t &b : packed)
        b = uint8_t(rng());
    const size_t luma = size_t(w) * h, chroma = luma / 4;
    auto apart = [&](size_t at, size_t bytes) {
        Bytes plane(packed.begin() + long(at), packed.begin() + long(at + bytes));
        plane.resize(bytes + PANO_PLANE_TAIL, 0xEE);
        return plane;
    };
    const Bytes y = apart(0, luma), u = apart(luma, chroma), v = apart(luma + chroma, chroma);
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    mediagen::setIdentitySeamLines(cal, 6);
    for (int rotation : {0, 90, 180, 270}) {
        for (int band : {0, 1}) {
            for (bool kernelTables : {true, false}) {
                SCOPED_TRACE(testing::Message() << "rotation " << rotation << " band " << band << " tables "
                                                << kernelTables);
                MapPtr m(pano::dualMapCreate(&cal, w, h, 1004, 502, PANO_PIXEL_YUV420, rotation, band, 2,
                                             kernelTables));
                ASSERT_TRUE(m);
                Bytes expected(pano_frame_size(PANO_PIXEL_YUV420, 1004, 502));
                pano_dual_map_apply(m.get(), packed.data(), expected.data());
                for (bool simd : {true, false}) {
                    pano::warpSetSimdEnabled(simd);
                    for (int threads : {1, 3}) {
                        Bytes out(expected.size());
                        pano_dual_map_apply_planes_threads(m.get(), y.data(), u.data(), v.data(), out.data(),
                                                           threads);
                        EXPECT_EQ(out, expected) << "simd " << simd << " threads " << threads;
                    }
                    pano::warpSetSimdEnabled(true);
                }
            }
        }
    }
}

// Catches a SIMD path that changes whole frames: every rotation, with ramps and odd sizes, for
// YUV frames and for RGBA pictures (the thumbnails' composes).
TEST(WarpMapThreads, SimdFramesEqualPortable)
{
    if (!pano::warpSimdAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    mediagen::setIdentitySeamLines(cal, 6);
    for (int format : {PANO_PIXEL_YUV420, PANO_PIXEL_RGBA})
    for (int rotation : {0, 90, 180, 270}) {
        for (int outW : {640, 1004, 320}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " rotation " << rotation << " width " << outW);
            MapPtr m = makeMap(cal, 640, 320, outW, outW / 2, format, rotation);
            ASSERT_TRUE(m);
            const Bytes in = pattern(format, 640, 320);
            Bytes simd(pano_frame_size(format, outW, outW / 2)), portable(simd.size());
            pano_dual_map_apply_threads(m.get(), in.data(), simd.data(), 3);
            pano::warpSetSimdEnabled(false);
            pano_dual_map_apply(m.get(), in.data(), portable.data());
            pano::warpSetSimdEnabled(true);
            EXPECT_EQ(simd, portable);
        }
    }
}

// Every byte a map holds that the kernels read: both tables, the luma copies and the band.
void expectSameMap(const PanoWarpMap &a, const PanoWarpMap &b)
{
    ASSERT_EQ(a.table_width, b.table_width);
    ASSERT_EQ(a.table_height, b.table_height);
    const size_t entries = size_t(a.table_width) * size_t(a.table_height);
    EXPECT_EQ(std::memcmp(a.lens1_table, b.lens1_table, entries * sizeof(PanoWarpEntry)), 0);
    EXPECT_EQ(std::memcmp(a.lens2_table, b.lens2_table, entries * sizeof(PanoWarpEntry)), 0);
    ASSERT_EQ(a.yuv_tables == nullptr, b.yuv_tables == nullptr);
    if (a.yuv_tables) {
        const PanoWarpYuvTables &x = *a.yuv_tables, &y = *b.yuv_tables;
        for (auto [p, q] : {std::pair{&x.first, &y.first}, std::pair{&x.second, &y.second}}) {
            EXPECT_EQ(std::memcmp(p->offsetX.data(), q->offsetX.data(), entries * 4), 0);
            EXPECT_EQ(std::memcmp(p->fractionY.data(), q->fractionY.data(), entries), 0);
        }
    }
    ASSERT_EQ(a.band_enabled, b.band_enabled);
}

// Catches a banded build that differs from the one-thread build anywhere: a band that starts from
// its own accumulated angles, a reversed table written to the wrong place, a luma copy filled from
// entries not yet built. All four formats, two sizes (one whose bands do not
// divide the rows evenly), both seam constructions, every rotation; the frames must match too.
// One case per seam construction and format, so that each stays short under the thread sanitizer.
struct ThreadedBuild : ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ThreadedBuild, EqualsOneThreadBuild)
{
    const auto [seams, format] = GetParam();
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    cal.radial_scale = 1.02f;  // factors that vary with the azimuth
    mediagen::setIdentitySeamLines(cal, seams);
    const Bytes in = pattern(format, 640, 320);
    for (int outW : {640, 1004}) {
        for (int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << "width " << outW << " rotation " << rotation);
            MapPtr one(pano_dual_map_create(&cal, 640, 320, outW, outW / 2, format, rotation, 1));
            ASSERT_TRUE(one);
            for (int threads : {3, 8}) {
                MapPtr many(
                    pano_dual_map_create_threads(&cal, 640, 320, outW, outW / 2, format, rotation, 1, threads));
                ASSERT_TRUE(many);
                expectSameMap(*one, *many);
                Bytes a(pano_frame_size(format, outW, outW / 2)), b(a.size());
                pano_dual_map_apply(one.get(), in.data(), a.data());
                pano_dual_map_apply_threads(many.get(), in.data(), b.data(), threads);
                EXPECT_EQ(a, b);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WarpMapThreads, ThreadedBuild,
                         ::testing::Combine(::testing::Values(0, 6),
                                            ::testing::Values(PANO_PIXEL_YUV420, PANO_PIXEL_RGB24,
                                                              PANO_PIXEL_RGBA32, PANO_PIXEL_RGBA)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
                             return "Seams" + std::to_string(std::get<0>(info.param)) + "Format" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Catches a banded single-lens build that differs from the one-thread build (rows starting from
// their own accumulated angles): every rotation, two sizes, a lens partly outside the frame.
TEST(WarpMapThreads, ThreadedSingleLensTableEqualsOneThreadTable)
{
    for (int rotation : {0, 90, 180, 270}) {
        for (int outW : {640, 1002}) {
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << " width " << outW);
            const size_t n = size_t(outW) * size_t(outW / 2) * 2;
            std::vector<int32_t> one(n, 7), many(n, 7);
            pano_single_map_build(640, 320, 100, 160, one.data(), outW, outW / 2, rotation, 190.0, 150.0f);
            pano_single_map_build_threads(640, 320, 100, 160, many.data(), outW, outW / 2, rotation, 190.0, 150.0f,
                                          8);
            EXPECT_EQ(one, many);
        }
    }
}

// Catches a pool that loses or repeats items, or returns before its workers are done, when its
// wake-ups spread from worker to worker: several callers at once, with thread counts from 2 to
// more than the pool holds yet, and item counts below and far above the thread count.
TEST(WarpMapThreads, ParallelForRunsEveryItemOnceForConcurrentCallers)
{
    constexpr int kCallers = 4;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([c, &failures] {
            for (int round = 0; round < 50; ++round) {
                const int threads = 2 + (c * 3 + round) % 11;
                const int count = 1 + (round * 7 + c) % 97;
                std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
                pano::parallelFor(count, threads, [&](int i) { runs[size_t(i)].fetch_add(1); });
                // Read after the return: every item ran once, and its write is visible here.
                for (const std::atomic<int> &r : runs)
                    if (r.load(std::memory_order_relaxed) != 1)
                        failures.fetch_add(1);
            }
        });
    }
    for (std::thread &t : callers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
