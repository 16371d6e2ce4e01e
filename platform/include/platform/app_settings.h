// Read-only application settings: "settings.json" in the data folder over built-in defaults.
//
// Built-in keys and accounts live here as settings whose defaults are the product's values.
// Entries marked secret are never written to the log (their values show as "***").
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct SettingDefault {
    std::string key;
    std::string value;
    bool secret = false;
};

class AppSettings {
public:
    /// A settings file larger than this (or nested deeper than a small bound) is logged and ignored.
    static constexpr std::size_t kSettingsMaxBytes = 256 * 1024;

    /// Reads `file` when it exists: an object whose string (or number) members override the
    /// defaults of the same key. Unknown keys are kept; a bad file is logged and ignored.
    AppSettings(std::vector<SettingDefault> defaults, const std::filesystem::path &file);

    /// The current services' settings (built-in defaults only when none were given).
    static std::shared_ptr<AppSettings> shared();

    /// The value, or "" for a key that has neither a default nor a file entry.
    std::string get(const std::string &key) const;
    bool has(const std::string &key) const;
    /// True when "settings.json" set `key` (a built-in default alone does not count).
    bool fromFile(const std::string &key) const;
    bool isSecret(const std::string &key) const;
    /// Logs every key with its value, secrets as "***".
    void logSummary() const;

private:
    struct Entry {
        std::string value;
        bool secret = false;
        bool fromFile = false;
    };
    std::map<std::string, Entry> entries_;  // read-only after construction
};

}  // namespace platform
