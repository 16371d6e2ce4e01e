// The single-choice list of one camera setting.
#include <camera_screens/singal_choise_controller.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/custom_toast.h>

#include <platform/flow.h>
#include <platform/log.h>
#include <platform/strings.h>
#include <platform/ui/window.h>

#include <charconv>

namespace tavrix {
using namespace platform::ui;

namespace {

/// The 1-based position of `value` among the localized texts of `keys`, or 0.
unsigned codeOfLabel(const std::string &value, std::initializer_list<const char *> keys)
{
    // Counts from 1 while walking the keys in order; for example, when `value` equals the
    // localized text of "date", the list {"off", "date", "date_time"} gives 2, and a text matching
    // no key falls through to 0.
    unsigned code = 1;
    for (const char *key : keys) {
        if (value == platform::L(key))
            return code;
        ++code;
    }
    return 0;
}

/// The integer of a decimal text, as the platform's integer reading does (0 when it is none).
unsigned decimalValue(const std::string &text)
{
    // Reading stops at the first character that is not a digit, so "30s" gives 30; an empty text,
    // one with no digits, or one out of range leaves `value` at 0, because from_chars then leaves
    // it untouched.
    long long value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    // Leading spaces, tabs and one '+' are skipped because from_chars accepts none of them.
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    if (begin < end && *begin == '+')
        ++begin;
    std::from_chars(begin, end, value);
    return static_cast<unsigned>(value);
}

}  // namespace

void SingalChoiseController::loadView()
{
    Window *window = context()->keyWindow();
    // Without a key window the layout falls back to a 375 by 667 size, so the view is still built.
    const Size size = window ? window->size() : Size{375, 667};
    auto root = std::make_shared<View>("SingalChoise", Rect{{0, 0}, size});
    titleLabel_ = std::make_shared<Label>("choise_title", makeRect(44, 20, size.width - 88, 44));
    titleLabel_->textColor = Color::white();
    titleLabel_->alignment = TextAlignment::Center;
    titleLabel_->bold = true;
    root->addSubview(titleLabel_);
    backButton_ = std::make_shared<Button>("choise_back", makeRect(0, 20, 44, 44));
    backButton_->imageName = "btn_back_nor";
    root->addSubview(backButton_);
    // The table starts at y 64, just below the 44-high header row that begins at y 20, and takes
    // the rest of the height.
    mTableView_ = std::make_shared<Table>("choise_table", makeRect(0, 64, size.width, size.height - 64));
    mTableView_->rowHeight = 50;
    root->addSubview(mTableView_);
    loadingBar_ = std::make_shared<Spinner>("choise_spinner", makeRect(size.width - 40, 32, 20, 20));
    loadingBar_->white = true;
    root->addSubview(loadingBar_);
    setView(root);

    // The tap closure holds the screen weakly so that button, closure and screen form no cycle; a
    // tap after the screen is gone does nothing.
    std::weak_ptr<Screen> weak = weak_from_this();
    backButton_->addTap([weak] {
        if (auto self = std::static_pointer_cast<SingalChoiseController>(weak.lock()))
            self->backAction();
    });
}

void SingalChoiseController::viewDidLoad()
{
    DeviceBaseController::viewDidLoad();
    view()->setBackgroundImage("device_main_bg");
    titleLabel_->text = title_;
    navigationItem().title = title_;
    // Records the value the list opened with, which choiceChanged compares against;
    // setCurrentChoise must therefore come before the view loads.
    openedChoise_ = currentChoise_;

    std::weak_ptr<Screen> weak = weak_from_this();
    // The row count is read through the shared list at each reload, so a refill of the session's
    // list shows on the next reload.
    mTableView_->numberOfRows = [weak]() -> int {
        auto self = std::static_pointer_cast<SingalChoiseController>(weak.lock());
        return self ? self->itemCount() : 0;
    };
    mTableView_->rowAt = [weak](int row) -> TableRow {
        auto self = std::static_pointer_cast<SingalChoiseController>(weak.lock());
        // Rows outside the current list give an empty row, since the list may have shrunk after
        // the count was taken.
        if (!self || row < 0 || row >= self->itemCount())
            return {};
        const ValueItem &item = (*self->choiseItemArray_)[static_cast<std::size_t>(row)];
        TableRow out;
        out.title = item.show_text;
        // The check mark follows the value, not the row, so every row whose value equals the
        // choice is marked.
        out.checkmark = item.value == self->currentChoise_;
        return out;
    };
    mTableView_->didSelect = [weak](int row) {
        if (auto self = std::static_pointer_cast<SingalChoiseController>(weak.lock()))
            self->didSelectRow(row);
    };
    mTableView_->reloadData();
}

int SingalChoiseController::itemCount() const
{
    return choiseItemArray_ ? static_cast<int>(choiseItemArray_->size()) : 0;
}

void SingalChoiseController::didSelectRow(int row)
{
    if (row < 0 || row >= itemCount())
        return;
    // This only moves the check mark; the camera hears of it in backAction.
    currentChoise_ = (*choiseItemArray_)[static_cast<std::size_t>(row)].value;
    if (mTableView_)
        mTableView_->reloadData();
}

std::optional<int> SingalChoiseController::applyChoice(SDKSession &session, std::int64_t type,
                                                       const std::string &choice)
{
    switch (type) {
    case SettingTypeImageSize:
        return session.mProperties()->changeImageSize(choice);
    case SettingTypeVideoSize:
        return session.mProperties()->changeVideoSize(choice);
    case SettingTypeDateStamp: {
        // A label that matches none of the keys gives code 0, and then nothing is sent and the
        // result is nullopt.
        const unsigned code = codeOfLabel(choice, {"off", "date", "date_time"});
        return code ? std::optional<int>(session.mProperties()->changeDateStamp(code)) : std::nullopt;
    }
    case SettingTypeWhiteBalance: {
        const unsigned code =
            codeOfLabel(choice, {"wb_auto", "wb_daylight", "wb_cloudy", "wb_fluorescent", "wb_incandescent"});
        return code ? std::optional<int>(session.mProperties()->changeWhiteBalance(code)) : std::nullopt;
    }
    case SettingTypeTimelapseType: {
        // The text "tab_video" picks mode 4; any other text picks 3.
        const int mode = choice == platform::L("tab_video") ? 4 : 3;
        const int result = session.mPreviewStream()->changeTimelapseType(mode);
        // The camera's preview mode follows only when the stream accepted the change.
        if (result == 0)
            session.mCamera()->setTimelapsePreviewMode(mode);
        return result;
    }
    case SettingTypeTimelapseDuration:
        // For example, "10" sends 10.
        return session.mProperties()->changeTimelapseDuration(decimalValue(choice));
    case SettingTypeTimelapseInterval:
        return session.mProperties()->changeTimelapseInterval(decimalValue(choice));
    default:
        return std::nullopt;
    }
}

void SingalChoiseController::setBusy(bool busy)
{
    // Turning off the back button and the table keeps a second apply from starting and keeps the
    // choice fixed while the camera is asked.
    applying_ = busy;
    if (loadingBar_) {
        if (busy)
            loadingBar_->startAnimating();
        else
            loadingBar_->stopAnimating();
    }
    if (backButton_)
        backButton_->enabled = !busy;
    if (mTableView_)
        mTableView_->setUserInteractionEnabled(!busy);
}

void SingalChoiseController::backAction()
{
    if (applying_)
        return;
    if (!choiceChanged()) {
        // Nothing to tell the camera, so nothing that could fail for a setting nobody touched.
        if (NavigationContainer *container = navigationContainer())
            container->popScreen(true);
        return;
    }
    setBusy(true);
    const std::shared_ptr<CameraPort> camera = context()->cameraPort();
    const platform::FlowQueues queues = context()->flowQueues();
    std::weak_ptr<SingalChoiseController> weak = std::static_pointer_cast<SingalChoiseController>(shared_from_this());
    queues.work(platform::QueuePriority::Default,
                [camera, queues, weak, type = settingType_, choice = currentChoise_] {
                    const std::optional<int> result = applyChoice(camera->session(), type, choice);
                    // A refusal may be a camera that went silent (the library's time-out ends the
                    // call as a failure): ask it once, so the user hears of the loss, not of the
                    // setting. A choice that was never sent needs no question.
                    const bool answered = !result || *result == 0 || camera->answers();
                    queues.postMain(weak, [result, answered](SingalChoiseController &self) {
                        // An unknown choice arrives as -1, so applied treats it as a refusal by a
                        // camera that answers and shows the toast.
                        self.applied(result.value_or(-1), answered);
                    });
                });
}

void SingalChoiseController::applied(int result, bool answered)
{
    setBusy(false);
    if (result != 0) {
        platform::logLine("camera setting %lld not applied (%d)%s", static_cast<long long>(settingType_), result,
                          answered ? "" : ": the camera does not answer");
        if (answered) {
            CustomToast::showWithText(context(), platform::L("setting_failed"));
        } else if (CameraNavigationController *container = cameraContainer()) {
            container->showDisconnectAlert();
        }
    }
    // The list pops whatever the outcome, including after the disconnect alert is shown.
    if (NavigationContainer *container = navigationContainer())
        container->popScreen(true);
}

void SingalChoiseController::applicationEnterBack()
{
    // The screen has no long-running jobs, so the resume protocol gets an empty list.
    resumeEnterBack({});
}

void SingalChoiseController::applicationBecomeActive()
{
    // Alert tag 0 with no jobs; a failed reconnection shows the protocol's alert under that tag.
    resumeBecomeActive(0, {});
}

}  // namespace tavrix
