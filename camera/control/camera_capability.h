// CameraCapability: what the connected camera supports, read once per session. The record is
// filled by the camera capabilities code; the session only owns it.
#pragma once

#include <cstdint>
#include <vector>

namespace wcam {

class CameraCapability {
public:
    CameraCapability() = default;
    virtual ~CameraCapability() = default;
    CameraCapability(const CameraCapability &) = delete;
    CameraCapability &operator=(const CameraCapability &) = delete;
};

} // namespace wcam
