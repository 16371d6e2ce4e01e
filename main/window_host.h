// The window's host: SDL, the GL context and Dear ImGui for the life of the window; the mouse,
// the keys and the window's own events mapped onto the screen model; the Device menu; the frame
// loop and its pacing. It launches the application, and each frame reads the events, runs the
// main queue, has the painter draw the screen and shows the frame.
//
// A driver of the window (the script of --script) takes part through FrameHooks, called before
// and after each frame only when one is given; the host knows nothing of what it does. The host
// and its hooks run on the thread that made the main queue.
#pragma once

#include "device_window.h"
#include "painter.h"

#include <platform/main_queue.h>
#include <platform/ui/gestures.h>
#include <platform/ui/idle_frames.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/app_delegate.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {

class WindowHost;

// What a frame drew, for FrameHooks::afterFrame; valid during that call only.
struct DrawnFrame {
    const Painter &painter;                        // the screen's controls: painter.hitOrder()
    const std::vector<HitControl> &popupControls;  // the newest alert's or sheet's buttons, if one is up
};

// A driver of the window. The host calls it only when one is installed.
class FrameHooks {
public:
    virtual ~FrameHooks() = default;
    /// Before the frame reads the window's events. False ends the frame loop at once, without
    /// that frame (the driver sets the exit code through the host first, if it is not 0).
    virtual bool beforeFrame(WindowHost &host) = 0;
    /// After the frame is drawn and before it is shown: the frame is in the back buffer.
    virtual void afterFrame(WindowHost &host, const DrawnFrame &frame) = 0;
};

// The mouse id of the mouse events a driver makes (SDL_MouseButtonEvent::which): a driver presses
// only what it has seen drawn, so its presses are taken at once (see WindowHost's press rule).
constexpr Uint32 kDriverMouseId = 0x64726976;

// The window's size for a screen of `turned` points after a turn, the window having been `winW`
// x `winH` for a screen of `shown` points: the screen keeps its scale on the desktop (a window
// the user enlarged stays as large) and the window takes the turned screen's shape, within
// `room` (the desktop's area for the window; an empty size: no bound), where the scale shrinks
// to let the whole turned screen show.
std::pair<int, int> turnedWindowSize(int winW, int winH, Size shown, Size turned, Size room);

class WindowHost {
public:
    /// Starts SDL and opens the window with its GL context and ImGui. Returns null after saying
    /// why on stderr (no display for an interactive window, no window, no GL context, or not on
    /// the main queue's thread); what was started is stopped again.
    static std::unique_ptr<WindowHost> open(const WindowOptions &options, AppContextRef context);
    ~WindowHost();
    WindowHost(const WindowHost &) = delete;
    WindowHost &operator=(const WindowHost &) = delete;

    /// Launches the application made with the context's seams in the window and runs frames until
    /// the window closes, the --screenshot is taken, `hooks` end the loop or a hook fails it.
    /// `hooks` may be null. Returns the process exit code. Call once.
    int run(FrameHooks *hooks);

    // ---- For the hooks, while run() runs ----

    AppDelegate &app() { return *app_; }
    /// The context the application was made with.
    const AppContextRef &context() const { return context_; }
    Window &window() { return *app_->window(); }
    SDL_Window *sdlWindow() const { return window_.get(); }
    /// The window's size after a turn from a screen of `shown` points to one of `turned` points
    /// (turnedWindowSize for this window on its display).
    std::pair<int, int> turnedSize(Size shown, Size turned) const;
    /// Where the screen lay in the window in the last frame drawn (the one being drawn, in
    /// afterFrame).
    const ViewMapping &mapping() const { return screenMap_; }
    /// The Device menu's height, drawn over the top of the screen, in the last frame.
    float menuBarHeight() const { return menuBarHeight_; }
    /// Runs an item of the Device menu ("Rotate", "Background", ...) now.
    void deviceAction(const std::string &item);
    /// A click at `at` (ImGui's coordinates): pressed in the next frame, released in the one after,
    /// where it was pressed.
    void click(ImVec2 at);
    /// The click is pressed in this frame; it is released in this frame.
    bool clickPressing() const { return clickAt_.has_value(); }
    bool clickReleasing() const { return clickRelease_; }
    /// An Escape key waits to be answered in a coming frame.
    bool escapePending() const { return escapePending_; }
    /// Writes the frame in the back buffer to `file` as PNG and says so on stdout; on failure says
    /// why on stderr and makes the exit code 1 (the loop goes on).
    void screenshot(const std::string &file);
    /// Ends the loop after this frame with `exitCode`.
    void fail(int exitCode);
    void setExitCode(int exitCode) { exitCode_ = exitCode; }

private:
    struct SdlLife {
        bool started = false;
        ~SdlLife()
        {
            if (started)
                SDL_Quit();
        }
    };
    struct WindowCloser {
        void operator()(SDL_Window *window) const { SDL_DestroyWindow(window); }
    };
    struct GlContextCloser {
        void operator()(void *context) const { SDL_GL_DeleteContext(context); }
    };
    struct ImGuiCloser {
        void operator()(ImGuiContext *context) const;
    };

    WindowHost(const WindowOptions &options, AppContextRef context);
    bool start();
    void launch();
    void readEvents();
    void handlePointer(const SDL_Event &e);
    void answerEscape();
    void followTurn();
    void beginFrame();
    void drawMenu();
    void showFrame();
    void waitForNextFrame();

    const WindowOptions &options_;
    // Declared in the order they start: stopped in the reverse one, the textures and the
    // application while the GL context is still there.
    SdlLife sdl_;
    std::unique_ptr<SDL_Window, WindowCloser> window_;
    std::unique_ptr<void, GlContextCloser> gl_;
    std::unique_ptr<ImGuiContext, ImGuiCloser> imgui_;
    std::string driverName_, glVersion_;
    Fonts fonts_;
    Textures textures_;
    const AppContextRef context_;
    std::shared_ptr<platform::MainQueue> queue_;
    // Scripts and screenshots run on a manual clock, one frame time per frame: the same
    // pictures every run, as fast as the machine draws (addWindowServices made it).
    std::shared_ptr<platform::ManualClock> manual_;

    int exitCode_ = 0;
    bool running_ = true;
    bool minimised_ = false;
    int framesLeft_ = 0;  // --frames
    bool shotPending_ = false;
    int winW_ = 0, winH_ = 0, drawW_ = 0, drawH_ = 0;
    ViewMapping screenMap_;          // this frame's, see mapView
    float menuBarHeight_ = 0;        // the device menu, drawn over the top of the screen
    std::optional<ImVec2> mouseAt_;  // the pointer's last position from the window's events, in window points
    bool mouseHeld_ = false;         // the left button, as the window's events tell it
    bool mousePressed_ = false;      // pressed since the last frame (even if released again)
    std::optional<ImVec2> clickAt_;  // a click made by the host: pressed this frame, released the next
    bool clickRelease_ = false;
    ImVec2 clickPos_;
    // A press lands only on what the user saw before making it: the top of the window (the newest
    // alert or sheet, a progress box, else the top screen) as last shown, shown for a moment.
    std::shared_ptr<const void> topLayer();
    bool pressLandsOnWhatWasSeen();
    std::weak_ptr<const void> shownTop_;  // the top in the frame last shown (not kept alive by it)
    Uint32 shownTopSince_ = 0;            // SDL ticks when a frame first showed it
    bool pressDropped_ = false;       // a press went nowhere: its release goes too
    bool escapeSeen_ = false;      // the Escape key pressed in this frame's events
    bool escapePending_ = false;   // an Escape to answer in the next frame
    // Mouse, wheel and touch over a GL screen become its gestures.
    std::unique_ptr<platform::ui::PointerGestures> pointer_;
    View *pointerOwner_ = nullptr;
    int shownOrientation_ = 0;
    Size shownSize_;  // the screen's size the window was last sized for
    std::chrono::steady_clock::time_point nextFrame_;
    // On the real clock a post to the main queue wakes the frame wait (one wake event at a time),
    // so a live picture can be drawn as it comes rather than at the next regular frame.
    Uint32 wakeEvent_ = static_cast<Uint32>(-1);
    std::shared_ptr<std::atomic<bool>> wakePending_ = std::make_shared<std::atomic<bool>>(false);
    // On the real clock a screen that stands still is drawn only now and then (see IdleFrames);
    // input or a task run since the last frame makes the next one busy.
    platform::ui::IdleFrames idleFrames_;
    bool busyFrame_ = true;
    std::unique_ptr<AppDelegate> app_;  // last: it goes first, while the window still stands
};

}  // namespace tavrix
