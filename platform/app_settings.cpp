// Read-only application settings over built-in defaults.
#include <platform/app_settings.h>

#include <platform/json_read.h>
#include <platform/log.h>
#include <platform/services.h>

#include <nlohmann/json.hpp>

namespace platform {
// Defaults are loaded first; the file then overrides their values or adds keys. A key that exists
// only in the file gets a default-constructed Entry, so its secret flag comes from Entry.
AppSettings::AppSettings(std::vector<SettingDefault> defaults, const std::filesystem::path &file)
{
    for (auto &d : defaults)
        entries_[d.key] = Entry{std::move(d.value), d.secret};
    // The same cap and depth bound as the defaults: a huge or absurdly nested file must not stall
    // the start; the file is the user's own, so it is left where it is.
    JsonFile read = readJsonFile(file, kSettingsMaxBytes);
    // A missing file is not logged; the defaults stand as they are.
    if (read.status == JsonFile::Status::Missing)
        return;
    // A file that cannot be read, or is not a JSON object, is ignored completely. No part of it is
    // applied.
    if (read.status != JsonFile::Status::Ok || !read.value.is_object()) {
        logLine("settings %s cannot be read (%s); using the built-in values", file.c_str(),
                read.status == JsonFile::Status::Ok ? "not an object" : read.why());
        return;
    }
    nlohmann::json &parsed = read.value;
    for (auto &[key, value] : parsed.items()) {
        Entry &entry = entries_[key];
        // Strings are stored as they are. Numbers and booleans keep their JSON text, so 5 becomes
        // "5" and true becomes "true".
        if (value.is_string()) {
            entry.value = value.get<std::string>();
            entry.fromFile = true;
        } else if (value.is_number() || value.is_boolean()) {
            entry.value = value.dump();
            entry.fromFile = true;
        } else
            logLine("settings: %s is neither text nor a number; ignored", key.c_str());
    }
}

// When no instance is registered, the fallback has no defaults and an empty file path.
std::shared_ptr<AppSettings> AppSettings::shared()
{
    return Services::resolve(&Services::appSettings, [] {
        return std::make_shared<AppSettings>(std::vector<SettingDefault>{}, std::filesystem::path{});
    });
}

// An unknown key and a key whose value is empty both return "", so has() is the way to tell them
// apart.
std::string AppSettings::get(const std::string &key) const
{
    auto it = entries_.find(key);
    return it == entries_.end() ? std::string() : it->second.value;
}

bool AppSettings::has(const std::string &key) const
{
    return entries_.count(key) != 0;
}

bool AppSettings::fromFile(const std::string &key) const
{
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.fromFile;
}

bool AppSettings::isSecret(const std::string &key) const
{
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.secret;
}

void AppSettings::logSummary() const
{
    // Secret values are printed as "***"; every other value is logged as it is.
    for (const auto &[key, entry] : entries_)
        logLine("setting %s = %s", key.c_str(), entry.secret ? "***" : entry.value.c_str());
}

}  // namespace platform
