// The guide, its pages, the home placeholder and the "Main" storyboard.
#include <tavrix_app/shell/user_guide.h>

#include <tavrix_app/shell/custom_progress_view.h>
#include <tavrix_app/shell/custom_toast.h>
#include <settings/app_setting_controller.h>

#include <platform/strings.h>
#include <platform/ui/draggable.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include <cmath>
#include <cstdio>

namespace tavrix {
using namespace platform::ui;

namespace {

Size screenSize(const AppContext &context)
{
    Window *window = context.keyWindow();
    // With no key window, screens are laid out at 375 by 667 points.
    return window ? window->size() : Size{375, 667};
}

// The page's whole area under its button: a mainly sideways drag of at least 40 points turns
// the page (the finger to the left: the next one), as a swipe does.
class SwipeArea : public Button, public platform::ui::Draggable {
public:
    using Button::Button;
    std::function<void(bool forward)> swiped;

    void touchBegan(Point inView) override { start_ = last_ = inView; }
    void touchMoved(Point inView) override { last_ = inView; }
    void touchEnded() override
    {
        // A drag from (200, 300) to (150, 310) gives dx -50 and dy 10: at least 40 and mostly
        // sideways, so swiped(true) turns to the next page.
        const double dx = last_.x - start_.x, dy = last_.y - start_.y;
        // The next touchEnded measures from here unless touchBegan sets a new start.
        start_ = last_;
        if (std::abs(dx) >= 40 && std::abs(dx) > std::abs(dy) && swiped)
            swiped(dx < 0);
    }

private:
    Point start_, last_;
};

}  // namespace

// ---- PageGuideController ----

void PageGuideController::loadView()
{
    Size size = screenSize(*context_);
    auto root = std::make_shared<View>("guide_page_" + std::to_string(index + 1), Rect{{0, 0}, size});
    mainImg = std::make_shared<ImageView>("guide_image_" + std::to_string(index + 1), Rect{{0, 0}, size});
    mainImg->contentMode = ContentMode::AspectFill;
    mainButton = std::make_shared<Button>("guide_next", makeRect(size.width / 2 - 80, size.height - 110, 160, 44));
    mainButton->title = index + 1 == UserGuideController::kPageCount ? platform::L("guide_start") : platform::L("guide_next");
    mainButton->setBackgroundColor({1, 1, 1, 0.85});
    mainButton->titleColor = {0.1, 0.1, 0.1, 1};
    mainButton->layer().cornerRadius = 22;
    std::weak_ptr<Screen> weak = weak_from_this();
    mainButton->addTap([weak] {
        if (auto self = std::dynamic_pointer_cast<PageGuideController>(weak.lock()))
            self->nextPageAction();
    });
    // Added between the image and the button, so the button stays on top and takes its taps while
    // the rest of the page takes drags.
    auto swipeArea = std::make_shared<SwipeArea>("guide_swipe", Rect{{0, 0}, size});
    swipeArea->swiped = [weak](bool forward) {
        // Forwards to the page's swiped, which initialPages sets to turn the page container.
        if (auto self = std::dynamic_pointer_cast<PageGuideController>(weak.lock()); self && self->swiped)
            self->swiped(forward);
    };
    root->addSubview(mainImg);
    root->addSubview(swipeArea);
    root->addSubview(mainButton);
    setView(root);
}

void PageGuideController::viewDidLoad()
{
    Screen::viewDidLoad();
    // bgImage is set by initialPages; an empty one leaves the image view blank.
    if (!bgImage.empty())
        mainImg->imageName = bgImage;
}

void PageGuideController::nextPageAction()
{
    // The delegate is weak: once the guide is gone a tap does nothing.
    if (auto listener = delegate.lock())
        listener->onPageAction(static_cast<int>(index));
}

// ---- UserGuideController ----

void UserGuideController::viewDidLoad()
{
    Screen::viewDidLoad();
    // Without a VXPageViewController from Main's PageView, the guide shows no pages.
    pageView_ = std::dynamic_pointer_cast<VXPageViewController>(Storyboard::instantiate("Main", "PageView"));
    if (!pageView_)
        return;
    std::weak_ptr<Screen> weak = weak_from_this();
    // The page container asks these for neighbours; weak captures keep it from owning the guide.
    pageView_->pageBefore = [weak](const std::shared_ptr<Screen> &page) -> std::shared_ptr<Screen> {
        auto self = std::dynamic_pointer_cast<UserGuideController>(weak.lock());
        return self ? self->pageBefore(page) : nullptr;
    };
    pageView_->pageAfter = [weak](const std::shared_ptr<Screen> &page) -> std::shared_ptr<Screen> {
        auto self = std::dynamic_pointer_cast<UserGuideController>(weak.lock());
        return self ? self->pageAfter(page) : nullptr;
    };
    // No bounce past the first or last page.
    pageView_->setBounceEnabled(false);
    // Emptied first so a second load does not double the pages.
    pagesArray_.clear();
    initialPages();
    if (!pagesArray_.empty())
        pageView_->setPage(pagesArray_.front(), PageContainer::Direction::Forward, true);
    view()->addSubview(pageView_->view());
}

void UserGuideController::initialPages()
{
    auto self = std::dynamic_pointer_cast<UserGuideController>(shared_from_this());
    for (int i = 0; i < kPageCount; ++i) {
        // A page that does not come out as PageGuideController is skipped, leaving fewer pages.
        auto page = std::dynamic_pointer_cast<PageGuideController>(Storyboard::instantiate("Main", "GuidePage"));
        if (!page)
            continue;
        page->index = static_cast<std::uint64_t>(i);
        page->delegate = self;
        std::weak_ptr<UserGuideController> weakSelf = self;
        page->swiped = [weakSelf](bool forward) {
            auto guide = weakSelf.lock();
            if (guide && guide->pageView())
                guide->pageView()->swipe(forward ? PageContainer::Direction::Forward : PageContainer::Direction::Reverse);
        };
        char name[32];
        // Pages are given images guide_1.png, guide_2.png and so on.
        std::snprintf(name, sizeof name, "guide_%d.png", i + 1);
        page->bgImage = name;
        pagesArray_.push_back(page);
    }
}

void UserGuideController::onPageAction(int page)
{
    // The last page in the list ends the guide.
    if (page == static_cast<int>(pagesArray_.size()) - 1) {
        if (!window_)
            return;
        Window *window = window_;
        // Keeps the guide alive while setRootScreen replaces the root screen that may own it.
        auto keep = shared_from_this();
        // Main's initial screen is HomeNavigation, registered in registerMainStoryboard.
        window->setRootScreen(Storyboard::instantiateInitial("Main"));
        window->makeKeyAndVisible();
        // The guide ends once per run: a choice the settings file did not take is said once,
        // since the guide will show again at the next launch (the cause is in the log).
        if (!context_->userDefaults()->setBool("LoadGuide", true))
            CustomToast::showWithText(context_, platform::L("guide_choice_not_saved"));
        return;
    }
    // Any other page turns forward to the next one; an index past the end changes nothing.
    if (page + 1 < static_cast<int>(pagesArray_.size()) && pageView_)
        pageView_->setPage(pagesArray_[page + 1], PageContainer::Direction::Forward, true);
}

static int pageIndexOf(const std::vector<std::shared_ptr<PageGuideController>> &pages, const std::shared_ptr<Screen> &page)
{
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == page)
            return static_cast<int>(i);
    // pageBefore and pageAfter turn a missing page into null.
    return -1;  // not found
}

std::shared_ptr<Screen> UserGuideController::pageBefore(const std::shared_ptr<Screen> &page)
{
    int i = pageIndexOf(pagesArray_, page);
    // The first page has nothing before it, as has a page not in the list.
    if (i <= 0)
        return nullptr;
    return pagesArray_[i - 1];
}

std::shared_ptr<Screen> UserGuideController::pageAfter(const std::shared_ptr<Screen> &page)
{
    int i = pageIndexOf(pagesArray_, page);
    // The last page has nothing after it, so the container stops there.
    if (i < 0 || i + 1 == static_cast<int>(pagesArray_.size()))
        return nullptr;
    return pagesArray_[i + 1];
}

// ---- Home placeholder ----

void HomePlaceholderController::loadView()
{
    Size size = screenSize(*context_);
    // The root itself is the background image, so the title and button sit on the picture.
    auto root = std::make_shared<ImageView>("Home", Rect{{0, 0}, size});
    root->imageName = "app_main_bg";
    root->contentMode = ContentMode::AspectFill;
    auto title = std::make_shared<Label>("home_title", makeRect(20, size.height * 0.4, size.width - 40, 48));
    title->text = platform::L("app_name");
    title->fontSize = 28;
    title->bold = true;
    title->textColor = Color::white();
    title->alignment = TextAlignment::Center;
    root->addSubview(title);
    // Along the bottom edge, clear of the middle of the picture.
    auto camera = std::make_shared<Button>("home_camera", makeRect(size.width / 2 - 70, size.height - 110, 140, 48));
    camera->title = platform::L("camera_button");
    camera->bold = true;
    camera->setBackgroundColor(Color{0, 0, 0, 0.35});
    camera->layer().cornerRadius = 24;
    std::weak_ptr<Screen> weak = weak_from_this();
    camera->addTap([weak] {
        // static_pointer_cast relies on the weak pointer having come from this screen.
        if (auto home = std::static_pointer_cast<HomePlaceholderController>(weak.lock()))
            home->onTakeAction();
    });
    root->addSubview(camera);
    setView(root);
}

void HomePlaceholderController::onTakeAction()
{
    // Nothing is presented when the Camera storyboard gives no initial screen.
    if (auto camera = Storyboard::instantiateInitial("Camera"))
        present(camera, true);
}

// ---- Storyboard "Main" ----

void registerMainStoryboard(AppContextRef context)
{
    context = requireContext(std::move(context));
    // Each factory captures the checked context, so every screen made later shares it.
    Storyboard::registerScreen("Main", "HomeNavigation", [context] {
        return platform::ui::makeScreen<VXNavigationController>(
            "HomeNavigation", platform::ui::makeScreen<HomePlaceholderController>(context));
    });
    // HomeNavigation, a navigation container rooted at the home placeholder, is what the guide's
    // last page installs.
    Storyboard::setInitial("Main", "HomeNavigation");
    Storyboard::registerScreen("Main", "UserGuide",
                               [context] { return platform::ui::makeScreen<UserGuideController>(context); });
    // The page container needs no context.
    Storyboard::registerScreen("Main", "PageView", [] { return platform::ui::makeScreen<VXPageViewController>("PageView"); });
    Storyboard::registerScreen("Main", "GuidePage",
                               [context] { return platform::ui::makeScreen<PageGuideController>(context); });
    // The nib that CustomProgressView::instanceView loads.
    Storyboard::registerNib("CustomProgressView", [] { return std::make_shared<CustomProgressView>(); });
    registerSettingsScreens(context);
}

}  // namespace tavrix
