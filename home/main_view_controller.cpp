/*
 * Builds the home screen on top of the grid controller. loadView lays out four pieces: a normal
 * top bar (title, settings, edit), an edit bar (cancel, selection count, select-all toggle), a
 * bottom edit toolbar (delete, share) and the camera button. setEditMode swaps which of them are
 * visible. viewDidLoad points the grid at the album list from the context's media seams and fits
 * it between the bars. A delete goes through a tag-0 confirmation sheet and then a job made by the
 * app seams, held in deleteJob_ until one of its end blocks leaves edit mode and reloads the list;
 * a share passes the selected local files' URLs to the seams' share sheet.
 */
#include <home/main_view_controller.h>

#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <media/operations/delete_operation.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/seams.h>
#include <tavrix_app/shell/utils.h>
#include <tavrix_app/stats/device_info_sender.h>

#include <platform/log.h>
#include <platform/strings.h>

#include <algorithm>

namespace tavrix {
using namespace platform::ui;

namespace {

constexpr double kStatusBar = 20;  // the bars start below the status bar
constexpr double kBarHeight = 44;
constexpr double kBottomStrip = 72;  // the camera button's strip (and the edit tools'), clear of the grid

// Every bar button is bold; `image` is left empty for buttons that show only their title.
std::shared_ptr<Button> barButton(const std::string &id, Rect frame, const std::string &title,
                                  const std::string &image = "")
{
    auto button = std::make_shared<Button>(id, frame);
    button->title = title;
    button->imageName = image;
    button->bold = true;
    return button;
}

// Formats the selection, e.g. 3 chosen of 12 gives "3/12".
std::string countText(std::uint64_t selected, std::uint64_t total)
{
    return std::to_string(selected) + "/" + std::to_string(total);
}

}  // namespace

void MainViewController::loadView()
{
    VXGridViewController::loadView();
    View &root = *view();
    const Size size = root.bounds().size;
    root.setBackgroundColor(Color{0, 0, 0, 0});
    root.setBackgroundImage("app_main_bg");
    baseCollectionView->setBackgroundColor(Color{0, 0, 0, 0});

    // Tap handlers hold only a weak pointer, so the closures stored in the screen's own buttons
    // don't keep the screen alive; a tap after it is gone does nothing.
    std::weak_ptr<Screen> weak = weak_from_this();
    // Turns a member function pointer into a tap handler, e.g.
    // on(&MainViewController::settingAction) calls settingAction on the live screen.
    auto on = [weak](void (MainViewController::*action)()) {
        return [weak, action] {
            if (auto self = std::static_pointer_cast<MainViewController>(weak.lock()))
                ((*self).*action)();
        };
    };

    // The normal top bar is 64 high (20 + 44); the title is inset 90 on each side so it clears the
    // 80-wide settings and edit buttons.
    toplayout = std::make_shared<View>("home_toplayout", makeRect(0, 0, size.width, kStatusBar + kBarHeight));
    toplayout->setBackgroundColor(Color{0, 0, 0, 0.35});
    mTitlelabel = std::make_shared<Label>("home_title", makeRect(90, kStatusBar, size.width - 180, kBarHeight));
    mTitlelabel->textColor = Color::white();
    mTitlelabel->alignment = TextAlignment::Center;
    mTitlelabel->bold = true;
    toplayout->addSubview(mTitlelabel);
    settingBtn = barButton("home_setting", makeRect(4, kStatusBar + 4, 80, 36), platform::L("app_setting"));
    settingBtn->addTap(on(&MainViewController::settingAction));
    toplayout->addSubview(settingBtn);
    editBtn = barButton("home_edit", makeRect(size.width - 84, kStatusBar + 4, 80, 36), platform::L("edit_string"));
    editBtn->addTap(on(&MainViewController::onStartEditMode));
    toplayout->addSubview(editBtn);
    root.addSubview(toplayout);

    // The edit bar takes the same frame as the normal top bar and starts hidden; setEditMode shows
    // exactly one of the two.
    topToolBar = std::make_shared<View>("home_edit_bar", makeRect(0, 0, size.width, kStatusBar + kBarHeight));
    topToolBar->setBackgroundColor(Color{0, 0, 0, 0.6});
    cancelEditBtn = barButton("home_edit_cancel", makeRect(4, kStatusBar + 4, 80, 36), platform::L("cancel_string"));
    cancelEditBtn->addTap(on(&MainViewController::onCancelEditMode));
    topToolBar->addSubview(cancelEditBtn);
    chooseCountLabel = std::make_shared<Label>("home_choose_count", makeRect(90, kStatusBar, size.width - 180, kBarHeight));
    chooseCountLabel->textColor = Color::white();
    chooseCountLabel->alignment = TextAlignment::Center;
    topToolBar->addSubview(chooseCountLabel);
    selectAllBtn = barButton("home_select_all", makeRect(size.width - 94, kStatusBar + 4, 90, 36), platform::L("select_all"));
    // onAllToggle and selectFeedback keep this toggle's selected state in step with the list's
    // selection.
    selectAllBtn->toggle = true;
    selectAllBtn->addTap(on(&MainViewController::onAllToggle));
    topToolBar->addSubview(selectAllBtn);
    topToolBar->setHidden(true);
    root.addSubview(topToolBar);

    // The edit tools fill the 72-high bottom strip, with delete and share centred on its first and
    // third quarters: at width 320, delete starts at x 30 and share at x 190.
    bottomToolBar = std::make_shared<View>("home_edit_tools", makeRect(0, size.height - kBottomStrip, size.width, kBottomStrip));
    bottomToolBar->setBackgroundColor(Color{0, 0, 0, 0.6});
    deleteBtn = barButton("home_delete", makeRect(size.width / 4 - 50, 16, 100, 40), platform::L("delete_string"));
    deleteBtn->addTap(on(&MainViewController::onEditDeleteAction));
    bottomToolBar->addSubview(deleteBtn);
    shareBtn = barButton("home_share", makeRect(size.width * 3 / 4 - 50, 16, 100, 40), platform::L("share_string"));
    shareBtn->addTap(on(&MainViewController::onEditShareAction));
    bottomToolBar->addSubview(shareBtn);
    bottomToolBar->setHidden(true);
    root.addSubview(bottomToolBar);

    // In the bottom strip: the way to the camera side.
    cameraBtn = barButton("home_camera", makeRect(size.width / 2 - 70, size.height - 60, 140, 48),
                          platform::L("camera_button"));
    cameraBtn->setBackgroundColor(Color{0, 0, 0, 0.35});
    // Half the 48 height, so the button is drawn as a pill.
    cameraBtn->layer().cornerRadius = 24;
    cameraBtn->addTap(on(&MainViewController::onTakeAction));
    // It belongs to the normal state: it hides with the top bar in edit mode.
    root.addSubview(cameraBtn);
}

void MainViewController::viewDidLoad()
{
    // mDataSource points into the album list held by the context's media seams; this screen
    // doesn't own it.
    mDataSource = &albumListOf(*mediaSeamsOf(*context_));
    VXGridViewController::viewDidLoad();
    const Size size = view()->bounds().size;
    // Two columns across the narrower side, with 3 points left between them, and each cell half as
    // tall as it is wide: a 320-wide portrait view gives 158.5 by 79.25.
    const double width = (std::min(size.width, size.height) - 3) / 2;
    cellSize = {width, width / 2};
    baseCollectionView->cellSize = cellSize;
    // The grid fills the view between the top bar and the bottom strip (the base sizes it to the
    // whole view).
    baseCollectionView->setFrame(
        makeRect(0, kStatusBar + kBarHeight, size.width, size.height - kStatusBar - kBarHeight - kBottomStrip));
    DeviceInfoSender(context_).autoSend();
    mTitlelabel->text = platform::L("app_name");
    // The navigation title copies the label, so both show the localised app name.
    navigationItem().title = mTitlelabel->text;
}

void MainViewController::viewWillAppear(bool animated)
{
    VXGridViewController::viewWillAppear(animated);
    setReUpdate(true);
}

void MainViewController::mediaClick(const MediaPtr &item)
{
    // The base's handling runs first; the viewer is then put in image rendering only if the made
    // screen supports setting a render type.
    VXGridViewController::mediaClick(item);
    auto viewer = Storyboard::instantiate("Main", "LocalMediaBrowser");
    if (!viewer)
        return;  // logged by the registry
    if (auto target = std::dynamic_pointer_cast<RenderTypeTarget>(viewer))
        target->setRenderType(RenderTypeImage);
    present(viewer, true);
}

void MainViewController::onTakeAction()
{
    if (auto camera = Storyboard::instantiateInitial("Camera"))
        present(camera, true);
}

void MainViewController::settingAction()
{
    // Nothing happens when the screen is in no navigation container or the AppSetting screen can't
    // be made.
    if (NavigationContainer *container = navigationContainer())
        if (auto settings = Storyboard::instantiate("Main", "AppSetting"))
            container->pushScreen(settings, true);
}

// `needReload` lets a caller skip the grid reload, as the delete job's end handler does before it
// reloads the data source itself.
void MainViewController::setEditMode(bool edit, bool needReload)
{
    topToolBar->setHidden(!edit);
    toplayout->setHidden(edit);
    cameraBtn->setHidden(edit);
    bottomToolBar->setHidden(!edit);
    isEditModeOn = edit;
    if (needReload)
        baseCollectionView->reloadData();
}

void MainViewController::showCount(std::uint64_t selected)
{
    // With no data source the total reads as 0.
    chooseCountLabel->text = countText(selected, mDataSource ? mDataSource->getMediaCount() : 0);
}

void MainViewController::onStartEditMode()
{
    selectAllBtn->selected = false;
    // Edit mode only opens when the album has items; otherwise a toast says there is nothing to
    // edit.
    if (mDataSource && mDataSource->getMediaCount() > 0) {
        setEditMode(true, true);
        showCount(0);
    } else {
        CustomToast::showWithText(context_, platform::L("no_file_to_edit"));
    }
}

void MainViewController::onCancelEditMode()
{
    // Leaving edit mode clears every selection, so the next edit starts with none.
    setEditMode(false, true);
    if (mDataSource)
        mDataSource->setAllSelected(false);
}

void MainViewController::onAllToggle()
{
    // Flips select-all; the count then shows the edit pool's new size rather than assuming all or
    // none.
    const bool all = !selectAllBtn->selected;
    if (mDataSource)
        mDataSource->setAllSelected(all);
    selectAllBtn->selected = all;
    showCount(mDataSource ? mDataSource->getEditPool().size() : 0);
    baseCollectionView->reloadData();
}

void MainViewController::selectFeedback(std::uint64_t count)
{
    const std::uint64_t total = mDataSource ? mDataSource->getMediaCount() : 0;
    // The toggle reads as selected only when the count equals the total, which also holds for 0 of
    // 0.
    selectAllBtn->selected = count == total;
    showCount(count);
}

void MainViewController::onEditDeleteAction()
{
    // With nothing selected, a toast asks the user to choose files and no sheet is shown.
    if (isSelectedEmpty()) {
        CustomToast::showWithText(context_, platform::L("please_choose_files"));
        return;
    }
    // Every "%d" becomes the count as text: the translation may hold it more than once.
    // One file reads in the singular; a translation without the singular text keeps the plural.
    const std::size_t selected = mDataSource->getEditPool().size();
    std::string message = selected == 1 && platform::hasString("confirm_delete_one_str")
                              ? platform::L("confirm_delete_one_str")
                              : platform::L("confirm_delete_format_str");
    const std::string count = std::to_string(selected);
    // Each search resumes after the count just inserted, so those digits are never rescanned:
    // "Delete %d of %d?" with 3 selected becomes "Delete 3 of 3?".
    for (std::size_t at = message.find("%d"); at != std::string::npos; at = message.find("%d", at + count.size()))
        message.replace(at, 2, count);
    // Tag 0 marks this sheet as the delete confirmation that actionSheetClicked acts on.
    showActionSheet(message, platform::L("cancel_string"), platform::L("start_delete"), 0);
}

void MainViewController::showActionSheet(const std::string &title, const std::string &cancelTitle,
                                         const std::string &destructiveTitle, int tag)
{
    actionSheet_ = std::make_shared<ActionSheet>(title, cancelTitle, destructiveTitle, std::vector<std::string>{});
    actionSheet_->tag = tag;
    std::weak_ptr<Screen> weak = weak_from_this();
    actionSheet_->onClick = [weak](ActionSheet &, int index) {
        if (auto self = std::static_pointer_cast<MainViewController>(weak.lock()))
            self->actionSheetClicked(index);
    };
    actionSheet_->show();
}

void MainViewController::actionSheetClicked(int index)
{
    // Taking the sheet out drops the screen's reference to it whatever was pressed; only the
    // destructive button of a tag-0 sheet starts the delete.
    auto sheet = std::move(actionSheet_);
    actionSheet_.reset();
    if (sheet && sheet->tag == 0 && index == sheet->destructiveIndex())
        handleDeleteAction();
}

void MainViewController::handleDeleteAction()
{
    if (!mDataSource)
        return;
    // The job works on the list's live edit pool and is given this screen to place its progress
    // over.
    auto job = seams_->makeDeleteOperation(mDataSource->getEditPool(), shared_from_this(), context_);
    if (!job) {
        platform::logLine("home: no delete job available");
        return;
    }
    std::weak_ptr<Screen> weak = weak_from_this();
    // One handler serves finished, cancelled and failed: it leaves edit mode without a grid
    // reload, reloads the data source instead and releases the job. Its weak pointer keeps the
    // job's blocks from holding the screen.
    auto ended = [weak] {
        auto self = std::static_pointer_cast<MainViewController>(weak.lock());
        if (!self)
            return;
        self->setEditMode(false, false);
        if (self->mDataSource)
            self->mDataSource->reloadData();
        self->deleteJob_.reset();
    };
    job->setFinishedBlock(ended);
    job->setCancelBlock(ended);
    job->setFailedBlock(ended);
    // The job is stored before startDelete because it may report its end inside that call, as
    // AlbumDeleteOperation does for an empty pool; the end handler's reset must then find it.
    deleteJob_ = job;
    job->startDelete();
}

void MainViewController::onEditShareAction()
{
    if (isSelectedEmpty()) {
        CustomToast::showWithText(context_, platform::L("please_choose_files"));
        return;
    }
    std::vector<std::string> urls;
    // Only local media have a file path to share; other selected items are left out.
    for (const MediaPtr &item : mDataSource->getEditPool().snapshot())
        if (auto local = std::dynamic_pointer_cast<LocalMedia>(item))
            urls.push_back(fileUrlOfPath(local->asset().path.string()));
    std::weak_ptr<Screen> weak = weak_from_this();
    seams_->presentShareSheet(
        urls,
        [weak] {
            if (auto self = std::static_pointer_cast<MainViewController>(weak.lock()))
                self->onCancelEditMode();
        },
        shareBtn);
}

void MainViewController::handleAccessAlbumFailed()
{
    // An alert with no title and a single confirm button.
    auto alert = std::make_shared<Alert>("", platform::L("ablum_authorized_denied"), platform::L("confirm"),
                                         std::vector<std::string>{});
    alert->show();
}

void registerHomeScreens(AppContextRef context)
{
    context = requireContext(std::move(context));
    // Each call of the factory makes a new navigation controller holding a fresh home screen built
    // with the checked context.
    Storyboard::registerScreen("Main", "HomeNavigation", [context] {
        return platform::ui::makeScreen<VXNavigationController>("HomeNavigation",
                                                                platform::ui::makeScreen<MainViewController>(context));
    });
    // Makes HomeNavigation the screen that instantiateInitial("Main") yields.
    Storyboard::setInitial("Main", "HomeNavigation");
}

}  // namespace tavrix
