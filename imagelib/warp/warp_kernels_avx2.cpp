// AVX2 forms of the bilinear luma kernel: eight entries at a time, from the kernel's copy of the
// table or from the map's own entries, with exactly the portable kernel's integer arithmetic.
#include "warp/warp_kernels.h"

#include <immintrin.h>

#include <cstring>

namespace pano {

#define TAVRIX_AVX2 __attribute__((target("avx2")))

namespace {

// Entries ahead of the one in hand that the run kernel prefetches.
constexpr int kPrefetchAhead = 256;
// Entries ahead of the one in hand whose source pixels the run kernel prefetches.
constexpr int kSourceAhead = 96;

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

// Eight samples from the top and bottom pixel pairs and the fractions wx1 | wy1 << 8 per lane.
TAVRIX_AVX2 inline void blendEight(__m256i top, __m256i bottom, __m256i f, uint8_t *out)
{
    // Bytes 0 and 1 of each dword (the pixel pair) into two words.
    const __m256i pairToWords = _mm256_setr_epi8(0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12, -128, 13,
                                                 -128, 0, -128, 1, -128, 4, -128, 5, -128, 8, -128, 9, -128, 12,
                                                 -128, 13, -128);
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i full = _mm256_set1_epi32(255);
    const __m256i round = _mm256_set1_epi32(0x8000);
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
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(words, words));
}

}  // namespace

TAVRIX_AVX2 void warpLumaRunAvx2(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at, uint8_t *out,
                                 int n)
{
    const uint32_t *offsetX = t.offsetX.data() + at;
    const uint8_t *fractionY = t.fractionY.data() + at;
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        // The two table streams are where the loop waits most: ask for them a few hundred entries
        // ahead (a prefetch past the table's end is harmless, it never faults).
        _mm_prefetch(reinterpret_cast<const char *>(offsetX + k + kPrefetchAhead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(fractionY + k + kPrefetchAhead), _MM_HINT_T0);
        // The source pixels some way on, so that their two rows are in the nearest cache when the
        // loop reaches them (the eight lanes of a group lie close together, one prefetch serves
        // most of them). Only within the run: the offset read there must lie in the table.
        if (k + kSourceAhead < n) {
            const uint8_t *ahead = plane + (offsetX[k + kSourceAhead] & 0xFFFFFF);
            _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(ahead + stride), _MM_HINT_T0);
        }
        const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(offsetX + k));
        // Here one gather per row takes less time than eight plain loads: the offsets are in a
        // vector already, and assembling eight lanes would load the port the blend shuffles on.
        const __m256i off = _mm256_and_si256(packed, _mm256_set1_epi32(0xFFFFFF));
        const __m256i top = _mm256_i32gather_epi32(reinterpret_cast<const int *>(plane), off, 1);
        const __m256i bottom = _mm256_i32gather_epi32(reinterpret_cast<const int *>(plane + stride), off, 1);
        // wx1 | wy1 << 8 per lane, as blendEight takes it.
        const __m256i fy = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(fractionY + k)));
        const __m256i f = _mm256_or_si256(_mm256_srli_epi32(packed, 24), _mm256_slli_epi32(fy, 8));
        blendEight(top, bottom, f, out + k);
    }
    if (k < n)
        warpLumaRunPortable(plane, stride, t, at + size_t(k), out + k, n - k);
}

namespace {

// The chroma offsets of eight blocks from the packed luma entries packed[0], packed[2] .. packed[14],
// in exact integer arithmetic: the even entries are the even dwords of the two loads, where the
// 32 x 32 -> 64 bit multiplication reads its operands, so the row comes from a multiplication by
// 2^k / stride rounded up and a shift, with no lane shuffles and no correction steps (a
// single-precision quotient is too coarse and needed two). The offsets come out in the lane order
// 0 4 1 5 | 2 6 3 7.
struct ChromaEight {
    __m256i lumaStride, chromaStride, reciprocal;
    __m128i shift;

    TAVRIX_AVX2 explicit ChromaEight(size_t stride)
    {
        // For offsets below 2^24 and 2^(k-24) >= stride the rounded-up reciprocal errs by less
        // than the gap between the quotient's fraction and the next integer: the quotient is exact.
        int bits = 0;
        while ((size_t(1) << bits) < stride)
            ++bits;
        const int k = 24 + bits;
        lumaStride = _mm256_set1_epi64x(int64_t(stride));
        chromaStride = _mm256_set1_epi64x(int64_t(stride / 2));
        reciprocal = _mm256_set1_epi64x(int64_t(((uint64_t(1) << k) + stride - 1) / stride));  // below 2^26
        shift = _mm_cvtsi32_si128(k);
    }

    // (y / 2) * chromaStride + x / 2 in the even dwords of the 64-bit lanes of `at` (odd dwords: any).
    TAVRIX_AVX2 __m256i evenLanes(__m256i at) const
    {
        const __m256i y = _mm256_srl_epi64(_mm256_mul_epu32(at, reciprocal), shift);
        const __m256i x = _mm256_sub_epi32(at, _mm256_mul_epu32(y, lumaStride));
        return _mm256_add_epi32(_mm256_mul_epu32(_mm256_srli_epi32(y, 1), chromaStride), _mm256_srli_epi32(x, 1));
    }

    TAVRIX_AVX2 __m256i operator()(const uint32_t *packed) const
    {
        const __m256i low24 = _mm256_set1_epi32(0xFFFFFF);
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(packed)), low24);
        const __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(packed + 8)), low24);
        return _mm256_blend_epi32(evenLanes(a), _mm256_slli_epi64(evenLanes(b), 32), 0xAA);
    }
};

}  // namespace

TAVRIX_AVX2 void chromaOffsetsAvx2(const uint32_t *packed, size_t stride, uint32_t *out, int n)
{
    const ChromaEight offsets(stride);
    const __m256i inOrder = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i),
                            _mm256_permutevar8x32_epi32(offsets(packed + 2 * i), inOrder));
    if (i < n)
        chromaOffsetsPortable(packed + 2 * i, stride, out + i, n - i);
}

namespace {

// VApart: the V plane is a buffer of its own with readable bytes after it, not before: its samples
// come from the bottom of the dword that starts at them, as U's do.
template <bool VApart>
TAVRIX_AVX2 inline void chromaSamplesEight(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                                           uint8_t *outU, uint8_t *outV, int n)
{
    const ChromaEight offsets(stride);
    // From the lanes of blocks 0 4 1 5 | 2 6 3 7: U's byte of each into bytes 0-7 in block order,
    // V's into bytes 8-15 (the two halves are or-ed together afterwards).
    const __m256i uBytes = _mm256_setr_epi8(0, 8, -1, -1, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                            8, -1, -1, 4, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    constexpr char b0 = VApart ? 0 : 3;
    const __m256i vBytes = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, b0, b0 + 8, -1, -1, b0 + 4, b0 + 12, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, b0, b0 + 8, -1, -1, b0 + 4,
                                            b0 + 12);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = offsets(packed + 2 * i);
        // U in the low byte of the dword that starts at it (the v plane follows); V in the high
        // byte of the dword that ends at it (the u plane precedes), so that no read leaves a
        // packed frame, or, for planes apart, like U (their buffers reach past their ends).
        const __m256i su = _mm256_i32gather_epi32(reinterpret_cast<const int *>(u), c, 1);
        const __m256i sv = _mm256_i32gather_epi32(reinterpret_cast<const int *>(VApart ? v : v - 3), c, 1);
        const __m256i both = _mm256_or_si256(_mm256_shuffle_epi8(su, uBytes), _mm256_shuffle_epi8(sv, vBytes));
        const __m128i bytes = _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outU + i), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(outV + i), _mm_unpackhi_epi64(bytes, bytes));
    }
    if (i < n)
        chromaSamplesPortable(packed + 2 * i, stride, u, v, outU + i, outV + i, n - i);
}

}  // namespace

TAVRIX_AVX2 void chromaSamplesAvx2(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                                   uint8_t *outU, uint8_t *outV, int n)
{
    chromaSamplesEight<false>(packed, stride, u, v, outU, outV, n);
}

TAVRIX_AVX2 void chromaSamplesApartAvx2(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                                        uint8_t *outU, uint8_t *outV, int n)
{
    chromaSamplesEight<true>(packed, stride, u, v, outU, outV, n);
}

TAVRIX_AVX2 void warpLumaEntriesAvx2(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out,
                                     int n)
{
    // An entry is the words x, wx0 | wx1 << 8, y, wy0 | wy1 << 8. From the two entries in each
    // 128-bit half: the words x and y side by side in one dword per entry, and wx1 | wy1 << 8 in
    // another; the first four entries fill dwords 0-1 of each half, the next four dwords 2-3.
    const __m256i xyLow = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8,
                                           9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i xyHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1,
                                            -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13);
    const __m256i fLow = _mm256_setr_epi8(3, 7, -1, -1, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 7, -1, -1,
                                          11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i fHigh = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 3, 7, -1, -1, 11, 15, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, 3, 7, -1, -1, 11, 15, -1, -1);
    // x + y * stride from the word pair (x, y); the stride fits a signed word.
    const __m256i rowStep = _mm256_set1_epi32(int32_t(1u | uint32_t(stride) << 16));
    alignas(32) uint32_t offset[8];
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + k));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(e + k + 4));
        // Dwords now hold entries 0 1 4 5 | 2 3 6 7: the 64-bit quarters go back in order.
        const __m256i xy = _mm256_permute4x64_epi64(
            _mm256_or_si256(_mm256_shuffle_epi8(a, xyLow), _mm256_shuffle_epi8(b, xyHigh)), 0xD8);
        const __m256i f = _mm256_permute4x64_epi64(
            _mm256_or_si256(_mm256_shuffle_epi8(a, fLow), _mm256_shuffle_epi8(b, fHigh)), 0xD8);
        _mm256_store_si256(reinterpret_cast<__m256i *>(offset), _mm256_madd_epi16(xy, rowStep));
        blendEight(loadLanes(plane, offset), loadLanes(plane + stride, offset), f, out + k);
    }
    if (k < n)
        warpLumaEntriesPortable(plane, stride, e + k, out + k, n - k);
}

TAVRIX_AVX2 void rampBlendAvx2(const uint8_t *a, const uint8_t *b, const uint8_t *w, uint8_t *out, int n)
{
    // Sixteen at a time in words: a·(255 - w) + b·w + 128 stays below 65536, so the word products
    // and sums are exact.
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i round = _mm256_set1_epi16(128);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i va = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i)));
        const __m256i vb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i)));
        const __m256i vw = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w + i)));
        const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(va, _mm256_sub_epi16(full, vw)),
                                                              _mm256_mullo_epi16(vb, vw)),
                                             round);
        const __m256i v = _mm256_srli_epi16(sum, 8);
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), bytes);
    }
    if (i < n)
        rampBlendPortable(a + i, b + i, w + i, out + i, n - i);
}

}  // namespace pano
