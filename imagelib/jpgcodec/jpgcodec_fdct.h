// Forward transform and quantiser of the JPEG encoder: the AAN integer DCT with shifts in place of
// its multipliers, and the quality tables with their quantiser multipliers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pano::jpg {

/// In-place forward transform of 64 level-shifted samples (natural order), columns then rows;
/// the AAN post-scaling is left to the quantiser multipliers.
void fdctAan(int32_t block[64]);

/// Quality class of a quality value (0..5).
int qualityClass(int quality);

/// Luma (table 0) and chroma (table 1) quantisation tables in natural order for a quality.
void buildQualityTables(int quality, uint8_t luma[64], uint8_t chroma[64]);

/// Quantiser multipliers and rounding biases of a table (natural order).
void buildQuantiser(const uint8_t table[64], uint32_t mult[64], uint32_t bias[64]);

/// Quantises a transformed block into `out` (natural order); `rounding` adds the bias.
void quantise(const int32_t block[64], const uint32_t mult[64], const uint32_t bias[64], bool rounding, int16_t out[64]);

/// Bit z set for each nonzero coefficient at zig-zag position z of a block in natural order.
uint64_t zigzagNonzero(const int16_t natural[64]);

/// Forward transform and quantisation of level-shifted samples in one AVX2 pass, with the same
/// coefficients as fdctAan() then quantise() (natural order, multipliers and biases too); returns
/// zigzagNonzero() of them. The caller checked the CPU.
uint64_t fdctQuantiseAvx2(const int32_t block[64], const uint32_t mult[64], const uint32_t bias[64], bool rounding,
                          int16_t out[64]);

/// The same from 8 rows of 8 samples, `stride` bytes apart, level-shifted here.
uint64_t fdctQuantiseSamplesAvx2(const uint8_t *samples, ptrdiff_t stride, const uint32_t mult[64],
                                 const uint32_t bias[64], bool rounding, int16_t out[64]);

} // namespace pano::jpg
