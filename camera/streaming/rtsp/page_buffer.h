// PageBuffer: a large per-stream buffer (a frame ring, the receive slots) taken straight from the
// kernel and given back to it when freed. Through malloc, freeing one such block raises the
// allocator's mapping threshold to its size, so the next stream's buffers come from the arenas of
// the threads that made them and stay resident after the stream ends: over playbacks in a row the
// process kept several megabytes per playback. Pages are committed as they are first written.
// Under AddressSanitizer the buffers come from the heap after all, so that its checks keep
// watching their bounds.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define WCAM_PAGE_BUFFER_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WCAM_PAGE_BUFFER_ON_HEAP 1
#endif
#endif

namespace wcam {

struct PageRelease {
    size_t size = 0;
    void operator()(uint8_t *p) const
    {
#ifdef WCAM_PAGE_BUFFER_ON_HEAP
        delete[] p;
#else
        if (p)
            ::munmap(p, size);
#endif
    }
};
using PageBuffer = std::unique_ptr<uint8_t[], PageRelease>;

/// `size` bytes, or null when they cannot be had or `size` is 0.
inline PageBuffer makePageBuffer(size_t size)
{
    if (size == 0)
        return PageBuffer(nullptr, PageRelease{0});
#ifdef WCAM_PAGE_BUFFER_ON_HEAP
    return PageBuffer(new (std::nothrow) uint8_t[size], PageRelease{size});
#else
    void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return PageBuffer(nullptr, PageRelease{0});
    return PageBuffer(static_cast<uint8_t *>(p), PageRelease{size});
#endif
}

}  // namespace wcam
