// Plain application log lines with a time stamp.
#include <platform/log.h>

#include <platform/fault_points.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
    int fd = -1;                        // the log file, appended to
    std::atomic<bool> hasFile{false};   // fd is set (read without the lock)
    std::uint64_t lost = 0;             // lines the file has missed since its last good write
    int lostCause = 0;                  // the errno of the first of them
    bool toStderr = true;
    int quietCaptures = 0;
    std::vector<LogCapture *> captures;

    // `fault`: the storage fault check's answer for this line's write (0: none).
    void write(const char *stamp, const char *text, int fault)
    {
        std::lock_guard lock(mutex);
        if (toStderr && quietCaptures == 0)
            std::fprintf(stderr, "%s tavrix360: %s\n", stamp, text);
        if (fd >= 0)
            writeToFile(stamp, text, fault);
        for (LogCapture *capture : captures)
            capture->lines_.emplace_back(text);
    }

    // A line the file cannot take (a full disk) is lost, not retried; the first loss is said on
    // stderr, and the file itself says how many lines it missed, and why, once it takes lines again.
    void writeToFile(const char *stamp, const char *text, int fault)
    {
        std::string line;
        if (lost > 0)
            line += std::string(stamp) + " the log missed " + std::to_string(lost) + " line(s): " +
                    std::strerror(lostCause) + "\n";
        line += std::string(stamp) + " " + text + "\n";
        int err = fault;
        for (std::size_t done = 0; err == 0 && done < line.size();) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                err = n < 0 ? errno : EIO;
            else
                done += static_cast<std::size_t>(n);
        }
        if (err == 0) {
            lost = 0;
            return;
        }
        if (lost++ == 0) {
            lostCause = err;
            std::fprintf(stderr, "%s tavrix360: the log file cannot be written: %s\n", stamp, std::strerror(err));
        }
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

    // The storage fault check is asked outside the log's lock (it reads the services), and only
    // for a process that writes a log file.
    LogWriter &w = writer();
    const int fault = w.hasFile.load() ? faultCheck(FaultSite::Write) : 0;
    w.write(stamp, text, fault);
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
    w.fd = fd;
    w.hasFile.store(true);
    return true;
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
