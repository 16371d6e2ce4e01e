// Plain application log lines: stderr, an optional log file, and the captures that tests read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// Writes one line (a newline is added) to stderr, the log file when one is set, and every live
/// LogCapture.
void logLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/// Where the process's lines go besides the captures.
struct LogOptions {
    std::filesystem::path file;  // every line is appended here as well; empty: no file
    bool toStderr = true;        // false: no line goes to stderr (benches, fuzz targets)
};

/// Sets where the process's lines go, once, by the process's owner (main, a bench, a fuzz
/// target) before it starts threads; until then lines go to stderr only. False when the log
/// was configured already (this call changes nothing) or the file cannot be opened (the other
/// options hold).
bool configureLog(const LogOptions &options);

/// Receives every line written while it lives (without the newline). Any number may be alive at
/// once, on any threads, each receiving every line; reading is thread-safe. Once the destructor
/// has returned, no line being written on another thread touches the capture.
class LogCapture {
public:
    enum Mode {
        Shown,  // lines still go to stderr as configured
        Quiet,  // while this capture lives no line goes to stderr (quiet test runs)
    };
    explicit LogCapture(Mode mode = Shown);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    /// The lines so far, oldest first.
    std::vector<std::string> lines() const;
    /// The lines so far, each followed by a newline.
    std::string text() const;
    /// Whether a line so far holds `part`.
    bool contains(std::string_view part) const;
    /// The lines so far that start with `prefix`, each without it, oldest first (a flow's
    /// transitions, for example).
    std::vector<std::string> linesAfter(std::string_view prefix) const;

private:
    friend struct LogWriter;
    const Mode mode_;
    std::vector<std::string> lines_;  // guarded by the log's own lock
};

}  // namespace platform
