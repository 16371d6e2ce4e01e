// How the process's heap keeps the memory it frees.
#pragma once

namespace platform {

/// Sets the heap up for a program that draws frames, once at start before any thread: memory
/// freed at the top of the heap stays there (up to 64 MiB) instead of going back to the system at
/// once, and blocks below 32 MiB come from the heap. Does nothing where the heap is not glibc's
/// (or is a sanitizer's).
void configureHeapForFrames();

/// Gives the memory the heap holds free back to the system (after a long-running view that took
/// much of it has stopped). Does nothing where the heap is not glibc's (or is a sanitizer's):
/// trimming glibc's arenas under a sanitizer frees nothing, and it has crashed on a worker while
/// the process exited.
void returnFreedHeap();

}  // namespace platform
