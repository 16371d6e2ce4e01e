// The camera settings screen and its WiFi password dialog.
//
// Index: helpers, ModifyWifiView, loading and rows, refresh, selection, format, password,
// resume.
#include <camera_screens/camera_setting_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <camera_screens/singal_choise_controller.h>

#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/custom_toast.h>

#include <platform/main_queue.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <wcam/wcam_camera_property.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace tavrix {
using namespace platform::ui;

// ---- Helpers ----

namespace {

// The tag of the format confirmation. alertViewClickedButtonAtIndex sends alerts tagged 0 to the
// base class, and sends button 1 of an alert with this tag to formatProcess.
constexpr int kFormatTag = 1;

/// Overwrites the whole buffer of a secret text, then empties it.
void wipe(std::string &secret)
{
    // Growing the string to its capacity exposes the bytes left behind by earlier, longer
    // contents, so they are zeroed as well. explicit_bzero is not dropped as a dead store, and
    // clear() then sets the size to 0 while keeping the buffer.
    secret.resize(secret.capacity());
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

/// Secret texts that are overwritten when the last task holding them ends.
struct PasswordChange {
    // Shared by changePassword and its background task through a shared_ptr. The destructor runs
    // when the last holder lets go, which is after the task has posted its result, and it wipes
    // all three texts.
    std::string newPassword, oldPassword, current;
    ~PasswordChange()
    {
        wipe(newPassword);
        wipe(oldPassword);
        wipe(current);
    }
};

// The value is cast to int to match "%d". snprintf truncates to the 32-byte buffer, which holds
// any int in decimal.
std::string formatNumber(const char *format, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<int>(value));
    return text;
}

// Rows are matched by their localized title rather than by a key, so every row key must translate
// to a different text.
bool isTitle(const SettingParam &param, const char *key)
{
    return param.paramName == platform::L(key);
}

std::string timelapseTypeText(const WifiCamera &camera)
{
    // A preview mode of 4 shows "tab_video"; any other value shows "tab_photo".
    return camera.timelapsePreviewMode() == 4 ? platform::L("tab_video") : platform::L("tab_photo");
}

}  // namespace

// ---- ModifyWifiView ----

std::shared_ptr<ModifyWifiView> ModifyWifiView::initWithSSID(const std::string &title)
{
    // Created through new and held in a shared_ptr, so the alert's closures can hold weak
    // references to the dialog.
    std::shared_ptr<ModifyWifiView> dialog(new ModifyWifiView());
    auto alert = std::make_shared<Alert>(title, "", platform::L("cancel_string"),
                                         std::vector<std::string>{platform::L("change")});
    alert->setStyle(AlertStyle::LoginAndPasswordInput);
    const auto &fields = alert->textFields();
    // In the LoginAndPasswordInput style, field 0 takes the old password and field 1 the new one.
    // Field 0 is made secure by hand.
    fields[0]->placeholder = platform::L("old_password");
    fields[1]->placeholder = platform::L("new_password");
    // The old password is as secret as the new one.
    fields[0]->secure = true;
    // The dialog owns the alert, so strong captures in the alert's closures would form a cycle.
    // With weak captures, a dialog that is gone disables the button and ignores clicks.
    std::weak_ptr<ModifyWifiView> weak = dialog;
    alert->shouldEnableFirstOtherButton = [weak](const Alert &a) {
        auto self = weak.lock();
        return self && self->alertViewShouldEnableFirstOtherButton(a);
    };
    alert->onClick = [weak](Alert &a, int index) {
        if (auto self = weak.lock())
            self->alertViewClickedButtonAtIndex(a, index);
    };
    dialog->editAlertView_ = std::move(alert);
    return dialog;
}

ModifyWifiView::~ModifyWifiView()
{
    wipeFields();
}

void ModifyWifiView::wipeFields()
{
    if (!editAlertView_)
        return;
    for (const auto &field : editAlertView_->textFields())
        wipe(field->text);
}

void ModifyWifiView::showModifyDialog()
{
    if (editAlertView_)
        editAlertView_->show();
}

bool ModifyWifiView::alertViewShouldEnableFirstOtherButton(const Alert &alert) const
{
    const auto &fields = alert.textFields();
    // The change button is enabled only when the old password is not empty and the new one passes
    // isAcceptablePassphrase. For example, a new password "abc", at 3 characters, keeps it
    // disabled.
    return fields.size() >= 2 && !fields[0]->text.empty() && isAcceptablePassphrase(fields[1]->text);
}

void ModifyWifiView::alertViewClickedButtonAtIndex(Alert &alert, int buttonIndex)
{
    // Holds the dialog alive because changePassword resets modifyPsd_, which may be the last
    // owner. Without this, wipeFields would run on a destroyed object.
    auto self = shared_from_this();  // the controller drops its reference during the change
    const auto &fields = alert.textFields();
    // Index 1 is the change button, and 0 is cancel. The new password is passed first and the old
    // one second, matching changePassword(newPassword, oldPassword).
    if (buttonIndex == 1 && fields.size() >= 2)
        if (auto controller = settingController_.lock())
            controller->changePassword(fields[1]->text, fields[0]->text);
    wipeFields();
}

bool ModifyWifiView::isValidPassword(const std::string &text)
{
    // Accepts optional leading whitespace, at most one sign, and then one or more digits that
    // reach the end. For example, " -42" passes, while "+", "12a" and "" fail.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    return i > digits && i == text.size();
}

bool ModifyWifiView::isAcceptablePassphrase(const std::string &text)
{
    // The passphrase must be 8 to 63 characters, each printable ASCII from 0x20 to 0x7E.
    // "password" (8 characters) passes; a 7-character text or one containing a tab fails.
    if (text.size() < 8 || text.size() > 63)
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

// ---- Loading and rows ----

void CameraSettingController::loadView()
{
    Window *window = context()->keyWindow();
    const Size size = window ? window->size() : Size{375, 667};
    auto root = std::make_shared<View>("CameraSettingController", Rect{{0, 0}, size});
    titleLabel_ = std::make_shared<Label>("camera_setting_title", makeRect(44, 20, size.width - 88, 44));
    titleLabel_->textColor = Color::white();
    titleLabel_->alignment = TextAlignment::Center;
    titleLabel_->bold = true;
    root->addSubview(titleLabel_);
    backButton_ = std::make_shared<Button>("camera_setting_back", makeRect(0, 20, 44, 44));
    backButton_->imageName = "btn_back_nor";
    root->addSubview(backButton_);
    // The table fills the window below the 64-point header row.
    mTableView_ = std::make_shared<Table>("camera_setting_table", makeRect(0, 64, size.width, size.height - 64));
    mTableView_->rowHeight = 50;
    root->addSubview(mTableView_);
    loadingBar_ = std::make_shared<Spinner>("camera_setting_spinner", makeRect(size.width - 40, 32, 20, 20));
    loadingBar_->white = true;
    root->addSubview(loadingBar_);
    // A 180×80 panel centred in the window. It stays hidden until changePassword shows it.
    loadingView_ = std::make_shared<CornerBackground>(
        "camera_setting_loading", makeRect(size.width / 2 - 90, size.height / 2 - 40, 180, 80));
    loadingView_->setBackgroundColor(Color{0, 0, 0, 0.7});
    loadingTextLabel_ = std::make_shared<Label>("camera_setting_loading_text", makeRect(10, 20, 160, 40));
    loadingTextLabel_->textColor = Color::white();
    loadingTextLabel_->alignment = TextAlignment::Center;
    loadingView_->addSubview(loadingTextLabel_);
    loadingView_->setHidden(true);
    root->addSubview(loadingView_);
    setView(root);

    std::weak_ptr<Screen> weak = weak_from_this();
    backButton_->addTap([weak] {
        if (auto self = std::static_pointer_cast<CameraSettingController>(weak.lock()))
            self->backAction();
    });
}

void CameraSettingController::viewDidLoad()
{
    DeviceBaseController::viewDidLoad();
    view()->setBackgroundImage("device_main_bg");
    settingArray_.clear();
    // The camera is taken once, here. If it is null, every later read falls back to empty values.
    cameraRef_ = session().mCamera();
    titleLabel_->text = platform::L("camera_setting");
    navigationItem().title = titleLabel_->text;
    initialSettingParams();

    std::weak_ptr<Screen> weak = weak_from_this();
    // The table's closures hold weak references and check bounds, so a stale row index gives an
    // empty row rather than reading past the array.
    mTableView_->numberOfRows = [weak]() -> int {
        auto self = std::static_pointer_cast<CameraSettingController>(weak.lock());
        return self ? static_cast<int>(self->settingArray_.size()) : 0;
    };
    mTableView_->rowAt = [weak](int row) -> TableRow {
        auto self = std::static_pointer_cast<CameraSettingController>(weak.lock());
        if (!self || row < 0 || row >= static_cast<int>(self->settingArray_.size()))
            return {};
        return tableRowOf(self->settingArray_[static_cast<std::size_t>(row)]);
    };
    mTableView_->didSelect = [weak](int row) {
        if (auto self = std::static_pointer_cast<CameraSettingController>(weak.lock()))
            self->didSelectRow(row);
    };
    mTableView_->reloadData();
}

void CameraSettingController::initialSettingParams()
{
    settingArray_.clear();
    // A value the camera has not given stays empty in the row.
    const WifiCamera::Values v = cameraRef_ ? cameraRef_->values() : WifiCamera::Values{};
    auto text = [&](std::int64_t kind, const char *key, std::optional<std::string> value) {
        SettingParam p(kind);
        p.paramName = platform::L(key);
        p.strValue = std::move(value);
        settingArray_.push_back(std::move(p));
    };
    // Number rows get only numValue here. Their text is set by updateCameraInfo, so until the
    // first refresh they show no detail.
    auto number = [&](const char *key, std::optional<unsigned> value) {
        SettingParam p(SettingRowChoice);
        p.paramName = platform::L(key);
        if (value)
            p.numValue = *value;
        settingArray_.push_back(std::move(p));
    };
    text(SettingRowChoice, "image_size", v.currentImageSize);
    // A video size "X" is shown as "Xfps".
    text(SettingRowChoice, "video_size",
         v.currentVideoSize ? std::optional<std::string>(*v.currentVideoSize + "fps") : std::nullopt);
    number("white_ballance", v.currentWBMode);
    text(SettingRowAction, "camera_format", std::nullopt);
    text(SettingRowAction, "camera_password", std::nullopt);
    // The timelapse rows are added only if isTimelapseOn_ is set at build time. updateCameraInfo
    // updates rows but never adds or removes any.
    if (isTimelapseOn_) {
        text(SettingRowChoice, "timelapse_type", timelapseTypeText(*session().mCamera()));
        number("timelapse_duration", v.currentTimeLapseDuration);
        number("timelapse_interval", v.currentTimeLapseInterval);
    }
    text(SettingRowReadOnly, "product_name", v.producName);
    text(SettingRowTwoLine, "camera_sw_version", v.sdkVersion);
    text(SettingRowTwoLine, "camera_hw_version", v.hwVersion);
}

TableRow CameraSettingController::tableRowOf(const SettingParam &param)
{
    TableRow row;
    row.title = param.paramName;
    // TwoLine rows put the detail below the title. Navigation rows get only a disclosure mark,
    // Choice rows get detail and disclosure, and ReadOnly rows get detail only. Action rows and
    // any other type show just the title.
    switch (param.type) {
    case SettingRowTwoLine:
        row.detail = param.strValue.value_or("");
        row.detailBelow = true;
        break;
    case SettingRowNavigation:
        row.disclosure = true;
        break;
    case SettingRowChoice:
        row.detail = param.strValue.value_or("");
        row.disclosure = true;
        break;
    case SettingRowReadOnly:
        row.detail = param.strValue.value_or("");
        break;
    default:
        break;
    }
    return row;
}

std::string CameraSettingController::whiteBalanceText(unsigned mode)
{
    return SDKSession::getWhiteBallanceFormat(mode);
}

std::string CameraSettingController::timelapseDurationText(unsigned minutes)
{
    // 0xFFFF maps to the unlimited text. For example, 30 becomes "30m".
    return minutes == 0xFFFF ? platform::L("unlimited_str") : formatNumber("%dm", minutes);
}

std::string CameraSettingController::timelapseIntervalText(unsigned seconds)
{
    // 0xFFFE becomes "0.5s", 0 becomes the "off" text, and 10 becomes "10s".
    if (seconds == 0xFFFE)
        return "0.5s";
    return seconds != 0 ? formatNumber("%ds", seconds) : platform::L("off");
}

// ---- Refresh ----

void CameraSettingController::viewDidAppear(bool animated)
{
    DeviceBaseController::viewDidAppear(animated);
    // The spinner runs until the updateParam callback stops it.
    loadingBar_->startAnimating();
    if (!cameraRef_)
        return;
    std::weak_ptr<Screen> weak = weak_from_this();
    // The callback skips the refresh if the screen is gone by the time the parameters arrive.
    cameraRef_->updateParam([weak] {
        auto self = std::static_pointer_cast<CameraSettingController>(weak.lock());
        if (!self)
            return;
        self->loadingBar_->stopAnimating();
        self->updateCameraInfo();
    });
}

void CameraSettingController::updateCameraInfo()
{
    // After cameraLostShown, the screen makes no more refreshes and raises no more alerts.
    if (lostShown_)
        return;
    if (!session().checkWifiConnection()) {
        // The loss is the container's to tell, once for every camera screen; the rows stay.
        if (CameraNavigationController *container = cameraContainer())
            container->showDisconnectAlert();
        return;
    }
    const WifiCamera::Values v = cameraRef_ ? cameraRef_->values() : WifiCamera::Values{};
    // A value the camera never gave stays as the row shows it (nothing, or the last known).
    auto number = [](SettingParam &p, const std::optional<unsigned> &value, std::string (*text)(unsigned)) {
        if (!value)
            return;
        p.numValue = *value;
        p.strValue = text(*value);
    };
    // Rows are matched by title. The format and password rows match no branch and are left
    // unchanged.
    for (SettingParam &p : settingArray_) {
        if (isTitle(p, "image_size")) {
            if (v.currentImageSize)
                p.strValue = v.currentImageSize;
        } else if (isTitle(p, "video_size")) {
            if (v.currentVideoSize)
                p.strValue = *v.currentVideoSize + "fps";
        } else if (isTitle(p, "white_ballance")) {
            number(p, v.currentWBMode, &whiteBalanceText);
        } else if (isTitle(p, "timelapse_type")) {
            // The timelapse type is rewritten on every refresh, even if nothing changed.
            p.strValue = timelapseTypeText(*session().mCamera());
        } else if (isTitle(p, "timelapse_duration")) {
            number(p, v.currentTimeLapseDuration, &timelapseDurationText);
        } else if (isTitle(p, "timelapse_interval")) {
            number(p, v.currentTimeLapseInterval, &timelapseIntervalText);
        } else if (isTitle(p, "product_name")) {
            if (v.producName)
                p.strValue = v.producName;
        } else if (isTitle(p, "camera_sw_version")) {
            if (v.sdkVersion)
                p.strValue = v.sdkVersion;
        } else if (isTitle(p, "camera_hw_version")) {
            if (v.hwVersion)
                p.strValue = v.hwVersion;
        }
    }
    // The table reloads once, after every row has been updated.
    mTableView_->reloadData();
}

void CameraSettingController::cameraLostShown()
{
    // Called by the container when the loss alert is shown. The spinner may still be running at
    // that point and is stopped here.
    lostShown_ = true;
    if (loadingBar_)
        loadingBar_->stopAnimating();
}

// ---- Selection ----

void CameraSettingController::backAction()
{
    if (NavigationContainer *container = navigationContainer())
        container->popScreen(true);
}

void CameraSettingController::didSelectRow(int row)
{
    if (row < 0 || row >= static_cast<int>(settingArray_.size()))
        return;
    // The row is copied before a screen is pushed or a dialog is opened.
    const SettingParam param = settingArray_[static_cast<std::size_t>(row)];
    if (param.type == SettingRowChoice) {
        // A new choice screen is made each time. If the storyboard cannot make one, nothing
        // happens.
        auto choice = std::dynamic_pointer_cast<SingalChoiseController>(Storyboard::instantiate("Camera", "SingalChoise"));
        if (!choice)
            return;
        choice->setTitle(param.paramName);
        SDKSession &session = this->session();
        const WifiCamera::Values v = cameraRef_ ? cameraRef_->values() : WifiCamera::Values{};
        if (isTitle(param, "video_size")) {
            choice->setSettingType(SettingTypeVideoSize);
            // The current video size is passed without the "fps" suffix that the row shows, and as
            // "" when unknown.
            choice->setCurrentChoise(v.currentVideoSize.value_or(""));
            choice->setChoiseItemArray(session.supportVideoSizeDict());
        } else if (isTitle(param, "image_size")) {
            choice->setSettingType(SettingTypeImageSize);
            choice->setCurrentChoise(v.currentImageSize.value_or(""));
            choice->setChoiseItemArray(session.supportImageSizeDict());
        } else if (isTitle(param, "timelapse_type")) {
            choice->setSettingType(SettingTypeTimelapseType);
            choice->setCurrentChoise(cameraRef_ ? timelapseTypeText(*cameraRef_) : platform::L("tab_video"));
            choice->setChoiseItemArray(session.supportTimelapseTypes());
        } else if (isTitle(param, "timelapse_duration")) {
            choice->setSettingType(SettingTypeTimelapseDuration);
            // Duration and interval are passed as plain decimals without the "m" or "s" of the
            // rows. For example, 30 becomes "30".
            choice->setCurrentChoise(v.currentTimeLapseDuration ? formatNumber("%d", *v.currentTimeLapseDuration) : "");
            choice->setChoiseItemArray(session.supportTimelapseDuration());
        } else if (isTitle(param, "timelapse_interval")) {
            choice->setSettingType(SettingTypeTimelapseInterval);
            choice->setCurrentChoise(v.currentTimeLapseInterval ? formatNumber("%d", *v.currentTimeLapseInterval) : "");
            choice->setChoiseItemArray(session.supportTimelapseInterval());
        } else if (isTitle(param, "white_ballance")) {
            choice->setSettingType(SettingTypeWhiteBalance);
            choice->setCurrentChoise(v.currentWBMode ? whiteBalanceText(*v.currentWBMode) : "");
            choice->setChoiseItemArray(session.supportWhiteBallanceDict());
        }
        if (NavigationContainer *container = navigationContainer())
            container->pushScreen(choice, true);
    } else if (param.type == SettingRowAction && isTitle(param, "camera_format")) {
        // The confirmation carries kFormatTag, and its answer returns through
        // alertViewClickedButtonAtIndex.
        showConfirmDialog(platform::L("tips"), platform::L("will_format_data"), kFormatTag);
    } else if (param.type == SettingRowAction && isTitle(param, "camera_password")) {
        // A new dialog is made on each tap and held in modifyPsd_ until changePassword resets it.
        // The dialog reaches back to this controller only through a weak reference.
        modifyPsd_ = ModifyWifiView::initWithSSID(param.paramName);
        modifyPsd_->setSettingController(std::static_pointer_cast<CameraSettingController>(shared_from_this()));
        modifyPsd_->showModifyDialog();
    }
}

void CameraSettingController::alertViewClickedButtonAtIndex(Alert &alert, int buttonIndex)
{
    // Alerts tagged 0 belong to the base class. For the format alert, only button 1 starts the
    // format.
    if (alert.tag == 0) {
        DeviceBaseController::alertViewClickedButtonAtIndex(alert, buttonIndex);
        return;
    }
    if (alert.tag == kFormatTag && buttonIndex == 1)
        formatProcess();
}

// ---- Format ----

void CameraSettingController::formatProcess()
{
    loadingBar_->startAnimating();
    // The spinner is captured weakly so the task does not keep the view alive. The camera port and
    // the context are captured strongly, so the result toast shows even after the screen has gone.
    std::weak_ptr<Spinner> spinner = loadingBar_;
    const std::shared_ptr<CameraPort> camera = context()->cameraPort();
    const auto main = context()->mainQueue();
    context()->globalQueues()->async(platform::QueuePriority::Default, [spinner, camera, main, context = context()] {
        // The format runs off the main queue, and only its success flag is posted back.
        const bool ok = camera->session().mCameraControl()->formatStorage();
        main->post([spinner, ok, context] {
            if (auto s = spinner.lock())
                s->stopAnimating();
            CustomToast::showWithText(context, platform::L(ok ? "format_success" : "format_failed"));
        });
    });
}

// ---- Password ----

void CameraSettingController::changePassword(std::string newPassword, std::string oldPassword)
{
    // Safe even though the dialog is the caller, because the dialog keeps itself alive through
    // shared_from_this while it runs.
    modifyPsd_.reset();
    loadingTextLabel_->text = platform::L("changing");
    loadingView_->setHidden(false);
    // The secrets live in a shared object and are wiped when the task releases the last reference
    // to it.
    auto change = std::make_shared<PasswordChange>();
    change->newPassword = std::move(newPassword);
    change->oldPassword = std::move(oldPassword);
    wipe(newPassword);  // a moved-from text may still hold its characters
    wipe(oldPassword);
    std::weak_ptr<CornerBackground> panel = loadingView_;
    const std::shared_ptr<CameraPort> camera = context()->cameraPort();
    const auto main = context()->mainQueue();
    context()->globalQueues()->async(platform::QueuePriority::Default, [panel, change, camera, main, context = context()] {
        auto properties = camera->session().mProperties();
        // A password the camera did not give was never compared: the change failed, the old
        // password was not wrong.
        int result = -1;
        // The result codes are 1 when the password was set, 0 when the old password did not match,
        // and -1 when the camera gave no password or refused the new one. For example, a matching
        // old password and a successful set give 1, which shows "password_reset_success".
        if (auto current = properties->getCustomizePropertyStringValue(WCAM_PROPERTY_WIFI_PASSWORD)) {
            change->current = std::move(*current);
            // The moved-from text inside the optional is wiped as well.
            wipe(*current);
            result = 0;
            if (change->current == change->oldPassword)
                result = properties->setCustomizeStringProperty(WCAM_PROPERTY_WIFI_PASSWORD, change->newPassword) ? 1 : -1;
        }
        // Only the result code crosses to the main queue. The panel is hidden only if it still
        // exists.
        main->post([panel, result, context] {
            if (auto view = panel.lock())
                view->setHidden(true);
            CustomToast::showWithText(context, platform::L(result == 1   ? "password_reset_success"
                                                           : result == 0 ? "old_password_error"
                                                                         : "setting_failed"));
        });
    });
}

// ---- Resume ----

void CameraSettingController::applicationEnterBack()
{
    // Going to the background defers to the base class's resume handling, with an empty argument.
    resumeEnterBack({});
}

void CameraSettingController::applicationBecomeActive()
{
    // Becoming active defers to the base class's resume handling, with 0 and an empty argument.
    resumeBecomeActive(0, {});
}

}  // namespace tavrix
