// User defaults in one JSON file, replaced atomically.
#include <platform/user_defaults.h>

#include <platform/fileio.h>
#include <platform/json_read.h>
#include <platform/log.h>
#include <platform/paths.h>
#include <platform/services.h>

#include <nlohmann/json.hpp>

namespace platform {
namespace fs = std::filesystem;

// Reads the file once at construction; values_ starts as an empty object, so a missing, oversized
// or unreadable file leaves an empty store that the next set writes afresh.
UserDefaults::UserDefaults(fs::path file, std::function<void(const fs::path &target)> beforePlacing)
    : file_(std::move(file)), beforePlacing_(std::move(beforePlacing)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object()))
{
    // The cap and the depth bound keep a huge or absurdly nested file (valid JSON all the same)
    // from stalling the start and from being written back with indentation growing with depth.
    JsonFile read = readJsonFile(file_, kDefaultsMaxBytes);
    if (read.status == JsonFile::Status::Missing)
        return;  // no file yet: an empty store
    // Only a JSON object is taken as the store: valid JSON of another kind (an array, a number)
    // goes the bad-file path with "not an object" as the reason.
    if (read.status == JsonFile::Status::Ok && read.value.is_object()) {
        *values_ = std::move(read.value);
        return;
    }
    // The unreadable file is moved aside rather than overwritten, e.g. defaults.json becomes
    // defaults.json.bad, so its contents survive the next write.
    fs::path bad = file_;
    bad += ".bad";
    std::error_code ec;
    fs::rename(file_, bad, ec);
    logLine("user defaults %s cannot be read (%s); moved aside as %s", file_.c_str(),
            read.status == JsonFile::Status::Ok ? "not an object" : read.why(), bad.c_str());
}

UserDefaults::~UserDefaults()
{
    // Writes changes still pending after a failed write, since dirty_ stays set until a write
    // succeeds.
    flush();
}

// The factory makes a store over defaults.json in the home folder.
std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    // Flushed at exit by the services (the value is never destroyed).
    return Services::resolve(&Services::userDefaults,
                             [] { return std::make_shared<UserDefaults>(Paths::home() / "defaults.json"); });
}

std::optional<std::string> UserDefaults::getString(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    // Getters are strict about type: a key holding another kind of value reads as absent.
    if (it == values_->end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> UserDefaults::getBool(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    if (it == values_->end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<std::int64_t> UserDefaults::getInt(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    // Only integer numbers qualify, so a value stored by setDouble reads as absent here.
    if (it == values_->end() || !it->is_number_integer())
        return std::nullopt;
    return jsonNumber<std::int64_t>(*it);
}

std::optional<double> UserDefaults::getDouble(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    // Unlike the other getters there is no type check: the found value goes to jsonNumber as it
    // is.
    if (it == values_->end())
        return std::nullopt;
    return jsonNumber<double>(*it);
}

bool UserDefaults::setString(const std::string &key, const std::string &value) { return set(key, value); }
bool UserDefaults::setBool(const std::string &key, bool value) { return set(key, value); }
bool UserDefaults::setInt(const std::string &key, std::int64_t value) { return set(key, value); }
bool UserDefaults::setDouble(const std::string &key, double value) { return set(key, value); }

bool UserDefaults::set(const std::string &key, nlohmann::json value)
{
    std::lock_guard lock(mutex_);
    (*values_)[key] = std::move(value);
    dirty_ = true;
    // Each change rewrites the whole file before returning; the result is that write's success.
    return writeLocked();
}

bool UserDefaults::remove(const std::string &key)
{
    std::lock_guard lock(mutex_);
    // Removing an absent key writes nothing and returns false only while an earlier write is still
    // pending.
    if (values_->erase(key) == 0)
        return !dirty_;
    dirty_ = true;
    return writeLocked();
}

bool UserDefaults::flush()
{
    std::lock_guard lock(mutex_);
    return !dirty_ || writeLocked();
}

// Caller holds mutex_; the file is replaced whole with mode 0600, synced, and beforePlacing_ runs
// through writeFileAtomically.
bool UserDefaults::writeLocked()
{
    if (auto ec = writeFileAtomically(file_, values_->dump(2) + "\n", 0600, ExistingFile::Replace, Durability::Synced,
                                      beforePlacing_)) {
        logLine("user defaults: cannot write %s: %s", file_.c_str(), ec.message().c_str());
        return false;
    }
    // Cleared only on success, so flush and the destructor retry a failed write.
    dirty_ = false;
    return true;
}

}  // namespace platform
