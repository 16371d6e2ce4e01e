// Warp maps against the independent forward renderer: a dual-fisheye picture rendered from a
// pattern on the sphere must warp back into that pattern, for every format, rotation, curve, fov,
// seam-line construction and size, away from the seams; and each map's source positions, ramps
// included, must see through the renderer's camera the directions their output pixels show. The
// same pixel comparison for the single-lens remap.
#include <pano/compose.h>
#include <pano/single_map.h>
#include <pano/warp_map.h>

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <ostream>
#include <vector>

namespace {

using mediagen::Bytes;

// One group of the cross-product: a size, a lens curve, a fov, a rotation and the seam-line
// constructions (0: no seam lines, else n identity lines). The group's source picture serves its
// constructions and all four formats.
struct Group {
    int width;
    uint32_t curve;
    float fov;
    int rotation;
    std::vector<int> seams;
};

void PrintTo(const Group &g, std::ostream *os)
{
    *os << g.width << "x" << g.width / 2 << " curve " << g.curve << " fov " << g.fov << " rotation " << g.rotation;
}

struct Case {
    int format, seam;  // seam 0: no seam lines, else n identity lines
};

constexpr int kFormats[] = {PANO_PIXEL_YUV420, PANO_PIXEL_RGB24, PANO_PIXEL_RGBA32, PANO_PIXEL_RGBA};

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

// Sums of absolute differences in integers: luma and packed bytes scaled by 65536 against the
// pattern times the kernels' gain 65025 (exact, where a mean of doubles would round), chroma as
// they stand.
struct Error {
    int64_t luma = 0, chroma = 0;
    int64_t lumaCount = 0, chromaCount = 0;
};

// Angular errors of a map's source positions, in output pixels (pi / out_height each), per lens.
struct GeometryError {
    double sum[2] = {0, 0}, max[2] = {0, 0};
    int64_t count[2] = {0, 0};
    int64_t outside = 0;  // source positions the renderer's camera places outside both circles
    int64_t clamped = 0;  // entries held at the frame's edge (the last pair of rows or columns)
};

class GeometryGroup {
public:
    GeometryGroup(int width, uint32_t curve, float fov, int rotation)
        : w_(width), h_(width / 2), curve_(curve), fov_(fov), rotation_(rotation),
          camera_(mediagen::defaultCalibration(curve, fov), width,
                  poleAxis(rotation) ? mediagen::FactorLayout::PoleAxis : mediagen::FactorLayout::HorizonAxis),
          panorama_(width, width / 2, rotation)
    {
        // The renderer draws the lens geometry only: identity seam lines move nothing, so one
        // picture serves both constructions.
        const PanoCalibration cal = mediagen::defaultCalibration(curve, fov);
        const Bytes rgba = mediagen::renderDualFisheye(
            cal, w_, h_, PANO_PIXEL_RGBA,
            poleAxis(rotation) ? mediagen::FactorLayout::PoleAxis : mediagen::FactorLayout::HorizonAxis);
        for (int format : kFormats)
            sources_[format] = repack(rgba, w_, h_, format);
        pattern_ = mediagen::renderPanorama(w_, h_, PANO_PIXEL_RGBA, rotation);
    }

    void check(const Case &c)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " rotation " << rotation_ << " curve "
                                        << curve_ << " fov " << fov_ << " seam " << c.seam << " width " << w_);
        GeometryError g;
        const Error e = compare(c, g);
        ASSERT_GT(e.lumaCount, 0);
        const double luma = double(e.luma) / 65536.0 / double(e.lumaCount);
        const double chroma = e.chromaCount ? double(e.chroma) / double(e.chromaCount) : 0.0;
        if (std::getenv("WARP_GEOMETRY_VERBOSE"))
            std::printf("format %d rotation %d curve %u fov %.0f seam %d width %d: mean luma %.3f chroma %.3f\n",
                        c.format, rotation_, curve_, double(fov_), c.seam, w_, luma, chroma);
        EXPECT_LT(e.luma, 2 * 65536 * e.lumaCount) << "mean " << luma;
        if (e.chromaCount) {
            EXPECT_LT(e.chroma, 3 * e.chromaCount) << "mean " << chroma;
        }
        for (int lens = 0; lens < 2; ++lens) {
            const double mean = g.count[lens] ? g.sum[lens] / double(g.count[lens]) : 0.0;
            if (std::getenv("WARP_GEOMETRY_VERBOSE"))
                std::printf("  lens %d: %lld positions, angle error mean %.4f max %.4f px\n", lens + 1,
                            static_cast<long long>(g.count[lens]), mean, g.max[lens]);
            // Measured, ramps included: at most 0.035 px (the horizontal builder's guard at the
            // poles), 0.003 px on average (the 8-bit fractions).
            EXPECT_GT(g.count[lens], int64_t(w_) * h_ / 16) << "lens " << lens + 1;
            EXPECT_LE(g.max[lens], 0.1) << "lens " << lens + 1;
            EXPECT_LE(mean, 0.02) << "lens " << lens + 1;
        }
        EXPECT_EQ(g.outside, 0);
        EXPECT_LT(g.clamped, (g.count[0] + g.count[1]) / 20);
        if (std::getenv("WARP_GEOMETRY_VERBOSE"))
            std::printf("  %lld entries at the frame's edge\n", static_cast<long long>(g.clamped));
    }

private:
    // Warps the source in `c.format` and compares every pixel with the pattern turned for the
    // rotation (RGBA), away from the seams (ramps plus 8 columns or rows).
    Error compare(const Case &c, GeometryError &g)
    {
        PanoCalibration cal = mediagen::defaultCalibration(curve_, fov_);
        mediagen::setIdentitySeamLines(cal, c.seam);
        PanoWarpMap *m = pano_dual_map_create(&cal, w_, h_, w_, h_, c.format, rotation_, 0);
        EXPECT_NE(m, nullptr);
        Error e;
        if (!m)
            return e;
        // One output buffer per format, cleared before every apply so a pixel the kernels skip
        // never shows an earlier case's result.
        Bytes &out = outputs_[c.format];
        out.assign(pano_frame_size(c.format, w_, h_), 0);
        pano_dual_map_apply(m, sources_[c.format].data(), out.data());
        measureGeometry(m, c.format, g);
        const bool pole = poleAxis(rotation_);
        const int D = pole ? 2 * m->table_height - h_ : m->table_width - h_;
        const int B = (std::min(D, c.format == PANO_PIXEL_YUV420 || pole ? 48 : 80) & ~1) / 2;
        pano_dual_map_destroy(m);

        const int margin = B + 8;
        auto nearSeam = [&](int x, int y) {
            if (pole)
                return std::abs(y - h_ / 2) <= margin;
            return std::abs(x - h_ / 2) <= margin || std::abs(x - 3 * h_ / 2) <= margin;
        };
        const size_t W = size_t(w_), H = size_t(h_);
        const bool yuv = c.format == PANO_PIXEL_YUV420;
        const size_t bpp = yuv ? 1 : c.format == PANO_PIXEL_RGB24 ? 3 : 4;
        const size_t stride = yuv ? W : out.size() / H;
        const size_t uPlane = W * H, vPlane = uPlane + (W / 2) * ((H + 1) / 2);
        for (int y = 0; y < h_; ++y) {
            const uint8_t *row = &out[size_t(y) * stride];
            const uint8_t *expected = &pattern_[size_t(y) * W * 4];
            for (int x = 0; x < w_; ++x) {
                if (nearSeam(x, y))
                    continue;
                for (size_t b = 0; b < bpp; ++b) {
                    e.luma += std::abs(int64_t(row[size_t(x) * bpp + b]) * 65536 -
                                       int64_t(expected[size_t(x) * 4 + b]) * 65025);
                    ++e.lumaCount;
                }
                if (yuv && x % 2 == 0 && y % 2 == 0) {
                    // Chroma of the 2 x 2 block against the pattern at its top-left pixel.
                    const size_t ci = size_t(y / 2) * (W / 2) + size_t(x / 2);
                    e.chroma += std::abs(int(out[uPlane + ci]) - int(expected[size_t(x) * 4 + 1]));
                    e.chroma += std::abs(int(out[vPlane + ci]) - int(expected[size_t(x) * 4 + 2]));
                    e.chromaCount += 2;
                }
            }
        }
        return e;
    }

    // The map itself, against the renderer's camera: an output pixel reads one table entry, two
    // in a ramp (one per lens), and the camera turns each entry's source position
    // (x + wx1 / 255, y + wy1 / 255) back into a direction; that must be the direction the pixel
    // shows in the panorama. The pixel comparison above cannot see a small shift of the whole map
    // (the pattern varies slowly: 20 px at the export size still passes it), a half-pixel or
    // off-by-one error, nor anything inside the ramps; this check can.
    // A map of format f checks rows f, f + 4, ...: the four formats' maps share their lens tables
    // and their column plans differ only between YUV and packed, so together they cover every
    // entry, and each map every column of its plan, at a quarter of the cost.
    void measureGeometry(const PanoWarpMap *m, int format, GeometryError &g) const
    {
        const bool horizontal = m->rotation == PANO_ROTATION_0 || m->rotation == PANO_ROTATION_180;
        const PanoWarpEntry *tables[2] = {m->first_table, m->second_table};
        const size_t tw = size_t(m->table_width);
        const double pixel = M_PI / h_;
        const int half = m->in_width / 2;
        auto measure = [&](const PanoWarpEntry &e, int x, int y) {
            // The builders hold positions past the last row or column pair of the frame (or
            // before the first) at its edge: the lens circle leaves the frame there.
            const int lx = e.x >= half ? e.x - half : e.x;
            const bool edgeX = e.wx1 == 0 && (lx == 0 || lx == half - 2);
            const bool edgeY = e.wy1 == 0 && (e.y == 0 || e.y == m->in_height - 2);
            if (edgeX || edgeY) {
                ++g.clamped;
                return;
            }
            double seen[3], shown[3];
            if (!camera_.direction(e.x + e.wx1 / 255.0, e.y + e.wy1 / 255.0, seen)) {
                ++g.outside;
                return;
            }
            panorama_.direction(x, y, shown);
            const double dx = seen[0] - shown[0], dy = seen[1] - shown[1], dz = seen[2] - shown[2];
            const double chord = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double angle = 2 * std::asin(std::min(1.0, chord / 2)) / pixel;
            const int lens = e.x >= half ? 1 : 0;
            g.sum[lens] += angle;
            g.max[lens] = std::max(g.max[lens], angle);
            ++g.count[lens];
        };
        for (int y = format; y < h_; y += 4) {
            for (int x = 0; x < w_; ++x) {
                const PanoWarpPlan &p = m->plan[horizontal ? x : y];
                const size_t ia = horizontal ? size_t(y) * tw + size_t(p.ia) : size_t(p.ia) * tw + size_t(x);
                measure(tables[p.a][ia], x, y);
                if (p.ramp) {
                    const size_t ib = horizontal ? size_t(y) * tw + size_t(p.ib) : size_t(p.ib) * tw + size_t(x);
                    measure(tables[p.b][ib], x, y);
                }
            }
        }
    }

    int w_, h_;
    uint32_t curve_;
    float fov_;
    int rotation_;
    mediagen::DualFisheyeModel camera_;
    mediagen::PanoramaModel panorama_;
    Bytes sources_[4];
    Bytes pattern_;
    Bytes outputs_[4];
};

// The groups: the whole cross-product at both sizes. Under the sanitizers, where a map's create
// costs several times more, the export size keeps one group per rotation with one seam-line
// construction each, the curves, fovs and constructions spread over them (every format, rotation,
// curve, fov and construction still appears at the export size there); the plain build checks
// every combination.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::vector<Group> groups()
{
    std::vector<Group> all;
    for (int width : {320, 1920}) {
        if (width == 1920 && kSanitized) {
            all.push_back({1920, 0u, 190.0f, 0, {0}});
            all.push_back({1920, 1u, 200.0f, 90, {6}});
            all.push_back({1920, 2u, 200.0f, 180, {6}});
            all.push_back({1920, 1u, 190.0f, 270, {0}});
            continue;
        }
        for (uint32_t curve : {0u, 1u, 2u})
            for (float fov : {190.0f, 200.0f})
                for (int rotation : {0, 90, 180, 270})
                    all.push_back({width, curve, fov, rotation, {0, 6}});
    }
    return all;
}

// Catches a wrong table, placement, curve, seam correction or kernel for any combination of
// formats, rotations, curves, fovs and seam lines, at the thumbnail size 320 x 160 and the export
// size 1920 x 960 (where D and the ramps take their real widths). One test per size, curve, fov
// and rotation, so ctest spreads them over the cores; the map's create (per case, with all its
// trigonometry) is most of the time at the export size.
class WarpGeometryGroup : public testing::TestWithParam<Group> {};

TEST_P(WarpGeometryGroup, AllFormatsAndSeamLines)
{
    const Group &g = GetParam();
    GeometryGroup group(g.width, g.curve, g.fov, g.rotation);
    for (int seam : g.seams)
        for (int format : kFormats)
            group.check({format, seam});
}

std::string groupName(const testing::TestParamInfo<Group> &info)
{
    const Group &g = info.param;
    std::string name = "W" + std::to_string(g.width) + "_Curve" + std::to_string(g.curve) + "_Fov" +
                       std::to_string(int(g.fov)) + "_Rotation" + std::to_string(g.rotation);
    if (g.seams.size() == 1)
        name += g.seams[0] ? "_SeamLines" : "_NoSeamLines";
    return name;
}

INSTANTIATE_TEST_SUITE_P(Groups, WarpGeometryGroup, testing::ValuesIn(groups()), groupName);

// The single-lens remap against the single-fisheye renderer, inside the lens, for all rotations,
// at a small size and the export size: each output pixel must show the pattern at the direction
// its rotation assigns to it.
class WarpGeometrySingleLens : public testing::TestWithParam<int> {};

TEST_P(WarpGeometrySingleLens, AllRotations)
{
    const int w = GetParam(), h = w / 2, inW = w, inH = w * 9 / 16;
    const int cx = inW / 2, cy = inH / 2;
    const float radius = float(inH) * 0.49f;
    const Bytes in = mediagen::renderSingleFisheye(cx, cy, radius, inW, inH);
    // Sines and cosines of the row and column angles i * l and j * l.
    const double l = 2 * M_PI / w;
    std::vector<double> rowSin(static_cast<size_t>(h)), rowCos(rowSin), colSin(static_cast<size_t>(w)), colCos(colSin);
    for (int i = 0; i < h; ++i)
        rowSin[size_t(i)] = std::sin(i * l), rowCos[size_t(i)] = std::cos(i * l);
    for (int j = 0; j < w; ++j)
        colSin[size_t(j)] = std::sin(j * l), colCos[size_t(j)] = std::cos(j * l);
    // Inside the lens: incidence between 0.02 rad and 93 degrees.
    const double cosMin = std::cos(93.0 * M_PI / 180.0), cosMax = std::cos(0.02);
    for (int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        std::vector<int32_t> table(size_t(w) * size_t(h) * 2);
        pano_single_map_build(inW, inH, cx, cy, table.data(), w, h, rotation, 190.0, radius);
        Bytes out(size_t(w) * size_t(h) * 3 / 2);
        pano_single_map_apply(in.data(), inW, inH, out.data(), w, h, table.data());
        double sum = 0;
        long n = 0;
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
                // The direction each rotation assigns to (j, i), in the lens's frame: x, y across
                // the picture (azimuth psi from x towards y), z along the axis away from the scene,
                // so cos(incidence) = -z.
                //   0:   incidence i l, azimuth -j l;   180: incidence pi - i l, azimuth j l.
                //   90/270: polar p and longitude lambda about the horizon, with incidence
                //   acos(sin p cos lambda) and azimuth atan2(cos p, sin p sin lambda);
                //   90: p = pi - i l, lambda = -pi + j l;   270: p = i l, lambda = pi - j l.
                const double si = rowSin[size_t(i)], ci = rowCos[size_t(i)];
                const double sj = colSin[size_t(j)], cj = colCos[size_t(j)];
                double x = 0, y = 0, z = 0;
                if (rotation == 0)
                    x = si * cj, y = -si * sj, z = -ci;
                else if (rotation == 180)
                    x = si * cj, y = si * sj, z = ci;
                else {
                    // sin p, cos p, sin lambda and cos lambda from the row's and column's.
                    const double sp = si, cp = rotation == 90 ? -ci : ci;
                    const double sl = rotation == 90 ? -sj : sj, cl = -cj;
                    x = sp * sl, y = cp, z = -sp * cl;
                }
                if (table[size_t(i) * size_t(w) * 2 + size_t(j) * 2] < 0 || -z < cosMin || -z > cosMax)
                    continue;
                uint8_t v[4];
                mediagen::patternAtDirection(x, y, z, v);
                sum += std::abs(int(out[size_t(i) * size_t(w) + size_t(j)]) - int(v[0]));
                ++n;
            }
        }
        ASSERT_GT(n, long(w) * h / 8);
        EXPECT_LT(sum / double(n), 2.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WarpGeometrySingleLens, testing::Values(640, 1920));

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
