// Conversion table from queued records to WcamEvent.
#include "event_convert.h"

#include <wcam/wcam_camera_property.h>

#include <cstdio>

#include "ptp_client.h"
#include "sdk_log.h"

namespace wcam {

namespace {

// Every converted event is built here with -1 as its second constructor argument; the record's
// sessionId is never carried over.
std::unique_ptr<WcamEvent> make(int id)
{
    return std::make_unique<WcamEvent>(id, -1);
}

std::unique_ptr<WcamEvent> withInt(int id, int param1)
{
    auto e = make(id);
    e->setIntParam1(param1);
    return e;
}

// Copies p1, p2 and p3 in order up to `count`. For example, count 1 sets only the first int
// parameter and leaves the other two at the event's defaults.
std::unique_ptr<WcamEvent> withInts(int id, const QueuedEvent &r, int count)
{
    auto e = make(id);
    if (count >= 1)
        e->setIntParam1(r.p1);
    if (count >= 2)
        e->setIntParam2(r.p2);
    if (count >= 3)
        e->setIntParam3(r.p3);
    return e;
}

std::unique_ptr<WcamEvent> withFile(int id, const WcamFile &file)
{
    auto e = make(id);
    e->setFile(file);
    return e;
}

// p1 holds the changed property's code, and only the battery level carries a value (p2). A code
// outside the seven listed gives null, so that change produces no event.
std::unique_ptr<WcamEvent> propertyChanged(const QueuedEvent &r)
{
    switch (r.p1) {
    case WCAM_PROPERTY_BATTERY_LEVEL: return withInt(WCAM_EVENT_BATTERY_LEVEL_CHANGED, r.p2);
    case WCAM_PROPERTY_IMAGE_SIZE: return make(WCAM_EVENT_IMAGE_SIZE_CHANGED);
    case WCAM_PROPERTY_WHITE_BALANCE: return make(WCAM_EVENT_WHITE_BALANCE_CHANGED);
    case WCAM_PROPERTY_CAPTURE_DELAY: return make(WCAM_EVENT_CAPTURE_DELAY_CHANGED);
    case WCAM_PROPERTY_BURST_NUMBER: return make(WCAM_EVENT_BURST_NUMBER_CHANGED);
    case WCAM_PROPERTY_VIDEO_SIZE: return make(WCAM_EVENT_VIDEO_SIZE_CHANGED);
    case WCAM_PROPERTY_LIGHT_FREQUENCY: return make(WCAM_EVENT_LIGHT_FREQUENCY_CHANGED);
    default: return nullptr;
    }
}

// p1 holds the vendor sub-code and p2/p3 its parameters. An unlisted sub-code passes through both
// parameters under the id wcamVendorEventId derives from it.
std::unique_ptr<WcamEvent> vendorNotice(const QueuedEvent &r, bool offline)
{
    switch (r.p1) {
    case 0x3202: return make(WCAM_EVENT_CAPTURE_STARTED);
    case 0x3702: return make(WCAM_EVENT_C601_3702);
    case 0x370F: return make(WCAM_EVENT_C601_370F);
    case 0x3801: return withInt(WCAM_EVENT_BATTERY_LEVEL_CHANGED, r.p2);
    case 0xD001:
        // Offline, this notice is dropped. Online, p2 of 17 gives record-started, p2 of 1 gives
        // record-stopped, and any other value gives null.
        if (offline)
            return nullptr;
        if (r.p2 == 17)
            return make(WCAM_EVENT_MOVIE_RECORD_STARTED);
        if (r.p2 == 1)
            return make(WCAM_EVENT_MOVIE_RECORD_STOPPED);
        return nullptr;
    case 0xD200: return make(WCAM_EVENT_TIMELAPSE_STOPPED);
    // Yields the same disconnected id that the connection watch queues, but with int parameter 1;
    // the watch's record-level notice converts with no parameter set.
    case 0xE001: return withInt(WCAM_EVENT_CONNECTION_DISCONNECTED, 1);
    case 0xE300: return withInt(WCAM_EVENT_FW_UPDATE_CHECK, r.p2);
    case 0xE301: return make(WCAM_EVENT_C601_E301);
    case 0xE302: return make(WCAM_EVENT_C601_E302);
    case 0xE700: {
        // p2 becomes an eight-digit zero-padded name, for example 42 gives "00000042.JPG". Even
        // INT_MIN with its sign fits the 32-byte buffer.
        char name[32] = {};
        std::snprintf(name, sizeof name, "%08d.JPG", r.p2);
        auto e = make(WCAM_EVENT_C601_E700);
        e->setStringParam1(name);
        return e;
    }
    case 0xE701: return make(WCAM_EVENT_C601_E701);
    case 0xE702: {
        auto e = make(WCAM_EVENT_C601_E702);
        e->setStringParam1(std::string());
        return e;
    }
    default: {
        auto e = make(wcamVendorEventId(static_cast<uint32_t>(r.p1)));
        e->setIntParam1(r.p2);
        e->setIntParam2(r.p3);
        return e;
    }
    }
}

} // namespace

// Session and stream notices keep their own id and copy the parameters their case lists. PTP event
// codes are translated to Wcam ids, and any id not listed converts to null.
std::unique_ptr<WcamEvent> convertEvent(const QueuedEvent &r, PTPClient *client, bool offline)
{
    switch (r.eventId) {
    case WCAM_EVENT_SERVER_STREAM_ERROR:
        return withInts(r.eventId, r, 3);
    case WCAM_EVENT_STREAM_CLOSED:
    case WCAM_EVENT_VIDEO_PLAYING_ENDED:
    case WCAM_EVENT_AUDIO_PLAYING_ENDED:
    case WCAM_EVENT_RESERVED_73:
    case WCAM_EVENT_CONNECTION_DISCONNECTED:
    case WCAM_EVENT_PTPIP_CONNECTED:
    case WCAM_EVENT_PTPIP_CONNECT_FAILED:
        return make(r.eventId);
    case WCAM_EVENT_VIDEO_CACHING_PROGRESS:
    case WCAM_EVENT_AUDIO_CACHING_PROGRESS:
    case WCAM_EVENT_FRAME_DROP_STATISTICS:
    case WCAM_EVENT_VIDEO_STREAM_STATISTICS:
    // Statistics and caching notices are the cases that carry all three ints and all three
    // doubles.
    case WCAM_EVENT_AUDIO_STREAM_STATISTICS: {
        auto e = withInts(r.eventId, r, 3);
        e->setDoubleParam1(r.d1);
        e->setDoubleParam2(r.d2);
        e->setDoubleParam3(r.d3);
        return e;
    }
    case WCAM_EVENT_VIDEO_CACHE_STATE_CHANGED:
    case WCAM_EVENT_AUDIO_CACHE_STATE_CHANGED:
    case WCAM_EVENT_RESERVED_86:
    case WCAM_EVENT_RESERVED_87:
        return withInts(r.eventId, r, 1);
    // This is the only case that copies the record's strings, together with p1.
    case WCAM_EVENT_RESERVED_85: {
        auto e = withInts(r.eventId, r, 1);
        e->setStringParam1(r.s1);
        e->setStringParam2(r.s2);
        e->setStringParam3(r.s3);
        return e;
    }
    case kPtpEventObjectAdded: {
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "ObjectAdd, intParam1, intParam2: %d, %d", r.p1, r.p2);
        // A p2 other than 1 gives a plain file-added event holding only the handle. A p2 of 1 also
        // looks up the object's path and reports the file as an image.
        if (r.p2 != 1)
            return withFile(WCAM_EVENT_FILE_ADDED, WcamFile(r.p1));
        // Without a client (detached) the path stays empty rather than asking a dead client.
        std::string path = client ? client->getObjectPath(r.p1) : std::string();
        sdkLog(kChannelPtp, kLevelInfo, "EventHandle", "filePath: %s", path.c_str());
        return withFile(WCAM_EVENT_FILE_ADDED_WITH_PATH, WcamFile(r.p1, WCAM_FILE_TYPE_IMAGE, path, 0));
    }
    case kPtpEventObjectRemoved:
        return withFile(WCAM_EVENT_FILE_REMOVED, WcamFile(r.p1));
    case kPtpEventDevicePropChanged:
        return propertyChanged(r);
    case kPtpEventObjectInfoChanged:
        return withFile(WCAM_EVENT_FILE_INFO_CHANGED, WcamFile(r.p1));
    case kPtpEventDeviceInfoChanged:
        return make(WCAM_EVENT_DEVICE_INFO_CHANGED);
    // Reported only online, with a client, and when p1 equals the SD storage id. A failed look-up
    // or another storage id drops it; for example, p1 0x00010001 against SD id 0x00020001 gives
    // null.
    case kPtpEventStoreFull: {
        if (offline || !client)
            return nullptr;
        int sdId = 0;
        if (client->getSDStorageId(sdId) != 0 || r.p1 != sdId)
            return nullptr;
        return make(WCAM_EVENT_SDCARD_FULL);
    }
    case kPtpEventCaptureComplete:
        return make(WCAM_EVENT_CAPTURE_COMPLETE);
    case kPtpEventVendor:
        return vendorNotice(r, offline);
    // The time-out code is logged, then dropped like an unknown code.
    case kPtpEventTimeOut:
        sdkLog(kChannelPtp, kLevelInfo, "listener", "unsupported event: EVT_TIME_OUT");
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace wcam
