// WcamProperty_pimpl: the implementation behind WcamProperty. Turns each call into device
// property transactions on the session's camera client, after keeping the camera's mode.
//
// Index:
//   named settings     seven settings with a cached descriptor each (NamedSetting)
//   generic operations __setPropertyValue, __getCurrentPropertyValue, __getSupportedPropertyValues
//   capabilities       getSupportedProperties, supportProperty, getCurrentStreamingInfo
#pragma once

#include <array>
#include <string>
#include <vector>

#include <wcam/wcam_camera_property.h>

#include "ptp_client.h"

class WcamSession_pimpl;
class WcamVideoFormat;

class WcamProperty_pimpl {
public:
    /// The seven settings whose descriptor is cached at first use.
    enum NamedSetting : int {
        kImageSize,
        kVideoSize,
        kDateStamp,
        kCaptureDelay,
        kWhiteBalance,
        kLightFrequency,
        kBurstNumber,
        kNamedSettingCount,
    };

    explicit WcamProperty_pimpl(WcamSession_pimpl *session);
    /// Releases the cached descriptors through the session's client.
    virtual ~WcamProperty_pimpl();
    WcamProperty_pimpl(const WcamProperty_pimpl &) = delete;
    WcamProperty_pimpl &operator=(const WcamProperty_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

    // ---- Named settings (the public contract is in wcam_property.h) ----
    int setWhiteBalance(unsigned value);
    int getCurrentWhiteBalance(unsigned *value);
    int getSupportedWhiteBalances(std::vector<unsigned> &values);
    int setCaptureDelay(unsigned value);
    int getCurrentCaptureDelay(unsigned *value);
    int getSupportedCaptureDelays(std::vector<unsigned> &values);
    int setImageSize(std::string size);
    int getCurrentImageSize(std::string &size);
    int getSupportedImageSizes(std::vector<std::string> &sizes);
    int setVideoSize(std::string size);
    int getCurrentVideoSize(std::string &size);
    int getSupportedVideoSizes(std::vector<std::string> &sizes);
    int setLightFrequency(unsigned value);
    int getCurrentLightFrequency(unsigned *value);
    int getSupportedLightFrequencies(std::vector<unsigned> &values);
    int setBurstNumber(unsigned value);
    int getCurrentBurstNumber(unsigned *value);
    int getSupportedBurstNumbers(std::vector<unsigned> &values);
    int setDateStamp(unsigned value);
    int getCurrentDateStamp(unsigned *value);
    int getSupportedDateStamps(std::vector<unsigned> &values);

    int getSupportedTimeLapseIntervals(std::vector<unsigned> &values);
    int setTimeLapseInterval(unsigned value);
    int getCurrentTimeLapseInterval(unsigned *value);
    int getSupportedTimeLapseDurations(std::vector<unsigned> &values);
    int setTimeLapseDuration(unsigned value);
    int getCurrentTimeLapseDuration(unsigned *value);
    int getCurrentUpsideDown(unsigned *value);
    int setUpsideDown(unsigned value);
    int getCurrentSlowMotion(unsigned *value);
    int setSlowMotion(unsigned value);
    int getMaxZoomRatio(unsigned *value);
    int getCurrentZoomRatio(unsigned *value);

    // ---- Generic operations, public forms (UINT32 and strings, long time-out) ----
    int setPropertyValue(int code, unsigned value);
    int getCurrentPropertyValue(int code, unsigned *value);
    int setPropertyValue(int code, std::string value);
    int getCurrentPropertyValue(int code, std::string &value);

    // ---- Generic operations by type and time-out; each takes the client lock ----
    int __setPropertyValue(int code, int dataType, unsigned value, int timeout);
    int __getCurrentPropertyValue(int code, int dataType, unsigned *value, int timeout);
    int __getSupportedPropertyValues(int code, int dataType, std::vector<unsigned> &values, int timeout);

    // ---- Capabilities and stream (no lock of their own) ----
    int getSupportedProperties(std::vector<WcamCameraProperty> &codes);
    /// False without a capability record; logs "support 0x%x" or "do not support 0x%x".
    bool supportProperty(int code);
    int getPreviewCacheTime(int *ms);
    int getCurrentStreamingInfo(WcamVideoFormat &format);

    int getDefaultTimeout() const { return defaultTimeout_; }
    int getLongTimeout() const { return longTimeout_; }

private:
    struct NamedInfo;
    static const NamedInfo &info(NamedSetting setting);

    // The bodies run with the client lock held and the API lines written by the caller.
    int setNamedLocked(NamedSetting setting, unsigned value);
    int setNamedStringLocked(NamedSetting setting, const std::string &value);
    int getNamedLocked(NamedSetting setting, unsigned *value);
    int getNamedStringLocked(NamedSetting setting, std::string &value);
    int supportedNamedLocked(NamedSetting setting, std::vector<unsigned> *values, std::vector<std::string> *strings);
    /// Fetches the setting's descriptor into its slot unless it is there: 0 or the client's code.
    int cacheDescriptorLocked(NamedSetting setting);

    int setValueLocked(int code, int dataType, unsigned value, int timeout);
    int getValueLocked(int code, int dataType, unsigned *value, int timeout);
    int supportedValuesLocked(int code, int dataType, std::vector<unsigned> &values, int timeout);

    /// The session's mode preparation with the named or the generic list.
    int prepareNamedMode();
    int prepareGenericMode();

    WcamSession_pimpl *session_; // the owning session
    // The cached descriptors, guarded by the session's client lock; released by the destructor.
    std::array<wcam::DevicePropDesc *, kNamedSettingCount> cache_{};
    const std::vector<int> namedKeepModes_{1, 17, 8, 7, 9, 10};
    const std::vector<int> genericKeepModes_{1, 17, 2, 8, 7, 9, 10};
    const int defaultTimeout_;
    const int longTimeout_;
};
