// How the process's heap keeps the memory it frees.
#pragma once

namespace platform {

/// Sets the heap up for a program that draws frames, once at start before any thread: memory
/// freed at the top of the heap stays there (up to 64 MiB) instead of going back to the system at
/// once, and blocks below 32 MiB come from the heap. Does nothing where the heap is not glibc's
/// (or is a sanitizer's).
void configureHeapForFrames();

}  // namespace platform
