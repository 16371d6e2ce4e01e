// Forward transform and quantiser of the JPEG encoder: the AAN integer DCT with shifts in place of
// its multipliers, and the quality tables with their quantiser multipliers.
#pragma once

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

/// Quantises a transformed block (natural order) into `zigzag` order with multipliers and biases
/// given in zig-zag order; `rounding` adds the bias.
void quantiseZigzag(const int32_t block[64], const uint32_t multZ[64], const uint32_t biasZ[64], bool rounding,
                    int16_t zigzag[64]);

/// Forward transform and zig-zag quantisation of level-shifted samples in one AVX2 pass, with the
/// same results as fdctAan() then quantiseZigzag(); multipliers and biases in natural order. The
/// caller checked the CPU.
void fdctQuantiseAvx2(const int32_t block[64], const uint32_t mult[64], const uint32_t bias[64], bool rounding,
                      int16_t zigzag[64]);

/// Quantises a transformed block into `out` (natural order); `rounding` adds the bias.
void quantise(const int32_t block[64], const uint32_t mult[64], const uint32_t bias[64], bool rounding, int16_t out[64]);

} // namespace pano::jpg
