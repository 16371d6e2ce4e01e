// Single-lens remap: the table's landmarks per rotation, frame edges, refused rotations and
// sizes, and the apply's pass-through and black outside.
#include <pano/single_map.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Table = std::vector<int32_t>;

// The table holds an (x, y) pair of int32 per output pixel and is prefilled with 77, so a refused
// build shows as unchanged contents. The fov argument is fixed at 190.
Table build(int inW, int inH, int cx, int cy, int outW, int outH, int rotation, float radius)
{
    Table t(size_t(outW) * size_t(outH) * 2, 77);
    pano_single_map_build(inW, inH, cx, cy, t.data(), outW, outH, rotation, 190.0, radius);
    return t;
}

// True only when every pixel pair in the row is (-1, -1).
bool rowOutside(const Table &t, int w, int row)
{
    for (int j = 0; j < w; ++j) {
        if (t[size_t(row * w + j) * 2] != -1 || t[size_t(row * w + j) * 2 + 1] != -1)
            return false;
    }
    return true;
}

// Rotation 0: the axis row, the rows past 95 degrees, and rotation 180 mirroring it.
TEST(SingleMap, AxisRowsAndTheLensEdge)
{
    const int w = 1920, h = 960;
    const Table t0 = build(1920, 1080, 960, 540, w, h, 0, 530.0f);
    for (int j = 0; j < w; ++j) {
        // Positions are in 1/256 pixel, so the centre (960, 540) reads 245760 and 138240. At
        // rotation 0, row 0 is the lens axis.
        EXPECT_EQ(t0[size_t(j) * 2], 960 * 256);
        EXPECT_EQ(t0[size_t(j) * 2 + 1], 540 * 256);
    }
    // Each row spans 360 / 1920 = 0.1875 degrees, so row 505 lies at 94.69 degrees and row 507 at
    // 95.06 degrees, past half the 190-degree field.
    EXPECT_FALSE(rowOutside(t0, w, 505));
    for (int row = 507; row < h; ++row)
        ASSERT_TRUE(rowOutside(t0, w, row)) << row;

    const Table t180 = build(1920, 1080, 960, 540, w, h, 180, 530.0f);
    // Row h-1-i at 180 degrees must lie as far from the centre as row i+1 at 0 degrees, within 4
    // units (1/64 px), sampled every 37 rows.
    for (int i = 0; i + 1 < 500; i += 37) {
        const size_t a = size_t((h - 1 - i) * w) * 2, b = size_t((i + 1) * w) * 2;
        const double r180 = std::hypot(t180[a] - 960 * 256.0, t180[a + 1] - 540 * 256.0);
        const double r0 = std::hypot(t0[b] - 960 * 256.0, t0[b + 1] - 540 * 256.0);
        EXPECT_NEAR(r180, r0, 4.0) << i;
    }
}

// Directions whose source leaves the frame become (-1, -1) and black; bad rotations and sizes
// leave the table as it was.
TEST(SingleMap, FrameEdgesAndRefusals)
{
    const int w = 640, h = 320;
    // With the centre at x = 100, near the left edge, many directions fall outside the frame.
    const Table edge = build(1920, 1080, 100, 540, w, h, 0, 530.0f);
    int outside = 0, inside = 0;
    for (int row = 1; row < 150; ++row) {
        for (int j = 0; j < w; ++j) {
            const int32_t x = edge[size_t(row * w + j) * 2];
            if (x == -1) {
                ++outside;
            } else {
                ++inside;
                EXPECT_GE(x, 0);
            }
        }
    }
    EXPECT_GT(outside, 1000);
    EXPECT_GT(inside, 1000);

    // Rotations other than 0, 90, 180 and 270 must leave the prefilled table untouched.
    for (int rotation : {45, -90, 360})
        EXPECT_EQ(build(1920, 1080, 960, 540, w, h, rotation, 530.0f), Table(size_t(w) * h * 2, 77)) << rotation;
    // This 16-entry table is far smaller than 20000 x 1 pairs, so it can stay unchanged only if
    // the build rejects the size before writing anything.
    Table wide(16, 77);
    pano_single_map_build(1920, 1080, 960, 540, wide.data(), 20000, 1, 0, 190.0, 530.0f);
    pano_single_map_build(1920, 1080, 960, 540, wide.data(), 0, 1, 0, 190.0, 530.0f);
    EXPECT_EQ(wide, Table(16, 77));

    // A huge radius on the horizon-axis rotations converts nothing out of range (UBSan).
    for (int rotation : {90, 270}) {
        // Only completion under UBSan matters here; the size check is trivial.
        const Table big = build(1920, 1080, 960, 540, w, h, rotation, 1e6f);
        EXPECT_EQ(big.size(), size_t(w) * h * 2);
    }
}

// Uniform Y 200, U 90, V 160 passes unchanged inside the lens and turns black outside.
TEST(SingleMap, ApplyPassesValuesAndBlackensOutside)
{
    const int inW = 640, inH = 360, w = 320, h = 160;
    // YUV 4:2:0 planar layout: a full-size Y plane, then U and V planes of a quarter each.
    std::vector<uint8_t> in(size_t(inW) * inH * 3 / 2);
    std::fill(in.begin(), in.begin() + inW * inH, 200);
    std::fill(in.begin() + inW * inH, in.begin() + inW * inH * 5 / 4, 90);
    std::fill(in.begin() + inW * inH * 5 / 4, in.end(), 160);
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const Table t = build(inW, inH, 320, 180, w, h, rotation, 175.0f);
        std::vector<uint8_t> out(size_t(w) * h * 3 / 2, 1);
        pano_single_map_apply(in.data(), inW, inH, out.data(), w, h, t.data());
        int black = 0, lit = 0;
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
                // Pixels are classed by the table entry's x alone; outside entries are -1.
                const bool outside = t[size_t(i * w + j) * 2] < 0;
                const uint8_t y = out[size_t(i * w + j)];
                EXPECT_EQ(y, outside ? 0 : 200);
                if (outside)
                    ++black;
                else
                    ++lit;
                // Chroma is checked once per 2 x 2 block, at its top-left pixel; outside pixels
                // take the neutral value 128.
                if (i % 2 == 0 && j % 2 == 0) {
                    const size_t c = size_t((i / 2) * (w / 2) + j / 2);
                    EXPECT_EQ(out[size_t(w * h) + c], outside ? 128 : 90);
                    EXPECT_EQ(out[size_t(w * h * 5 / 4) + c], outside ? 128 : 160);
                }
            }
        }
        EXPECT_GT(black, 0);
        EXPECT_GT(lit, 0);
    }
}

}  // namespace
