// CameraCapability: the property codes the connected camera declares (DevicePropertiesSupported
// of its DeviceInfo, read once per session) and the capability modes it offers.
#pragma once

#include <cstdint>
#include <vector>

#include <wcam/wcam_camera_property.h>

namespace wcam {

class PTPClient;

class CameraCapability {
public:
    /// Copies the camera's codes; `client` (not owned) and `timeoutSeconds` serve the one
    /// property read of getSupportedModes.
    CameraCapability(PTPClient *client, std::vector<uint16_t> supportedCodes, int timeoutSeconds);
    virtual ~CameraCapability() = default;
    CameraCapability(const CameraCapability &) = delete;
    CameraCapability &operator=(const CameraCapability &) = delete;

    /// Appends every supported code, in the camera's order (the list is not emptied): 0.
    int getSupportedProperties(std::vector<WcamCameraProperty> &properties) const;
    /// True when `code` is among the camera's codes.
    bool supportProperty(int code) const;
    /// Appends the capability modes from 0xD700 (bit 0 → 2, bit 1 → 1, bit 2 → 3; a camera
    /// without 0xD700 offers {2, 1}): 0, or WCAM_ERR_PROPERTY_READ with the list untouched.
    int getSupportedModes(std::vector<WcamMode> &modes) const;

private:
    const std::vector<uint16_t> codes_;
    PTPClient *const client_;
    const int timeout_;
};

} // namespace wcam
