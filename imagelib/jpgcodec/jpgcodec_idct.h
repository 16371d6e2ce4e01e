// Inverse DCT of the JPEG decoder: the AAN fast integer transform with shortcuts for sparse blocks,
// and the reduced transforms for decoding at 1/2, 1/4 and 1/8 scale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pano::jpg {

/// Fractional parts of the full transform's multipliers 1.414213562, 1.847759065, 1.082392200 and
/// 2.613125930 in 15 bits.
constexpr int16_t kAanFrac1414 = 13573;
constexpr int16_t kAanFrac1847 = 27779;
constexpr int16_t kAanFrac1082 = 2700;
constexpr int16_t kAanFrac2613 = 20091;
/// Added to the dequantised DC term, which reaches every output unscaled: the rounding of the
/// final shift by 5 and the level shift of 128.
constexpr int16_t kAanDcBias = 16 + (128 << 5);

/// Dequantisation multipliers of the full transform: round(q x AAN scale / 4096), natural order,
/// kept to their low 16 bits (the transform works modulo 2^16; every real table fits).
void buildAanDequant(const uint16_t quant[64], uint16_t out[64]);

/// Full 8x8 transform of `coef` (natural order) whose last nonzero zig-zag position is `last`.
/// The arithmetic is 16-bit throughout (wrapping, as vector lanes do), with multipliers in 15
/// fractional bits: 8-bit samples' coefficients keep every intermediate in range, and a hostile
/// file gets wrong samples but never undefined behaviour. Uses AVX2 when the CPU has it, with the
/// same results as the portable code.
void idctAan(const int16_t coef[64], const uint16_t dequant[64], int last, uint8_t *out, ptrdiff_t stride);
void idctAanPortable(const int16_t coef[64], const uint16_t dequant[64], int last, uint8_t *out, ptrdiff_t stride);
/// The AVX2 transform (full, no shortcuts); the caller checked the CPU.
void idctAanAvx2(const int16_t coef[64], const uint16_t dequant[64], uint8_t *out, ptrdiff_t stride);
/// The AVX2 transform of any two blocks at once, each with its own table and output (the same
/// samples as two single transforms).
void idctAanAvx2Two(const int16_t a[64], const uint16_t dequantA[64], uint8_t *outA, ptrdiff_t strideA,
                    const int16_t b[64], const uint16_t dequantB[64], uint8_t *outB, ptrdiff_t strideB);
/// The AVX2 transform of two horizontally adjacent blocks of one component at once: `left` to
/// columns 0-7, `right` to columns 8-15 (the same samples as two single transforms).
void idctAanAvx2Pair(const int16_t left[64], const int16_t right[64], const uint16_t dequant[64], uint8_t *out,
                     ptrdiff_t stride);
bool cpuHasAvx2();

/// The one sample of a block at 1/8 scale: its DC term (dequantised, limited to +-32767) / 8.
inline uint8_t idctEighth(int16_t dc, uint16_t q) {
    int64_t v = int64_t(dc) * q;
    v = v > 32767 ? 32767 : v < -32767 ? -32767 : v;
    const int64_t sample = ((v + 4) >> 3) + 128;
    return uint8_t(sample < 0 ? 0 : sample > 255 ? 255 : sample);
}

/// The 2x2 samples of a block at 1/4 scale from its four lowest coefficients (natural positions 0,
/// 1, 8 and 9, the only ones that reach them), to out[0], out[1], out[stride], out[stride + 1].
inline void idctQuarter(int32_t c0, int32_t c1, int32_t c8, int32_t c9, const uint16_t quant[64], uint8_t *out,
                        ptrdiff_t stride) {
    // Dequantised inputs limited to +-32767 as in every reduced transform.
    auto deq = [](int32_t c, int32_t q) -> int64_t {
        const int64_t v = int64_t(c) * q;
        return v > 32767 ? 32767 : v < -32767 ? -32767 : v;
    };
    const int64_t a = deq(c0, quant[0]), b = deq(c1, quant[1]), c = deq(c8, quant[8]), e = deq(c9, quant[9]);
    // Both passes' kernel entries are +-2896 (round(8192 cos(pi/4) / 2)).
    constexpr int64_t kK = int64_t(2896) * 2896;
    auto sample = [](int64_t s) -> uint8_t {
        const int64_t v = ((s * kK + (int64_t(1) << 25)) >> 26) + 128;
        return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    out[0] = sample(a + b + c + e);
    out[1] = sample(a - b + c - e);
    out[stride] = sample(a + b - c - e);
    out[stride + 1] = sample(a - b - c + e);
}

/// Reduced transform for scale shift 1..3 (4x4, 2x2, 1x1 output); `quant` is the plain table.
void idctReduced(const int16_t coef[64], const uint16_t quant[64], int shift, uint8_t *out, ptrdiff_t stride);

} // namespace pano::jpg
