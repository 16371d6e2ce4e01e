// The guide: four picture pages shown on launch until the last page's button was pressed once.
// The "Main" storyboard makes its screens with the application's context: the window they fill
// and the defaults the guide's end is stored in.
#pragma once

#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/navigation.h>

#include <platform/ui/window.h>

#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

class OnPageActionListener {
public:
    virtual ~OnPageActionListener() = default;
    virtual void onPageAction(int page) = 0;
};

/// One guide page: a full-screen picture and a button to the next page.
class PageGuideController : public platform::ui::Screen {
public:
    /// `context`: the window the page fills.
    explicit PageGuideController(AppContextRef context)
        : Screen("GuidePage"), context_(requireContext(std::move(context)))
    {
    }

    void nextPageAction();

    std::shared_ptr<platform::ui::ImageView> mainImg;
    std::shared_ptr<platform::ui::Button> mainButton;
    std::string bgImage;
    std::uint64_t index = 0;
    std::weak_ptr<OnPageActionListener> delegate;  // weak: the guide owns its pages
    std::function<void(bool forward)> swiped;       // a sideways drag on the page: set by the guide

    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }

protected:
    void loadView() override;
    void viewDidLoad() override;

private:
    const AppContextRef context_;  // never null
};

class UserGuideController : public platform::ui::Screen,
                            public OnPageActionListener {
public:
    static constexpr int kPageCount = 4;

    /// `context`: the defaults the guide's end is stored in and the toast it may show (null: the
    /// installed context).
    explicit UserGuideController(AppContextRef context)
        : Screen("UserGuide"), context_(requireContext(std::move(context)))
    {
    }

    void onPageAction(int page) override;
    void initialPages();
    std::shared_ptr<platform::ui::Screen> pageBefore(const std::shared_ptr<platform::ui::Screen> &page);
    std::shared_ptr<platform::ui::Screen> pageAfter(const std::shared_ptr<platform::ui::Screen> &page);

    void setWindow(platform::ui::Window *window) { window_ = window; }
    platform::ui::Window *window() const { return window_; }
    std::shared_ptr<VXPageViewController> pageView() const { return pageView_; }
    const std::vector<std::shared_ptr<PageGuideController>> &pagesArray() const { return pagesArray_; }

    bool shouldAutorotate() override { return true; }
    int supportedOrientations() override { return platform::ui::kOrientationPortrait; }

protected:
    void viewDidLoad() override;

private:
    const AppContextRef context_;  // never null
    std::shared_ptr<VXPageViewController> pageView_;
    std::vector<std::shared_ptr<PageGuideController>> pagesArray_;
    platform::ui::Window *window_ = nullptr;
};

/// Stands for the home screen until the album grid replaces it: the application's name over
/// its background picture, and the camera button.
class HomePlaceholderController : public platform::ui::Screen {
public:
    /// `context`: the window the screen fills.
    explicit HomePlaceholderController(AppContextRef context)
        : Screen("Home"), context_(requireContext(std::move(context)))
    {
    }

    /// The camera button: presents the "Camera" storyboard's initial screen, animated.
    void onTakeAction();

protected:
    void loadView() override;

private:
    const AppContextRef context_;  // never null
};

/// Registers the "Main" storyboard's screens, made with `context`, and
/// the "CustomProgressView" interface file.
void registerMainStoryboard(AppContextRef context);

}  // namespace tavrix
