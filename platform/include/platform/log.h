// Plain application log lines: stderr, an optional log file, and a sink that tests read.
#pragma once

#include <functional>
#include <string>

namespace platform {

/// Writes one line (a newline is added) to stderr, the log file when one is set, and the sink.
void logLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/// Appends every later line to `path` as well; an empty path stops it.
void setLogFile(const std::string &path);

/// Receives every later line (without the newline); tests use it to read the log.
using LogSink = std::function<void(const std::string &)>;
void setLogSink(LogSink sink);

/// When false (default true), lines do not go to stderr (quiet test runs).
void setLogToStderr(bool on);

}  // namespace platform
