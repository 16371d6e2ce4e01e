// AVX2 form of the bilinear luma kernel: eight entries at a time from the kernel's copy of the
// table, with exactly the portable kernel's integer arithmetic.
#include "warp/warp_kernels.h"

#include <immintrin.h>

#include <cstring>

namespace pano {

#define TAVRIX_AVX2 __attribute__((target("avx2")))

namespace {

inline int32_t load32(const uint8_t *p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The four bytes at base + offset[i] in lane i. Eight plain loads: on the processors we run on
// they take clearly less time than one gather, which waits for every lane at once.
TAVRIX_AVX2 inline __m256i loadLanes(const uint8_t *base, const uint32_t *offset)
{
    return _mm256_setr_epi32(load32(base + offset[0]), load32(base + offset[1]), load32(base + offset[2]),
                             load32(base + offset[3]), load32(base + offset[4]), load32(base + offset[5]),
                             load32(base + offset[6]), load32(base + offset[7]));
}

}  // namespace

TAVRIX_AVX2 void warpLumaRunAvx2(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at, uint8_t *out,
                                 int n)
{
    // Bytes 0 and 1 of each dword (the pixel pair) into two words.
    const __m256i pairToWords = _mm256_setr_epi8(0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13,
                                                 -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12,
                                                 -128, 13, -128);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i round = _mm256_set1_epi32(0x8000);
    const uint32_t *offset = t.offset.data() + at;
    const uint16_t *fraction = t.fraction.data() + at;
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i top = loadLanes(plane, offset + k);
        const __m256i bottom = loadLanes(plane + stride, offset + k);
        const __m256i f = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(fraction + k)));
        // Per lane the words 255 - fx and fx, the weights of the pixel pair; then the row weights.
        const __m256i fx = _mm256_and_si256(f, byteMask);
        const __m256i wx = _mm256_add_epi32(_mm256_slli_epi32(fx, 16), _mm256_sub_epi32(full, fx));
        const __m256i wy1 = _mm256_srli_epi32(f, 8);
        const __m256i wy0 = _mm256_sub_epi32(full, wy1);
        const __m256i h0 = _mm256_madd_epi16(_mm256_shuffle_epi8(top, pairToWords), wx);
        const __m256i h1 = _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, pairToWords), wx);
        __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(h0, wy0), _mm256_mullo_epi32(h1, wy1));
        v = _mm256_srli_epi32(_mm256_add_epi32(v, round), 16);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(words, words));
    }
    if (k < n)
        warpLumaRunPortable(plane, stride, t, at + size_t(k), out + k, n - k);
}

}  // namespace pano
