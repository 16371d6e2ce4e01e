// The UI thread's mark and the check of camera calls made on it.
#include <platform/ui_thread.h>

#include <platform/log.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace platform {

namespace {

std::atomic<std::thread::id> g_uiThread{};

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

}  // namespace

void markUiThread()
{
    g_uiThread.store(std::this_thread::get_id());
}

void endUiThread()
{
    g_uiThread.store(std::thread::id{});
}

bool onUiThread()
{
    return g_uiThread.load() == std::this_thread::get_id();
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
