// The enhancer's core and its passes: gain and scale tables, resize, noise filter and tone
// mapping, checked against hand-computed values.
#include "enhance_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

struct CoreDeleter {
    void operator()(PanoEnhanceCore *c) const { pano_enhance_core_destroy(c); }
};
using CorePtr = std::unique_ptr<PanoEnhanceCore, CoreDeleter>;

// Catches wrong caps, floors or rounding in the chroma gain (G) and scale (T) tables.
TEST(EnhanceCore, GainAndScaleTables)
{
    CorePtr core(pano_enhance_core_create(16, 16));
    ASSERT_TRUE(core);
    auto G = [&](int n, int o) { return core->gain[size_t(n) * 256 + size_t(o)]; };
    auto T = [&](int j, int c) { return int(core->scale[size_t(j) * 256 + size_t(c)]); };
    EXPECT_EQ(G(100, 100), 256);
    EXPECT_EQ(G(20, 10), 350);
    EXPECT_EQ(G(60, 50), 307);
    EXPECT_EQ(G(100, 200), 210);
    EXPECT_EQ(G(0, 0), 210);
    EXPECT_EQ(G(1, 0), 256);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(T(256, c), c);
    EXPECT_EQ(T(210, 0), 23);
    EXPECT_EQ(T(350, 0), 0);
    EXPECT_EQ(T(767, 255), 255);
}

// Catches a resize that averages in one step or reads before a 1-wide source.
TEST(EnhanceCore, ResizeHalvesInTwoRoundedSteps)
{
    const uint8_t src[16] = {0, 1, 10, 10, 0, 0, 255, 254, 2, 3, 10, 11, 1, 0, 255, 255};
    uint8_t dst[4] = {};
    ASSERT_EQ(pano_resize_gray(src, 8, 2, dst, 4, 1), 0);
    EXPECT_EQ(dst[0], 2);   // (0+1+1)>>1 = 1, (2+3+1)>>1 = 3, (1+3+1)>>1 = 2
    EXPECT_EQ(dst[1], 11);  // rows 10 and 11 (10 + ((512 + 512) >> 10)), then 11
    EXPECT_EQ(dst[2], 1);   // rows 0 and 1 ((-512 + 512) >> 10 = 0), then 1
    EXPECT_EQ(dst[3], 255);

    const uint8_t column[4] = {10, 20, 30, 40};
    uint8_t wide[6] = {};
    ASSERT_EQ(pano_resize_gray(column, 1, 4, wide, 3, 2), 0);  // 1 wide: no index -1
    EXPECT_EQ(wide[0], wide[2]);
    EXPECT_EQ(pano_resize_gray(column, 0, 4, wide, 3, 2), -1);
}

// Catches wrong range weights, blend rounding, the s = 256 overflow and the empty-window mean.
TEST(EnhanceDenoise, WeightsBlendAndRangeMean)
{
    int32_t R[256];
    pano_denoise_range_weights(R);
    EXPECT_EQ(R[0], 1024);
    EXPECT_EQ(R[1], 945);
    EXPECT_EQ(R[10], 460);
    EXPECT_GT(R[86], 0);
    for (int d = 87; d < 256; ++d)
        EXPECT_EQ(R[d], 0) << d;

    EXPECT_EQ(pano_denoise_blend(200, 10, 50), 200);
    EXPECT_EQ(pano_denoise_blend(200, 10, 90), 200);
    EXPECT_EQ(pano_denoise_blend(200, 10, 0), 10);
    EXPECT_EQ(pano_denoise_blend(200, 11, 25), (3 * 11 + 200) / 4);
    EXPECT_EQ(pano_denoise_blend(7, 256, 0), 255);

    // Window of samples 100 or more away from v: nothing weighs, s = 1.
    const std::vector<uint8_t> far(8 * 8, 250);
    EXPECT_EQ(pano_denoise_range_mean(far.data(), 8, 8, 0, 0, 10, R), 1);
    // One sample of 255 at weight 1 (d = 86), the rest weightless: s = 256.
    std::vector<uint8_t> one(8 * 8, 0);
    one[0] = 255;
    EXPECT_EQ(pano_denoise_range_mean(one.data(), 8, 8, 0, 0, 169, R), 256);
}

// Catches a tile window that is not cut to coarse rows and columns 0 to 3 at the top-left corner.
TEST(EnhanceDenoise, TopLeftTileWindow)
{
    int32_t R[256];
    pano_denoise_range_weights(R);
    std::vector<uint8_t> coarse(8 * 8, 110);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            coarse[size_t(r) * 8 + size_t(c)] = 100;
    EXPECT_EQ(pano_denoise_range_mean(coarse.data(), 8, 8, 0, 0, 100, R), 100);
    // One tile further the window takes in column 4, whose 110s pull the mean up.
    EXPECT_GT(pano_denoise_range_mean(coarse.data(), 8, 8, 1, 0, 100, R), 100);
}

// Catches a gradient window counted from the uncut window's corner at the picture's border.
TEST(EnhanceDenoise, GradientOnTheCutWindow)
{
    std::vector<uint8_t> y(16 * 16, 0);
    // First row, column 5: window rows 0-2 (r 0..2, mr 1), columns 3-7 (c 0..4, mc 2).
    y[2 * 16 + 5] = 100;  // r 2, c 2: vertical +100, anti-diagonal r + c = 4 (none), diagonal none
    EXPECT_EQ(pano_denoise_gradient(y.data(), 16, 16, 0, 5), 100);
    std::fill(y.begin(), y.end(), 0);
    y[0 * 16 + 7] = 60;  // r 0, c 4: vertical -60, horizontal +60, diagonal -60, anti 0
    y[1 * 16 + 3] = 30;  // r 1, c 0: vertical 0, horizontal -30, diagonal +30, anti -30
    EXPECT_EQ(pano_denoise_gradient(y.data(), 16, 16, 0, 5), 60);
    // Top-left corner: 3 x 3 window, mr = mc = 1.
    std::fill(y.begin(), y.end(), 0);
    y[2 * 16 + 0] = 40;  // r 2, c 0: vertical +40, horizontal -40, diagonal +40, anti -40
    y[2 * 16 + 2] = 40;  // r 2, c 2: vertical +40, horizontal +40, anti r + c = 4
    EXPECT_EQ(pano_denoise_gradient(y.data(), 16, 16, 0, 0), 80);
}

// Catches a filter that shifts a flat picture, and one that writes outside non-multiple-of-4 sizes.
TEST(EnhanceDenoise, ConstantPictureUnchanged)
{
    for (auto [w, h] : {std::pair{16, 16}, std::pair{30, 22}, std::pair{33, 17}}) {
        std::vector<uint8_t> src(size_t(w * h), 77), dst(size_t(w * h), 0);
        ASSERT_EQ(pano_enhance_denoise(src.data(), dst.data(), w, h), 0);
        EXPECT_EQ(dst, src) << w << "x" << h;
    }
    std::vector<uint8_t> tiny(7 * 40, 1), out(7 * 40, 0);
    EXPECT_EQ(pano_enhance_denoise(tiny.data(), out.data(), 7, 40), -1);  // coarse image would be empty
    EXPECT_EQ(out, std::vector<uint8_t>(7 * 40, 0));
}

// Catches wrong pyramid depth or weights at the size thresholds.
TEST(EnhanceToneMap, PyramidLevelsAndWeights)
{
    PanoTonePlan p;
    pano_enhance_tone_plan(1000, 600, &p);
    EXPECT_EQ(p.levels, 2);
    EXPECT_EQ(p.width[0], 500);
    EXPECT_EQ(p.width[1], 250);
    EXPECT_FLOAT_EQ(p.weights[0], 0.6f);
    EXPECT_FLOAT_EQ(p.weights[1], 0.4f);
    EXPECT_FLOAT_EQ(p.weights[2], 0.0f);
    pano_enhance_tone_plan(1000, 601, &p);
    EXPECT_EQ(p.levels, 3);
    EXPECT_EQ(p.width[2], 125);
    EXPECT_EQ(p.height[2], 75);
    EXPECT_FLOAT_EQ(p.weights[0], 0.4f);
    EXPECT_FLOAT_EQ(p.weights[1], 0.3f);
    EXPECT_FLOAT_EQ(p.weights[2], 0.3f);
    pano_enhance_tone_plan(2000, 1499, &p);
    EXPECT_EQ(p.levels, 3);
    pano_enhance_tone_plan(2000, 1500, &p);
    EXPECT_EQ(p.levels, 4);
    EXPECT_EQ(p.width[3], 125);
}

const float kWeights[3] = {0.6f, 0.4f, 0.0f};

// Catches a wrong base-curve branch or shape at the black point 12/13 boundary.
TEST(EnhanceToneMap, BaseCurve)
{
    PanoToneTables t;
    pano_enhance_tone_tables(30, 12, 0.0f, 0.6f, 0.1f, kWeights, &t);
    EXPECT_FLOAT_EQ(t.base[0], 0.4f);
    EXPECT_FLOAT_EQ(t.base[1], 0.6f);
    for (int k = 2; k <= 24; ++k)
        EXPECT_FLOAT_EQ(t.base[k], k / 2.0f) << k;
    EXPECT_NEAR(t.base[25], 25.0f - (12.0f - 12.0f / 195.0f), 1e-4);
    for (int k = 26; k < 219; ++k)
        EXPECT_LT(t.base[k], float(k)) << k;
    for (int k = 219; k < 256; ++k)
        EXPECT_NEAR(t.base[k], float(k), 1e-4) << k;

    pano_enhance_tone_tables(30, 13, 0.0f, 0.6f, 0.1f, kWeights, &t);
    // Second branch: mu = 13/2 = 6, a = min(6, 10) = 6.
    EXPECT_FLOAT_EQ(t.base[0], 0.0f);
    EXPECT_FLOAT_EQ(t.base[6], 0.0f);
    EXPECT_FLOAT_EQ(t.base[7], 1.0f);
    EXPECT_FLOAT_EQ(t.base[59], 53.0f);
    EXPECT_FLOAT_EQ(t.base[60], 54.0f);
    EXPECT_EQ(t.D[0], 500);  // b = 0 maps to the log domain's zero
}

// Catches a wrong target start, back table or strength.
TEST(EnhanceToneMap, TargetAndBackTable)
{
    PanoToneTables t;
    pano_enhance_tone_tables(50, 5, 0.0f, 0.6f, 0.1f, kWeights, &t);
    EXPECT_FLOAT_EQ(t.target[0], std::log(110.0f));
    EXPECT_FLOAT_EQ(t.target[10], std::log(110.0f));
    EXPECT_FLOAT_EQ(t.target[200], 5.5012584f);
    pano_enhance_tone_tables(20, 5, 0.0f, 0.6f, 0.1f, kWeights, &t);
    EXPECT_FLOAT_EQ(t.target[0], std::log(110.0f));
    EXPECT_FLOAT_EQ(t.strength, 0.6f);
    for (int m : {100, 140}) {
        pano_enhance_tone_tables(m, 5, 0.0f, 0.6f, 0.1f, kWeights, &t);
        EXPECT_FLOAT_EQ(t.target[0], std::log(150.0f));
        EXPECT_FLOAT_EQ(t.strength, 0.3f);
    }
    EXPECT_EQ(t.E[0], 0);
    EXPECT_EQ(t.E[500], 0);
    EXPECT_EQ(t.E[501], 1);
    EXPECT_EQ(t.E[905], 1);
    EXPECT_EQ(t.E[906], 2);
    EXPECT_EQ(t.E[1416], 2);
    EXPECT_EQ(t.E[1417], 3);
    EXPECT_EQ(t.E[6043], 255);  // T255
    EXPECT_EQ(t.E[6042], 255);
    EXPECT_EQ(t.E[6049], 255);
    // 6043 is the last value of level 255: level 254 ends below it.
    EXPECT_EQ(500 + int(1000.0 * std::log(255.5)), 6043);
}

// Catches box means that let row or column 0 take part, or use the wrong rows.
TEST(EnhanceToneMap, BoxMeansSkipTheFirstRow)
{
    const int w = 4, h = 5;
    std::vector<uint8_t> level(size_t(w * h));
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            level[size_t(r * w + x)] = uint8_t(40 * r + (x == 0 ? 3 : 0));
    std::vector<uint8_t> m2(level.size()), m4(level.size());
    int mean = 0;
    ASSERT_EQ(pano_enhance_box_means(level.data(), w, h, 2, 4, m2.data(), m4.data(), &mean), 0);
    EXPECT_EQ(m2[0 * w + 2], 40);  // y = 0: row 1 alone, column 0 left out
    EXPECT_EQ(m2[1 * w + 2], 40);  // y = 1: row 1
    EXPECT_EQ(m2[2 * w + 2], 60);  // y = 2: rows 1 and 2
    EXPECT_EQ(m2[0 * w + 0], 40);  // column 0 never counted
    EXPECT_EQ(m4[2 * w + 2], 80);  // rows 1 to 3 (cut at the top): 40, 80, 120
    EXPECT_EQ(mean, (40 * (0 + 1 + 2 + 3 + 4) * 4 + 3 * 5) / 20);
    EXPECT_EQ(pano_enhance_box_means(level.data(), 1, h, 2, 4, m2.data(), m4.data(), &mean), -1);
}

// Catches an enlargement that interpolates before the first or past the last coarse sample.
TEST(EnhanceToneMap, EnlargementEdges)
{
    PanoUpscaleTable t;
    ASSERT_EQ(pano_upscale_table(4, 3, 16, 12, &t), 0);
    EXPECT_EQ(t.colIndex[0], 0);
    EXPECT_EQ(t.colFrac[0], 0);
    EXPECT_EQ(t.colIndex[1], 0);
    EXPECT_EQ(t.colFrac[1], 0);
    EXPECT_EQ(t.colIndex[15], 3);
    EXPECT_EQ(t.colFrac[15], 0);
    EXPECT_EQ(t.rowIndex[11], 2);
    EXPECT_EQ(t.rowFrac[11], 0);
    for (size_t x = 0; x < 16; ++x) {
        EXPECT_LT(t.colFrac[x], 1024);
        EXPECT_TRUE(t.colFrac[x] == 0 || t.colIndex[x] < 3);
    }
    // Column 2: p = 2.5 / 4 - 0.5 = 0.125 -> index 0, fraction 128.
    EXPECT_EQ(t.colIndex[2], 0);
    EXPECT_EQ(t.colFrac[2], 128);
}

// Catches the histogram's black point counting "at least" instead of "more than" 0.3 %.
TEST(EnhanceToneMap, Histogram)
{
    std::vector<uint8_t> y(1000, 128);
    for (int k = 0; k < 3; ++k)
        y[size_t(k)] = 5;  // exactly 0.3 %: not yet past the limit
    y[3] = 9;
    for (int k = 4; k < 24; ++k)
        y[size_t(k)] = 252;
    int t = -1;
    float c = -1;
    pano_enhance_histogram(y.data(), 100, 10, &t, &c);
    EXPECT_EQ(t, 9);
    EXPECT_FLOAT_EQ(c, 0.02f);
}

// Catches a tone map that writes past the plane on the smallest supported sizes.
TEST(EnhanceToneMap, SmallestSizesStayInside)
{
    for (auto [w, h] : {std::pair{16, 16}, std::pair{16, 40}, std::pair{40, 16}}) {
        std::vector<uint8_t> src(size_t(w * h)), dst(size_t(w * h));
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint8_t(i * 7);
        EXPECT_EQ(pano_enhance_tone_map(src.data(), dst.data(), w, h), 0);
    }
    std::vector<uint8_t> small(6 * 40), out(6 * 40);
    EXPECT_EQ(pano_enhance_tone_map(small.data(), out.data(), 6, 40), -1);
}

}  // namespace
