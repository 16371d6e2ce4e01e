// Inverse DCT of the JPEG decoder: the AAN fast integer transform with shortcuts for sparse blocks,
// and the reduced transforms for decoding at 1/2, 1/4 and 1/8 scale.
#include "jpgcodec_idct.h"

#include "jpgcodec_support.h"

#include <cstring>

namespace pano::jpg {

namespace {

// Dequantised inputs of the reduced transforms are limited so that no intermediate can overflow,
// whatever a file holds; real pictures stay far inside this range.
constexpr int32_t kInputLimit = 32767;

inline int32_t dequant(int32_t coef, int32_t mult) {
    int64_t v = int64_t(coef) * mult;
    v = v > kInputLimit ? kInputLimit : v;
    v = v < -kInputLimit ? -kInputLimit : v;
    return int32_t(v);
}

// ---- 16-bit lane arithmetic of the full transform ----
// Each step wraps to 16 bits as a vector lane does, so the portable and vector forms agree.
inline int16_t wrap(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
inline int16_t add(int16_t a, int16_t b) { return wrap(int32_t(a) + int32_t(b)); }
inline int16_t sub(int16_t a, int16_t b) { return wrap(int32_t(a) - int32_t(b)); }
// The vector multiply-high with rounding: (a c + 2^14) >> 15.
inline int16_t mulRound(int16_t a, int16_t c) { return wrap((int32_t(a) * int32_t(c) + 0x4000) >> 15); }
inline int16_t mul1414(int16_t v) { return add(v, mulRound(v, kAanFrac1414)); }
inline int16_t mul1847(int16_t v) { return add(v, mulRound(v, kAanFrac1847)); }
inline int16_t mul1082(int16_t v) { return add(v, mulRound(v, kAanFrac1082)); }
inline int16_t mul2613(int16_t v) { return add(add(v, v), mulRound(v, kAanFrac2613)); }

// One-dimensional AAN inverse transform over 8 values at `step` distance.
inline void aan1d(const int16_t *in, int step, int16_t *o, int ostep) {
    const int16_t x0 = in[0], x1 = in[step], x2 = in[2 * step], x3 = in[3 * step];
    const int16_t x4 = in[4 * step], x5 = in[5 * step], x6 = in[6 * step], x7 = in[7 * step];
    const int16_t tmp10 = add(x0, x4), tmp11 = sub(x0, x4);
    const int16_t tmp13 = add(x2, x6);
    const int16_t tmp12 = sub(mul1414(sub(x2, x6)), tmp13);
    const int16_t e0 = add(tmp10, tmp13), e3 = sub(tmp10, tmp13);
    const int16_t e1 = add(tmp11, tmp12), e2 = sub(tmp11, tmp12);

    const int16_t z13 = add(x5, x3), z10 = sub(x5, x3);
    const int16_t z11 = add(x1, x7), z12 = sub(x1, x7);
    const int16_t t7 = add(z11, z13);
    const int16_t t11 = mul1414(sub(z11, z13));
    const int16_t z5 = mul1847(add(z10, z12));
    const int16_t t10 = sub(mul1082(z12), z5);
    const int16_t t12 = sub(z5, mul2613(z10));
    const int16_t t6 = sub(t12, t7);
    const int16_t t5 = sub(t11, t6);
    const int16_t t4 = add(t10, t5);

    o[0 * ostep] = add(e0, t7);
    o[7 * ostep] = sub(e0, t7);
    o[1 * ostep] = add(e1, t6);
    o[6 * ostep] = sub(e1, t6);
    o[2 * ostep] = add(e2, t5);
    o[5 * ostep] = sub(e2, t5);
    o[4 * ostep] = add(e3, t4);
    o[3 * ostep] = sub(e3, t4);
}

// A transformed value (in 5 fractional bits, level shift and rounding already in) to a sample.
inline uint8_t outSample(int16_t v) { return uint8_t(clampByte(v >> 5)); }

// Reduced transform kernels: round(8192 x C(u)/2 x cos((2i+1) u pi / 2N)).
constexpr int32_t kKernel4[4][4] = {{2896, 3784, 2896, 1567},
                                    {2896, 1567, -2896, -3784},
                                    {2896, -1567, -2896, 3784},
                                    {2896, -3784, 2896, -1567}};
constexpr int32_t kKernel2[2][2] = {{2896, 2896}, {2896, -2896}};

} // namespace

void buildAanDequant(const uint16_t quant[64], uint16_t out[64]) {
    for (int i = 0; i < 64; ++i)
        out[i] = uint16_t(uint32_t((int64_t(quant[i]) * kAanScale[i] + 2048) >> 12));
}

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void idctAan(const int16_t coef[64], const uint16_t dq[64], int last, uint8_t *out, ptrdiff_t stride) {
    if (last > 0 && cpuHasAvx2()) {
        idctAanAvx2(coef, dq, out, stride);
        return;
    }
    idctAanPortable(coef, dq, last, out, stride);
}

void idctAanPortable(const int16_t coef[64], const uint16_t dq[64], int last, uint8_t *out, ptrdiff_t stride) {
    // The DC term reaches every output unscaled through both passes: the rounding and the level
    // shift ride in on it.
    const int16_t dc = add(wrap(int32_t(uint32_t(uint16_t(coef[0])) * dq[0])), kAanDcBias);
    if (last == 0) {
        const uint8_t v = outSample(dc);
        for (int y = 0; y < 8; ++y)
            std::memset(out + y * stride, v, 8);
        return;
    }
    int16_t in[64];
    std::memset(in, 0, sizeof in);
    for (int k = 1; k <= last; ++k) {
        const int n = kZigzagToNatural[k];
        in[n] = wrap(int32_t(uint32_t(uint16_t(coef[n])) * dq[n]));
    }
    in[0] = dc;
    // Up to position 9 only the top-left 4x4 is set: the right four columns stay zero. A column
    // or row whose terms after the first are zero comes out as that first term, exactly.
    const int columns = last <= 9 ? 4 : 8;
    int16_t ws[64];
    if (columns == 4) {
        for (int r = 0; r < 8; ++r)
            std::memset(ws + r * 8 + 4, 0, 4 * sizeof(int16_t));
    }
    for (int c = 0; c < columns; ++c) {
        const int16_t *col = in + c;
        if (!(col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56])) {
            for (int r = 0; r < 8; ++r)
                ws[r * 8 + c] = col[0];
            continue;
        }
        aan1d(col, 8, ws + c, 8);
    }
    for (int r = 0; r < 8; ++r) {
        const int16_t *w = ws + r * 8;
        uint8_t *o = out + r * stride;
        if (!(w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7])) {
            std::memset(o, outSample(w[0]), 8);
            continue;
        }
        int16_t row[8];
        aan1d(w, 1, row, 1);
        for (int x = 0; x < 8; ++x)
            o[x] = outSample(row[x]);
    }
}

void idctReduced(const int16_t coef[64], const uint16_t quant[64], int shift, uint8_t *out, ptrdiff_t stride) {
    auto deq = [&](int n) -> int64_t { return dequant(coef[n], quant[n]); };
    if (shift >= 3) {
        out[0] = idctEighth(coef[0], quant[0]);
        return;
    }
    if (shift == 2) {
        idctQuarter(coef[0], coef[1], coef[8], coef[9], quant, out, stride);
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
