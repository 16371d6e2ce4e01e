/*
 * Describes this device and the last camera seen, and posts that description once as a form to the
 * configured stats host. DeviceBean gathers its fields at construction: a UUID kept in user
 * defaults (made and stored on first use), the kernel name and release from uname, a vendor from
 * the DMI product name or else the machine type, the app version, and the last camera's UUID and
 * name from defaults. DeviceInfoSender builds its DeviceBean once in its constructor, so autoSend
 * reports the camera identity stored at that time. autoSend returns early when there is no
 * network, an earlier report was accepted, no camera UUID is stored or no host is set; otherwise
 * it posts, and the completion writes back to user defaults.
 */
#include <tavrix_app/stats/device_info_sender.h>

#include <app_version.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/utils.h>

#include <platform/app_settings.h>
#include <platform/log.h>
#include <platform/user_defaults.h>

#include <sys/utsname.h>

#include <atomic>
#include <fstream>

namespace tavrix {

namespace {

// Shared by every sender, so the missing-host note is logged at most once per process.
std::atomic<bool> noHostLogged{false};

std::string trimmed(std::string s)
{
    // Only trailing newlines, carriage returns and spaces are removed; leading ones stay.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

}  // namespace

DeviceBean::DeviceBean(platform::UserDefaults &defaults)
{
    auto stored = defaults.getString("DeviceUUID");
    if (stored && !stored->empty()) {
        deviceID = *stored;
    } else {
        deviceID = makeUuid();
        defaults.setString("DeviceUUID", deviceID);
    }
    struct utsname name {};
    if (::uname(&name) == 0) {
        // Joined with no separator, so "Linux" and "6.1.0" give "Linux6.1.0"; if uname fails both
        // fields keep their defaults.
        OSVersion = std::string(name.sysname) + name.release;
        vendor = name.machine;
    }
    std::ifstream product("/sys/class/dmi/id/product_name");
    std::string model;
    // An unreadable or blank product name leaves the uname machine type as vendor.
    if (product && std::getline(product, model) && !trimmed(model).empty())
        vendor = trimmed(model);
    appVersion = kCFBundleVersion;
    cameraUUID = defaults.getString("last_camera_uuid");
    cameraName = defaults.getString("last_camera_name");
}

std::string HttpHelper::parseParams(const platform::FormFields &params)
{
    return platform::HttpClient::encodeForm(params);
}

void HttpHelper::post(const std::string &url, const platform::FormFields &params, FinishBlock finish,
                      platform::Duration timeout)
{
    // postForm takes the timeout before the completion, the reverse of this method's order.
    platform::HttpClient::postForm(url, params, timeout, std::move(finish));
}

// currentDevice_ is built from context_ in the initializer list, so context_ must be declared, and
// thus initialized, before it.
DeviceInfoSender::DeviceInfoSender(AppContextRef context, platform::Duration timeout)
    : context_(requireContext(std::move(context))), timeout_(timeout), currentDevice_(*context_->userDefaults())
{
}

void DeviceInfoSender::autoSend()
{
    if (!Utils::isNetwrokActive(*context_->networkInfo()))
        return;
    const auto defaults = context_->userDefaults();
    if (defaults->getBool("info_send_mark").value_or(false))
        return;
    if (!currentDevice_.cameraUUID || currentDevice_.cameraUUID->empty())
        return;
    std::string host = context_->appSettings()->get("stats_host");
    if (host.empty()) {
        if (!noHostLogged.exchange(true))
            platform::logLine("device report: no stats_host set, nothing sent");
        return;
    }
    // Trailing slashes are dropped before kServicePath is appended, so "h/" and "h" post to the
    // same URL.
    while (!host.empty() && host.back() == '/')
        host.pop_back();

    platform::FormFields fields;
    fields.emplace_back("device_id", currentDevice_.deviceID);
    fields.emplace_back("os_type", currentDevice_.osType);
    fields.emplace_back("os_version", currentDevice_.OSVersion);
    fields.emplace_back("vendor", currentDevice_.vendor);
    fields.emplace_back("app_version", currentDevice_.appVersion);
    if (currentDevice_.cameraName)
        fields.emplace_back("camera_name", *currentDevice_.cameraName);
    // The early return above guarantees a non-empty UUID here, while camera_name is sent only when
    // one is stored.
    fields.emplace_back("camera_uuid", *currentDevice_.cameraUUID);
    fields.emplace_back("camera_mac", currentDevice_.cameraMAC);

    HttpHelper::post(host + kServicePath, fields, [store = defaults](const platform::HttpResult &result) {
        // Only an accepted report counts as sent: a refused one is sent again for the next camera
        // identity the live view stores.
        if (result.ok())
            store->setBool("info_send_mark", true);
        else
            platform::logLine("device report not accepted: status %ld %s", result.status, result.error.c_str());
        // Cleared whether or not the report was accepted.
        store->setString("last_camera_uuid", "");
    }, timeout_);
}

}  // namespace tavrix
