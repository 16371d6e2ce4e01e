// Checked reading of JSON from outside: a depth bound, a size cap, typed members.
#include <platform/json_read.h>

#include <platform/fileio.h>

namespace platform {

nlohmann::json parseJsonBounded(std::string_view text, int maxDepth)
{
    // nlohmann parses without recursion, but what it builds is freed, copied and dumped
    // recursively, and dumped with indentation growing with depth: a document nested a hundred
    // thousand levels deep is valid JSON and still must not get past here.
    bool tooDeep = false;
    auto bound = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
        // `depth` is the number of enclosing containers at a container's start.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= maxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    nlohmann::json parsed = nlohmann::json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
    if (tooDeep)
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return parsed;
}

const char *JsonFile::why() const
{
    switch (status) {
    case Status::Missing: return "missing";
    case Status::Ok: return "read";
    case Status::TooLarge: return "too large";
    case Status::Unreadable: return "not readable JSON";
    }
    return "?";
}

JsonFile readJsonFile(const std::filesystem::path &file, std::size_t maxBytes, int maxDepth)
{
    JsonFile result;
    FileBytes read = readWholeFile(file, maxBytes);
    switch (read.status) {
    case FileBytes::Status::Missing: return result;
    case FileBytes::Status::TooLarge: result.status = JsonFile::Status::TooLarge; return result;
    case FileBytes::Status::Unreadable: result.status = JsonFile::Status::Unreadable; return result;
    case FileBytes::Status::Ok: break;
    }
    result.value = parseJsonBounded(
        std::string_view(reinterpret_cast<const char *>(read.bytes.data()), read.bytes.size()), maxDepth);
    result.status = result.value.is_discarded() ? JsonFile::Status::Unreadable : JsonFile::Status::Ok;
    return result;
}

std::optional<std::string> jsonStringMember(const nlohmann::json &object, const char *key, bool *bad)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string()) {
        if (bad)
            *bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

}  // namespace platform
