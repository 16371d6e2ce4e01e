// User defaults: typed values under fixed keys in one JSON file, replaced atomically.
//
// Every change is written at once: a temporary file, fsync, rename over the old file, fsync of
// the folder. A crash at any point leaves either the old or the new file, never a mix. A file
// that cannot be parsed, is larger than kDefaultsMaxBytes or is nested deeper than a small bound
// is moved aside as "<file>.bad" (logged) and the store starts empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

class UserDefaults {
public:
    /// The store holds a few dozen flat values: a larger file is not ours.
    static constexpr std::size_t kDefaultsMaxBytes = 256 * 1024;

    /// `beforePlacing`: called by every write of the file between its temporary copy and the rename
    /// (platform::BeforePlacing; a test ends the process there). Null: none.
    explicit UserDefaults(std::filesystem::path file,
                          std::function<void(const std::filesystem::path &target)> beforePlacing = nullptr);
    ~UserDefaults();

    /// The current services' store; by default "defaults.json" in the data folder (Paths), made
    /// on first use and flushed at exit.
    static std::shared_ptr<UserDefaults> standard();

    /// A missing key and a value of another type both read as nullopt; an empty string is a value.
    std::optional<std::string> getString(const std::string &key) const;
    std::optional<bool> getBool(const std::string &key) const;
    std::optional<std::int64_t> getInt(const std::string &key) const;
    std::optional<double> getDouble(const std::string &key) const;

    /// Each change is kept in memory and written at once: true when the file holds it, false
    /// when the write failed (the cause is logged; the next change or flush() writes it again).
    bool setString(const std::string &key, const std::string &value);
    bool setBool(const std::string &key, bool value);
    bool setInt(const std::string &key, std::int64_t value);
    bool setDouble(const std::string &key, double value);
    bool remove(const std::string &key);

    /// Writes unsaved changes (a failed earlier write); false when the file cannot be written.
    bool flush();
    const std::filesystem::path &file() const { return file_; }

private:
    bool set(const std::string &key, nlohmann::json value);
    bool writeLocked();

    const std::filesystem::path file_;
    const std::function<void(const std::filesystem::path &target)> beforePlacing_;
    mutable std::mutex mutex_;  // guards values_ and dirty_
    std::unique_ptr<nlohmann::json> values_;  // an object; behind a pointer so this header needs only json_fwd
    bool dirty_ = false;
};

}  // namespace platform
