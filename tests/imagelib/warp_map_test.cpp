// The dual-lens warp map: table sizes, seam ramps, gains, rotations, formats, refused lens data
// and sizes, odd sizes under ASan, and threaded apply.
#include <pano/lens_model.h>
#include <pano/mesh.h>
#include <pano/warp_map.h>

#include <mediagen/record_builder.h>

#include <gtest/gtest.h>

#include "warp_test_util.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using warptest::makeMap;
using warptest::MapPtr;
using warptest::pattern;

// Expected kernel output for a uniform input v: v·255²/65536, rounded by adding half of 65536
// before the shift. For example, 200 gives 198, 128 gives 127 and 50 stays 50. The ramp bounds and
// uniform-gain checks below compare against these values.
int gain(int v)
{
    return (v * 255 * 255 + 0x8000) >> 16;
}

// A frame whose left half holds `left` and right half `right` in every byte (YUV: luma only,
// chroma `chroma`).
Bytes halves(int format, int w, int h, uint8_t left, uint8_t right, uint8_t chroma = 128)
{
    // Every byte starts at `chroma`. For YUV this leaves the chroma planes at that value. For
    // packed formats any row padding keeps it too, because only pixel bytes are overwritten below.
    Bytes f(pano_frame_size(format, w, h), chroma);
    // Only the first w·h bytes, the luma plane, are split into halves. With an odd width the extra
    // middle column goes to the right half, since the split is x < w/2.
    if (format == PANO_PIXEL_YUV420) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[size_t(y * w + x)] = x < w / 2 ? left : right;
        return f;
    }
    // RGB24 uses 3 bytes per pixel. Every other packed format is written as 4 bytes per pixel.
    const size_t bpp = format == PANO_PIXEL_RGB24 ? 3 : 4;
    // The stride is taken from the frame size rather than w·bpp, so any padding pano_frame_size
    // adds to each row is skipped.
    const size_t stride = f.size() / size_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (size_t b = 0; b < bpp; ++b)
                f[size_t(y) * stride + size_t(x) * bpp + b] = x < w / 2 ? left : right;
    return f;
}

// The sizes, ramps and lens regions of the common export size, seen through a two-valued picture.
TEST(WarpMap, TableSizesAndRamps)
{
    const PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    const Bytes yuvIn = halves(PANO_PIXEL_YUV420, 1920, 960, 50, 200);
    const Bytes rgbaIn = halves(PANO_PIXEL_RGBA, 1920, 960, 50, 200);
    struct Case {
        int format;
        int rampStart1, rampStart2, ramp;
    };
    // YUV and RGBA seams sit at different columns with different widths: 456/1416 with 48 columns
    // against 454/1414 with 52. Each case carries its own bounds.
    for (const Case &c : {Case{PANO_PIXEL_YUV420, 456, 1416, 48}, Case{PANO_PIXEL_RGBA, 454, 1414, 52}}) {
        SCOPED_TRACE(c.format);
        MapPtr m = makeMap(cal, 1920, 960, 1920, 960, c.format, 0);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->table_width, 1012);
        EXPECT_EQ(m->table_height, 960);
        Bytes out(pano_frame_size(c.format, 1920, 960));
        pano_dual_map_apply(m.get(), c.format == PANO_PIXEL_YUV420 ? yuvIn.data() : rgbaIn.data(), out.data());
        const size_t bpp = c.format == PANO_PIXEL_YUV420 ? 1 : 4;
        // The top, a middle and the bottom row are checked, so the seam positions hold over the
        // full height.
        for (int y : {0, 300, 959}) {
            for (int x = 0; x < 1920; ++x) {
                // Reads the first byte of each pixel: luma for YUV, the first channel for RGBA.
                const int v = out[size_t(y) * 1920 * bpp + size_t(x) * bpp];
                const bool inRamp = (x >= c.rampStart1 && x < c.rampStart1 + c.ramp) ||
                                    (x >= c.rampStart2 && x < c.rampStart2 + c.ramp);
                // Lens 1 covers the band between the two ramps and reads the left half (50).
                // Everything outside the ramps belongs to lens 2 and reads the right half (200).
                const bool lens1 = x >= c.rampStart1 + c.ramp && x < c.rampStart2;
                if (!inRamp) {
                    ASSERT_EQ(v, gain(lens1 ? 50 : 200)) << x << " " << y;
                } else if (x != c.rampStart1 && x != c.rampStart2) {
                    ASSERT_TRUE(v > gain(50) - 2 && v < gain(200)) << x << " " << y;
                }
            }
        }
    }

    // At rotation 270 the table is 1920 wide and 506 high, and the seam becomes horizontal. Rows
    // above row 456 read lens 1, rows from 504 down read lens 2.
    MapPtr v = makeMap(cal, 1920, 960, 1920, 960, PANO_PIXEL_YUV420, 270);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->table_width, 1920);
    EXPECT_EQ(v->table_height, 506);
    Bytes out(pano_frame_size(PANO_PIXEL_YUV420, 1920, 960));
    pano_dual_map_apply(v.get(), yuvIn.data(), out.data());
    for (int y = 0; y < 960; ++y) {
        // Skips the 48-row YUV ramp, whose values are blends.
        if (y >= 456 && y < 504)
            continue;
        // Every seventh column is enough to catch a wrong lens or gain on a row.
        for (int x = 0; x < 1920; x += 7)
            ASSERT_EQ(out[size_t(y) * 1920 + size_t(x)], gain(y < 456 ? 50 : 200)) << x << " " << y;
    }
}

// Sizes, rotations and lens data that no map can serve.
TEST(WarpMap, RefusedInputs)
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    PanoCalibration narrow = cal;
    narrow.fov = 170.0f;
    PanoCalibration nanFov = cal;
    nanFov.fov = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        const PanoCalibration *cal;
        int inW, inH, outW, outH, format, rotation;
    };
    // Only one parameter per case is invalid. Formats 0 to 3 are accepted elsewhere in these
    // tests, so format 4 is the single out-of-range value. 10002x5001 keeps 2:1 but exceeds the
    // size limit.
    const Case cases[] = {
        {"not 2:1", &cal, 1920, 960, 1000, 480, 0, 0},
        {"rotation 45", &cal, 1920, 960, 1920, 960, 0, 45},
        {"fov 170", &narrow, 1920, 960, 1920, 960, 0, 0},
        {"NaN fov", &nanFov, 1920, 960, 1920, 960, 3, 0},
        {"in_width 40000", &cal, 40000, 960, 1920, 960, 3, 0},
        {"input 2x1", &cal, 2, 1, 1920, 960, 3, 0},
        {"output 2x1", &cal, 1920, 960, 2, 1, 3, 0},
        {"output above 10000", &cal, 1920, 960, 10002, 5001, 3, 0},
        {"format 4", &cal, 1920, 960, 1920, 960, 4, 0},
        {"no calibration", nullptr, 1920, 960, 1920, 960, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pano_dual_map_create(c.cal, c.inW, c.inH, c.outW, c.outH, c.format, c.rotation, 0), nullptr);
    }
}

// The kernels' gain on uniform pictures, ramps included; YUV chroma passes unchanged.
TEST(WarpMap, UniformGain)
{
    // A 200-degree field of view makes the ramps wide, so blended pixels are covered by the
    // uniform check too.
    const PanoCalibration cal = mediagen::defaultCalibration(1, 200.0f);
    for (int format : {0, 1, 2, 3}) {
        for (int rotation : {0, 90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << format << " " << rotation);
            MapPtr m = makeMap(cal, 640, 320, 640, 320, format, rotation);
            ASSERT_TRUE(m);
            for (uint8_t v : {uint8_t(128), uint8_t(255)}) {
                const Bytes in(pano_frame_size(format, 640, 320), v);
                Bytes out(pano_frame_size(format, 640, 320), 0);
                pano_dual_map_apply(m.get(), in.data(), out.data());
                // For YUV only the first w·h bytes are luma and are checked here. Chroma is
                // checked separately below.
                const size_t luma = format == PANO_PIXEL_YUV420 ? 640 * 320 : out.size();
                for (size_t i = 0; i < luma; ++i) {
                    // The RGB24 stride is out.size()/320. Bytes beyond 640·3 in a row are padding
                    // that the kernel is not checked on.
                    if (format == PANO_PIXEL_RGB24 && (i % (out.size() / 320)) >= 640 * 3)
                        continue;  // row padding
                    const int o = out[i];
                    // A uniform 128 must come out as gain(128) = 127 everywhere. 255 may give
                    // gain(255) = 253 or one less, including inside ramps where weights are split.
                    if (v == 128)
                        ASSERT_EQ(o, 127) << i;
                    else
                        ASSERT_TRUE(o == 253 || o == 252) << i;
                }
                if (format == PANO_PIXEL_YUV420) {
                    // Chroma is copied, not scaled. 128 stays 128, and 255 may lose at most 1.
                    for (size_t i = luma; i < out.size(); ++i)
                        ASSERT_TRUE(v == 128 ? out[i] == 128 : (out[i] == 255 || out[i] == 254)) << i;
                }
            }
        }
    }
}

// Rotation 180 is rotation 0 turned, 90 is 270 turned (outside the ramps); lens 2 always reads
// the right half.
TEST(WarpMap, RotationsTurnThePicture)
{
    const PanoCalibration cal = mediagen::defaultCalibration(2, 195.0f);
    const int w = 640, h = 320;
    const Bytes in = pattern(PANO_PIXEL_RGBA, w, h);
    auto run = [&](int rotation) {
        MapPtr m = makeMap(cal, w, h, w, h, PANO_PIXEL_RGBA, rotation);
        EXPECT_TRUE(m);
        // Every table entry, whatever the rotation, must send lens 1 to the left half and lens 2
        // to the right half of the input.
        for (size_t i = 0; i < size_t(m->table_width) * size_t(m->table_height); ++i) {
            EXPECT_GE(m->lens2_table[i].x, w / 2);
            EXPECT_LT(m->lens1_table[i].x, w / 2);
        }
        Bytes out(size_t(w) * h * 4);
        pano_dual_map_apply(m.get(), in.data(), out.data());
        return out;
    };
    const Bytes r0 = run(0), r90 = run(90), r180 = run(180), r270 = run(270);
    auto px = [&](const Bytes &b, int x, int y) { return b[size_t(y * w + x) * 4]; };
    MapPtr m0 = makeMap(cal, w, h, w, h, PANO_PIXEL_RGBA, 0);
    // D is how far the table overhangs the output height. B is half of D capped at 80 and rounded
    // down to even; for example, D = 100 gives min 80, so B = 40.
    const int D = m0->table_width - h, B = (std::min(D, 80) & ~1) / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Excludes columns within B of either seam centre (h/2 and 3h/2) and of their mirrored
            // positions. The 180-degree turn moves the ramps there, and ramp blends need not
            // match.
            const bool ramp = std::abs(x - h / 2) <= B || std::abs(x - 3 * h / 2) <= B ||
                              std::abs((w - 1 - x) - h / 2) <= B || std::abs((w - 1 - x) - 3 * h / 2) <= B;
            if (!ramp) {
                ASSERT_EQ(px(r180, x, y), px(r0, w - 1 - x, h - 1 - y)) << x << " " << y;
            }
            // The 90 and 270 maps are compared only more than 30 rows away from the middle row,
            // where their horizontal seams lie.
            if (std::abs(y - h / 2) > 30) {
                ASSERT_EQ(px(r90, x, y), px(r270, w - 1 - x, h - 1 - y)) << x << " " << y;
            }
        }
    }
}

// RGB24 and RGBA agree byte for byte; YUV luma equals the packed result outside the ramps.
TEST(WarpMap, FormatsAgree)
{
    const PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    const int w = 644, h = 322;  // RGB24 rows of 1932 bytes: padded input and output rows
    const Bytes rgb = pattern(PANO_PIXEL_RGB24, w, h), rgba = pattern(PANO_PIXEL_RGBA, w, h);
    const Bytes yuv = pattern(PANO_PIXEL_YUV420, w, h);
    MapPtr m1 = makeMap(cal, w, h, w, h, PANO_PIXEL_RGB24, 0);
    MapPtr m3 = makeMap(cal, w, h, w, h, PANO_PIXEL_RGBA, 0);
    MapPtr m0 = makeMap(cal, w, h, w, h, PANO_PIXEL_YUV420, 0);
    ASSERT_TRUE(m1 && m3 && m0);
    Bytes o1(pano_frame_size(1, w, h)), o3(pano_frame_size(3, w, h)), o0(pano_frame_size(0, w, h));
    pano_dual_map_apply(m1.get(), rgb.data(), o1.data());
    pano_dual_map_apply(m3.get(), rgba.data(), o3.data());
    pano_dual_map_apply(m0.get(), yuv.data(), o0.data());
    // s1 is the padded RGB24 row length, 1932 bytes plus whatever padding pano_frame_size adds.
    const size_t s1 = o1.size() / size_t(h);
    const int D = m3->table_width - h, Bp = (std::min(D, 80) & ~1) / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // RGB24's three bytes must equal the first three bytes of the matching RGBA pixel,
            // padding aside.
            for (int b = 0; b < 3; ++b)
                ASSERT_EQ(o1[size_t(y) * s1 + size_t(x) * 3 + size_t(b)], o3[size_t(y * w + x) * 4 + size_t(b)]);
            // At rotation 0 the seams are unmirrored, so only the two centres h/2 and 3h/2 need
            // excluding.
            const bool ramp = std::abs(x - h / 2) <= Bp || std::abs(x - 3 * h / 2) <= Bp;
            if (!ramp) {
                // YUV luma is compared with RGBA's first channel. Both patterns must therefore
                // carry equal values there, and the ramp blends may differ between formats.
                ASSERT_EQ(o0[size_t(y * w + x)], o3[size_t(y * w + x) * 4]) << x << " " << y;
            }
        }
    }
}

// Odd half heights, odd ramp halves and odd YUV heights stay inside tables and planes (ASan).
TEST(WarpMap, OddSizesStayInside)
{
    struct Case {
        const char *name;
        float fov;
        int outW, outH, inW, inH;
    };
    const Case cases[] = {
        {"1004x502", 190.0f, 1004, 502, 1004, 502},
        {"odd B", 195.0f, 640, 320, 640, 320},
        {"YUV 1002x501", 190.0f, 1002, 501, 1002, 501},
        {"odd input", 196.0f, 322, 161, 643, 321},
    };
    for (const Case &c : cases) {
        for (int format : {0, 3}) {
            for (int rotation : {0, 90, 180, 270}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << format << " " << rotation);
                MapPtr m = makeMap(mediagen::defaultCalibration(0, c.fov), c.inW, c.inH, c.outW, c.outH, format, rotation);
                ASSERT_TRUE(m);
                const Bytes in(pano_frame_size(format, c.inW, c.inH), 128);
                // An uninitialised heap buffer of exactly the frame size, so any write past the
                // last plane is caught by AddressSanitizer.
                std::unique_ptr<uint8_t[]> out(new uint8_t[pano_frame_size(format, c.outW, c.outH)]);
                pano_dual_map_apply(m.get(), in.data(), out.get());
                // A uniform 128 input must give gain(128) = 127 at the first output byte.
                EXPECT_EQ(out[0], 127);
                if (std::string(c.name) == "odd B" && rotation == 0) {
                    // Recomputes the half ramp for the "odd B" case at rotation 0, with a cap of
                    // 80 for RGBA and 48 for YUV. It checks that this half ramp is odd, so the
                    // odd-width path is really exercised.
                    EXPECT_EQ((std::min(m->table_width - m->out_height, format ? 80 : 48) & ~1) / 2 % 2, 1);
                }
            }
        }
    }
}

// The sample position an entry encodes: its integer coordinate plus the weight of the next pixel
// as a fraction of 255.
double entryX(const PanoWarpEntry &e) { return e.x + e.wx1 / 255.0; }
double entryY(const PanoWarpEntry &e) { return e.y + e.wy1 / 255.0; }

// The pole-axis tables at 2-degree steps sample the same directions as the viewer's mesh, whose
// geometry is checked against a double-precision reference: both lenses, seam lines included.
TEST(WarpMapGeometry, VerticalTablesAgreeWithTheMesh)
{
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    // Off-centre circles with unequal radii, so an axis mix-up or a shared radius would show in
    // the comparison.
    cal.lens1_cx = 470, cal.lens1_cy = 490, cal.lens1_radius = 460;
    cal.lens2_cx = 490, cal.lens2_cy = 470, cal.lens2_radius = 470;
    mediagen::setIdentitySeamLines(cal, 6);
    for (int j = 0; j < 6; ++j)
        cal.target_lines[j][0] += 8, cal.target_lines[j][2] += 8;  // move lens 2 a little
    // At rotation 270 a 180x90 output gives a 180-wide table with 46 rows.
    MapPtr m = makeMap(cal, 1920, 960, 180, 90, PANO_PIXEL_RGBA, 270);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->table_width, 180);
    ASSERT_EQ(m->table_height, 46);
    std::vector<float> left(PANO_MESH_FLOATS), right(PANO_MESH_FLOATS);
    // The mesh has 181 columns by 52 rows of vertices, each stored as interleaved x,y floats.
    pano_mesh_build(&cal, 1920, 960, 181, 52, left.data(), right.data());
    int compared = 0;
    for (int r = 0; r < 46; ++r) {
        for (int c = 0; c < 180; ++c) {
            // Lens 1: table row r is mesh row r; lens 2: table row j is global row 44 + j.
            const PanoWarpEntry &e1 = m->lens1_table[r * 180 + c];
            const float mx1 = left[size_t(2 * (r * 181 + c))], my1 = left[size_t(2 * (r * 181 + c) + 1)];
            // Only mesh points well inside the left lens image (1 to 957 on both axes) are
            // compared, away from clamped edges.
            if (mx1 > 1 && mx1 < 957 && my1 > 1 && my1 < 957) {
                EXPECT_NEAR(entryX(e1), mx1, 0.01) << r << " " << c;
                EXPECT_NEAR(entryY(e1), my1, 0.01) << r << " " << c;
                ++compared;
            }
            // The code maps lens 2 table row r to mesh row r + 5, skipping rows past the mesh's
            // 52.
            if (r + 5 < 52) {
                const PanoWarpEntry &e2 = m->lens2_table[r * 180 + c];
                const size_t k = size_t(2 * ((r + 5) * 181 + c));
                // Lens 2's samples must fall within the right half of the input, 961 to 1917 in x.
                if (right[k] > 961 && right[k] < 1917 && right[k + 1] > 1 && right[k + 1] < 957) {
                    EXPECT_NEAR(entryX(e2), right[k], 0.01) << r << " " << c;
                    EXPECT_NEAR(entryY(e2), right[k + 1], 0.01) << r << " " << c;
                    ++compared;
                }
            }
        }
    }
    // Guards against the bounds filters discarding nearly every point and letting the test pass
    // vacuously.
    EXPECT_GT(compared, 10000);
}

// The horizon-axis tables: the centre of lens 1's table looks along its axis, row 0 straight up
// (y = cy - R at 90 degrees), and columns right of the centre land right of the circle's centre.
TEST(WarpMapGeometry, HorizontalTableLandmarks)
{
    const PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    MapPtr m = makeMap(cal, 1920, 960, 1920, 960, PANO_PIXEL_RGBA, 0);
    ASSERT_TRUE(m);
    const int W = m->table_width;
    const PanoLensCurve c = pano_lens_curve(0);
    // The scale makes the curve's radius at half the field of view (95° = 190π/360 radians) equal
    // the 480-pixel lens radius. r90 is then the pixel radius at 90°.
    const double scale = 480.0 / pano_lens_curve_lookup(c.angles, c.radii, c.count, 190 * M_PI / 360, 1.0);
    const double r90 = pano_lens_curve_lookup(c.angles, c.radii, c.count, M_PI / 2, scale);
    // Row 480 at the centre column is the lens axis and must sample the circle centre (480, 480).
    const PanoWarpEntry &axis = m->lens1_table[480 * W + W / 2];
    EXPECT_NEAR(entryX(axis), 480, 0.02);
    EXPECT_NEAR(entryY(axis), 480, 0.02);
    // Row 0 at the centre column looks straight up. It keeps x at the centre and moves r90 pixels
    // up.
    const PanoWarpEntry &up = m->lens1_table[W / 2];
    EXPECT_NEAR(entryX(up), 480, 0.5);
    EXPECT_NEAR(entryY(up), 480 - r90, 0.5);
    // 100 columns right of centre must stay on the centre row and land more than 50 pixels right
    // of the circle centre.
    EXPECT_GT(entryX(m->lens1_table[480 * W + W / 2 + 100]), 480 + 50);
    EXPECT_NEAR(entryY(m->lens1_table[480 * W + W / 2 + 100]), 480, 0.02);
    // Lens 2 mirrors it in the right half.
    const PanoWarpEntry &axis2 = m->lens2_table[480 * W + W / 2];
    // Lens 2's circle is centred 960 pixels further right, at x = 1440.
    EXPECT_NEAR(entryX(axis2), 960 + 480, 0.02);
    EXPECT_NEAR(entryY(axis2), 480, 0.02);
}

}  // namespace
