// The application settings screen (clearing the thumbnail caches, the about screen) and the
// about screen, both pushed on the home screen's navigation container. Both are made with the
// application's context: the window they fill, the queues the clearing runs on.
#pragma once

#include <settings/setting_param.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/navigation.h>

#include <platform/clock.h>
#include <platform/ui/widgets.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

class AppSettingController : public platform::ui::Screen {
public:
    /// `context`: the window and the queues the screen uses.
    explicit AppSettingController(AppContextRef context)
        : Screen("AppSetting"), context_(requireContext(std::move(context)))
    {
    }

    /// Waits on this screen's clearing worker so that the panel is seen (a real sleep unless a
    /// test sets one before it taps).
    using Sleeper = std::function<void(platform::Duration)>;
    void setSleeper(Sleeper sleeper) { sleeper_ = std::move(sleeper); }

    void initialSettingParams();
    void backAction();
    void clearCacheAction();
    void didSelectRow(int row);
    int preferredStatusBarStyle() const { return 1; }

    const std::vector<SettingParam> &settingArray() const { return settingArray_; }
    std::shared_ptr<platform::ui::Table> settingTable() const { return settingTable_; }
    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<CornerBackground> loadingView() const { return loadingView_; }
    std::shared_ptr<platform::ui::Label> loadingMsg() const { return loadingMsg_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    const AppContextRef context_;  // never null
    Sleeper sleeper_;  // main thread; the worker gets a copy
    std::vector<SettingParam> settingArray_;
    std::shared_ptr<platform::ui::Table> settingTable_;
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<CornerBackground> loadingView_;
    std::shared_ptr<platform::ui::Label> loadingMsg_;
    std::shared_ptr<platform::ui::Button> backButton_;
};

class AboutViewController : public BaseViewController {
public:
    /// `context`: the window the screen fills.
    explicit AboutViewController(AppContextRef context)
        : BaseViewController("AboutController"), context_(requireContext(std::move(context)))
    {
    }
    int preferredStatusBarStyle() const { return 1; }

    std::shared_ptr<platform::ui::Label> titleLabel() const { return titleLabel_; }
    std::shared_ptr<platform::ui::Label> versionLabel() const { return versionLabel_; }
    std::shared_ptr<platform::ui::Label> companyInfolabel() const { return companyInfolabel_; }
    std::shared_ptr<platform::ui::Label> appDescLabel() const { return appDescLabel_; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    const AppContextRef context_;  // never null
    std::shared_ptr<platform::ui::Label> titleLabel_;
    std::shared_ptr<platform::ui::Label> versionLabel_;
    std::shared_ptr<platform::ui::Label> companyInfolabel_;
    std::shared_ptr<platform::ui::Label> appDescLabel_;
};

/// Registers "AppSetting" and "AboutController" in the "Main" storyboard, made with `context`.
void registerSettingsScreens(AppContextRef context);

}  // namespace tavrix
