// WcamEvent, WcamListener and the event ids: how the camera library reports what happens unasked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wcam/wcam_file.h>

/// Library event ids. Camera vendor notifications without an id of their own arrive as
/// WCAM_EVENT_VENDOR_BASE + (code & 0xFFFF), which is negative as an int.
enum WcamEventId : int {
    WCAM_EVENT_FILE_ADDED = 1,
    WCAM_EVENT_FILE_REMOVED = 2,
    WCAM_EVENT_FILE_INFO_CHANGED = 3,
    WCAM_EVENT_SDCARD_FULL = 17,
    WCAM_EVENT_C601_370F = 18,
    WCAM_EVENT_C601_3702 = 19,
    WCAM_EVENT_MOVIE_RECORD_STARTED = 33,
    WCAM_EVENT_MOVIE_RECORD_STOPPED = 34,
    WCAM_EVENT_CAPTURE_COMPLETE = 35,
    WCAM_EVENT_BATTERY_LEVEL_CHANGED = 36,
    WCAM_EVENT_DEVICE_INFO_CHANGED = 49,
    WCAM_EVENT_WHITE_BALANCE_CHANGED = 50,
    WCAM_EVENT_CAPTURE_DELAY_CHANGED = 51,
    WCAM_EVENT_IMAGE_SIZE_CHANGED = 52,
    WCAM_EVENT_VIDEO_SIZE_CHANGED = 53,
    WCAM_EVENT_LIGHT_FREQUENCY_CHANGED = 54,
    WCAM_EVENT_BURST_NUMBER_CHANGED = 55,
    WCAM_EVENT_SERVER_STREAM_ERROR = 65,
    WCAM_EVENT_STREAM_CLOSED = 66,
    WCAM_EVENT_VIDEO_PLAYING_ENDED = 67,
    WCAM_EVENT_AUDIO_PLAYING_ENDED = 68,
    WCAM_EVENT_VIDEO_CACHING_PROGRESS = 69,
    WCAM_EVENT_VIDEO_CACHE_STATE_CHANGED = 70,
    WCAM_EVENT_AUDIO_CACHING_PROGRESS = 71,
    WCAM_EVENT_AUDIO_CACHE_STATE_CHANGED = 72,
    WCAM_EVENT_RESERVED_73 = 73,
    WCAM_EVENT_CONNECTION_DISCONNECTED = 74,
    WCAM_EVENT_PTPIP_CONNECTED = 75,
    WCAM_EVENT_PTPIP_CONNECT_FAILED = 76,
    WCAM_EVENT_FRAME_DROP_STATISTICS = 78,
    WCAM_EVENT_TIMELAPSE_STOPPED = 81,
    WCAM_EVENT_CAPTURE_STARTED = 82,
    WCAM_EVENT_RESERVED_85 = 85,
    WCAM_EVENT_RESERVED_86 = 86,
    WCAM_EVENT_RESERVED_87 = 87,
    WCAM_EVENT_VIDEO_STREAM_STATISTICS = 88,
    WCAM_EVENT_AUDIO_STREAM_STATISTICS = 89,
    WCAM_EVENT_FW_UPDATE_CHECK = 96,
    WCAM_EVENT_C601_E301 = 97,
    WCAM_EVENT_C601_E302 = 98,
    WCAM_EVENT_FILE_ADDED_WITH_PATH = 99,
    WCAM_EVENT_C601_E700 = 100,
    WCAM_EVENT_C601_E701 = 101,
    WCAM_EVENT_C601_E702 = 102,
};

/// Base of the vendor pass-through ids (top bit set: negative as an int).
inline constexpr uint32_t WCAM_EVENT_VENDOR_BASE = 0xC6010000u;

/// Computes the pass-through id of a vendor notification code in unsigned arithmetic.
inline int wcamVendorEventId(uint32_t code)
{
    return static_cast<int>(WCAM_EVENT_VENDOR_BASE + (code & 0xFFFFu));
}

/// One event handed to listeners. The dispatcher owns it and deletes it after the last
/// listener returned: a listener must not keep the pointer. Copying is forbidden (the file
/// copy is owned); move it instead.
class WcamEvent {
public:
    WcamEvent(int eventId, int sessionId);
    virtual ~WcamEvent();
    WcamEvent(const WcamEvent &) = delete;
    WcamEvent &operator=(const WcamEvent &) = delete;
    WcamEvent(WcamEvent &&) noexcept;
    WcamEvent &operator=(WcamEvent &&) noexcept;

    int getEventId() const { return eventId_; }
    int getSessionId() const { return sessionId_; }
    int getIntParam1() const { return intParam1_; }
    int getIntParam2() const { return intParam2_; }
    int getIntParam3() const { return intParam3_; }
    double getDoubleParam1() const { return doubleParam1_; }
    double getDoubleParam2() const { return doubleParam2_; }
    double getDoubleParam3() const { return doubleParam3_; }
    std::string getStringParam1() const { return stringParam1_; }
    std::string getStringParam2() const { return stringParam2_; }
    std::string getStringParam3() const { return stringParam3_; }
    /// The event's own copy of the file, or null when the event carries none; owned by the event.
    const WcamFile *getFile() const { return file_.get(); }

    void setSessionId(int sessionId) { sessionId_ = sessionId; }
    void setIntParam1(int v) { intParam1_ = v; }
    void setIntParam2(int v) { intParam2_ = v; }
    void setIntParam3(int v) { intParam3_ = v; }
    void setDoubleParam1(double v) { doubleParam1_ = v; }
    void setDoubleParam2(double v) { doubleParam2_ = v; }
    void setDoubleParam3(double v) { doubleParam3_ = v; }
    void setStringParam1(const std::string &v) { stringParam1_ = v; }
    void setStringParam2(const std::string &v) { stringParam2_ = v; }
    void setStringParam3(const std::string &v) { stringParam3_ = v; }
    /// Stores a copy of the file (handle, path, type, size, date, size in pixels, frame rate).
    void setFile(const WcamFile &file);

private:
    int32_t eventId_;
    int32_t sessionId_;
    int32_t intParam1_ = 0;
    int32_t intParam2_ = 0;
    int32_t intParam3_ = 0;
    double doubleParam1_ = 0.0;
    double doubleParam2_ = 0.0;
    double doubleParam3_ = 0.0;
    std::string stringParam1_;
    std::string stringParam2_;
    std::string stringParam3_;
    std::unique_ptr<WcamFile> file_;
};

/// Listener base: the application derives its receivers from it. onEvent runs on the session's
/// dispatcher thread; the library never deletes a listener the application registered.
class WcamListener {
public:
    virtual void onEvent(WcamEvent *event) = 0;
    virtual ~WcamListener() = default;
};
