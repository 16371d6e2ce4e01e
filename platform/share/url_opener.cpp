// The desktop's URL opener.
#include <platform/share/url_opener.h>

#include <platform/http_client.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>

#include <chrono>

#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <vector>

extern char **environ;

namespace platform::share {
namespace {

struct Child {
    pid_t pid;
    std::string url;
    SystemUrlOpener::FailureHandler onFailure;
};

std::mutex gChildrenMutex;  // guards gChildren and gReapPosted
std::vector<Child> gChildren;
bool gReapPosted = false;

// Reaps openers that have exited; while any is still running, looks again a quarter of a second
// later on the main queue, so a finished opener does not stay a defunct process until the next
// open. An opener that failed is told to its owner (on the main queue, outside the lock).
void reapChildren()
{
    std::vector<std::function<void()>> failures;
    {
        std::lock_guard lock(gChildrenMutex);
        std::erase_if(gChildren, [&failures](const Child &child) {
            int status = 0;
            const pid_t done = waitpid(child.pid, &status, WNOHANG);
            if (done == child.pid && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                const int code = WEXITSTATUS(status);
                logLine("url opener: xdg-open ended with status %d (%s)", code,
                        code == 3 ? "no application for this kind of file" : "it could not open it");
                if (child.onFailure)
                    failures.push_back([handler = child.onFailure, url = child.url, code] { handler(url, code); });
            }
            return done != 0;
        });
        if (!gChildren.empty() && !gReapPosted) {
            gReapPosted = true;
            MainQueue::shared()->postAfter(std::chrono::milliseconds(250), [] {
                {
                    std::lock_guard again(gChildrenMutex);
                    gReapPosted = false;
                }
                reapChildren();
            });
        }
    }
    for (auto &failure : failures)
        MainQueue::shared()->post(std::move(failure));
}

}  // namespace

std::shared_ptr<UrlOpener> UrlOpener::shared()
{
    return Services::resolve(&Services::urlOpener,
                             []() -> std::shared_ptr<UrlOpener> { return std::make_shared<SystemUrlOpener>(); });
}

bool SystemUrlOpener::acceptable(const std::string &url)
{
    if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("file://")))
        return false;
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool SystemUrlOpener::open(const std::string &url)
{
    if (!acceptable(url)) {
        logLine("url opener: refused a URL of another kind");
        return false;
    }
    if (!url.starts_with("file://") && !HttpClient::urlAllowed(url)) {
        logLine("url opener: refused a host outside the loopback network");
        return false;
    }
    std::string program = "xdg-open";
    std::string argument = url;
    std::vector<char *> argv = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        logLine("url opener: cannot start xdg-open");
        return false;
    }
    // xdg-open hands the URL on and exits; it is reaped once it has.
    {
        std::lock_guard lock(gChildrenMutex);
        gChildren.push_back({pid, url, onFailure_});
    }
    reapChildren();
    return true;
}

}  // namespace platform::share
