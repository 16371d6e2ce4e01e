// The single-choice list of one camera setting.
#include <camera_screens/singal_choise_controller.h>

#include <tavrix_app/shell/custom_toast.h>

#include <platform/strings.h>
#include <platform/ui/window.h>

#include <charconv>

namespace tavrix {
using namespace platform::ui;

namespace {

/// The 1-based position of `value` among the localized texts of `keys`, or 0.
unsigned codeOfLabel(const std::string &value, std::initializer_list<const char *> keys)
{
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
    long long value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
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
    mTableView_ = std::make_shared<Table>("choise_table", makeRect(0, 64, size.width, size.height - 64));
    mTableView_->rowHeight = 50;
    root->addSubview(mTableView_);
    setView(root);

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

    std::weak_ptr<Screen> weak = weak_from_this();
    mTableView_->numberOfRows = [weak]() -> int {
        auto self = std::static_pointer_cast<SingalChoiseController>(weak.lock());
        return self ? self->itemCount() : 0;
    };
    mTableView_->rowAt = [weak](int row) -> TableRow {
        auto self = std::static_pointer_cast<SingalChoiseController>(weak.lock());
        if (!self || row < 0 || row >= self->itemCount())
            return {};
        const ValueItem &item = (*self->choiseItemArray_)[static_cast<std::size_t>(row)];
        TableRow out;
        out.title = item.show_text;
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
    currentChoise_ = (*choiseItemArray_)[static_cast<std::size_t>(row)].value;
    if (mTableView_)
        mTableView_->reloadData();
}

int SingalChoiseController::applyChoice()
{
    SDKSession &session = this->session();
    constexpr int kUnknownChoice = -1;
    switch (settingType_) {
    case SettingTypeImageSize:
        return session.mProperties()->changeImageSize(currentChoise_);
    case SettingTypeVideoSize:
        return session.mProperties()->changeVideoSize(currentChoise_);
    case SettingTypeDateStamp: {
        const unsigned code = codeOfLabel(currentChoise_, {"off", "date", "date_time"});
        return code ? session.mProperties()->changeDateStamp(code) : kUnknownChoice;
    }
    case SettingTypeWhiteBalance: {
        const unsigned code =
            codeOfLabel(currentChoise_, {"wb_auto", "wb_daylight", "wb_cloudy", "wb_fluorescent", "wb_incandescent"});
        return code ? session.mProperties()->changeWhiteBalance(code) : kUnknownChoice;
    }
    case SettingTypeTimelapseType: {
        const int mode = currentChoise_ == platform::L("tab_video") ? 4 : 3;
        const int result = session.mPreviewStream()->changeTimelapseType(mode);
        if (result == 0)
            session.mCamera()->setTimelapsePreviewMode(mode);
        return result;
    }
    case SettingTypeTimelapseDuration:
        return session.mProperties()->changeTimelapseDuration(decimalValue(currentChoise_));
    case SettingTypeTimelapseInterval:
        return session.mProperties()->changeTimelapseInterval(decimalValue(currentChoise_));
    default:
        return kUnknownChoice;
    }
}

void SingalChoiseController::backAction()
{
    if (applyChoice() != 0)
        CustomToast::showWithText(context(), platform::L("setting_failed"));
    if (NavigationContainer *container = navigationContainer())
        container->popScreen(true);
}

void SingalChoiseController::applicationEnterBack()
{
    resumeEnterBack({});
}

void SingalChoiseController::applicationBecomeActive()
{
    resumeBecomeActive(0, {});
}

}  // namespace tavrix
