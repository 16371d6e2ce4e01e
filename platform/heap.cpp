// The heap set-up for frame-drawing programs.
#include <platform/heap.h>

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

// Under the sanitizers the heap is theirs, not glibc's: its settings do nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRIX_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRIX_SANITIZED_HEAP 1
#endif
#endif

#if defined(__GLIBC__) && !defined(TAVRIX_SANITIZED_HEAP)
#include <malloc.h>
#endif

namespace platform {

void configureHeapForFrames()
{
#if defined(__GLIBC__) && !defined(TAVRIX_SANITIZED_HEAP)
    // A software rasteriser takes megabytes of scene memory on the drawing thread for every frame
    // and frees them when the frame is done. glibc hands the top of the heap back to the system
    // once more than 128 KiB is free there, until a large freed block has raised that mark: so
    // each frame grew the heap again and faulted its pages in afresh (some 25000 page faults a
    // second in the live view, about a twentieth of its time). The marks start where glibc's own
    // adjustment takes them after one large picture has been freed (setting one ends that
    // adjustment, so both are set): blocks below 32 MiB come from the heap, and up to 64 MiB free
    // at its top stays. The live view's stop still gives it all back (malloc_trim).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

void returnFreedHeap()
{
#if defined(__GLIBC__) && !defined(TAVRIX_SANITIZED_HEAP)
    malloc_trim(0);
#endif
}

}  // namespace platform
