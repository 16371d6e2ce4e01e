// The views both video players show over the panorama: a top bar (back, the video's name, gyro,
// reset), a bottom bar (play/pause, the position slider, the time left and the five view
// buttons: ball, glasses, dome, planet, upside-down) and the loading spinner. A player adds its
// own extras to the bars, and wires back and play/pause; the view buttons drive the renderer.
#pragma once

#include "base_gl_controller.h"

#include <platform/ui/view.h>

#include <memory>

namespace tavrix {

struct PlayerBars {
    /// Adds the GL view, the bars and the spinner to `screen`'s view, without frames; hands the
    /// screen its renderer outlets and wires the view buttons to it. Main thread.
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
