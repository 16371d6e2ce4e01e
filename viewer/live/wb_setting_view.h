// WBSettingView: a small rounded popup of radio buttons for choosing the camera's white balance
// over the live view. Each button's tag is a white-balance value; the selected one is the
// camera's current value. A choice goes to the popup's controller when it answers
// WBParamReceiver; the popup hides itself 5 s after it was shown. Main thread only.
#pragma once

#include <platform/main_queue.h>
#include <platform/ui/screen.h>
#include <platform/ui/view.h>

#include <memory>
#include <vector>

namespace tavrix {

/// What a controller answers to receive the popup's choice.
class WBParamReceiver {
public:
    virtual ~WBParamReceiver() = default;
    virtual void changeWBParam(unsigned value) = 0;
};

class WBSettingView : public platform::ui::View {
public:
    static constexpr double kFadeSeconds = 0.3;
    static constexpr double kHideSeconds = 5.0;
    static constexpr double kCornerRadius = 22;

    /// Made hidden, with an empty button list; `main`: the main queue its hide timer and its
    /// waited fade-out run on.
    explicit WBSettingView(std::shared_ptr<platform::MainQueue> main, std::string id = "wb_setting",
                           platform::ui::Rect frame = {});

    /// A radio button as the interface file places it: a subview whose tap calls changeAction.
    void addRadioButton(const std::shared_ptr<platform::ui::Button> &button);

    /// Visible with a 0.3 s fade-in (not waited for); hides again after 5 s.
    void show();
    /// A 0.3 s fade-out, waited for; then hidden and the 5 s timer stopped.
    void hide();
    /// Gathers the button subviews on first use; selects exactly the button tagged `index` (none
    /// when no button carries it) and stores the index.
    void setWBIndex(unsigned index);
    /// The selected button hides the popup; any other sends its tag to the controller, when
    /// there is one that answers WBParamReceiver.
    void changeAction(platform::ui::Button &button);
    /// Rounds the corners (22 points) and clips to them.
    void layoutSubviews();

    /// Held weakly: the popup never keeps its screen alive.
    void setControllerRef(std::weak_ptr<platform::ui::Screen> controller) { controllerRef_ = std::move(controller); }
    unsigned currentWB() const { return currentWB_; }
    const std::vector<std::shared_ptr<platform::ui::Button>> &radioButtons() const { return radioButtons_; }
    bool hideTimerRunning() const { return hideTimer_ != nullptr; }

private:
    const std::shared_ptr<platform::MainQueue> main_;
    std::vector<std::shared_ptr<platform::ui::Button>> radioButtons_;
    unsigned currentWB_ = 0;
    std::unique_ptr<platform::Timer> hideTimer_;
    std::weak_ptr<platform::ui::Screen> controllerRef_;
};

}  // namespace tavrix
