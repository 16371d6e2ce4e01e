// AVX-512 form of the luma run kernel: sixteen entries at a time, the last group of a run under a
// lane mask, with exactly the portable kernel's integer arithmetic. (A sixteen-lane chroma kernel
// measured no faster than the AVX2 one: its time goes to the gathers, not to the lanes' arithmetic.)
#include "warp/warp_kernels.h"

// g++ 12's AVX-512 intrinsics fill the lanes they leave unspecified from a vector initialised with
// itself, which its own uninitialised-use check then reports from every inlined intrinsic.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

namespace pano {

#define TAVRIX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))

namespace {

// Entries ahead of the one in hand that the run kernel prefetches (as the AVX2 form).
constexpr int kPrefetchAhead = 256;
// Entries ahead of the one in hand whose source pixels the run kernel prefetches.
constexpr int kSourceAhead = 96;

// The lanes below m (m at most 16).
TAVRIX_AVX512 inline __mmask16 firstLanes(int m)
{
    return __mmask16((1u << m) - 1u);
}

// Sixteen samples from the top and bottom pixel pairs, the fraction wx1 and the fraction wy1 per
// lane, in the low byte of each dword.
TAVRIX_AVX512 inline __m512i blendSixteen(__m512i top, __m512i bottom, __m512i fx, __m512i fy)
{
    // Bytes 0 and 1 of each dword (the pixel pair) into two words.
    const __m512i pairToWords = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13, -128));
    const __m512i full = _mm512_set1_epi32(255);
    // Per lane the words 255 - fx and fx, the weights of the pixel pair; then the row weights.
    const __m512i wx = _mm512_add_epi32(_mm512_slli_epi32(fx, 16), _mm512_sub_epi32(full, fx));
    const __m512i wy0 = _mm512_sub_epi32(full, fy);
    const __m512i h0 = _mm512_madd_epi16(_mm512_shuffle_epi8(top, pairToWords), wx);
    const __m512i h1 = _mm512_madd_epi16(_mm512_shuffle_epi8(bottom, pairToWords), wx);
    __m512i v = _mm512_add_epi32(_mm512_mullo_epi32(h0, wy0), _mm512_mullo_epi32(h1, fy));
    return _mm512_srli_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(0x8000)), 16);  // below 256
}

// Sixteen (or the first m) samples of the run from entry k on.
TAVRIX_AVX512 inline void lumaSixteen(const uint8_t *plane, size_t stride, const uint32_t *offsetX,
                                      const uint8_t *fractionY, uint8_t *out, __mmask16 lanes)
{
    const __m512i packed = _mm512_maskz_loadu_epi32(lanes, offsetX);
    const __m512i off = _mm512_and_si512(packed, _mm512_set1_epi32(0xFFFFFF));
    const __m512i top = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, off, plane, 1);
    const __m512i bottom = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes, off, plane + stride, 1);
    const __m512i fy = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, fractionY));
    _mm512_mask_cvtepi32_storeu_epi8(out, lanes, blendSixteen(top, bottom, _mm512_srli_epi32(packed, 24), fy));
}

}  // namespace

TAVRIX_AVX512 void warpLumaRunAvx512(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at,
                                     uint8_t *out, int n)
{
    const uint32_t *offsetX = t.offsetX.data() + at;
    const uint8_t *fractionY = t.fractionY.data() + at;
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        // The table streams a few hundred entries ahead, and the source pixels some way on (see
        // the AVX2 form; a prefetch past the table's end never faults).
        _mm_prefetch(reinterpret_cast<const char *>(offsetX + k + kPrefetchAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(fractionY + k + kPrefetchAhead), _MM_HINT_T0);
        if (k + kSourceAhead + 8 < n) {
            for (int half = 0; half < 16; half += 8) {
                const uint8_t *ahead = plane + (offsetX[k + half + kSourceAhead] & 0xFFFFFF);
                _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char *>(ahead + stride), _MM_HINT_T0);
            }
        }
        lumaSixteen(plane, stride, offsetX + k, fractionY + k, out + k, __mmask16(0xFFFF));
    }
    if (k < n)
        lumaSixteen(plane, stride, offsetX + k, fractionY + k, out + k, firstLanes(n - k));
}

}  // namespace pano
