// AVX2 form of the encoder's forward transform and quantiser: eight columns (then rows) at once in
// 32-bit lanes with exactly the portable code's arithmetic, so both give the same coefficients.
#include "jpgcodec_fdct.h"
#include "jpgcodec_support.h"

#include "jpgcodec_avx2.h"

namespace pano::jpg {

namespace {

using avx2::transpose8;

// x * m >> s for the transform's small constants, the product by shifts and adds (the same low 32
// bits as a multiply, at a fraction of its latency).
template <int M>
TAVRIX_AVX2 inline __m256i mulSmall(__m256i x) {
    static_assert(M == 3 || M == 17 || M == 19 || M == 45, "constant without a shift-add form");
    if constexpr (M == 3)
        return _mm256_add_epi32(_mm256_slli_epi32(x, 1), x);
    else if constexpr (M == 17)
        return _mm256_add_epi32(_mm256_slli_epi32(x, 4), x);
    else if constexpr (M == 19)
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 4), _mm256_slli_epi32(x, 1)), x);
    else
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 5), _mm256_slli_epi32(x, 3)),
                                _mm256_add_epi32(_mm256_slli_epi32(x, 2), x));
}
template <int M>
TAVRIX_AVX2 inline __m256i mulShift(__m256i x, int s) { return _mm256_srai_epi32(mulSmall<M>(x), s); }

TAVRIX_AVX2 inline void fdct8(__m256i d[8]) {
    __m256i tmp0 = _mm256_add_epi32(d[0], d[7]), tmp7 = _mm256_sub_epi32(d[0], d[7]);
    __m256i tmp1 = _mm256_add_epi32(d[1], d[6]), tmp6 = _mm256_sub_epi32(d[1], d[6]);
    __m256i tmp2 = _mm256_add_epi32(d[2], d[5]), tmp5 = _mm256_sub_epi32(d[2], d[5]);
    __m256i tmp3 = _mm256_add_epi32(d[3], d[4]), tmp4 = _mm256_sub_epi32(d[3], d[4]);

    __m256i tmp10 = _mm256_add_epi32(tmp0, tmp3), tmp13 = _mm256_sub_epi32(tmp0, tmp3);
    __m256i tmp11 = _mm256_add_epi32(tmp1, tmp2), tmp12 = _mm256_sub_epi32(tmp1, tmp2);
    d[0] = _mm256_add_epi32(tmp10, tmp11);
    d[4] = _mm256_sub_epi32(tmp10, tmp11);
    __m256i z1 = mulShift<45>(_mm256_add_epi32(tmp12, tmp13), 6);
    d[2] = _mm256_add_epi32(tmp13, z1);
    d[6] = _mm256_sub_epi32(tmp13, z1);

    tmp10 = _mm256_add_epi32(tmp4, tmp5);
    tmp11 = _mm256_add_epi32(tmp5, tmp6);
    tmp12 = _mm256_add_epi32(tmp6, tmp7);
    __m256i z5 = mulShift<3>(_mm256_sub_epi32(tmp10, tmp12), 3);
    __m256i z2 = _mm256_add_epi32(mulShift<17>(tmp10, 5), z5);
    __m256i z4 = _mm256_add_epi32(_mm256_add_epi32(tmp12, mulShift<19>(tmp12, 6)), z5);
    __m256i z3 = mulShift<45>(tmp11, 6);
    __m256i z11 = _mm256_add_epi32(tmp7, z3), z13 = _mm256_sub_epi32(tmp7, z3);
    d[5] = _mm256_add_epi32(z13, z2);
    d[3] = _mm256_sub_epi32(z13, z2);
    d[1] = _mm256_add_epi32(z11, z4);
    d[7] = _mm256_sub_epi32(z11, z4);
}

// Byte i of zig-zag quarter k (positions 16k..16k+15) comes from byte kZigzagShuffle[k][j][i] of
// natural quarter j (rows 2j and 2j+1); 0x80 where another quarter holds it.
struct ZigzagShuffle {
    alignas(16) uint8_t m[4][4][16];
};

constexpr ZigzagShuffle makeZigzagShuffle() {
    ZigzagShuffle s{};
    for (int z = 0; z < 64; ++z) {
        const int n = kZigzagToNatural[z];
        for (int j = 0; j < 4; ++j)
            s.m[z / 16][j][z % 16] = n / 16 == j ? uint8_t(n % 16) : uint8_t(0x80);
    }
    return s;
}

constexpr ZigzagShuffle kZigzagShuffle = makeZigzagShuffle();

// Quantises the transformed rows into `out` and returns the zig-zag nonzero mask.
TAVRIX_AVX2 inline uint64_t quantiseRows(const __m256i d[8], const uint32_t mult[64], const uint32_t bias[64],
                                         bool rounding, int16_t out[64]) {
    const __m256i useBias = _mm256_set1_epi32(rounding ? -1 : 0);
    __m128i zeroBytes[4]; // 0xFF for each zero coefficient, natural order, two rows per quarter
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; i += 2) {
        __m256i q[2];
        _Pragma("GCC unroll 8") for (int k = 0; k < 2; ++k) {
            __m256i t = d[i + k];
            __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mult + 8 * (i + k)));
            __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(bias + 8 * (i + k))), useBias);
            __m256i v = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_abs_epi32(t), m), b), 15);
            q[k] = _mm256_sign_epi32(v, t);
        }
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[0], q[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 8 * i), packed);
        __m256i zero = _mm256_cmpeq_epi16(packed, _mm256_setzero_si256());
        zeroBytes[i / 2] = _mm_packs_epi16(_mm256_castsi256_si128(zero), _mm256_extracti128_si256(zero, 1));
    }
    uint64_t zeros = 0;
    _Pragma("GCC unroll 8") for (int k = 0; k < 4; ++k) {
        __m128i z = _mm_setzero_si128();
        _Pragma("GCC unroll 8") for (int j = 0; j < 4; ++j) {
            __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(kZigzagShuffle.m[k][j]));
            z = _mm_or_si128(z, _mm_shuffle_epi8(zeroBytes[j], m));
        }
        zeros |= uint64_t(uint32_t(_mm_movemask_epi8(z))) << (16 * k);
    }
    return ~zeros;
}

TAVRIX_AVX2 inline void fdct2d(__m256i d[8]) {
    fdct8(d); // columns
    transpose8(d);
    fdct8(d); // rows
    transpose8(d);
}

} // namespace

TAVRIX_AVX2 uint64_t fdctQuantiseAvx2(const int32_t block[64], const uint32_t mult[64], const uint32_t bias[64],
                                      bool rounding, int16_t out[64]) {
    __m256i d[8];
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i)
        d[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + 8 * i));
    fdct2d(d);
    return quantiseRows(d, mult, bias, rounding, out);
}

TAVRIX_AVX2 uint64_t fdctQuantiseSamplesAvx2(const uint8_t *samples, ptrdiff_t stride, const uint32_t mult[64],
                                             const uint32_t bias[64], bool rounding, int16_t out[64]) {
    const __m256i level = _mm256_set1_epi32(128);
    __m256i d[8];
    _Pragma("GCC unroll 8") for (int i = 0; i < 8; ++i, samples += stride) {
        __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(samples));
        d[i] = _mm256_sub_epi32(_mm256_cvtepu8_epi32(row), level);
    }
    fdct2d(d);
    return quantiseRows(d, mult, bias, rounding, out);
}

} // namespace pano::jpg
