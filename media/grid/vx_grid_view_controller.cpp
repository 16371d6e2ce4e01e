// The date-sectioned media grid and its album page.
#include <media/grid/vx_grid_view_controller.h>

#include "grid/media_cell.h"
#include <media/lists/camera_media_manager.h>
#include <media/lists/local_media_manager.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>

#include <tavrix_app/camera_screens/device_base_controller.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

#include <algorithm>

namespace tavrix {
using namespace platform::ui;

// ---- SectionTitleView ----

SectionTitleView::SectionTitleView(std::string id) : View(std::move(id), makeRect(0, 0, 375, 30))
{
    setBackgroundColor({0.1, 0.1, 0.12, 1});
    // The label fills the header's 30-point height and is inset 10 points on each side of the
    // 375-point width (10 + 355 + 10).
    sectionName = std::make_shared<Label>(this->id() + ".name", makeRect(10, 0, 355, 30));
    sectionName->fontSize = 14;
    sectionName->textColor = {0.85, 0.85, 0.88, 1};
    addSubview(sectionName);
}

// ---- VXGridViewController ----

VXGridViewController::VXGridViewController(std::string id, AppContextRef context)
    : Screen(std::move(id)), context_(requireContext(std::move(context)))
{
}

// Falls back to 375 x 667 while there is no key window, so layout and cell sizes still get numbers
// before any window exists.
Size VXGridViewController::mainScreenSize() const
{
    if (Window *window = context_->keyWindow())
        return window->size();
    return {375, 667};
}

// Builds the grid, spinner and label only when they are not already set, then sizes them from the
// screen. The spinner is added last so it draws above the grid and the label. It is 36 x 36 and
// centred: for 375 x 667 its origin is (169.5, 315.5).
void VXGridViewController::loadView()
{
    const Size size = mainScreenSize();
    auto root = std::make_shared<View>(screenId(), Rect{{0, 0}, size});
    root->setBackgroundColor({0.04, 0.04, 0.05, 1});
    if (!baseCollectionView)
        baseCollectionView = std::make_shared<Grid>("mCollectionView");
    if (!baseLoadingBar)
        baseLoadingBar = std::make_shared<Spinner>("mLoadingBar");
    if (!noFile)
        noFile = std::make_shared<Label>("mNoFile");
    baseCollectionView->setFrame(Rect{{0, 0}, size});
    baseLoadingBar->setFrame(makeRect(size.width / 2 - 18, size.height / 2 - 18, 36, 36));
    baseLoadingBar->white = true;
    noFile->setFrame(makeRect(20, size.height / 2 - 20, size.width - 40, 40));
    noFile->alignment = TextAlignment::Center;
    noFile->textColor = {0.7, 0.7, 0.72, 1};
    noFile->setHidden(true);
    root->addSubview(baseCollectionView);
    root->addSubview(noFile);
    root->addSubview(baseLoadingBar);
    setView(root);
}

VXGridViewController::~VXGridViewController()
{
    // The loads still queued hold the grid's loads (and through them their queue): nobody shows
    // their pictures now.
    if (albumLoads_)
        albumLoads_->queue->dropQueued();
}

// Subclasses set mDataSource before calling this. A single AlbumLoads is made here and shared by
// every cell the grid's factory creates. Each grid callback holds the screen only weakly, so the
// grid does not keep the screen alive. Once the screen is gone or has no data source, the
// callbacks return 0, an empty title or null.
void VXGridViewController::viewDidLoad()
{
    noFile->text = platform::L("no_file");
    Window *window = context_->keyWindow();
    // Sets cellSize from the current orientation before any cell is registered or made; with no
    // window the screen counts as portrait.
    screenOrientationChanged(window && window->orientation() != kOrientationPortrait);
    Grid &grid = *baseCollectionView;
    grid.registerHeader(kHeaderIdentifier, [] { return std::make_shared<SectionTitleView>(); });
    // The grid's thumbnails ask the window this screen is shown in for their frames.
    albumLoads_ = std::make_shared<AlbumLoads>([context = context_] { return context->keyWindow(); });
    grid.registerCell(kMediaCellIdentifier,
                      [loads = albumLoads_, context = context_] { return std::make_shared<MediaCell>(loads, context); });
    grid.headerHeight = 30;
    grid.sectionInsets = {2, 1, 2, 1};
    grid.lineSpacing = 1;
    std::weak_ptr<Screen> weak = weak_from_this();
    auto self = [weak] { return std::static_pointer_cast<VXGridViewController>(weak.lock()); };
    grid.numberOfSections = [self] {
        auto s = self();
        return s && s->mDataSource ? static_cast<int>(s->mDataSource->getGroupCount()) : 0;
    };
    grid.itemsInSection = [self](int section) {
        auto s = self();
        return s && s->mDataSource ? static_cast<int>(s->mDataSource->getMediaCountBySection(std::uint64_t(section))) : 0;
    };
    grid.sectionTitle = [self](int section) {
        auto s = self();
        return s && s->mDataSource ? s->mDataSource->getMediaSetDateBySection(std::uint64_t(section)) : std::string();
    };
    grid.cellForItem = [self](int section, int item) {
        auto s = self();
        return s ? s->cellForItem(section, item) : nullptr;
    };
    grid.headerForSection = [self](int section) {
        auto s = self();
        return s ? s->headerForSection(section) : nullptr;
    };
    grid.didSelect = [self](int section, int item) {
        if (auto s = self())
            s->didSelectItem(section, item);
    };
    // Only lists of more than 100 items count as scrolling. While scrolling, cellForItem
    // configures camera cells without starting a fetch.
    grid.willBeginDragging = [self] {
        auto s = self();
        if (s && s->mDataSource && s->mDataSource->getMediaCount() > 100)
            s->isScrolling = true;
    };
    // When the drag ends in a deceleration, didEndDecelerating calls scrollingStopped instead.
    grid.didEndDragging = [self](bool decelerate) {
        if (auto s = self(); s && !decelerate)
            s->scrollingStopped();
    };
    grid.didEndDecelerating = [self] {
        if (auto s = self())
            s->scrollingStopped();
    };
}

// Uses the same 100-item threshold as willBeginDragging. The reload configures the visible cells
// again with isScrolling false, so their camera fetches start; a hidden screen (stopUpdate) skips
// it.
void VXGridViewController::scrollingStopped()
{
    if (!mDataSource || mDataSource->getMediaCount() <= 100)
        return;
    isScrolling = false;
    if (!stopUpdate)
        baseCollectionView->reloadData();
}

// Registers this screen as the data source's change listener; the dynamic cast gives null when the
// screen is not an IDataSourceChange. updateData then either refetches or redraws.
void VXGridViewController::viewDidAppear(bool)
{
    isViewShowed = true;
    stopUpdate = false;
    if (mDataSource)
        mDataSource->setOnDataSourceChange(std::dynamic_pointer_cast<IDataSourceChange>(shared_from_this()));
    updateData();
}

// Unregisters the listener. stopUpdate makes later notifications, header titles and cell
// configuration do nothing until the next appearance.
void VXGridViewController::viewDidDisappear(bool)
{
    isViewShowed = false;
    stopUpdate = true;
    if (mDataSource)
        mDataSource->setOnDataSourceChange(nullptr);
}

// With reUpdate() set, asks the data source to reload and returns; the list arrives later through
// notifyDataSourceChange or notifyLoadFailed. The spinner runs only while no group is known yet.
// Without reUpdate() the grid just redraws from the current data. Edit mode blocks a refetch.
void VXGridViewController::updateData()
{
    if (!isViewLoaded())
        return;
    if (reUpdate()) {
        if (!mDataSource || isEditModeOn)
            return;
        if (mDataSource->getGroupCount() == 0)
            baseLoadingBar->startAnimating();
        else
            baseLoadingBar->stopAnimating();
        noFile->setHidden(true);
        mDataSource->reloadData();
        return;
    }
    baseCollectionView->reloadData();
}

bool VXGridViewController::isAllowedChange() { return !isEditModeOn && isViewShowed; }

// An empty result leaves reUpdate_ set, so the next updateData asks again. The "no file" label
// shows only for zero groups.
void VXGridViewController::notifyDataSourceChange()
{
    if (stopUpdate || !isViewLoaded())
        return;
    const std::uint64_t groups = mDataSource ? mDataSource->getGroupCount() : 0;
    reUpdate_ = groups == 0;
    noFile->setHidden(groups != 0);
    baseCollectionView->reloadData();
    // The visible cells are made now, so their thumbnail loads start as the list comes rather
    // than at the next frame's layout; that frame, asked for here, then draws them.
    baseCollectionView->layoutVisible();
    baseLoadingBar->stopAnimating();
    if (platform::ui::Window *window = context_->keyWindow())
        window->requestDraw();
}

// The next updateData asks for the list again, and the grid keeps whatever it already shows.
void VXGridViewController::notifyLoadFailed(bool)
{
    if (stopUpdate || !isViewLoaded())
        return;
    // What is shown stays; only an empty card earns the "no files" label.
    reUpdate_ = true;
    noFile->setHidden(true);
    baseLoadingBar->stopAnimating();
    if (platform::ui::Window *window = context_->keyWindow())
        window->requestDraw();
}

void VXGridViewController::mediaClick(const MediaPtr &item)
{
    if (mDataSource)
        mDataSource->setSelected(item);
}

void VXGridViewController::selectFeedback(std::uint64_t) {}

bool VXGridViewController::isSelectedEmpty() { return !mDataSource || mDataSource->getEditPool().empty(); }

// Cells are 2:1, like the 320 x 160 thumbnails. On a 375 x 667 screen, portrait gives width (375 -
// 3) * 0.5 = 186, so cells are 186 x 93 in two columns. Landscape gives (667 - 5) / 3 ≈ 220.7, so
// cells are about 220.7 x 110.3 in three columns.
void VXGridViewController::screenOrientationChanged(bool landscape)
{
    const Size screen = mainScreenSize();
    const double longer = std::max(screen.width, screen.height), shorter = std::min(screen.width, screen.height);
    const double width = landscape ? (longer - 5) / 3 : (shorter - 3) * 0.5;
    cellSize = {width, width * 0.5};
    if (baseCollectionView) {
        baseCollectionView->cellSize = cellSize;
        if (isViewLoaded())
            baseCollectionView->setFrame(view()->bounds());
        baseCollectionView->reloadData();
    }
}

// Returns null when the grid gives no reusable header. The title stays empty while the screen is
// hidden or has no data source.
std::shared_ptr<View> VXGridViewController::headerForSection(int section)
{
    auto header = std::static_pointer_cast<SectionTitleView>(baseCollectionView->dequeueHeader(kHeaderIdentifier));
    if (!header)
        return nullptr;
    header->setId("SectionTitleView." + std::to_string(section));
    header->sectionName->text = stopUpdate || !mDataSource ? "" : mDataSource->getMediaSetDateBySection(std::uint64_t(section));
    return header;
}

// The cell comes back unconfigured when the screen is hidden, there is no data source, or no media
// sits at the position. Note the argument order of getMediaByPosition: item first, then section.
// Album items always load their thumbnails; camera items fetch only when the list is not
// scrolling.
std::shared_ptr<View> VXGridViewController::cellForItem(int section, int item)
{
    auto cell = std::static_pointer_cast<MediaCell>(baseCollectionView->dequeueCell(kMediaCellIdentifier));
    if (!cell || stopUpdate || !mDataSource)
        return cell;
    MediaPtr media = mDataSource->getMediaByPosition(std::uint64_t(item), std::uint64_t(section));
    if (!media)
        return cell;
    cell->setId("MediaCell." + std::to_string(section) + "." + std::to_string(item));
    cell->setFrame(Rect{{0, 0}, cellSize});
    cell->isEditModeOn = isEditModeOn;
    if (auto local = std::dynamic_pointer_cast<LocalMedia>(media))
        cell->setLocalViewData(local, cellSize);
    else if (auto camera = std::dynamic_pointer_cast<CameraMedia>(media))
        cell->setViewData(camera, !isScrolling);
    return cell;
}

// In edit mode the tap toggles the item in the edit pool. selectFeedback gets the count returned,
// and the reload redraws every check mark. Outside edit mode the tap goes to mediaClick.
void VXGridViewController::didSelectItem(int section, int item)
{
    if (!mDataSource)
        return;
    MediaPtr media = mDataSource->getMediaByPosition(std::uint64_t(item), std::uint64_t(section));
    if (!media)
        return;
    if (isEditModeOn) {
        selectFeedback(mDataSource->changeEditPool(media));
        baseCollectionView->reloadData();
    } else {
        mediaClick(media);
    }
}

// ---- Library pages ----

LibraryGridPage::LibraryGridPage(std::string id, std::string browserStoryboard, std::string browserId,
                                 AppContextRef context)
    : VXGridViewController(std::move(id), std::move(context)),
      browserStoryboard_(std::move(browserStoryboard)),
      browserId_(std::move(browserId))
{
}

// Tells a parent that is a PageShownTarget that this page was shown; other parents are not told.
void LibraryGridPage::viewDidAppear(bool animated)
{
    VXGridViewController::viewDidAppear(animated);
    if (auto target = std::dynamic_pointer_cast<PageShownTarget>(parentController.lock()))
        target->pageDidShow(*this);
}

// The base marks the item as selected first. If the viewer cannot be made or the parent is gone,
// the selection stays but nothing is presented.
void LibraryGridPage::mediaClick(const MediaPtr &item)
{
    VXGridViewController::mediaClick(item);
    auto viewer = Storyboard::instantiate(browserStoryboard_, browserId_);
    auto parent = parentController.lock();
    if (!viewer || !parent)
        return;
    if (auto target = std::dynamic_pointer_cast<RenderTypeTarget>(viewer))
        target->setRenderType(RenderTypeImage);
    parent->present(viewer, true);
}

void LibraryGridPage::viewDidDisappear(bool animated)
{
    VXGridViewController::viewDidDisappear(animated);
    // The next appearance asks for the list again (reUpdate stays set after a failure).
    stopAsking();
    refusals_ = 0;
}

// The same hidden-or-unloaded check as the base keeps hidden pages from touching the retry state.
// A list that arrived ends any retry round and clears the refusal count.
void LibraryGridPage::notifyDataSourceChange()
{
    VXGridViewController::notifyDataSourceChange();
    if (stopUpdate || !isViewLoaded())
        return;
    stopAsking();
    refusals_ = 0;
}

// shown is read before the base call, which acts only when the page is visible and loaded. A
// camera that did not answer means waiting, then asking again. A camera that answered counts as a
// refusal. Worked case: refusals_ 0 becomes 1, which is under 2, so the page asks again at once;
// the next refusal makes it 2, so asking stops, the count resets and the parent shows one alert.
void LibraryGridPage::notifyLoadFailed(bool cameraAnswered)
{
    const bool shown = !stopUpdate && isViewLoaded();
    VXGridViewController::notifyLoadFailed(cameraAnswered);
    if (!shown || cameraLost_ || isEditModeOn)
        return;
    if (!cameraAnswered) {
        // A camera that went silent for a moment (or is going for good, which the camera side's
        // connection watch says): the page waits and asks again once it answers.
        refusals_ = 0;
        askAgainLater();
        return;
    }
    if (++refusals_ < 2) {
        // The camera answers now, though the listing failed: it may have come back between
        // the two questions. Asked once more before anything is said.
        askAgainNow();
        return;
    }
    // Refused again: asking more would be refused the same way. Said once; the next
    // appearance asks again.
    stopAsking();
    refusals_ = 0;
    if (auto parent = std::dynamic_pointer_cast<DeviceBaseController>(parentController.lock()))
        parent->showAlertView(platform::L("operation_failed"), 0);
}

// Nothing shown here clears cameraLost_, so every later round fails stillAsking and no further
// retry or alert happens.
void LibraryGridPage::cameraLost()
{
    cameraLost_ = true;
    stopAsking();
}

// Bumping askRound_ makes every pending delayed step, which captured an older round, stop at its
// stillAsking check. The spinner is stopped only if a retry of this page was running.
void LibraryGridPage::stopAsking()
{
    ++askRound_;
    if (asking_ && baseLoadingBar)
        baseLoadingBar->stopAnimating();
    asking_ = false;
}

// A step goes on only when it belongs to the latest round and the page is loaded, showing, not in
// edit mode, and the camera is not lost.
bool LibraryGridPage::stillAsking(std::uint64_t round) const
{
    return round == askRound_ && isViewLoaded() && isViewShowed && !stopUpdate && !cameraLost_ && !isEditModeOn;
}

// Starts a new round, which supersedes any waiting askAgainLater step, then reloads the list; the
// answer comes back through notifyDataSourceChange or notifyLoadFailed.
void LibraryGridPage::askAgainNow()
{
    const std::uint64_t round = ++askRound_;
    asking_ = true;
    baseLoadingBar->startAnimating();
    if (stillAsking(round) && mDataSource)
        mDataSource->reloadData();
}

// Every kAskAgainSeconds the page probes whether the camera answers. The probe runs on a global
// queue because answers() may block, and it reports back on the main queue. If the camera answers,
// the page asks now; if not, it schedules another wait. This loops until the camera answers or a
// newer round, a disappearance, edit mode or a lost camera ends it.
void LibraryGridPage::askAgainLater()
{
    const std::uint64_t round = ++askRound_;
    asking_ = true;
    baseLoadingBar->startAnimating();
    std::weak_ptr<Screen> weak = weak_from_this();
    auto page = [weak] { return std::static_pointer_cast<LibraryGridPage>(weak.lock()); };
    // The delayed step holds nothing but the page, weakly: a queue that is dropped with it
    // waiting frees everything.
    context_->mainQueue()->postAfter(platform::seconds(kAskAgainSeconds), [page, round] {
        auto self = page();
        if (!self || !self->stillAsking(round))
            return;
        // The main queue is taken here on the main thread so the background probe can post back
        // without touching the page.
        const std::shared_ptr<platform::MainQueue> main = self->context_->mainQueue();
        // The same small question the list asks after a failed listing, on the same source.
        std::shared_ptr<CameraFileSource> source = mediaSeamsOf(*self->context_)->cameraFileSource;
        if (!source) {
            self->askAgainNow();  // no camera: the list comes empty at once
            return;
        }
        self->context_->globalQueues()->async(platform::QueuePriority::Default, [page, round, main, source] {
            const bool answers = source->answers();
            main->post([page, round, answers] {
                auto self = page();
                if (!self || !self->stillAsking(round))
                    return;
                if (answers)
                    self->askAgainNow();
                else
                    self->askAgainLater();
            });
        });
    });
}

// Passes the parent the returned selection count and the total media count, which is 0 without a
// data source.
void LibraryGridPage::selectFeedback(std::uint64_t count)
{
    if (auto target = std::dynamic_pointer_cast<SelectFeedbackTarget>(parentController.lock()))
        target->selectFeedback(count, mDataSource ? mDataSource->getMediaCount() : 0);
}

LocalGridController::LocalGridController(AppContextRef context)
    : LibraryGridPage("LocalGrid", "Main", "LocalMediaBrowser", std::move(context))
{
}

// The album list is assigned before the base viewDidLoad installs the grid callbacks that read it.
void LocalGridController::viewDidLoad()
{
    mDataSource = &albumListOf(*mediaSeamsOf(*context_));
    VXGridViewController::viewDidLoad();
}

CameraGridController::CameraGridController(AppContextRef context)
    : LibraryGridPage("CameraGrid", "Camera", "CameraMediaBrowser", std::move(context))
{
}

// The camera list is assigned before the grid callbacks that read it are installed, as for the
// album page.
void CameraGridController::viewDidLoad()
{
    mDataSource = &cameraListOf(*mediaSeamsOf(*context_));
    VXGridViewController::viewDidLoad();
}

// The factories capture the context that every page and cell needs. A page made through the
// storyboard starts with reUpdate set, so its first updateData asks for the list. A MediaCell made
// from the nib belongs to no grid, so its album loads ask no window for frames.
void registerMediaScreens(AppContextRef context)
{
    context = requireContext(std::move(context));
    // Shown on its own, the page is asked to load its list as its container would ask.
    Storyboard::registerScreen("Main", "LocalGrid", [context] {
        auto page = platform::ui::makeScreen<LocalGridController>(context);
        page->setReUpdate(true);
        return page;
    });
    Storyboard::registerScreen("Camera", "CameraGrid", [context] {
        auto page = platform::ui::makeScreen<CameraGridController>(context);
        page->setReUpdate(true);
        return page;
    });
    Storyboard::registerNib("MediaCell", [context] { return std::make_shared<MediaCell>("MediaCell", context); });
    Storyboard::registerNib("SectionTitleView", [] { return std::make_shared<SectionTitleView>(); });
}

}  // namespace tavrix
