// The desktop window: SDL2 + OpenGL ES 2 + Dear ImGui drawing the screen model.
//
// Index
//   Window                  the size after a turn, the script's audit, modal boxes
//   Device menu             rotate, background, become active, lose camera
//   Frame loop              events, main queue, draw, pacing; script and screenshots
#include "device_window.h"

#include "painter.h"
#include "window_views.h"

#include <viewer/base_gl_controller.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/seams.h>
#include <export/share/activity.h>
#include <export/convert/convert_presenter.h>

#include <platform/gl/gl_functions.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notification_center.h>
#include <platform/paths.h>
#include <platform/user_defaults.h>
#include <platform/ui/alert.h>
#include <platform/ui/draggable.h>
#include <platform/ui/gestures.h>
#include <platform/ui/gl_view.h>
#include <platform/ui/idle_frames.h>
#include <platform/ui/widgets.h>
#include <platform/ui/window.h>

#include <SDL.h>
#include <SDL_opengles2.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <algorithm>
#include <sys/stat.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace tavrix {
namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

constexpr int kWindowWidth = 375;
constexpr int kWindowHeight = 667;

// ---- Window ----

// The window's size for a screen of `turned` points after a turn, the window having been `winW`
// x `winH` for a screen of `shown` points: the screen keeps its scale on the desktop (a window
// the user enlarged stays as large) and the window takes the turned screen's shape.
std::pair<int, int> turnedWindowSize(int winW, int winH, Size shown, Size turned)
{
    const float scale = mapView(winW, winH, shown).scale;
    return {std::max(1, static_cast<int>(std::lround(turned.width * scale))),
            std::max(1, static_cast<int>(std::lround(turned.height * scale)))};
}

// `audit`: every control in `order` (the window's hit order) lies inside the window and a press
// at its centre reaches it and nothing else. Returns one line per fault, naming the control and
// what took its press.
std::vector<std::string> auditControls(const std::vector<HitControl> &order, ImVec2 origin, ImVec2 display, float menuBar)
{
    std::vector<std::string> faults;
    auto rect = [](const HitControl &c) {
        char text[96];
        std::snprintf(text, sizeof text, "(%.0f,%.0f)-(%.0f,%.0f)", c.p0.x, c.p0.y, c.p1.x, c.p1.y);
        return std::string(text);
    };
    for (const auto &c : order) {
        if (!c.enabled)  // nothing to reach; it still takes the presses that land on it
            continue;
        if (c.p0.x < origin.x - 0.5f || c.p0.y < origin.y - 0.5f || c.p1.x > origin.x + display.x + 0.5f ||
            c.p1.y > origin.y + display.y + 0.5f) {
            char size[48];
            std::snprintf(size, sizeof size, "%.0fx%.0f", display.x, display.y);
            faults.push_back(c.name + " at " + rect(c) + " reaches outside the " + size + " window");
            continue;
        }
        const ImVec2 centre((c.p0.x + c.p1.x) / 2, (c.p0.y + c.p1.y) / 2);
        if (centre.y < menuBar) {
            faults.push_back(c.name + " at " + rect(c) + ": its tap goes to the device menu");
            continue;
        }
        const HitControl *hit = hitAt(order, centre);
        if (hit != &c)
            faults.push_back(c.name + " at " + rect(c) + ": its tap goes to " +
                             (hit ? hit->name + " at " + rect(*hit) : std::string("nothing")));
    }
    return faults;
}

// Whether something modal is up: an alert, an action sheet, a progress box, or one of ImGui's
// popups (the Device menu opened). It takes every press, drag and wheel; nothing of them reaches
// the screen beneath (a click on a sheet's button, or on a menu item over a browser, toggled the
// browser's bars; a drag over a sheet turned the panorama behind it).
bool modalShown(Window &window)
{
    if (!window.alerts().empty() || !window.sheets().empty() || progressBoxOf(window))
        return true;
    const ImGuiContext *context = ImGui::GetCurrentContext();
    return context && context->OpenPopupStack.Size > 0;
}

// ---- Device menu ----

void deviceAction(AppDelegate &app, const std::string &item, const WindowOptions &options)
{
    using platform::NotificationCenter;
    Window *window = app.window();
    if (item == "Rotate") {
        int next = window->orientation() == kOrientationPortrait ? kOrientationLandscapeLeft : kOrientationPortrait;
        // A turn reaches the SDL window with the next frame, as a screen's own turn does.
        if (!window->rotate(next)) {
            platform::logLine("the screen on top does not turn to %s",
                              next == kOrientationPortrait ? "portrait" : "landscape");
        }
    } else if (item == "Background") {
        NotificationCenter::shared()->post(platform::kWillResignActiveNotification);
        app.applicationWillResignActive();
        NotificationCenter::shared()->post(platform::kDidEnterBackgroundNotification);
        app.applicationDidEnterBackground();
        platform::logLine("application went to the background");
    } else if (item == "Become active") {
        NotificationCenter::shared()->post(platform::kWillEnterForegroundNotification);
        app.applicationWillEnterForeground();
        NotificationCenter::shared()->post(platform::kDidBecomeActiveNotification);
        app.applicationDidBecomeActive();
        platform::logLine("application became active");
    } else if (item == "Lose camera") {
        if (!options.loseCamera || !options.loseCamera())
            platform::logLine("device menu: lose camera (a real camera is not switched off from here)");
    } else if (item == "Memory warning") {
        if (auto top = window->topScreen())
            top->didReceiveMemoryWarning();
        platform::logLine("memory warning sent to the top screen");
    } else {
        platform::logLine("unknown device menu item %s", item.c_str());
    }
}

}  // namespace

// ---- Frame loop ----

void addWindowServices(const WindowOptions &options, platform::Services &services)
{
    if (options.interactive())
        services.clock = std::make_shared<platform::SteadyClock>();
    else
        services.clock = std::make_shared<platform::ManualClock>();
    services.mainQueue = std::make_shared<platform::MainQueue>(services.clock);  // bound to this thread
    services.textMeasurer = std::make_shared<FontMeasurer>();
}

int runDeviceWindow(const WindowOptions &options, AppSeamsRef seams)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "tavrix360: cannot start SDL: %s\n", SDL_GetError());
        return 1;
    }
    const char *driver = SDL_GetCurrentVideoDriver();
    std::string driverName = driver ? driver : "none";
    if (options.interactive() && (driverName == "offscreen" || driverName == "dummy")) {
        std::fprintf(stderr,
                     "tavrix360: no display found (SDL video driver \"%s\"). Start it from a desktop session, "
                     "or use --screenshot FILE --frames N (for example under xvfb-run).\n",
                     driverName.c_str());
        SDL_Quit();
        return 1;
    }

    // OpenGL ES 2.0; the minor version must be set explicitly or Mesa refuses the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);  // the panorama renderer's depth test
    SDL_Window *sdlWindow = SDL_CreateWindow("Tavrix 360", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                                             kWindowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!sdlWindow) {
        std::fprintf(stderr, "tavrix360: cannot open the window: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(sdlWindow);
    if (!gl) {
        platform::logLine("no OpenGL ES 2 context (%s); trying desktop OpenGL", SDL_GetError());
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        gl = SDL_GL_CreateContext(sdlWindow);
    }
    if (!gl) {
        std::fprintf(stderr, "tavrix360: cannot create an OpenGL context: %s\n", SDL_GetError());
        SDL_DestroyWindow(sdlWindow);
        SDL_Quit();
        return 1;
    }
    SDL_GL_MakeCurrent(sdlWindow, gl);
    SDL_GL_SetSwapInterval(options.interactive() ? 1 : 0);
    if (std::string missing; !platform::gl::loadExtensions(&missing, &SDL_GL_GetProcAddress))
        platform::logLine("the GL context lacks %s: panoramas will not draw", missing.c_str());
    std::string glVersion = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    std::string glRenderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    platform::logLine("video driver %s, GL_VERSION %s, GL_RENDERER %s", driverName.c_str(), glVersion.c_str(),
                      glRenderer.c_str());

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(sdlWindow, gl);
    ImGui_ImplOpenGL3_Init("#version 100");
    Fonts fonts = loadFonts();
    const auto services = platform::Services::current();
    if (auto measurer = std::dynamic_pointer_cast<FontMeasurer>(services->textMeasurer))
        measurer->setFonts(fonts);

    // Scripts and screenshots run on a manual clock, one frame time per frame: the same
    // pictures every run, as fast as the machine draws (addWindowServices made it).
    std::shared_ptr<platform::ManualClock> manual;
    if (!options.interactive())
        manual = std::dynamic_pointer_cast<platform::ManualClock>(services->clock);
    const auto queue = platform::MainQueue::shared();
    if (!queue->isMainThread()) {
        std::fprintf(stderr, "tavrix360: the window runs on the thread that made the main queue\n");
        return 1;
    }

    int winW = 0, winH = 0, drawW = 0, drawH = 0;
    SDL_GetWindowSize(sdlWindow, &winW, &winH);
    SDL_GL_GetDrawableSize(sdlWindow, &drawW, &drawH);
    AppDelegate app(std::move(seams));
    LaunchEnvironment environment;
    environment.screenSize = {static_cast<double>(winW), static_cast<double>(winH)};
    environment.screenScale = winW > 0 ? static_cast<double>(drawW) / winW : 1.0;
    environment.disableIdleTimer = [] { SDL_DisableScreenSaver(); };
    environment.idleTimerHook = [](bool disabled) {
        if (disabled)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    };
    environment.storageProblem = options.storageProblem;
    app.didFinishLaunching(environment);

    int exitCode = 0;
    bool running = true;
    // Set on the main queue by a script's export that could not be presented.
    auto convertFailed = std::make_shared<bool>(false);
    bool minimised = false;
    std::size_t step = 0;      // next script command
    int framesLeft = options.script ? 0 : options.frames;
    bool shotPending = !options.screenshot.empty();
    std::string scriptShot;
    ViewMapping screenMap = mapView(winW, winH, app.window()->size());  // this frame's, see mapView
    std::optional<ImVec2> mouseAt;  // the pointer's last position from the window's events, in window points
    bool mouseHeld = false;         // the left button, as the window's events tell it
    bool mousePressed = false;      // pressed since the last frame (even if released again)
    std::vector<SDL_Event> dragEvents;  // `drag`: mouse events fed one a frame, oldest last
    std::optional<ImVec2> tapAt;  // a scripted tap: pressed this frame, released the next
    bool escapeSeen = false;      // the Escape key pressed in this frame's events
    bool escapePending = false;   // an Escape to answer in the next frame
    bool tapRelease = false;
    // The frame after a tap's release, whose main queue runs what the release posted: the next
    // command runs after it, so that a wait right after a tap sees the screen the tap made (a
    // spinner not yet started, a page not yet changed, passed such a wait at once).
    bool tapSettle = false;
    ImVec2 tapPos;
    // The waits (and a resize): frames run until the screen is on top (or the spinner has
    // stopped, the screen shows a picture, the view is shown or at rest, the window has its
    // size), the camera's work and the X server's in real time.
    std::optional<ScriptCommand> waitTop;
    std::chrono::steady_clock::time_point waitStart;
    // hold: until then frames run at the frame rate in real time, the manual clock keeping pace.
    std::optional<std::chrono::steady_clock::time_point> holdUntil;
    std::chrono::steady_clock::time_point holdFrame;
    Textures textures;
    // `press`: the button clicked once a frame has drawn it, and the frames waited for that.
    std::optional<ScriptCommand> pressPending;
    int pressFrames = 0;
    bool pressSeen = false;          // a frame drew it, at pressAt
    ImVec2 pressAt(0, 0);
    std::chrono::steady_clock::time_point auditStart;
    int auditLine = 0;             // `audit`'s line, checked once the next frame is drawn; 0: none
    float menuBarHeight = 0;       // the device menu, drawn over the top of the screen

    // A mouse event of the window at (ex, ey) in window points, as the mouse reports it (a
    // motion reports the left button held).
    auto mouseEvent = [&](Uint32 type, double ex, double ey) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_MOUSEMOTION) {
            e.motion.windowID = SDL_GetWindowID(sdlWindow);
            e.motion.x = static_cast<Sint32>(std::lround(ex));
            e.motion.y = static_cast<Sint32>(std::lround(ey));
            e.motion.state = SDL_BUTTON_LMASK;
        } else {
            e.button.windowID = SDL_GetWindowID(sdlWindow);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = 1;
            e.button.x = static_cast<Sint32>(std::lround(ex));
            e.button.y = static_cast<Sint32>(std::lround(ey));
        }
        return e;
    };
    auto topId = [&] {
        auto top = app.window()->topScreen();
        return top ? top->screenId() : std::string("none");
    };
    // Whether the view of that id is in the window with none of its chain hidden.
    auto viewShown = [&](const std::string &id) {
        auto view = findView(*app.window(), id);
        for (const View *v = view.get(); v; v = v->superview())
            if (v->hidden())
                return false;
        return view != nullptr;
    };
    // Whether the view of that id stands still: no animation moves it, a view it lies in or one
    // inside it, and no navigation container of the window slides between its screens (a page
    // or screen caught mid-slide is a picture no user keeps looking at).
    auto atRest = [&](const std::string &id) {
        const platform::TimePoint now = queue->clock().now();
        auto view = findView(*app.window(), id);
        if (!view)
            return false;
        for (const View *v = view->superview(); v; v = v->superview())
            if (v->isAnimating(now))
                return false;
        std::function<bool(const View &)> still = [&](const View &v) {
            if (v.isAnimating(now))
                return false;
            for (const auto &child : v.subviews())
                if (child && !still(*child))
                    return false;
            return true;
        };
        if (!still(*view))
            return false;
        return !slideRunning(*app.window());
    };
    // What a label or a button of that id reads, or with "<table>#<section>.<row>" the value
    // that row of the table shows; empty for other views.
    auto textOf = [&](const std::string &id) {
        if (auto hash = id.find('#'); hash != std::string::npos) {
            auto table = std::dynamic_pointer_cast<Table>(findView(*app.window(), id.substr(0, hash)));
            const auto dot = id.find('.', hash);
            const int row = dot == std::string::npos ? -1 : std::atoi(id.c_str() + dot + 1);
            if (!table || !table->rowAt || row < 0 || row >= table->rowCount())
                return std::string();
            return table->rowAt(row).detail;
        }
        auto view = findView(*app.window(), id);
        if (auto *label = dynamic_cast<Label *>(view.get()))
            return label->text;
        if (auto *button = dynamic_cast<Button *>(view.get()))
            return button->title;
        return std::string();
    };
    // Whether that view or one inside it is an image view showing a picture made in memory.
    std::function<bool(const View &)> showsPicture = [&](const View &v) {
        if (auto *image = dynamic_cast<const ImageView *>(&v); image && image->image)
            return true;
        for (const auto &child : v.subviews())
            if (child && !child->hidden() && showsPicture(*child))
                return true;
        return false;
    };
    auto waitDone = [&](const ScriptCommand &c) {
        if (c.kind == ScriptCommand::WaitTop)
            return topId() == c.argument;
        if (c.kind == ScriptCommand::WaitPicture) {
            // A picture uploaded for the panorama: a video frame's planes or a decoded image.
            auto gl = std::dynamic_pointer_cast<BaseGLController>(app.window()->topScreen());
            return topId() == c.argument && gl && (gl->lumaTexture() != 0 || gl->imageTexture() != 0);
        }
        if (c.kind == ScriptCommand::WaitButton) {
            // A button of that title on the newest sheet, else the newest alert: what `press` takes.
            Window &window = *app.window();
            std::vector<std::string> titles;
            if (!window.sheets().empty())
                titles = window.sheets().back()->buttons();
            else if (!window.alerts().empty())
                titles = window.alerts().back()->buttons();
            return std::find(titles.begin(), titles.end(), c.argument) != titles.end();
        }
        if (c.kind == ScriptCommand::WaitView)
            return viewShown(c.argument);
        if (c.kind == ScriptCommand::WaitStill)
            return viewShown(c.argument) && atRest(c.argument);
        if (c.kind == ScriptCommand::WaitOn) {
            auto button = std::dynamic_pointer_cast<Button>(findView(*app.window(), c.argument));
            return button && button->toggle && button->selected && viewShown(c.argument);
        }
        if (c.kind == ScriptCommand::WaitEnabled) {
            auto button = std::dynamic_pointer_cast<Button>(findView(*app.window(), c.argument));
            return button && button->enabled && viewShown(c.argument);
        }
        if (c.kind == ScriptCommand::Resize) {
            int w = 0, h = 0, haveW = 0, haveH = 0;
            std::istringstream(c.argument) >> w >> h;
            SDL_GetWindowSize(sdlWindow, &haveW, &haveH);
            return haveW == w && haveH == h;
        }
        if (c.kind == ScriptCommand::WaitText) {
            const auto space = c.argument.find_first_of(" \t");
            const std::string id = c.argument.substr(0, space);
            return viewShown(id.substr(0, id.find('#'))) &&
                   textOf(id) == c.argument.substr(c.argument.find_first_not_of(" \t", space));
        }
        if (c.kind == ScriptCommand::WaitImage) {
            auto view = findView(*app.window(), c.argument);
            return view && viewShown(c.argument) && showsPicture(*view);
        }
        auto spinner = std::dynamic_pointer_cast<Spinner>(findView(*app.window(), c.argument));
        return spinner && !spinner->animating;
    };
    auto screenshot = [&](const std::string &file) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(sdlWindow, &w, &h);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<unsigned char> flipped(pixels.size());
        for (int y = 0; y < h; ++y)
            std::copy_n(&pixels[static_cast<std::size_t>(h - 1 - y) * w * 4], w * 4, &flipped[static_cast<std::size_t>(y) * w * 4]);
        for (std::size_t i = 3; i < flipped.size(); i += 4)
            flipped[i] = 255;  // the window is opaque
        if (!stbi_write_png(file.c_str(), w, h, 4, flipped.data(), w * 4)) {
            std::fprintf(stderr, "tavrix360: cannot write %s\n", file.c_str());
            exitCode = 1;
            return;
        }
        std::printf("screenshot %s top=%s driver=%s gl=%s\n", file.c_str(), topId().c_str(), driverName.c_str(),
                    glVersion.c_str());
        std::fflush(stdout);
    };

    // A GL screen on top: each frame its frame driver draws into its area of the framebuffer
    // after the clear and before the widgets.
    auto drawGlView = [&] {
        auto at = topGlView(*app.window(), true);
        if (!at)
            return;
        auto driver = at->view->frameDriver();
        if (!driver)
            return;
        SDL_GetWindowSize(sdlWindow, &winW, &winH);
        double sx = winW > 0 ? static_cast<double>(drawW) / winW : 1.0, sy = winH > 0 ? static_cast<double>(drawH) / winH : 1.0;
        sx *= screenMap.scale, sy *= screenMap.scale;
        at->view->setFramebufferOrigin(static_cast<int>((screenMap.origin.x + at->frame.x()) * sx),
                                       static_cast<int>(drawH - (screenMap.origin.y + at->frame.y() + at->frame.height()) * sy));
        at->view->setFramebufferScale(sx);
        driver->step();
        glViewport(0, 0, drawW, drawH);
    };

    // Mouse, wheel and touch over a GL screen become its gestures: a left drag pans, a click
    // taps, the wheel pinches; presses on the screen's buttons and bars reach no recogniser.
    std::unique_ptr<PointerGestures> pointer;
    View *pointerOwner = nullptr;
    auto handlePointer = [&](const SDL_Event &e) {
        auto at = topGlView(*app.window());
        if (!at || modalShown(*app.window())) {
            if (pointer)
                pointer->cancel();
            pointer.reset();
            pointerOwner = nullptr;
            return;
        }
        if (at->owner.get() != pointerOwner) {
            pointer = std::make_unique<PointerGestures>(at->owner.get());
            pointerOwner = at->owner.get();
        }
        platform::TimePoint now = queue->clock().now();
        const float menuBar = ImGui::GetFrameHeight();
        switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT && e.button.y >= menuBar * screenMap.scale) {
                Point p = screenMap.toScreen(e.button.x, e.button.y);
                pointer->press(viewAt(at->owner, p, 0, 0), p, now);
            }
            break;
        case SDL_MOUSEMOTION:
            if (pointer->pressed())
                pointer->move(screenMap.toScreen(e.motion.x, e.motion.y), now);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT)
                pointer->release(screenMap.toScreen(e.button.x, e.button.y), now);
            break;
        case SDL_MOUSEWHEEL: {
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            Point p = screenMap.toScreen(mx, my);
            pointer->wheel(viewAt(at->owner, p, 0, 0), p, e.wheel.y);
            break;
        }
        case SDL_MULTIGESTURE: {
            Point p = screenMap.toScreen(e.mgesture.x * winW, e.mgesture.y * winH);
            pointer->pinch(viewAt(at->owner, p, 0, 0), p, 1.0 + 2.0 * e.mgesture.dDist, true);
            break;
        }
        case SDL_FINGERUP:
            if (SDL_GetNumTouchFingers(e.tfinger.touchId) < 2)
                pointer->pinch(nullptr, {}, 1.0, false);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
                pointer->cancel();
            break;
        default:
            break;
        }
    };

    int shownOrientation = app.window()->orientation();
    Size shownSize = app.window()->size();  // the screen's size the window was last sized for
    auto nextFrame = std::chrono::steady_clock::now();
    // On the real clock a post to the main queue wakes the frame wait (one wake event at a time),
    // so a live picture can be drawn as it comes rather than at the next regular frame.
    const Uint32 wakeEvent = manual ? static_cast<Uint32>(-1) : SDL_RegisterEvents(1);
    auto wakePending = std::make_shared<std::atomic<bool>>(false);
    if (wakeEvent != static_cast<Uint32>(-1))
        queue->setWakeHandler([wakeEvent, wakePending] {
            if (wakePending->exchange(true))
                return;
            SDL_Event e{};
            e.type = wakeEvent;
            SDL_PushEvent(&e);
        });
    // On the real clock a screen that stands still is drawn only now and then (see IdleFrames);
    // input or a task run since the last frame makes the next one busy.
    platform::ui::IdleFrames idleFrames;
    bool busyFrame = true;
    while (running) {
        if (*convertFailed) {
            exitCode = 2;
            break;
        }
        if (waitTop) {
            if (waitDone(*waitTop)) {
                waitTop.reset();
            } else if (std::chrono::steady_clock::now() - waitStart >
                       std::chrono::duration<double>(waitTop->seconds)) {
                if (waitTop->kind == ScriptCommand::WaitIdle)
                    std::fprintf(stderr, "tavrix360: script line %d: %s still busy (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitView)
                    std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" shown (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::Resize)
                    std::fprintf(stderr, "tavrix360: script line %d: the window never took the size %s\n", waitTop->line,
                                 waitTop->argument.c_str());
                else if (waitTop->kind == ScriptCommand::WaitOn)
                    std::fprintf(stderr, "tavrix360: script line %d: no switch \"%s\" shown on (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitEnabled)
                    std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" shown enabled (top=%s)\n",
                                 waitTop->line, waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitStill)
                    std::fprintf(stderr, "tavrix360: script line %d: view \"%s\" %s (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(), viewShown(waitTop->argument) ? "still moving" : "not shown",
                                 topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitText)
                    std::fprintf(stderr, "tavrix360: script line %d: %s reads \"%s\", waited for \"%s\" (top=%s)\n",
                                 waitTop->line, waitTop->argument.substr(0, waitTop->argument.find_first_of(" \t")).c_str(),
                                 textOf(waitTop->argument.substr(0, waitTop->argument.find_first_of(" \t"))).c_str(),
                                 waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitImage)
                    std::fprintf(stderr, "tavrix360: script line %d: view \"%s\" %s (top=%s)\n", waitTop->line,
                                 waitTop->argument.c_str(),
                                 viewShown(waitTop->argument) ? "shows no picture" : "not shown", topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitButton)
                    std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" on a sheet or alert (top=%s)\n",
                                 waitTop->line, waitTop->argument.c_str(), topId().c_str());
                else if (waitTop->kind == ScriptCommand::WaitPicture && topId() == waitTop->argument)
                    std::fprintf(stderr, "tavrix360: script line %d: no picture on %s\n", waitTop->line,
                                 waitTop->argument.c_str());
                else
                    std::fprintf(stderr, "tavrix360: script line %d: top is %s, expected %s\n", waitTop->line,
                                 topId().c_str(), waitTop->argument.c_str());
                exitCode = 2;
                break;
            } else {
                SDL_Delay(5);  // frames on the manual clock need not outrun the camera's real time
            }
        }
        if (holdUntil && std::chrono::steady_clock::now() >= *holdUntil)
            holdUntil.reset();
        // Script: run commands until one needs frames.
        if (options.script && framesLeft == 0 && !tapAt && !tapRelease && !tapSettle && !escapePending && !waitTop &&
            !holdUntil && dragEvents.empty() && !pressPending && auditLine == 0) {
            bool needFrame = false;
            while (!needFrame && step < options.script->size()) {
                const ScriptCommand &c = (*options.script)[step++];
                switch (c.kind) {
                case ScriptCommand::Frames:
                    framesLeft = c.count;
                    needFrame = c.count > 0;
                    break;
                case ScriptCommand::Tap: {
                    // "<table>#<section>.<row>" taps a row of a table (tables have one section).
                    std::string id = c.argument;
                    int tableRow = -1;
                    if (auto hash = id.find('#'); hash != std::string::npos) {
                        const std::string where = id.substr(hash + 1);
                        id = id.substr(0, hash);
                        const auto dot = where.find('.');
                        tableRow = dot == std::string::npos ? -1 : std::atoi(where.c_str() + dot + 1);
                    }
                    auto view = findView(*app.window(), id);
                    if (view && tableRow >= 0) {
                        auto table = std::dynamic_pointer_cast<Table>(view);
                        if (!table || tableRow >= table->rowCount())
                            view.reset();
                    }
                    if (!view) {
                        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" (top=%s)\n", c.line,
                                     c.argument.c_str(), topId().c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    double x = view->frame().midX(), y = view->frame().midY();
                    if (tableRow >= 0)
                        y = view->frame().y() + (tableRow + 0.5) * std::static_pointer_cast<Table>(view)->rowHeight;
                    for (View *p = view->superview(); p; p = p->superview())
                        x += p->frame().x(), y += p->frame().y();
                    // A navigation bar's left button lies in no view: the bar draws it 20 points
                    // down (its own frame's centre is under the device menu).
                    if (auto top = app.window()->topScreen(); top && top->navigationItem().leftButton == view)
                        y += 20;
                    tapAt = ImVec2(static_cast<float>(x) + screenMap.origin.x, static_cast<float>(y) + screenMap.origin.y);
                    tapPos = *tapAt;
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Menu: {
                    const Size was = app.window()->size();
                    deviceAction(app, c.argument, options);
                    if (app.window()->size() != was) {
                        // The screen turned: as after `resize`, frames run until the X server has
                        // given the window the turned size (a screenshot or audit before that saw
                        // the turned screen in the old window).
                        int w = 0, h = 0;
                        SDL_GetWindowSize(sdlWindow, &w, &h);
                        const auto [width, height] = turnedWindowSize(w, h, was, app.window()->size());
                        waitTop = c;
                        waitTop->kind = ScriptCommand::Resize;
                        waitTop->argument = std::to_string(width) + " " + std::to_string(height);
                        waitTop->seconds = 30;
                        waitStart = std::chrono::steady_clock::now();
                        needFrame = true;
                    }
                    break;
                }
                case ScriptCommand::Screenshot:
                    scriptShot = c.argument;  // taken from the next frame, before its swap
                    needFrame = true;
                    break;
                case ScriptCommand::Open: {
                    // "Storyboard Identifier": presented over the screen on top.
                    const auto space = c.argument.find(' ');
                    auto screen = space == std::string::npos
                                      ? nullptr
                                      : Storyboard::instantiate(c.argument.substr(0, space), c.argument.substr(space + 1));
                    auto top = app.window()->topScreen();
                    if (!screen || !top) {
                        std::fprintf(stderr, "tavrix360: script line %d: cannot open \"%s\"\n", c.line, c.argument.c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    top->present(screen, false);
                    break;
                }
                case ScriptCommand::Close: {
                    // The screen presented last: the deepest presented one on the way to the top.
                    std::shared_ptr<Screen> presenting;
                    for (auto s = app.window()->rootScreen(); s;) {
                        if (auto presented = s->presentedScreen()) {
                            presenting = s;
                            s = presented;
                        } else if (auto shown = s->visibleScreen(); shown != s) {
                            s = shown;
                        } else {
                            break;
                        }
                    }
                    if (!presenting) {
                        std::fprintf(stderr, "tavrix360: script line %d: no screen presented to close (top=%s)\n", c.line,
                                     topId().c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    presenting->dismiss(false);
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Screens:
                    for (const auto &[storyboard, id] : Storyboard::screens())
                        std::printf("screen %s %s\n", storyboard.c_str(), id.c_str());
                    std::fflush(stdout);
                    break;
                case ScriptCommand::Share: {
                    std::error_code ec;
                    auto path = std::filesystem::absolute(c.argument, ec);
                    // stat() never blocks: a FIFO or a device is said, never opened.
                    struct stat st {};
                    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                        std::fprintf(stderr, "tavrix360: script line %d: cannot share \"%s\": not a regular file\n",
                                     c.line, c.argument.c_str());
                    app.seams().presentShareSheet({fileUrlOfPath(path.string())},
                                                  [] { platform::logLine("share sheet closed"); });
                    break;
                }
                case ScriptCommand::Convert: {
                    // The export copy is made off the main thread: a later failure ends the script
                    // at the next frame.
                    std::string why;
                    auto top = app.window()->topScreen();
                    auto report = [line = c.line, file = c.argument](const std::string &reason) {
                        std::fprintf(stderr, "tavrix360: script line %d: cannot export \"%s\": %s\n", line,
                                     file.c_str(), reason.c_str());
                    };
                    auto failed = convertFailed;
                    if (!top || !presentConvertScreenOnFile(top, c.argument, &why,
                                                            [report, failed](bool presented, const std::string &reason) {
                                                                if (presented)
                                                                    return;
                                                                report(reason);
                                                                *failed = true;
                                                            })) {
                        report(why);
                        exitCode = 2;
                        running = false;
                    }
                    break;
                }
                case ScriptCommand::Key: {
                    // Pressed and released as the keyboard does; the window's events take it.
                    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
                        SDL_Event key{};
                        key.type = type;
                        key.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
                        key.key.keysym.sym = SDLK_ESCAPE;
                        key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
                        key.key.windowID = SDL_GetWindowID(sdlWindow);
                        SDL_PushEvent(&key);
                    }
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Press:
                    // Clicked with the window's own mouse events where the button is drawn, once
                    // a frame has drawn it (see pressPending): as a user clicks it, so that the
                    // click also meets what lies beneath the sheet or alert.
                    pressPending = c;
                    pressFrames = 0;
                    pressSeen = false;
                    needFrame = true;
                    break;
                case ScriptCommand::WaitTop:
                case ScriptCommand::WaitIdle:
                case ScriptCommand::WaitPicture:
                case ScriptCommand::WaitButton:
                case ScriptCommand::WaitView:
                case ScriptCommand::WaitStill:
                case ScriptCommand::WaitText:
                case ScriptCommand::WaitOn:
                case ScriptCommand::WaitEnabled:
                case ScriptCommand::WaitImage:
                    if (!waitDone(c)) {
                        waitTop = c;
                        waitStart = std::chrono::steady_clock::now();
                        needFrame = true;
                    }
                    break;
                case ScriptCommand::Drag: {
                    // "<id> <dx> <dy>": the mouse presses at the view's centre, moves there in
                    // ten steps, one a frame, and releases: the window's own mouse events.
                    std::istringstream words(c.argument);
                    std::string id;
                    double dx = 0, dy = 0;
                    words >> id >> dx >> dy;
                    auto view = findView(*app.window(), id);
                    if (!view) {
                        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" (top=%s)\n", c.line, id.c_str(),
                                     topId().c_str());
                        exitCode = 2;
                        running = false;
                        break;
                    }
                    double x = view->frame().midX(), y = view->frame().midY();
                    for (View *p = view->superview(); p; p = p->superview())
                        x += p->frame().x(), y += p->frame().y();
                    auto event = mouseEvent;
                    // In window points, as the mouse reports them.
                    const ImVec2 from = screenMap.toWindow(x, y), to = screenMap.toWindow(x + dx, y + dy);
                    std::vector<SDL_Event> events{event(SDL_MOUSEMOTION, from.x, from.y), event(SDL_MOUSEBUTTONDOWN, from.x, from.y)};
                    for (int i = 1; i <= 10; ++i)
                        events.push_back(event(SDL_MOUSEMOTION, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10));
                    events.push_back(event(SDL_MOUSEBUTTONUP, to.x, to.y));
                    dragEvents.assign(events.rbegin(), events.rend());
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Resize: {
                    int w = 0, h = 0;
                    std::istringstream(c.argument) >> w >> h;
                    SDL_SetWindowSize(sdlWindow, w, h);
                    // The X server resizes the window in its own time: frames run until the
                    // window has the size, as a user's resize ends before they look.
                    waitTop = c;
                    waitTop->seconds = 30;
                    waitStart = std::chrono::steady_clock::now();
                    needFrame = true;
                    break;
                }
                case ScriptCommand::Hold:
                    holdUntil = std::chrono::steady_clock::now() +
                                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(c.seconds));
                    holdFrame = std::chrono::steady_clock::now();
                    needFrame = true;
                    break;
                case ScriptCommand::Audit:
                    auditLine = c.line;
                    auditStart = std::chrono::steady_clock::now();
                    needFrame = true;
                    break;
                case ScriptCommand::ExpectView:
                case ScriptCommand::ExpectText: {
                    std::string id = c.argument, want;
                    if (c.kind == ScriptCommand::ExpectText) {
                        const auto space = id.find_first_of(" \t");
                        want = id.substr(id.find_first_not_of(" \t", space));
                        id = id.substr(0, space);
                    }
                    auto view = findView(*app.window(), id);
                    const bool shown = viewShown(id);
                    std::string have;
                    if (auto *label = dynamic_cast<Label *>(view.get()))
                        have = label->text;
                    else if (auto *button = dynamic_cast<Button *>(view.get()))
                        have = button->title;
                    if (!shown || (c.kind == ScriptCommand::ExpectText && have != want)) {
                        if (!shown)
                            std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" shown (top=%s)\n", c.line,
                                         id.c_str(), topId().c_str());
                        else
                            std::fprintf(stderr, "tavrix360: script line %d: %s reads \"%s\", expected \"%s\"\n", c.line,
                                         id.c_str(), have.c_str(), want.c_str());
                        exitCode = 2;
                        running = false;
                    }
                    break;
                }
                case ScriptCommand::ExpectTop:
                    if (topId() != c.argument) {
                        std::fprintf(stderr, "tavrix360: script line %d: top is %s, expected %s\n", c.line,
                                     topId().c_str(), c.argument.c_str());
                        exitCode = 2;
                        running = false;
                    }
                    break;
                }
                if (!running)
                    break;
            }
            if (!running)
                break;
            if (!needFrame) {
                break;  // the script is done
            }
        }

        if (!dragEvents.empty()) {
            SDL_PushEvent(&dragEvents.back());
            dragEvents.pop_back();
        }
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == wakeEvent) {
                wakePending->store(false);
                continue;  // the queue runs below anyway
            }
            busyFrame = true;
            ImGui_ImplSDL2_ProcessEvent(&event);
            if (event.type == SDL_MOUSEMOTION) {
                mouseAt = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
            } else if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
                       event.button.button == SDL_BUTTON_LEFT) {
                mouseAt = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
                mouseHeld = event.type == SDL_MOUSEBUTTONDOWN;
                mousePressed = mousePressed || mouseHeld;
            }
            handlePointer(event);
            if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat &&
                !io.WantTextInput)
                escapeSeen = true;
            if (event.type == SDL_QUIT)
                running = false;
            if (event.type == SDL_WINDOWEVENT) {
                if (event.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimised) {
                    minimised = true;
                    deviceAction(app, "Background", options);
                } else if (event.window.event == SDL_WINDOWEVENT_RESTORED && minimised) {
                    minimised = false;
                    deviceAction(app, "Become active", options);
                }
                // A resized window keeps the screen's size in points: the frame scales it to fit.
            }
        }
        // Escape answers the newest sheet or alert with its cancel button, else goes back as the
        // screen's back button does (clicked where it lies, so a covered one stays put). The click
        // comes a frame after the key: ImGui holds a press that comes with a key event back to a
        // later frame, where the release already came, and the click was lost.
        if (escapePending && !tapAt && !tapRelease) {
            escapePending = false;
            Window &window = *app.window();
            auto top = window.topScreen();
            if (!window.sheets().empty()) {
                auto sheet = window.sheets().back();
                if (const int index = sheet->cancelIndex(); index >= 0)
                    platform::MainQueue::shared()->post([sheet, index] { sheet->click(index); });
            } else if (!window.alerts().empty()) {
                // A message with one button (OK) is acknowledged by it.
                auto alert = window.alerts().back();
                const int index = alert->buttons().size() == 1 ? 0 : alert->cancelIndex();
                if (index >= 0)
                    platform::MainQueue::shared()->post([alert, index] { alert->click(index); });
            } else if ((top && top->isTransitioning()) || slideRunning(window)) {
                // Answered once the screen has come (a quick second Escape): the screen on top of
                // a container that slides (back from About) is drawn moving, and a click at its
                // back button's resting place would miss it.
                escapePending = true;
            } else if (auto back = backControl(window)) {
                tapAt = ImVec2(static_cast<float>(back->x) + screenMap.origin.x,
                               static_cast<float>(back->y) + screenMap.origin.y);
                tapPos = *tapAt;
            } else if (auto faded = std::dynamic_pointer_cast<Button>(backButtonOf(window, true));
                       faded && top && top->isViewLoaded() && hasGlView(top->view())) {
                // A panorama whose bars have faded out: its back button is there, only not drawn.
                // Escape goes back all the same (a click where it lies would reach the panorama).
                platform::MainQueue::shared()->post([faded] { faded->tap(); });
            }
        }
        escapePending = escapePending || escapeSeen;
        escapeSeen = false;
        if (queue->runOnce() > 0)
            busyFrame = true;
        // A screen may turn the window itself (a landscape-only screen shown on an upright
        // device): the SDL window follows.
        if (app.window()->orientation() != shownOrientation) {
            shownOrientation = app.window()->orientation();
            int w = 0, h = 0;
            SDL_GetWindowSize(sdlWindow, &w, &h);
            const auto [turnedW, turnedH] = turnedWindowSize(w, h, shownSize, app.window()->size());
            shownSize = app.window()->size();
            SDL_SetWindowSize(sdlWindow, turnedW, turnedH);
        }

        SDL_GetWindowSize(sdlWindow, &winW, &winH);
        SDL_GL_GetDrawableSize(sdlWindow, &drawW, &drawH);
        screenMap = mapView(winW, winH, app.window()->size());
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // The mouse as the window's own events place it: while a button is held the backend
        // reads the pointer's global position, which some X servers do not move during a drag
        // (a held thumb then never followed the mouse).
        // The screen scaled to the window: ImGui's display is the window in the screen's points.
        io.DisplaySize = ImVec2(float(winW) / screenMap.scale, float(winH) / screenMap.scale);
        if (winW > 0 && winH > 0)
            io.DisplayFramebufferScale = ImVec2(float(drawW) / float(winW) * screenMap.scale, float(drawH) / float(winH) * screenMap.scale);
        if (io.MousePos.x > -FLT_MAX / 2 || (mouseAt && mouseHeld)) {
            const ImVec2 at = mouseAt ? *mouseAt : io.MousePos;
            io.MousePos = screenMap.toImGui(at.x, at.y);
            if (mouseAt)
                io.MouseDown[0] = mouseHeld || mousePressed;  // a click within one frame still counts
        }
        mousePressed = false;
        if (tapAt) {
            io.MousePos = *tapAt;
            io.MouseDown[0] = true;
        } else if (tapRelease) {
            io.MousePos = tapPos;  // the finger lifts where it landed
            io.MouseDown[0] = false;
        }
        ImGui::NewFrame();

        if (ImGui::BeginMainMenuBar()) {
            menuBarHeight = ImGui::GetWindowSize().y;
            if (ImGui::BeginMenu("Device")) {
                for (const char *item : {"Rotate", "Background", "Become active", "Lose camera", "Memory warning"})
                    if (ImGui::MenuItem(item))
                        platform::MainQueue::shared()->post(
                            [&app, &options, name = std::string(item)] { deviceAction(app, name, options); });
                ImGui::EndMenu();
            }
            ImGui::EndMainMenuBar();
        }

        ImGui::SetNextWindowPos(screenMap.origin);
        ImGui::SetNextWindowSize(screenMap.content);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##screen", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        Painter painter(textures, fonts, queue->clock().now(), screenMap.origin, screenMap.content);
        const std::shared_ptr<View> progressBox = progressBoxOf(*app.window());
        painter.setModal(progressBox.get());
        painter.drawScreen(app.window()->rootScreen(), screenMap.origin.x, 1);
        for (const auto &overlay : std::vector<std::shared_ptr<View>>(app.window()->overlays()))
            painter.draw(overlay, screenMap.origin, 1);
        painter.submitControls();
        ImGui::End();
        ImGui::PopStyleVar(2);
        std::vector<HitControl> popupControls;
        drawAlerts(*app.window(), fonts, popupControls, screenMap.origin, screenMap.content);
        if (pressPending) {
            // The newest sheet's button of that title, else the newest alert's, where this frame
            // drew it: pressed in the next frame, released in the one after, and two more frames
            // for what the click posted to run before the script goes on.
            const std::string name = std::string(app.window()->sheets().empty() ? "alert" : "sheet") + " button \"" +
                                     pressPending->argument + "\"";
            auto it = std::find_if(popupControls.begin(), popupControls.end(),
                                   [&](const HitControl &c) { return c.name == name; });
            // Where a frame before drew it too: a popup that auto-sizes places its buttons in
            // the frame after the one it opens in.
            const bool settled = it != popupControls.end() && pressSeen && it->p0.x == pressAt.x && it->p0.y == pressAt.y;
            if (it != popupControls.end() && !settled) {
                pressSeen = true;
                pressAt = it->p0;
            }
            if (settled) {
                const float x = (it->p0.x + it->p1.x) / 2 * screenMap.scale, y = (it->p0.y + it->p1.y) / 2 * screenMap.scale;
                const std::vector<SDL_Event> events{mouseEvent(SDL_MOUSEMOTION, x, y), mouseEvent(SDL_MOUSEBUTTONDOWN, x, y),
                                                    mouseEvent(SDL_MOUSEBUTTONUP, x, y), mouseEvent(SDL_MOUSEMOTION, x, y),
                                                    mouseEvent(SDL_MOUSEMOTION, x, y)};
                dragEvents.assign(events.rbegin(), events.rend());
                pressPending.reset();
                pressSeen = false;
            } else if (++pressFrames > 10) {
                std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" on a sheet or alert\n", pressPending->line,
                             pressPending->argument.c_str());
                exitCode = 2;
                running = false;
            }
        }
        // A slide between screens (one the camera's answer started) draws both screens moving:
        // the audit waits for its end, as a user waits before aiming, for 30 seconds at most.
        const bool auditWaits = auditLine && slideRunning(*app.window()) &&
                                std::chrono::steady_clock::now() - auditStart < std::chrono::seconds(30);
        if (auditLine && !auditWaits) {
            // A modal popup takes every press: then its buttons are what the user can reach.
            const bool popup = !app.window()->alerts().empty() || !app.window()->sheets().empty();
            const std::vector<HitControl> order = popup ? popupControls : painter.hitOrder();
            std::vector<std::string> faults = auditControls(order, screenMap.origin, screenMap.content, menuBarHeight);
            // The screen on top is laid out for the window it is in: one laid out for the other
            // orientation leaves part of the window black, or reaches past it.
            if (auto top = app.window()->topScreen(); top && top->isViewLoaded() && !top->isTransitioning() &&
                top->view()->bounds().size != app.window()->size()) {
                char text[160];
                std::snprintf(text, sizeof text, "the screen is laid out for %.0fx%.0f in a %.0fx%.0f window",
                              top->view()->bounds().width(), top->view()->bounds().height(), app.window()->size().width,
                              app.window()->size().height);
                faults.push_back(text);
            }
            for (const auto &fault : faults)
                std::fprintf(stderr, "tavrix360: script line %d: audit: %s (top=%s)\n", auditLine, fault.c_str(),
                             topId().c_str());
            if (faults.empty()) {
                const auto reachable = std::count_if(order.begin(), order.end(), [](const HitControl &c) { return c.enabled; });
                std::printf("audit line %d: %td controls reachable top=%s\n", auditLine, reachable, topId().c_str());
                std::fflush(stdout);
            } else {
                exitCode = 2;
                running = false;
            }
            auditLine = 0;
        }
        textures.endFrame();

        ImGui::Render();
        SDL_GL_GetDrawableSize(sdlWindow, &drawW, &drawH);
        glViewport(0, 0, drawW, drawH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawGlView();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        if (tapAt) {
            tapAt.reset();
            tapRelease = true;
        } else if (tapRelease) {
            tapRelease = false;
            tapSettle = true;
        } else {
            tapSettle = false;
        }
        if (framesLeft > 0)
            --framesLeft;
        if (!scriptShot.empty()) {
            screenshot(scriptShot);
            scriptShot.clear();
        }
        if (shotPending && framesLeft == 0 && !options.script) {
            screenshot(options.screenshot);
            shotPending = false;
            running = false;
        }
        SDL_GL_SwapWindow(sdlWindow);
        idleFrames.frameRan(!busyFrame && !mouseHeld && !ImGui::IsAnyItemActive() &&
                            app.window()->atRest(queue->clock().now()));
        busyFrame = false;
        app.window()->takeDrawRequest();  // this frame drew what asked for it

        if (manual) {
            manual->advance(kFrameSeconds);
            if (holdUntil) {
                holdFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kFrameSeconds));
                const auto now = std::chrono::steady_clock::now();
                if (now > holdFrame) {
                    // A frame that took longer than its time (a loaded machine): the script's
                    // clock catches up, so that it keeps pace with the camera's for the whole
                    // hold (a recording's clock would otherwise fall behind its real length).
                    manual->advance(std::chrono::duration_cast<platform::Duration>(now - holdFrame));
                    holdFrame = now;
                } else {
                    std::this_thread::sleep_until(holdFrame);
                }
            }
        } else {
            // 30 frames a second; wake earlier for events and due tasks. A GL screen's frame
            // driver says when its next frame is due: sooner when it asks for a draw (a live
            // picture came), the regular frames then counting from that one.
            using SteadyClock = std::chrono::steady_clock;
            const auto drewAt = SteadyClock::now();
            nextFrame += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(kFrameSeconds));
            if (nextFrame < drewAt)
                nextFrame = drewAt;
            for (;;) {
                const auto now = SteadyClock::now();
                auto until = idleFrames.nextFrameDue(drewAt, nextFrame);
                auto at = topGlView(*app.window(), true);
                if (auto driver = at ? at->view->frameDriver() : nullptr)
                    until = driver->nextFrameDue(drewAt);
                // A screen's task showed something new (a thumbnail came): its frame comes a
                // quarter interval after the last at the earliest, not a whole one.
                if (app.window()->drawRequested())
                    until = std::min(until, drewAt + std::chrono::duration_cast<SteadyClock::duration>(
                                                         std::chrono::duration<double>(kFrameSeconds / 4)));
                if (until <= now) {
                    nextFrame = now;
                    break;
                }
                auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
                if (auto due = queue->nextDeadline()) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - queue->clock().now()).count();
                    if (left <= 0)
                        break;
                    wait = std::min<long long>(wait, left);
                }
                if (!SDL_WaitEventTimeout(nullptr, static_cast<int>(wait)))
                    continue;  // timed out: look again at what is due
                if (wakeEvent == static_cast<Uint32>(-1))
                    break;
                // Only the queue's wake: run its tasks here and keep waiting unless they asked
                // for a draw; any other event runs a frame.
                wakePending->store(false);
                SDL_FlushEvent(wakeEvent);
                if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
                    break;
                if (queue->runOnce() > 0) {
                    busyFrame = true;
                    // A task may have changed what shows: a paused screen draws it now.
                    if (idleFrames.paused()) {
                        idleFrames.wake();
                        break;
                    }
                }
            }
        }
    }

    queue->setWakeHandler(nullptr);
    platform::UserDefaults::standard()->flush();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(sdlWindow);
    SDL_Quit();
    return exitCode;
}

}  // namespace tavrix
