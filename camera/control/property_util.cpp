// PropertyUtil: preview cache time.
#include "property_util.h"

#include <mutex>
#include <vector>

#include <wcam/wcam_camera_property.h>
#include <wcam/wcam_error.h>

#include "api_scope.h"
#include "camera_capability.h"
#include "property_value.h"
#include "socket_util.h"
#include "wcam_session_pimpl.h"

namespace wcam {

namespace {

// Reported when the camera does not list the preview cache time property.
constexpr int kDefaultPreviewCacheMs = 100;

} // namespace

int PropertyUtil::readUint32(WcamSession_pimpl *session, int code, uint32_t &value)
{
    // Held across the mode check and the read, so no other caller of the session's client runs
    // between them.
    std::lock_guard lock(session->ptpClientMutex());
    ApiScope api("getCurrentPropertyValue");
    // Every mode in this list is kept as it is; from session end (4) checkCameraMode switches to
    // still, and from kModeUnknown it returns WCAM_ERR_MODE_UNKNOWN.
    if (int rc = session->prepareCameraMode(kModeStill, {kModeVideo, kModeRecording, kModePlayback,
                                                          kModeTimelapseVideoRunning, kModeTimelapseStillRunning,
                                                          kModeTimelapseStillReady, kModeTimelapseVideoReady});
        rc != 0)
        return rc;
    sdkLog(kChannelPtp, kLevelInfo, "Property", "propId: 0x%x", code);
    PTPClient *client = session->getPTPClient();
    if (!client)
        return WCAM_ERR_FAILED;
    DevicePropDesc *desc = nullptr;
    const int timeout = longSocketTimeout(session->getConnectionMode());
    // A non-zero rc that still left a record frees it through the client before WCAM_ERR_FAILED is
    // returned.
    if (client->getDevicePropDesc(code, kPtpDataUint32, DevicePropDesc::kFormNone, &desc, timeout) != 0 || !desc) {
        if (desc)
            client->freeDevicePropDesc(desc);
        return WCAM_ERR_FAILED;
    }
    // Widened from the descriptor's own type to UINT32: a UINT16 100 reads 100, an INT16 -1 reads
    // 65535.
    value = propertyValueToUint32(desc->currentValue, desc->dataType, kPtpDataUint32);
    sdkLog(kChannelPtp, kLevelInfo, "Property", "value = %d", int(value));
    client->freeDevicePropDesc(desc);
    return WCAM_OK;
}

int PropertyUtil::getPreviewCacheTime(int &ms)
{
    ApiScope api("getPreviewCacheTime");
    CameraCapability *capability = session_ ? session_->getCapability() : nullptr;
    if (!capability)
        return WCAM_ERR_FAILED;
    std::vector<WcamCameraProperty> codes;
    capability->getSupportedProperties(codes);
    int value = kDefaultPreviewCacheMs;
    bool listed = false;
    // Scans the whole list; a repeated code changes nothing.
    for (WcamCameraProperty code : codes)
        listed |= code == WCAM_PROPERTY_PREVIEW_CACHE_TIME;
    sdkLog(kChannelPtp, kLevelInfo, "property", listed ? "support 0x%x" : "do not support 0x%x",
           unsigned(WCAM_PROPERTY_PREVIEW_CACHE_TIME));
    if (listed) {
        uint32_t read = 0;
        // On failure ms is not written and the default is not reported.
        if (int rc = readUint32(session_, WCAM_PROPERTY_PREVIEW_CACHE_TIME, read); rc != 0)
            return rc;
        value = int(read);
        sdkLog(kChannelRtp, kLevelInfo, "PropertyUtil", "[previewCacheTime]get cache time: %d", value);
    }
    ms = value;
    return WCAM_OK;
}

} // namespace wcam
