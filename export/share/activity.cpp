// The share sheet's activities.
#include <export/share/activity.h>

#include <tavrix_app/shell/custom_toast.h>

#include <platform/log.h>
#include <platform/share/url_opener.h>
#include <platform/strings.h>
#include <platform/ui/widgets.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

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

std::string OpenActivity::activityTitle() const
{
    return platform::L("open_str");
}

void OpenActivity::performActivity()
{
    bool all = !items_.empty();
    for (const auto &item : items_)
        all = platform::share::UrlOpener::shared()->open(item) && all;
    // The desktop's application opens in its own window, perhaps slowly: say that it was asked.
    tavrix::CustomToast::showWithText(platform::L(all ? "open_started" : "open_failed"));
    activityDidFinish(all);
}

}  // namespace tavrix
