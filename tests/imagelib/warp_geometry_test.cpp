// Warp maps against the independent forward renderer: a dual-fisheye picture rendered from a
// pattern on the sphere must warp back into that pattern, for every format, rotation, curve, fov,
// seam-line construction and size, away from the seams. The same for the single-lens remap.
#include <pano/compose.h>
#include <pano/single_map.h>
#include <pano/warp_map.h>

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using mediagen::Bytes;

struct Case {
    int format, rotation;
    uint32_t curve;
    float fov;
    int seam;  // 0: no seam lines, else n identity lines
    int outW;
};

struct Error {
    double luma = 0, chroma = 0;
    long lumaCount = 0, chromaCount = 0;
};

bool poleAxis(int rotation)
{
    return rotation == 90 || rotation == 270;
}

// A picture rendered once in RGBA, repacked into `format` exactly as the renderer stores it: luma
// and packed bytes per pixel, chroma from each 2 x 2 block's top-left pixel.
Bytes repack(const Bytes &rgba, int w, int h, int format)
{
    if (format == PANO_PIXEL_RGBA || format == PANO_PIXEL_RGBA32)
        return rgba;
    Bytes out(pano_frame_size(format, w, h), 128);
    const size_t W = size_t(w), H = size_t(h);
    if (format == PANO_PIXEL_RGB24) {
        const size_t stride = out.size() / H;
        for (size_t y = 0; y < H; ++y)
            for (size_t x = 0; x < W; ++x)
                for (size_t b = 0; b < 3; ++b)
                    out[y * stride + x * 3 + b] = rgba[(y * W + x) * 4 + b];
        return out;
    }
    const size_t cw = W / 2, v = W * H + cw * ((H + 1) / 2);
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            const uint8_t *p = &rgba[(y * W + x) * 4];
            out[y * W + x] = p[0];
            if (x % 2 == 0 && y % 2 == 0 && x / 2 < cw && y / 2 < H / 2) {
                out[W * H + (y / 2) * cw + x / 2] = p[1];
                out[v + (y / 2) * cw + x / 2] = p[2];
            }
        }
    return out;
}

// The source for a calibration, size and radius-factor layout, rendered once in RGBA.
Bytes renderSource(const Case &c)
{
    PanoCalibration cal = mediagen::defaultCalibration(c.curve, c.fov);
    mediagen::setIdentitySeamLines(cal, c.seam);
    return mediagen::renderDualFisheye(cal, c.outW, c.outW / 2, PANO_PIXEL_RGBA,
                                       poleAxis(c.rotation) ? mediagen::FactorLayout::PoleAxis
                                                            : mediagen::FactorLayout::HorizonAxis);
}

// Warps `source` (RGBA, from renderSource) for `c` and compares with `panorama` (RGBA, the
// pattern turned for the rotation), away from the seams (ramps plus 8 columns or rows).
Error compare(const Case &c, const Bytes &source, const Bytes &panorama)
{
    const int outH = c.outW / 2, inW = c.outW, inH = outH;
    PanoCalibration cal = mediagen::defaultCalibration(c.curve, c.fov);
    mediagen::setIdentitySeamLines(cal, c.seam);
    const Bytes in = repack(source, inW, inH, c.format);
    PanoWarpMap *m = pano_dual_map_create(&cal, inW, inH, c.outW, outH, c.format, c.rotation, 0);
    EXPECT_NE(m, nullptr);
    Error e;
    if (!m)
        return e;
    Bytes out(pano_frame_size(c.format, c.outW, outH));
    pano_dual_map_apply(m, in.data(), out.data());
    const bool pole = poleAxis(c.rotation);
    const int D = pole ? 2 * m->table_height - outH : m->table_width - outH;
    const int B = (std::min(D, c.format == PANO_PIXEL_YUV420 || pole ? 48 : 80) & ~1) / 2;
    pano_dual_map_destroy(m);
    const Bytes expected = repack(panorama, c.outW, outH, c.format);

    auto nearSeam = [&](int x, int y) {
        const int margin = B + 8;
        if (pole)
            return std::abs(y - outH / 2) <= margin;
        return std::abs(x - outH / 2) <= margin || std::abs(x - 3 * outH / 2) <= margin;
    };
    const size_t bpp = c.format == PANO_PIXEL_YUV420 ? 1 : c.format == PANO_PIXEL_RGB24 ? 3 : 4;
    const size_t stride = c.format == PANO_PIXEL_YUV420 ? size_t(c.outW) : out.size() / size_t(outH);
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < c.outW; ++x) {
            if (nearSeam(x, y))
                continue;
            for (size_t b = 0; b < bpp; ++b) {
                const size_t i = size_t(y) * stride + size_t(x) * bpp + b;
                e.luma += std::abs(out[i] - expected[i] * 65025.0 / 65536.0);
                ++e.lumaCount;
            }
            if (c.format == PANO_PIXEL_YUV420 && x % 2 == 0 && y % 2 == 0) {
                const size_t plane = size_t(c.outW) * size_t(outH);
                const size_t ci = size_t(y / 2) * size_t(c.outW / 2) + size_t(x / 2);
                for (size_t p : {plane + ci, plane + size_t(c.outW / 2) * size_t((outH + 1) / 2) + ci}) {
                    e.chroma += std::abs(int(out[p]) - int(expected[p]));
                    ++e.chromaCount;
                }
            }
        }
    }
    return e;
}

void check(const Case &c, const Bytes &source, const Bytes &panorama)
{
    SCOPED_TRACE(testing::Message() << "format " << c.format << " rotation " << c.rotation << " curve " << c.curve
                                    << " fov " << c.fov << " seam " << c.seam << " width " << c.outW);
    const Error e = compare(c, source, panorama);
    ASSERT_GT(e.lumaCount, 0);
    if (std::getenv("WARP_GEOMETRY_VERBOSE"))
        std::printf("mean luma %.3f chroma %.3f\n", e.luma / double(e.lumaCount), e.chromaCount ? e.chroma / double(e.chromaCount) : 0.0);
    EXPECT_LT(e.luma / double(e.lumaCount), 2.0);
    if (e.chromaCount) {
        EXPECT_LT(e.chroma / double(e.chromaCount), 3.0);
    }
}

// Catches a wrong table, placement, curve, seam correction or kernel for any combination: the
// whole cross-product of formats, rotations, curves, fovs and seam lines at 320 x 160, one curve
// per test. Each source is rendered once and serves both rotations of its axis and all formats.
class WarpGeometryCurve : public testing::TestWithParam<uint32_t> {};

TEST_P(WarpGeometryCurve, AllFormatsRotationsFovsAndSeamLines)
{
    const int w = 320;
    Bytes panoramas[4];
    for (int r = 0; r < 4; ++r)
        panoramas[r] = mediagen::renderPanorama(w, w / 2, PANO_PIXEL_RGBA, r * 90);
    for (float fov : {190.0f, 200.0f})
        for (int seam : {0, 6})
            for (int axis : {0, 90}) {
                const Bytes source = renderSource({PANO_PIXEL_RGBA, axis, GetParam(), fov, seam, w});
                for (int rotation : {axis, axis + 180})
                    for (int format : {0, 1, 2, 3})
                        check({format, rotation, GetParam(), fov, seam, w}, source, panoramas[rotation / 90]);
            }
}

INSTANTIATE_TEST_SUITE_P(Curves, WarpGeometryCurve, testing::Values(0u, 1u, 2u));

// The same at the export size, one case per rotation: every format, rotation, curve, fov and
// seam construction appears at least once (the whole cross-product at this size takes minutes).
void checkFullSize(const Case &c)
{
    check(c, renderSource(c), mediagen::renderPanorama(c.outW, c.outW / 2, PANO_PIXEL_RGBA, c.rotation));
}

TEST(WarpGeometry, FullSizeHorizonAxis)
{
    checkFullSize({PANO_PIXEL_YUV420, 0, 1, 200.0f, 6, 1920});
    checkFullSize({PANO_PIXEL_RGBA32, 180, 2, 190.0f, 0, 1920});
}

TEST(WarpGeometry, FullSizePoleAxis)
{
    checkFullSize({PANO_PIXEL_RGB24, 90, 0, 190.0f, 0, 1920});
    checkFullSize({PANO_PIXEL_RGBA, 270, 1, 200.0f, 6, 1920});
}

// The single-lens remap against the single-fisheye renderer, inside the lens, for all rotations:
// each output pixel must show the pattern at the direction its rotation assigns to it.
TEST(WarpGeometry, SingleLensAllRotations)
{
    const int inW = 640, inH = 360, w = 640, h = 320;
    const Bytes in = mediagen::renderSingleFisheye(320, 180, 175, inW, inH);
    const double l = 2 * M_PI / w;
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        std::vector<int32_t> table(size_t(w) * h * 2);
        pano_single_map_build(inW, inH, 320, 180, table.data(), w, h, rotation, 190.0, 175.0f);
        Bytes out(size_t(w) * h * 3 / 2);
        pano_single_map_apply(in.data(), inW, inH, out.data(), w, h, table.data());
        double sum = 0;
        long n = 0;
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
                double theta = 0, psi = 0;
                if (rotation == 0 || rotation == 180) {
                    theta = rotation == 0 ? i * l : M_PI - i * l;
                    psi = rotation == 0 ? -j * l : j * l;
                } else {
                    const double lambda = rotation == 90 ? -M_PI + j * l : M_PI - j * l;
                    const double p = rotation == 90 ? M_PI - i * l : i * l;
                    theta = std::acos(std::sin(p) * std::cos(lambda));
                    psi = std::atan2(std::cos(p), std::sin(p) * std::sin(lambda));
                }
                if (table[size_t(i * w + j) * 2] < 0 || theta > 93.0 * M_PI / 180.0 || theta < 0.02)
                    continue;
                uint8_t v[4];
                mediagen::patternAt(psi, theta, v);
                sum += std::abs(int(out[size_t(i * w + j)]) - int(v[0]));
                ++n;
            }
        }
        ASSERT_GT(n, 1000);
        EXPECT_LT(sum / double(n), 2.0);
    }
}

// A rendered 640 x 320 picture composed into a 320 x 160 thumbnail shows the pattern.
TEST(WarpGeometry, ComposedThumbnailMatchesThePattern)
{
    const PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    const Bytes in = mediagen::renderDualFisheye(cal, 640, 320, PANO_PIXEL_RGBA);
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(cal);
    const Bytes record = mediagen::buildRecord(spec);
    Bytes out(320 * 160 * 4);
    ASSERT_EQ(pano_compose_from_buffer(record.data(), int(record.size()), 640, 320, in.data(), out.data(), 320, 160),
              PANO_OK);
    const Bytes expected = mediagen::renderPanorama(320, 160, PANO_PIXEL_RGBA, 0);
    double sum = 0;
    long n = 0;
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (std::abs(x - 80) <= 24 || std::abs(x - 240) <= 24)
                continue;  // ramps (D = 8 at this size) plus margins
            for (int b = 0; b < 4; ++b) {
                const size_t i = size_t(y * 320 + x) * 4 + size_t(b);
                sum += std::abs(out[i] - expected[i] * 65025.0 / 65536.0);
                ++n;
            }
        }
    }
    EXPECT_LT(sum / double(n), 2.0);
}

}  // namespace
