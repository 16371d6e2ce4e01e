// The bytes of live heap allocations in this process, for tests that check what a path holds in
// memory: the sanitizers' allocator statistics under ASan or TSan (their allocators keep freed
// blocks back, so the resident set would mislead there), glibc's statistics otherwise.
#pragma once

#include <cstddef>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRIX_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRIX_TEST_SANITIZED 1
#endif
#endif

#ifdef TAVRIX_TEST_SANITIZED
// The sanitizers' runtimes (GCC's and clang's) export this; GCC ships no header declaring it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testheap {

/// Bytes allocated and not yet freed, in every arena and in mapped blocks.
inline std::size_t heapInUseBytes()
{
#ifdef TAVRIX_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace testheap
