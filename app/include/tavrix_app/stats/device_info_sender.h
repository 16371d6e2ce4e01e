// The device statistics report: once per camera, one form post of the computer, the
// application and the camera to the statistics service named by the "stats_host" setting. The
// defaults, settings and network it reads are the context's it is made with.
#pragma once

#include <tavrix_app/shell/app_context.h>

#include <platform/clock.h>
#include <platform/http_client.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

/// The values of one report, read once when made.
class DeviceBean {
public:
    /// Reads `defaults`; makes and stores "DeviceUUID" there when it is missing.
    explicit DeviceBean(platform::UserDefaults &defaults);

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
    static constexpr std::chrono::seconds kTimeout{20};
    /// Posts the fields (percent-encoded) on a background worker and returns at once; `finish`
    /// runs on that worker with the answer, or with the error when none came within `timeout`.
    static void post(const std::string &url, const platform::FormFields &params, FinishBlock finish,
                     platform::Duration timeout = kTimeout);
    /// The form body of the fields: "k=v&..." with the values percent-encoded.
    static std::string parseParams(const platform::FormFields &params);
};

class DeviceInfoSender {
public:
    static constexpr const char *kServicePath = "/360app/index.php/Data/devicecount";

    /// `context`: the defaults, settings and network the report reads;
    /// `timeout`: how long the report waits for the service's answer (tests shorten it).
    explicit DeviceInfoSender(AppContextRef context, platform::Duration timeout = HttpHelper::kTimeout);
    /// Sends the report when the internet is reachable, it was not sent yet and a camera identity
    /// is stored; returns at once, reports nothing.
    void autoSend();

    const DeviceBean &currentDevice() const { return currentDevice_; }

private:
    const AppContextRef context_;  // never null
    const platform::Duration timeout_;
    DeviceBean currentDevice_;
};

}  // namespace tavrix
