// One-key sharing of an approved upload: an action sheet of the social platforms that have a web
// share page; a choice fills that platform's page address and hands it to the URL opener. The
// pages, the active platforms and the opener are those of the context it is made with.
#pragma once

#include <tavrix_app/shell/app_context.h>

#include <platform/ui/view.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class ShareUtil {
public:
    /// `context`: the share page settings, the URL opener and the application whose platforms
    /// are active. The helper holds no state of its own: a screen makes one with its context
    /// where it shares.
    explicit ShareUtil(AppContextRef context);

    /// Shows the platform sheet over `anchor`; the result ("share_success" titled "tips", or
    /// "share_failed") comes as an alert once the opener was asked.
    void oneKeyShareWithContent(const std::string &title, const std::string &thumbnail, const std::string &linkUrl,
                                const std::string &description, std::shared_ptr<platform::ui::View> anchor);

    /// The platforms offered: those of activeSharePlatforms() whose share page setting is set.
    std::vector<int> sharePlatforms() const;
    /// The platform's display name.
    static std::string platformName(int platform);
    /// The page address for `platform`, its {text}, {url}, {title}, {image} filled with
    /// percent-encoded values; "" when the platform has no page.
    std::string shareUrl(int platform, const std::string &title, const std::string &thumbnail,
                                const std::string &linkUrl, const std::string &description) const;
    /// Opens the page; shows the result alert. True when the opener started.
    bool shareTo(int platform, const std::string &title, const std::string &thumbnail, const std::string &linkUrl,
                 const std::string &description) const;

private:
    AppContextRef context_;  // never null
};

}  // namespace tavrix
