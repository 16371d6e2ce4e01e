// Crash reporting on the crashing thread with async-signal-safe calls only.
#include <tavrix_app/shell/crash_handler.h>


#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <time.h>
#include <typeinfo>
#include <unistd.h>

namespace tavrix {
namespace {

constexpr int kSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS};
constexpr std::size_t kTextSize = 1024;

std::atomic<int> gEntries{0};
std::atomic<bool> gReporting{false};

// Formatted at installation; read-only afterwards.
int gEntryLimit = kCrashHandlerEntryLimit;
char gReportPath[4096];
char gHeader[kTextSize];                 // accountException + "\nError:"
char gSignalReason[NSIG][128];           // per signal number

void writeAll(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

// Frames 4 to 8 of the current stack, one symbol line each.
void writeFrames(int fd)
{
    void *frames[128];
    int count = ::backtrace(frames, 128);
    if (count > 4)
        ::backtrace_symbols_fd(frames + 4, count - 4 < 5 ? count - 4 : 5, fd);
}

// One report: the header, the reason, the frames, to stderr and the crash file.
void writeReport(const char *reason)
{
    UncaughtExceptionHandler::validateAndSaveCriticalApplicationData();
    int targets[2] = {STDERR_FILENO, -1};
    if (gReportPath[0])
        targets[1] = ::open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (int fd : targets) {
        if (fd < 0)
            continue;
        writeText(fd, gHeader);
        writeText(fd, reason);
        writeText(fd, "\n");
        writeFrames(fd);
    }
    if (targets[1] >= 0) {
        ::fsync(targets[1]);
        ::close(targets[1]);
    }
}

void resetHandlers()
{
    std::set_terminate(nullptr);
    for (int sig : kSignals)
        ::signal(sig, SIG_DFL);
}

void dieBy(int sig)
{
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // blocked while the handler runs: delivered when it returns
}

void onFatalSignal(int sig, siginfo_t *, void *)
{
    int entry = ++gEntries;
    if (entry > gEntryLimit) {
        // Returning would re-run a faulting instruction forever: end by the default action.
        dieBy(sig);
        return;
    }
    bool first = false;
    if (!gReporting.compare_exchange_strong(first, true)) {
        // Another thread is writing the report and will end the process; if it does not
        // within a moment, end by our own signal.
        timespec pause{0, 500 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        dieBy(sig);
        return;
    }
    writeReport(sig > 0 && sig < NSIG ? gSignalReason[sig] : "Signal raised.");
    resetHandlers();
    dieBy(sig);
}

void onTerminate()
{
    int entry = ++gEntries;
    bool first = false;
    if (entry > gEntryLimit || !gReporting.compare_exchange_strong(first, true)) {
        resetHandlers();
        std::abort();
    }
    std::string reason = "unknown exception";
    if (std::exception_ptr current = std::current_exception()) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        std::string typeName = type ? type->name() : "?";
        if (type) {
            int status = 0;
            std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                              std::free);
            if (status == 0 && demangled)
                typeName = demangled.get();
        }
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &e) {
            reason = typeName + ": " + e.what();
        } catch (...) {
            reason = typeName;
        }
    }
    writeReport(reason.c_str());
    resetHandlers();
    std::abort();
}

void copyText(char *out, std::size_t size, const std::string &text)
{
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The alternate stack of one thread, released when the thread ends.
struct AltStack {
    std::unique_ptr<char[]> memory;
    std::size_t size = 0;
    AltStack()
    {
        size = static_cast<std::size_t>(SIGSTKSZ) * 4 < 65536 ? 65536 : static_cast<std::size_t>(SIGSTKSZ) * 4;
        memory.reset(new char[size]);
        stack_t st{};
        st.ss_sp = memory.get();
        st.ss_size = size;
        st.ss_flags = 0;
        if (::sigaltstack(&st, nullptr) != 0)
            memory.reset();
    }
    ~AltStack()
    {
        if (!memory)
            return;
        stack_t st{};
        st.ss_flags = SS_DISABLE;
        ::sigaltstack(&st, nullptr);
    }
};

}  // namespace

std::vector<std::string> UncaughtExceptionHandler::backtrace()
{
    void *frames[128];
    int count = ::backtrace(frames, 128);
    std::vector<std::string> lines;
    if (count <= 4)
        return lines;
    char **symbols = ::backtrace_symbols(frames, count);
    if (!symbols)
        return lines;
    for (int i = 4; i < count && i <= 8; ++i)
        lines.emplace_back(symbols[i]);
    std::free(symbols);
    return lines;
}

void setUpCrashStackForThisThread()
{
    thread_local AltStack stack;
    (void)stack;
}

void installCrashHandlers(const std::string &reportPath, const CrashTexts &texts, int entryLimit)
{
    gEntryLimit = entryLimit;
    copyText(gReportPath, sizeof gReportPath, reportPath);
    copyText(gHeader, sizeof gHeader, texts.accountException + "\nError:");
    for (int sig = 1; sig < NSIG; ++sig) {
        // "%d" is replaced as text: the translated text is never used as a format.
        std::string reason = texts.signalFormat;
        auto at = reason.find("%d");
        if (at != std::string::npos)
            reason.replace(at, 2, std::to_string(sig));
        copyText(gSignalReason[sig], sizeof gSignalReason[sig], reason);
    }
    // Load the unwinder now: its first use may allocate, which a crash must not need.
    void *warm[4];
    ::backtrace(warm, 4);

    setUpCrashStackForThisThread();

    std::set_terminate(onTerminate);
    struct sigaction action{};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int crashHandlerEntries()
{
    return gEntries;
}

}  // namespace tavrix
