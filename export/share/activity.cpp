// The share sheet's activities.
#include <export/share/activity.h>

#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/utils.h>

#include <platform/data_folder.h>
#include <platform/fileio.h>
#include <platform/log.h>
#include <platform/paths.h>
#include <platform/share/url_opener.h>
#include <platform/strings.h>
#include <platform/ui/widgets.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sys/stat.h>

namespace tavrix {
using namespace platform::ui;

void Activity::activityDidFinish(bool completed)
{
    if (onFinish)
        onFinish(completed);
}

// ---- File URLs ----

std::string firstItemExtension(const std::vector<std::string> &items)
{
    if (items.empty())
        return {};
    std::string extension = std::filesystem::path(filePathOfUrl(items.front())).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

namespace {

bool firstIsVideo(const std::vector<std::string> &items)
{
    std::string extension = firstItemExtension(items);
    return extension == "mp4" || extension == "mov";
}

// The activity's screen: made anew each time, from the storyboard.
std::shared_ptr<Screen> converterScene(const std::string &id)
{
    return Storyboard::instantiate("Converter", id);
}

template <typename Target>
Target *topTarget(const std::shared_ptr<Screen> &screen)
{
    if (auto *nav = dynamic_cast<NavigationContainer *>(screen.get()))
        return dynamic_cast<Target *>(nav->topScreen().get());
    return dynamic_cast<Target *>(screen.get());
}

}  // namespace

// ---- YouTubeActivity ----

bool YouTubeActivity::canPerformWithActivityItems(const std::vector<std::string> &items)
{
    return firstIsVideo(items);
}

void YouTubeActivity::prepareWithActivityItems(const std::vector<std::string> &items)
{
    if (!items.empty())
        videofileURL_ = items.front();
}

std::shared_ptr<Screen> YouTubeActivity::activityViewController()
{
    platform::logLine("YouTubeActivity activityViewController");
    auto screen = converterScene("YouTube");
    if (auto *target = topTarget<UploadFileTarget>(screen))
        target->setUploadFileURL(videofileURL_);
    return screen;
}

void YouTubeActivity::performActivity()
{
    platform::logLine("YouTubeActivity performActivity");
    activityDidFinish(true);
}

// ---- FacebookActivity ----

bool FacebookActivity::canPerformWithActivityItems(const std::vector<std::string> &)
{
    platform::logLine("FacebookActivity canPerformWithActivityItems");
    return true;
}

void FacebookActivity::prepareWithActivityItems(const std::vector<std::string> &items)
{
    if (!items.empty())
        fileURL_ = items.front();
}

std::shared_ptr<Screen> FacebookActivity::activityViewController()
{
    platform::logLine("FacebookActivity activityViewController");
    auto screen = converterScene("FacebookController");
    if (auto *target = dynamic_cast<UploadPathTarget *>(screen.get()))
        target->setUploadPath(filePathOfUrl(fileURL_));
    return screen;
}

// ---- QuiroActivity ----

std::string QuiroActivity::activityTitle() const
{
    return platform::L("app_name");
}

void QuiroActivity::prepareWithActivityItems(const std::vector<std::string> &items)
{
    if (!items.empty())
        fileURL_ = items.front();
}

std::shared_ptr<Screen> QuiroActivity::activityViewController()
{
    auto screen = converterScene("Quiro");
    if (auto *target = topTarget<UploadFileTarget>(screen))
        target->setUploadFileURL(fileURL_);
    return screen;
}

// ---- YoukuActivity ----

bool YoukuActivity::canPerformWithActivityItems(const std::vector<std::string> &items)
{
    return firstIsVideo(items);
}

// ---- OpenActivity ----

namespace {

// The desktop's application reads the file after the sheet has closed, and the sheet's owner may
// remove what it shared then (the album browser's export copy): the opener gets a name of its own
// for the file, in the temporary folder's "open" (each Open replaces the earlier ones; the screen
// that shared empties it when it closes). Without one it gets the URL as given. The desktop's
// application may write into what it opens (an editor saving in place), so a file that has other
// names (an export copy or a saved export, which are the album's own file) is copied; one that
// has none (an export not saved to the album) gets a link.
std::string keptForOpener(const std::string &url, bool first)
{
    namespace fs = std::filesystem;
    if (url.rfind("file://", 0) != 0)
        return url;
    const fs::path file = filePathOfUrl(url);
    std::error_code ec;
    if (file.filename().empty() || !fs::is_regular_file(file, ec))
        return url;
    if (first)
        Utils::removeOpenerLinks();  // never through a linked tmp/
    const fs::path dir = platform::Paths::tmp() / "open";
    if (auto made = platform::createPrivateFolders(dir)) {
        platform::logLine("share: cannot make %s: %s", dir.c_str(), made.message().c_str());
        return url;
    }
    const fs::path kept = dir / file.filename();
    struct stat st {};
    const bool otherNames = ::stat(file.c_str(), &st) != 0 || st.st_nlink > 1;
    if (auto failed = otherNames ? platform::copyFileDurably(file, kept, 0600) : platform::linkOrCopyFile(file, kept, 0600)) {
        platform::logLine("share: cannot give the opener %s: %s", file.filename().c_str(), failed.message().c_str());
        return url;
    }
    return fileUrlOfPath(kept.string());
}

}  // namespace

std::string OpenActivity::activityTitle() const
{
    return platform::L("open_str");
}

void OpenActivity::performActivity()
{
    bool all = !items_.empty();
    bool first = true;
    const auto opener = context_->urlOpener();
    for (const auto &item : items_) {
        all = opener->open(keptForOpener(item, first)) && all;
        first = false;
    }
    // The desktop's application opens in its own window, perhaps slowly: say that it was asked.
    tavrix::CustomToast::showWithText(context_, platform::L(all ? "open_started" : "open_failed"));
    activityDidFinish(all);
}

}  // namespace tavrix
