// The own upload service's remote layout and form posts.
#include <publish/upload_service.h>

#include <platform/app_settings.h>
#include <platform/http_client.h>

#include <cctype>
#include <memory>

namespace tavrix::upload_service {

std::string subDirName(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "%Y%m%d%I", &local);
    return text;
}

bool isUuidText(const std::string &text)
{
    // The expected form is 8-4-4-4-12: dashes at 8, 13, 18 and 23 and hex digits of either case
    // elsewhere. Versions and variants are not checked.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

namespace {

bool safeSegment(const std::string &segment)
{
    // Empty, "." and ".." segments are refused, as is any segment with a slash or a control byte,
    // so a segment cannot add or climb levels.
    if (segment.empty() || segment == "." || segment == "..")
        return false;
    for (unsigned char c : segment)
        if (c == '/' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

}  // namespace

std::optional<RemotePath> remotePath(const std::string &appName, const std::string &hourFolder,
                                     const std::string &deviceId, const std::string &fileName)
{
    const std::string segments[] = {appName, "UPLOAD", hourFolder, deviceId, fileName};
    // The device id is checked first, so a non-UUID id rejects the path before any segment is
    // encoded.
    if (!isUuidText(deviceId))
        return std::nullopt;
    RemotePath out;
    for (const std::string &segment : segments) {
        if (!safeSegment(segment))
            return std::nullopt;
        std::string escaped = platform::percentEncode(segment);
        if (escaped.empty())
            return std::nullopt;
        // `path` keeps the raw segments and `urlPath` the percent-encoded ones. For a file named
        // "a b.mp4", `path` ends in "/a b.mp4" while `urlPath` ends in its encoded form.
        out.path += "/" + segment;
        out.urlPath += "/" + escaped;
    }
    return out;
}

std::string actionUrl(const platform::AppSettings &settings, const std::string &action)
{
    std::string base = settings.get("upload_http_base");
    if (base.empty())
        return {};
    // Trailing slashes are stripped so the join has exactly one: a base of "b//" with action "x"
    // gives "b/index.php/Data/x". An unset base gives "", not a relative address.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/index.php/Data/" + action;
}

platform::FormFields uploadFileinfoFields(const std::string &deviceId, const std::string &title,
                                          const std::string &desc, const std::string &ftpFileName,
                                          const std::string &md5)
{
    return {{"platform_id", "1"}, {"device_id", deviceId}, {"app_id", "1"},          {"title", title},
            {"desc", desc},       {"ftpfilename", ftpFileName}, {"action", "0"}, {"md5", md5}};
}

platform::FormFields getFilelistFields(const std::string &deviceId)
{
    // This requests page 1 with up to 500 entries, for this device only.
    return {{"p", "1"}, {"pnum", "500"}, {"status", "3"}, {"filetype", "0"}, {"device_id", deviceId},
            {"app_id", "1"}, {"action", "0"}};
}

platform::FormFields deleteFileFields(const std::string &fileId)
{
    return {{"file_ids", fileId}, {"app_id", "1"}};
}

bool registrationConfirmed(const platform::HttpResult &reply)
{
    if (!reply.ok())
        return false;
    JSONParsed parsed = JSONValue(reply.body);
    if (!parsed.isObject())
        return false;
    auto status = parsed.value.find("status");
    // Confirmation needs a successful reply whose body is an object with a numeric status equal to
    // 1. Status given as text, such as "1", is refused.
    return status != parsed.value.end() && status->is_number() && *status == 1;
}

std::optional<std::vector<PublishedItem>> historyFromReply(const JSONParsed &reply)
{
    if (!reply.isObject())
        return std::nullopt;
    auto status = reply.value.find("status");
    if (status == reply.value.end() || !status->is_number() || *status != 1)
        return std::nullopt;
    std::vector<PublishedItem> items;
    // A missing or non-array "data" gives an empty list, not nullopt. Entries that are not objects
    // become default items, because setJsonData ignores them.
    if (auto data = reply.value.find("data"); data != reply.value.end() && data->is_array())
        for (const auto &entry : *data) {
            PublishedItem item;
            item.setJsonData(entry);
            items.push_back(std::move(item));
        }
    return items;
}

bool deleteAccepted(const platform::HttpResult &reply)
{
    if (!reply.ok())
        return false;
    JSONParsed parsed = JSONValue(reply.body);
    // A successful reply whose body is not an object, or has no status, counts as accepted. Only
    // an explicit status other than numeric 1 refuses.
    if (!parsed.isObject() || !parsed.value.contains("status"))
        return true;
    const auto &status = parsed.value["status"];
    return status.is_number() && status == 1;
}

}  // namespace tavrix::upload_service
