// AVX2 form of the decoder's AAN inverse transform: eight columns (then rows) at once in 32-bit
// lanes with exactly the portable code's arithmetic, so both give the same samples.
#include "jpgcodec_idct.h"

#include "jpgcodec_avx2.h"

namespace pano::jpg {

namespace {

using avx2::transpose8;

TAVRIX_AVX2 inline __m256i mulFix(__m256i v, int c) { return _mm256_srai_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(c)), 8); }

// The one-dimensional transform across eight registers (lane by lane).
TAVRIX_AVX2 inline void aan8(__m256i r[8]) {
    __m256i tmp0 = r[0], tmp1 = r[2], tmp2 = r[4], tmp3 = r[6];
    __m256i tmp10 = _mm256_add_epi32(tmp0, tmp2);
    __m256i tmp11 = _mm256_sub_epi32(tmp0, tmp2);
    __m256i tmp13 = _mm256_add_epi32(tmp1, tmp3);
    __m256i tmp12 = _mm256_sub_epi32(mulFix(_mm256_sub_epi32(tmp1, tmp3), 362), tmp13);
    tmp0 = _mm256_add_epi32(tmp10, tmp13);
    tmp3 = _mm256_sub_epi32(tmp10, tmp13);
    tmp1 = _mm256_add_epi32(tmp11, tmp12);
    tmp2 = _mm256_sub_epi32(tmp11, tmp12);

    __m256i tmp4 = r[1], tmp5 = r[3], tmp6 = r[5], tmp7 = r[7];
    __m256i z13 = _mm256_add_epi32(tmp6, tmp5);
    __m256i z10 = _mm256_sub_epi32(tmp6, tmp5);
    __m256i z11 = _mm256_add_epi32(tmp4, tmp7);
    __m256i z12 = _mm256_sub_epi32(tmp4, tmp7);
    tmp7 = _mm256_add_epi32(z11, z13);
    tmp11 = mulFix(_mm256_sub_epi32(z11, z13), 362);
    __m256i z5 = mulFix(_mm256_add_epi32(z10, z12), 473);
    tmp10 = _mm256_sub_epi32(mulFix(z12, 277), z5);
    tmp12 = _mm256_add_epi32(mulFix(z10, -669), z5);
    tmp6 = _mm256_sub_epi32(tmp12, tmp7);
    tmp5 = _mm256_sub_epi32(tmp11, tmp6);
    tmp4 = _mm256_add_epi32(tmp10, tmp5);

    r[0] = _mm256_add_epi32(tmp0, tmp7);
    r[7] = _mm256_sub_epi32(tmp0, tmp7);
    r[1] = _mm256_add_epi32(tmp1, tmp6);
    r[6] = _mm256_sub_epi32(tmp1, tmp6);
    r[2] = _mm256_add_epi32(tmp2, tmp5);
    r[5] = _mm256_sub_epi32(tmp2, tmp5);
    r[4] = _mm256_add_epi32(tmp3, tmp4);
    r[3] = _mm256_sub_epi32(tmp3, tmp4);
}

} // namespace

TAVRIX_AVX2 void idctAanAvx2(const int16_t coef[64], const int32_t dq[64], uint8_t *out, ptrdiff_t stride) {
    const __m256i hi = _mm256_set1_epi32(32767), lo = _mm256_set1_epi32(-32767);
    __m256i r[8];
    for (int i = 0; i < 8; ++i) {
        __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coef + 8 * i)));
        __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(dq + 8 * i));
        r[i] = _mm256_max_epi32(_mm256_min_epi32(_mm256_mullo_epi32(c, q), hi), lo);
    }
    aan8(r);       // columns: lane c of r[k] is row k of column c
    transpose8(r);
    aan8(r);       // rows
    transpose8(r);
    const __m256i round = _mm256_set1_epi32(16), level = _mm256_set1_epi32(128);
    for (int i = 0; i < 8; ++i)
        r[i] = _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(r[i], round), 5), level);
    for (int i = 0; i < 8; i += 4) {
        __m256i a = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[i], r[i + 1]), 0xD8);     // rows i, i+1
        __m256i b = _mm256_permute4x64_epi64(_mm256_packs_epi32(r[i + 2], r[i + 3]), 0xD8); // rows i+2, i+3
        __m256i bytes = _mm256_packus_epi16(a, b); // lane 0: row i, row i+2; lane 1: row i+1, row i+3
        __m128i l0 = _mm256_castsi256_si128(bytes), l1 = _mm256_extracti128_si256(bytes, 1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (i + 0) * stride), l0);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (i + 1) * stride), l1);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (i + 2) * stride), _mm_srli_si128(l0, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + (i + 3) * stride), _mm_srli_si128(l1, 8));
    }
}

} // namespace pano::jpg
