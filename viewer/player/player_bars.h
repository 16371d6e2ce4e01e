// The views both video players show over the panorama: a top bar (back, the video's name, gyro,
// reset), a bottom bar (play/pause, the position slider, the time left and the five view
// buttons: ball, glasses, dome, planet, upside-down) and the loading spinner. The view buttons
// drive the renderer; back, play/pause and the slider drive the player's actions below. A player
// adds its own extras to the bars.
#pragma once

#include <viewer/base_gl_controller.h>

#include <platform/ui/view.h>

#include <memory>

namespace tavrix {

class PlayerBars {
public:
    virtual ~PlayerBars() = default;

    // ---- The player's actions the bars drive (main thread) ----
    /// `withSender`: the back button.
    virtual void backAction(bool withSender) = 0;
    virtual void playpauseAction() = 0;
    /// The slider's touch down, value changed and touch up inside.
    virtual void sliderBegin() = 0;
    virtual void sliderValueChanged() = 0;
    virtual void sliderEnd() = 0;

    /// Adds the GL view, the bars and the spinner to `screen`'s view, without frames; hands the
    /// screen its renderer outlets and wires the buttons and the slider, holding the screen
    /// weakly. `screen` is the player these bars belong to. Main thread.
    void buildPlayerBars(BaseGLController &screen);
    /// The frames for a screen of `size` (the video's name leaves room for three buttons).
    void layoutPlayerBars(BaseGLController &screen, platform::ui::Size size) const;

    // Outlets.
    std::shared_ptr<platform::ui::Spinner> indicatorView;
    std::shared_ptr<platform::ui::View> topLayout, bottomLayout;
    std::shared_ptr<platform::ui::Label> videoNameLabel, timeLeftLabel;
    std::shared_ptr<platform::ui::Button> backBtn, playpauseBtn, resetBtn;
    std::shared_ptr<platform::ui::Slider> playSlider;
};

}  // namespace tavrix
