// ApiScope: writes "API IN: <name>" when a public operation starts and "API OUT: <name>" on
// every way out of it (tag "C++ API", level info), when the channel is on.
#pragma once

#include "sdk_log.h"

namespace wcam {

class ApiScope {
public:
    /// `name` must outlive the scope (a string literal). Stream operations pass kChannelRtp.
    explicit ApiScope(const char *name, int channel = kChannelPtp) : name_(name), channel_(channel)
    {
        sdkLog(channel_, kLevelInfo, "C++ API", "API IN: %s", name_);
    }
    ~ApiScope() { sdkLog(channel_, kLevelInfo, "C++ API", "API OUT: %s", name_); }
    ApiScope(const ApiScope &) = delete;
    ApiScope &operator=(const ApiScope &) = delete;

private:
    const char *name_;
    int channel_;
};

} // namespace wcam
