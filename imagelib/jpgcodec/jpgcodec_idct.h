// Inverse DCT of the JPEG decoder: the AAN fast integer transform with shortcuts for sparse blocks,
// and the reduced transforms for decoding at 1/2, 1/4 and 1/8 scale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pano::jpg {

/// Dequantisation multipliers of the full transform: round(q x AAN scale / 4096), natural order.
void buildAanDequant(const uint16_t quant[64], int32_t out[64]);

/// True when every multiplier keeps a coefficient product inside 32 bits (the vector path).
bool aanDequantIsNarrow(const int32_t dequant[64]);

/// Full 8x8 transform of `coef` (natural order) whose last nonzero zig-zag position is `last`;
/// `narrow` is aanDequantIsNarrow() of the table. Uses AVX2 when the CPU has it, with the same
/// results as the portable code.
void idctAan(const int16_t coef[64], const int32_t dequant[64], int last, uint8_t *out, ptrdiff_t stride,
             bool narrow = false);
void idctAanPortable(const int16_t coef[64], const int32_t dequant[64], int last, uint8_t *out, ptrdiff_t stride);
/// The AVX2 transform (full, no shortcuts); the caller checked the CPU and the table.
void idctAanAvx2(const int16_t coef[64], const int32_t dequant[64], uint8_t *out, ptrdiff_t stride);
bool cpuHasAvx2();

/// Reduced transform for scale shift 1..3 (4x4, 2x2, 1x1 output); `quant` is the plain table.
void idctReduced(const int16_t coef[64], const uint16_t quant[64], int shift, uint8_t *out, ptrdiff_t stride);

} // namespace pano::jpg
