// The string table.
#include <platform/strings.h>

#include <platform/log.h>

#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

// Readers in L and hasString share this lock; loadStrings holds it exclusively only while it swaps
// in a table it has already built.
std::shared_mutex gStringsMutex;  // guards gStrings
std::map<std::string, std::string> gStrings;

}  // namespace

// Reads and parses the whole file before taking the lock, so lookups are never blocked by file
// input. Only string values are kept and others are skipped. An unreadable file or a top level
// that is not an object still replaces the current table with an empty one, and returns false.
bool loadStrings(const std::filesystem::path &file)
{
    std::map<std::string, std::string> table;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON yields a discarded value rather than throwing, so is_object()
    // is false and the failure path is taken.
    nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    bool ok = parsed.is_object();
    if (ok) {
        for (auto &[key, value] : parsed.items())
            if (value.is_string())
                table[key] = value.get<std::string>();
    } else {
        logLine("string table %s cannot be read", file.c_str());
    }
    std::unique_lock lock(gStringsMutex);
    gStrings = std::move(table);
    return ok;
}

std::string L(const std::string &key)
{
    std::shared_lock lock(gStringsMutex);
    auto it = gStrings.find(key);
    // A missing key comes back as the key itself, so an untranslated entry shows its key instead
    // of an empty string.
    return it == gStrings.end() ? key : it->second;
}

bool hasString(const std::string &key)
{
    std::shared_lock lock(gStringsMutex);
    return gStrings.count(key) != 0;
}

}  // namespace platform
