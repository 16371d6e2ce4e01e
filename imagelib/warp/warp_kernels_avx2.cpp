// AVX2 form of the bilinear luma kernel: eight entries at a time, the two source rows fetched by
// gathers, with exactly the portable kernel's integer arithmetic.
#include "warp/warp_kernels.h"

#include <immintrin.h>

namespace pano {

#define TAVRIX_AVX2 __attribute__((target("avx2")))

TAVRIX_AVX2 void warpLumaRunAvx2(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n)
{
    // Offsets y·stride + x in one multiply-add of the (x, y) word pairs.
    const __m256i offsetWeights = _mm256_set1_epi32(int(1u | (uint32_t(stride) << 16)));
    // Bytes 0 and 1 of each dword (the pixel pair) into two words.
    const __m256i pairToWords = _mm256_setr_epi8(0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13,
                                                 -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12,
                                                 -128, 13, -128);
    // Bytes 2 and 3 of each dword (the weight pair) into two words.
    const __m256i weightsToWords = _mm256_setr_epi8(2, -128, 3, -128, 6, -128, 7, -128, 10, -128, 11, -128, 14,
                                                    -128, 15, -128, 2, -128, 3, -128, 6, -128, 7, -128, 10, -128, 11,
                                                    -128, 14, -128, 15, -128);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i round = _mm256_set1_epi32(0x8000);
    const int *row0 = reinterpret_cast<const int *>(plane);
    const int *row1 = reinterpret_cast<const int *>(plane + stride);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + k)));
        const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + k + 4)));
        // Per entry: lo = x | wx0 << 16 | wx1 << 24, hi = y | wy0 << 16 | wy1 << 24, in entry order.
        const __m256i lo = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                                    _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i hi = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))),
                                                    _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i xy = _mm256_blend_epi16(lo, _mm256_slli_epi32(hi, 16), 0xAA);
        const __m256i offset = _mm256_madd_epi16(xy, offsetWeights);
        const __m256i top = _mm256_i32gather_epi32(row0, offset, 1);
        const __m256i bottom = _mm256_i32gather_epi32(row1, offset, 1);
        const __m256i wx = _mm256_shuffle_epi8(lo, weightsToWords);
        const __m256i h0 = _mm256_madd_epi16(_mm256_shuffle_epi8(top, pairToWords), wx);
        const __m256i h1 = _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, pairToWords), wx);
        const __m256i wy0 = _mm256_and_si256(_mm256_srli_epi32(hi, 16), byteMask);
        const __m256i wy1 = _mm256_srli_epi32(hi, 24);
        __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(h0, wy0), _mm256_mullo_epi32(h1, wy1));
        v = _mm256_srli_epi32(_mm256_add_epi32(v, round), 16);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(words, words));
    }
    if (k < n)
        warpLumaRunPortable(plane, stride, e + k, out + k, n - k);
}

}  // namespace pano
