// The UI thread's mark, the claims of the main queues bound to it, and the check of camera calls
// made on it.
#include <platform/ui_thread.h>

#include <platform/log.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace platform {

namespace {

// Read on every camera call: kept apart from the claims so the check takes no lock.
std::atomic<std::thread::id> g_uiThread{};

struct Claims {
    std::mutex mutex;                 // guards the fields below
    std::set<const void *> queues;    // the live queues bound to the UI thread
};

Claims &claims()
{
    static Claims *const c = new Claims;  // never destroyed: queues may go after main returns
    return *c;
}

bool checkIsFatal()
{
#ifndef NDEBUG
    return true;
#else
    static const bool fatal = [] {
        const char *mode = std::getenv("TAVRIX_MAIN_THREAD_CHECK");
        return mode && std::strcmp(mode, "abort") == 0;
    }();
    return fatal;
#endif
}

std::string describe(std::thread::id id)
{
    std::ostringstream out;
    out << id;
    return out.str();
}

bool onFirstThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}  // namespace

void claimUiThread(const void *queue)
{
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id holder;
    {
        Claims &c = claims();
        std::lock_guard lock(c.mutex);
        holder = g_uiThread.load();
        if (c.queues.empty() || holder == self) {
            g_uiThread.store(self);
            c.queues.insert(queue);
            return;
        }
    }
    const std::string text = "a second UI thread: a main queue bound on thread " + describe(self) +
                             " while one bound on thread " + describe(holder) + " lives";
    if (checkIsFatal()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        std::abort();
    }
    static std::once_flag said;
    std::call_once(said, [&] { logLine("%s; the UI thread stays %s", text.c_str(), describe(holder).c_str()); });
}

void releaseUiThread(const void *queue)
{
    Claims &c = claims();
    std::lock_guard lock(c.mutex);
    // With the last queue the mark goes too: a thread's id may be given to a new thread once it
    // has ended, which must not inherit the mark.
    if (c.queues.erase(queue) != 0 && c.queues.empty())
        g_uiThread.store(std::thread::id{});
}

void endUiThread()
{
    Claims &c = claims();
    std::lock_guard lock(c.mutex);
    c.queues.clear();
    g_uiThread.store(std::thread::id{});
}

bool onUiThread()
{
    return g_uiThread.load() == std::this_thread::get_id();
}

bool mayBeUiThread()
{
    const std::thread::id self = std::this_thread::get_id();
    Claims &c = claims();
    std::lock_guard lock(c.mutex);
    const std::thread::id holder = g_uiThread.load();
    return holder == self || (c.queues.empty() && onFirstThread());
}

void checkCameraCallOffUiThread(const char *call)
{
    if (!onUiThread())
        return;
    if (checkIsFatal()) {
        std::fprintf(stderr, "camera call on the main thread: %s\n", call);
        std::fflush(stderr);
        std::abort();
    }
    static std::mutex mutex;
    static std::set<std::string> said;  // guarded by mutex
    {
        std::lock_guard lock(mutex);
        if (!said.insert(call).second)
            return;
    }
    logLine("camera call on the main thread: %s", call);
}

}  // namespace platform
