// The share sheet over local files: the custom activities that can act on the items, then the
// platform's standard ones for file URLs less the excluded types, and a cancel button.
//
// The sheet is presented modally by its caller. An activity with a screen presents it over the
// sheet; one without is performed. The completion runs exactly once, when the sheet goes: after
// an activity finished (with its type and whether it completed), or on cancel (type "", false).
#pragma once

#include <export/share/activity.h>

#include <tavrix_app/shell/app_context.h>

#include <platform/ui/screen.h>
#include <platform/ui/view.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class ActivitysViewController : public platform::ui::Screen {
public:
    using Completion = std::function<void(const std::string &activityType, bool completed)>;

    /// `context`: the window the sheet fills and the URL opener of its "open" activity (null: the
    /// installed ones). `applicationActivities` is ignored: the sheet's one custom activity is
    /// the video site's.
    ActivitysViewController(AppContextRef context, std::vector<std::string> activityItems,
                            const std::vector<std::shared_ptr<Activity>> &applicationActivities = {});

    void setCompletionHandler(Completion completion) { completion_ = std::move(completion); }
    const std::vector<std::string> &excludedActivityTypes() const { return excluded_; }

    /// The activities shown, in order (custom first).
    const std::vector<std::shared_ptr<Activity>> &shownActivities() const { return shown_; }
    /// The user picks activity `index` of shownActivities.
    void select(int index);
    /// The user closes the sheet.
    void cancel();

    /// The standard activity types the platform offers for file URLs.
    static std::vector<std::string> standardActivityTypesForFileUrls();

protected:
    void loadView() override;

private:
    void finish(const std::string &type, bool completed);

    const AppContextRef context_;  // never null
    std::vector<std::string> items_;
    std::vector<std::shared_ptr<Activity>> custom_;
    std::vector<std::string> excluded_;
    std::vector<std::shared_ptr<Activity>> shown_;
    Completion completion_;
    bool finished_ = false;
};

/// Presents a sheet made with `context` over `fileUrls` from `presenter` (for the shell's share
/// seam).
void presentActivitySheet(const AppContextRef &context, platform::ui::Screen &presenter,
                          const std::vector<std::string> &fileUrls, std::function<void()> completion);

}  // namespace tavrix
