// The screen model: life-cycle order, transitions on the clock, animations, alerts, sheets,
// page container, storyboards and the window.
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>
#include <platform/notification_center.h>
#include <platform/ui/alert.h>
#include <platform/ui/gl_view.h>
#include <platform/ui/idle_frames.h>
#include <platform/ui/screen.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include "platform/installed_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace platform;
using namespace platform::ui;

namespace {

struct ScreenModel : ::testing::Test {
    void SetUp() override
    {
        clock = std::make_shared<ManualClock>();
        Services services;
        services.mainQueue = std::make_shared<MainQueue>(clock);
        services.lifecycleRecorder = [this](const std::string &id, const char *e) { events.push_back(id + " " + e); };
        installTestServices(std::move(services));
        window = std::make_unique<Window>(Size{320, 480});
    }
    void TearDown() override
    {
        window.reset();
        Services::uninstall();
    }
    void settle(double s)
    {
        clock->advance(s);
        MainQueue::shared()->runOnce();
    }
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<Window> window;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

}  // namespace

// Catches life-cycle events in the wrong order or the "did" pair coming before the transition ends.
TEST_F(ScreenModel, LifecycleOrderTable)
{
    auto a = std::make_shared<Screen>("A");
    auto nav = std::make_shared<NavigationContainer>("Nav", a);
    window->setRootScreen(nav);
    window->makeKeyAndVisible();
    EXPECT_EQ(events, (Events{"Nav load", "Nav willAppear", "A load", "A willAppear", "Nav didAppear", "A didAppear"}));

    struct Step {
        const char *name;
        std::function<void()> act;
        Events expected;
    };
    auto b = std::make_shared<Screen>("B");
    auto m = std::make_shared<Screen>("M");
    auto r = std::make_shared<Screen>("R");
    const Step steps[] = {
        {"push", [&] { nav->pushScreen(b, true); },
         {"B load", "A willDisappear", "B willAppear", "A didDisappear", "B didAppear"}},
        {"pop", [&] { nav->popScreen(true); }, {"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}},
        {"present", [&] { a->present(m, true); }, {"M load", "A willDisappear", "M willAppear", "A didDisappear", "M didAppear"}},
        {"dismiss", [&] { m->dismiss(true); }, {"M willDisappear", "A willAppear", "M didDisappear", "A didAppear"}},
        {"root swap", [&] { window->setRootScreen(r); },
         {"R load", "Nav willDisappear", "A willDisappear", "R willAppear", "Nav didDisappear", "A didDisappear", "R didAppear"}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        events.clear();
        step.act();
        if (std::string(step.name) != "root swap") {
            EXPECT_LE(events.size(), 3u);  // the "did" pair waits for the transition
        }
        settle(0.5);
        EXPECT_EQ(events, step.expected);
    }
    EXPECT_EQ(window->topScreen(), r);
}

// Catches transitions that are not recorded or that end before their time on the clock.
TEST_F(ScreenModel, TransitionsRunOnTheClock)
{
    auto a = std::make_shared<Screen>("A");
    auto nav = std::make_shared<NavigationContainer>("Nav", a);
    window->setRootScreen(nav);
    window->makeKeyAndVisible();
    auto b = std::make_shared<Screen>("B");
    nav->pushScreen(b, Transition{Transition::MoveIn, Transition::FromLeft, 0.5, kCurveLinear});
    EXPECT_TRUE(nav->isTransitioning());
    nav->pushScreen(std::make_shared<Screen>("C"), false);
    EXPECT_EQ(nav->screens().size(), 2u);  // no push during a transition
    clock->advance(0.25);
    EXPECT_DOUBLE_EQ(nav->transitionProgress(clock->now()), 0.5);
    MainQueue::shared()->runOnce();
    EXPECT_TRUE(nav->isTransitioning());
    settle(0.25);
    EXPECT_FALSE(nav->isTransitioning());
    ASSERT_EQ(nav->transitionLog().size(), 1u);
    EXPECT_EQ(nav->transitionLog()[0].type, Transition::MoveIn);
    EXPECT_EQ(nav->transitionLog()[0].subtype, Transition::FromLeft);
    EXPECT_EQ(window->topScreen(), b);
}

// Catches animated properties jumping or the completion firing before the end.
TEST_F(ScreenModel, AnimatorInterpolatesOnTheClock)
{
    auto v = std::make_shared<View>("v", makeRect(0, 0, 10, 10));
    v->setAlpha(0);
    bool done = false;
    Animator::animate(0.4, [&] { v->setAlpha(1); v->setCenter({105, 5}); }, [&](bool) { done = true; }, kCurveLinear);
    EXPECT_EQ(v->alpha(), 1);  // the model holds the end value at once
    EXPECT_EQ(v->presentationAlpha(clock->now()), 0);
    clock->advance(0.1);
    EXPECT_NEAR(v->presentationAlpha(clock->now()), 0.25, 1e-9);
    EXPECT_NEAR(v->presentationCenter(clock->now()).x, 30, 1e-9);
    MainQueue::shared()->runOnce();
    EXPECT_FALSE(done);
    settle(0.3);
    EXPECT_TRUE(done);
    EXPECT_EQ(v->presentationAlpha(clock->now()), 1);
    EXPECT_FALSE(v->isAnimating(clock->now()));
}

// Catches alert and sheet buttons at the wrong indices, lost tags, or alerts that stay after a click.
TEST_F(ScreenModel, AlertAndSheetIndices)
{
    window->makeKeyAndVisible();
    auto alert = std::make_shared<Alert>("t", "m", "Cancel", std::vector<std::string>{"One", "Two"});
    alert->tag = 7;
    int clicked = -1, tag = 0;
    alert->onClick = [&](Alert &a, int i) { clicked = i, tag = a.tag; };
    alert->show();
    ASSERT_EQ(window->alerts().size(), 1u);
    EXPECT_EQ(alert->buttons(), (std::vector<std::string>{"Cancel", "One", "Two"}));
    alert->click(5);
    EXPECT_EQ(clicked, -1);
    alert->click(2);
    EXPECT_EQ(clicked, 2);
    EXPECT_EQ(tag, 7);
    EXPECT_TRUE(window->alerts().empty());

    Alert noCancel("t", "", "", {"Only"});
    EXPECT_EQ(noCancel.cancelIndex(), -1);
    Alert login("t", "", "OK", {});
    login.setStyle(AlertStyle::LoginAndPasswordInput);
    ASSERT_EQ(login.textFields().size(), 2u);
    EXPECT_FALSE(login.textFields()[0]->secure);
    EXPECT_TRUE(login.textFields()[1]->secure);

    auto sheet = std::make_shared<ActionSheet>("s", "Cancel", "Delete", std::vector<std::string>{"Share"});
    EXPECT_EQ(sheet->buttons(), (std::vector<std::string>{"Delete", "Share", "Cancel"}));
    EXPECT_EQ(sheet->destructiveIndex(), 0);
    EXPECT_EQ(sheet->cancelIndex(), 2);
    int sheetClick = -1;
    sheet->onClick = [&](ActionSheet &, int i) { sheetClick = i; };
    sheet->show();
    EXPECT_EQ(window->sheets().size(), 1u);
    sheet->click(sheet->cancelIndex());
    EXPECT_EQ(sheetClick, 2);
    EXPECT_TRUE(window->sheets().empty());
}

// Catches the first other button pressable while its rule refuses it (a click that still runs
// the handler and closes the alert), the rule applied to the cancel or a later button, and a
// rule read once instead of at each click.
TEST_F(ScreenModel, AlertFirstOtherButtonFollowsItsRule)
{
    window->makeKeyAndVisible();
    auto alert = std::make_shared<Alert>("t", "", "Cancel", std::vector<std::string>{"Change", "More"});
    alert->setStyle(AlertStyle::LoginAndPasswordInput);
    alert->shouldEnableFirstOtherButton = [](const Alert &a) { return !a.textFields()[0]->text.empty(); };
    std::vector<int> clicked;
    alert->onClick = [&](Alert &, int i) { clicked.push_back(i); };
    alert->show();
    EXPECT_EQ(alert->firstOtherIndex(), 1);
    EXPECT_TRUE(alert->isButtonEnabled(0));
    EXPECT_FALSE(alert->isButtonEnabled(1));
    EXPECT_TRUE(alert->isButtonEnabled(2));
    EXPECT_FALSE(alert->isButtonEnabled(3));
    alert->click(1);
    EXPECT_TRUE(clicked.empty());
    EXPECT_TRUE(alert->isVisible());
    alert->textFields()[0]->text = "x";
    EXPECT_TRUE(alert->isButtonEnabled(1));
    alert->click(1);
    EXPECT_EQ(clicked, std::vector<int>{1});
    EXPECT_FALSE(alert->isVisible());

    // Without a cancel button the rule is on the first button.
    Alert only("t", "", "", {"Go"});
    only.shouldEnableFirstOtherButton = [](const Alert &) { return false; };
    EXPECT_EQ(only.firstOtherIndex(), 0);
    EXPECT_FALSE(only.isButtonEnabled(0));
    Alert none("t", "", "Cancel", {});
    EXPECT_EQ(none.firstOtherIndex(), -1);
}

// Catches swipes past the first or last page changing the page.
TEST_F(ScreenModel, PageContainerSwipesWithinTheSource)
{
    std::vector<std::shared_ptr<Screen>> pages = {std::make_shared<Screen>("p0"), std::make_shared<Screen>("p1")};
    auto container = std::make_shared<PageContainer>("Pages");
    auto indexOf = [&](const std::shared_ptr<Screen> &s) {
        return static_cast<int>(std::find(pages.begin(), pages.end(), s) - pages.begin());
    };
    container->pageBefore = [&](const std::shared_ptr<Screen> &s) { int i = indexOf(s); return i > 0 ? pages[i - 1] : nullptr; };
    container->pageAfter = [&](const std::shared_ptr<Screen> &s) { int i = indexOf(s); return i + 1 < 2 ? pages[i + 1] : nullptr; };
    EXPECT_EQ(container->innerScrollView(), nullptr);
    window->setRootScreen(container);
    window->makeKeyAndVisible();
    container->setPage(pages[0], PageContainer::Direction::Forward, false);
    EXPECT_EQ(window->topScreen(), pages[0]);
    EXPECT_FALSE(container->swipe(PageContainer::Direction::Reverse));
    EXPECT_TRUE(container->swipe(PageContainer::Direction::Forward));
    EXPECT_EQ(container->shownPage(), pages[1]);
    EXPECT_FALSE(container->swipe(PageContainer::Direction::Forward));
    container->innerScrollView()->scrollEnabled = false;
    EXPECT_FALSE(container->swipe(PageContainer::Direction::Reverse));
}

// Catches unknown storyboard identifiers crashing instead of giving none (logged).
TEST_F(ScreenModel, StoryboardUnknownGivesNone)
{
    Storyboard::registerScreen("Test", "Known", [] { return std::make_shared<Screen>("Known"); });
    Storyboard::setInitial("Test", "Known");
    EXPECT_EQ(Storyboard::instantiate("Test", "Known")->screenId(), "Known");
    EXPECT_EQ(Storyboard::instantiateInitial("Test")->screenId(), "Known");
    LogCapture log;
    EXPECT_EQ(Storyboard::instantiate("Test", "Nope"), nullptr);
    EXPECT_EQ(Storyboard::instantiateInitial("Other"), nullptr);
    EXPECT_EQ(Storyboard::loadNib("Nope"), nullptr);
    EXPECT_EQ(log.lines().size(), 3u);
}

namespace {
struct LandscapeScreen : Screen {
    using Screen::Screen;
    int supportedOrientations() override { return kOrientationMaskAll; }
};
// A panorama browser: landscape only, yet shown upright until the user turns the window.
struct PanoramaScreen : Screen {
    using Screen::Screen;
    int supportedOrientations() override { return kOrientationMaskLandscape; }
    int preferredOrientation() override { return kOrientationLandscapeLeft; }
};
}  // namespace

// Catches the window turning for a portrait-only screen, or the notification not being sent.
TEST_F(ScreenModel, RotationFollowsTheTopScreen)
{
    int notes = 0;
    int owner = 0;
    NotificationCenter::shared()->addObserver(kOrientationDidChangeNotification, &owner, [&](const Notification &) { ++notes; });
    window->setRootScreen(std::make_shared<Screen>("portrait"));
    window->makeKeyAndVisible();
    EXPECT_FALSE(window->rotate(kOrientationLandscapeLeft));
    EXPECT_EQ(window->size(), (Size{320, 480}));
    window->setRootScreen(std::make_shared<LandscapeScreen>("any"));
    EXPECT_TRUE(window->rotate(kOrientationLandscapeLeft));
    EXPECT_EQ(window->size(), (Size{480, 320}));
    EXPECT_EQ(notes, 2);
    NotificationCenter::shared()->removeAll(&owner);
}

// Catches a portrait-only screen (home) left in a landscape window, drawn cut off, when the
// screen the user turned the window for (a panorama browser presented over it) goes; and a turn
// back where the screen beneath takes landscape or was laid out for the turned window.
TEST_F(ScreenModel, DismissalTurnsBackForAnUprightOnlyScreen)
{
    struct Case {
        const char *name;
        bool beneathTakesLandscape;
        Size beneathLaidOut;
        int orientationAfter;
    };
    const Case kCases[] = {
        {"portrait only, laid out upright", false, {320, 480}, kOrientationPortrait},
        {"takes landscape", true, {320, 480}, kOrientationLandscapeLeft},
        {"portrait only, laid out turned", false, {480, 320}, kOrientationLandscapeLeft},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<Window>(Size{320, 480});
        std::shared_ptr<Screen> beneath = c.beneathTakesLandscape ? std::make_shared<LandscapeScreen>("home")
                                                                  : std::make_shared<Screen>("home");
        window->setRootScreen(beneath);
        window->makeKeyAndVisible();
        beneath->view()->setFrame(Rect{{0, 0}, c.beneathLaidOut});
        beneath->present(std::make_shared<LandscapeScreen>("browser"), false);
        ASSERT_TRUE(window->rotate(kOrientationLandscapeLeft));
        int notes = 0;
        int owner = 0;
        NotificationCenter::shared()->addObserver(kOrientationDidChangeNotification, &owner,
                                                  [&](const Notification &) { ++notes; });
        beneath->dismiss(false);
        EXPECT_EQ(window->topScreen(), beneath);
        EXPECT_EQ(window->orientation(), c.orientationAfter);
        const bool upright = c.orientationAfter == kOrientationPortrait;
        EXPECT_EQ(window->size(), upright ? (Size{320, 480}) : (Size{480, 320}));
        EXPECT_EQ(notes, upright ? 1 : 0) << "the screens hear of the turn";
        NotificationCenter::shared()->removeAll(&owner);
    }
}

// Catches an upright-only screen (the export screen) presented from a turned panorama browser
// and shown in the landscape window, made and laid out 480 wide; and the browser left laid out
// turned in an upright window once that screen has gone. The window turns upright before the
// screen is made and back to landscape after it; a browser the user never turned keeps the window
// upright throughout.
TEST_F(ScreenModel, UprightOnlyScreenOverATurnedBrowserTurnsTheWindow)
{
    struct Case {
        const char *name;
        bool browserTurned;
    };
    for (const Case &c : {Case{"turned browser", true}, Case{"upright browser", false}}) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<Window>(Size{320, 480});
        auto home = std::make_shared<Screen>("home");
        window->setRootScreen(home);
        window->makeKeyAndVisible();
        auto browser = std::make_shared<PanoramaScreen>("browser");
        home->present(browser, false);
        if (c.browserTurned) {
            ASSERT_TRUE(window->rotate(kOrientationLandscapeLeft));
        }
        const Size browserSize = browser->view()->bounds().size;
        int notes = 0;
        int owner = 0;
        NotificationCenter::shared()->addObserver(kOrientationDidChangeNotification, &owner,
                                                  [&](const Notification &) { ++notes; });
        auto exporter = std::make_shared<Screen>("export");
        browser->present(exporter, true);
        EXPECT_EQ(window->orientation(), kOrientationPortrait);
        EXPECT_EQ(exporter->view()->bounds().size, (Size{320, 480})) << "made for the upright window";
        EXPECT_EQ(browser->view()->bounds().size, browserSize) << "the browser beneath never shows upright";
        settle(1);
        EXPECT_EQ(window->topScreen(), exporter);
        browser->dismiss(true);
        settle(1);
        EXPECT_EQ(window->topScreen(), browser);
        EXPECT_EQ(window->orientation(), c.browserTurned ? kOrientationLandscapeLeft : kOrientationPortrait);
        EXPECT_EQ(window->size(), browserSize) << "the window fits the browser's layout again";
        EXPECT_EQ(notes, c.browserTurned ? 2 : 0) << "the screens hear of both turns";
        NotificationCenter::shared()->removeAll(&owner);
    }
}

// Catches a rotation that tells its observers before it has turned the window: the screens lay
// out synchronously on the notice and would take the previous orientation's size (a landscape
// layout in an upright window and back). Both directions; a refused turn notifies with the window
// unchanged.
TEST_F(ScreenModel, RotationNoticeSeesTheTurnedWindow)
{
    struct Seen {
        int orientation;
        Size size;
    };
    std::vector<Seen> seen;
    int owner = 0;
    NotificationCenter::shared()->addObserver(kOrientationDidChangeNotification, &owner, [&](const Notification &) {
        seen.push_back({window->orientation(), window->size()});
    });
    window->setRootScreen(std::make_shared<LandscapeScreen>("any"));
    window->makeKeyAndVisible();
    struct Case {
        int orientation;
        Size expected;
    };
    const Case kCases[] = {
        {kOrientationLandscapeLeft, {480, 320}},
        {kOrientationPortrait, {320, 480}},
        {kOrientationLandscapeRight, {480, 320}},
        {kOrientationLandscapeLeft, {480, 320}},
        {kOrientationPortrait, {320, 480}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.orientation);
        seen.clear();
        EXPECT_TRUE(window->rotate(c.orientation));
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].orientation, c.orientation);
        EXPECT_EQ(seen[0].size, c.expected);
    }
    window->setRootScreen(std::make_shared<Screen>("portrait"));
    seen.clear();
    EXPECT_FALSE(window->rotate(kOrientationLandscapeLeft));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].orientation, kOrientationPortrait);
    EXPECT_EQ(seen[0].size, (Size{320, 480}));
    NotificationCenter::shared()->removeAll(&owner);
}

// Catches screens that keep the layout of the orientation they were made in because they do not
// ask to hear of turns (a settings table 320 wide in a 480-wide window, its right part black):
// every loaded screen of a navigation stack that takes the new orientation is laid out for the
// turned window, and back. A view spanning the screen stretches, one near the right edge stays
// there, a centred one stays centred, one at the top left stays put; a portrait-only screen
// beneath, which never shows turned, keeps its upright layout.
TEST_F(ScreenModel, EveryScreenIsLaidOutForTheTurnedWindow)
{
    auto home = std::make_shared<Screen>("home");
    window->setRootScreen(home);
    window->makeKeyAndVisible();
    auto below = std::make_shared<LandscapeScreen>("settings"), top = std::make_shared<LandscapeScreen>("choices");
    for (const auto &screen : {below, top}) {
        auto root = screen->view();
        root->addSubview(std::make_shared<View>("table", makeRect(0, 64, 320, 416)));
        root->addSubview(std::make_shared<View>("spinner", makeRect(280, 32, 20, 20)));
        root->addSubview(std::make_shared<View>("box", makeRect(90, 200, 140, 80)));
        root->addSubview(std::make_shared<View>("back", makeRect(0, 20, 44, 44)));
    }
    auto stack = std::make_shared<NavigationContainer>("camera", below);
    home->present(stack, false);
    stack->pushScreen(top, false);
    ASSERT_EQ(window->topScreen(), top);
    struct Case {
        int orientation;
        Size size;
        Rect table, spinner, box;
    };
    const Case kCases[] = {
        {kOrientationLandscapeLeft, {480, 320}, makeRect(0, 64, 480, 256), makeRect(440, 32, 20, 20), makeRect(170, 120, 140, 80)},
        {kOrientationPortrait, {320, 480}, makeRect(0, 64, 320, 416), makeRect(280, 32, 20, 20), makeRect(90, 200, 140, 80)},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.orientation);
        ASSERT_TRUE(window->rotate(c.orientation));
        for (const auto &screen : {below, top}) {
            SCOPED_TRACE(screen->screenId());
            EXPECT_EQ(screen->view()->bounds().size, c.size);
            EXPECT_EQ(screen->view()->findById("table")->frame(), c.table);
            EXPECT_EQ(screen->view()->findById("spinner")->frame(), c.spinner);
            EXPECT_EQ(screen->view()->findById("box")->frame(), c.box);
            EXPECT_EQ(screen->view()->findById("back")->frame(), makeRect(0, 20, 44, 44));
        }
        EXPECT_EQ(home->view()->bounds().size, (Size{320, 480})) << "the upright-only screen beneath";
    }
}

// Catches text wider than the limit not wrapping, or wrapping growing the width.
TEST(EstimatingMeasurer, WrapsAtTheLimit)
{
    EstimatingMeasurer m;
    Size one = m.measure("short", 14, true, 280);
    EXPECT_LT(one.width, 280);
    Size wrapped = m.measure(std::string(60, 'a') + " " + std::string(10, 'b') + " " + std::string(10, 'c'), 14, true, 280);
    EXPECT_LE(wrapped.width, 280);
    EXPECT_GT(wrapped.height, one.height);
}

// Catches a label's lines broken inside a word (a long file name as the player's title split in
// two), a word wider than the line drawn past it instead of cut short (or, with any number of
// lines, broken onto the next), text past the last line allowed dropped without the mark that
// says so, and a cut landing inside a character.
TEST(LabelLines, BreakBetweenWordsAndCutShort)
{
    // One unit per byte: a line of width 10 holds ten characters.
    auto widthOf = [](const std::string &s) { return static_cast<double>(s.size()); };
    struct Case {
        const char *name;
        std::string text;
        int maxLines;
        std::vector<std::string> lines;
    };
    const Case kCases[] = {
        {"fits", "short", 1, {"short"}},
        {"empty", "", 1, {}},
        {"two words on two lines", "hello world", 2, {"hello", "world"}},
        {"between words, never inside one", "ab cdefgh ij", 0, {"ab cdefgh", "ij"}},
        {"a word too wide is cut, not split", "VID_20261216_0830.mp4", 2, {"VID_202..."}},
        {"a long word between short ones", "a VID_20261216_0830.mp4 b", 3, {"a", "VID_202...", "b"}},
        {"a long word in any number of lines", "a VID_20261216_0830.mp4 b", 0, {"a", "VID_202612", "16_0830.mp", "4 b"}},
        {"text past the last line", "one two three four five", 2, {"one two", "three f..."}},
        {"one line", "one two three four", 1, {"one two..."}},
        {"any number of lines", "one two three four", 0, {"one two", "three four"}},
        {"line feeds kept", "one\ntwo", 0, {"one", "two"}},
        {"a cut between characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 1, {"\xc3\xa9\xc3\xa9\xc3\xa9..."}},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = labelLines(c.text, 10, c.maxLines, widthOf);
        EXPECT_EQ(lines, c.lines);
        for (const auto &line : lines)
            EXPECT_LE(widthOf(line), 10) << line;
    }
    // Narrower than the ellipsis: the ellipsis alone.
    EXPECT_EQ(labelLines("abcdef", 2, 1, widthOf), (std::vector<std::string>{"..."}));
}

// Catches table and grid selection outside their rows reaching the handler.
TEST(TableAndGrid, SelectionStaysInRange)
{
    Table t("t");
    std::vector<int> picked;
    t.numberOfRows = [] { return 2; };
    t.didSelect = [&](int r) { picked.push_back(r); };
    t.select(-1);
    t.select(2);
    t.select(1);
    Grid g("g");
    g.numberOfSections = [] { return 1; };
    g.itemsInSection = [](int) { return 3; };
    g.didSelect = [&](int s, int i) { picked.push_back(s * 10 + i + 100); };
    g.select(1, 0);
    g.select(0, 2);
    EXPECT_EQ(picked, (std::vector<int>{1, 102}));
}

// Catches a table whose last rows cannot be reached: ten rows of 44 in a table 311 high (a
// settings list in a landscape window) scroll no further than the last row's bottom and no
// higher than the first row's top, a row asked for is brought whole into view, and a taller
// table (turned upright) takes back what it no longer needs to scroll.
TEST(TableAndGrid, RowsThatDoNotFitScrollIntoView)
{
    Table t("t", makeRect(0, 64, 667, 311));
    t.numberOfRows = [] { return 10; };
    EXPECT_EQ(t.scrollOffset(), 0);
    t.scrollBy(-50);
    EXPECT_EQ(t.scrollOffset(), 0) << "above the first row";
    t.scrollBy(100);
    EXPECT_EQ(t.scrollOffset(), 100);
    t.scrollBy(1000);
    EXPECT_EQ(t.scrollOffset(), 440 - 311) << "below the last row";
    t.scrollBy(std::nan(""));
    EXPECT_EQ(t.scrollOffset(), 440 - 311);
    t.scrollToRow(1);
    EXPECT_EQ(t.scrollOffset(), 44) << "row 1's top at the table's top";
    t.scrollToRow(9);
    EXPECT_EQ(t.scrollOffset(), 440 - 311) << "the last row's bottom at the table's bottom";
    t.scrollToRow(5);
    EXPECT_EQ(t.scrollOffset(), 440 - 311) << "a row in view does not move";
    t.setFrame(makeRect(0, 64, 375, 380));
    EXPECT_EQ(t.scrollOffset(), 440 - 380);
    t.setFrame(makeRect(0, 64, 375, 603));
    EXPECT_EQ(t.scrollOffset(), 0) << "every row fits";
}

// Catches a slider that leaves its range (a maximum of 0 must hold it at 0, NaN must not pass),
// reports unchanged values as changes, or answers the hand while disabled.
TEST(SliderControl, RangeHandlersAndDisabled)
{
    Slider slider("s");
    std::vector<std::string> seen;
    slider.addTouchDown([&] { seen.push_back("down"); });
    slider.addValueChanged([&] { seen.push_back("changed"); });
    slider.addTouchUpInside([&] { seen.push_back("up"); });

    struct Case {
        const char *name;
        double maximum, set, expected;
    };
    const Case kCases[] = {{"inside", 1, 0.4, 0.4},     {"above", 1, 1.5, 1.0}, {"below", 1, -0.2, 0.0},
                           {"NaN", 1, std::nan(""), 0.0}, {"no range", 0, 0.7, 0.0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        slider.setMaximumValue(c.maximum);
        slider.setValue(c.set);
        EXPECT_EQ(slider.value(), c.expected);
    }
    EXPECT_TRUE(seen.empty()) << "the program's moves run no handler";

    slider.setMaximumValue(1);
    slider.setValue(0.9);
    slider.setMaximumValue(0.5);
    EXPECT_EQ(slider.value(), 0.5) << "a smaller range clamps the value";

    slider.setMaximumValue(1);
    slider.setValue(0.25);
    slider.slide(0.25);
    EXPECT_EQ(seen, (std::vector<std::string>{"down", "up"})) << "no change, no value-changed";
    seen.clear();
    slider.slide(0.75);
    EXPECT_EQ(seen, (std::vector<std::string>{"down", "changed", "up"}));
    EXPECT_EQ(slider.value(), 0.75);

    seen.clear();
    slider.enabled = false;
    slider.slide(0.1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(slider.value(), 0.75);
}

namespace {
// Records the thread its destructor ran on.
struct DeletionRecordingScreen : Screen {
    explicit DeletionRecordingScreen(std::thread::id *where) : Screen("recording"), where_(where) {}
    ~DeletionRecordingScreen() override { *where_ = std::this_thread::get_id(); }
    std::thread::id *where_;
};
}  // namespace

// Catches a screen deleted on whichever thread dropped its last reference: a made screen is
// deleted on the main thread, at once there and through the main queue from a worker.
TEST_F(ScreenModel, MadeScreensAreDeletedOnTheMainThread)
{
    const auto mainId = std::this_thread::get_id();
    MainQueue::shared()->bindToCurrentThread();
    std::thread::id where;
    auto onMain = makeScreen<DeletionRecordingScreen>(&where);
    onMain.reset();
    EXPECT_EQ(where, mainId);

    where = {};
    auto screen = makeScreen<DeletionRecordingScreen>(&where);
    EXPECT_EQ(screen->shared_from_this(), screen);
    std::thread([moved = std::move(screen)]() mutable { moved.reset(); }).join();
    EXPECT_EQ(where, std::thread::id{}) << "deleted on the worker that dropped it";
    MainQueue::shared()->runOnce();
    EXPECT_EQ(where, mainId);
}

// Catches a window called at rest while something on it still moves by itself (an animation, a
// turning spinner, a sliding screen, a panorama, an alert coming in, a thumbnail that asked for a
// draw): the host would then pause its frames and leave that picture standing; and an alert or
// sheet that has come in and holds nothing moving keeping the window busy for as long as it
// stands (a full frame rate behind a question the user has not answered yet).
TEST_F(ScreenModel, WindowAtRestOnlyWhenNothingMoves)
{
    struct Case {
        const char *name;
        std::function<void(Screen &home, NavigationContainer &nav)> make;
        bool atRest;
        bool restsLater;  // once the animation's time has passed and a frame answered the draw
    };
    const Case kCases[] = {
        {"still views", [](Screen &, NavigationContainer &) {}, true, true},
        {"an animated view",
         [](Screen &home, NavigationContainer &) {
             auto v = std::make_shared<View>("fading", makeRect(0, 0, 10, 10));
             home.view()->addSubview(v);
             v->setAlpha(0);
             Animator::animate(0.4, [v] { v->setAlpha(1); }, nullptr, kCurveLinear);
         },
         false, true},
        {"a turning spinner",
         [](Screen &home, NavigationContainer &) {
             auto spinner = std::make_shared<Spinner>("spin", makeRect(0, 0, 10, 10));
             spinner->startAnimating();
             home.view()->addSubview(spinner);
         },
         false, false},
        {"a stopped spinner",
         [](Screen &home, NavigationContainer &) {
             home.view()->addSubview(std::make_shared<Spinner>("spin", makeRect(0, 0, 10, 10)));
         },
         true, true},
        {"a hidden turning spinner",
         [](Screen &home, NavigationContainer &) {
             auto spinner = std::make_shared<Spinner>("spin", makeRect(0, 0, 10, 10));
             spinner->startAnimating();
             spinner->setHidden(true);
             home.view()->addSubview(spinner);
         },
         true, true},
        {"a panorama",
         [](Screen &home, NavigationContainer &) {
             home.view()->addSubview(std::make_shared<GlView>("pano", makeRect(0, 0, 10, 10)));
         },
         false, false},
        {"a sliding push",
         [](Screen &, NavigationContainer &nav) {
             nav.pushScreen(std::make_shared<Screen>("B"),
                            Transition{Transition::MoveIn, Transition::FromLeft, 0.5, kCurveLinear});
         },
         false, true},
        {"a pushed screen's animation",
         [](Screen &, NavigationContainer &nav) {
             auto b = std::make_shared<Screen>("B");
             nav.pushScreen(b, false);
             auto v = std::make_shared<View>("moving", makeRect(0, 0, 10, 10));
             b->view()->addSubview(v);
             Animator::animate(0.4, [v] { v->setCenter({50, 50}); }, nullptr, kCurveLinear);
         },
         false, true},
        {"an alert", [](Screen &, NavigationContainer &) { std::make_shared<Alert>("t", "m", "OK", std::vector<std::string>{})->show(); },
         false, true},
        {"an action sheet",
         [](Screen &, NavigationContainer &) {
             std::make_shared<ActionSheet>("", "Cancel", "Delete", std::vector<std::string>{})->show();
         },
         false, true},
        {"a wait box's turning spinner",
         [](Screen &, NavigationContainer &) {
             auto box = std::make_shared<Alert>("", "Wait", "", std::vector<std::string>{});
             auto spinner = std::make_shared<Spinner>("spin", makeRect(0, 0, 10, 10));
             spinner->startAnimating();
             box->content().addSubview(spinner);
             box->show();
         },
         false, false},
        {"a draw asked for", [](Screen &, NavigationContainer &) { Window::key()->requestDraw(); }, false, true},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<Window>(Size{320, 480});
        auto home = std::make_shared<Screen>("Home");
        auto nav = std::make_shared<NavigationContainer>("Nav", home);
        window->setRootScreen(nav);
        window->makeKeyAndVisible();
        home->view();
        c.make(*home, *nav);
        EXPECT_EQ(window->atRest(clock->now()), c.atRest);
        // An animation ends with its time, an alert's or sheet's coming in too, and a draw
        // request with the frame that answers it; a spinner turns and a panorama draws for as
        // long as shown, in an alert too.
        settle(1.0);
        window->takeDrawRequest();
        EXPECT_EQ(window->atRest(clock->now()), c.restsLater);
    }
}

// Catches the frames pausing right after input (a pressed button's release lost in the pause) or
// never pausing on a still screen, and a busy frame not bringing the regular rate back.
TEST(IdleFramesPacing, PausesOnlyAfterSettlingAndWakesAtOnce)
{
    using std::chrono::milliseconds;
    IdleFrames idle;
    const IdleFrames::TimePoint drew{std::chrono::seconds(100)};
    const IdleFrames::TimePoint regular = drew + milliseconds(33);
    for (int i = 1; i < IdleFrames::kSettleFrames; ++i) {
        idle.frameRan(true);
        EXPECT_EQ(idle.nextFrameDue(drew, regular), regular) << "after " << i << " quiet frames";
    }
    idle.frameRan(true);
    EXPECT_TRUE(idle.paused());
    EXPECT_EQ(idle.nextFrameDue(drew, regular), drew + IdleFrames::kIdleInterval);
    // A regular frame already due later than the pause keeps its time.
    EXPECT_EQ(idle.nextFrameDue(drew, drew + std::chrono::seconds(2)), drew + std::chrono::seconds(2));

    idle.frameRan(false);
    EXPECT_FALSE(idle.paused());
    EXPECT_EQ(idle.nextFrameDue(drew, regular), regular);
    for (int i = 0; i < IdleFrames::kSettleFrames; ++i)
        idle.frameRan(true);
    ASSERT_TRUE(idle.paused());
    idle.wake();
    EXPECT_EQ(idle.nextFrameDue(drew, regular), regular);
}
