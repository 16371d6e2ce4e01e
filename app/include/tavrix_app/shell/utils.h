// Shared helpers of the application's screens: time-stamp and size texts, battery images,
// file-type and JPEG tests, free space, the two standard alerts, reachability, video-site
// durations, the two string digests, and file URLs.
#pragma once

#include <platform/ui/alert.h>

namespace platform {
class AppSettings;
class NetworkInfo;
}  // namespace platform

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class Utils {
public:
    /// True when `network` has a route to the internet.
    static bool isNetwrokActive(platform::NetworkInfo &network);
    /// The local date and time as "yyyyMMddHHmmss" (24-hour clock, so 01:05 and 13:05 differ).
    static std::string dateString();
    static std::string dateString(std::time_t when);
    /// "%02d:%02d:%02d" of hours, minutes, seconds; the hours are not limited to two digits.
    static std::string timeFormat(int seconds);
    /// A clip's length or what is left of it: timeFormat of the whole seconds, but with tenths
    /// under one second ("00:00:00.3"), where whole seconds would read as nothing at all.
    static std::string lengthFormat(double seconds);
    /// The same split with unit words: "1小时0分1秒", "1分1秒", "59秒".
    static std::string timeFormat2(int seconds);
    /// "battery_0" .. "battery_4" by level bands.
    static std::string getBatteryImage(int level);
    /// At least 4 bytes, starting FF D8 and ending FF D9.
    static bool isJPEGValid(const std::vector<std::uint8_t> &data);
    static bool isJPEGDataValid(const std::uint8_t *data, int length);
    /// The lower-cased last path component contains ".mp4", ".mov" or ".3gp".
    static bool isVideoFile(const std::string &path);
    /// The lower-cased last path component contains ".jpg" or ".jpeg".
    static bool isImageFile(const std::string &path);
    /// Free bytes of the file system holding `folder` (default: the documents folder); 0 on failure.
    static std::int64_t getSystemFreeSpace();
    static std::int64_t getSystemFreeSpace(const std::filesystem::path &folder);
    /// Free megabytes for unprivileged users of the file system holding `folder` (default: the
    /// documents folder); -1 when it cannot be queried.
    static double availableDiskSize();
    static double availableDiskSize(const std::filesystem::path &folder);
    /// Removes the regular file `path`, a file this program wrote, when it exists; never a folder
    /// nor a symbolic link. Inside the data folder every folder on the way must be a real folder
    /// (a linked tmp/ or Documents/ is not removed through). A failure other than "no such file"
    /// is logged.
    static void removeLocalFile(const std::string &path);
    /// Empties tmp/open, where the share sheet's Open leaves the desktop's application its own
    /// name for the shared file: once the screen that shared it closes, nothing needs them. A
    /// linked tmp/ or tmp/open is left alone.
    static void removeOpenerLinks();
    /// "%.1fM" of the bytes in megabytes.
    static std::string sizeFormat(double bytes);
    /// Shows an alert with the title, "please_wait" and a started white spinner; no buttons.
    static std::shared_ptr<platform::ui::Alert> showWaitIndicator(const std::string &title);
    /// Shows an alert with one cancel button "confirm".
    static std::shared_ptr<platform::ui::Alert> showAlert(const std::string &title, const std::string &message);
    /// "PT4M13S" -> "4:13"; "(Unknown)" when the text has no minutes-and-seconds part.
    static std::string humanReadableFromYouTubeTime(const std::string &duration);
};

/// MD5 of the text up to its first NUL, 32 lower-case hex digits.
std::string md5Encrypt(const std::string &text);
/// HMAC-SHA1 of the text up to its first NUL, keyed with the "hmac_key" setting of `settings`,
/// 40 hex digits.
std::string hmacSha1(const platform::AppSettings &settings, const std::string &text);

/// "file://" + the path, percent-encoded but for ASCII letters, digits, "/", "-", "_", "." and "~".
std::string fileUrlOfPath(const std::string &path);
/// The path of a "file://" URL, percent-decoded (other text is taken as a path).
std::string filePathOfUrl(const std::string &url);

}  // namespace tavrix
