// The single-choice list of one camera setting: a check mark on the chosen value, moved by the
// user's selection; the choice is applied to the camera once, when the user goes back.
//
// Main thread only: applying blocks the main thread until the camera answers.
#pragma once

#include <tavrix_app/camera_screens/device_base_controller.h>

#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/navigation.h>

#include <platform/ui/widgets.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tavrix {

/// Which setting a single-choice list is for.
enum SettingType : std::int64_t {
    SettingTypeImageSize = 0,
    SettingTypeVideoSize = 1,
    SettingTypeDateStamp = 2,
    SettingTypeWhiteBalance = 3,
    SettingTypeTimelapseType = 4,
    SettingTypeTimelapseDuration = 5,
    SettingTypeTimelapseInterval = 6,
};

class SingalChoiseController : public DeviceBaseController, public EnterBackAware, public BecomeActiveAware {
public:
    explicit SingalChoiseController(AppContextRef context)
        : DeviceBaseController("SingalChoise", std::move(context))
    {
    }

    // Inputs, set by the opener before the view loads.
    void setTitle(std::string title) { title_ = std::move(title); }
    void setTitleStr(std::string title) { titleStr_ = std::move(title); }
    void setSettingType(std::int64_t type) { settingType_ = type; }
    void setCurrentChoise(std::string value) { currentChoise_ = std::move(value); }
    /// The session's own list (shared, not copied), so a refill shows here too.
    void setChoiseItemArray(ValueList items) { choiseItemArray_ = std::move(items); }

    const std::string &title() const { return title_; }
    const std::string &titleStr() const { return titleStr_; }
    std::int64_t settingType() const { return settingType_; }
    const std::string &currentChoise() const { return currentChoise_; }
    const ValueList &choiseItemArray() const { return choiseItemArray_; }

    /// Moves the check mark to `row`; nothing is sent to the camera yet.
    void didSelectRow(int row);
    /// Sends the choice to the camera (toast "setting_failed" when refused or unknown), then
    /// pops, animated, whatever the outcome.
    void backAction();
    /// The camera call of `backAction`; 0 when the camera took the value.
    int applyChoice();

    void applicationEnterBack() override;
    void applicationBecomeActive() override;

    std::shared_ptr<platform::ui::Table> mTableView() const { return mTableView_; }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<platform::ui::Button> backButton() const { return backButton_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    int itemCount() const;

    std::string title_;
    std::string titleStr_;
    std::int64_t settingType_ = SettingTypeImageSize;
    std::string currentChoise_;
    ValueList choiseItemArray_;
    std::shared_ptr<platform::ui::Table> mTableView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Button> backButton_;
};

}  // namespace tavrix
