// Portable bilinear luma kernel and the choice between it and the AVX2 form.
#include "warp/warp_kernels.h"

#include <atomic>
#include <cstdlib>

#include <sys/mman.h>

namespace pano {

void *allocateTable(size_t bytes)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    if (bytes < 2 * kHugePage)
        return std::malloc(bytes == 0 ? 1 : bytes);
    if (bytes > SIZE_MAX - kHugePage)
        return nullptr;
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *p = std::aligned_alloc(kHugePage, rounded);
    if (p)
        madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without huge pages the table still works
    return p;
}

void allocateLumaTable(LumaTable &t, const PanoWarpEntry *e, size_t n)
{
    t.entries = e;
    t.offset.allocate(n);
    t.fraction.allocate(n);
}

void fillLumaTable(LumaTable &t, size_t from, size_t to, size_t stride)
{
    const PanoWarpEntry *e = t.entries;
    for (size_t k = from; k < to; ++k) {
        t.offset[k] = uint32_t(size_t(e[k].y) * stride + size_t(e[k].x));
        t.fraction[k] = uint16_t(e[k].wx1 | e[k].wy1 << 8);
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

std::atomic<bool> simdEnabled{true};

}  // namespace

bool warpSimdAvailable()
{
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void warpSetSimdEnabled(bool enabled)
{
    simdEnabled.store(enabled, std::memory_order_relaxed);
}

LumaRunFn warpLumaRun()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return warpLumaRunAvx2;
    return warpLumaRunPortable;
}

LumaEntriesFn warpLumaEntries()
{
    if (warpSimdAvailable() && simdEnabled.load(std::memory_order_relaxed))
        return warpLumaEntriesAvx2;
    return warpLumaEntriesPortable;
}

}  // namespace pano
