// The application's data folder.
#include <platform/paths.h>

#include <platform/log.h>

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::mutex gPathsMutex;  // guards gHome and gResources
fs::path gHome;
fs::path gResources;

}  // namespace

fs::path Paths::resolveHome(const std::optional<std::string> &home)
{
    if (home && !home->empty())
        return fs::absolute(*home);
    if (const char *env = std::getenv("TAVRIX360_HOME"); env && *env)
        return fs::absolute(env);
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return fs::path(xdg) / "tavrix360";
    const char *user = std::getenv("HOME");
    return fs::path(user && *user ? user : "/tmp") / ".local/share/tavrix360";
}

bool Paths::init(const std::optional<std::string> &home)
{
    fs::path root = resolveHome(home);
    std::error_code ec;
    fs::create_directories(root / "Documents", ec);
    if (ec) {
        logLine("cannot create the data folder %s: %s", root.c_str(), ec.message().c_str());
        return false;
    }
    fs::create_directories(root / "tmp", ec);
    if (ec || ::chmod((root / "tmp").c_str(), 0700) != 0) {
        logLine("cannot create the private temporary folder in %s", root.c_str());
        return false;
    }
    std::lock_guard lock(gPathsMutex);
    gHome = root;
    return true;
}

fs::path Paths::home()
{
    std::lock_guard lock(gPathsMutex);
    return gHome;
}

fs::path Paths::documents()
{
    return home() / "Documents";
}

fs::path Paths::tmp()
{
    return home() / "tmp";
}

fs::path Paths::resources()
{
    std::lock_guard lock(gPathsMutex);
    return gResources;
}

void Paths::setResources(fs::path dir)
{
    std::lock_guard lock(gPathsMutex);
    gResources = std::move(dir);
}

}  // namespace platform
