// Conversion of a queued event record (camera PTP event, stream or session notice) into the
// WcamEvent that listeners receive. Kept apart from the dispatcher so it can be fuzzed alone.
#pragma once

#include <memory>
#include <string>

#include <wcam/wcam_event.h>

namespace wcam {

class PTPClient;

/// PTP event codes (ISO 15740) and the camera's vendor notification code.
inline constexpr int kPtpEventObjectAdded = 0x4002;
inline constexpr int kPtpEventObjectRemoved = 0x4003;
inline constexpr int kPtpEventDevicePropChanged = 0x4006;
inline constexpr int kPtpEventObjectInfoChanged = 0x4007;
inline constexpr int kPtpEventDeviceInfoChanged = 0x4008;
inline constexpr int kPtpEventStoreFull = 0x400A;
inline constexpr int kPtpEventCaptureComplete = 0x400D;
inline constexpr int kPtpEventVendor = 0xC601;
inline constexpr int kPtpEventTimeOut = 0xF002;

/// One queued record: what the PTP event thread, the stream threads and the session queue.
struct QueuedEvent {
    int eventId = -1;
    int sessionId = -1;
    int p1 = 0, p2 = 0, p3 = 0;
    double d1 = 0.0, d2 = 0.0, d3 = 0.0;
    std::string s1, s2, s3;
};

/// A record of `eventId` with its numeric parameters and no session or strings.
inline QueuedEvent numericRecord(int eventId, int p1, int p2, int p3, double d1, double d2, double d3)
{
    QueuedEvent record;
    record.eventId = eventId;
    record.p1 = p1;
    record.p2 = p2;
    record.p3 = p3;
    record.d1 = d1;
    record.d2 = d2;
    record.d3 = d3;
    return record;
}

/// The event for `record`, or null when the record converts to nothing. `client` (may be null)
/// answers path and SD storage look-ups; `offline` drops the events that need a camera.
std::unique_ptr<WcamEvent> convertEvent(const QueuedEvent &record, PTPClient *client, bool offline);

} // namespace wcam
