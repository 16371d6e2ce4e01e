// Inverse DCT of the JPEG decoder: the AAN fast integer transform with shortcuts for sparse blocks,
// and the reduced transforms for decoding at 1/2, 1/4 and 1/8 scale.
#include "jpgcodec_idct.h"

#include "jpgcodec_support.h"

#include <cstring>

namespace pano::jpg {

namespace {

// Multipliers in 8 fractional bits.
constexpr int32_t kFix1082 = 277; // 1.082392200
constexpr int32_t kFix1414 = 362; // 1.414213562
constexpr int32_t kFix1847 = 473; // 1.847759065
constexpr int32_t kFix2613 = 669; // 2.613125930

inline int32_t mul(int32_t v, int32_t c) { return (v * c) >> 8; }

// Dequantised inputs are limited so that no intermediate can overflow 32 bits, whatever a file
// holds; real pictures stay far inside this range.
constexpr int32_t kInputLimit = 32767;

inline int32_t dequant(int32_t coef, int32_t mult) {
    int64_t v = int64_t(coef) * mult;
    v = v > kInputLimit ? kInputLimit : v;
    v = v < -kInputLimit ? -kInputLimit : v;
    return int32_t(v);
}

inline uint8_t outSample(int32_t v) { return uint8_t(clampByte(((v + 16) >> 5) + 128)); }

// One-dimensional AAN inverse transform over 8 values at `step` distance.
template <typename In, typename Out>
inline void aan1d(const In *in, int step, Out *o, int ostep) {
    int32_t tmp0 = in[0], tmp1 = in[2 * step], tmp2 = in[4 * step], tmp3 = in[6 * step];
    int32_t tmp10 = tmp0 + tmp2;
    int32_t tmp11 = tmp0 - tmp2;
    int32_t tmp13 = tmp1 + tmp3;
    int32_t tmp12 = mul(tmp1 - tmp3, kFix1414) - tmp13;
    tmp0 = tmp10 + tmp13;
    tmp3 = tmp10 - tmp13;
    tmp1 = tmp11 + tmp12;
    tmp2 = tmp11 - tmp12;

    int32_t tmp4 = in[1 * step], tmp5 = in[3 * step], tmp6 = in[5 * step], tmp7 = in[7 * step];
    int32_t z13 = tmp6 + tmp5;
    int32_t z10 = tmp6 - tmp5;
    int32_t z11 = tmp4 + tmp7;
    int32_t z12 = tmp4 - tmp7;
    tmp7 = z11 + z13;
    tmp11 = mul(z11 - z13, kFix1414);
    int32_t z5 = mul(z10 + z12, kFix1847);
    tmp10 = mul(z12, kFix1082) - z5;
    tmp12 = mul(z10, -kFix2613) + z5;
    tmp6 = tmp12 - tmp7;
    tmp5 = tmp11 - tmp6;
    tmp4 = tmp10 + tmp5;

    o[0 * ostep] = Out(tmp0 + tmp7);
    o[7 * ostep] = Out(tmp0 - tmp7);
    o[1 * ostep] = Out(tmp1 + tmp6);
    o[6 * ostep] = Out(tmp1 - tmp6);
    o[2 * ostep] = Out(tmp2 + tmp5);
    o[5 * ostep] = Out(tmp2 - tmp5);
    o[4 * ostep] = Out(tmp3 + tmp4);
    o[3 * ostep] = Out(tmp3 - tmp4);
}

// cos(k pi/16) / cos(pi/16) for the sample positions of the first horizontal and vertical term.
constexpr int32_t kFirstTerm[8] = {256, 217, 145, 51, -51, -145, -217, -256};

// Reduced transform kernels: round(8192 x C(u)/2 x cos((2i+1) u pi / 2N)).
constexpr int32_t kKernel4[4][4] = {{2896, 3784, 2896, 1567},
                                    {2896, 1567, -2896, -3784},
                                    {2896, -1567, -2896, 3784},
                                    {2896, -3784, 2896, -1567}};
constexpr int32_t kKernel2[2][2] = {{2896, 2896}, {2896, -2896}};

} // namespace

void buildAanDequant(const uint16_t quant[64], int32_t out[64]) {
    for (int i = 0; i < 64; ++i)
        out[i] = int32_t((int64_t(quant[i]) * kAanScale[i] + 2048) >> 12);
}

bool aanDequantIsNarrow(const int32_t dq[64]) {
    for (int i = 0; i < 64; ++i) {
        if (dq[i] < 0 || dq[i] > 65535)
            return false;
    }
    return true;
}

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void idctAan(const int16_t coef[64], const int32_t dq[64], int last, uint8_t *out, ptrdiff_t stride, bool narrow) {
    if (last > 2 && narrow && cpuHasAvx2()) {
        idctAanAvx2(coef, dq, out, stride);
        return;
    }
    idctAanPortable(coef, dq, last, out, stride);
}

void idctAanPortable(const int16_t coef[64], const int32_t dq[64], int last, uint8_t *out, ptrdiff_t stride) {
    if (last == 0) {
        uint8_t v = outSample(dequant(coef[0], dq[0]));
        for (int y = 0; y < 8; ++y)
            std::memset(out + y * stride, v, 8);
        return;
    }
    if (last <= 2) {
        int32_t d0 = dequant(coef[0], dq[0]);
        int32_t dx = dequant(coef[1], dq[1]);
        int32_t dy = dequant(coef[8], dq[8]);
        int32_t col[8];
        for (int x = 0; x < 8; ++x)
            col[x] = d0 + mul(dx, kFirstTerm[x]);
        for (int y = 0; y < 8; ++y) {
            int32_t vy = mul(dy, kFirstTerm[y]);
            uint8_t *o = out + y * stride;
            for (int x = 0; x < 8; ++x)
                o[x] = outSample(col[x] + vy);
        }
        return;
    }
    int32_t in[64];
    std::memset(in, 0, sizeof in);
    for (int k = 0; k <= last; ++k) {
        int n = kZigzagToNatural[k];
        if (coef[n])
            in[n] = dequant(coef[n], dq[n]);
    }
    // Up to position 9 only the top-left 4x4 is set: the right four columns stay zero.
    const int columns = last <= 9 ? 4 : 8;
    int32_t ws[64];
    if (columns == 4) {
        for (int r = 0; r < 8; ++r)
            std::memset(ws + r * 8 + 4, 0, 4 * sizeof(int32_t));
    }
    for (int c = 0; c < columns; ++c) {
        const int32_t *col = in + c;
        if (!(col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56])) {
            for (int r = 0; r < 8; ++r)
                ws[r * 8 + c] = col[0];
            continue;
        }
        aan1d(col, 8, ws + c, 8);
    }
    for (int r = 0; r < 8; ++r) {
        const int32_t *w = ws + r * 8;
        uint8_t *o0 = out + r * stride;
        if (!(w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7])) {
            std::memset(o0, outSample(w[0]), 8);
            continue;
        }
        int32_t row[8];
        aan1d(w, 1, row, 1);
        uint8_t *o = out + r * stride;
        for (int x = 0; x < 8; ++x)
            o[x] = outSample(row[x]);
    }
}

void idctReduced(const int16_t coef[64], const uint16_t quant[64], int shift, uint8_t *out, ptrdiff_t stride) {
    auto deq = [&](int n) -> int64_t { return dequant(coef[n], quant[n]); };
    if (shift >= 3) {
        // DC / 8 with rounding.
        int64_t v = deq(0);
        out[0] = uint8_t(clampByte(int(((v + 4) >> 3) + 128)));
        return;
    }
    const int n = 8 >> shift;
    int64_t w[4][4]; // w[v][x]
    for (int v = 0; v < n; ++v) {
        for (int x = 0; x < n; ++x) {
            int64_t s = 0;
            for (int u = 0; u < n; ++u) {
                int32_t k = n == 4 ? kKernel4[x][u] : kKernel2[x][u];
                s += deq(v * 8 + u) * k;
            }
            w[v][x] = s;
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            int64_t s = 0;
            for (int v = 0; v < n; ++v) {
                int32_t k = n == 4 ? kKernel4[y][v] : kKernel2[y][v];
                s += w[v][x] * k;
            }
            out[y * stride + x] = uint8_t(clampByte(int(((s + (int64_t(1) << 25)) >> 26) + 128)));
        }
    }
}

} // namespace pano::jpg
