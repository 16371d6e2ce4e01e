// A process-wide cap on the threads of this library's libavcodec decoders (the live view's
// H.264 decoder and the local video engine's). Fuzz targets set it to 1: starting and stopping a
// decoder's threads costs far more than decoding one small input.
#pragma once

#include <algorithm>
#include <atomic>

namespace platform {

namespace detail {
inline std::atomic<int> decoderThreadLimit{0};
}  // namespace detail

/// Caps decoder threads at `threads` for decoders opened from now on; 0 or less lifts the cap.
inline void setDecoderThreadLimit(int threads)
{
    detail::decoderThreadLimit = std::max(threads, 0);
}

/// The threads a decoder that wants `wanted` gets under the cap.
inline int decoderThreads(int wanted)
{
    const int limit = detail::decoderThreadLimit;
    return limit > 0 ? std::min(wanted, limit) : wanted;
}

}  // namespace platform
