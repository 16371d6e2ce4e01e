// User defaults in one JSON file, replaced atomically.
#include <platform/user_defaults.h>

#include <platform/json_read.h>
#include <platform/log.h>
#include <platform/paths.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::mutex gStandardMutex;  // guards gStandard
// A leaf lock: a write takes it under the instance's mutex, so it must not be gStandardMutex,
// which is held while an instance is replaced (and flushed by its destructor).
std::mutex gHookMutex;  // guards gHook
std::shared_ptr<UserDefaults> gStandard;
std::function<void()> gHook;

bool writeAll(int fd, const std::string &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

UserDefaults::UserDefaults(fs::path file)
    : file_(std::move(file)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object()))
{
    // The cap and the depth bound keep a huge or absurdly nested file (valid JSON all the same)
    // from stalling the start and from being written back with indentation growing with depth.
    JsonFile read = readJsonFile(file_, kDefaultsMaxBytes);
    if (read.status == JsonFile::Status::Missing)
        return;  // no file yet: an empty store
    if (read.status == JsonFile::Status::Ok && read.value.is_object()) {
        *values_ = std::move(read.value);
        return;
    }
    fs::path bad = file_;
    bad += ".bad";
    std::error_code ec;
    fs::rename(file_, bad, ec);
    logLine("user defaults %s cannot be read (%s); moved aside as %s", file_.c_str(),
            read.status == JsonFile::Status::Ok ? "not an object" : read.why(), bad.c_str());
}

UserDefaults::~UserDefaults()
{
    flush();
}

UserDefaults &UserDefaults::standard()
{
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) {
        gStandard = std::make_shared<UserDefaults>(Paths::home() / "defaults.json");
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] {
                std::shared_ptr<UserDefaults> defaults;
                {
                    std::lock_guard lock(gStandardMutex);
                    defaults = gStandard;
                }
                if (defaults)
                    defaults->flush();
            });
        }
    }
    return *gStandard;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults)
{
    std::lock_guard lock(gStandardMutex);
    gStandard = std::move(defaults);
}

void UserDefaults::setWriteHook(std::function<void()> hook)
{
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

std::optional<std::string> UserDefaults::getString(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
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
    if (it == values_->end() || !it->is_number_integer())
        return std::nullopt;
    return jsonNumber<std::int64_t>(*it);
}

std::optional<double> UserDefaults::getDouble(const std::string &key) const
{
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    if (it == values_->end())
        return std::nullopt;
    return jsonNumber<double>(*it);
}

void UserDefaults::setString(const std::string &key, const std::string &value) { set(key, value); }
void UserDefaults::setBool(const std::string &key, bool value) { set(key, value); }
void UserDefaults::setInt(const std::string &key, std::int64_t value) { set(key, value); }
void UserDefaults::setDouble(const std::string &key, double value) { set(key, value); }

void UserDefaults::set(const std::string &key, nlohmann::json value)
{
    std::lock_guard lock(mutex_);
    (*values_)[key] = std::move(value);
    dirty_ = true;
    writeLocked();
}

void UserDefaults::remove(const std::string &key)
{
    std::lock_guard lock(mutex_);
    if (values_->erase(key) == 0)
        return;
    dirty_ = true;
    writeLocked();
}

bool UserDefaults::flush()
{
    std::lock_guard lock(mutex_);
    return !dirty_ || writeLocked();
}

bool UserDefaults::writeLocked()
{
    std::string data = values_->dump(2) + "\n";
    fs::path temp = file_;
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        logLine("user defaults: cannot write %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok) {
        std::function<void()> hook;
        {
            std::lock_guard hookLock(gHookMutex);
            hook = gHook;
        }
        if (hook)
            hook();
        ok = ::rename(temp.c_str(), file_.c_str()) == 0;
    }
    if (!ok) {
        logLine("user defaults: cannot replace %s: %s", file_.c_str(), std::strerror(errno));
        ::unlink(temp.c_str());
        return false;
    }
    fs::path folder = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    dirty_ = false;
    return true;
}

}  // namespace platform
