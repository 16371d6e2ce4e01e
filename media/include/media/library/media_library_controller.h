// MediaLibraryController: the camera side's media library. Two pages in a pager, the camera's
// files first and the application's album second, each a date-sectioned grid; an edit mode in
// which the selected camera files are downloaded into the album or the selected items deleted,
// each behind its operation's progress box. Pushed by the live view onto the camera container;
// its back button pops it again.
//
// Main thread only, but the reconnection of the resume protocol (a global queue).
#pragma once

#include <media/grid/vx_grid_view_controller.h>
#include <media/operations/delete_operation.h>
#include <media/operations/download_operation.h>

#include <tavrix_app/camera_screens/device_base_controller.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class MediaLibraryController : public DeviceBaseController,
                               public SelectFeedbackTarget,
                               public PageShownTarget,
                               public EnterBackAware,
                               public BecomeActiveAware,
                               public RotationAware,
                               public CameraLostAware {
public:
    /// `context`: the window, the camera, the application's album and the share sheet the edit
    /// mode shares through.
    explicit MediaLibraryController(AppContextRef context);

    // ---- Actions ----
    void turnToPreview();
    void cameraTabAction();
    void localTabAction();
    void enterEditMode();
    void cancelEditMode();
    void chooseAllAction();
    void deleteAction();
    void operationAction();

    // ---- From the pages and the container ----
    void selectFeedback(std::uint64_t selected, std::uint64_t total) override;
    void pageDidShow(const platform::ui::Screen &page) override;
    void applicationEnterBack() override;
    void applicationBecomeActive() override;
    void screenRotationAction() override;
    void handleDisconnected() override {}
    /// The camera side said the camera is lost: a download or delete that ends for it says nothing more.
    void cameraLostShown() override;
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;
    void didReceiveMemoryWarning() override;
    /// Its own layout for the turned window; the pages' grids follow on the turn's notice.
    void viewWillTransitionToSize(platform::ui::Size size) override;

    // ---- Steps ----
    void setEditMode(bool on, bool needReload);
    /// A confirmation sheet with `confirmTitle` at index 0 above the cancel button, drawn as
    /// destructive only when `destructive` (a delete; a download is a plain choice).
    void showActionSheet(const std::string &title, const std::string &cancelTitle, const std::string &confirmTitle,
                         int tag, bool destructive);
    void actionSheetClicked(int buttonIndex);
    void handleDownloadAction();
    void handleDeleteAction();

    // ---- State ----
    std::shared_ptr<platform::ui::ActionSheet> actionSheet;
    std::shared_ptr<DownloadOperation> downloadRef;
    std::shared_ptr<DeleteOperation> deleteRef;
    std::shared_ptr<VXPageViewController> pageView;
    std::shared_ptr<CameraGridController> cameraTab;
    std::shared_ptr<LocalGridController> localTab;
    std::shared_ptr<VXGridViewController> currentTab;
    bool clickSaveMark = false;

    // ---- Outlets ----
    std::shared_ptr<platform::ui::View> pageViewContainer, topLayout, topEditBar, bottomEditBar;
    std::shared_ptr<platform::ui::ImageView> topBgImage;
    std::shared_ptr<platform::ui::Button> backBtn, chooseAllBtn, editActionBtn, cancelEditBtn, localTabBtn, cameraTabBtn,
        operationBtn, localDelBtn, remoteDelBtn;
    std::shared_ptr<platform::ui::Label> countLabel;

    /// The text with each "%@" and "%d", in order, replaced by the next of `values` (the texts
    /// come from the string table: they are not printf formats).
    static std::string fillFormat(const std::string &format, const std::vector<std::string> &values);
    /// The text with every "%d" replaced by `count`.
    static std::string fillCount(const std::string &format, std::uint64_t count);
    /// The singular text for one file when the strings hold it, else the plural.
    static std::string countFormat(const std::string &oneKey, const std::string &manyKey, std::uint64_t count);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void forwardLifecycle(platform::ui::LifecycleEvent e, bool animated) override;

private:
    bool lostShown_ = false;
    const AppSeamsRef seams_;

    void initialViewPage();
    void layout();
    void showTab(bool camera);
    void downloadEnded(bool showSummary);
    /// After a camera action failed: `message` when the camera still answers, the camera side's
    /// loss alert when it does not; nothing once the loss was said.
    void tellFailure(const std::string &message);
    std::uint64_t currentMediaCount() const;
};

/// Registers the library ("Camera" "MediaLibraryController"), its pager ("CameraPageView"), its
/// album page under "Camera" ("LocalGrid") and the two browsers ("Camera" "CameraMediaBrowser",
/// "Main" "LocalMediaBrowser"), all made with `context`.
void registerMediaLibraryScreens(AppContextRef context);

}  // namespace tavrix
