// Portable bilinear luma kernel and the choice between it and the AVX2 form.
#include "warp/warp_kernels.h"

#include <atomic>
#include <cstdlib>

#include <sys/mman.h>

namespace pano {

// Below 4 MiB the memory comes from plain malloc. A zero request asks for 1 byte, because
// malloc(0) may return null, and null here means out of memory.
void *allocateTable(size_t bytes)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes < 2 * kHugePage)
        return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - kHugePage)
        return nullptr;
    // Rounds up to a whole number of 2 MiB pages, since aligned_alloc wants a size that is a
    // multiple of the alignment: 5 MiB becomes 6 MiB.
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without huge pages the table still works
    return p;
}

void allocateLumaTable(LumaTable &t, const PanoWarpEntry *e, size_t n)
{
    // The table keeps a pointer to the map's entries without owning them. The allocations below
    // throw std::bad_alloc on failure.
    t.entries = e;
    t.offsetX.allocate(n);
    t.fractionY.allocate(n);
}

void fillLumaTable(LumaTable &t, size_t from, size_t to, size_t stride)
{
    const PanoWarpEntry *e = t.entries;
    for (size_t k = from; k < to; ++k) {
        // The offset must stay below 2^24, or it runs into the wx1 byte. For y = 10, x = 5, stride
        // 1920 and wx1 = 64, the dword is 19205 | 64 << 24.
        t.offsetX[k] = uint32_t(size_t(e[k].y) * stride + size_t(e[k].x)) | uint32_t(e[k].wx1) << 24;
        t.fractionY[k] = e[k].wy1;
    }
}

LumaTable makeLumaTable(const PanoWarpEntry *e, size_t n, size_t stride)
{
    LumaTable t;
    allocateLumaTable(t, e, n);
    fillLumaTable(t, 0, n, stride);
    return t;
}

void warpLumaRunPortable(const uint8_t *plane, size_t stride, const LumaTable &t, size_t at, uint8_t *out, int n)
{
    warpLumaEntriesPortable(plane, stride, t.entries + at, out, n);
}

void warpLumaEntriesPortable(const uint8_t *plane, size_t stride, const PanoWarpEntry *e, uint8_t *out, int n)
{
    for (int k = 0; k < n; ++k, ++e) {
        const uint8_t *r0 = plane + size_t(e->y) * stride + size_t(e->x);
        const uint8_t *r1 = r0 + stride;
        out[k] = uint8_t(((r0[0] * e->wx0 + r0[1] * e->wx1) * e->wy0 + (r1[0] * e->wx0 + r1[1] * e->wx1) * e->wy1 +
                          0x8000) >> 16);
    }
}

namespace {

// The row by a multiplication with 2^40 / stride rounded up: for offsets below 2^24 and strides
// below 2^15 its error stays below the gap between the true quotient's fraction and the next
// integer, so it is the exact quotient.
struct ChromaFromLuma {
    uint64_t reciprocal;
    uint32_t stride, chromaStride;

    // The reciprocal is floor(2^40 / stride) + 1. For stride 1920 that is 572662306 + 1 =
    // 572662307.
    explicit ChromaFromLuma(size_t lumaStride)
        : reciprocal((uint64_t(1) << 40) / lumaStride + 1), stride(uint32_t(lumaStride)),
          chromaStride(uint32_t(lumaStride / 2))
    {
    }

    uint32_t operator()(uint32_t packed) const
    {
        const uint32_t at = packed & 0xFFFFFF;
        const uint32_t y = uint32_t((uint64_t(at) * reciprocal) >> 40);
        const uint32_t x = at - y * stride;
        // For at = 19205 and stride 1920: y = 10, x = 5, giving the chroma offset 5 · 960 + 2 =
        // 4802.
        return (y / 2) * chromaStride + x / 2;
    }
};

}  // namespace

void chromaOffsetsPortable(const uint32_t *packed, size_t stride, uint32_t *out, int n)
{
    const ChromaFromLuma offset(stride);
    for (int i = 0; i < n; ++i)
        out[i] = offset(packed[2 * i]);
}

void chromaSamplesPortable(const uint32_t *packed, size_t stride, const uint8_t *u, const uint8_t *v,
                           uint8_t *outU, uint8_t *outV, int n)
{
    const ChromaFromLuma offset(stride);
    for (int i = 0; i < n; ++i) {
        const uint32_t c = offset(packed[2 * i]);
        outU[i] = u[c];
        outV[i] = v[c];
    }
}

void rampBlendPortable(const uint8_t *a, const uint8_t *b, const uint8_t *w, uint8_t *out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = uint8_t((a[i] * (255 - w[i]) + b[i] * w[i] + 128) >> 8);
}

namespace {

// Relaxed ordering is enough here: the flag only picks a function and guards no other data.
std::atomic<bool> simdEnabled{true};

}  // namespace

bool warpSimdAvailable()
{
    // Asked once, on the first call, and kept for the life of the process.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void warpSetSimdEnabled(bool enabled)
{
    simdEnabled.store(enabled, std::memory_order_relaxed);
}

// The flag is read at every call. A caller that keeps the returned pointer keeps the form chosen
// at that moment.
LumaRunFn warpLumaRun()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return warpLumaRunAvx2;
    return warpLumaRunPortable;
}

ChromaOffsetsFn chromaOffsets()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return chromaOffsetsAvx2;
    return chromaOffsetsPortable;
}

ChromaSamplesFn chromaSamples()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return chromaSamplesAvx2;
    return chromaSamplesPortable;
}

ChromaSamplesFn chromaSamplesApart()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return chromaSamplesApartAvx2;
    // Both chroma cases share the portable fallback, because it reads each sample on its own and
    // never reads past the end of a plane.
    return chromaSamplesPortable;
}

LumaEntriesFn warpLumaEntries()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return warpLumaEntriesAvx2;
    return warpLumaEntriesPortable;
}

RampBlendFn rampBlend()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return rampBlendAvx2;
    return rampBlendPortable;
}

}  // namespace pano
