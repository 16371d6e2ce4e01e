// The enhancer's tone mapping: a global base curve (from the black point, the share of near-white
// pixels and the mean brightness) and a local correction from the coarsest level of a luma pyramid
// and two box means of it, all folded into integer tables built once per picture.
//
// Index
//   - Box means and histogram
//   - Tone tables       target, strength, base curve, logarithms, level and back tables
//   - Enlargement       position tables and the 10-bit across/down interpolation
//   - The pass
#include "enhance_core.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {
// Passed as the detail gain e, which weights the plain logarithm of the base curve in the
// correction tables.
constexpr float kDetailGain = 0.1f;
// Passed as the strength d. The pull towards the target starts at d for dark pictures and falls to
// max(d / 2, 0.3), here 0.3.
constexpr float kStrength = 0.6f;
// Natural logarithm of 245, the value the target table reaches at index 179.
constexpr float kLogOf245 = 5.5012584f;
}  // namespace

// ---- Box means and histogram ----

int pano_enhance_box_means(const uint8_t *level, int w, int h, int box1, int box2, uint8_t *map1, uint8_t *map2,
                           int *mean)
{
    // The box means use a prefix sum table, so the level needs at least 2 rows and 2 columns.
    if (!level || w < 2 || h < 2)
        return -1;
    // sums holds the total of level over rows 0..r and columns 0..x, built from each row's running
    // sum plus the entry above.
    std::vector<int64_t> sums;
    if (!pano::enhanceAllocVector(sums, size_t(w) * size_t(h)))
        return -1;
    const size_t sw = size_t(w);
    int64_t total = 0;
    for (int r = 0; r < h; ++r) {
        int64_t rowSum = 0;
        for (int x = 0; x < w; ++x) {
            rowSum += level[size_t(r) * sw + size_t(x)];
            sums[size_t(r) * sw + size_t(x)] = rowSum + (r > 0 ? sums[size_t(r - 1) * sw + size_t(x)] : 0);
        }
        total += rowSum;
    }
    auto S = [&](int r, int x) { return sums[size_t(r) * sw + size_t(x)]; };
    const int boxes[2] = {box1, box2};
    uint8_t *maps[2] = {map1, map2};
    for (int b = 0; b < 2; ++b) {
        if (!maps[b])
            continue;
        const int z = boxes[b];
        // The box covers rows r0 + 1 to r1: row 0 and column 0 never take part.
        for (int y = 0; y < h; ++y) {
            // For box z the rows run from y - (z + 2) / 2 + 1 to y + (z - 1) / 2: z = 2 covers y -
            // 1 and y, and z = 4 covers y - 2 to y + 1. Clamping r1 to at least 1 keeps the box
            // non-empty on row 0.
            const int r1 = std::max(std::min(y + (z - 1) / 2, h - 1), 1);
            const int r0 = std::max(y - (z + 2) / 2, 0);
            for (int x = 0; x < w; ++x) {
                const int u1 = std::max(std::min(x + (z - 1) / 2, w - 1), 1);
                const int u0 = std::max(x - (z + 2) / 2, 0);
                // area counts the summed samples after clipping; the floor of 1 only guards the
                // division.
                const int64_t area = std::max<int64_t>(int64_t(r1 - r0) * (u1 - u0), 1);
                // Adding and subtracting the four prefix corners gives the box total in constant
                // time.
                const int64_t sum = S(r1, u1) + S(r0, u0) - S(r1, u0) - S(r0, u1);
                maps[b][size_t(y) * sw + size_t(x)] = uint8_t(std::clamp<int64_t>(sum / area, 0, 255));
            }
        }
    }
    if (mean)
        *mean = int(total / (int64_t(w) * h));
    return 0;
}

// blackPoint is the first value at which the cumulative count exceeds 0.3 % of the pixels;
// whiteShare is the share of values 250 to 255.
void pano_enhance_histogram(const uint8_t *luma, int width, int height, int *blackPoint, float *whiteShare)
{
    uint64_t counts[256] = {};
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i)
        ++counts[luma[i]];
    const float pixels = float(n);
    // For example, 10000 pixels give a limit of 30, so the black point is the first value with
    // more than 30 pixels at or below it.
    const uint64_t limit = uint64_t(std::floor(0.003f * pixels));
    uint64_t running = 0;
    // Stays 255 only for an empty picture; otherwise the full count always passes the limit.
    int t = 255;
    for (int k = 0; k < 256; ++k) {
        running += counts[k];
        if (running > limit) {
            t = k;
            break;
        }
    }
    uint64_t white = 0;
    for (int k = 250; k < 256; ++k)
        white += counts[k];
    *blackPoint = t;
    *whiteShare = n ? float(white) / pixels : 0.0f;
}

// ---- Tone tables ----

void pano_enhance_tone_tables(int mean, int blackPoint, float whiteShare, float strength, float detailGain,
                              const float weights[3], PanoToneTables *tables)
{
    // Builds every lookup table of the pass. These are the target X and base curve b, the log
    // domain input table D, the corrections A, B and C indexed by local means, and E, which maps
    // back to bytes.
    const int m = mean, t = blackPoint;
    const float c = whiteShare, d = strength, e = detailGain;
    float *X = tables->target;
    float *b = tables->base;

    // Target log brightness: from ln 110..150 (by the mean) up to ln 245.
    const int m0 = std::clamp(m, 50, 100);
    // Means 50 to 100 map linearly to 110 to 150 before the logarithm: mean 75 gives ln 130 ≈
    // 4.87.
    const float x0 = std::log(float(m0 - 50) * 40.0f / 50.0f + 110.0f);
    for (int k = 0; k <= 10; ++k)
        X[k] = x0;
    // 169 equal steps from index 10 to 179 make X[179] equal ln 245.
    const float step = (kLogOf245 - x0) / 169.0f;
    for (int k = 11; k <= 179; ++k)
        X[k] = X[k - 1] + step;
    for (int k = 180; k < 256; ++k)
        X[k] = kLogOf245;

    // Strength of the pull towards the target.
    const float floorStrength = std::max(d / 2.0f, 0.3f);
    // S falls linearly from d at mean 25 towards the floor at 89. With d = 0.6 the floor is 0.3,
    // and mean 57 gives 0.6 - 32 · 0.3 / 65 ≈ 0.452.
    float S;
    if (m < 25)
        S = d;
    else if (m <= 89)
        S = d + float(m - 25) * (d - floorStrength) / -65.0f;
    else
        S = floorStrength;
    tables->strength = S;

    // Base curve.
    if (t <= 12) {
        // n is how many values the dark curve halves. It is 24 for means up to 30, then falls
        // linearly towards 0 at 70 (mean 50 gives 12), and beyond that it is the black point
        // itself.
        int n;
        if (m <= 30)
            n = 24;
        else if (m <= 69)
            n = int(double(m - 30) * 24.0 / -40.0 + 24.0);
        else
            n = t;
        b[0] = 0.4f;
        b[1] = 0.6f;
        for (int k = 2; k <= n; ++k)
            b[k] = 0.5f * float(k);
        // From q on, b[k] = k - g with g shrinking by delta / 195 per step, so the halved part
        // rejoins the identity. For example, n = 24 gives b[24] = 12, delta = 12 and b[25] ≈
        // 13.06.
        const int q = std::max(n + 1, 2);
        const float delta = float(n) - b[q - 1];
        float g = delta;
        for (int k = q; k < 256; ++k) {
            g = std::max(g - delta / 195.0f, 0.0f);
            b[k] = float(k) - g;
        }
    } else {
        // For black points above 12 the curve clips the bottom a values to 0 and shifts the rest
        // down by a, shrinking the shift by a / 195 per value from 60 on.
        int mu;
        if (c < 0.015f || m <= 89)
            mu = t < 36 ? t / 2 : 18;
        else if (m > 119)
            mu = t < 18 ? t : 18;
        else
            mu = int(std::min(float(t) / (float(m - 90) / -30.0f + 2.0f), 18.0f));
        // a never exceeds three quarters of the black point, rounded up. For t = 20 and mean 80,
        // mu = 10 and a = min(10, 15) = 10, so b is 0 up to 10 and k - 10 from 11 to 59.
        const int a = std::min(mu, (3 * t + 3) / 4);
        for (int k = 0; k <= a; ++k)
            b[k] = 0.0f;
        for (int k = a + 1; k <= 59; ++k)
            b[k] = float(k - a);
        float g = float(a);
        for (int k = std::max(a + 1, 60); k < 256; ++k) {
            b[k] = float(k) - g;
            g = g - float(a) / 195.0f;
        }
    }

    // Logarithms of the base curve.
    float Z[256];
    for (int k = 0; k < 256; ++k) {
        // A zero base value has no logarithm, so it takes -0.5 and the lowest D of 500.
        if (b[k] == 0.0f) {
            Z[k] = -0.5f;
            tables->D[k] = 500;
        } else {
            Z[k] = float(std::log(double(b[k])));
            // D is the input's log at a scale of 1100 with offset 500: b = 100 gives 500 + 5065 =
            // 5565.
            tables->D[k] = 500 + int32_t(1100.0f * Z[k]);
        }
    }

    // Corrections with the running strength.
    auto baseIndex = [&](int k) { return std::clamp(int(std::floor(b[k])), 0, 255); };
    float sigma = S;
    float W[256];
    // sigma steps down by (S - floor) / 65 over values 25 to 89, reaching the floor, then by 0.3 /
    // 90 over 90 to 179, and stays fixed above.
    for (int k = 0; k < 256; ++k) {
        if (k >= 25 && k <= 89)
            sigma -= (S - floorStrength) / 65.0f;
        else if (k >= 90 && k <= 179)
            sigma -= 0.3f / 90.0f;
        // Up to 179 the target is read at the curve output; above it the log is read at the curve
        // output and the target at k.
        if (k <= 179)
            W[k] = e * Z[k] + sigma * (Z[k] - X[baseIndex(k)]);
        else
            W[k] = e * Z[k] + sigma * (Z[baseIndex(k)] - X[k]);
    }
    for (int k = 0; k < 256; ++k) {
        // Each correction is floored at -0.5 before scaling by 1000, so no term adds more than 500
        // back in the pass.
        tables->A[k] = int32_t(std::max(weights[0] * W[k], -0.5f) * 1000.0f);
        tables->B[k] = int32_t(std::max(weights[1] * W[k], -0.5f) * 1000.0f);
        tables->C[k] = int32_t(std::max(weights[2] * W[k], -0.5f) * 1000.0f);
    }

    // Back from the log domain: E[v] = j for T(j-1) < v <= T(j).
    int32_t T[256];
    // T[j] is the log domain value of j at a scale of 1000: T[1] = 905, T[2] = 1416 and T[255] =
    // 6043.
    T[0] = 500;
    for (int j = 1; j < 256; ++j)
        T[j] = 500 + int32_t(1000.0 * std::log(double(j) + 0.5));
    int j = 0;
    // One pass with a rising j inverts T. For example, E[1000] = 2 since 905 < 1000 ≤ 1416, and
    // values above 6043 give 255.
    for (int v = 0; v < 6050; ++v) {
        while (j < 256 && v > T[j])
            ++j;
        tables->E[v] = uint8_t(std::min(j, 255));
    }
}

// ---- Enlargement ----

int pano_upscale_table(int w, int h, int width, int height, PanoUpscaleTable *table)
{
    // Maps each picture column and row by centre alignment to a coarse index and a 10-bit fraction
    // towards the next coarse sample.
    if (w < 1 || h < 1 || width < 1 || height < 1)
        return -1;
    if (!pano::enhanceAllocVector(table->colIndex, size_t(width)) ||
        !pano::enhanceAllocVector(table->colFrac, size_t(width)) ||
        !pano::enhanceAllocVector(table->rowIndex, size_t(height)) ||
        !pano::enhanceAllocVector(table->rowFrac, size_t(height)))
        return -1;
    auto fill = [](int coarse, int fine, int32_t *index, int32_t *frac) {
        const float ratio = float(coarse) / float(fine);
        for (int x = 0; x < fine; ++x) {
            // From coarse 4 to fine 16, x = 5 gives p = 0.875, index 0 and fraction 896. x = 0
            // gives p < 0 and takes sample 0, and x = 15 gives p = 3.375, clamped to the last
            // sample with fraction 0.
            const float p = float((x + 0.5) * double(ratio) - 0.5);
            if (p < 0.0f) {
                index[x] = 0;
                frac[x] = 0;
                continue;
            }
            const int i = int(p);
            if (i >= coarse - 1) {
                index[x] = coarse - 1;
                frac[x] = 0;
            } else {
                index[x] = i;
                // The cap keeps fractions in 0..1023 despite float rounding.
                frac[x] = std::min(int32_t(std::floor((p - float(i)) * 1024.0f)), 1023);
            }
        }
    };
    fill(w, width, table->colIndex.data(), table->colFrac.data());
    fill(h, height, table->rowIndex.data(), table->rowFrac.data());
    return 0;
}

// ---- The pass ----

namespace {

// Across values (10-bit fixed point) of one coarse row for every picture column.
void acrossRow(const uint8_t *level, int w, int row, const PanoUpscaleTable &table, int32_t *out, size_t width)
{
    const uint8_t *s = level + size_t(row) * size_t(w);
    for (size_t x = 0; x < width; ++x) {
        const int i = table.colIndex[x], f = table.colFrac[x];
        const int left = s[i];
        // The right neighbour is read only when f is nonzero, which never happens at the last
        // coarse column.
        out[x] = f ? left * 1024 + f * (s[i + 1] - left) : left * 1024;
    }
}

}  // namespace

// Returns -1 on bad input or any failed allocation or resize, else 0 with dst fully written.
int pano_enhance_tone_map(const uint8_t *src, uint8_t *dst, int width, int height)
{
    if (!src || !dst || width < 1 || height < 1)
        return -1;
    PanoTonePlan plan;
    pano_enhance_tone_plan(width, height, &plan);
    // Box means need each level to be at least 2 x 2.
    for (int k = 0; k < plan.levels; ++k)
        if (plan.width[k] < 2 || plan.height[k] < 2)
            return -1;

    // Pyramid, each level from the one before.
    std::vector<uint8_t> pyramid[4];
    const uint8_t *from = src;
    int fromW = width, fromH = height;
    // Each level is resized from the previous one; with no levels, the picture itself is the
    // coarse level.
    for (int k = 0; k < plan.levels; ++k) {
        if (!pano::enhanceAllocVector(pyramid[k], size_t(plan.width[k]) * size_t(plan.height[k])))
            return -1;
        if (pano_resize_gray(from, fromW, fromH, pyramid[k].data(), plan.width[k], plan.height[k]) != 0)
            return -1;
        from = pyramid[k].data();
        fromW = plan.width[k];
        fromH = plan.height[k];
    }
    const uint8_t *coarse = from;
    const int w = fromW, h = fromH;

    std::vector<uint8_t> maps;
    if (!pano::enhanceAllocVector(maps, 2 * size_t(w) * size_t(h)))
        return -1;
    uint8_t *m2 = maps.data(), *m4 = m2 + size_t(w) * size_t(h);
    int mean = 0;
    // Box sizes 2 and 4 give the second and third local mean planes. The mean comes from the
    // coarse level, and the histogram from the full picture.
    if (pano_enhance_box_means(coarse, w, h, 2, 4, m2, m4, &mean) != 0)
        return -1;
    int black = 0;
    float white = 0.0f;
    pano_enhance_histogram(src, width, height, &black, &white);

    if (pano::enhanceAllocationFails())
        return -1;
    // nothrow new turns a failed allocation into -1 instead of an exception.
    std::unique_ptr<PanoToneTables> tables(new (std::nothrow) PanoToneTables);
    if (!tables)
        return -1;
    pano_enhance_tone_tables(mean, black, white, kStrength, kDetailGain, plan.weights, tables.get());

    PanoUpscaleTable up;
    if (pano_upscale_table(w, h, width, height, &up) != 0)
        return -1;

    // Across values of the current pair of coarse rows, for the three levels; one set per band
    // (rows are independent, so bands give the same result as one pass).
    const size_t W = size_t(width);
    const size_t pixels = W * size_t(height);
    const int bands = pano::enhanceBandCount(height, 1, pixels);
    std::vector<int32_t> across;
    // Each band gets six rows: upper and lower across rows for each of three levels.
    if (!pano::enhanceAllocVector(across, size_t(bands) * 6 * W))
        return -1;
    const uint8_t *levels[3] = {coarse, m2, m4};
    const int32_t *D = tables->D, *A = tables->A, *B = tables->B, *C = tables->C;
    const uint8_t *E = tables->E;
    std::atomic<int> nextBuffer{0};
    pano::enhanceRunBands(height, 1, pixels, [&](int firstRow, int lastRow) {
        // Each band call claims its own set through the atomic counter, so concurrent bands never
        // share rows.
        int32_t *mine = across.data() + size_t(nextBuffer.fetch_add(1)) * 6 * W;
        int32_t *upper[3], *lower[3];
        for (int l = 0; l < 3; ++l) {
            upper[l] = mine + size_t(2 * l) * W;
            lower[l] = mine + size_t(2 * l + 1) * W;
        }
        // -1 means no coarse row is held yet.
        int upperRow = -1, lowerRow = -1;
        for (int y = firstRow; y < lastRow; ++y) {
            const int ry = up.rowIndex[size_t(y)], fy = up.rowFrac[size_t(y)];
            const int next = std::min(ry + 1, h - 1);
            // rowIndex never decreases along y, so a new upper row is often the old lower one, and
            // swapping saves recomputing it.
            if (upperRow != ry) {
                if (lowerRow == ry) {  // one coarse row further down: keep the computed row
                    for (int l = 0; l < 3; ++l)
                        std::swap(upper[l], lower[l]);
                    lowerRow = -1;
                } else {
                    for (int l = 0; l < 3; ++l)
                        acrossRow(levels[l], w, ry, up, upper[l], W);
                }
                upperRow = ry;
            }
            if (lowerRow != next) {
                for (int l = 0; l < 3; ++l)
                    acrossRow(levels[l], w, next, up, lower[l], W);
                lowerRow = next;
            }
            // Without a row below or a fraction, the upper row alone is rounded back from 10 bits.
            const bool blend = ry < h - 1 && fy > 0;
            const uint8_t *in = src + size_t(y) * W;
            uint8_t *out = dst + size_t(y) * W;
            for (size_t x = 0; x < W; ++x) {
                int s[3];
                for (int l = 0; l < 3; ++l) {
                    const int64_t u = upper[l][x];
                    // Both fractions are 10-bit, so the sum carries 20 fraction bits, and 1 << 19
                    // rounds half up. For example, upper 100 and lower 110 (times 1024) with fy =
                    // 512 give 105.
                    s[l] = blend ? int((int64_t(lower[l][x] - u) * fy + u * 1024 + (1 << 19)) >> 20)
                                 : int((u + 512) >> 10);
                }
                // The input's log minus the three corrections is clamped to E's 6050 entries and
                // mapped back to a byte.
                const int v = D[in[x]] - A[s[0]] - B[s[1]] - C[s[2]];
                out[x] = E[std::clamp(v, 0, 6049)];
            }
        }
    });
    return 0;
}
