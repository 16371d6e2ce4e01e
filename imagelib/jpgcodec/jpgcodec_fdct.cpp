// Forward transform and quantiser of the JPEG encoder: the AAN integer DCT with shifts in place of
// its multipliers, and the quality tables with their quantiser multipliers.
#include "jpgcodec_fdct.h"

#include "jpgcodec_support.h"

namespace pano::jpg {

namespace {

// round(4096 / (s_u s_v)) with s_0 = 1, s_k = sqrt(2) cos(k pi / 16): the AAN post-scaling.
constexpr uint16_t kPostScale[64] = {
    4096,  2953,  3135,  3483,  4096,  5213,  7568,  14846, 2953,  2129,  2260,  2511,  2953,
    3759,  5457,  10703, 3135,  2260,  2399,  2666,  3135,  3990,  5793,  11363, 3483,  2511,
    2666,  2962,  3483,  4433,  6436,  12625, 4096,  2953,  3135,  3483,  4096,  5213,  7568,
    14846, 5213,  3759,  3990,  4433,  5213,  6635,  9633,  18895, 7568,  5457,  5793,  6436,
    7568,  9633,  13985, 27432, 14846, 10703, 11363, 12625, 14846, 18895, 27432, 53809};

// Keeps each scaled entry within 1..255 so it fits the uint8_t tables; for example, 5000 x 16 /
// 100 = 800 becomes 255.
inline int clampQuant(int v) { return v < 1 ? 1 : (v > 255 ? 255 : v); }

// These are shift forms of the AAN multipliers: 45/64 = 0.703, 3/8 = 0.375, 17/32 = 0.531 and 1 +
// 19/64 = 1.297. The arithmetic shift rounds down, as the AVX2 form's shift does.
inline int32_t m0707(int32_t x) { return (x * 45) >> 6; }
inline int32_t m0382(int32_t x) { return (x * 3) >> 3; }
inline int32_t m0541(int32_t x) { return (x * 17) >> 5; }
inline int32_t m1306(int32_t x) { return x + ((x * 19) >> 6); }

// All eight inputs are read into sums and differences before any is written, so the pass works in
// place; d[0] becomes the plain sum of the eight.
inline void fdct1d(int32_t *d, int step) {
    int32_t tmp0 = d[0] + d[7 * step];
    int32_t tmp7 = d[0] - d[7 * step];
    int32_t tmp1 = d[1 * step] + d[6 * step];
    int32_t tmp6 = d[1 * step] - d[6 * step];
    int32_t tmp2 = d[2 * step] + d[5 * step];
    int32_t tmp5 = d[2 * step] - d[5 * step];
    int32_t tmp3 = d[3 * step] + d[4 * step];
    int32_t tmp4 = d[3 * step] - d[4 * step];

    int32_t tmp10 = tmp0 + tmp3;
    int32_t tmp13 = tmp0 - tmp3;
    int32_t tmp11 = tmp1 + tmp2;
    int32_t tmp12 = tmp1 - tmp2;
    d[0] = tmp10 + tmp11;
    d[4 * step] = tmp10 - tmp11;
    int32_t z1 = m0707(tmp12 + tmp13);
    d[2 * step] = tmp13 + z1;
    d[6 * step] = tmp13 - z1;

    tmp10 = tmp4 + tmp5;
    tmp11 = tmp5 + tmp6;
    tmp12 = tmp6 + tmp7;
    int32_t z5 = m0382(tmp10 - tmp12);
    int32_t z2 = m0541(tmp10) + z5;
    int32_t z4 = m1306(tmp12) + z5;
    int32_t z3 = m0707(tmp11);
    int32_t z11 = tmp7 + z3;
    int32_t z13 = tmp7 - z3;
    d[5 * step] = z13 + z2;
    d[3 * step] = z13 - z2;
    d[1 * step] = z11 + z4;
    d[7 * step] = z11 - z4;
}

} // namespace

// Runs columns then rows, the order the AVX2 form uses; the truncating shifts make the order
// matter. A flat block of value v gives 64 v at position 0 and zero elsewhere.
void fdctAan(int32_t block[64]) {
    for (int c = 0; c < 8; ++c)
        fdct1d(block + c, 8);
    for (int r = 0; r < 8; ++r)
        fdct1d(block + r * 8, 1);
}

// Quality 100 gives 5, 96..99 give 4, 94 and 95 give 3, 90..93 give 2, 40..89 give 1, and anything
// lower gives 0.
int qualityClass(int q) {
    if (q == 100)
        return 5;
    if (q > 100 || q >= 96)
        return 4;
    if (q >= 94)
        return 3;
    if (q >= 90)
        return 2;
    if (q >= 40)
        return 1;
    return 0;
}

// The quality, clamped to 1..100, sets a percentage s: 200 - 2q from 50 up, otherwise 5000 / q. At
// quality 75, s = 50 and an entry of 16 becomes 850 / 100 = 8. Chroma caps s at 240.
void buildQualityTables(int quality, uint8_t luma[64], uint8_t chroma[64]) {
    int q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    int s = q >= 50 ? 200 - 2 * q : 5000 / q;
    int sc = s < 240 ? s : 240;
    for (int i = 0; i < 64; ++i) {
        luma[i] = uint8_t(clampQuant((s * kStdLumaQuant[i] + 50) / 100));
        chroma[i] = uint8_t(clampQuant((sc * kStdChromaQuant[i] + 50) / 100));
    }
}

// r = round(32768 / q) folds 1/q and the post-scale into one 15-bit multiplier. For q = 16 at
// position 0, r = 2048 and mult = 256, so a DC of 1024 quantises to 8. A 0 entry acts as 1, and
// 16384 is half of 2^15.
void buildQuantiser(const uint8_t table[64], uint32_t mult[64], uint32_t bias[64]) {
    for (int i = 0; i < 64; ++i) {
        uint32_t q = table[i];
        uint32_t r = q ? (32768 + q / 2) / q : 32768;
        mult[i] = (uint32_t(kPostScale[i]) * r) >> 15;
        bias[i] = q > 1 ? 16384 : kPostScale[i] / 2;
    }
}

// Works on magnitudes and restores the sign afterwards, so the result for -t is always minus the
// result for t, with or without the bias.
void quantise(const int32_t block[64], const uint32_t mult[64], const uint32_t bias[64], bool rounding, int16_t out[64]) {
    for (int i = 0; i < 64; ++i) {
        int32_t t = block[i];
        uint32_t a = uint32_t(t < 0 ? -t : t);
        uint32_t v = (a * mult[i] + (rounding ? bias[i] : 0)) >> 15;
        out[i] = int16_t(t < 0 ? -int32_t(v) : int32_t(v));
    }
}

// A block with only its DC nonzero gives 1, and an all-zero block gives 0.
uint64_t zigzagNonzero(const int16_t natural[64]) {
    uint64_t mask = 0;
    for (int z = 0; z < 64; ++z)
        mask |= uint64_t(natural[kZigzagToNatural[z]] != 0) << z;
    return mask;
}

} // namespace pano::jpg
