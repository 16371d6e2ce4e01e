// JSON conversion of texts and values: a parse that always answers (the value, or an error
// object describing why the text is not JSON) and a writer that may have no result.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

/// The result of JSONValue: the parsed value, or the parser's error.
struct JSONParsed {
    nlohmann::json value;              // null when isError()
    std::optional<std::string> error;  // the parser's description of the fault

    bool isError() const { return error.has_value(); }
    bool isObject() const { return !isError() && value.is_object(); }
    /// The value's JSON text, or the error's description.
    std::string description() const;
};

/// Parses the UTF-8 text: a dictionary, array, text, number, boolean or null, or an error object
/// when the text is not valid JSON. Never throws.
JSONParsed JSONValue(std::string_view text);

/// The value as JSON text; none when it cannot be written (a text that is not valid UTF-8).
std::optional<std::string> JSONString(const nlohmann::json &value);

}  // namespace tavrix
