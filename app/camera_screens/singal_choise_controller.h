// The single-choice list of one camera setting: a check mark on the chosen value, moved by the
// user's selection; a changed choice is applied to the camera once, when the user goes back.
//
// Main thread only. Applying runs on a work queue of the screen's context: the screen shows its
// busy state at once (spinner on, back button and list off) and finishes on the main queue.
#pragma once

#include <tavrix_app/camera_screens/device_base_controller.h>

#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/navigation.h>

#include <platform/ui/widgets.h>

#include <cstdint>
#include <memory>
#include <optional>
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
    /// A choice the user did not change (the value the list opened with) pops at once and sends
    /// nothing. A changed one is sent off the main thread; then, on the main queue: a refusal by
    /// a camera that still answers is the toast "setting_failed", a camera that does not answer
    /// is the container's one loss alert; and the list pops, animated, whatever the outcome. A
    /// press while a choice is being applied does nothing.
    void backAction();
    /// Whether the choice differs from the one the list opened with.
    bool choiceChanged() const { return currentChoise_ != openedChoise_; }
    /// True from a changed choice's back press until its outcome is shown.
    bool isApplying() const { return applying_; }
    /// The camera call that applies `choice` to setting `type`: 0 when the camera took it, the
    /// library's code when not, std::nullopt when the choice names nothing the camera knows
    /// (nothing was sent). Asks the camera: never on the main thread.
    static std::optional<int> applyChoice(SDKSession &session, std::int64_t type, const std::string &choice);

    void applicationEnterBack() override;
    void applicationBecomeActive() override;

    std::shared_ptr<platform::ui::Table> mTableView() const { return mTableView_; }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<platform::ui::Button> backButton() const { return backButton_; }
    std::shared_ptr<platform::ui::Spinner> loadingBar() const { return loadingBar_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    int itemCount() const;
    void setBusy(bool busy);
    /// The outcome of a changed choice, on the main queue.
    void applied(int result, bool answered);

    std::string title_;
    std::string titleStr_;
    std::int64_t settingType_ = SettingTypeImageSize;
    std::string currentChoise_;
    std::string openedChoise_;  // currentChoise_ when the view loaded
    bool applying_ = false;
    ValueList choiseItemArray_;
    std::shared_ptr<platform::ui::Table> mTableView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Button> backButton_;
    std::shared_ptr<platform::ui::Spinner> loadingBar_;
};

}  // namespace tavrix
