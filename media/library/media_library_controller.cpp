// The media-library screen.
//
// Index: ---- Formats ---- ---- Set-up ---- ---- Pages and tabs ---- ---- Edit mode ----
//        ---- Download and delete ---- ---- Leaving, background, rotation ---- ---- Registration ----
#include <media/library/media_library_controller.h>

#include "browser/camera_media_browser.h"
#include <media/browser/local_media_browser.h>
#include <media/cache/image_cache.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>
#include "operations/operation_support.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/seams.h>

#include <platform/strings.h>
#include <platform/ui/window.h>

namespace tavrix {
using namespace platform::ui;

namespace {

// Heights in points of the status bar, the top bar and the bottom edit bar, used by layout.
constexpr double kStatusBar = 20;
constexpr double kBarHeight = 44;
constexpr double kBottomBar = 60;

std::shared_ptr<Button> barButton(const std::string &id, const std::string &title, const std::string &image = "")
{
    auto button = std::make_shared<Button>(id, Rect{});
    button->title = title;
    button->imageName = image;
    button->bold = true;
    button->fontSize = 15;
    return button;
}

// Falls back to 375x667 when there is no key window.
Size windowSize(const AppContext &context)
{
    Window *window = context.keyWindow();
    return window ? window->size() : Size{375, 667};
}

}  // namespace

// ---- Formats ----

std::string MediaLibraryController::fillFormat(const std::string &format, const std::vector<std::string> &values)
{
    // Replaces each "%@" or "%d" in turn with the next value. Once the values run out, the
    // remaining markers stay as text. For example, "%@ %d" with {"Total", "3"} gives "Total 3".
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == '@' || format[i + 1] == 'd') &&
            next < values.size()) {
            out += values[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string MediaLibraryController::countFormat(const std::string &oneKey, const std::string &manyKey, std::uint64_t count)
{
    // One file reads in the singular; a translation without the singular text keeps the plural.
    return count == 1 && platform::hasString(oneKey) ? platform::L(oneKey) : platform::L(manyKey);
}

// Replaces every "%d" with the same count and leaves "%@" alone. For example, "Delete %d files?"
// with 3 gives "Delete 3 files?".
std::string MediaLibraryController::fillCount(const std::string &format, std::uint64_t count)
{
    const std::string text = std::to_string(count);
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
            out += text;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// ---- Set-up ----

MediaLibraryController::MediaLibraryController(AppContextRef context)
    : DeviceBaseController("MediaLibraryController", std::move(context)), seams_(this->context()->appSeams())
{
}

void MediaLibraryController::loadView()
{
    auto root = std::make_shared<View>("MediaLibraryController", Rect{{0, 0}, windowSize(*context())});
    root->setBackgroundImage("device_main_bg");

    std::weak_ptr<Screen> weak = weak_from_this();
    // Wraps a member action as a tap handler that holds the screen only weakly; the handler does
    // nothing once the screen is gone.
    auto on = [weak](void (MediaLibraryController::*action)()) {
        return [weak, action] {
            if (auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock()))
                ((*self).*action)();
        };
    };

    pageViewContainer = std::make_shared<View>("library_pages", Rect{});
    root->addSubview(pageViewContainer);

    topLayout = std::make_shared<View>("library_top", Rect{});
    topLayout->setBackgroundColor(Color{0, 0, 0, 0.45});
    topBgImage = std::make_shared<ImageView>("library_top_bg", Rect{});
    topBgImage->imageName = "camera_bg.png";
    topLayout->addSubview(topBgImage);
    backBtn = barButton("library_back", "", "btn_back_nor");
    backBtn->addTap(on(&MediaLibraryController::turnToPreview));
    cameraTabBtn = barButton("library_camera_tab", platform::L("media_camera_tab"));
    cameraTabBtn->addTap(on(&MediaLibraryController::cameraTabAction));
    // The camera tab starts selected, and the album tab uses the same dimmed colour that showTab
    // gives an unselected tab.
    cameraTabBtn->selected = true;
    localTabBtn = barButton("library_local_tab", platform::L("media_album_tab"));
    localTabBtn->titleColor = Color{0.6, 0.6, 0.65, 1};
    localTabBtn->addTap(on(&MediaLibraryController::localTabAction));
    editActionBtn = barButton("library_edit", platform::L("edit_string"));
    editActionBtn->addTap(on(&MediaLibraryController::enterEditMode));
    for (const auto &b : {backBtn, cameraTabBtn, localTabBtn, editActionBtn})
        topLayout->addSubview(b);
    root->addSubview(topLayout);

    topEditBar = std::make_shared<View>("library_edit_bar", Rect{});
    topEditBar->setBackgroundColor(Color{0, 0, 0, 0.6});
    cancelEditBtn = barButton("library_edit_cancel", platform::L("cancel_string"));
    cancelEditBtn->addTap(on(&MediaLibraryController::cancelEditMode));
    countLabel = std::make_shared<Label>("library_count", Rect{});
    countLabel->textColor = Color::white();
    countLabel->alignment = TextAlignment::Center;
    chooseAllBtn = barButton("library_select_all", platform::L("select_all"));
    chooseAllBtn->toggle = true;
    chooseAllBtn->addTap(on(&MediaLibraryController::chooseAllAction));
    topEditBar->addSubview(cancelEditBtn);
    topEditBar->addSubview(countLabel);
    topEditBar->addSubview(chooseAllBtn);
    // Both edit bars stay hidden until setEditMode shows them.
    topEditBar->setHidden(true);
    root->addSubview(topEditBar);

    bottomEditBar = std::make_shared<View>("library_edit_tools", Rect{});
    bottomEditBar->setBackgroundColor(Color{0, 0, 0, 0.6});
    operationBtn = barButton("library_download", platform::L("download_string"));
    operationBtn->addTap(on(&MediaLibraryController::operationAction));
    remoteDelBtn = barButton("library_remote_delete", platform::L("delete_string"));
    remoteDelBtn->addTap(on(&MediaLibraryController::deleteAction));
    localDelBtn = barButton("library_local_delete", platform::L("delete_string"));
    localDelBtn->addTap(on(&MediaLibraryController::deleteAction));
    for (const auto &b : {operationBtn, remoteDelBtn, localDelBtn})
        bottomEditBar->addSubview(b);
    bottomEditBar->setHidden(true);
    root->addSubview(bottomEditBar);

    setView(root);
    layout();
}

// Derives every frame from the window size. It runs after loading, when a page is shown, on each
// edit-mode change and on rotation.
void MediaLibraryController::layout()
{
    const Size size = windowSize(*context());
    view()->setFrame(Rect{{0, 0}, size});
    const double top = kStatusBar + kBarHeight;
    // In edit mode the pages end above the bottom bar, so its buttons lie over no grid.
    const double bottom = bottomEditBar && !bottomEditBar->hidden() ? kBottomBar : 0;
    pageViewContainer->setFrame(makeRect(0, top, size.width, size.height - top - bottom));
    topLayout->setFrame(makeRect(0, 0, size.width, top));
    topBgImage->setFrame(topLayout->bounds());
    backBtn->setFrame(makeRect(0, kStatusBar, 44, 44));
    // Tab width is at most 110 and shrinks on narrow windows: width 320 gives (320-140)/2 = 90,
    // and width 375 gives 117.5, capped to 110. The two tabs sit on either side of the centre.
    const double tabWidth = std::min(110.0, (size.width - 140) / 2);
    cameraTabBtn->setFrame(makeRect(size.width / 2 - tabWidth, kStatusBar + 4, tabWidth, 36));
    localTabBtn->setFrame(makeRect(size.width / 2, kStatusBar + 4, tabWidth, 36));
    editActionBtn->setFrame(makeRect(size.width - 64, kStatusBar + 4, 60, 36));
    topEditBar->setFrame(makeRect(0, 0, size.width, top));
    cancelEditBtn->setFrame(makeRect(4, kStatusBar + 4, 80, 36));
    countLabel->setFrame(makeRect(90, kStatusBar, size.width - 180, kBarHeight));
    chooseAllBtn->setFrame(makeRect(size.width - 94, kStatusBar + 4, 90, 36));
    bottomEditBar->setFrame(makeRect(0, size.height - kBottomBar, size.width, kBottomBar));
    // Download sits at a quarter of the width, camera delete at three quarters and album delete at
    // the centre; enterEditMode hides the buttons that do not belong to the current page.
    operationBtn->setFrame(makeRect(size.width / 4 - 55, 10, 110, 40));
    remoteDelBtn->setFrame(makeRect(size.width * 3 / 4 - 55, 10, 110, 40));
    localDelBtn->setFrame(makeRect(size.width / 2 - 55, 10, 110, 40));
    // Only views that are already loaded are resized here; pageDidShow lays out again when a page
    // loads later.
    if (pageView && pageView->isViewLoaded())
        pageView->view()->setFrame(pageViewContainer->bounds());
    for (const std::shared_ptr<VXGridViewController> &page :
         {std::static_pointer_cast<VXGridViewController>(cameraTab), std::static_pointer_cast<VXGridViewController>(localTab)})
        if (page && page->isViewLoaded()) {
            page->view()->setFrame(pageViewContainer->bounds());
            page->baseCollectionView->setFrame(pageViewContainer->bounds());
        }
}

void MediaLibraryController::viewDidLoad()
{
    DeviceBaseController::viewDidLoad();
    clickSaveMark = false;
    initialViewPage();
}

void MediaLibraryController::initialViewPage()
{
    // All three come from the storyboard registry. If one is missing or of the wrong type, the
    // screen keeps no pages, and the later calls check for null.
    pageView = std::dynamic_pointer_cast<VXPageViewController>(Storyboard::instantiate("Camera", "CameraPageView"));
    cameraTab = std::dynamic_pointer_cast<CameraGridController>(Storyboard::instantiate("Camera", "CameraGrid"));
    localTab = std::dynamic_pointer_cast<LocalGridController>(Storyboard::instantiate("Camera", "LocalGrid"));
    if (!pageView || !cameraTab || !localTab)
        return;  // logged by the registry
    std::weak_ptr<Screen> weak = weak_from_this();
    // Two pages: the camera page first, the album page after it.
    pageView->pageBefore = [weak](const std::shared_ptr<Screen> &page) -> std::shared_ptr<Screen> {
        auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock());
        return self && page == self->localTab ? self->cameraTab : nullptr;
    };
    pageView->pageAfter = [weak](const std::shared_ptr<Screen> &page) -> std::shared_ptr<Screen> {
        auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock());
        return self && page == self->cameraTab ? self->localTab : nullptr;
    };
    cameraTab->parentController = weak;
    localTab->parentController = weak;
    // Starts on the camera page, matching the camera tab's initial selection.
    pageView->setPage(cameraTab, PageContainer::Direction::Forward, true);
    pageView->setScrollEnabled(true);
    pageViewContainer->addSubview(pageView->view());
    layout();
}

void MediaLibraryController::forwardLifecycle(LifecycleEvent e, bool animated)
{
    // The pager (and through it the page shown) lives inside this screen's view.
    if (pageView)
        pageView->sendLifecycle(e, animated);
}

// Each appearance marks both pages for re-update, links them to this screen again, applies the
// current orientation and refreshes only the page whose tab is selected.
void MediaLibraryController::viewDidAppear(bool animated)
{
    DeviceBaseController::viewDidAppear(animated);
    if (!cameraTab || !localTab)
        return;
    std::weak_ptr<Screen> weak = weak_from_this();
    for (const std::shared_ptr<VXGridViewController> &page :
         {std::static_pointer_cast<VXGridViewController>(cameraTab), std::static_pointer_cast<VXGridViewController>(localTab)})
        page->setReUpdate(true);
    cameraTab->parentController = weak;
    localTab->parentController = weak;
    screenRotationAction();
    if (cameraTabBtn->selected)
        cameraTab->updateData();
    else
        localTab->updateData();
}

// ---- Pages and tabs ----

void MediaLibraryController::showTab(bool camera)
{
    // Only the buttons and the top background change here; the caller moves the pager, or is
    // reacting to a page the pager already showed.
    cameraTabBtn->selected = camera;
    localTabBtn->selected = !camera;
    const Color on = Color::white(), off{0.6, 0.6, 0.65, 1};
    cameraTabBtn->titleColor = camera ? on : off;
    localTabBtn->titleColor = camera ? off : on;
    topBgImage->imageName = camera ? "camera_bg.png" : "local_bg.png";
}

// Reverse, because the camera page comes before the album page.
void MediaLibraryController::cameraTabAction()
{
    showTab(true);
    if (pageView && cameraTab)
        pageView->setPage(cameraTab, PageContainer::Direction::Reverse, true);
}

void MediaLibraryController::localTabAction()
{
    showTab(false);
    if (pageView && localTab)
        pageView->setPage(localTab, PageContainer::Direction::Forward, true);
}

void MediaLibraryController::pageDidShow(const Screen &page)
{
    // A page loads when first shown (the album page on its first tap or swipe), after the last
    // layout: it takes the pages' frame now, or its grid keeps the whole window's height and its
    // last row lies below the window.
    layout();
    if (cameraTab && &page == cameraTab.get())
        showTab(true);
    else if (localTab && &page == localTab.get())
        showTab(false);
}

// ---- Edit mode ----

std::uint64_t MediaLibraryController::currentMediaCount() const
{
    // Zero when no page has been chosen for editing or the page has no data source.
    return currentTab && currentTab->mDataSource ? currentTab->mDataSource->getMediaCount() : 0;
}

// The page being edited follows the selected tab: the camera page offers download and delete, and
// the album page offers only its own delete. A page with no media shows a toast and stays out of
// edit mode. Otherwise the label starts at 0 of the page's count.
void MediaLibraryController::enterEditMode()
{
    chooseAllBtn->selected = false;
    const bool camera = cameraTabBtn->selected;
    if (camera)
        currentTab = cameraTab;
    else
        currentTab = localTab;
    operationBtn->setHidden(!camera);
    remoteDelBtn->setHidden(!camera);
    localDelBtn->setHidden(camera);
    const std::uint64_t count = currentMediaCount();
    if (count > 0) {
        setEditMode(true, true);
        countLabel->text = countText(0, static_cast<long long>(count));
    } else {
        CustomToast::showWithText(context(), platform::L("no_file_to_edit"));
    }
}

// Swaps the top bar for the edit bars and tells the page. Swiping is disabled while editing so the
// edited page cannot change, and the layout is redone so the pages end above the bottom bar.
void MediaLibraryController::setEditMode(bool on, bool needReload)
{
    topEditBar->setHidden(!on);
    bottomEditBar->setHidden(!on);
    topLayout->setHidden(on);
    if (currentTab) {
        currentTab->isEditModeOn = on;
        if (needReload && currentTab->baseCollectionView)
            currentTab->baseCollectionView->reloadData();
    }
    if (pageView)
        pageView->setScrollEnabled(!on);
    layout();
}

// Edit mode is left first, and then every item is deselected.
void MediaLibraryController::cancelEditMode()
{
    setEditMode(false, true);
    if (currentTab && currentTab->mDataSource)
        currentTab->mDataSource->setAllSelected(false);
}

void MediaLibraryController::chooseAllAction()
{
    if (!currentTab || !currentTab->mDataSource)
        return;
    // The button's state before the toggle decides: not selected selects everything. The label
    // then shows the pool's new size against the page's count.
    currentTab->mDataSource->setAllSelected(!chooseAllBtn->selected);
    chooseAllBtn->selected = !chooseAllBtn->selected;
    countLabel->text = countText(static_cast<long long>(currentTab->mDataSource->getEditPool().size()),
                                 static_cast<long long>(currentMediaCount()));
    if (currentTab->baseCollectionView)
        currentTab->baseCollectionView->reloadData();
}

// The select-all button shows selected only when every item is picked, for example 5 of 5.
void MediaLibraryController::selectFeedback(std::uint64_t selected, std::uint64_t total)
{
    chooseAllBtn->selected = selected == total;
    countLabel->text = countText(static_cast<long long>(selected), static_cast<long long>(total));
}

void MediaLibraryController::deleteAction()
{
    if (!currentTab || currentTab->isSelectedEmpty()) {
        CustomToast::showWithText(context(), platform::L("please_choose_files"));
        return;
    }
    const std::size_t count = currentTab->mDataSource->getEditPool().size();
    // The singular text is used for one file; tag 1 marks this sheet as a delete for
    // actionSheetClicked.
    showActionSheet(fillCount(countFormat("confirm_delete_one_str", "confirm_delete_format_str", count), count),
                    platform::L("cancel_string"), platform::L("start_delete"), 1, /*destructive=*/true);
}

void MediaLibraryController::operationAction()
{
    if (!currentTab || currentTab->isSelectedEmpty()) {
        CustomToast::showWithText(context(), platform::L("please_choose_files"));
        return;
    }
    if (currentTab == localTab) {
        // The album page shares its selection (the button is hidden there).
        std::vector<std::string> urls;
        for (const MediaPtr &item : currentTab->mDataSource->getEditPool().snapshot())
            urls.push_back("file://" + item->mPath());
        std::weak_ptr<Screen> weak = weak_from_this();
        // The share sheet's completion leaves edit mode if the screen still exists.
        seams_->presentShareSheet(urls, [weak] {
            if (auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock()))
                self->cancelEditMode();
        });
        return;
    }
    const std::size_t count = currentTab->mDataSource->getEditPool().size();
    // Tag 0 marks this sheet as a download.
    showActionSheet(fillCount(countFormat("confirm_download_one_str", "confirm_download_format_str", count), count),
                    platform::L("cancel_string"), platform::L("download_confirm"), 0, /*destructive=*/false);
}

void MediaLibraryController::showActionSheet(const std::string &title, const std::string &cancelTitle,
                                             const std::string &confirmTitle, int tag, bool destructive)
{
    // Either way the confirm button comes first (index 0), the cancel button last.
    actionSheet = std::make_shared<ActionSheet>(title, cancelTitle, destructive ? confirmTitle : std::string(),
                                                destructive ? std::vector<std::string>{}
                                                            : std::vector<std::string>{confirmTitle});
    // The tag is how actionSheetClicked tells the delete confirmation (1) from the download
    // confirmation (0).
    actionSheet->tag = tag;
    std::weak_ptr<Screen> weak = weak_from_this();
    actionSheet->onClick = [weak](ActionSheet &, int index) {
        if (auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock()))
            self->actionSheetClicked(index);
    };
    actionSheet->show();
}

void MediaLibraryController::actionSheetClicked(int buttonIndex)
{
    // The sheet is released before acting. Any index other than 0 (the cancel button) does
    // nothing.
    std::shared_ptr<ActionSheet> sheet = std::move(actionSheet);
    actionSheet.reset();
    if (!sheet || buttonIndex != 0)  // the confirm button
        return;
    if (sheet->tag == 1)
        handleDeleteAction();
    else if (sheet->tag == 0)
        handleDownloadAction();
}

// ---- Download and delete ----

void MediaLibraryController::downloadEnded(bool showSummary)
{
    // Leaves edit mode and marks the album page for re-update so the new files appear there. The
    // operation reference is dropped whether or not a summary follows.
    cancelEditMode();
    if (localTab)
        localTab->setReUpdate(true);
    std::shared_ptr<DownloadOperation> ended = std::move(downloadRef);
    downloadRef.reset();
    // No summary after a cancel, or once the camera-lost alert has been shown.
    if (!showSummary || !ended || lostShown_)
        return;
    const int total = ended->totalCount(), success = ended->successCount();
    // Three lines: total, succeeded and failed. For example, 5 files with 3 arrived gives a failed
    // count of 2.
    std::string summary = fillFormat("%@ %d\n%@ %d\n%@ %d",
                                     {platform::L("total_num"), std::to_string(total), platform::L("success_num"),
                                      std::to_string(success), platform::L("failed_num"),
                                      std::to_string(total - success)});
    // The failures' cause when it is one the user can act on.
    const bool diskFull = success < total && ended->diskFull();
    if (diskFull)
        summary += "\n" + platform::L("download_disk_full");
    // Full success, or a disk-full cause, needs no camera check; any other failure goes through
    // tellFailure.
    if (success == total || diskFull) {
        showAlertView(summary, 0);
        return;
    }
    // The files that came are in the album.
    tellFailure(summary);
}

void MediaLibraryController::tellFailure(const std::string &message)
{
    // The camera call may have failed because the camera went silent, which its connection watch
    // says only after several polls: a camera that does not answer a small question either is
    // lost, and that is the one thing to say, now (the camera side's one alert, whoever notices
    // first); one that answers refused, and that is said.
    std::weak_ptr<Screen> weak = weak_from_this();
    // The answer arrives later. By then the screen may be gone or the lost alert already shown,
    // and in either case nothing is said.
    askWhetherCameraAnswers(*context(), [weak, message](bool answers) {
        auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock());
        if (!self || self->lostShown_)
            return;
        if (answers) {
            self->showAlertView(message, 0);
        } else if (auto *container = self->cameraContainer()) {
            container->showDisconnectAlert();
        } else {
            self->showAlertView(platform::L("camera_disconnect"), 0);
        }
    });
}

void MediaLibraryController::handleDownloadAction()
{
    // The download needs the application's album; without it the denied alert is shown and nothing
    // starts.
    AppDelegate *app = context()->application();
    std::optional<platform::PhotoCollection> album = app ? app->albumCollection() : std::nullopt;
    if (!album) {
        showAlertView(platform::L("ablum_authorized_denied"), 0);
        return;
    }
    if (!currentTab || !currentTab->mDataSource)
        return;
    // The operation works on the page's own edit pool, which it consumes from the end.
    downloadRef = DownloadOperation::initWithOperationArray(currentTab->mDataSource->getEditPool(), context());
    downloadRef->setControllerRef(weak_from_this());
    downloadRef->setSelfCollection(album);
    std::weak_ptr<Screen> weak = weak_from_this();
    // Builds each end block with a weak reference to the screen, so the operation never keeps the
    // screen alive.
    auto ended = [weak](bool summary) {
        return [weak, summary] {
            if (auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock()))
                self->downloadEnded(summary);
        };
    };
    downloadRef->setFinishedBlock(ended(true));
    // A failed run (the one file did not arrive) ends as a finished one does: its summary.
    downloadRef->setFailedBlock(ended(true));
    downloadRef->setCancelBlock(ended(false));
    downloadRef->startDownload();
}

// Every end leaves edit mode without reloading the grid, then reloads the edited page's data and
// drops the operation; only the failed end adds a failure message.
void MediaLibraryController::handleDeleteAction()
{
    if (!currentTab || !currentTab->mDataSource)
        return;
    deleteRef = DeleteOperation::initWithOperationArray(currentTab->mDataSource->getEditPool(), context());
    deleteRef->setControllerRef(weak_from_this());
    std::weak_ptr<Screen> weak = weak_from_this();
    // The edited page is held weakly, so the reload reaches that page even if the tab changed in
    // the meantime.
    std::weak_ptr<VXGridViewController> page = currentTab;
    auto ended = [weak, page](bool failed) {
        return [weak, page, failed] {
            auto self = std::static_pointer_cast<MediaLibraryController>(weak.lock());
            if (!self)
                return;
            self->setEditMode(false, false);
            if (auto p = page.lock(); p && p->mDataSource)
                p->mDataSource->reloadData();
            self->deleteRef.reset();
            if (failed && !self->lostShown_)
                self->tellFailure(platform::L("operation_failed"));
        };
    };
    deleteRef->setFinishedBlock(ended(false));
    deleteRef->setCancelBlock(ended(false));
    // A one-item deletion that failed: said, and edit mode left, instead of silence.
    deleteRef->setFailedBlock(ended(true));
    deleteRef->startDelete();
}

// ---- Leaving, background, rotation ----

void MediaLibraryController::turnToPreview()
{
    // Guards against a second back tap. The flag is cleared only in viewDidLoad.
    if (clickSaveMark)
        return;
    clickSaveMark = true;
    // Both pages stop updating before the pop. Afterwards the remote image memory and the camera
    // list are cleared.
    for (const std::shared_ptr<VXGridViewController> &page :
         {std::static_pointer_cast<VXGridViewController>(cameraTab), std::static_pointer_cast<VXGridViewController>(localTab)})
        if (page)
            page->stopUpdate = true;
    if (auto *container = cameraContainer())
        container->popViewControllerAnimationType(Transition::Push, Transition::FromRight);
    const std::shared_ptr<const MediaSeams> media = mediaSeamsOf(*context());
    imageCacheOf(*media).clearRemoteMemory();
    cameraListOf(*media).clearData();
}

void MediaLibraryController::cameraLostShown()
{
    // From now on, download summaries and failure alerts are suppressed.
    lostShown_ = true;
    // A page waiting to ask for its list again waits no more: the camera side is closing.
    if (cameraTab)
        cameraTab->cameraLost();
    if (localTab)
        localTab->cameraLost();
}

void MediaLibraryController::applicationEnterBack()
{
    // Passes the current download and delete references, which are empty when no run is in
    // progress.
    resumeEnterBack({downloadRef, deleteRef});
}

void MediaLibraryController::applicationBecomeActive()
{
    resumeBecomeActive(2, {downloadRef, deleteRef});
}

void MediaLibraryController::viewWillTransitionToSize(Size)
{
    if (isViewLoaded())
        layout();
}

void MediaLibraryController::screenRotationAction()
{
    // Any orientation other than portrait counts as landscape, and both pages are told.
    const Window *window = context()->keyWindow();
    const bool landscape = window && window->orientation() != kOrientationPortrait;
    if (isViewLoaded())
        layout();
    if (cameraTab)
        cameraTab->screenOrientationChanged(landscape);
    if (localTab)
        localTab->screenOrientationChanged(landscape);
}

void MediaLibraryController::alertViewClickedButtonAtIndex(Alert &alert, int)
{
    // Only an alert tagged 2 acts, by dismissing the camera container; the alerts raised in this
    // file use tag 0.
    if (alert.tag != 2)
        return;
    if (auto *container = cameraContainer())
        container->dismiss(true);
}

void MediaLibraryController::didReceiveMemoryWarning()
{
    DeviceBaseController::didReceiveMemoryWarning();
    // Besides the base handling, the remote image memory is dropped.
    imageCacheOf(*mediaSeamsOf(*context())).clearRemoteMemory();
}

// ---- Registration ----

void registerMediaLibraryScreens(AppContextRef context)
{
    // Each factory captures the resolved context; the storyboard builds screens from these
    // factories on request.
    context = requireContext(std::move(context));
    Storyboard::registerScreen("Camera", "MediaLibraryController",
                               [context] { return platform::ui::makeScreen<MediaLibraryController>(context); });
    Storyboard::registerScreen("Camera", "CameraMediaBrowser",
                               [context] { return platform::ui::makeScreen<CameraMediaBrowser>(context); });
    Storyboard::registerScreen("Main", "LocalMediaBrowser",
                               [context] { return platform::ui::makeScreen<LocalMediaBrowser>(context); });
    // The pager factory takes no context, only its name.
    Storyboard::registerScreen("Camera", "CameraPageView",
                               [] { return platform::ui::makeScreen<VXPageViewController>("CameraPageView"); });
    // New album pages are marked for re-update from the start.
    Storyboard::registerScreen("Camera", "LocalGrid", [context] {
        auto page = platform::ui::makeScreen<LocalGridController>(context);
        page->setReUpdate(true);
        return page;
    });
}

}  // namespace tavrix
