// The desktop window: the host (SDL, GL, ImGui, input, Device menu, pacing; window_host.h) with
// the painter (painter.h) drawing the screen model, and the script driver (script_driver.h)
// installed in the host when --script gives a script.
#include "device_window.h"

#include "painter.h"
#include "script_driver.h"
#include "window_host.h"

#include <platform/main_queue.h>

#include <memory>

namespace tavrix {

void addWindowServices(const WindowOptions &options, platform::Services &services)
{
    if (options.interactive())
        services.clock = std::make_shared<platform::SteadyClock>();
    else
        services.clock = std::make_shared<platform::ManualClock>();
    services.mainQueue = std::make_shared<platform::MainQueue>(services.clock);  // bound to this thread
    services.textMeasurer = std::make_shared<FontMeasurer>();
}

int runDeviceWindow(const WindowOptions &options, AppContextRef context)
{
    // A script decides itself when the window closes and what it takes pictures of: --frames
    // and --screenshot are for a run without one.
    WindowOptions hostOptions = options;
    if (options.script) {
        hostOptions.frames = 0;
        hostOptions.screenshot.clear();
    }
    std::unique_ptr<WindowHost> host = WindowHost::open(hostOptions, context);
    if (!host)
        return 1;
    std::unique_ptr<ScriptDriver> driver;
    if (options.script) {
        auto manual = context->services ? std::dynamic_pointer_cast<platform::ManualClock>(context->services->clock)
                                        : nullptr;
        driver = std::make_unique<ScriptDriver>(*options.script, context->mainQueue(), std::move(manual));
    }
    return host->run(driver.get());
}

}  // namespace tavrix
