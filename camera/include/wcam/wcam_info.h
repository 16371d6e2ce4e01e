// WcamInfo: camera and library information. A thin public object that forwards to its implementation.
#pragma once

#include <string>

class WcamInfo_pimpl;

/// Created by WcamSession::prepareSession around the session's implementation object and
/// deleted by WcamSession::destroySession; the caller never deletes it.
class WcamInfo {
public:
    explicit WcamInfo(WcamInfo_pimpl *impl) : impl_(impl) {}
    WcamInfo(const WcamInfo &) = delete;
    WcamInfo &operator=(const WcamInfo &) = delete;

    /// The camera's product name; "" when the camera cannot be put in a suitable mode or the
    /// read fails.
    std::string getCameraProductName();
    /// The camera's firmware version; "" on the same failures.
    std::string getCameraFWVersion();
    /// The library version ("v1.9.15"); needs no session.
    static std::string getSDKVersion();

private:
    WcamInfo_pimpl *impl_; // owned by the session's implementation
};
