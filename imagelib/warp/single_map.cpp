// Single-lens remap: table build (curve 0 in single precision) and the 8.8 fixed-point apply.
#include <pano/lens_model.h>
#include <pano/single_map.h>

#include "warp/worker_pool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

namespace {

// The radius returned for a negative, NaN or too large angle; it is far larger than any frame, so
// store's bounds test rejects points built from it.
constexpr float kOutside = 1e8f;

// A single-precision copy of curve 0; the interpolation below relies on its angles rising from
// entry to entry.
struct Curve32 {
    std::array<float, PANO_LENS_CURVE_ENTRIES> angles;
    std::array<float, PANO_LENS_CURVE_ENTRIES> radii;
};

const Curve32 &curve0f()
{
    // Built once on the first call and converted to float once; later calls return the same copy.
    static const Curve32 curve = [] {
        Curve32 c{};
        const PanoLensCurve d = pano_lens_curve(0);
        for (int i = 0; i < PANO_LENS_CURVE_ENTRIES; ++i) {
            c.angles[size_t(i)] = float(d.angles[i]);
            c.radii[size_t(i)] = float(d.radii[i]);
        }
        return c;
    }();
    return curve;
}

// Stores the source point as 8.8 fixed point, or (-1, -1) when it leaves the frame. The test runs
// in floating point first, so huge radii and NaN never reach an integer conversion.
void store(int32_t *entry, float x, float y, float xLimit, float yLimit)
{
    const float xs = x * 256.0f;
    const float ys = y * 256.0f;
    // The negated test sends NaN to (-1, -1) too. The bounds reach one unit of 1/256 pixel past
    // each edge: x = -0.003 gives xs = -0.768, which truncates to column 0. A point 0.003 past the
    // last column truncates to xLimit, the last column with fraction 0.
    if (!(xs > -1.0f && xs < xLimit + 1.0f && ys > -1.0f && ys < yLimit + 1.0f)) {
        entry[0] = -1;
        entry[1] = -1;
        return;
    }
    entry[0] = int32_t(xs);
    entry[1] = int32_t(ys);
}

}  // namespace

float pano_lens_curve_radius(float angle, float scale)
{
    const Curve32 &c = curve0f();
    const int n = PANO_LENS_CURVE_ENTRIES;
    // `!(angle >= 0.0f)` also catches NaN, which fails every ordered comparison.
    if (!(angle >= 0.0f) || angle > c.angles[size_t(n - 1)])
        return kOutside;
    // A linear search for the last entry whose angle is at most `angle`. Because `angle` is at
    // most the last angle, k ends within [0, n-1].
    int k = 0;
    while (k + 1 < n && c.angles[size_t(k + 1)] <= angle)
        ++k;
    // A window of five entries around k, moved inward at the ends: k of 0 or 1 gives start 0, k of
    // n-2 or n-1 gives start n-5, and k = 7 gives entries 5 to 9. This needs at least five curve
    // entries.
    const int start = k < 2 ? 0 : (k > n - 3 ? n - 5 : k - 2);
    float sum = 0;
    // Lagrange interpolation through the five points: each radius is weighted by the product over
    // the other nodes of (angle - a_j) / (a_i - a_j).
    for (int i = start; i < start + 5; ++i) {
        float term = c.radii[size_t(i)];
        for (int j = start; j < start + 5; ++j) {
            if (j != i)
                term *= (angle - c.angles[size_t(j)]) / (c.angles[size_t(i)] - c.angles[size_t(j)]);
        }
        sum += term;
    }
    return sum * scale;
}

namespace {

// Rows [i0, i1) of a table. The accumulated angles come from per-row and per-column tables filled
// in the order a single pass accumulates them, so every band sees the values that pass would.
struct SingleAxes {
    std::vector<float> row;       // rotations 0/180: theta per row; 90/270: the polar angle p
    std::vector<float> rowRadius;  // rotations 0/180: the curve radius times scale per row
    std::vector<float> cosCol, sinCol;  // per column: of phi (0/180) or of lambda (90/270)
};

// Writes only rows [i0, i1), two int32 per output pixel, so bands on different threads never write
// the same entries.
void buildSingleRows(const SingleAxes &a, int cx, int cy, int32_t *table, size_t w, int rotation, float radius,
                     float scale, float xLimit, float yLimit, int i0, int i1)
{
    const float pi = 3.14159265f;
    const float twoPi = float(2.0 * 3.1415926535898);
    for (int i = i0; i < i1; ++i) {
        int32_t *row = table + size_t(i) * w * 2;
        if (rotation == 0 || rotation == 180) {
            const float R = a.rowRadius[size_t(i)];
            // The negated test also fills the row when R is NaN. A row whose radius reaches
            // `radius` or beyond is left all (-1, -1).
            if (!(radius > R)) {
                std::fill(row, row + w * 2, -1);
                continue;
            }
            for (size_t j = 0; j < w; ++j)
                store(row + 2 * j, float(cx) + R * a.cosCol[j], float(cy) + R * a.sinCol[j], xLimit, yLimit);
            continue;
        }
        const float p = a.row[size_t(i)];
        // Keeps s at least 0.0001 away from zero with its sign; an exact 0 becomes +0.0001.
        float s = std::sin(p);
        if (s >= 0 && s < 0.0001f)
            s = 0.0001f;
        else if (s < 0 && s > -0.0001f)
            s = -0.0001f;
        const float cp = std::cos(p);
        for (size_t j = 0; j < w; ++j) {
            float c = a.cosCol[j];
            // Unlike s, an exact 0 here stays 0; only small nonzero values are pushed out to
            // ±0.0001.
            if (c > 0 && c < 0.0001f)
                c = 0.0001f;
            else if (c < 0 && c > -0.0001f)
                c = -0.0001f;
            const float theta = std::acos(std::clamp(s * c, -1.0f, 1.0f));
            const float v = s * a.sinCol[j];
            const float psi0 = std::asin(cp / std::sqrt(cp * cp + v * v));
            float psi = psi0;
            // Unfolds asin's [-pi/2, pi/2] into the full circle from the signs of v and cp. The
            // wrap that follows leaves psi in [-pi, pi).
            if (v < 0)
                psi = pi - psi0;
            else if (v > 0 && cp < 0)
                psi = psi0 + twoPi;
            if (psi >= pi)
                psi -= twoPi;
            const float R = pano_lens_curve_radius(theta, 1.0f) * scale;
            store(row + 2 * j, float(cx) + R * std::cos(psi), float(cy) + R * std::sin(psi), xLimit, yLimit);
        }
    }
}

}  // namespace

void pano_single_map_build(int in_width, int in_height, int cx, int cy, int32_t *table,
                           int out_width, int out_height, int rotation, double fov, float radius)
{
    pano_single_map_build_threads(in_width, in_height, cx, cy, table, out_width, out_height, rotation, fov, radius,
                                  1);
}

void pano_single_map_build_threads(int in_width, int in_height, int cx, int cy, int32_t *table,
                                   int out_width, int out_height, int rotation, double /*fov*/, float radius,
                                   int threads)
{
    // Out-of-range sizes or a null table return without writing anything.
    if (!table || out_width < 1 || out_width > PANO_SINGLE_MAP_MAX_WIDTH || out_height < 1 ||
        out_height > PANO_SINGLE_MAP_MAX_WIDTH)
        return;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return;
    const float pi = 3.14159265f;
    const float twoPi = float(2.0 * 3.1415926535898);
    // One angular step per output pixel, shared by rows and columns. With out_width 3840, l ≈
    // 0.001636 rad, and 1920 rows then span pi.
    const float l = float(2.0 * 3.1415926535898 / out_width);
    const float scale = radius / PANO_SINGLE_LENS_EDGE_RADIUS;
    // The last input column in 8.8 fixed point. For in_width 1920 this is 1919 · 256 = 491264.
    const float xLimit = float(in_width - 1) * 256.0f;
    const float yLimit = float(in_height - 1) * 256.0f;
    const size_t w = size_t(out_width), h = size_t(out_height);

    SingleAxes a;
    try {
        a.row.resize(h);
        a.cosCol.resize(w);
        a.sinCol.resize(w);
        if (rotation == 0 || rotation == 180) {
            // Rotation 0: the lens axis at the top row; 180: at the bottom row.
            a.rowRadius.resize(h);
            float theta = rotation == 0 ? 0.0f : pi;
            for (size_t i = 0; i < h; ++i, theta += rotation == 0 ? l : -l)
                a.rowRadius[i] = pano_lens_curve_radius(theta, 1.0f) * scale;
            // Rotation 0 runs phi down from 2pi and rotation 180 runs it up from 0, so the two
            // mirror the column direction.
            float phi = rotation == 0 ? twoPi : 0.0f;
            for (size_t j = 0; j < w; ++j, phi += rotation == 0 ? -l : l) {
                a.cosCol[j] = std::cos(phi);
                a.sinCol[j] = std::sin(phi);
            }
        } else {
            // Rotations 90 and 270: the lens axis on the horizon.
            float p = rotation == 90 ? pi : 0.0f;
            for (size_t i = 0; i < h; ++i, p += rotation == 90 ? -l : l)
                a.row[i] = p;
            // out_width · l is 2pi, so lambda starts at -pi (rotation 90, rising) or +pi (rotation
            // 270, falling).
            float lambda = rotation == 90 ? -float(out_width) * l / 2 : float(out_width) * l / 2;
            for (size_t j = 0; j < w; ++j, lambda += rotation == 90 ? l : -l) {
                a.cosCol[j] = std::cos(lambda);
                a.sinCol[j] = std::sin(lambda);
            }
        }
    } catch (const std::bad_alloc &) {
        return;  // the table stays as it was, as for a rotation it does not know
    }
    // About eight bands per thread, never more bands than rows. For out_height 100 and 3 threads:
    // bands = 24, perBand = ceil(100/24) = 5. The call below then runs ceil(100/5) = 20 bands,
    // because the rounding-up leaves the last four empty.
    const int n = std::clamp(threads, 1, 64);
    const int bands = std::clamp(8 * n, 1, out_height);
    const int perBand = (out_height + bands - 1) / bands;
    pano::parallelFor((out_height + perBand - 1) / perBand, n, [&](int band) {
        const int i0 = band * perBand;
        buildSingleRows(a, cx, cy, table, w, rotation, radius, scale, xLimit, yLimit, i0,
                        std::min(out_height, i0 + perBand));
    });
}

void pano_single_map_apply(const uint8_t *in, int in_width, int in_height, uint8_t *out,
                           int out_width, int out_height, const int32_t *table)
{
    // Input and output are planar 4:2:0: a Y plane, then U and V planes of floor(w/2) x
    // floor(h/2). The table must hold out_width · out_height entries as the build writes them.
    if (!in || !out || !table || in_width < 2 || in_height < 2 || out_width < 1 || out_height < 1)
        return;
    const size_t iw = size_t(in_width), ih = size_t(in_height);
    const size_t icw = iw / 2, ich = ih / 2;
    const uint8_t *inU = in + iw * ih;
    const uint8_t *inV = inU + icw * ich;
    const size_t ow = size_t(out_width), oh = size_t(out_height);
    const size_t ocw = ow / 2, och = oh / 2;
    uint8_t *outU = out + ow * oh;
    uint8_t *outV = outU + ocw * och;

    auto luma = [&](const int32_t *e) -> uint8_t {
        if (e[0] < 0 || e[1] < 0)
            return 0;
        const size_t x = size_t(e[0] >> 8), y = size_t(e[1] >> 8);
        const int fx = e[0] & 255, fy = e[1] & 255;
        // The neighbour on the last column or row carries weight 0; clamp it to stay in the plane.
        const size_t x1 = std::min(x + 1, iw - 1), y1 = std::min(y + 1, ih - 1);
        const int p00 = in[y * iw + x], p01 = in[y * iw + x1];
        const int p10 = in[y1 * iw + x], p11 = in[y1 * iw + x1];
        // The four weights sum to 65536, and 0x8000 rounds. For p00 = 100, p01 = 200, fx = 128, fy
        // = 0: 38400 · 256 = 9830400, plus 32768, shifted right by 16, gives 150.
        return uint8_t(((p00 * (256 - fx) + p01 * fx) * (256 - fy) + (p10 * (256 - fx) + p11 * fx) * fy + 0x8000) >> 16);
    };
    for (size_t i = 0; i < oh; i += 2) {
        for (size_t j = 0; j < ow; j += 2) {
            for (size_t di = 0; di < 2 && i + di < oh; ++di) {
                for (size_t dj = 0; dj < 2 && j + dj < ow; ++dj) {
                    const size_t k = (i + di) * ow + j + dj;
                    out[k] = luma(table + 2 * k);
                }
            }
            if (i / 2 >= och || j / 2 >= ocw)
                continue;
            // The nearest chroma sample is the one under the block's top-left entry. It is clamped
            // for odd input sizes: with in_width 1919, icw = 959, so x = 1918 maps to 959 and is
            // clamped to 958.
            const int32_t *e = table + 2 * (i * ow + j);
            uint8_t u = 128, v = 128;
            if (e[0] >= 0 && e[1] >= 0) {
                const size_t cx = std::min(size_t(e[0] >> 8) / 2, icw - 1);
                const size_t cy = std::min(size_t(e[1] >> 8) / 2, ich - 1);
                u = inU[cy * icw + cx];
                v = inV[cy * icw + cx];
            }
            outU[(i / 2) * ocw + j / 2] = u;
            outV[(i / 2) * ocw + j / 2] = v;
        }
    }
}
