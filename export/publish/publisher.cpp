// The publisher base, the file to publish and the service's list entries.
#include <export/publish/publisher.h>

#include <tavrix_app/shell/utils.h>

#include <platform/strings.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>

namespace tavrix {

// ---- PublishFile ----

PublishFile::PublishFile(const std::string &pathOrFileUrl, std::time_t when)
    : PublishFile()
{
    // The extension is cut before the path is moved below; for "clip.mp4" it is "mp4", so the
    // title is the date text plus ".mp4", and a file without an extension gets a title ending in
    // ".".
    std::string path = filePathOfUrl(pathOrFileUrl);
    pDesc = platform::L("upload_default_desc");
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    pTitle = Utils::dateString(when) + "." + extension;
    setMediaType(Utils::isVideoFile(path) ? kVideo : kOther);
    // The file name is read from `path` before setMPath takes it by move, so these two calls must
    // stay in this order.
    setMName(std::filesystem::path(path).filename().string());
    setMPath(std::move(path));
}

// ---- BasePublisher ----

void BasePublisher::startPublish()
{
    // Each notification is skipped when eventListener() yields nothing, so publishing with no
    // listener attached does no harm.
    if (auto listener = eventListener())
        listener->onStart();
}

void BasePublisher::cancelPublish()
{
    if (auto listener = eventListener())
        listener->onCanceled();
}

void BasePublisher::stopPublish()
{
    if (auto listener = eventListener())
        listener->onFinished();
}

// ---- PublishedItem ----

std::int64_t jsonIntegerValue(const nlohmann::json &value)
{
    // An unsigned value above INT64_MAX is clamped to INT64_MAX. Every other integer fits in int64
    // as it is.
    if (value.is_number_integer())
        return value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)
                   ? INT64_MAX
                   : value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isnan(d))
            return 0;
        // Doubles are clamped before the cast because a value outside the int64 range would make
        // the cast undefined. ±9.2e18 lies just inside ±INT64_MAX (about 9.22e18).
        if (d >= 9.2e18)
            return INT64_MAX;
        if (d <= -9.2e18)
            return INT64_MIN;
        return static_cast<std::int64_t>(d);
    }
    // Booleans, null, arrays and objects all give 0.
    if (!value.is_string())
        return 0;
    const std::string &text = value.get_ref<const std::string &>();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Parsing works like strtoll. For example, " -42abc" skips the space, reads the sign, takes 4
    // and 2, stops at 'a' and gives -42. An empty string or one with no digits gives 0.
    std::int64_t result = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // The check runs before the multiply so result*10+digit can never exceed INT64_MAX. On
        // overflow the value saturates toward the sign, so "-9223372036854775808" reaches
        // INT64_MIN through this path.
        if (result > (INT64_MAX - digit) / 10)
            return negative ? INT64_MIN : INT64_MAX;
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

namespace {

// Texts are kept as they come; a number becomes its decimal text, anything else stays empty.
std::string textOf(const nlohmann::json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    // dump() gives the JSON form, so 12 becomes "12".
    if (it->is_number())
        return it->dump();
    return {};
}

}  // namespace

void PublishedItem::setJsonData(const nlohmann::json &object)
{
    // When the input is not an object, every field keeps its previous value.
    if (!object.is_object())
        return;
    mFileID = textOf(object, "file_id");
    mName = textOf(object, "title");
    mDesc = textOf(object, "desc");
    commonURL = textOf(object, "url");
    thumbnailURL = textOf(object, "thumbnail_url");
    shareURL = textOf(object, "share_url");
    uploadTime = textOf(object, "add_time");
    auto status = object.find("status");
    // A missing status gives state 0. A status given as text, such as "2", is parsed by
    // jsonIntegerValue.
    iState = status == object.end() ? 0 : jsonIntegerValue(*status);
    refusedReason = textOf(object, "reason");
}

}  // namespace tavrix
