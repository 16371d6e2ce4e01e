// The camera settings screen, its WiFi password dialog and the single-choice list, headless
// against the camera simulator in-process on 127.0.0.1 (the main queue on a manual clock, the
// camera work in real time): the rows and their values, what reaches the camera (checked in the
// simulator's record), the toasts and alerts, and the resume protocol of both screens.
#include "app/test_context.h"
#include "camera_fixture.h"
#include "overlay_texts.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <camera_screens/camera_setting_controller.h>
#include <camera_screens/singal_choise_controller.h>

#include <platform/notification_center.h>
#include <platform/ui/window.h>

#include <wcam/wcam_log.h>

#include <future>
#include <set>

using namespace tavrix;
using namespace platform::ui;

namespace {

constexpr uint16_t kSetDevicePropValue = 0x1016;
constexpr uint16_t kFormatStore = 0x100F;
constexpr uint16_t kWhiteBalance = 0x5005;
constexpr uint16_t kImageSize = 0x5003;
constexpr uint16_t kTimelapseDuration = 0x501A;
constexpr uint16_t kTimelapseInterval = 0x501B;
constexpr uint16_t kDateStamp = 0xD607;
constexpr uint16_t kWifiPassword = 0xD83D;
constexpr uint16_t kGeneralError = 0x2002;

struct CameraSettings : CameraFixture {
    void SetUp() override
    {
        CameraFixture::SetUp();
        if (int seconds = ptpDeadlineSeconds()) {
            CameraEndpoint e = session().endpoint();
            e.ptpDeadlineSeconds = seconds;
            session().setEndpoint(e);
        }
        context = installedContext();
        registerCameraStoryboard(context);
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        ASSERT_TRUE(connect());
        // The value lists follow the first snapshot refresh on the main queue.
        ASSERT_TRUE(pumpUntil([&] { return !session().supportWhiteBallanceDict()->empty(); }));
        // The camera side as the home screen presents it: the container's loss alert leads home.
        home = std::make_shared<Screen>("Home");
        window->setRootScreen(home);
        container = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), context);
        home->present(container, false);
    }
    virtual int ptpDeadlineSeconds() { return 0; }
    void TearDown() override
    {
        if (container) {
            container->deleConnectionListener();
            container->dismiss(false);
        }
        drain();
        window.reset();
        container.reset();
        CameraFixture::TearDown();
    }
    std::string top() { return container->topScreen() ? container->topScreen()->screenId() : ""; }
    bool settled(const char *id) { return top() == id && !container->isTransitioning(); }
    // Pushes the settings screen and waits for its first refresh.
    std::shared_ptr<CameraSettingController> openSettings(bool timelapse)
    {
        auto s = std::dynamic_pointer_cast<CameraSettingController>(
            Storyboard::instantiate("Camera", "CameraSettingController"));
        EXPECT_TRUE(s);
        if (!s)
            return nullptr;
        s->setIsTimelapseOn(timelapse);
        container->pushScreen(s, false);
        EXPECT_TRUE(pumpUntil([&] { return refreshed(*s); }));
        return s;
    }
    static bool refreshed(const CameraSettingController &s)
    {
        return !s.loadingBar()->animating && s.settingArray().at(2).strValue.has_value();
    }
    // The row titled by `key`'s text.
    static int rowOf(const CameraSettingController &s, const char *key)
    {
        const auto &rows = s.settingArray();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].paramName == platform::L(key))
                return static_cast<int>(i);
        return -1;
    }
    static std::string valueOf(const CameraSettingController &s, const char *key)
    {
        int row = rowOf(s, key);
        return row < 0 ? "<no row>" : s.settingArray()[static_cast<std::size_t>(row)].strValue.value_or("<none>");
    }
    // Selects the row of `key` and returns the single-choice list it pushed.
    std::shared_ptr<SingalChoiseController> openChoice(CameraSettingController &s, const char *key)
    {
        s.mTableView()->select(rowOf(s, key));
        EXPECT_TRUE(pumpUntil([&] { return settled("SingalChoise"); }));
        return std::dynamic_pointer_cast<SingalChoiseController>(container->topScreen());
    }
    // Selects the shown row whose text is `text`.
    static void choose(SingalChoiseController &c, const std::string &text)
    {
        for (int row = 0; row < c.mTableView()->rowCount(); ++row)
            if (c.mTableView()->rowAt(row).title == text) {
                c.mTableView()->select(row);
                return;
            }
        ADD_FAILURE() << "no row " << text;
    }
    std::vector<int> checkedRows(SingalChoiseController &c)
    {
        std::vector<int> out;
        for (int row = 0; row < c.mTableView()->rowCount(); ++row)
            if (c.mTableView()->rowAt(row).checkmark)
                out.push_back(row);
        return out;
    }
    std::vector<std::string> toasts()
    {
        return overlayTexts(*window);
    }
    bool toastShown(const char *key)
    {
        return pumpUntil([&] {
            auto t = toasts();
            return std::find(t.begin(), t.end(), platform::L(key)) != t.end();
        });
    }
    // Lets the toasts on screen fade out.
    void clearToasts()
    {
        ASSERT_TRUE(pumpUntil([&] { return window->overlays().empty(); }));
    }
    std::vector<std::string> visibleAlerts() { return visibleAlertMessages(*window); }
    std::shared_ptr<Alert> visibleAlert()
    {
        for (auto it = window->alerts().rbegin(); it != window->alerts().rend(); ++it)
            if ((*it)->isVisible())
                return *it;
        return nullptr;
    }
    // SetDevicePropValue requests for `code`.
    // Every property write the camera received (a watch poll or a list refresh may read meanwhile).
    std::size_t writes()
    {
        std::size_t n = 0;
        for (const auto &op : sim.receivedOperations())
            n += op.code == kSetDevicePropValue;
        return n;
    }
    std::size_t writesOf(uint16_t code)
    {
        std::size_t n = 0;
        for (const auto &op : sim.receivedOperations())
            n += op.code == kSetDevicePropValue && !op.params.empty() && op.params[0] == code;
        return n;
    }

    AppContextRef context;
    std::unique_ptr<Window> window;
    std::shared_ptr<Screen> home;
    std::shared_ptr<CameraNavigationController> container;
};

// The row titles in display order, by key.
std::vector<std::string> titles(const CameraSettingController &s)
{
    std::vector<std::string> out;
    for (const auto &row : s.settingArray())
        out.push_back(row.paramName);
    return out;
}

std::vector<std::string> localized(std::initializer_list<const char *> keys)
{
    std::vector<std::string> out;
    for (const char *key : keys)
        out.push_back(platform::L(key));
    return out;
}

}  // namespace

// ---- Rows and values ----

// Catches rows out of order, time-lapse rows without the flag (or missing with it), the wrong
// kinds, values shown before the first refresh, and refreshed values that are not the camera's.
TEST_F(CameraSettings, RowsInOrderWithTheCamerasValues)
{
    sim.setPropertyString(0x501E, "Tavrix One");
    auto plain = openSettings(false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(titles(*plain), localized({"image_size", "video_size", "white_ballance", "camera_format",
                                         "camera_password", "product_name", "camera_sw_version",
                                         "camera_hw_version"}));
    EXPECT_EQ(plain->titleLabel()->text, platform::L("camera_setting"));
    EXPECT_EQ(plain->mTableView()->rowCount(), 8);
    container->popScreen(false);

    // Loaded but not yet refreshed: the number-only rows show nothing. The flag comes as the live
    // view sets it, through its input interface.
    auto made = Storyboard::instantiate("Camera", "CameraSettingController");
    auto target = std::dynamic_pointer_cast<TimelapseSettingTarget>(made);
    ASSERT_TRUE(target) << "the live view could not set the time-lapse rows";
    target->setIsTimelapseOn(true);
    auto s = std::dynamic_pointer_cast<CameraSettingController>(made);
    ASSERT_TRUE(s);
    container->pushScreen(s, false);
    EXPECT_EQ(titles(*s), localized({"image_size", "video_size", "white_ballance", "camera_format", "camera_password",
                                     "timelapse_type", "timelapse_duration", "timelapse_interval", "product_name",
                                     "camera_sw_version", "camera_hw_version"}));
    EXPECT_TRUE(s->loadingBar()->animating);
    for (const char *key : {"white_ballance", "timelapse_duration", "timelapse_interval"}) {
        SCOPED_TRACE(key);
        const SettingParam &row = s->settingArray()[static_cast<std::size_t>(rowOf(*s, key))];
        EXPECT_FALSE(row.strValue.has_value());
        EXPECT_TRUE(row.numValue.has_value());
        EXPECT_EQ(s->mTableView()->rowAt(rowOf(*s, key)).detail, "");
    }
    ASSERT_TRUE(pumpUntil([&] { return refreshed(*s); }));
    EXPECT_EQ(valueOf(*s, "image_size"), "3840x1920");
    EXPECT_EQ(valueOf(*s, "video_size"), "3840x1920 30fps");
    EXPECT_EQ(valueOf(*s, "white_ballance"), platform::L("wb_daylight"));
    EXPECT_EQ(valueOf(*s, "timelapse_type"), platform::L("tab_video"));
    EXPECT_EQ(valueOf(*s, "timelapse_duration"), "5m");
    EXPECT_EQ(valueOf(*s, "timelapse_interval"), platform::L("off"));
    EXPECT_EQ(valueOf(*s, "product_name"), "Tavrix One");
    EXPECT_EQ(valueOf(*s, "camera_sw_version"), offMain([] { return session().mCameraInfo()->getSDKVersion(); }).value_or("?"));
    EXPECT_EQ(valueOf(*s, "camera_hw_version"),
              offMain([] { return session().mCameraInfo()->getCameraVersion(); }).value_or("?"));

    // Cells: choice rows with value and disclosure, the name at the right, versions below.
    const TableRow wb = s->mTableView()->rowAt(rowOf(*s, "white_ballance"));
    EXPECT_TRUE(wb.disclosure);
    EXPECT_EQ(wb.detail, platform::L("wb_daylight"));
    const TableRow name = s->mTableView()->rowAt(rowOf(*s, "product_name"));
    EXPECT_FALSE(name.disclosure);
    EXPECT_FALSE(name.detailBelow);
    EXPECT_TRUE(s->mTableView()->rowAt(rowOf(*s, "camera_sw_version")).detailBelow);
    const TableRow format = s->mTableView()->rowAt(rowOf(*s, "camera_format"));
    EXPECT_EQ(format.detail, "");
    EXPECT_FALSE(format.disclosure);
}

// Catches the special values shown as plain numbers (or the wrong unit) and an unknown white
// balance shown as a neighbouring one.
TEST(CameraSettingValues, SpecialValuesHaveTheirTexts)
{
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(platform::loadStrings(std::filesystem::path(source) / "resources/strings/en.json"));
    struct Case {
        const char *name;
        std::string got, want;
    };
    const Case kCases[] = {
        {"interval half a second", CameraSettingController::timelapseIntervalText(65534), "0.5s"},
        {"interval off", CameraSettingController::timelapseIntervalText(0), platform::L("off")},
        {"interval 5", CameraSettingController::timelapseIntervalText(5), "5s"},
        {"duration unlimited", CameraSettingController::timelapseDurationText(65535), platform::L("unlimited_str")},
        {"duration 30", CameraSettingController::timelapseDurationText(30), "30m"},
        {"white balance 0", CameraSettingController::whiteBalanceText(0), "Undefined"},
        {"white balance 6", CameraSettingController::whiteBalanceText(6), "Undefined"},
        {"white balance 5", CameraSettingController::whiteBalanceText(5), platform::L("wb_incandescent")},
    };
    for (const Case &c : kCases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

// Catches a screen that refreshes only once (a value changed on the camera stays stale), one
// that shows the camera's special values as numbers, and, when the camera is gone, one that drops
// its rows, shows no alert, or an alert of its own beside the container's (two alerts, the first
// OK doing nothing): one alert, and its OK leads home at the first press.
TEST_F(CameraSettings, RefreshesOnEveryAppearanceAndLeavesTheLossToTheContainer)
{
    auto s = openSettings(true);
    ASSERT_TRUE(s);
    sim.setPropertyValue(kWhiteBalance, 6);
    sim.setPropertyValue(kTimelapseDuration, 0xFFFF);
    sim.setPropertyValue(kTimelapseInterval, 0xFFFE);
    container->pushScreen(std::make_shared<Screen>("Other"), false);
    container->popScreen(false);
    ASSERT_TRUE(pumpUntil([&] { return refreshed(*s) && valueOf(*s, "white_ballance") == "Undefined"; }));
    EXPECT_EQ(valueOf(*s, "timelapse_duration"), platform::L("unlimited_str"));
    EXPECT_EQ(valueOf(*s, "timelapse_interval"), "0.5s");
    const auto before = s->settingArray();

    offMain([] { return session().destroySession(); });
    container->pushScreen(std::make_shared<Screen>("Other"), false);
    container->popScreen(false);
    ASSERT_TRUE(pumpUntil([&] { return visibleAlert() != nullptr; }));
    drain();
    EXPECT_EQ(visibleAlerts(), std::vector<std::string>{platform::L("camera_disconnect")});
    ASSERT_EQ(s->settingArray().size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(s->settingArray()[i].strValue, before[i].strValue) << i;
    visibleAlert()->click(0);
    ASSERT_TRUE(pumpUntil([&] { return home->presentedScreen() == nullptr; })) << "home after one press";
    EXPECT_TRUE(visibleAlerts().empty());
}

// ---- Selection ----

// Catches a choice row that opens the wrong list, hands over a copy of the session's list (a
// refill would not show), the wrong current value, or a read-only row that does anything.
TEST_F(CameraSettings, ChoiceRowsOpenTheirListsAndReadOnlyRowsDoNothing)
{
    session().mCamera()->setTimelapsePreviewMode(3);
    auto s = openSettings(true);
    ASSERT_TRUE(s);
    struct Case {
        const char *key;
        std::int64_t type;
        std::string current;
        ValueList list;
    };
    const Case kCases[] = {
        {"image_size", SettingTypeImageSize, "3840x1920", session().supportImageSizeDict()},
        {"video_size", SettingTypeVideoSize, "3840x1920 30", session().supportVideoSizeDict()},
        {"white_ballance", SettingTypeWhiteBalance, platform::L("wb_daylight"), session().supportWhiteBallanceDict()},
        {"timelapse_type", SettingTypeTimelapseType, platform::L("tab_photo"), session().supportTimelapseTypes()},
        {"timelapse_duration", SettingTypeTimelapseDuration, "5", session().supportTimelapseDuration()},
        {"timelapse_interval", SettingTypeTimelapseInterval, "0", session().supportTimelapseInterval()},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.key);
        auto choice = openChoice(*s, c.key);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->title(), platform::L(c.key));
        EXPECT_EQ(choice->titleLabel()->text, platform::L(c.key));
        EXPECT_EQ(choice->settingType(), c.type);
        EXPECT_EQ(choice->currentChoise(), c.current);
        EXPECT_EQ(choice->choiseItemArray().get(), c.list.get()) << "a copy of the session's list";
        EXPECT_FALSE(c.list->empty());
        container->popScreen(false);
        ASSERT_TRUE(pumpUntil([&] { return settled("CameraSettingController") && refreshed(*s); }));
    }
    EXPECT_EQ(valueOf(*s, "timelapse_type"), platform::L("tab_photo"));

    sim.clearRecords();
    for (const char *key : {"product_name", "camera_sw_version", "camera_hw_version"}) {
        s->mTableView()->select(rowOf(*s, key));
        settle(0.5);
        EXPECT_EQ(top(), "CameraSettingController") << key;
        EXPECT_EQ(visibleAlert(), nullptr) << key;
    }
    EXPECT_EQ(writes(), 0u);
}

// ---- Format ----

// Catches a format without the question, a cancel that formats, a second question, and a
// refused format reported as done.
TEST_F(CameraSettings, FormatAsksOnceAndReportsTheOutcome)
{
    auto s = openSettings(false);
    ASSERT_TRUE(s);
    const int row = rowOf(*s, "camera_format");
    s->mTableView()->select(row);
    auto alert = visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), platform::L("tips"));
    EXPECT_EQ(alert->message(), platform::L("will_format_data"));
    EXPECT_EQ(alert->tag, 1);
    EXPECT_EQ(alert->buttons(), localized({"cancel_string", "confirm"}));
    alert->click(0);
    drain();
    EXPECT_EQ(opsWithCode(kFormatStore), 0u);

    s->mTableView()->select(row);
    visibleAlert()->click(1);
    EXPECT_EQ(visibleAlert(), nullptr) << "asked twice";
    EXPECT_TRUE(s->loadingBar()->animating);
    ASSERT_TRUE(toastShown("format_success"));
    EXPECT_EQ(opsWithCode(kFormatStore), 1u);
    EXPECT_FALSE(s->loadingBar()->animating);
    clearToasts();

    sim.setResponse(kFormatStore, kGeneralError);
    s->mTableView()->select(row);
    visibleAlert()->click(1);
    ASSERT_TRUE(toastShown("format_failed"));
    EXPECT_EQ(opsWithCode(kFormatStore), 2u);
}

// ---- Password ----

namespace {

struct PasswordDialog : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
    }
    std::unique_ptr<Window> window;
};

}  // namespace

// Catches "change" enabled for a passphrase the camera's WiFi cannot use (7 or 64 characters,
// non-ASCII, control characters) or with the old field empty, the old password shown in clear,
// and a click on the disabled button going through.
TEST_F(PasswordDialog, ChangeOnlyForAUsablePassphrase)
{
    auto dialog = ModifyWifiView::initWithSSID("WiFi");
    auto alert = dialog->editAlertView();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "WiFi");
    EXPECT_EQ(alert->buttons(), localized({"cancel_string", "change"}));
    ASSERT_EQ(alert->textFields().size(), 2u);
    EXPECT_TRUE(alert->textFields()[0]->secure) << "the old password in clear";
    EXPECT_TRUE(alert->textFields()[1]->secure);
    EXPECT_EQ(alert->textFields()[0]->placeholder, platform::L("old_password"));
    EXPECT_EQ(alert->textFields()[1]->placeholder, platform::L("new_password"));

    struct Case {
        const char *name;
        std::string old, fresh;
        bool enabled;
    };
    const Case kCases[] = {
        {"8 characters", "old", "abcdefgh", true},
        {"63 characters", "old", std::string(63, 'x'), true},
        {"space and tilde", "old", " ~ ~ ~ ~", true},
        {"7 characters", "old", "abcdefg", false},
        {"64 characters", "old", std::string(64, 'x'), false},
        {"old field empty", "", "abcdefgh", false},
        {"non-ASCII", "old", "abcdef\xc3\xa9", false},
        {"tab", "old", "abcd\tefg", false},
        {"DEL", "old", "abcdefg\x7f", false},
        {"NUL", "old", std::string("abcd\0efg", 8), false},
    };
    for (const Case &c : kCases) {
        alert->textFields()[0]->text = c.old;
        alert->textFields()[1]->text = c.fresh;
        EXPECT_EQ(alert->isButtonEnabled(1), c.enabled) << c.name;
        EXPECT_EQ(dialog->alertViewShouldEnableFirstOtherButton(*alert), c.enabled) << c.name;
    }
    dialog->showModifyDialog();
    alert->textFields()[0]->text = "old";
    alert->textFields()[1]->text = "short";
    alert->click(1);
    EXPECT_TRUE(alert->isVisible()) << "the disabled button was pressed";
    alert->click(0);
    EXPECT_FALSE(alert->isVisible());
    EXPECT_TRUE(alert->textFields()[0]->text.empty() && alert->textFields()[1]->text.empty())
        << "the typed passwords stay in the closed dialog";
}

// Catches an integer reading that accepts trailing text, an empty or sign-only text, or refuses
// leading white space.
TEST(ModifyWifiViewText, IsValidPasswordReadsOneInteger)
{
    struct Case {
        const char *text;
        bool valid;
    };
    const Case kCases[] = {{"12345678", true}, {"  -42", true},  {"+7", true}, {"12a", false},
                           {"", false},        {"-", false},     {"1 ", false}, {"abc", false}};
    for (const Case &c : kCases)
        EXPECT_EQ(ModifyWifiView::isValidPassword(c.text), c.valid) << '"' << c.text << '"';
}

// Catches a write without the old password matching, a failure toasted as success (or as a
// wrong password), and any of the three passwords in the application's or the library's log.
TEST_F(CameraSettings, PasswordChangesOnlyWithTheRightOldPassword)
{
    const std::string current = "Current-Secret-31";
    const std::string wrong = "Wrong-Secret-47";
    const std::string fresh = "Fresh-Secret-59";
    sim.setPropertyString(kWifiPassword, current);
    std::mutex linesMutex;
    std::string lines;
    WcamLog *wlog = WcamLog::getInstance();
    wlog->setLineCallback([&](const std::string &line) {
        std::lock_guard lock(linesMutex);
        lines += line + "\n";
    });
    wlog->enablePtpLog(true);
    wlog->enableRtpLog(true);
    wlog->setPtpLogLevel(0);
    wlog->setRtpLogLevel(0);

    auto s = openSettings(false);
    ASSERT_TRUE(s);
    auto change = [&](const std::string &old, const std::string &next) {
        s->mTableView()->select(rowOf(*s, "camera_password"));
        auto dialog = s->modifyPsd();
        ASSERT_TRUE(dialog);
        auto alert = dialog->editAlertView();
        ASSERT_TRUE(alert && alert->isVisible());
        EXPECT_EQ(alert->title(), platform::L("camera_password"));
        alert->textFields()[0]->text = old;
        alert->textFields()[1]->text = next;
        alert->click(1);
        EXPECT_EQ(s->modifyPsd(), nullptr);
        EXPECT_FALSE(s->loadingView()->hidden());
        EXPECT_EQ(s->loadingTextLabel()->text, platform::L("changing"));
        EXPECT_TRUE(alert->textFields()[0]->text.empty() && alert->textFields()[1]->text.empty());
    };

    sim.clearRecords();
    change(wrong, fresh);
    ASSERT_TRUE(toastShown("old_password_error"));
    EXPECT_TRUE(s->loadingView()->hidden());
    EXPECT_EQ(writesOf(kWifiPassword), 0u);
    EXPECT_EQ(sim.propertyString(kWifiPassword), current);
    clearToasts();

    change(current, fresh);
    ASSERT_TRUE(toastShown("password_reset_success"));
    EXPECT_EQ(writesOf(kWifiPassword), 1u);
    EXPECT_EQ(sim.propertyString(kWifiPassword), fresh);
    clearToasts();

    // The camera refuses the write: it takes no value but the one it has.
    sim.setPropertyStringEnum(kWifiPassword, {fresh});
    change(fresh, current);
    ASSERT_TRUE(toastShown("setting_failed"));
    EXPECT_EQ(writesOf(kWifiPassword), 2u);
    EXPECT_EQ(sim.propertyString(kWifiPassword), fresh);
    drain();

    wlog->setLineCallback(nullptr);
    wlog->enablePtpLog(false);
    wlog->enableRtpLog(false);
    std::lock_guard lock(linesMutex);
    EXPECT_NE(lines.find("propId: 0xd83d"), std::string::npos) << "the library log was on";
    for (const std::string &secret : {current, wrong, fresh}) {
        EXPECT_EQ(lines.find(secret), std::string::npos) << "library log holds " << secret;
        EXPECT_EQ(log.find(secret), std::string::npos) << "application log holds " << secret;
        for (const auto &t : toasts())
            EXPECT_EQ(t.find(secret), std::string::npos);
    }
}

// Catches a password the camera did not give reported as a wrong old password: the user was
// told to check a password that was never compared.
TEST_F(CameraSettings, PasswordTheCameraDidNotGiveIsAFailedChange)
{
    constexpr uint16_t kGetDevicePropDesc = 0x1014;
    const std::string current = "Current-Secret-31";
    sim.setPropertyString(kWifiPassword, current);
    auto s = openSettings(false);
    ASSERT_TRUE(s);
    sim.clearRecords();
    sim.setResponse(kGetDevicePropDesc, kGeneralError);
    s->mTableView()->select(rowOf(*s, "camera_password"));
    ASSERT_TRUE(s->modifyPsd());
    auto alert = s->modifyPsd()->editAlertView();
    alert->textFields()[0]->text = current;
    alert->textFields()[1]->text = "Fresh-Secret-59";
    alert->click(1);
    ASSERT_TRUE(pumpUntil([&] { return s->loadingView()->hidden(); }));
    const std::vector<std::string> shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), platform::L("setting_failed")), shown.end());
    EXPECT_EQ(std::find(shown.begin(), shown.end(), platform::L("old_password_error")), shown.end());
    EXPECT_EQ(writesOf(kWifiPassword), 0u);
    sim.setResponse(kGetDevicePropDesc, std::nullopt);
    drain();
}

// ---- Single choice ----

// Catches a selection that sends at once, a check mark that does not move (or two marks), a
// list whose earlier selection is applied, and a screen that stays after applying; back on
// the settings screen the applied value shows.
TEST_F(CameraSettings, ChoiceMovesTheMarkAndAppliesTheLastOneOnBack)
{
    auto s = openSettings(false);
    ASSERT_TRUE(s);
    auto choice = openChoice(*s, "white_ballance");
    ASSERT_TRUE(choice);
    const int rows = choice->mTableView()->rowCount();
    ASSERT_EQ(rows, 5);
    EXPECT_EQ(checkedRows(*choice), std::vector<int>{1});  // daylight
    sim.clearRecords();
    choose(*choice, platform::L("wb_auto"));
    EXPECT_EQ(checkedRows(*choice), std::vector<int>{0});
    choose(*choice, platform::L("wb_fluorescent"));
    EXPECT_EQ(checkedRows(*choice), std::vector<int>{3});
    EXPECT_EQ(choice->currentChoise(), platform::L("wb_fluorescent"));
    EXPECT_EQ(writes(), 0u) << "sent before going back";
    choice->backAction();
    // Busy at once; the camera is asked off the main thread.
    EXPECT_TRUE(choice->isApplying());
    EXPECT_TRUE(choice->loadingBar()->animating);
    EXPECT_FALSE(choice->backButton()->enabled);
    EXPECT_FALSE(choice->mTableView()->userInteractionEnabled());
    choice->backAction();  // a second press while it applies
    ASSERT_TRUE(pumpUntil([&] { return settled("CameraSettingController"); }));
    EXPECT_EQ(writesOf(kWhiteBalance), 1u);
    EXPECT_EQ(sim.propertyValue(kWhiteBalance), 4u);
    ASSERT_TRUE(pumpUntil([&] { return valueOf(*s, "white_ballance") == platform::L("wb_fluorescent"); }));
}

// Catches the ways a choice reaches the camera: an untouched choice sent anyway (a setting nobody
// touched then "failed"), an empty list, unknown labels sent anyway, the time-lapse type mapped
// wrongly or recorded though the camera refused it, numbers sent as text, and a refusal not
// reported; the list closes every time.
TEST_F(CameraSettings, ChoiceSendsWhatTheCameraUnderstands)
{
    // Let the camera list the half-second interval.
    sim.setPropertyEnum(kTimelapseInterval, {0, 1, 2, 5, 10, 30, 60, 0xFFFE});
    struct Case {
        const char *name;
        std::int64_t type;
        std::string choice;
        ValueList list;
        bool refuse;
        const char *toast;  // expected toast, or null
        std::function<void()> check;
        bool touched = true;  // false: the list opened with `choice`
    };
    auto empty = std::make_shared<std::vector<ValueItem>>();
    const Case kCases[] = {
        {"untouched image size is not sent", SettingTypeImageSize, "1024x512", session().supportImageSizeDict(),
         true, nullptr, [&] { EXPECT_EQ(writesOf(kImageSize), 0u); }, false},
        {"untouched white balance is not sent", SettingTypeWhiteBalance, "Undefined",
         session().supportWhiteBallanceDict(), false, nullptr, [&] { EXPECT_EQ(writesOf(kWhiteBalance), 0u); },
         false},
        {"empty list sends the chosen value", SettingTypeImageSize, "1920x960", empty, false, nullptr,
         [&] { EXPECT_EQ(sim.propertyString(kImageSize), "1920x960"); }},
        {"refused image size", SettingTypeImageSize, "1024x512", session().supportImageSizeDict(), false,
         "setting_failed", [&] { EXPECT_EQ(sim.propertyString(kImageSize), "1920x960"); }},
        {"refused write", SettingTypeImageSize, "3840x1920", session().supportImageSizeDict(), true,
         "setting_failed", [] {}},
        {"unknown white balance", SettingTypeWhiteBalance, "Undefined", session().supportWhiteBallanceDict(), false,
         "setting_failed", [&] { EXPECT_EQ(writesOf(kWhiteBalance), 0u); }},
        {"date stamp", SettingTypeDateStamp, platform::L("date"), session().supportDateStampDict(), false, nullptr,
         [&] { EXPECT_EQ(sim.propertyValue(kDateStamp), 2u); }},
        {"unlimited duration", SettingTypeTimelapseDuration, "65535", session().supportTimelapseDuration(), false,
         nullptr, [&] { EXPECT_EQ(sim.propertyValue(kTimelapseDuration), 65535u); }},
        {"half-second interval", SettingTypeTimelapseInterval, "65534", session().supportTimelapseInterval(), false,
         nullptr, [&] { EXPECT_EQ(sim.propertyValue(kTimelapseInterval), 65534u); }},
        {"type refused", SettingTypeTimelapseType, platform::L("tab_photo"), session().supportTimelapseTypes(), true,
         "setting_failed", [&] { EXPECT_EQ(session().mCamera()->timelapsePreviewMode(), 4); }},
        {"type other than video is photo", SettingTypeTimelapseType, "anything", session().supportTimelapseTypes(),
         false, nullptr, [&] { EXPECT_EQ(session().mCamera()->timelapsePreviewMode(), 3); }},
        {"type video", SettingTypeTimelapseType, platform::L("tab_video"), session().supportTimelapseTypes(), false,
         nullptr, [&] { EXPECT_EQ(session().mCamera()->timelapsePreviewMode(), 4); }},
        {"type out of range", 7, "1", session().supportImageSizeDict(), false, "setting_failed",
         [&] { EXPECT_EQ(writes(), 0u); }},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        auto choice = std::dynamic_pointer_cast<SingalChoiseController>(Storyboard::instantiate("Camera", "SingalChoise"));
        ASSERT_TRUE(choice);
        choice->setTitle(c.name);
        choice->setSettingType(c.type);
        choice->setCurrentChoise(c.touched ? std::string("<as opened>") : c.choice);
        choice->setChoiseItemArray(c.list);
        container->pushScreen(choice, false);
        EXPECT_EQ(choice->mTableView()->rowCount(), static_cast<int>(c.list->size()));
        choice->setCurrentChoise(c.choice);  // as a selection would
        sim.clearRecords();
        if (c.refuse)
            sim.setResponse(kSetDevicePropValue, kGeneralError);
        choice->backAction();
        ASSERT_TRUE(pumpUntil([&] { return settled("LiveView"); })) << "the list stayed";
        sim.setResponse(kSetDevicePropValue, std::nullopt);
        if (c.toast) {
            EXPECT_TRUE(toastShown(c.toast));
        } else {
            settle(0.1);
            EXPECT_TRUE(toasts().empty()) << toasts().front();
        }
        c.check();
        clearToasts();
    }
}

// ---- Resume ----

// Catches either screen skipping the connection listener on return, not reconnecting a session
// lost in the background, and a failed reconnection without its alert.
TEST_F(CameraSettings, ResumeOnBothScreens)
{
    auto s = openSettings(false);
    ASSERT_TRUE(s);
    auto choice = openChoice(*s, "image_size");
    ASSERT_TRUE(choice);
    const std::shared_ptr<Screen> kScreens[] = {choice, s};
    for (const auto &screen : kScreens) {
        SCOPED_TRACE(screen->screenId());
        sim.setInitFail(false);
        if (!session().checkWifiConnection()) {
            ASSERT_TRUE(connect());
        }
        ASSERT_EQ(container->topScreen(), screen);
        container->addConnectionListener();

        auto post = [](const char *name) { platform::NotificationCenter::shared()->post(name); };
        post(platform::kWillResignActiveNotification);
        EXPECT_FALSE(container->hasConnectionListener());
        post(platform::kDidBecomeActiveNotification);
        EXPECT_TRUE(container->hasConnectionListener());

        post(platform::kWillResignActiveNotification);
        offMain([] { return session().destroySession(); });
        post(platform::kDidBecomeActiveNotification);
        ASSERT_TRUE(pumpUntil([&] { return container->hasConnectionListener(); }));
        EXPECT_TRUE(session().checkWifiConnection());

        post(platform::kWillResignActiveNotification);
        offMain([] { return session().destroySession(); });
        sim.setInitFail(true);
        post(platform::kDidBecomeActiveNotification);
        ASSERT_TRUE(pumpUntil([&] {
            auto a = visibleAlert();
            return a && a->message() == platform::L("connect_camera_error");
        }));
        EXPECT_FALSE(container->hasConnectionListener());
        EXPECT_EQ(visibleAlert()->tag, 0);
        visibleAlert()->click(0);
        while (auto a = visibleAlert())
            a->click(0);
        if (screen == choice) {
            // Connected again first: the settings screen's refresh would find no camera, and the
            // container's loss alert would end the camera side.
            sim.setInitFail(false);
            ASSERT_TRUE(connect());
            container->popScreen(false);
            drain();
        }
    }
    sim.setInitFail(false);
}

// ---- Camera faults ----

namespace tavrix {
// A list entry in a failure's message.
inline void PrintTo(const ValueItem &item, std::ostream *out)
{
    *out << '{' << item.value << ", " << item.show_text << '}';
}
}  // namespace tavrix

namespace {

constexpr uint16_t kGetDevicePropDesc = 0x1014;
constexpr uint16_t kGetDevicePropValue = 0x1015;

// The settings screens against a camera that fails in each of the simulator's ways, with the
// PTP/IP deadline short so each unanswered question ends within a second.
struct CameraSettingFaults : CameraSettings {
    int ptpDeadlineSeconds() override { return 1; }
    void SetUp() override
    {
        CameraSettings::SetUp();
        quickWatch(true);
    }
    // A quick connection watch: a camera that stopped answering is found lost within about a
    // second, where the usual pace takes five.
    static void quickWatch(bool on)
    {
        if (on)
            wcam::SDKConfig::getInstance()->setConnectionCheck(1, 1, 0.1);
        else
            wcam::SDKConfig::getInstance()->setConnectionCheck(3, 15, 1.5);
    }
    void TearDown() override
    {
        // The camera goes for good: what it left unanswered ends at once, and the teardown
        // does not wait for its goodbye.
        sim.stop();
        CameraSettings::TearDown();
        quickWatch(false);
    }
    // What the user was told: the visible alerts, then the toasts.
    std::vector<std::string> told()
    {
        std::vector<std::string> out = visibleAlerts();
        for (const auto &t : toasts())
            out.push_back(t);
        return out;
    }
    // Every value-list entry, in order.
    std::vector<ValueItem> allListEntries()
    {
        std::vector<ValueItem> out;
        for (const ValueList &l : {session().supportImageSizeDict(), session().supportVideoSizeDict(),
                                   session().supportDateStampDict(), session().supportWhiteBallanceDict(),
                                   session().supportTimelapseTypes(), session().supportTimelapseDuration(),
                                   session().supportTimelapseInterval()})
            out.insert(out.end(), l->begin(), l->end());
        return out;
    }
};

struct FaultMode {
    const char *name;
    void (*set)(camsim::Simulator &sim, uint16_t op, bool on);
    bool answers;  // the camera still answers other questions after the fault
};

const FaultMode kFaultModes[] = {
    {"silent", [](camsim::Simulator &sim, uint16_t, bool on) { sim.setSilent(on); }, false},
    // An exchange past its deadline ends the connection: a trickle loses the camera too.
    {"trickle", [](camsim::Simulator &sim, uint16_t op, bool on) { sim.setTrickleOperation(op, on); }, false},
    {"error response",
     [](camsim::Simulator &sim, uint16_t op, bool on) {
         sim.setResponse(op, on ? std::optional<uint16_t>(kGeneralError) : std::nullopt);
     },
     true},
    {"connection closed", [](camsim::Simulator &sim, uint16_t op, bool on) { sim.setCloseOnOperation(op, on); },
     false},
};

}  // namespace

// Catches, for every action of the settings screens against every way a camera fails: a camera
// call on the main thread (the wrapper path stops the program naming it), the user told twice or
// in words that are not the cause's ("The camera did not take the setting." for a camera that
// went, or for a setting nobody touched), and a value from a failed read shown (a white balance
// of 0 as "Undefined", an emptied list).
TEST_F(CameraSettingFaults, EveryActionAgainstEveryFault)
{
    enum class Action { Open, Leave, ChoiceChanged, ChoiceUnchanged, ValueLists };
    struct Row {
        const char *name;
        Action action;
        uint16_t op;  // the operation that fails
    };
    const Row kRows[] = {
        {"settings open", Action::Open, kGetDevicePropValue},
        {"settings leave", Action::Leave, kGetDevicePropValue},
        {"choice leave, changed", Action::ChoiceChanged, kSetDevicePropValue},
        {"choice leave, unchanged", Action::ChoiceUnchanged, kSetDevicePropValue},
        {"value lists after a connection", Action::ValueLists, kGetDevicePropDesc},
    };
    // The lists this simulator gives, as a connection without a fault leaves them (a case run
    // before this one may have left another camera's lists in the session).
    offMain([] { return session().destroySession(); });
    ASSERT_TRUE(connect());
    drain();
    const std::vector<ValueItem> knownLists = allListEntries();
    ASSERT_FALSE(knownLists.empty());
    const std::string lost = platform::L("camera_disconnect");
    const std::string refused = platform::L("setting_failed");
    for (const Row &row : kRows) {
        for (const FaultMode &mode : kFaultModes) {
            SCOPED_TRACE(std::string(row.name) + " / " + mode.name);
            // A fresh camera side over a fresh connection for each pair.
            offMain([] { return session().destroySession(); });
            ASSERT_TRUE(connect());
            drain();
            container = std::make_shared<CameraNavigationController>(std::make_shared<Screen>("LiveView"), context);
            container->addConnectionListener();  // as the connect screen leaves it
            home->present(container, false);
            std::shared_ptr<CameraSettingController> s;
            std::shared_ptr<SingalChoiseController> choice;
            if (row.action != Action::Open && row.action != Action::ValueLists) {
                s = openSettings(false);
                ASSERT_TRUE(s);
            }
            if (row.action == Action::ChoiceChanged || row.action == Action::ChoiceUnchanged) {
                choice = openChoice(*s, "white_ballance");
                ASSERT_TRUE(choice);
                if (row.action == Action::ChoiceChanged)
                    choose(*choice, platform::L("wb_cloudy"));
            }
            sim.clearRecords();

            // The refresh of a screen opened against the fault ends before the usual watch finds
            // the camera lost: until it has ended the number rows show nothing, and a loss told
            // first would leave them so.
            quickWatch(row.action != Action::Open);
            if (row.action != Action::ValueLists)
                mode.set(sim, row.op, true);
            switch (row.action) {
            case Action::Open: {
                s = std::dynamic_pointer_cast<CameraSettingController>(
                    Storyboard::instantiate("Camera", "CameraSettingController"));
                ASSERT_TRUE(s);
                container->pushScreen(s, false);
                ASSERT_TRUE(pumpUntil([&] { return !s->loadingBar()->animating; })) << "the refresh's end";
                // The values known from the connection stay; a failed read never shows as one.
                EXPECT_EQ(valueOf(*s, "white_ballance"), platform::L("wb_daylight"));
                EXPECT_EQ(valueOf(*s, "image_size"), "3840x1920");
                quickWatch(true);
                break;
            }
            case Action::Leave:
                s->backAction();
                ASSERT_TRUE(pumpUntil([&] { return settled("LiveView"); }));
                break;
            case Action::ChoiceChanged:
            case Action::ChoiceUnchanged:
                choice->backAction();
                ASSERT_TRUE(pumpUntil([&] { return !choice->isApplying() && settled("CameraSettingController"); }))
                    << "the list's end";
                if (row.action == Action::ChoiceUnchanged) {
                    EXPECT_EQ(opsWithCode(kSetDevicePropValue), 0u) << "an untouched choice was sent";
                }
                break;
            case Action::ValueLists: {
                // The connection as the connect screen makes it, with the fault after its handshake.
                offMain([] { return session().destroySession(); });
                ASSERT_TRUE(offMain([] { return session().prepareSession(); }));
                mode.set(sim, row.op, true);
                offMain([] { session().initialClients(); });
                break;
            }
            }
            drain();
            // A camera gone at the failing question (silent, closed, past its deadline) must be
            // told, and a refused change: once. Otherwise at most once (nothing was asked that failed).
            const bool reached = std::string(mode.name) == "silent" || opsWithCode(row.op) > 0;
            const bool mustTell = reached && (!mode.answers || row.action == Action::ChoiceChanged);
            if (mustTell) {
                EXPECT_TRUE(pumpUntil([&] { return !told().empty(); })) << "nothing told";
                drain();  // what the calls still running post comes in too
            }
            const std::vector<std::string> words = told();
            if (mustTell) {
                EXPECT_EQ(words.size(), 1u) << "not told exactly once";
            } else {
                EXPECT_LE(words.size(), 1u) << "told more than once";
            }
            for (const std::string &w : words) {
                EXPECT_TRUE(w == lost || w == refused) << w;
                if (row.action == Action::ChoiceChanged) {
                    EXPECT_EQ(w, mode.answers ? refused : lost) << "not the cause's words";
                } else {
                    EXPECT_EQ(w, lost) << "a failure said for an action that made no change";
                }
            }
            EXPECT_EQ(allListEntries(), knownLists) << "a value list from a failed read";
            mode.set(sim, row.op, false);

            // Clear the scene: the loss alert answered (it ends the camera side), toasts gone.
            if (auto alert = container->disconnectAlert())
                alert->click(0);
            if (home->presentedScreen()) {
                container->deleConnectionListener();
                container->dismiss(false);
            }
            drain();
            clearToasts();
            choice.reset();
            s.reset();
        }
    }
}

// ---- Strings ----

// Catches two texts compared by label that read the same: a row, a date stamp, a white balance
// or a time-lapse type would be taken for another.
TEST(CameraSettingStrings, TextsComparedByLabelAreDistinct)
{
    const char *source = std::getenv("TAVRIX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(platform::loadStrings(std::filesystem::path(source) / "resources/strings/en.json"));
    const std::vector<std::vector<const char *>> kGroups = {
        {"image_size", "video_size", "white_ballance", "camera_format", "camera_password", "timelapse_type",
         "timelapse_duration", "timelapse_interval", "product_name", "camera_sw_version", "camera_hw_version"},
        {"off", "date", "date_time"},
        {"wb_auto", "wb_daylight", "wb_cloudy", "wb_fluorescent", "wb_incandescent"},
        {"tab_video", "tab_photo"},
    };
    for (const auto &group : kGroups) {
        std::set<std::string> texts;
        for (const char *key : group) {
            const std::string text = platform::L(key);
            EXPECT_NE(text, key) << key << " has no text";
            EXPECT_TRUE(texts.insert(text).second) << key << " reads like another: " << text;
        }
    }
    // An unknown white balance reads "Undefined": no real one may read so.
    for (const char *key : kGroups[2])
        EXPECT_NE(platform::L(key), "Undefined") << key;
}
