// Checked reading of JSON from outside: local files and network replies.
//
// Every JSON text the application did not write itself in this run (its own files may have been
// edited, cut or replaced) goes through these: a document nested deeper than `kJsonMaxDepth` or a
// file larger than its cap reads as unreadable, and a number is checked for its type and range
// before it becomes a C++ value (a float outside a target integer's range is undefined behaviour
// when converted).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace platform {

/// Deeper than any document of ours: settings, defaults and records are flat; replies nest a few levels.
inline constexpr int kJsonMaxDepth = 32;
/// The cap for the application's own small JSON files (defaults, settings, notification records).
inline constexpr std::size_t kJsonFileMaxBytes = 256 * 1024;

/// Parses `text`; a syntax error or a document nested deeper than `maxDepth` (arrays and objects
/// counted, the top level is 1) gives a discarded value (`is_discarded()`). Never throws but
/// std::bad_alloc.
nlohmann::json parseJsonBounded(std::string_view text, int maxDepth = kJsonMaxDepth);

struct JsonFile {
    enum class Status {
        Missing,     ///< no such file (or it cannot be opened)
        Ok,          ///< `value` holds the parsed document
        TooLarge,    ///< larger than the cap: not read at all
        Unreadable,  ///< a read error, a syntax error or too deep
    };
    Status status = Status::Missing;
    nlohmann::json value;  ///< the document when `status` is Ok
    const char *why() const;  ///< a short text for the log
};

/// Reads and parses a whole file of at most `maxBytes` bytes, with the depth bound.
JsonFile readJsonFile(const std::filesystem::path &file, std::size_t maxBytes = kJsonFileMaxBytes,
                      int maxDepth = kJsonMaxDepth);

/// The number in `value` as T when it is a JSON number that T holds: integers of T's range, and
/// for an integer T also finite floats with no fraction inside that range. Anything else (text,
/// out of range, 1e300, 2.5 for an integer) gives nullopt; nothing is clamped or truncated.
template <class T>
std::optional<T> jsonNumber(const nlohmann::json &value)
{
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "jsonNumber reads numbers");
    if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number())
            return std::nullopt;
        double d = value.get<double>();  // integers of any size convert to double without UB
        if (!std::isfinite(d) || std::fabs(d) > double(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(d);
    } else {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return std::nullopt;
            return static_cast<T>(u);
        }
        if (value.is_number_integer()) {
            auto i = value.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
                    return std::nullopt;
            } else if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                return std::nullopt;
            }
            return static_cast<T>(i);
        }
        if (value.is_number_float()) {
            double d = value.get<double>();
            // Both bounds are powers of two (or zero), exact as doubles; max()+1 is the first value out.
            const double low = double(std::numeric_limits<T>::min());
            const double high = 2.0 * double(std::numeric_limits<T>::max() / 2 + 1);
            if (!std::isfinite(d) || d != std::trunc(d) || d < low || d >= high)
                return std::nullopt;
            return static_cast<T>(d);
        }
        return std::nullopt;
    }
}

/// The member `key` of `object` as a number T: nullopt when it is missing; `bad` is set when it is
/// present but not a number T holds (a caller refuses the document then, not the member).
template <class T>
std::optional<T> jsonNumberMember(const nlohmann::json &object, const char *key, bool *bad)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    std::optional<T> number = jsonNumber<T>(*it);
    if (!number && bad)
        *bad = true;
    return number;
}

/// The member `key` of `object` as text: nullopt when it is missing; `bad` is set when it is
/// present but not a string.
std::optional<std::string> jsonStringMember(const nlohmann::json &object, const char *key, bool *bad);

}  // namespace platform
