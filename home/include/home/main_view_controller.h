// The home screen: the application's album as the date-sectioned media grid, with an edit mode
// that deletes or shares the selected items, and the ways to the camera side and the settings.
#pragma once

#include <media/grid/vx_grid_view_controller.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/seams.h>

#include <platform/ui/alert.h>
#include <platform/ui/widgets.h>

#include <memory>
#include <string>

namespace tavrix {

class MainViewController : public VXGridViewController {
public:
    /// `context`: the seams (the album's delete job and the share sheet) and the services the
    /// screen uses.
    explicit MainViewController(AppContextRef context)
        : VXGridViewController("Home", context), context_(requireContext(std::move(context))),
          seams_(context_->appSeams())
    {
    }

    // Button actions.
    void onTakeAction();
    void settingAction();
    void onStartEditMode();
    void onCancelEditMode();
    void onAllToggle();
    void onEditDeleteAction();
    void onEditShareAction();

    void mediaClick(const MediaPtr &item) override;
    void selectFeedback(std::uint64_t count) override;
    void setEditMode(bool edit, bool needReload);
    void showActionSheet(const std::string &title, const std::string &cancelTitle,
                         const std::string &destructiveTitle, int tag);
    void actionSheetClicked(int index);
    void handleDeleteAction();
    void handleAccessAlbumFailed();

    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }
    int preferredOrientation() override { return platform::ui::kOrientationPortrait; }

    std::shared_ptr<platform::ui::ActionSheet> actionSheet() const { return actionSheet_; }
    std::shared_ptr<platform::ui::View> toplayout;
    std::shared_ptr<platform::ui::View> topToolBar;
    std::shared_ptr<platform::ui::Label> chooseCountLabel;
    std::shared_ptr<platform::ui::View> bottomToolBar;
    std::shared_ptr<platform::ui::Button> selectAllBtn;
    std::shared_ptr<platform::ui::Label> mTitlelabel;
    std::shared_ptr<platform::ui::Button> cameraBtn;
    std::shared_ptr<platform::ui::Button> settingBtn;
    std::shared_ptr<platform::ui::Button> editBtn;
    std::shared_ptr<platform::ui::Button> cancelEditBtn;
    std::shared_ptr<platform::ui::Button> deleteBtn;
    std::shared_ptr<platform::ui::Button> shareBtn;

protected:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    const AppContextRef context_;  // never null
    const AppSeamsRef seams_;

    void showCount(std::uint64_t selected);
    std::shared_ptr<platform::ui::ActionSheet> actionSheet_;
    std::shared_ptr<DeleteJob> deleteJob_;
};

/// Registers the home screen, made with `context`, as the root of
/// "Main"'s "HomeNavigation".
void registerHomeScreens(AppContextRef context);

}  // namespace tavrix
