// The camera settings screen: the connected camera's settings and facts as table rows (sizes,
// white balance and the time-lapse settings open a single-choice list), formatting the card,
// and changing the camera's WiFi password through a two-field dialog.
//
// Main thread only, except where a method says otherwise. Camera work runs on global queues
// (the snapshot refresh, formatting, the password change) and every interface change comes
// back on the main queue: appearing, refreshing and leaving never ask the camera on the main
// thread. The camera's loss is the camera container's to tell. The password texts never reach a log line, toast or label, and are
// overwritten once the change ends.
#pragma once

#include <tavrix_app/camera_screens/device_base_controller.h>

#include <tavrix_app/session/wifi_camera.h>
#include <settings/setting_param.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/screen_targets.h>

#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>

#include <memory>
#include <string>
#include <vector>

namespace tavrix {

class CameraSettingController;

/// The WiFi password dialog: old password and new password, both masked; "change" is enabled
/// only for a usable new passphrase (see isAcceptablePassphrase) with a non-empty old one.
class ModifyWifiView : public std::enable_shared_from_this<ModifyWifiView> {
public:
    /// Builds the dialog (not shown) titled `title`: cancel "cancel_string", other "change".
    static std::shared_ptr<ModifyWifiView> initWithSSID(const std::string &title);
    ~ModifyWifiView();

    void showModifyDialog();
    /// 1 ("change"): the controller's changePassword(new, old). Either way the fields are wiped.
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex);
    bool alertViewShouldEnableFirstOtherButton(const platform::ui::Alert &alert) const;

    /// True when the whole text reads as one int: leading white space, an optional sign, then
    /// digits and nothing else.
    static bool isValidPassword(const std::string &text);
    /// A WPA2 passphrase the camera can use: 8 to 63 characters, each printable ASCII
    /// (0x20 to 0x7E).
    static bool isAcceptablePassphrase(const std::string &text);

    std::shared_ptr<platform::ui::Alert> editAlertView() const { return editAlertView_; }
    /// Held weakly: the controller owns this dialog while it is open.
    void setSettingController(const std::shared_ptr<CameraSettingController> &controller)
    {
        settingController_ = controller;
    }
    std::shared_ptr<CameraSettingController> settingController() const { return settingController_.lock(); }

private:
    ModifyWifiView() = default;
    void wipeFields();

    std::shared_ptr<platform::ui::Alert> editAlertView_;
    std::weak_ptr<CameraSettingController> settingController_;
};

class CameraSettingController : public DeviceBaseController,
                                public TimelapseSettingTarget,
                                public EnterBackAware,
                                public BecomeActiveAware,
                                public CameraLostAware {
public:
    explicit CameraSettingController(AppContextRef context)
        : DeviceBaseController("CameraSettingController", std::move(context))
    {
    }

    /// Set by the opener before the view loads: adds the three time-lapse rows.
    void setIsTimelapseOn(bool on) override { isTimelapseOn_ = on; }
    bool isTimelapseOn() const { return isTimelapseOn_; }

    /// Rebuilds the rows from the snapshot with their values at creation.
    void initialSettingParams();
    /// Refreshes the rows' values from the snapshot and reloads the table (a value the snapshot
    /// does not know leaves its row as it was); without a camera connection the container's one
    /// loss alert instead, the rows kept. Nothing once the container told the loss.
    void updateCameraInfo();
    /// The table's selection: choice rows open the single-choice list, the format and password
    /// rows their dialogs; other rows nothing.
    void didSelectRow(int row);
    void backAction();
    void switchAction() {}
    /// Tag 1, button 1: formats the card.
    void alertViewClickedButtonAtIndex(platform::ui::Alert &alert, int buttonIndex) override;
    /// Formats the card on a global queue; toasts "format_success" or "format_failed".
    void formatProcess();
    /// Reads the camera's WiFi password on a global queue and writes `newPassword` only when it
    /// equals `oldPassword` exactly; toasts "password_reset_success", "old_password_error" or
    /// "setting_failed". Both texts are overwritten when the change ends.
    void changePassword(std::string newPassword, std::string oldPassword);

    void applicationEnterBack() override;
    void applicationBecomeActive() override;
    /// Nothing to stop on this screen. Any thread.
    void handleDisconnected() override {}
    /// The container told the loss: the spinner stops and refreshes change nothing more.
    void cameraLostShown() override;

    const std::vector<SettingParam> &settingArray() const { return settingArray_; }
    std::shared_ptr<WifiCamera> cameraRef() const { return cameraRef_; }
    std::shared_ptr<ModifyWifiView> modifyPsd() const { return modifyPsd_; }
    std::shared_ptr<platform::ui::Table> mTableView() const { return mTableView_; }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<platform::ui::Spinner> loadingBar() const { return loadingBar_; }
    std::shared_ptr<CornerBackground> loadingView() const { return loadingView_; }
    std::shared_ptr<platform::ui::Label> loadingTextLabel() const { return loadingTextLabel_; }
    std::shared_ptr<platform::ui::Button> backButton() const { return backButton_; }

    /// The table row of a setting row: kind 5 with the value below, kind 3 with value and
    /// disclosure, kind 2 with the value, kind 4 with disclosure, kind 1 the title alone.
    static platform::ui::TableRow tableRowOf(const SettingParam &param);
    /// The value texts shown after a refresh.
    static std::string whiteBalanceText(unsigned mode);
    static std::string timelapseDurationText(unsigned minutes);
    static std::string timelapseIntervalText(unsigned seconds);

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    bool isTimelapseOn_ = false;
    bool lostShown_ = false;
    std::vector<SettingParam> settingArray_;
    std::shared_ptr<WifiCamera> cameraRef_;
    std::shared_ptr<ModifyWifiView> modifyPsd_;
    std::shared_ptr<platform::ui::Table> mTableView_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Spinner> loadingBar_;
    std::shared_ptr<CornerBackground> loadingView_;
    std::shared_ptr<platform::ui::Label> loadingTextLabel_;
    std::shared_ptr<platform::ui::Button> backButton_;
};

}  // namespace tavrix
