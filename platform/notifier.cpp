// Local notifications as files plus log lines.
#include <platform/notifier.h>

#include <platform/data_folder.h>
#include <platform/fileio.h>
#include <platform/json_read.h>
#include <platform/log.h>
#include <platform/services.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

namespace platform {
namespace fs = std::filesystem;
namespace {

// A record is a few short texts; the cap only keeps a stray large file from being read whole.
constexpr std::size_t kRecordMaxBytes = 64 * 1024;

}  // namespace

// The folder is prepared once, here, so that presentNow can write records into it later.
Notifier::Notifier(fs::path folder) : folder_(std::move(folder))
{
    createPrivateFolders(folder_);
}

std::shared_ptr<Notifier> Notifier::shared()
{
    return Services::current()->notifier;
}

void Notifier::registerSettings(int types)
{
    types_ = types;
    // The log names only bits 4 and 2; any other bits are kept in types_ but not logged.
    logLine("notifications registered: alert %s, sound %s", (types & 4) ? "yes" : "no", (types & 2) ? "yes" : "no");
}

std::string Notifier::presentNow(const LocalNotification &notification)
{
    // One microsecond stamp serves two uses: it makes up a generated id and it becomes the
    // record's time, which pending sorts on.
    auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    // A notification without an id gets one from the stamp: a stamp of 123 gives "n123" and the
    // file "n123.json". A given id always maps to the same file name.
    std::string id = notification.id.empty() ? "n" + std::to_string(stamp) : notification.id;
    nlohmann::json record = {{"id", id}, {"body", notification.body}, {"action", notification.action},
                             {"sound", notification.sound}, {"time", stamp}};
    // A failed write is only logged. The id is still returned and the body is still logged.
    if (auto ec = writeFileAtomically(folder_ / (id + ".json"), record.dump(2) + "\n", 0600))
        logLine("notification record %s not kept: %s", id.c_str(), ec.message().c_str());
    logLine("notification: %s", notification.body.c_str());
    return id;
}

std::vector<LocalNotification> Notifier::pending() const
{
    // Each entry pairs a time with a notification, so the list can be ordered by time after the
    // scan.
    std::vector<std::pair<long long, LocalNotification>> found;
    std::error_code ec;
    // Errors go to ec, so a missing or unreadable folder yields no entries and an empty result
    // rather than an exception.
    for (const auto &entry : fs::directory_iterator(folder_, ec)) {
        // The crash report is given time 0, so it sorts ahead of every record with a positive
        // time. A report that is empty or cannot be read adds nothing.
        if (entry.path() == crashReportPath()) {
            FileBytes report = readWholeFile(entry.path(), kRecordMaxBytes);
            if (report.ok() && !report.bytes.empty())
                found.push_back({0, LocalNotification{"crash-report", std::string(report.bytes.begin(), report.bytes.end()),
                                                      "confirm", "default"}});
            continue;
        }
        if (entry.path().extension() != ".json")
            continue;
        // A record is ours but the folder is the user's: a field of the wrong type, a number out of
        // range or an oversized file skips that record (logged), never the start-up and never the
        // other records.
        JsonFile read = readJsonFile(entry.path(), kRecordMaxBytes);
        const nlohmann::json &record = read.value;
        bool bad = read.status != JsonFile::Status::Ok || !record.is_object();
        LocalNotification notification;
        long long time = 0;
        if (!bad) {
            time = jsonNumberMember<long long>(record, "time", &bad).value_or(0);
            notification.id = jsonStringMember(record, "id", &bad).value_or("");
            notification.body = jsonStringMember(record, "body", &bad).value_or("");
            notification.action = jsonStringMember(record, "action", &bad).value_or("");
            notification.sound = jsonStringMember(record, "sound", &bad).value_or("");
        }
        if (bad) {
            logLine("notification record %s cannot be read; skipped", entry.path().filename().c_str());
            continue;
        }
        found.push_back({time, std::move(notification)});
    }
    // The sort is stable, so entries with equal times keep the order in which the directory
    // iterator gave them.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<LocalNotification> out;
    for (auto &f : found)
        out.push_back(std::move(f.second));
    return out;
}

void Notifier::cancelAll()
{
    std::error_code ec;
    // Every entry the iterator yields is removed, including the crash report when it lies in this
    // folder. Failures are ignored, and fs::remove leaves a subfolder that is not empty in place.
    for (const auto &entry : fs::directory_iterator(folder_, ec))
        fs::remove(entry.path(), ec);
}

}  // namespace platform
