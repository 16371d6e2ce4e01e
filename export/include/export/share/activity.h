// The share sheet's activities: the contract the sheet asks of each (category, type, title,
// image, whether it can act on the items, prepare, its screen or perform), the four custom
// activities, and the desktop's standard one.
#pragma once

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/utils.h>  // the file URLs the activities take

#include <platform/ui/screen.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

enum class ActivityCategory { Action, Share };

// The standard activity types of the platform's sheet for file URLs.
inline constexpr const char *kActivityTypePrint = "UIActivityTypePrint";
inline constexpr const char *kActivityTypeCopyToPasteboard = "UIActivityTypeCopyToPasteboard";
inline constexpr const char *kActivityTypeAssignToContact = "UIActivityTypeAssignToContact";
inline constexpr const char *kActivityTypeAddToReadingList = "UIActivityTypeAddToReadingList";
inline constexpr const char *kActivityTypeSaveToCameraRoll = "UIActivityTypeSaveToCameraRoll";
inline constexpr const char *kActivityTypeMessage = "UIActivityTypeMessage";
/// The desktop's own: open the files with the desktop's handler.
inline constexpr const char *kActivityTypeOpen = "open";

class Activity : public std::enable_shared_from_this<Activity> {
public:
    virtual ~Activity() = default;

    virtual ActivityCategory activityCategory() const { return ActivityCategory::Share; }
    virtual std::string activityType() const = 0;
    virtual std::string activityTitle() const = 0;
    virtual std::string activityImage() const = 0;
    virtual bool canPerformWithActivityItems(const std::vector<std::string> &items) = 0;
    virtual void prepareWithActivityItems(const std::vector<std::string> &) {}
    /// A new screen to present for the activity, or null (the sheet then calls perform).
    virtual std::shared_ptr<platform::ui::Screen> activityViewController() { return nullptr; }
    virtual void performActivity() { activityDidFinish(true); }

    /// Tells the sheet that the activity is done.
    void activityDidFinish(bool completed);
    /// Set by the sheet.
    std::function<void(bool)> onFinish;
};

/// The lower-cased extension of the first item's path; "" for no items.
std::string firstItemExtension(const std::vector<std::string> &items);

/// Uploads the first item's video to the video site.
class YouTubeActivity : public Activity {
public:
    std::string activityType() const override { return "YouTubeActivity"; }
    std::string activityTitle() const override { return "YouTube"; }
    std::string activityImage() const override { return "youtube_icon"; }
    bool canPerformWithActivityItems(const std::vector<std::string> &items) override;
    void prepareWithActivityItems(const std::vector<std::string> &items) override;
    std::shared_ptr<platform::ui::Screen> activityViewController() override;
    void performActivity() override;
    const std::string &videofileURL() const { return videofileURL_; }

private:
    std::string videofileURL_;
};

/// Shares the first item on the social network's share screen.
class FacebookActivity : public Activity {
public:
    explicit FacebookActivity(std::shared_ptr<platform::ui::Screen> parent) : parentController_(std::move(parent)) {}
    std::string activityType() const override { return "FacebookActivity"; }
    std::string activityTitle() const override { return "FACEBOOK"; }
    std::string activityImage() const override { return "facebook_icon"; }
    bool canPerformWithActivityItems(const std::vector<std::string> &items) override;
    void prepareWithActivityItems(const std::vector<std::string> &items) override;
    std::shared_ptr<platform::ui::Screen> activityViewController() override;
    const std::string &fileURL() const { return fileURL_; }

private:
    std::shared_ptr<platform::ui::Screen> parentController_;
    std::string fileURL_;
};

/// Uploads the first item to the own service.
class QuiroActivity : public Activity {
public:
    std::string activityType() const override { return "QuiroActivity"; }
    std::string activityTitle() const override;
    std::string activityImage() const override { return "120"; }
    bool canPerformWithActivityItems(const std::vector<std::string> &) override { return true; }
    void prepareWithActivityItems(const std::vector<std::string> &items) override;
    std::shared_ptr<platform::ui::Screen> activityViewController() override;
    const std::string &fileURL() const { return fileURL_; }

private:
    std::string fileURL_;
};

/// A video activity without a screen.
class YoukuActivity : public Activity {
public:
    std::string activityType() const override { return "YoukuActivity"; }
    std::string activityTitle() const override { return "YouKu"; }
    std::string activityImage() const override { return "youku_icon"; }
    bool canPerformWithActivityItems(const std::vector<std::string> &items) override;
};

/// The desktop's standard file activity: opens each item with the desktop's handler.
class OpenActivity : public Activity {
public:
    /// `context`: the URL opener that hands the items to the desktop's handler and the window
    /// the word of it shows in.
    explicit OpenActivity(AppContextRef context) : context_(requireContext(std::move(context))) {}
    ActivityCategory activityCategory() const override { return ActivityCategory::Action; }
    std::string activityType() const override { return kActivityTypeOpen; }
    std::string activityTitle() const override;
    std::string activityImage() const override { return "open_icon"; }
    bool canPerformWithActivityItems(const std::vector<std::string> &items) override { return !items.empty(); }
    void prepareWithActivityItems(const std::vector<std::string> &items) override { items_ = items; }
    void performActivity() override;

private:
    const AppContextRef context_;  // never null
    std::vector<std::string> items_;
};

/// Screens that take the file to upload before their view loads.
class UploadFileTarget {
public:
    virtual ~UploadFileTarget() = default;
    virtual void setUploadFileURL(const std::string &fileUrl) = 0;
};

/// Screens that take the path of the file to share before their view loads.
class UploadPathTarget {
public:
    virtual ~UploadPathTarget() = default;
    virtual void setUploadPath(const std::string &path) = 0;
};

}  // namespace tavrix
