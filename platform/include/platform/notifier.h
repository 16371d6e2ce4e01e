// Local notifications: each is a file under "notifications/" in the data folder, and a log line.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct LocalNotification {
    std::string id;
    std::string body;
    std::string action;
    std::string sound;
};

class Notifier {
public:
    explicit Notifier(std::filesystem::path folder);

    static std::shared_ptr<Notifier> shared();

    /// Records which kinds the application asked for (a bit mask: 2 sound, 4 alert).
    void registerSettings(int types);
    int registeredTypes() const { return types_; }
    /// Delivers at once: writes the notification's file and logs its body. Returns its id.
    std::string presentNow(const LocalNotification &notification);
    /// The notifications delivered and not cancelled, oldest first; a crash report written by
    /// the crash handler counts as one.
    std::vector<LocalNotification> pending() const;
    void cancelAll();

    /// The file the crash handler writes its report into (plain text).
    std::filesystem::path crashReportPath() const { return folder_ / "crash-report.txt"; }
    const std::filesystem::path &folder() const { return folder_; }

private:
    const std::filesystem::path folder_;
    int types_ = 0;
};

}  // namespace platform
