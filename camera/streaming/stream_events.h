// Library events raised by the streaming side (66 stream closed, 67/68 playing ended, 78 frame
// drops, 88/89 statistics), queued for the session's listeners and given to the hooks its options
// carry (stream_options.h).
#pragma once

#include <cstdint>
#include <functional>

namespace wcam {

inline constexpr int kEventStreamClosed = 66;
inline constexpr int kEventVideoPlayingEnded = 67;
inline constexpr int kEventAudioPlayingEnded = 68;
inline constexpr int kEventFrameDropStatistics = 78;
inline constexpr int kEventVideoStreamStatistics = 88;
inline constexpr int kEventAudioStreamStatistics = 89;

/// The numeric parameters of a queued event.
struct StreamEventParams {
    int int1 = 0, int2 = 0, int3 = 0;
    double double1 = 0, double2 = 0, double3 = 0;
};

using StreamEventHook = std::function<void(int eventId, int sessionId)>;
using StreamEventParamsHook = std::function<void(int eventId, int sessionId, const StreamEventParams &)>;

/// Queues `eventId` for the session with all parameters 0.
void queueStreamEvent(int eventId, int sessionId);
/// Queues `eventId` for the session with these parameters, then calls the hooks registered for
/// the session (outside any lock).
void queueStreamEvent(int eventId, int sessionId, const StreamEventParams &params);

/// The hooks of one session's streaming side, called for its events while the registration
/// lives. Several registrations may name one session id; each is called. Move-only; removing a
/// registration does not wait for a call already under way, so the owner ends what raises the
/// session's events (its streams) before it drops the registration.
class StreamEventHookRegistration {
public:
    StreamEventHookRegistration() = default;
    /// Registers nothing when both hooks are empty.
    StreamEventHookRegistration(int sessionId, StreamEventHook hook, StreamEventParamsHook paramsHook);
    ~StreamEventHookRegistration();
    StreamEventHookRegistration(StreamEventHookRegistration &&other) noexcept;
    StreamEventHookRegistration &operator=(StreamEventHookRegistration &&other) noexcept;

private:
    void remove();
    uint64_t token_ = 0;  // 0: nothing registered
};

/// The process defaults of the hooks (defaultStreamOptions()); empty removes one. Sessions
/// prepared afterwards without options of their own take them.
void setStreamEventHook(StreamEventHook hook);
void setStreamEventParamsHook(StreamEventParamsHook hook);
StreamEventHook defaultStreamEventHook();
StreamEventParamsHook defaultStreamEventParamsHook();

}  // namespace wcam
