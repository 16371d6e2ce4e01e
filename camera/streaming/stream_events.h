// Library events raised by the streaming side (66 stream closed, 67/68 playing ended, 78 frame
// drops, 88/89 statistics), queued for the session's listeners; tests may watch them through a
// hook.
#pragma once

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

/// Queues `eventId` for the session with all parameters 0.
void queueStreamEvent(int eventId, int sessionId);
/// Queues `eventId` for the session with these parameters.
void queueStreamEvent(int eventId, int sessionId, const StreamEventParams &params);
/// Called for every queued stream event as well (tests); empty removes it.
void setStreamEventHook(std::function<void(int eventId, int sessionId)> hook);
/// Like setStreamEventHook, with the parameters; both hooks are called when both are set.
void setStreamEventParamsHook(std::function<void(int eventId, int sessionId, const StreamEventParams &)> hook);

}  // namespace wcam
