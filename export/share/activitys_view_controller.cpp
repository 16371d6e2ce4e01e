// The share sheet.
#include <export/share/activitys_view_controller.h>

#include <tavrix_app/shell/utils.h>

#include <platform/log.h>
#include <platform/strings.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix {
using namespace platform::ui;

// The third argument is not read: the candidates are the fixed custom list plus the standard types
// below, and shown_ keeps the order they are offered in, custom ones first.
ActivitysViewController::ActivitysViewController(AppContextRef context, std::vector<std::string> activityItems,
                                                 const std::vector<std::shared_ptr<Activity>> &)
    : Screen("ActivitysViewController"), context_(requireContext(std::move(context))),
      items_(std::move(activityItems))
{
    custom_ = {std::make_shared<YouTubeActivity>()};
    excluded_ = {kActivityTypePrint,        kActivityTypeCopyToPasteboard,  kActivityTypeAssignToContact,
                 kActivityTypeAddToReadingList, kActivityTypeSaveToCameraRoll, kActivityTypeMessage};
    // YouTubeActivity accepts the items only when the first one's extension is mp4 or mov, so for
    // a photo it is left out.
    for (const auto &activity : custom_)
        if (activity->canPerformWithActivityItems(items_))
            shown_.push_back(activity);
    // With the list from standardActivityTypesForFileUrls, every type but Open is in excluded_, so
    // Open is the only standard activity that can reach shown_.
    for (const std::string &type : standardActivityTypesForFileUrls()) {
        if (std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end())
            continue;
        if (type == kActivityTypeOpen) {
            auto open = std::make_shared<OpenActivity>(context_);
            if (open->canPerformWithActivityItems(items_))
                shown_.push_back(open);
        }
    }
}

std::vector<std::string> ActivitysViewController::standardActivityTypesForFileUrls()
{
    return {kActivityTypeMessage,        kActivityTypeCopyToPasteboard, kActivityTypePrint,
            kActivityTypeAssignToContact, kActivityTypeAddToReadingList, kActivityTypeSaveToCameraRoll,
            kActivityTypeOpen};
}

void ActivitysViewController::loadView()
{
    Window *window = context_->keyWindow();
    // Without a key window the sheet is laid out for a 375 by 667 screen.
    Size size = window ? window->size() : Size{375, 667};
    auto root = std::make_shared<View>("ActivitysViewController", Rect{{0, 0}, size});
    root->setBackgroundColor({0, 0, 0, 0.4});
    double rowHeight = 56;
    // Title area, one 56-point row per activity, then the cancel area: with two activities 60 +
    // 112 + 64 = 236, and the panel sits 8 points above the bottom edge.
    double panelHeight = 60 + rowHeight * static_cast<double>(shown_.size()) + 64;
    auto panel = std::make_shared<View>("share.panel", makeRect(8, size.height - panelHeight - 8, size.width - 16, panelHeight));
    panel->setBackgroundColor({0.96, 0.96, 0.97, 1});
    panel->layer().cornerRadius = 12;
    auto title = std::make_shared<Label>("share.title", makeRect(16, 12, size.width - 48, 36));
    title->text = platform::L("share_str");
    title->bold = true;
    title->alignment = TextAlignment::Center;
    panel->addSubview(title);
    // The taps hold the sheet weakly, so a button that outlives the sheet does nothing instead of
    // keeping it alive.
    std::weak_ptr<Screen> weak = weak_from_this();
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        const auto &activity = shown_[i];
        // Row i starts at 56 + 56 * i inside the panel; icon and button are inset 6 points, so row
        // 0's button spans 62 to 106.
        double y = 56 + rowHeight * static_cast<double>(i);
        auto icon = std::make_shared<ImageView>("share.icon." + activity->activityType(), makeRect(16, y + 6, 44, 44));
        icon->imageName = activity->activityImage();
        icon->contentMode = ContentMode::AspectFit;
        panel->addSubview(icon);
        auto button = std::make_shared<Button>("share." + activity->activityType(), makeRect(68, y + 6, size.width - 100, 44));
        button->title = activity->activityTitle();
        button->titleColor = Color::black();
        // The row's index is captured by value; select checks it again against shown_.
        int index = static_cast<int>(i);
        button->addTap([weak, index] {
            if (auto self = std::dynamic_pointer_cast<ActivitysViewController>(weak.lock()))
                self->select(index);
        });
        panel->addSubview(button);
    }
    auto cancel = std::make_shared<Button>("share.cancel", makeRect(16, panelHeight - 56, size.width - 48, 44));
    cancel->title = platform::L("cancel_string");
    cancel->titleColor = Color{0.1, 0.4, 0.9, 1};
    cancel->bold = true;
    cancel->addTap([weak] {
        if (auto self = std::dynamic_pointer_cast<ActivitysViewController>(weak.lock()))
            self->cancel();
    });
    panel->addSubview(cancel);
    root->addSubview(panel);
    setView(root);
}

void ActivitysViewController::select(int index)
{
    // Out-of-range indexes and any tap after the sheet has finished are ignored, so an activity
    // cannot be started twice.
    if (index < 0 || index >= static_cast<int>(shown_.size()) || finished_)
        return;
    auto activity = shown_[static_cast<std::size_t>(index)];
    std::weak_ptr<Screen> weak = weak_from_this();
    std::string type = activity->activityType();
    // The activity's end is routed into finish with its type; the hook is set before the activity
    // runs because Open reports its end from inside performActivity.
    activity->onFinish = [weak, type](bool completed) {
        if (auto self = std::dynamic_pointer_cast<ActivitysViewController>(weak.lock()))
            self->finish(type, completed);
    };
    // Prepare must come first: the activities' screens read the URL that prepare stored.
    activity->prepareWithActivityItems(items_);
    if (auto screen = activity->activityViewController()) {
        // The activity's screen closes itself; the sheet stays under it until the user leaves.
        present(screen, true);
        return;
    }
    // Reached only when the activity has no screen of its own; such an activity ends the sheet
    // itself through activityDidFinish.
    activity->performActivity();
}

void ActivitysViewController::cancel()
{
    // An empty type with false is what the completion sees for a cancel.
    finish("", false);
}

void ActivitysViewController::finish(const std::string &type, bool completed)
{
    if (finished_)
        return;
    // The flag is set and the completion moved out before anything is called, so a re-entrant
    // finish or cancel returns at once and the completion runs at most once.
    finished_ = true;
    auto completion = std::move(completion_);
    completion_ = nullptr;
    auto keep = shared_from_this();  // the completion may drop the caller's last reference
    // Dismissed only while presented; a sheet that was never shown just runs the completion.
    if (presentingScreen())
        dismiss(true);
    if (completion)
        completion(type, completed);
}

// Every file URL is checked before the sheet is made; URLs of other schemes pass unchecked, and
// the first failing file stops the whole share.
void presentActivitySheet(const AppContextRef &context, Screen &presenter, const std::vector<std::string> &fileUrls,
                          std::function<void()> completion)
{
    // What the activities read later must be a file: a FIFO or a device would block the reader
    // (for ever, for a FIFO no one writes), a folder cannot be sent. stat() never blocks. And it
    // must be readable: every activity would fail on it later (Open would hand the desktop the
    // original path), each in its own way or silently; the user hears it here, once.
    auto refuse = [&completion](const char *key) {
        auto alert = std::make_shared<platform::ui::Alert>("", platform::L(key), platform::L("confirm"),
                                                           std::vector<std::string>{});
        alert->show();
        // A refusal also ends the caller's wait, so the completion runs whether or not the sheet
        // appears.
        if (completion)
            completion();
    };
    for (const std::string &url : fileUrls) {
        if (url.rfind("file://", 0) != 0)
            continue;
        struct stat st {};
        const std::string path = filePathOfUrl(url);
        if (::stat(path.c_str(), &st) != 0) {
            // Any other stat error (permission, a broken path) is refused as unreadable.
            if (errno == ENOENT)
                continue;  // missing: left to the activity that reads it
            platform::logLine("share: %s cannot be reached (%s); not shared", path.c_str(), std::strerror(errno));
            refuse("share_cannot_read");
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            platform::logLine("share: %s is not a regular file; not shared", path.c_str());
            refuse("share_not_a_file");
            return;
        }
        // A regular file: opening it never blocks.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        // Opening read-only is the readability test; the descriptor is closed at once and nothing
        // is read.
        if (fd < 0) {
            platform::logLine("share: %s cannot be read (%s); not shared", path.c_str(), std::strerror(errno));
            refuse("share_cannot_read");
            return;
        }
        ::close(fd);
    }
    auto sheet = platform::ui::makeScreen<ActivitysViewController>(context, fileUrls);
    // The caller's completion ignores which activity ran and whether it completed; it runs for a
    // cancel as well.
    sheet->setCompletionHandler([completion](const std::string &, bool) {
        if (completion)
            completion();
    });
    presenter.present(sheet, true);
}

}  // namespace tavrix
