// A process-wide pool of worker threads for banded image work: the threads are started once and
// kept, so a frame costs a wake-up, not a thread start.
#pragma once

#include <functional>

namespace pano {

/// Runs `job(0)` .. `job(count - 1)` on up to `threads` threads, the calling thread included, and
/// returns when every call has returned. Items are claimed one by one, so a slow thread takes
/// fewer. Calls from several threads at once are safe; each waits for its own items only.
/// `job` must not throw.
void parallelFor(int count, int threads, const std::function<void(int)> &job);

}  // namespace pano
