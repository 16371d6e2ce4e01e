// WcamInfo_pimpl: the implementation behind WcamInfo; reads the product name and firmware.
#pragma once

#include <string>
#include <vector>

class WcamSession_pimpl;

class WcamInfo_pimpl {
public:
    explicit WcamInfo_pimpl(WcamSession_pimpl *session);
    virtual ~WcamInfo_pimpl() = default;
    WcamInfo_pimpl(const WcamInfo_pimpl &) = delete;
    WcamInfo_pimpl &operator=(const WcamInfo_pimpl &) = delete;

    WcamSession_pimpl *session() const { return session_; }

    std::string getCameraProductName();
    std::string getCameraFWVersion();

private:
    std::string readString(const char *api, int code);

    WcamSession_pimpl *session_; // the owning session
    const std::vector<int> keepModes_{17, 1, 8, 7, 9, 10, 2};
    int timeout_;
};
