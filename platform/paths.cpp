// The application's data folder.
#include <platform/paths.h>

#include <platform/data_folder.h>
#include <platform/log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace fs = std::filesystem;
namespace {

std::mutex gPathsMutex;  // guards gHome, gProblem and gResources
fs::path gHome;
std::string gProblem;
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
    if (!fs::exists(fs::symlink_status(root, ec))) {
        // The parents are the user's folders (~/.local/share): made as the umask says; the data
        // folder itself is private.
        if (!root.parent_path().empty())
            fs::create_directories(root.parent_path(), ec);
        if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
            logLine("cannot create the data folder %s: %s", root.c_str(), std::strerror(errno));
            return false;
        }
    }
    const FolderFd folder = openOwnFolder(root, {}, ec);
    if (!folder.valid()) {
        logLine("cannot open the data folder %s: %s", root.c_str(), ec.message().c_str());
        return false;
    }
    std::string problem;
    if (::faccessat(folder.get(), ".", W_OK, AT_EACCESS) != 0)
        problem = "the data folder " + root.string() + " cannot be written: " + std::strerror(errno);
    // The program's folders are made private (0700) even when an earlier version made them readable
    // to all, but never through a link: a folder that points elsewhere is used as it is.
    for (const char *name : {"Documents", "tmp", "Photos"}) {
        if (auto made = makePrivateFolder(folder.get(), name, true)) {
            const std::string reason = leftAloneReason((root / name).string(), made);
            logLine("%s", reason.c_str());
            if (made.value() != ELOOP && problem.empty())
                problem = reason;
        }
    }
    std::lock_guard lock(gPathsMutex);
    gHome = root;
    gProblem = problem;
    return true;
}

std::string Paths::problem()
{
    std::lock_guard lock(gPathsMutex);
    return gProblem;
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
