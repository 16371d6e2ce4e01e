// Shared helpers of the application's screens.
#include <tavrix_app/shell/utils.h>

#include <platform/data_folder.h>
#include <platform/digest.h>
#include <platform/fileio.h>
#include <platform/app_settings.h>
#include <platform/log.h>
#include <platform/network_info.h>
#include <platform/paths.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace tavrix {
namespace fs = std::filesystem;
using platform::L;

namespace {

// Formats printf-style into a 256-byte buffer, so any result longer than 255 characters comes back
// cut short; the attribute lets the compiler check arguments against fmt.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

std::string lowerLastComponent(const std::string &path)
{
    // Returns the final path component lower-cased byte by byte with tolower, after dropping
    // trailing slashes; a lone "/" is kept and yields an empty name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();  // "a/b/" names "b", as the platform's path functions read it
    std::string last = fs::path(p).filename().string();
    std::transform(last.begin(), last.end(), last.begin(), [](unsigned char c) { return std::tolower(c); });
    return last;
}

// Reads decimal digits as the platform's integer conversion does: saturating, never throwing.
int saturatingInt(const std::string &digits)
{
    long long value = 0;
    for (char c : digits) {
        // Checked after every digit, so value stays below ten times INT_MAX and long long cannot
        // overflow; an empty string returns 0.
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

}  // namespace

bool Utils::isNetwrokActive(platform::NetworkInfo &network)
{
    // Reports only whether the network info sees a route to the internet.
    return network.hasInternetRoute();
}

std::string Utils::dateString()
{
    return dateString(std::time(nullptr));
}

std::string Utils::dateString(std::time_t when)
{
    std::tm local{};
    // Local time as 14 digits, year through seconds, with no separators; the 32-byte buffer leaves
    // room.
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

std::string Utils::timeFormat(int seconds)
{
    // Hours are not wrapped at 24: 90061 seconds gives "25:01:01".
    return format("%02d:%02d:%02d", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

std::string Utils::lengthFormat(double seconds)
{
    // Non-finite, zero and negative lengths all show as "00:00:00".
    if (!std::isfinite(seconds) || seconds <= 0)
        return timeFormat(0);
    // Under a second only tenths are shown, truncated: 0.37 gives "00:00:00.3"; the min keeps
    // values just under 1.0 at 9.
    if (seconds < 1.0)
        return format("00:00:00.%d", std::min(9, static_cast<int>(seconds * 10)));
    // Clamped to INT_MAX before the cast so very large finite lengths still fit an int.
    return timeFormat(static_cast<int>(std::min(seconds, 2147483647.0)));
}

std::string Utils::timeFormat2(int seconds)
{
    // Picks the shortest form: 3725 gives hours, minutes and seconds (1, 2, 5), 125 gives minutes
    // and seconds (2, 5), 45 gives seconds only; below an hour the second test means fewer than 60
    // seconds.
    int h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    if (seconds >= 3600)
        return format("%d小时%d分%d秒", h, m, s);
    if (seconds % 3600 < 60)
        return format("%d秒", s);
    return format("%d分%d秒", m, s);
}

std::string Utils::getBatteryImage(int level)
{
    // Thresholds are inclusive upper bounds: 0–9, 10–39, 40–69 and 70–100; a negative level gets
    // the first image and anything above 100 gets battery_4.
    if (level <= 9)
        return "battery_0";
    if (level <= 39)
        return "battery_1";
    if (level <= 69)
        return "battery_2";
    if (level <= 100)
        return "battery_3";
    return "battery_4";
}

bool Utils::isJPEGValid(const std::vector<std::uint8_t> &data)
{
    // Sizes past INT_MAX are clamped to fit the int length; only the first two and last two bytes
    // are read either way.
    return isJPEGDataValid(data.data(), static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)));
}

bool Utils::isJPEGDataValid(const std::uint8_t *data, int length)
{
    if (!data || length <= 3)
        return false;
    // Checks only the start-of-image marker at the front and the end-of-image marker at the back;
    // nothing between is parsed, and null data or fewer than four bytes count as invalid.
    return data[0] == 0xFF && data[1] == 0xD8 && data[length - 2] == 0xFF && data[length - 1] == 0xD9;
}

bool Utils::isVideoFile(const std::string &path)
{
    // Matches the extension anywhere in the lower-cased name, not only at its end, so "A.MOV" and
    // "x.mp4.tmp" both count.
    std::string name = lowerLastComponent(path);
    for (const char *ext : {".mp4", ".mov", ".3gp"})
        if (name.find(ext) != std::string::npos)
            return true;
    return false;
}

bool Utils::isImageFile(const std::string &path)
{
    // The same substring test as isVideoFile, so "IMG.JPG" counts.
    std::string name = lowerLastComponent(path);
    for (const char *ext : {".jpg", ".jpeg"})
        if (name.find(ext) != std::string::npos)
            return true;
    return false;
}

std::int64_t Utils::getSystemFreeSpace()
{
    return getSystemFreeSpace(platform::Paths::documents());
}

std::int64_t Utils::getSystemFreeSpace(const fs::path &folder)
{
    struct statvfs st{};
    // f_bfree counts every free block, including any reserved for the superuser, times the
    // fragment size; 0 is returned when statvfs fails.
    if (::statvfs(folder.c_str(), &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.f_bfree) * static_cast<std::int64_t>(st.f_frsize);
}

double Utils::availableDiskSize()
{
    return availableDiskSize(platform::Paths::documents());
}

double Utils::availableDiskSize(const fs::path &folder)
{
    struct statvfs st{};
    // Unlike getSystemFreeSpace this uses f_bavail, the blocks usable without privilege, and
    // returns mebibytes as a double; -1 marks failure.
    if (::statvfs(folder.c_str(), &st) != 0)
        return -1;
    double bytes = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
    return bytes / 1024.0 / 1024.0;
}

void Utils::removeLocalFile(const std::string &path)
{
    if (path.empty())
        return;
    const fs::path file = fs::path(path).lexically_normal();
    const fs::path home = platform::Paths::home().lexically_normal();
    // Both paths are normalised lexically, with no links resolved: for home "/data/app",
    // "/data/app/tmp/x.jpg" gives "tmp/x.jpg" and "/data/other" gives "../other"; an empty home
    // leaves relative empty.
    const fs::path relative = home.empty() ? fs::path() : file.lexically_relative(home);
    std::error_code ec;
    bool removed = false;
    // Paths outside home, home itself (".") and paths that climb out ("..") take the other branch.
    if (!relative.empty() && relative.is_relative() && *relative.begin() != ".." && relative != ".") {
        // Inside the data folder: one real folder at a time from its root, never through a link.
        removed = platform::removeOwnFile(home, relative, ec);
    } else {
        removed = platform::removeRegularFile(file);
        struct stat st {};
        // When removal failed but the path still exists, ec is set so the log line says why; a
        // path lstat cannot see leaves ec empty and nothing is logged.
        if (!removed && ::lstat(file.c_str(), &st) == 0)
            ec = std::make_error_code(std::errc::invalid_argument);  // a folder, a link, or not ours to remove
    }
    // A file that is already gone is not logged.
    if (!removed && ec && ec.value() != ENOENT)
        platform::logLine("%s is not removed: %s", file.c_str(), ec.message().c_str());
}

void Utils::removeOpenerLinks()
{
    std::error_code ec;
    // The folder is opened below home as "tmp/open"; if that fails, with the error left in ec,
    // nothing is emptied and nothing is logged.
    if (const platform::FolderFd opened = platform::openOwnFolder(platform::Paths::home(), "tmp/open", ec);
        opened.valid())
        platform::emptyOwnFolder(opened, (platform::Paths::tmp() / "open").string());
}

std::string Utils::sizeFormat(double bytes)
{
    // Bytes as mebibytes with one decimal: 1572864 gives "1.5M".
    return format("%.1fM", bytes * (1.0 / 1024) * (1.0 / 1024));
}

std::shared_ptr<platform::ui::Alert> Utils::showWaitIndicator(const std::string &title)
{
    using namespace platform::ui;
    // The alert has no buttons, so the caller must dismiss the returned alert itself.
    auto alert = std::make_shared<Alert>(title, L("please_wait"), "", std::vector<std::string>{});
    alert->show();
    auto spinner = std::make_shared<Spinner>("wait.spinner", makeRect(0, 0, 37, 37));
    spinner->white = true;
    Rect bounds = alert->content().bounds();
    // The spinner is centred horizontally with its centre 45 points above the bottom of the
    // alert's content, whose bounds are read after show().
    spinner->setCenter({bounds.width() / 2, bounds.height() - 45});
    alert->content().addSubview(spinner);
    spinner->startAnimating();
    return alert;
}

std::shared_ptr<platform::ui::Alert> Utils::showAlert(const std::string &title, const std::string &message)
{
    // A single confirm button; the alert is already on screen when returned.
    auto alert = std::make_shared<platform::ui::Alert>(title, message, L("confirm"), std::vector<std::string>{});
    alert->show();
    return alert;
}

std::string Utils::humanReadableFromYouTubeTime(const std::string &duration)
{
    // The minutes may be empty but "M" must appear: "PT5M3S" gives "5:03" and "PTM7S" gives
    // "0:07", while "PT45S" or text with no match stays "(Unknown)".
    static const std::regex pattern("PT(\\d*)M(\\d+)S", std::regex::icase);
    std::string result = "(Unknown)";
    // If the text holds several matches, the last one decides the result.
    for (auto it = std::sregex_iterator(duration.begin(), duration.end(), pattern); it != std::sregex_iterator(); ++it) {
        int minutes = saturatingInt((*it)[1].str());
        int seconds = saturatingInt((*it)[2].str());
        result = format("%01d:%02d", minutes, seconds);
    }
    platform::logLine("Translated %s to %s", duration.c_str(), result.c_str());
    return result;
}

std::string md5Encrypt(const std::string &text)
{
    // strlen stops at the first NUL byte, so only the text before any embedded NUL is digested.
    return platform::md5Hex(std::string_view(text.c_str(), std::strlen(text.c_str())));
}

std::string hmacSha1(const platform::AppSettings &settings, const std::string &text)
{
    // The key is read from the "hmac_key" setting on every call.
    std::string key = settings.get("hmac_key");
    return platform::hmacSha1Hex(key, std::string_view(text.c_str(), std::strlen(text.c_str())));
}

// ---- File URLs ----

std::string fileUrlOfPath(const std::string &path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        // Letters, digits, '/', '-', '_', '.' and '~' pass through; every other byte, including
        // each byte of a multi-byte UTF-8 character, becomes %XX in upper-case hex, so a space
        // gives "%20".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

std::string filePathOfUrl(const std::string &url)
{
    constexpr std::string_view kScheme = "file://";
    if (!url.starts_with(kScheme))
        return url;
    std::string raw = url.substr(kScheme.size()), path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            path += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += raw[i];
        }
    }
    return path;
}

}  // namespace tavrix
