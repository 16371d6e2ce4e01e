// The device statistics report: once per camera, one form post of the computer, the
// application and the camera to the statistics service named by the "stats_host" setting.
#pragma once

#include <platform/clock.h>
#include <platform/http_client.h>

#include <functional>
#include <optional>
#include <string>

namespace tavrix {

/// The values of one report, read once when made.
class DeviceBean {
public:
    /// Reads the defaults; makes and stores "DeviceUUID" when it is missing.
    DeviceBean();

    std::string deviceID;
    std::string osType = "1";
    std::string OSVersion;
    std::string vendor;
    std::string appVersion;
    std::optional<std::string> cameraUUID;
    std::string cameraMAC;  // always empty
    std::optional<std::string> cameraName;
};

/// The small form-post helper of the report.
class HttpHelper {
public:
    using FinishBlock = std::function<void(const platform::HttpResult &)>;
    /// Posts the fields (percent-encoded) on a background worker and returns at once; `finish`
    /// runs on that worker with the answer, or with the error when none came.
    static void post(const std::string &url, const platform::FormFields &params, FinishBlock finish);
    /// The form body of the fields: "k=v&..." with the values percent-encoded.
    static std::string parseParams(const platform::FormFields &params);
    /// 20 s unless a test shortens it.
    static void setTimeout(platform::Duration timeout);
    static platform::Duration timeout();
};

class DeviceInfoSender {
public:
    static constexpr const char *kServicePath = "/360app/index.php/Data/devicecount";

    DeviceInfoSender() = default;
    /// Sends the report when the internet is reachable, it was not sent yet and a camera identity
    /// is stored; returns at once, reports nothing.
    void autoSend();

    const DeviceBean &currentDevice() const { return currentDevice_; }

private:
    DeviceBean currentDevice_;
};

}  // namespace tavrix
