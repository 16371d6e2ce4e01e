// The driver of --script: runs the window's script (script.h) through the host's two frame hooks
// and holds everything a command waits on, the frames to run, the wait, the hold, the press, the
// drag, the audit, the screenshot. The host installs it only when a script is given.
//
// Before a frame it runs commands until one needs frames; after a frame it checks what that
// frame drew (a press's button, an audit) and takes the screenshot asked for. A command that
// fails says why on stderr, with its line, and ends the window with exit code 2.
#pragma once

#include "script.h"
#include "window_host.h"

#include <platform/clock.h>

#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class ScriptDriver : public FrameHooks {
public:
    /// `queue`: the window's main queue; `manual`: its clock when a script runs the window's time
    /// (null when the window runs in real time).
    ScriptDriver(std::vector<ScriptCommand> script, std::shared_ptr<platform::MainQueue> queue,
                 std::shared_ptr<platform::ManualClock> manual);

    bool beforeFrame(WindowHost &host) override;
    void afterFrame(WindowHost &host, const DrawnFrame &frame) override;

private:
    using SteadyClock = std::chrono::steady_clock;

    bool idle(const WindowHost &host) const;
    // Runs `c`; false when it failed (said on stderr). `needFrame`: it waits for frames.
    bool run(WindowHost &host, const ScriptCommand &c, bool &needFrame);
    bool tap(WindowHost &host, const ScriptCommand &c);
    void menu(WindowHost &host, const ScriptCommand &c, bool &needFrame);
    bool open(WindowHost &host, const ScriptCommand &c);
    bool close(WindowHost &host, const ScriptCommand &c);
    void share(WindowHost &host, const ScriptCommand &c);
    bool stall(const ScriptCommand &c);
    bool convert(WindowHost &host, const ScriptCommand &c);
    void key(WindowHost &host);
    bool drag(WindowHost &host, const ScriptCommand &c);
    bool wheel(WindowHost &host, const ScriptCommand &c);
    void resize(WindowHost &host, const ScriptCommand &c);
    bool expect(WindowHost &host, const ScriptCommand &c);
    bool waitDone(WindowHost &host, const ScriptCommand &c);
    void reportTimeout(WindowHost &host, const ScriptCommand &c);
    void paceHold();
    void pressButton(WindowHost &host, const DrawnFrame &frame);
    void audit(WindowHost &host, const DrawnFrame &frame);

    const std::vector<ScriptCommand> script_;
    std::size_t step_ = 0;  // next command
    int framesLeft_ = 0;    // `frames`
    // Set on the main queue by an export (`convert`) that could not be presented.
    std::shared_ptr<bool> convertFailed_ = std::make_shared<bool>(false);
    std::string shot_;  // `screenshot`: taken from the next frame, before it is shown
    std::vector<SDL_Event> dragEvents_;  // `drag`, `press`: mouse events fed one a frame, oldest last
    // The frame after a click's release, whose main queue runs what the release posted: the next
    // command runs after it, so that a wait right after a tap sees the screen the tap made (a
    // spinner not yet started, a page not yet changed, passed such a wait at once).
    bool tapSettle_ = false;
    // The waits (and a resize): frames run until the screen is on top (or the spinner has
    // stopped, the screen shows a picture, the view is shown or at rest, the window has its
    // size), the camera's work and the X server's in real time.
    std::optional<ScriptCommand> wait_;
    SteadyClock::time_point waitStart_;
    // `hold`: until then frames run at the frame rate in real time, the manual clock keeping pace.
    std::optional<SteadyClock::time_point> holdUntil_;
    SteadyClock::time_point holdFrame_;
    // `press`: the button clicked once a frame has drawn it, and the frames waited for that.
    std::optional<ScriptCommand> pressPending_;
    int pressFrames_ = 0;
    bool pressSeen_ = false;  // a frame drew it, at pressAt_
    ImVec2 pressAt_{0, 0};
    SteadyClock::time_point auditStart_;
    int auditLine_ = 0;  // `audit`'s line, checked once the next frame is drawn; 0: none
    // The window's manual clock (a script runs on one), kept in pace with real time by `hold`.
    std::shared_ptr<platform::MainQueue> queue_;
    std::shared_ptr<platform::ManualClock> manual_;
};

}  // namespace tavrix
