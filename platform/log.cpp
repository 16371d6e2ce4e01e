// Plain application log lines with a time stamp.
#include <platform/log.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

std::mutex gLogMutex;  // guards the three fields below
std::FILE *gLogFile = nullptr;
LogSink gSink;
bool gToStderr = true;

}  // namespace

void logLine(const char *fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    LogSink sink;
    {
        std::lock_guard lock(gLogMutex);
        if (gToStderr)
            std::fprintf(stderr, "%s tavrix360: %s\n", stamp, text);
        if (gLogFile) {
            std::fprintf(gLogFile, "%s %s\n", stamp, text);
            std::fflush(gLogFile);
        }
        sink = gSink;
    }
    if (sink)
        sink(text);
}

void setLogFile(const std::string &path)
{
    std::lock_guard lock(gLogMutex);
    if (gLogFile)
        std::fclose(gLogFile);
    gLogFile = path.empty() ? nullptr : std::fopen(path.c_str(), "a");
}

void setLogSink(LogSink sink)
{
    std::lock_guard lock(gLogMutex);
    gSink = std::move(sink);
}

void setLogToStderr(bool on)
{
    std::lock_guard lock(gLogMutex);
    gToStderr = on;
}

}  // namespace platform
