// Plain application log lines with a time stamp.
#include <platform/log.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Where lines go. One lock guards it and every live capture's lines: a capture leaves the list
// under the lock, so a line written on another thread either reaches it before its destructor
// returns or never does.
struct LogWriter {
    std::mutex mutex;
    bool configured = false;
    std::FILE *file = nullptr;
    bool toStderr = true;
    int quietCaptures = 0;
    std::vector<LogCapture *> captures;

    void write(const char *stamp, const char *text)
    {
        std::lock_guard lock(mutex);
        if (toStderr && quietCaptures == 0)
            std::fprintf(stderr, "%s tavrix360: %s\n", stamp, text);
        if (file) {
            std::fprintf(file, "%s %s\n", stamp, text);
            std::fflush(file);
        }
        for (LogCapture *capture : captures)
            capture->lines_.emplace_back(text);
    }
    void add(LogCapture *capture)
    {
        std::lock_guard lock(mutex);
        captures.push_back(capture);
        quietCaptures += capture->mode_ == LogCapture::Quiet;
    }
    void remove(LogCapture *capture)
    {
        std::lock_guard lock(mutex);
        captures.erase(std::find(captures.begin(), captures.end(), capture));
        quietCaptures -= capture->mode_ == LogCapture::Quiet;
    }
    std::vector<std::string> lines(const LogCapture &capture)
    {
        std::lock_guard lock(mutex);
        return capture.lines_;
    }
};

namespace {

// Never destroyed: threads may still log while the process exits.
LogWriter &writer()
{
    static LogWriter *instance = new LogWriter;
    return *instance;
}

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

    writer().write(stamp, text);
}

bool configureLog(const LogOptions &options)
{
    LogWriter &w = writer();
    std::lock_guard lock(w.mutex);
    if (w.configured)
        return false;
    w.configured = true;
    w.toStderr = options.toStderr;
    if (options.file.empty())
        return true;
    // The log is the user's alone (0600), also when an earlier version made it readable to all;
    // a link in its place is not followed.
    const int fd = ::open(options.file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    w.file = ::fdopen(fd, "a");
    if (!w.file)
        ::close(fd);
    return w.file != nullptr;
}

LogCapture::LogCapture(Mode mode) : mode_(mode)
{
    writer().add(this);
}

LogCapture::~LogCapture()
{
    writer().remove(this);
}

std::vector<std::string> LogCapture::lines() const
{
    return writer().lines(*this);
}

std::string LogCapture::text() const
{
    std::string out;
    for (const std::string &line : lines()) {
        out += line;
        out += '\n';
    }
    return out;
}

bool LogCapture::contains(std::string_view part) const
{
    const std::vector<std::string> all = lines();
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

std::vector<std::string> LogCapture::linesAfter(std::string_view prefix) const
{
    std::vector<std::string> out;
    for (const std::string &line : lines())
        if (std::string_view(line).substr(0, prefix.size()) == prefix)
            out.push_back(line.substr(prefix.size()));
    return out;
}

}  // namespace platform
