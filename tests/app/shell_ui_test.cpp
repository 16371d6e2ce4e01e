// Navigation and page containers, the back button, toasts, alerts, the progress box and the
// animations, all on a manual clock without a display.
#include "app/test_context.h"
#include <tavrix_app/shell/animations.h>
#include <tavrix_app/shell/custom_progress_view.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/utils.h>

#include "app/app_fixture.h"

#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>

#include <numbers>

using namespace tavrix;
using namespace platform::ui;

namespace {

struct ShellUi : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        window = std::make_unique<Window>(Size{320, 480});
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        // A toast a test left showing hides on its own time, over the window it was shown in, as
        // a toast of the program always does: the window goes after it, not before.
        for (int i = 0; i < 3; ++i)
            settle(5);
        AppFixture::TearDown();
    }
    /// A context over the fixture's services with `measurer` and the test's window: what a
    /// screen hands the toasts it shows.
    AppContextRef toastContext(std::shared_ptr<TextMeasurer> measurer)
    {
        auto context = std::make_shared<AppContext>();
        auto own = std::make_shared<platform::Services>(services);
        own->textMeasurer = std::move(measurer);
        context->services = std::move(own);
        context->shell = tavrix_test::shellWith(window.get());
        return completedContext(*context);
    }
    std::unique_ptr<Window> window;
};

// Every character 7 points wide, lines 17 points high: easy numbers.
struct FixedMeasurer : TextMeasurer {
    Size measure(const std::string &text, double, bool, double maxWidth) override
    {
        double w = 7.0 * text.size();
        int lines = 1;
        while (w > maxWidth) {
            w -= maxWidth;
            ++lines;
        }
        return {lines > 1 ? maxWidth : w, 17.0 * lines};
    }
};

}  // namespace

// Catches a back swipe that starts during a push animation, or stays off after it.
TEST_F(ShellUi, BackSwipeOnlyAfterThePushIsShown)
{
    auto nav = std::make_shared<VXNavigationController>("Nav", std::make_shared<Screen>("A"));
    window->setRootScreen(nav);
    EXPECT_TRUE(nav->popGestureEnabled());
    nav->pushScreen(std::make_shared<Screen>("B"), true);
    EXPECT_FALSE(nav->backSwipe());
    settle(0.2);
    EXPECT_FALSE(nav->backSwipe());
    settle(0.2);
    EXPECT_EQ(nav->topScreen()->screenId(), "B");
    EXPECT_TRUE(nav->backSwipe());
    settle(0.5);
    EXPECT_EQ(nav->topScreen()->screenId(), "A");
}

// Catches the back button waiting for the finger to lift.
TEST_F(ShellUi, BackButtonPopsOnTouchDown)
{
    auto nav = std::make_shared<VXNavigationController>("Nav", std::make_shared<Screen>("A"));
    window->setRootScreen(nav);
    auto about = std::make_shared<BaseViewController>("About");
    nav->pushScreen(about, false);
    auto back = about->backButton();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageName, "btn_back_nor");
    EXPECT_EQ(back->frame(), makeRect(0, 0, 44, 44));
    EXPECT_EQ(about->navigationItem().leftButton, back);
    back->touchDown();
    settle(0.5);
    EXPECT_EQ(nav->topScreen()->screenId(), "A");
}

// Catches rotation reaching a top screen that does not lay itself out, and reaching none.
TEST_F(ShellUi, RotationGoesToAnsweringTopScreen)
{
    struct Turning : Screen, RotationAware {
        Turning() : Screen("T") {}
        void screenRotationAction() override { ++turns; }
        int turns = 0;
    };
    auto turning = std::make_shared<Turning>();
    auto nav = std::make_shared<VXNavigationController>("Nav", std::make_shared<Screen>("A"));
    window->setRootScreen(nav);
    nav->screenRotation();  // top does not answer: nothing
    nav->pushScreen(turning, false);
    nav->screenRotation();
    EXPECT_EQ(turning->turns, 1);
    EXPECT_FALSE(nav->shouldAutorotateToInterfaceOrientation(kOrientationLandscapeLeft));
}

// Catches the page number not following the offset rules, and bouncing remembered before load.
TEST_F(ShellUi, PageNumberAndSwitches)
{
    auto pages = std::make_shared<VXPageViewController>("Pages");
    pages->setBounceEnabled(false);  // before the view loads: no effect, not remembered
    pages->setScrollEnabled(false);
    EXPECT_FALSE(pages->scrollEnabled());
    pages->view();
    auto scroll = pages->theScrollView();
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->bounces);
    EXPECT_TRUE(scroll->scrollEnabled);
    scroll->contentSize = {960, 480};
    EXPECT_EQ(pages->currentPage(), 0);
    scroll->contentOffset.x = 100;
    EXPECT_EQ(pages->currentPage(), 0);
    scroll->contentOffset.x = 480;
    EXPECT_EQ(pages->currentPage(), 1);
    EXPECT_EQ(pages->currentPage(), 0);
    scroll->contentOffset.x = 0;
    EXPECT_EQ(pages->currentPage(), 0);
    pages->setBounceEnabled(false);
    pages->setScrollEnabled(true);
    EXPECT_FALSE(scroll->bounces);
    EXPECT_TRUE(pages->scrollEnabled());
}

// Catches the box not being text + 12, wrapping growing the width, and wrong fade timing.
TEST_F(ShellUi, ToastSizeAndLifetime)
{
    const auto context = toastContext(std::make_shared<FixedMeasurer>());
    CustomToast::showWithText(context, "hello");  // 35 x 17
    ASSERT_EQ(window->overlays().size(), 1u);
    auto box = window->overlays()[0];
    EXPECT_EQ(box->frame().size, (Size{47, 29}));
    EXPECT_EQ(box->center(), window->center());
    EXPECT_EQ(box->presentationAlpha(clock->now()), 0);
    clock->advance(0.15);
    EXPECT_GT(box->presentationAlpha(clock->now()), 0);
    EXPECT_LT(box->presentationAlpha(clock->now()), 1);
    settle(0.15);
    EXPECT_EQ(box->presentationAlpha(clock->now()), 1);
    settle(2.7);  // 3.0 s: the hide starts
    EXPECT_EQ(window->overlays().size(), 1u);
    settle(0.29);
    EXPECT_EQ(window->overlays().size(), 1u);
    settle(0.02);  // 3.31 s
    EXPECT_TRUE(window->overlays().empty());

    CustomToast::showWithTextTopOffset(context, std::string(60, 'w'), 10);  // 420 points: wraps at 280
    auto wide = window->overlays().back();
    EXPECT_EQ(wide->frame().size, (Size{292, 46}));
    EXPECT_EQ(wide->center().y, 10 + 23);
}

// Catches a tap not hiding its toast, rotation missing some, and a second hide doing harm.
TEST_F(ShellUi, ToastTapRotationAndTwoToasts)
{
    const auto context = toastContext(std::make_shared<FixedMeasurer>());
    CustomToast::showWithText(context, "one", 3);
    CustomToast::showWithTextBottomOffset(context, "two", 20, 5);
    ASSERT_EQ(window->overlays().size(), 2u);
    EXPECT_EQ(window->overlays()[1]->center().y, 480 - (20 + 14.5));
    std::static_pointer_cast<Button>(window->overlays()[0])->touchDown();
    settle(0.31);
    ASSERT_EQ(window->overlays().size(), 1u);  // only the tapped one went
    settle(2.7);  // 3.01 s: the first one's own delayed hide fires on a removed toast
    EXPECT_EQ(window->overlays().size(), 1u);
    settle(2.0);  // 5.01 s: the second hides on its own time
    settle(0.3);
    EXPECT_TRUE(window->overlays().empty());

    CustomToast::showWithText(context, "a");
    CustomToast::showWithText(context, "b");
    window->rotate(kOrientationLandscapeLeft);
    settle(0.31);
    EXPECT_TRUE(window->overlays().empty());
    settle(5);  // the delayed hides still fire: harmless
    EXPECT_TRUE(window->overlays().empty());
}

// Catches two toasts drawn over each other (neither readable): one shown where another is up
// replaces it at once, and the first one's own hide later leaves the second alone; a toast
// elsewhere on the window stays.
TEST_F(ShellUi, ToastReplacesTheOneItCovers)
{
    const auto context = toastContext(std::make_shared<FixedMeasurer>());
    CustomToast::showWithTextBottomOffset(context, "below", 20, 10);
    CustomToast::showWithText(context, "first", 3);
    settle(1);
    CustomToast::showWithText(context, "second", 3);
    auto labels = [&] {
        std::vector<std::string> out;
        for (const auto &box : window->overlays())
            for (const auto &child : box->subviews())
                if (auto label = std::dynamic_pointer_cast<Label>(child))
                    out.push_back(label->text);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"below", "second"}));
    settle(2.31);  // the first one's delayed hide, 3.31 s after it was shown
    EXPECT_EQ(labels(), (std::vector<std::string>{"below", "second"}));
    settle(0.7);   // 4.01 s: the second's own hide starts
    settle(0.31);  // and has faded out
    EXPECT_EQ(labels(), (std::vector<std::string>{"below"}));
}

// Catches the two standard alerts built with the wrong buttons or spinner.
TEST_F(ShellUi, StandardAlerts)
{
    auto alert = Utils::showAlert("Title", "Message");
    ASSERT_EQ(window->alerts().size(), 1u);
    EXPECT_EQ(alert->buttons(), (std::vector<std::string>{"OK"}));
    EXPECT_EQ(alert->cancelIndex(), 0);
    alert->click(0);
    EXPECT_TRUE(window->alerts().empty());

    auto wait = Utils::showWaitIndicator("Formatting");
    EXPECT_EQ(wait->title(), "Formatting");
    EXPECT_EQ(wait->message(), "Please wait...");
    EXPECT_TRUE(wait->buttons().empty());
    ASSERT_EQ(wait->content().subviews().size(), 1u);
    auto spinner = std::dynamic_pointer_cast<Spinner>(wait->content().subviews()[0]);
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->animating);
    EXPECT_TRUE(spinner->white);
    EXPECT_EQ(spinner->center(), (Point{wait->content().bounds().width() / 2, wait->content().bounds().height() - 45}));
    wait->dismiss();
    EXPECT_TRUE(window->alerts().empty());
}

namespace {

struct Op : OperationCancelling {
    void operationCancel() override { ++cancels; }
    int cancels = 0;
};
struct SilentOp : CancelTarget {};
struct Pub : PublishCancelling {
    void cancelPublish() override { ++cancels; }
    int cancels = 0;
};

}  // namespace

// Catches cancel reaching the publisher when an operation is set, or reaching a gone operation.
TEST_F(ShellUi, ProgressCancelTable)
{
    auto box = CustomProgressView::instanceView();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->cancelButton->title, "Cancel");
    struct Case {
        const char *name;
        bool op, silent, pub, opGone;
        int opCancels, pubCancels;
    };
    const Case kCases[] = {
        {"operation", true, false, false, false, 1, 0},
        {"non-answering operation", false, true, true, false, 0, 0},
        {"publisher", false, false, true, false, 0, 1},
        {"both", true, false, true, false, 1, 0},
        {"operation gone", true, false, false, true, 0, 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        auto view = CustomProgressView::instanceView();
        auto op = std::make_shared<Op>();
        auto silent = std::make_shared<SilentOp>();
        auto pub = std::make_shared<Pub>();
        if (c.op)
            view->setOperationDelegate(op);
        if (c.silent)
            view->setOperationDelegate(silent);
        if (c.pub)
            view->setPublishDelegate(pub);
        int opCancelsBefore = op->cancels;
        if (c.opGone)
            op.reset();
        view->cancelButton->tap();
        EXPECT_EQ(op ? op->cancels : opCancelsBefore, c.opCancels);
        EXPECT_EQ(pub->cancels, c.pubCancels);
    }
}

// Catches waiting calls returning early or blocking the main queue, and wrong end states.
TEST_F(ShellUi, Animations)
{
    auto view = std::make_shared<View>("v", makeRect(0, 0, 100, 50));
    platform::MainQueue *const main = services.mainQueue.get();  // run while waiting
    Animations::fadeOut(view, 0.5f, false);
    EXPECT_TRUE(view->isAnimating(clock->now()));
    auto before = clock->now();
    bool mainWorkRan = false;
    main->post([&] { mainWorkRan = true; });
    Animations::fadeIn(view, 0.5f, true, main);
    EXPECT_TRUE(mainWorkRan);
    EXPECT_GE(clock->now() - before, platform::seconds(0.5));
    EXPECT_FALSE(view->isAnimating(clock->now()));
    EXPECT_EQ(view->alpha(), 1);

    Animations::rotate(view, 0.1f, true, 90, main);
    EXPECT_NEAR(view->transform().angle(), std::numbers::pi / 2, 1e-9);
    Animations::rotate(view, 0.1f, true, 0, main);
    EXPECT_TRUE(view->transform().isIdentity());

    // A move reads the centre when it runs: two moves add up.
    Animations::moveRight(view, 0.1f, false, 10);
    Animations::moveDown(view, 0.1f, true, 5, main);
    EXPECT_EQ(view->center(), (Point{60, 30}));
    Animations::buttonPressAnimate(view, 0.1f, true, main);
    EXPECT_TRUE(view->transform().isIdentity());

    Animations::shadowOnView(view, "Sparkly");
    EXPECT_EQ(view->layer().shadowColor, Color::black());
    EXPECT_DOUBLE_EQ(view->layer().shadowOpacity, 0.7);
    EXPECT_EQ(view->layer().shadowOffset, (Size{10, 10}));
    EXPECT_FALSE(view->layer().shadowPath.has_value());
    Animations::shadowOnView(view, "NoShadow");
    EXPECT_EQ(view->layer().shadowColor, Color::clear());
    Animations::shadowOnView(view, "Elliptical");
    ASSERT_TRUE(view->layer().shadowPath.has_value());
    EXPECT_EQ((*view->layer().shadowPath)[0].rect, makeRect(0, 55, 90, 15));

    auto blink = Animations::opacity_Animation(0.5f);
    EXPECT_EQ(blink.keyPath, "opacity");
    EXPECT_TRUE(blink.autoreverses);
    EXPECT_EQ(blink.repeatCount, 3);
    EXPECT_FALSE(blink.removedOnCompletion);
    EXPECT_EQ(blink.fillMode, "forwards");
}
