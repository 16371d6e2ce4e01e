// The device menu's panorama check: the renderer shown over the top screen with a generated
// dual-fisheye picture and its calibration record, so the view modes and the navigation can be
// tried by hand without a camera.
#pragma once

#include <memory>

namespace platform::ui {
class Screen;
}

namespace tavrix {

/// A panorama screen with the mode buttons, an upside-down switch, reset and back; its picture
/// is loaded when the view loads.
std::shared_ptr<platform::ui::Screen> makePanoramaDemo();

}  // namespace tavrix
