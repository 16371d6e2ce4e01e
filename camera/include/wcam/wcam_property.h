// WcamProperty: the camera's settings (device properties). A thin public object that forwards
// to its implementation.
#pragma once

#include <string>
#include <vector>

#include <wcam/wcam_camera_property.h>

class WcamProperty_pimpl;
class WcamVideoFormat;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
///
/// Every operation but getSupportedProperties, getPreviewCacheTime and getCurrentStreamingInfo
/// holds the session's camera-client lock for its whole run, so operations never overlap with each
/// other or with mode changes. Before it talks to the camera each one keeps the camera's mode or
/// switches it to still mode 3: the named settings keep modes 1, 17, 8, 7, 9 and 10; the generic
/// operations and those built on them (time-lapse interval and duration, upside-down, slow motion,
/// zoom, capture delay and burst number reads) also keep mode 2. A failed mode check is returned as
/// it is (WCAM_ERR_MODE_UNKNOWN to WCAM_ERR_MODE_CHANGE_FAILED) unless a method says otherwise.
///
/// Integer values travel as unsigned 32-bit numbers, encoded as the camera encodes them. Out
/// arguments are written only on success; a null out pointer gives WCAM_ERR_INVALID_ARGUMENT
/// before any camera traffic. A refused value is never written to the camera.
///
/// The allowed values of the seven named settings with a refusal code (white balance, capture
/// delay, image size, video size, light frequency, burst number, date stamp) are read from the
/// camera once, at the first set or supported-values call of each, and kept for the session:
/// a later change of the camera's list is not seen. The named setters compare all 32 bits of
/// the argument with the listed values.
class WcamProperty {
public:
    explicit WcamProperty(WcamProperty_pimpl *impl) : impl_(impl) {}
    WcamProperty(const WcamProperty &) = delete;
    WcamProperty &operator=(const WcamProperty &) = delete;

    // ---- Named settings with their own codes ----
    // Setters: 0, the setting's refusal code for a value the camera does not list, the
    // client's code when the list cannot be read, or WCAM_ERR_OPERATION_FAILED when the write
    // fails. Current-value reads: 0 or the setting's read code; a failed mode check gives
    // WCAM_ERR_MODE_NOT_ALLOWED (the date stamp returns the check's own code). Supported values:
    // 0 after emptying the caller's list and filling it in the camera's order; the client's code
    // when the list cannot be read.

    /// White balance (0x5005). Refusal WCAM_ERR_WHITE_BALANCE_VALUE, read failure
    /// WCAM_ERR_WHITE_BALANCE_READ.
    int setWhiteBalance(unsigned value);
    int getCurrentWhiteBalance(unsigned *value);
    int getSupportedWhiteBalances(std::vector<unsigned> &values);

    /// Capture delay (0x5012). Refusal WCAM_ERR_CAPTURE_DELAY_VALUE; the read is a generic read.
    int setCaptureDelay(unsigned value);
    int getCurrentCaptureDelay(unsigned *value);
    int getSupportedCaptureDelays(std::vector<unsigned> &values);

    /// Still image size (0x5003), e.g. "3840x1920". Refusal WCAM_ERR_IMAGE_SIZE_VALUE; a listed
    /// empty string WCAM_ERR_WHITE_BALANCE_VALUE; read failure WCAM_ERR_IMAGE_SIZE_READ.
    int setImageSize(std::string size);
    int getCurrentImageSize(std::string &size);
    int getSupportedImageSizes(std::vector<std::string> &sizes);

    /// Video size (0xD605). Refusal WCAM_ERR_VIDEO_SIZE_VALUE, also for a listed empty string; read
    /// failure WCAM_ERR_VIDEO_SIZE_READ.
    int setVideoSize(std::string size);
    int getCurrentVideoSize(std::string &size);
    int getSupportedVideoSizes(std::vector<std::string> &sizes);

    /// Mains light frequency (0xD606). Refusal WCAM_ERR_LIGHT_FREQUENCY_VALUE, read failure
    /// WCAM_ERR_LIGHT_FREQUENCY_READ.
    int setLightFrequency(unsigned value);
    int getCurrentLightFrequency(unsigned *value);
    int getSupportedLightFrequencies(std::vector<unsigned> &values);

    /// Burst number (0x5018). Refusal WCAM_ERR_BURST_NUMBER_VALUE; the read is a generic read.
    int setBurstNumber(unsigned value);
    int getCurrentBurstNumber(unsigned *value);
    int getSupportedBurstNumbers(std::vector<unsigned> &values);

    /// Date stamp on photos (0xD607). Refusal WCAM_ERR_DATE_STAMP_VALUE, read failure
    /// WCAM_ERR_DATE_STAMP_READ.
    int setDateStamp(unsigned value);
    int getCurrentDateStamp(unsigned *value);
    int getSupportedDateStamps(std::vector<unsigned> &values);

    // ---- Named settings over the generic operations ----
    // Results as the generic operations below; the supported-values calls append.

    /// Time-lapse interval (0x501B, UINT32) and duration (0x501A, UINT16).
    int getSupportedTimeLapseIntervals(std::vector<unsigned> &values);
    int setTimeLapseInterval(unsigned value);
    int getCurrentTimeLapseInterval(unsigned *value);
    int getSupportedTimeLapseDurations(std::vector<unsigned> &values);
    int setTimeLapseDuration(unsigned value);
    int getCurrentTimeLapseDuration(unsigned *value);
    /// Upside-down image flip (0xD614) and slow motion (0xD615), UINT8.
    int getCurrentUpsideDown(unsigned *value);
    int setUpsideDown(unsigned value);
    int getCurrentSlowMotion(unsigned *value);
    int setSlowMotion(unsigned value);
    /// Maximum (0xD616) and current (0x5016) zoom ratio.
    int getMaxZoomRatio(unsigned *value);
    int getCurrentZoomRatio(unsigned *value);

    // ---- Generic operations by code ----

    /// Writes `value` as UINT32. 0; WCAM_ERR_PROPERTY_TYPE when the camera declares another type;
    /// WCAM_ERR_PROPERTY_VALUE when the camera's enumeration lacks the value (range form and no
    /// form accept any value); the client's code when the descriptor cannot be read;
    /// WCAM_ERR_OPERATION_FAILED when the write fails.
    int setPropertyValue(int code, unsigned value);
    /// Reads the current value from the camera's descriptor, converted to 32 bits by UINT32 (the
    /// camera's own type is not compared). 0, or WCAM_ERR_FAILED when the descriptor cannot be
    /// read.
    int getCurrentPropertyValue(int code, unsigned *value);
    /// Writes a string (empty strings too). 0; WCAM_ERR_PROPERTY_TYPE when the property is not a
    /// string; the client's code when the descriptor cannot be read; WCAM_ERR_OPERATION_FAILED when
    /// the write fails.
    int setPropertyValue(int code, std::string value);
    /// Reads a string property (0x5011, 0xD801, 0xD83D, the sizes). 0, or WCAM_ERR_FAILED when the
    /// descriptor cannot be read.
    int getCurrentPropertyValue(int code, std::string &value);

    // ---- Capabilities and stream ----

    /// Appends the camera's supported property codes in the camera's order: 0, or WCAM_ERR_FAILED
    /// when the session has no capability record. Takes no lock and sends nothing.
    int getSupportedProperties(std::vector<WcamCameraProperty> &codes);
    /// The camera's preview cache time in milliseconds (100 when the camera does not list
    /// 0xD7FE): 0, or the read's code with `*ms` unchanged.
    int getPreviewCacheTime(int *ms);
    /// Fills codec, width, height and bitrate of `format` from 0xD7AB and, when the camera
    /// lists 0xD7AE, its frame rate from that property's low 7 bits (else the frame rate stays
    /// as it is). The MIME type and codec configuration are not touched. 0 or the read's code.
    int getCurrentStreamingInfo(WcamVideoFormat &format);

private:
    WcamProperty_pimpl *impl_; // owned by the session's implementation
};
