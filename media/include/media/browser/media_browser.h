// The common part of the two media browsers: a panorama screen (BaseGLController) with its top
// bar (back, index, actions) and bottom bar (view modes, gyro, upside down, reset), paging
// buttons, a spinner, and the paging rule both browsers share.
//
// Main thread only; loads run on global queues and come back through the main queue.
#pragma once

#include <media/items/common_media.h>
#include <media/operations/delete_operation.h>

#include <viewer/base_gl_controller.h>
#include <tavrix_app/camera_screens/device_base_controller.h>
#include <tavrix_app/shell/app_context.h>

#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class MediaBrowser : public BaseGLController, public AlertReceiver {
public:
    /// `context` gives the services and seams the browser uses.
    MediaBrowser(std::string id, AppContextRef context);
    ~MediaBrowser() override;

    /// The index paging goes to from `current` in a list of `count`: previous from the first
    /// is the last, next from the last the first; nothing with one item or none.
    static std::optional<std::uint64_t> pageIndex(std::uint64_t current, std::uint64_t count, bool forward);
    /// The list a browser shows and the selected item's place in it: the selected item alone
    /// when the list does not hold it.
    static std::pair<std::vector<MediaPtr>, std::uint64_t> placeSelected(std::vector<MediaPtr> list,
                                                                         const MediaPtr &selected);

    // ---- Actions ----
    virtual void backAction() = 0;
    void lastPageAction();
    void nextPageAction();
    void modeChangeAction(platform::ui::Button *button) { onModeChangeAction(button); }
    void gyroSwitcherAction() { toggleGyroEnable(); }
    void upsideDownAction();

    // ---- State ----
    std::vector<MediaPtr> mediaList;
    MediaPtr currentMedia;
    std::uint64_t currentIndex = 0;
    bool isLoadFinished = false;
    std::shared_ptr<platform::ui::ActionSheet> actionSheet;
    std::shared_ptr<DeleteOperation> deleteRef;

    /// The picture and its mark data are set up: the spinner stops, the play button shows for
    /// a video; a failure is reported by loadFailed() unless the browser is leaving.
    void fetchDataFeedBack(bool success) override;
    /// The current item is gone from its library: it leaves the list and the browser goes back.
    virtual void deleteFinish();

    // ---- Outlets ----
    std::shared_ptr<platform::ui::Spinner> indicatorView;
    std::shared_ptr<platform::ui::Label> indexLabel;
    std::shared_ptr<platform::ui::Button> backButton, playButton, shareButton, downloadButton, deleteButton,
        previousButton, nextButton, resetButton, imageEnhanceToggle;
    std::shared_ptr<platform::ui::View> toolbar;

    /// Its own layout for the turned window (layoutForWindow).
    void viewWillTransitionToSize(platform::ui::Size size) override;

protected:
    const AppContextRef context_;  // never null

    void viewDidLoad() override;
    /// While on screen the browser is laid out for the window it is in: on appearing (the
    /// window may have turned under a screen shown over it) and on every turn.
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    /// Shows the item at `index` (the new currentIndex): the spinner runs and the play button
    /// hides until loadCurrent()'s picture is up.
    void displayPhoto(std::uint64_t index);
    /// Starts loading currentMedia's picture.
    virtual void loadCurrent() = 0;
    /// Whether currentMedia is a video (it gets the play button).
    virtual bool isVideo() const = 0;
    /// Tells the user the current item's picture could not be set up.
    virtual void loadFailed() = 0;
    /// Which action buttons this browser has.
    virtual bool hasShare() const { return false; }
    virtual bool hasDownload() const { return false; }
    virtual bool hasEnhance() const { return false; }
    virtual void shareAction() {}
    virtual void downloadAction() {}
    virtual void deleteAction() {}
    virtual void playVideoAction() {}
    virtual void enhanceToggle() {}

    void showIndex();
    /// A confirmation sheet: `confirmTitle` above the cancel button, at index 0, drawn as
    /// destructive only when it deletes (a download is drawn as a plain choice).
    enum class SheetStyle { Plain, Destructive };
    static constexpr int kSheetConfirmIndex = 0;
    void showActionSheet(const std::string &title, const std::string &cancelTitle, const std::string &confirmTitle,
                         int tag, SheetStyle style);
    virtual void actionSheetClicked(platform::ui::ActionSheet &sheet, int buttonIndex) = 0;
    std::shared_ptr<platform::ui::Alert> showAlertDialog(const std::string &message, const std::string &otherButton,
                                                         int tag, const std::string &cancelTitle);

private:
    void layoutBars();
    /// The view, the panorama and the bars take the window's size when it has changed.
    void layoutForWindow();
    void stopObservingTurns();

    std::optional<platform::NotificationCenter::Token> turnObserver_;
};

}  // namespace tavrix
