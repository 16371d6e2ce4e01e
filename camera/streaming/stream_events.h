// Library events raised by the streaming side (66 stream closed), queued for the session's
// listeners; tests may watch them through a hook.
#pragma once

#include <functional>

namespace wcam {

inline constexpr int kEventStreamClosed = 66;

/// Queues `eventId` for the session with all parameters 0.
void queueStreamEvent(int eventId, int sessionId);
/// Called for every queued stream event as well (tests); empty removes it.
void setStreamEventHook(std::function<void(int eventId, int sessionId)> hook);

}  // namespace wcam
