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

Error compare(const Case &c)
{
    const int outH = c.outW / 2, inW = c.outW, inH = outH;
    PanoCalibration cal = mediagen::defaultCalibration(c.curve, c.fov);
    mediagen::setIdentitySeamLines(cal, c.seam);
    const bool pole = c.rotation == 90 || c.rotation == 270;
    const Bytes in = mediagen::renderDualFisheye(cal, inW, inH, c.format,
                                                 pole ? mediagen::FactorLayout::PoleAxis : mediagen::FactorLayout::HorizonAxis);
    PanoWarpMap *m = pano_dual_map_create(&cal, inW, inH, c.outW, outH, c.format, c.rotation, 0);
    EXPECT_NE(m, nullptr);
    Error e;
    if (!m)
        return e;
    Bytes out(pano_frame_size(c.format, c.outW, outH));
    pano_dual_map_apply(m, in.data(), out.data());
    const int D = pole ? 2 * m->table_height - outH : m->table_width - outH;
    const int B = (std::min(D, c.format == PANO_PIXEL_YUV420 || pole ? 48 : 80) & ~1) / 2;
    pano_dual_map_destroy(m);
    const Bytes expected = mediagen::renderPanorama(c.outW, outH, c.format, c.rotation);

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

void check(const Case &c)
{
    SCOPED_TRACE(testing::Message() << "format " << c.format << " rotation " << c.rotation << " curve " << c.curve
                                    << " fov " << c.fov << " seam " << c.seam << " width " << c.outW);
    const Error e = compare(c);
    ASSERT_GT(e.lumaCount, 0);
    if (std::getenv("WARP_GEOMETRY_VERBOSE"))
        std::printf("mean luma %.3f chroma %.3f\n", e.luma / double(e.lumaCount), e.chromaCount ? e.chroma / double(e.chromaCount) : 0.0);
    EXPECT_LT(e.luma / double(e.lumaCount), 2.0);
    if (e.chromaCount) {
        EXPECT_LT(e.chroma / double(e.chromaCount), 3.0);
    }
}

// Every format at every rotation.
TEST(WarpGeometry, FormatsAndRotations)
{
    for (int format : {0, 1, 2, 3})
        for (int rotation : {0, 90, 180, 270})
            check({format, rotation, 0, 190.0f, 0, 320});
}

// Every curve at both fovs, with and without identity seam lines.
TEST(WarpGeometry, CurvesFovsAndSeamLines)
{
    for (uint32_t curve : {0u, 1u, 2u})
        for (float fov : {190.0f, 200.0f})
            for (int seam : {0, 6})
                check({PANO_PIXEL_RGBA, seam ? 270 : 0, curve, fov, seam, 320});
}

// The export size.
TEST(WarpGeometry, FullSize)
{
    check({PANO_PIXEL_YUV420, 0, 1, 200.0f, 6, 1920});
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
