// The string table: user-visible texts looked up by key.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

/// Loads a JSON object of key -> text; replaces the table. False (table empty) when the file
/// is missing or not such an object.
bool loadStrings(const std::filesystem::path &file);

/// The text for `key`, or the key itself when the table has none.
std::string L(const std::string &key);

/// True when the loaded table holds `key`.
bool hasString(const std::string &key);

}  // namespace platform
