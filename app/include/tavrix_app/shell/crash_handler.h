// Crash reporting: uncaught exceptions and fatal signals write one report (stderr and the
// notifier's crash file, shown on the next launch) and the process then dies of its cause.
//
// The signal side runs on the crashing thread and uses only write(2), backtrace and
// backtrace_symbols_fd: every text is formatted at installation, so nothing allocates or takes
// a lock in signal context. SIGPIPE is ignored (a write to a closed pipe fails with EPIPE).
#pragma once

#include <string>
#include <vector>

namespace tavrix {

/// The texts of a report, looked up when the handlers are installed.
struct CrashTexts {
    std::string accountException;  // "app_account_exception"
    std::string signalFormat;      // "Signal %d was raised." ("%d" replaced by the number)
};

class UncaughtExceptionHandler {
public:
    /// Up to five symbol lines of the calling thread's stack, frames 4 to 8.
    static std::vector<std::string> backtrace();
    /// A hook called first in every report; nothing to save here.
    static void validateAndSaveCriticalApplicationData() {}
};

/// How many times the handlers may be entered (a fault while reporting, or several threads
/// crashing at once) before they stop reporting and end the process by the signal's default action.
constexpr int kCrashHandlerEntryLimit = 10;

/// Installs the handlers for uncaught exceptions and SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS
/// (each on an alternate stack), and ignores SIGPIPE. `reportPath` receives the report;
/// `entryLimit` is fixed for the life of the handlers.
void installCrashHandlers(const std::string &reportPath, const CrashTexts &texts,
                          int entryLimit = kCrashHandlerEntryLimit);

/// Gives the calling thread its own alternate signal stack (freed when the thread ends), so a
/// stack overflow there is reported too. `main` makes it the services' thread start hook, so the
/// queues' worker threads call it at start.
void setUpCrashStackForThisThread();

/// The number of handler entries so far (tests).
int crashHandlerEntries();

}  // namespace tavrix
