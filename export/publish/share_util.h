// One-key sharing of an approved upload: an action sheet of the social platforms that have a web
// share page; a choice fills that platform's page address and hands it to the URL opener.
#pragma once

#include <platform/ui/view.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class ShareUtil {
public:
    static ShareUtil &getInstance();

    /// Shows the platform sheet over `anchor`; the result ("share_success" titled "tips", or
    /// "share_failed") comes as an alert once the opener was asked.
    void oneKeyShareWithContent(const std::string &title, const std::string &thumbnail, const std::string &linkUrl,
                                const std::string &description, std::shared_ptr<platform::ui::View> anchor);

    /// The platforms offered: those of activeSharePlatforms() whose share page setting is set.
    static std::vector<int> sharePlatforms();
    /// The platform's display name.
    static std::string platformName(int platform);
    /// The page address for `platform`, its {text}, {url}, {title}, {image} filled with
    /// percent-encoded values; "" when the platform has no page.
    static std::string shareUrl(int platform, const std::string &title, const std::string &thumbnail,
                                const std::string &linkUrl, const std::string &description);
    /// Opens the page; shows the result alert. True when the opener started.
    static bool shareTo(int platform, const std::string &title, const std::string &thumbnail,
                        const std::string &linkUrl, const std::string &description);

private:
    ShareUtil() = default;
};

}  // namespace tavrix
