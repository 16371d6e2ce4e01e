// The enhancer's luma noise filter: in flat areas each pixel takes a range-weighted mean of a
// quarter-size copy of the picture around its 4 x 4 tile; edges (strong 5 x 5 gradients) keep
// their value.
#include "enhance_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {
// The window reaches up to 7 x 7 coarse samples, from tx - 3 to tx + 3 and from ty - 3 to ty + 3,
// clipped at the coarse borders.
constexpr int kWindowRadius = 3;    // coarse samples around the tile
constexpr int kGradientLimit = 25;  // a gradient of 2 x 25 or more keeps the pixel
}  // namespace

// Fills weights[d] = floor(1024 · exp(-0.08 d)) for a value difference d. For example, d = 0 gives
// 1024 and d = 10 gives 460, and from d = 87 on the weight is 0, so very different samples drop
// out of the mean.
void pano_denoise_range_weights(int32_t weights[256])
{
    for (int d = 0; d < 256; ++d)
        weights[d] = int32_t(std::floor(1024.0 * std::exp(-0.01 * 8.0 * double(d))));
}

// Weighted mean of the coarse samples around tile (tx, ty), each weighted by its closeness to the
// pixel value v, so samples across a brightness step count little.
int pano_denoise_range_mean(const uint8_t *coarse, int coarseWidth, int coarseHeight, int tx, int ty, int v,
                            const int32_t weights[256])
{
    // Clipping keeps the window inside the coarse picture, so border tiles average fewer samples.
    const int r0 = std::max(ty - kWindowRadius, 0), r1 = std::min(ty + kWindowRadius, coarseHeight - 1);
    const int c0 = std::max(tx - kWindowRadius, 0), c1 = std::min(tx + kWindowRadius, coarseWidth - 1);
    int64_t n = 0, s = 0;
    for (int r = r0; r <= r1; ++r) {
        const uint8_t *row = coarse + size_t(r) * size_t(coarseWidth);
        for (int c = c0; c <= c1; ++c) {
            const int q = row[c];
            // |q - v| is 0 to 255, always a valid index into the 256 weights.
            const int32_t w = weights[std::abs(q - v)];
            n += w;
            s += int64_t(q) * w;
        }
    }
    // Adding n / 2 + 1 rounds halves up: samples 100 and 101 at weight 1024 give n = 2048 and s =
    // 206848, and (206848 + 1025) / 2048 = 101. max(n, 1) keeps the division defined when every
    // weight is 0.
    return int((s + n / 2 + 1) / std::max<int64_t>(n, 1));
}

namespace {

// Signs of the four directional sums over a full 5 x 5 window (r, c from its top-left corner).
struct GradientMasks {
    // Each array holds -1, 0 or +1 per window position. v splits at the middle row and h at the
    // middle column. d splits at the main diagonal, with the part below it positive, and a at the
    // anti-diagonal, with the part below and right positive.
    int8_t v[25], h[25], d[25], a[25];
    // The member initialisers zero the arrays first, as a constexpr constructor needs, so kMasks
    // is built at compile time.
    constexpr GradientMasks() : v(), h(), d(), a()
    {
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 5; ++c) {
                const int k = r * 5 + c;
                v[k] = int8_t(r > 2 ? 1 : (r < 2 ? -1 : 0));
                h[k] = int8_t(c > 2 ? 1 : (c < 2 ? -1 : 0));
                d[k] = int8_t(c < r ? 1 : (c > r ? -1 : 0));
                a[k] = int8_t(r + c > 4 ? 1 : (r + c < 4 ? -1 : 0));
            }
    }
};
constexpr GradientMasks kMasks;

// The same sums for a window away from the borders, without per-sample branches.
int interiorGradient(const uint8_t *luma, size_t width, int y, int x)
{
    int vertical = 0, horizontal = 0, diagonal = 0, anti = 0;
    for (int r = 0; r < 5; ++r) {
        const uint8_t *row = luma + size_t(y - 2 + r) * width + size_t(x - 2);
        for (int c = 0; c < 5; ++c) {
            const int q = row[c], k = r * 5 + c;
            vertical += kMasks.v[k] * q;
            horizontal += kMasks.h[k] * q;
            diagonal += kMasks.d[k] * q;
            anti += kMasks.a[k] * q;
        }
    }
    // The result is the largest absolute directional difference: rows 0 and 1 at 0 with rows 3 and
    // 4 at 100 give vertical = 1000, far past the edge limit.
    return std::max(std::max(std::abs(vertical), std::abs(horizontal)), std::max(std::abs(diagonal), std::abs(anti)));
}

}  // namespace

// Returns the strongest of four directional differences over the 5 x 5 window centred on (x, y);
// the caller treats 50 or more as an edge.
int pano_denoise_gradient(const uint8_t *luma, int width, int height, int y, int x)
{
    // Here the window is whole, and the fixed masks give the same sums as the loop below with mr =
    // mc = 2.
    if (y >= 2 && y + 2 < height && x >= 2 && x + 2 < width)
        return interiorGradient(luma, size_t(width), y, x);
    const int r0 = std::max(y - 2, 0), r1 = std::min(y + 2, height - 1);
    const int c0 = std::max(x - 2, 0), c1 = std::min(x + 2, width - 1);
    // Near a border the window is clipped and split at its own middle. At (0, 0) it covers rows
    // and columns 0 to 2 with mr = mc = 1. With four rows (r1 - r0 = 3) mr is 1, so row 0 counts
    // negative and rows 2 and 3 positive.
    const int mr = (r1 - r0) / 2, mc = (c1 - c0) / 2;
    int vertical = 0, horizontal = 0, diagonal = 0, anti = 0;
    for (int r = 0; r <= r1 - r0; ++r) {
        const uint8_t *row = luma + size_t(r0 + r) * size_t(width) + c0;
        for (int c = 0; c <= c1 - c0; ++c) {
            const int q = row[c];
            vertical += r > mr ? q : (r < mr ? -q : 0);
            horizontal += c > mc ? q : (c < mc ? -q : 0);
            diagonal += c < r ? q : (c > r ? -q : 0);
            anti += r + c > 4 ? q : (r + c < 4 ? -q : 0);
        }
    }
    return std::max(std::max(std::abs(vertical), std::abs(horizontal)), std::max(std::abs(diagonal), std::abs(anti)));
}

// Mixes the original value v with the range mean s by the gradient g, giving v the weight (512 g /
// 25)² over 2^20. So g = 0 gives s, and g = 25 gives a = 512, three quarters s plus one quarter v.
int pano_denoise_blend(int v, int s, int g)
{
    // This is the same edge test as the caller's, and it keeps a at most 1023 below, so weight
    // stays under 2^20.
    if (512 * g >= kGradientLimit * 1024)
        return v;
    const int64_t a = (512 * g) / kGradientLimit;
    const int64_t weight = a * a;  // below 2^20
    const int64_t mixed = (((int64_t(1) << 20) - weight) * s + weight * v + 1024) >> 20;
    // The clamp bounds the result to a byte.
    return int(std::min<int64_t>(mixed, 255));
}

// Returns -1 for null buffers, empty or too small pictures, or a failed allocation or resize, and
// 0 once every pixel of dst is written.
int pano_enhance_denoise(const uint8_t *src, uint8_t *dst, int width, int height)
{
    if (!src || !dst || width < 1 || height < 1)
        return -1;
    // The coarse copy is a quarter size rounded down to even: width 30 gives 7, then 6. Sides
    // under 8 pixels give less than 2 and are refused.
    const int sw = (width / 4) & ~1, sh = (height / 4) & ~1;
    if (sw < 2 || sh < 2)
        return -1;
    std::vector<uint8_t> coarse;
    if (!pano::enhanceAllocVector(coarse, size_t(sw) * size_t(sh)))
        return -1;
    if (pano_resize_gray(src, width, height, coarse.data(), sw, sh) != 0)
        return -1;
    int32_t weights[256];
    pano_denoise_range_weights(weights);

    const size_t w = size_t(width);
    const uint8_t *coarseData = coarse.data();
    // Bands of whole tile rows are independent: each pixel reads only the source and the coarse copy.
    pano::enhanceRunBands(height, 4, size_t(width) * size_t(height), [&](int firstRow, int lastRow) {
        // The range mean depends only on the tile and the value: remember it per tile.
        int cacheValue[16], cacheMean[16];
        for (int y0 = firstRow; y0 < lastRow; y0 += 4) {
            for (int x0 = 0; x0 < width; x0 += 4) {
                // Each 4 x 4 tile maps to one coarse position; the range mean clips windows that
                // reach past the coarse edge.
                const int ty = y0 / 4, tx = x0 / 4;
                // The cache starts empty for each tile. A tile has at most 16 pixels, so at most
                // 16 distinct values fill it.
                int cached = 0;
                // Tiles on the right and bottom edges may be partial.
                for (int y = y0; y < std::min(y0 + 4, height); ++y) {
                    for (int x = x0; x < std::min(x0 + 4, width); ++x) {
                        const int v = src[size_t(y) * w + size_t(x)];
                        const int g = pano_denoise_gradient(src, width, height, y, x);
                        // Edge pixels are copied unchanged and skip the range mean entirely.
                        if (512 * g >= kGradientLimit * 1024) {
                            dst[size_t(y) * w + size_t(x)] = uint8_t(v);
                            continue;
                        }
                        // -1 marks a miss, since a range mean is never negative.
                        int s = -1;
                        for (int k = 0; k < cached; ++k)
                            if (cacheValue[k] == v) {
                                s = cacheMean[k];
                                break;
                            }
                        if (s < 0) {
                            s = pano_denoise_range_mean(coarseData, sw, sh, tx, ty, v, weights);
                            cacheValue[cached] = v;
                            cacheMean[cached] = s;
                            ++cached;
                        }
                        dst[size_t(y) * w + size_t(x)] = uint8_t(pano_denoise_blend(v, s, g));
                    }
                }
            }
        }
    });
    return 0;
}
