// One-key sharing of an approved upload.
#include <publish/share_util.h>

#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/utils.h>

#include <platform/app_settings.h>
#include <platform/http_client.h>
#include <platform/log.h>
#include <platform/share/url_opener.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>

namespace tavrix {
using namespace platform::ui;

namespace {

constexpr int kSinaWeibo = 1;
constexpr int kTwitter = 11;

}  // namespace

ShareUtil::ShareUtil(AppContextRef context) : context_(requireContext(std::move(context))) {}

std::vector<int> ShareUtil::sharePlatforms() const
{
    // These are the defaults when the context has no application. Their order is the order the
    // sheet lists them.
    std::vector<int> active = {1, 22, 24, 11};
    if (AppDelegate *app = context_->application())
        active = app->activeSharePlatforms();
    const auto settings = context_->appSettings();
    std::vector<int> offered;
    // A platform is offered only when its "share_url_<id>" setting is non-empty, and the active
    // order is kept.
    for (int p : active)
        if (!settings->get("share_url_" + std::to_string(p)).empty())
            offered.push_back(p);
    return offered;
}

std::string ShareUtil::platformName(int platform)
{
    switch (platform) {
    case kSinaWeibo:
        return "Sina Weibo";
    case kTwitter:
        return "Twitter";
    case 22:
        return "WeChat";
    case 24:
        return "QQ";
    default:
        // Unknown ids show as "#" plus the number, for example "#7".
        return "#" + std::to_string(platform);
    }
}

std::string ShareUtil::shareUrl(int platform, const std::string &title, const std::string &thumbnail,
                                const std::string &linkUrl, const std::string &description) const
{
    std::string page = context_->appSettings()->get("share_url_" + std::to_string(platform));
    if (page.empty())
        return {};
    // Twitter and Sina Weibo carry "description: link" as their text; the others the description.
    std::string text = description;
    if (platform == kTwitter || platform == kSinaWeibo)
        text = description + ": " + linkUrl;
    // One pass per placeholder over the template, never over a filled-in value.
    std::string out;
    // The template is scanned once, left to right. At each position the four placeholders are
    // tried in turn. A match appends the percent-encoded value and jumps past the placeholder. Any
    // other byte, including an unknown "{foo}", is copied unchanged. Filled values are never
    // rescanned, so a description containing "{url}" is not expanded.
    for (std::size_t i = 0; i < page.size();) {
        auto fill = [&](const char *name, const std::string &value) {
            std::string placeholder = std::string("{") + name + "}";
            if (page.compare(i, placeholder.size(), placeholder) != 0)
                return false;
            out += platform::percentEncode(value);
            i += placeholder.size();
            return true;
        };
        if (fill("text", text) || fill("url", linkUrl) || fill("title", title) || fill("image", thumbnail))
            continue;
        out += page[i++];
    }
    return out;
}

bool ShareUtil::shareTo(int platform, const std::string &title, const std::string &thumbnail,
                        const std::string &linkUrl, const std::string &description) const
{
    std::string url = shareUrl(platform, title, thumbnail, linkUrl, description);
    // An empty address (no page for the platform) never reaches the opener and counts as a
    // failure.
    bool started = !url.empty() && context_->urlOpener()->open(url);
    if (started)
        Utils::showAlert(platform::L("tips"), platform::L("share_success"));
    else
        Utils::showAlert(platform::L("tips"), platform::L("share_failed"));
    return started;
}

void ShareUtil::oneKeyShareWithContent(const std::string &title, const std::string &thumbnail,
                                       const std::string &linkUrl, const std::string &description,
                                       std::shared_ptr<View>)
{
    std::vector<int> platforms = sharePlatforms();
    std::vector<std::string> names;
    for (int p : platforms)
        names.push_back(platformName(p));
    auto sheet = std::make_shared<ActionSheet>(platform::L("share_str"), platform::L("cancel_string"), "", names);
    // The callback captures a copy of this helper and of every argument, so it stays usable after
    // this object and the caller's strings are gone.
    sheet->onClick = [self = *this, platforms, title, thumbnail, linkUrl, description](ActionSheet &, int index) {
        // Sheet indices follow `platforms` one to one, because the names were built in the same
        // order. Any index outside that range, such as the cancel button, does nothing.
        if (index < 0 || index >= static_cast<int>(platforms.size()))
            return;  // the cancel button
        self.shareTo(platforms[static_cast<std::size_t>(index)], title, thumbnail, linkUrl, description);
    };
    sheet->show();
}

}  // namespace tavrix
