// The desktop window: an SDL2 window with an OpenGL ES 2 context in which Dear ImGui draws the
// screen model each frame, with a device menu standing in for the phone's hardware events.
#pragma once

#include "script.h"

#include <platform/services.h>
#include <tavrix_app/shell/app_context.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct WindowOptions {
    std::string screenshot;                         // --screenshot FILE
    int frames = 0;                                 // --frames N
    std::optional<std::vector<ScriptCommand>> script;  // --script FILE
    std::function<bool()> loseCamera;               // the demo camera's "Lose camera"; false: none runs
    std::string storageProblem;                     // why the album cannot be used ("" when it can)
    bool interactive() const { return screenshot.empty() && !script; }
};

/// Puts the window's services into `services`: the clock (a manual one, one frame time per frame,
/// for scripts and screenshots), the main queue on it and the text measurer that asks the
/// window's fonts once they are loaded. `main` installs them with the rest before any thread
/// starts; the window uses what is current.
void addWindowServices(const WindowOptions &options, platform::Services &services);

/// Opens the window, launches the application (made with `seams`, the value the storyboard
/// factories were given) in it and runs the frame loop until the window closes or the
/// screenshot or script is done. Returns the process exit code.
int runDeviceWindow(const WindowOptions &options, AppContextRef context);

}  // namespace tavrix
