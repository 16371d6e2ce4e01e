// JSON conversion of texts and values.
#include <export/publish/json_extensions.h>

namespace tavrix {

// An error gives its text after "Error: "; otherwise the value's JSON text, or an empty string
// when dumping fails.
std::string JSONParsed::description() const
{
    if (error)
        return "Error: " + *error;
    return JSONString(value).value_or("");
}

// JSON and out-of-memory exceptions leave a null value with the error set; other exceptions pass
// through.
JSONParsed JSONValue(std::string_view text)
{
    JSONParsed parsed;
    try {
        parsed.value = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception &e) {
        parsed.value = nullptr;
        parsed.error = e.what();
    } catch (const std::bad_alloc &) {
        parsed.value = nullptr;
        parsed.error = "out of memory";
    }
    return parsed;
}

// dump() throws on a string that is not valid UTF-8; that and an allocation failure give nullopt.
std::optional<std::string> JSONString(const nlohmann::json &value)
{
    try {
        return value.dump();
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    }
}

}  // namespace tavrix
