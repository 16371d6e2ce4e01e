// AVX2 form of the decoder's AAN inverse transform: a block's eight rows in 16-bit lanes, the
// columns transformed across the rows, then (transposed) the rows, with exactly the portable
// code's wrapping arithmetic, so both give the same samples.
#include "jpgcodec_idct.h"

#include "jpgcodec_avx2.h"

namespace pano::jpg {

namespace {

// _mm_mulhrs_epi16 computes (v x frac + 2^14) >> 15 in each lane, as the portable mulRound does.
// Each frac is below 2^15, so it holds only the fractional part of a multiplier; the callers add
// the integer part themselves.
TAVRIX_AVX2 inline __m128i mulFrac(__m128i v, int16_t frac) { return _mm_mulhrs_epi16(v, _mm_set1_epi16(frac)); }

// The one-dimensional transform across eight registers (lane by lane).
TAVRIX_AVX2 inline void aan8(__m128i r[8]) {
    // The even half is built from inputs 0, 2, 4 and 6, step for step as in aan1d, with each add
    // and sub wrapping in 16 bits.
    const __m128i tmp10 = _mm_add_epi16(r[0], r[4]), tmp11 = _mm_sub_epi16(r[0], r[4]);
    const __m128i tmp13 = _mm_add_epi16(r[2], r[6]);
    const __m128i d26 = _mm_sub_epi16(r[2], r[6]);
    // Computes 1.414 d26 as d26 plus its fraction. For d26 = 100, (100 x 13573 + 16384) >> 15 =
    // 41, giving 141.
    const __m128i tmp12 = _mm_sub_epi16(_mm_add_epi16(d26, mulFrac(d26, kAanFrac1414)), tmp13);
    const __m128i e0 = _mm_add_epi16(tmp10, tmp13), e3 = _mm_sub_epi16(tmp10, tmp13);
    const __m128i e1 = _mm_add_epi16(tmp11, tmp12), e2 = _mm_sub_epi16(tmp11, tmp12);

    // The odd half is built from inputs 1, 3, 5 and 7.
    const __m128i z13 = _mm_add_epi16(r[5], r[3]), z10 = _mm_sub_epi16(r[5], r[3]);
    const __m128i z11 = _mm_add_epi16(r[1], r[7]), z12 = _mm_sub_epi16(r[1], r[7]);
    const __m128i t7 = _mm_add_epi16(z11, z13);
    const __m128i d1113 = _mm_sub_epi16(z11, z13);
    const __m128i t11 = _mm_add_epi16(d1113, mulFrac(d1113, kAanFrac1414));
    const __m128i s1012 = _mm_add_epi16(z10, z12);
    const __m128i z5 = _mm_add_epi16(s1012, mulFrac(s1012, kAanFrac1847));
    const __m128i t10 = _mm_sub_epi16(_mm_add_epi16(z12, mulFrac(z12, kAanFrac1082)), z5);
    // 2.613 is 2 plus a fraction, so z10 is doubled before the fractional product is added.
    const __m128i m2613 = _mm_add_epi16(_mm_add_epi16(z10, z10), mulFrac(z10, kAanFrac2613));
    const __m128i t12 = _mm_sub_epi16(z5, m2613);
    // t6, t5 and t4 each build on the one before, so these three steps must keep this order.
    const __m128i t6 = _mm_sub_epi16(t12, t7);
    const __m128i t5 = _mm_sub_epi16(t11, t6);
    const __m128i t4 = _mm_add_epi16(t10, t5);

    // Every input already sits in locals, so r is overwritten in place. The output pairs match
    // aan1d's writes, including 4 from e3 + t4 and 3 from e3 - t4.
    r[0] = _mm_add_epi16(e0, t7);
    r[7] = _mm_sub_epi16(e0, t7);
    r[1] = _mm_add_epi16(e1, t6);
    r[6] = _mm_sub_epi16(e1, t6);
    r[2] = _mm_add_epi16(e2, t5);
    r[5] = _mm_sub_epi16(e2, t5);
    r[4] = _mm_add_epi16(e3, t4);
    r[3] = _mm_sub_epi16(e3, t4);
}

// Rows become columns: r[i] lane j takes r[j] lane i.
TAVRIX_AVX2 inline void transpose8x16(__m128i r[8]) {
    // Transposes in three interleaving stages: 16-bit pairs of rows, then 32-bit pairs, then
    // 64-bit halves. a0 holds lanes 0..3 of rows 0 and 1 alternating, and after the last stage
    // r[0] holds lane 0 of every row.
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The same transform and transpose over two blocks, one per 128-bit half.
TAVRIX_AVX2 inline __m256i mulFrac(__m256i v, int16_t frac) { return _mm256_mulhrs_epi16(v, _mm256_set1_epi16(frac)); }

// The AVX2 16-bit add, subtract and mulhrs work lane by lane, so the blocks in the two halves
// never mix and each matches the 128-bit result.
TAVRIX_AVX2 inline void aan8(__m256i r[8]) {
    const __m256i tmp10 = _mm256_add_epi16(r[0], r[4]), tmp11 = _mm256_sub_epi16(r[0], r[4]);
    const __m256i tmp13 = _mm256_add_epi16(r[2], r[6]);
    const __m256i d26 = _mm256_sub_epi16(r[2], r[6]);
    const __m256i tmp12 = _mm256_sub_epi16(_mm256_add_epi16(d26, mulFrac(d26, kAanFrac1414)), tmp13);
    const __m256i e0 = _mm256_add_epi16(tmp10, tmp13), e3 = _mm256_sub_epi16(tmp10, tmp13);
    const __m256i e1 = _mm256_add_epi16(tmp11, tmp12), e2 = _mm256_sub_epi16(tmp11, tmp12);

    const __m256i z13 = _mm256_add_epi16(r[5], r[3]), z10 = _mm256_sub_epi16(r[5], r[3]);
    const __m256i z11 = _mm256_add_epi16(r[1], r[7]), z12 = _mm256_sub_epi16(r[1], r[7]);
    const __m256i t7 = _mm256_add_epi16(z11, z13);
    const __m256i d1113 = _mm256_sub_epi16(z11, z13);
    const __m256i t11 = _mm256_add_epi16(d1113, mulFrac(d1113, kAanFrac1414));
    const __m256i s1012 = _mm256_add_epi16(z10, z12);
    const __m256i z5 = _mm256_add_epi16(s1012, mulFrac(s1012, kAanFrac1847));
    const __m256i t10 = _mm256_sub_epi16(_mm256_add_epi16(z12, mulFrac(z12, kAanFrac1082)), z5);
    const __m256i m2613 = _mm256_add_epi16(_mm256_add_epi16(z10, z10), mulFrac(z10, kAanFrac2613));
    const __m256i t12 = _mm256_sub_epi16(z5, m2613);
    const __m256i t6 = _mm256_sub_epi16(t12, t7);
    const __m256i t5 = _mm256_sub_epi16(t11, t6);
    const __m256i t4 = _mm256_add_epi16(t10, t5);

    r[0] = _mm256_add_epi16(e0, t7);
    r[7] = _mm256_sub_epi16(e0, t7);
    r[1] = _mm256_add_epi16(e1, t6);
    r[6] = _mm256_sub_epi16(e1, t6);
    r[2] = _mm256_add_epi16(e2, t5);
    r[5] = _mm256_sub_epi16(e2, t5);
    r[4] = _mm256_add_epi16(e3, t4);
    r[3] = _mm256_sub_epi16(e3, t4);
}

// The 256-bit unpacks work within each 128-bit half, so this transposes the two halves' 8x8 blocks
// separately, not one 16-wide matrix.
TAVRIX_AVX2 inline void transpose8x16(__m256i r[8]) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

} // namespace

// _mm_mullo_epi16 keeps the low 16 bits of coef x dq, as the portable wrap does. There are no
// sparse shortcuts: all 64 coefficients go through both passes.
TAVRIX_AVX2 void idctAanAvx2(const int16_t coef[64], const uint16_t dq[64], uint8_t *out, ptrdiff_t stride) {
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * i)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i *>(dq + 8 * i)));
    // _mm_cvtsi32_si128 puts the bias in lane 0 and zeros elsewhere, so only the DC term gets the
    // rounding and the level shift.
    r[0] = _mm_add_epi16(r[0], _mm_cvtsi32_si128(uint16_t(kAanDcBias)));
    // Register k holds row k, so one transform across the registers handles every column, each in
    // its own lane.
    aan8(r);       // columns: lane c of r[k] is row k of column c
    transpose8x16(r);
    aan8(r);       // rows
    // Transposes back to rows, so r[i] is output row i.
    transpose8x16(r);
    for (int i = 0; i < 8; i += 2) {
        // The shift by 5 drops the fractional bits as outSample does, and packus saturates to
        // 0..255 as clampByte does. The low 8 bytes are row i and the high 8 are row i + 1.
        const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(r[i], 5), _mm_srai_epi16(r[i + 1], 5));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i * stride), bytes);
        // storel writes only 8 bytes, so the high half is moved down for row i + 1, and nothing
        // past column 7 of a row is touched.
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (i + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
    }
}

} // namespace pano::jpg

namespace pano::jpg {

namespace {

// Eight 16-bit values from `lo` in the low half, eight from `hi` in the high half.
TAVRIX_AVX2 inline __m256i both(const void *lo, const void *hi) {
    // Makes two unaligned 16-byte loads; the second goes into the high half.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(lo))),
                                   _mm_loadu_si128(static_cast<const __m128i *>(hi)), 1);
}

// Two blocks (each with its own table) through the transform, one per 128-bit half; r[i] then
// holds row i of the first block in its low half and of the second in its high half.
TAVRIX_AVX2 inline void transformTwo(const int16_t *a, const uint16_t *dqa, const int16_t *b, const uint16_t *dqb,
                                     __m256i r[8]) {
    // Each half is multiplied by its own block's table, so the two blocks may use different
    // tables.
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_mullo_epi16(both(a + 8 * i, b + 8 * i), both(dqa + 8 * i, dqb + 8 * i));
    const __m128i bias = _mm_cvtsi32_si128(uint16_t(kAanDcBias));
    // The bias lands in lane 0 of each half, which is the DC term of each block.
    r[0] = _mm256_add_epi16(r[0], _mm256_inserti128_si256(_mm256_castsi128_si256(bias), bias, 1));
    // Uses the same column, transpose, row, transpose order as idctAanAvx2, so each half gives its
    // block's single-transform samples.
    aan8(r);
    transpose8x16(r);
    aan8(r);
    transpose8x16(r);
}

} // namespace

// Both blocks' outputs can lie anywhere, each with its own stride, so every output row is written
// with its own 8-byte store.
TAVRIX_AVX2 void idctAanAvx2Two(const int16_t a[64], const uint16_t dqa[64], uint8_t *outa, ptrdiff_t stridea,
                                const int16_t b[64], const uint16_t dqb[64], uint8_t *outb, ptrdiff_t strideb) {
    __m256i r[8];
    transformTwo(a, dqa, b, dqb, r);
    for (int i = 0; i < 8; i += 2) {
        // Each half: a block's rows i and i+1.
        const __m256i bytes = _mm256_packus_epi16(_mm256_srai_epi16(r[i], 5), _mm256_srai_epi16(r[i + 1], 5));
        // lo holds block a's rows i and i + 1, and hi holds block b's.
        const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outa + i * stridea), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outa + (i + 1) * stridea), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outb + i * strideb), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outb + (i + 1) * strideb), _mm_unpackhi_epi64(hi, hi));
    }
}

TAVRIX_AVX2 void idctAanAvx2Pair(const int16_t left[64], const int16_t right[64], const uint16_t dq[64], uint8_t *out,
                                 ptrdiff_t stride) {
    __m256i r[8];
    transformTwo(left, dq, right, dq, r);
    // After packus, the 64-bit quarters are left row i, left row i + 1, right row i, right row i +
    // 1. Permute 0xD8 reorders them to left i, right i, left i + 1, right i + 1.
    for (int i = 0; i < 8; i += 2) {
        // Each half: a block's rows i and i+1; put the two blocks' row i side by side.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_srai_epi16(r[i], 5), _mm256_srai_epi16(r[i + 1], 5)), 0xD8);
        // Each 16-byte store fills columns 0-15 of one output row, with the left block first.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i * stride), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + (i + 1) * stride), _mm256_extracti128_si256(bytes, 1));
    }
}

} // namespace pano::jpg
