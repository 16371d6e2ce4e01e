// The browsers' common screen: bars, paging and the confirmation sheets.
#include <media/browser/media_browser.h>

#include "operations/operation_support.h"

#include <platform/strings.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <algorithm>
#include <utility>

namespace tavrix {
using namespace platform::ui;

namespace {

// Every bar button shares one look: 14-point bold title, rounded 6-point corners and a 1-point
// white border at 70% opacity; callers pass an empty frame and layoutBars places it later.
std::shared_ptr<Button> barButton(const std::string &id, const std::string &title, Rect frame)
{
    auto b = std::make_shared<Button>(id, frame);
    b->title = title;
    b->fontSize = 14;
    b->bold = true;
    b->layer().cornerRadius = 6;
    b->layer().borderWidth = 1;
    b->layer().borderColor = Color{1, 1, 1, 0.7};
    return b;
}

// Room a bar button keeps between its title and its border on either side.
constexpr double kTitleInset = 5;

// The width a bar button needs for its title, the inset included.
double titleRoom(TextMeasurer &measurer, const Button &button)
{
    const Size text = measurer.measure(button.title, button.fontSize, button.bold, 1e6);
    return text.width + 2 * kTitleInset;
}

// Widths for buttons side by side in `total` points, each with 2 points of margin a side: equal
// shares when every title has room in one, else each button its title's room and the rest shared
// out evenly (shrunk alike when even that does not fit).
std::vector<double> shareWidths(TextMeasurer &measurer, const std::vector<std::shared_ptr<View>> &buttons,
                                double total)
{
    // Example: 4 buttons in 400 points start at 96 each. Titles needing 60, 60, 60 and 120 do not
    // fit, since 120 > 96. Then sum = 300 + 16 = 316 and extra = (400 − 316) / 4 = 21, giving 81,
    // 81, 81 and 141, which fill exactly 400 with their margins.
    const std::size_t n = buttons.size();
    std::vector<double> widths(n, n ? total / double(n) - 4 : 0);
    std::vector<double> needed(n, 0);
    double sum = 0;
    bool fits = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (const auto *button = dynamic_cast<const Button *>(buttons[i].get()))
            needed[i] = titleRoom(measurer, *button);
        sum += needed[i] + 4;
        fits = fits && needed[i] <= widths[i];
    }
    // With no buttons, or none holding a Button, sum stays 0: the equal shares are returned, and
    // the divisions below never run with n or sum at zero.
    if (fits || sum <= 0)
        return widths;
    const double extra = (total - sum) / double(n);
    for (std::size_t i = 0; i < n; ++i)
        widths[i] = extra >= 0 ? needed[i] + extra : (needed[i] + 4) * total / sum - 4;
    return widths;
}

}  // namespace

MediaBrowser::MediaBrowser(std::string id, AppContextRef context)
    : BaseGLController(std::move(id), context), context_(requireContext(std::move(context)))
{
}

MediaBrowser::~MediaBrowser()
{
    // Removes the orientation observer if viewDidDisappear has not already done so; its callback
    // holds only a weak pointer, so it would do nothing once this screen is gone.
    stopObservingTurns();
}

std::optional<std::uint64_t> MediaBrowser::pageIndex(std::uint64_t current, std::uint64_t count, bool forward)
{
    // With zero or one item there is nowhere to page, and callers then leave the current index
    // alone.
    if (count <= 1)
        return std::nullopt;
    // An index past the end is treated as the last item. For example, current 7 with count 3
    // becomes 2, and forward then wraps to 0.
    current = std::min(current, count - 1);
    if (forward)
        return current + 1 >= count ? 0 : current + 1;
    // Backward from the first item wraps to the last: with count 3, index 0 gives 2.
    return current == 0 ? count - 1 : current - 1;
}

std::pair<std::vector<MediaPtr>, std::uint64_t> MediaBrowser::placeSelected(std::vector<MediaPtr> list,
                                                                            const MediaPtr &selected)
{
    // Without a selected item the list is dropped as well: the result is empty, at index 0.
    if (!selected)
        return {{}, 0};
    auto it = std::find(list.begin(), list.end(), selected);
    if (it == list.end())
        return {{selected}, 0};  // not listed (any more): shown alone
    return {std::move(list), static_cast<std::uint64_t>(it - list.begin())};
}

void MediaBrowser::viewDidLoad()
{
    View &root = *view();
    const Rect bounds = root.bounds();
    // The panorama fills the screen as it stands (the window does not turn for it).
    mGLView = std::make_shared<GlView>("glView", bounds);
    root.addSubview(mGLView);
    glViewSize = bounds.size;

    std::weak_ptr<Screen> weak = weak_from_this();
    // Builds tap handlers that hold only a weak pointer, so the buttons, which live in this
    // screen's view tree, never keep the screen alive. The Screen pointer from weak_from_this is
    // cast back to MediaBrowser to call the member action.
    auto on = [weak](void (MediaBrowser::*action)()) {
        return [weak, action] {
            if (auto self = std::static_pointer_cast<MediaBrowser>(weak.lock()))
                ((*self).*action)();
        };
    };

    auto top = std::make_shared<View>("browser_top", Rect{});
    top->setBackgroundColor({0, 0, 0, 0.45});
    backButton = std::make_shared<Button>("browser_back", Rect{});
    backButton->imageName = "btn_back_nor";
    backButton->addTap(on(&MediaBrowser::backAction));
    indexLabel = std::make_shared<Label>("browser_index", Rect{});
    indexLabel->textColor = Color::white();
    indexLabel->alignment = TextAlignment::Center;
    indexLabel->bold = true;
    top->addSubview(backButton);
    top->addSubview(indexLabel);
    toolbar = std::make_shared<View>("browser_toolbar", Rect{});
    top->addSubview(toolbar);
    std::vector<std::shared_ptr<Button>> actions;
    if (hasEnhance()) {
        // The enhance toggle sits on the top bar beside the toolbar, not inside it, so layoutBars
        // places it separately, left of the toolbar.
        imageEnhanceToggle = barButton("browser_enhance", platform::L("enhance_string"), Rect{});
        imageEnhanceToggle->toggle = true;
        imageEnhanceToggle->addTap(on(&MediaBrowser::enhanceToggle));
        top->addSubview(imageEnhanceToggle);
    }
    if (hasShare()) {
        shareButton = barButton("browser_share", platform::L("share_string"), Rect{});
        shareButton->addTap(on(&MediaBrowser::shareAction));
        actions.push_back(shareButton);
    }
    if (hasDownload()) {
        downloadButton = barButton("browser_download", platform::L("download_string"), Rect{});
        downloadButton->addTap(on(&MediaBrowser::downloadAction));
        actions.push_back(downloadButton);
    }
    // Delete is always present and always the toolbar's last button; share and download come
    // before it only when their has… checks allow them.
    deleteButton = barButton("browser_delete", platform::L("delete_string"), Rect{});
    deleteButton->addTap(on(&MediaBrowser::deleteAction));
    actions.push_back(deleteButton);
    for (const auto &b : actions)
        toolbar->addSubview(b);
    root.addSubview(top);

    auto bottom = std::make_shared<View>("browser_bottom", Rect{});
    bottom->setBackgroundColor({0, 0, 0, 0.45});
    const char *modes[4] = {"mode_ball", "mode_glasses", "mode_dome", "mode_planet"};
    std::shared_ptr<Button> modeButtons[4];
    for (int i = 0; i < 4; ++i) {
        modeButtons[i] = barButton(std::string("browser_") + modes[i], platform::L(modes[i]), Rect{});
        // The tag holds the mode's position in `modes`, 0 to 3.
        modeButtons[i]->tag = i;
        // The raw pointer tells modeChangeAction which button was tapped. The button owns this
        // closure, so the pointer is only used while the button exists.
        Button *raw = modeButtons[i].get();
        modeButtons[i]->addTap([weak, raw] {
            if (auto self = std::static_pointer_cast<MediaBrowser>(weak.lock()))
                self->modeChangeAction(raw);
        });
        bottom->addSubview(modeButtons[i]);
    }
    // The first mode starts selected.
    modeButtons[0]->selected = true;
    auto gyro = barButton("browser_gyro", platform::L("gyro_string"), Rect{});
    gyro->addTap(on(&MediaBrowser::gyroSwitcherAction));
    auto upside = barButton("browser_upside_down", platform::L("upside_down_string"), Rect{});
    upside->addTap(on(&MediaBrowser::upsideDownAction));
    resetButton = barButton("browser_reset", platform::L("reset_string"), Rect{});
    resetButton->addTap([weak] {
        if (auto self = std::static_pointer_cast<MediaBrowser>(weak.lock()))
            self->resetAction();
    });
    for (const auto &b : {gyro, upside, resetButton})
        bottom->addSubview(b);
    root.addSubview(bottom);

    previousButton = barButton("browser_previous", "<", Rect{});
    previousButton->addTap(on(&MediaBrowser::lastPageAction));
    nextButton = barButton("browser_next", ">", Rect{});
    nextButton->addTap(on(&MediaBrowser::nextPageAction));
    root.addSubview(previousButton);
    root.addSubview(nextButton);

    playButton = std::make_shared<Button>("browser_play", Rect{});
    playButton->imageName = "media_play";
    playButton->setHidden(true);
    playButton->addTap(on(&MediaBrowser::playVideoAction));
    root.addSubview(playButton);

    indicatorView = std::make_shared<Spinner>("browser_indicator", Rect{});
    indicatorView->white = true;
    root.addSubview(indicatorView);

    setControlOutlets({{modeButtons[0], modeButtons[1], modeButtons[2], modeButtons[3]}, gyro, upside, top, bottom});
    // Every view was created with an empty frame; this first layout gives them their places once
    // all of them exist.
    layoutBars();
    BaseGLController::viewDidLoad();
}

void MediaBrowser::viewWillAppear(bool animated)
{
    BaseGLController::viewWillAppear(animated);
    // Runs on every appearance, so a window size change made while the screen was hidden is picked
    // up here.
    layoutForWindow();
    // viewWillAppear can run many times; the observer is added only when none is held, and
    // viewDidDisappear clears it so the next appearance adds it again.
    if (turnObserver_)
        return;
    std::weak_ptr<Screen> weak = weak_from_this();
    // Its own owner: subclasses drop their observers with removeAll(this) on their own schedule.
    turnObserver_ = context_->notificationCenter()->addObserver(
        platform::kOrientationDidChangeNotification, &turnObserver_, [weak](const platform::Notification &) {
            if (auto self = std::static_pointer_cast<MediaBrowser>(weak.lock()))
                self->layoutForWindow();
        });
}

void MediaBrowser::viewDidDisappear(bool animated)
{
    BaseGLController::viewDidDisappear(animated);
    stopObservingTurns();
}

void MediaBrowser::stopObservingTurns()
{
    // std::exchange clears the member before removal, so a second call (the destructor after
    // viewDidDisappear) finds nothing and removes nothing twice.
    if (turnObserver_)
        context_->notificationCenter()->removeObserver(*std::exchange(turnObserver_, std::nullopt));
}

void MediaBrowser::viewWillTransitionToSize(Size)
{
    layoutForWindow();
}

void MediaBrowser::layoutForWindow()
{
    const Window *window = context_->keyWindow();
    // The views set below exist only after viewDidLoad, and without a key window there is no size
    // to follow.
    if (!window || !isViewLoaded())
        return;
    const Size size = window->size();
    // An unchanged size skips the whole relayout, so repeated turn notifications and size
    // transitions for the same size cost nothing.
    if (view()->bounds().size == size)
        return;
    view()->setFrame(Rect{{0, 0}, size});
    if (mGLView)
        mGLView->setFrame(Rect{{0, 0}, size});
    glViewSize = size;
    layoutBars();
    // The aspect only: the view's zoom stays as the user left it.
    updateFaspect();
}

void MediaBrowser::layoutBars()
{
    const std::shared_ptr<TextMeasurer> measurer = context_->textMeasurer();
    const Rect bounds = view()->bounds();
    const double w = bounds.width(), h = bounds.height();
    barLayoutA->setFrame(makeRect(0, 20, w, 44));
    backButton->setFrame(makeRect(0, 0, 44, 44));
    // Room for four digits a side ("2005/2005" on a full card), short of the enhance toggle.
    indexLabel->setFrame(makeRect(48, 0, 104, 44));
    // Actions 72 points apart, wider where a title needs it ("Download").
    const auto &actions = toolbar->subviews();
    const double actionWidth = 72;
    double x = 0;
    for (const auto &action : actions) {
        // Each toolbar action gets at least 68 points (72 less the 4 of margin), or more when its
        // title needs it. Three 68-point actions end with x = 216. The cast relies on the toolbar
        // holding only Buttons, which viewDidLoad keeps.
        const double width = std::max(actionWidth - 4, titleRoom(*measurer, static_cast<const Button &>(*action)));
        action->setFrame(makeRect(x + 2, 6, width, 32));
        x += width + 4;
    }
    // The toolbar is exactly as wide as its actions and sits 4 points from the right edge.
    toolbar->setFrame(makeRect(w - 4 - x, 0, x, 44));
    if (imageEnhanceToggle) {
        const double width = std::max(actionWidth - 4, titleRoom(*measurer, *imageEnhanceToggle));
        imageEnhanceToggle->setFrame(makeRect(toolbar->frame().x() - width - 4, 6, width, 32));
    }
    barLayoutB->setFrame(makeRect(0, h - 52, w, 52));
    const auto &controls = barLayoutB->subviews();
    // The bottom controls share the full width through shareWidths; only Button subviews have
    // their titles measured there, and any other view needs no title room.
    const std::vector<double> widths = shareWidths(*measurer, controls, w);
    x = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        controls[i]->setFrame(makeRect(x + 2, 8, widths[i], 36));
        x += widths[i] + 4;
    }
    // The paging arrows sit 4 points in from either side, centred vertically; the play button and
    // spinner are centred on the screen.
    previousButton->setFrame(makeRect(4, h / 2 - 22, 36, 44));
    nextButton->setFrame(makeRect(w - 40, h / 2 - 22, 36, 44));
    playButton->setFrame(makeRect(w / 2 - 32, h / 2 - 32, 64, 64));
    indicatorView->setFrame(makeRect(w / 2 - 18, h / 2 - 18, 36, 36));
}

void MediaBrowser::lastPageAction()
{
    // Paging is ignored until fetchDataFeedBack has marked a load finished.
    if (!isLoadFinished)
        return;
    if (auto index = pageIndex(currentIndex, mediaList.size(), false)) {
        currentIndex = *index;
        displayPhoto(currentIndex);
    }
}

void MediaBrowser::nextPageAction()
{
    if (!isLoadFinished)
        return;
    if (auto index = pageIndex(currentIndex, mediaList.size(), true)) {
        currentIndex = *index;
        displayPhoto(currentIndex);
    }
}

void MediaBrowser::displayPhoto(std::uint64_t index)
{
    // An out-of-range index changes nothing, not even the spinner.
    if (index >= mediaList.size())
        return;
    // The spinner runs and play stays hidden until fetchDataFeedBack reports how the load ended.
    indicatorView->startAnimating();
    playButton->setHidden(true);
    currentMedia = mediaList[index];
    loadCurrent();
    showIndex();
}

void MediaBrowser::fetchDataFeedBack(bool success)
{
    // Whatever the outcome, the spinner stops and paging is unlocked.
    indicatorView->stopAnimating();
    isLoadFinished = true;
    // When the screen is quitting, the result only goes to the base class: no play button and no
    // view reset.
    if (willQuit()) {
        BaseGLController::fetchDataFeedBack(success);
        return;
    }
    if (!success) {
        // On failure the base class is not told at all; loadFailed handles it alone.
        loadFailed();
        return;
    }
    playButton->setHidden(!isVideo());
    BaseGLController::fetchDataFeedBack(true);
    // A successful load resets the view, so each item opens at the view's starting position.
    resetAction();
}

void MediaBrowser::deleteFinish()
{
    // The item is erased only while the index is still valid, and the screen then leaves through
    // backAction.
    if (currentIndex < mediaList.size())
        mediaList.erase(mediaList.begin() + static_cast<std::ptrdiff_t>(currentIndex));
    backAction();
    deleteRef.reset();
}

void MediaBrowser::upsideDownAction()
{
    // The new state is the opposite of the button's current one; with no button, it is always
    // true.
    const bool upside = !(upsideDownBtn && upsideDownBtn->selected);
    if (upsideDownBtn)
        upsideDownBtn->selected = upside;
    setUpsideDown(upside);
}

void MediaBrowser::showIndex()
{
    // The label counts from 1: index 0 of 5 items shows countText(1, 5).
    indexLabel->text = countText(static_cast<long long>(currentIndex + 1), static_cast<long long>(mediaList.size()));
}

void MediaBrowser::showActionSheet(const std::string &title, const std::string &cancelTitle,
                                   const std::string &confirmTitle, int tag, SheetStyle style)
{
    // Either way the confirm button comes first (index 0), the cancel button last.
    const bool destructive = style == SheetStyle::Destructive;
    // A destructive confirm goes in the destructive-title slot with no other buttons; otherwise
    // the confirm title is the sheet's only other button.
    actionSheet = std::make_shared<ActionSheet>(title, cancelTitle, destructive ? confirmTitle : std::string(),
                                                destructive ? std::vector<std::string>{}
                                                            : std::vector<std::string>{confirmTitle});
    // The tag lets actionSheetClicked tell apart the sheets this screen shows.
    actionSheet->tag = tag;
    std::weak_ptr<Screen> weak = weak_from_this();
    actionSheet->onClick = [weak](ActionSheet &sheet, int index) {
        auto self = std::static_pointer_cast<MediaBrowser>(weak.lock());
        if (!self)
            return;
        // `keep` holds the sheet whose click is running until the handler returns, while the
        // member is already free for a sheet the handler may show next.
        auto keep = std::move(self->actionSheet);
        self->actionSheet.reset();
        self->actionSheetClicked(sheet, index);
    };
    actionSheet->show();
}

std::shared_ptr<Alert> MediaBrowser::showAlertDialog(const std::string &message, const std::string &otherButton, int tag,
                                                     const std::string &cancelTitle)
{
    std::vector<std::string> others;
    // An empty otherButton leaves the alert with its cancel button alone.
    if (!otherButton.empty())
        others.push_back(otherButton);
    auto self = std::dynamic_pointer_cast<AlertReceiver>(shared_from_this());
    // The alert is shown with an empty title, so only the message appears.
    return showReceiverAlert(self, "", message, cancelTitle, std::move(others), tag);
}

}  // namespace tavrix
