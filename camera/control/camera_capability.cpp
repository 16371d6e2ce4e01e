// CameraCapability: supported codes and capability modes.
#include "camera_capability.h"

#include <algorithm>
#include <utility>

#include <wcam/wcam_error.h>

#include "ptp_client.h"
#include "sdk_log.h"

namespace wcam {

CameraCapability::CameraCapability(PTPClient *client, std::vector<uint16_t> supportedCodes, int timeoutSeconds)
    : codes_(std::move(supportedCodes)), client_(client), timeout_(timeoutSeconds)
{
}

int CameraCapability::getSupportedProperties(std::vector<WcamCameraProperty> &properties) const
{
    // Reserves room for the existing entries plus every code, so the appends do not reallocate;
    // entries already in the list stay ahead of the camera's codes.
    properties.reserve(properties.size() + codes_.size());
    for (uint16_t code : codes_)
        properties.push_back(static_cast<WcamCameraProperty>(code));
    return WCAM_OK;
}

bool CameraCapability::supportProperty(int code) const
{
    // This is a linear search. Each uint16_t code is promoted to int for the comparison, so a
    // negative code or one wider than 16 bits never matches.
    return std::find(codes_.begin(), codes_.end(), code) != codes_.end();
}

int CameraCapability::getSupportedModes(std::vector<WcamMode> &modes) const
{
    // This default applies when the camera does not declare the capability property: bits 0 and 1,
    // which give photo and then video.
    uint32_t bits = 0x03;
    if (!supportProperty(WCAM_PROPERTY_CAPABILITY)) {
        sdkLog(kChannelPtp, kLevelInfo, "CameraCapability", "do not find property 0xD700 in properties");
    } else {
        sdkLog(kChannelPtp, kLevelInfo, "CameraCapability", "get camera mode from 0xD700");
        PropertyValue value;
        // A null client fails the same way as a failed read, returning before anything is
        // appended.
        if (!client_ || client_->getDevicePropValue(WCAM_PROPERTY_CAPABILITY, kPtpDataUint8, &value, timeout_) != 0)
            return WCAM_ERR_PROPERTY_READ;
        // Only the byte read is used. For example, 0x05 gives photo then timelapse, and 0x00
        // appends nothing but still returns WCAM_OK.
        bits = value.u8;
        sdkLog(kChannelPtp, kLevelInfo, "CameraCapability", "mode = 0x%x", bits);
    }
    if (bits & 0x01)
        modes.push_back(WCAM_MODE_PHOTO);
    if (bits & 0x02)
        modes.push_back(WCAM_MODE_VIDEO);
    if (bits & 0x04)
        modes.push_back(WCAM_MODE_TIMELAPSE);
    return WCAM_OK;
}

} // namespace wcam
