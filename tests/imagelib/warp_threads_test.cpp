// The dual-lens warp map applied from several threads: one map shared, and the banded apply.
#include <pano/warp_map.h>

#include <mediagen/record_builder.h>

#include "warp/warp_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct MapDeleter {
    void operator()(PanoWarpMap *m) const { pano_dual_map_destroy(m); }
};
using MapPtr = std::unique_ptr<PanoWarpMap, MapDeleter>;

MapPtr makeMap(const PanoCalibration &cal, int inW, int inH, int outW, int outH, int format, int rotation)
{
    return MapPtr(pano_dual_map_create(&cal, inW, inH, outW, outH, format, rotation, 0));
}

// A smooth grey pattern, the same value in every byte of a pixel (YUV: luma, chroma 128).
Bytes pattern(int format, int w, int h)
{
    Bytes f(pano_frame_size(format, w, h), 128);
    const size_t bpp = format == PANO_PIXEL_YUV420 ? 1 : format == PANO_PIXEL_RGB24 ? 3 : 4;
    const size_t stride = format == PANO_PIXEL_YUV420 ? size_t(w) : f.size() / size_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (size_t b = 0; b < bpp; ++b)
                f[size_t(y) * stride + size_t(x) * bpp + b] =
                    uint8_t(128 + 100 * std::sin(x * 0.013 + b) * std::cos(y * 0.021));
    return f;
}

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

// Catches a SIMD path that changes whole frames: every rotation, with ramps and odd sizes.
TEST(WarpMapThreads, SimdFramesEqualPortable)
{
    if (!pano::warpSimdAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    mediagen::setIdentitySeamLines(cal, 6);
    for (int rotation : {0, 90, 180, 270}) {
        for (int outW : {640, 1004}) {
            SCOPED_TRACE(testing::Message() << "rotation " << rotation << " width " << outW);
            MapPtr m = makeMap(cal, 640, 320, outW, outW / 2, PANO_PIXEL_YUV420, rotation);
            ASSERT_TRUE(m);
            const Bytes in = pattern(PANO_PIXEL_YUV420, 640, 320);
            Bytes simd(pano_frame_size(PANO_PIXEL_YUV420, outW, outW / 2)), portable(simd.size());
            pano_dual_map_apply_threads(m.get(), in.data(), simd.data(), 3);
            pano::warpSetSimdEnabled(false);
            pano_dual_map_apply(m.get(), in.data(), portable.data());
            pano::warpSetSimdEnabled(true);
            EXPECT_EQ(simd, portable);
        }
    }
}

}  // namespace
