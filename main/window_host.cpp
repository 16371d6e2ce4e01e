// The window's host: SDL, GL and ImGui, input, the Device menu and the frame loop (see window_host.h).
//
// Index
//   Start and stop          SDL, the window, the GL context, ImGui, the application's launch
//   Device menu             rotate, background, become active, lose camera, memory warning
//   Frame loop              the frame's steps in order, and the screenshot
//   Input                   the window's events, the GL screen's gestures, Escape, a click
//   Drawing                 the turn, the ImGui frame, the menu bar, the screen, the alerts
//   Pacing                  the manual clock's frames, the real clock's waits
#include "window_host.h"

#include "window_views.h"

#include <platform/gl/gl_functions.h>
#include <platform/log.h>
#include <platform/notification_center.h>
#include <platform/services.h>
#include <platform/user_defaults.h>
#include <platform/ui/alert.h>

#include <SDL_opengles2.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace tavrix {
using namespace platform::ui;

namespace {

constexpr int kWindowWidth = 375;
constexpr int kWindowHeight = 667;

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

}  // namespace

std::pair<int, int> turnedWindowSize(int winW, int winH, Size shown, Size turned, Size room)
{
    double scale = mapView(winW, winH, shown).scale;
    // A window enlarged to the desktop's width turned upright would reach past its bottom
    // (1000 x 560 became 560 x 996 on a 768-high desktop): the title bar or the screen's bottom
    // then lie where the user cannot reach them.
    if (room.width > 0 && room.height > 0 && turned.width > 0 && turned.height > 0)
        scale = std::min({scale, room.width / turned.width, room.height / turned.height});
    return {std::max(1, static_cast<int>(std::lround(turned.width * scale))),
            std::max(1, static_cast<int>(std::lround(turned.height * scale)))};
}

namespace {

// The part of the desktop a window may take, as the span its client area may cover: the
// display's usable area (the panels taken out) less the window manager's frame around it.
struct ClientArea {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom are past the last pixel
};

std::optional<ClientArea> clientArea(SDL_Window *window)
{
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0)
        return std::nullopt;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
    return ClientArea{usable.x + left, usable.y + top, std::max(usable.x + left + 1, usable.x + usable.w - right),
                      std::max(usable.y + top + 1, usable.y + usable.h - bottom)};
}

// Where a window's edge at `at` of `size` pixels goes within [low, high): moved only as far as it
// crossed; one larger than the span keeps its near edge (the title bar, the left side) inside.
int placedWithin(int at, int size, int low, int high)
{
    if (at + size > high)
        at = high - size;
    return std::max(at, low);
}

}  // namespace

std::pair<int, int> WindowHost::turnedSize(Size shown, Size turned) const
{
    int w = 0, h = 0;
    SDL_GetWindowSize(window_.get(), &w, &h);
    Size room;
    if (const auto area = clientArea(window_.get()))
        room = Size{double(area->right - area->left), double(area->bottom - area->top)};
    return turnedWindowSize(w, h, shown, turned, room);
}

// ---- Start and stop ----

void WindowHost::ImGuiCloser::operator()(ImGuiContext *context) const
{
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context);
}

WindowHost::WindowHost(const WindowOptions &options, AppContextRef context)
    : options_(options), context_(std::move(context))
{
}

WindowHost::~WindowHost() = default;

std::unique_ptr<WindowHost> WindowHost::open(const WindowOptions &options, AppContextRef context)
{
    std::unique_ptr<WindowHost> host(new WindowHost(options, std::move(context)));
    if (!host->start())
        return nullptr;
    return host;
}

bool WindowHost::start()
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "tavrix360: cannot start SDL: %s\n", SDL_GetError());
        return false;
    }
    sdl_.started = true;
    const char *driver = SDL_GetCurrentVideoDriver();
    driverName_ = driver ? driver : "none";
    if (options_.interactive() && (driverName_ == "offscreen" || driverName_ == "dummy")) {
        std::fprintf(stderr,
                     "tavrix360: no display found (SDL video driver \"%s\"). Start it from a desktop session, "
                     "or use --screenshot FILE --frames N (for example under xvfb-run).\n",
                     driverName_.c_str());
        return false;
    }

    // OpenGL ES 2.0; the minor version must be set explicitly or Mesa refuses the context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);  // the panorama renderer's depth test
    window_.reset(SDL_CreateWindow("Tavrix 360", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                                   kWindowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window_) {
        std::fprintf(stderr, "tavrix360: cannot open the window: %s\n", SDL_GetError());
        return false;
    }
    gl_.reset(SDL_GL_CreateContext(window_.get()));
    if (!gl_) {
        platform::logLine("no OpenGL ES 2 context (%s); trying desktop OpenGL", SDL_GetError());
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        gl_.reset(SDL_GL_CreateContext(window_.get()));
    }
    if (!gl_) {
        std::fprintf(stderr, "tavrix360: cannot create an OpenGL context: %s\n", SDL_GetError());
        return false;
    }
    SDL_GL_MakeCurrent(window_.get(), gl_.get());
    SDL_GL_SetSwapInterval(options_.interactive() ? 1 : 0);
    if (std::string missing; !platform::gl::loadExtensions(&missing, &SDL_GL_GetProcAddress))
        platform::logLine("the GL context lacks %s: panoramas will not draw", missing.c_str());
    glVersion_ = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    std::string glRenderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    platform::logLine("video driver %s, GL_VERSION %s, GL_RENDERER %s", driverName_.c_str(), glVersion_.c_str(),
                      glRenderer.c_str());

    IMGUI_CHECKVERSION();
    imgui_.reset(ImGui::CreateContext());
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(window_.get(), gl_.get());
    ImGui_ImplOpenGL3_Init("#version 100");
    fonts_ = loadFonts();
    if (auto measurer = std::dynamic_pointer_cast<FontMeasurer>(context_->textMeasurer()))
        measurer->setFonts(fonts_);

    if (!options_.interactive() && context_->services)
        manual_ = std::dynamic_pointer_cast<platform::ManualClock>(context_->services->clock);
    queue_ = context_->mainQueue();
    if (!queue_->isMainThread()) {
        std::fprintf(stderr, "tavrix360: the window runs on the thread that made the main queue\n");
        return false;
    }
    return true;
}

void WindowHost::launch()
{
    SDL_GetWindowSize(window_.get(), &winW_, &winH_);
    SDL_GL_GetDrawableSize(window_.get(), &drawW_, &drawH_);
    app_ = std::make_unique<AppDelegate>(context_);
    LaunchEnvironment environment;
    environment.screenSize = {static_cast<double>(winW_), static_cast<double>(winH_)};
    environment.screenScale = winW_ > 0 ? static_cast<double>(drawW_) / winW_ : 1.0;
    environment.disableIdleTimer = [] { SDL_DisableScreenSaver(); };
    environment.idleTimerHook = [](bool disabled) {
        if (disabled)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    };
    environment.storageProblem = options_.storageProblem;
    app_->didFinishLaunching(environment);

    framesLeft_ = options_.frames;
    shotPending_ = !options_.screenshot.empty();
    screenMap_ = mapView(winW_, winH_, window().size());
    shownOrientation_ = window().orientation();
    shownSize_ = window().size();
    nextFrame_ = std::chrono::steady_clock::now();
    wakeEvent_ = manual_ ? static_cast<Uint32>(-1) : SDL_RegisterEvents(1);
    if (wakeEvent_ != static_cast<Uint32>(-1))
        queue_->setWakeHandler([wakeEvent = wakeEvent_, wakePending = wakePending_] {
            if (wakePending->exchange(true))
                return;
            SDL_Event e{};
            e.type = wakeEvent;
            SDL_PushEvent(&e);
        });
}

// ---- Device menu ----

void WindowHost::deviceAction(const std::string &item)
{
    platform::NotificationCenter &center = *context_->notificationCenter();
    AppDelegate &app = *app_;
    Window *window = app.window();
    if (item == "Rotate") {
        int next = window->orientation() == kOrientationPortrait ? kOrientationLandscapeLeft : kOrientationPortrait;
        // A turn reaches the SDL window with the next frame, as a screen's own turn does.
        if (!window->rotate(next)) {
            platform::logLine("the screen on top does not turn to %s",
                              next == kOrientationPortrait ? "portrait" : "landscape");
        }
    } else if (item == "Background") {
        center.post(platform::kWillResignActiveNotification);
        app.applicationWillResignActive();
        center.post(platform::kDidEnterBackgroundNotification);
        app.applicationDidEnterBackground();
        platform::logLine("application went to the background");
    } else if (item == "Become active") {
        center.post(platform::kWillEnterForegroundNotification);
        app.applicationWillEnterForeground();
        center.post(platform::kDidBecomeActiveNotification);
        app.applicationDidBecomeActive();
        platform::logLine("application became active");
    } else if (item == "Lose camera") {
        if (!options_.loseCamera || !options_.loseCamera())
            platform::logLine("device menu: lose camera (a real camera is not switched off from here)");
    } else if (item == "Memory warning") {
        if (auto top = window->topScreen())
            top->didReceiveMemoryWarning();
        platform::logLine("memory warning sent to the top screen");
    } else {
        platform::logLine("unknown device menu item %s", item.c_str());
    }
}

// ---- Frame loop ----

int WindowHost::run(FrameHooks *hooks)
{
    launch();
    while (running_) {
        if (hooks && !hooks->beforeFrame(*this))
            break;
        readEvents();
        answerEscape();
        if (queue_->runOnce() > 0)
            busyFrame_ = true;
        followTurn();
        beginFrame();
        drawMenu();

        ImGui::SetNextWindowPos(screenMap_.origin);
        ImGui::SetNextWindowSize(screenMap_.content);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
        ImGui::Begin("##screen", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground);
        Painter painter(textures_, fonts_, queue_, screenMap_.origin, screenMap_.content);
        const std::shared_ptr<View> progressBox = progressBoxOf(window());
        painter.setModal(progressBox.get());
        painter.drawScreen(window().rootScreen(), screenMap_.origin.x, 1);
        for (const auto &overlay : std::vector<std::shared_ptr<View>>(window().overlays()))
            painter.draw(overlay, screenMap_.origin, 1);
        painter.submitControls();
        ImGui::End();
        ImGui::PopStyleVar(2);
        std::vector<HitControl> popupControls;
        drawAlerts(window(), fonts_, *queue_, popupControls, screenMap_.origin, screenMap_.content);
        textures_.endFrame();
        showFrame();

        if (hooks)
            hooks->afterFrame(*this, DrawnFrame{painter, popupControls});
        if (clickAt_) {
            clickAt_.reset();
            clickRelease_ = true;
        } else if (clickRelease_) {
            clickRelease_ = false;
        }
        if (framesLeft_ > 0)
            --framesLeft_;
        if (shotPending_ && framesLeft_ == 0) {
            screenshot(options_.screenshot);
            shotPending_ = false;
            running_ = false;
        }
        SDL_GL_SwapWindow(window_.get());
        if (std::shared_ptr<const void> top = topLayer(); top != shownTop_.lock()) {
            shownTop_ = top;
            shownTopSince_ = SDL_GetTicks();
        }
        idleFrames_.frameRan(!busyFrame_ && !mouseHeld_ && !ImGui::IsAnyItemActive() &&
                             window().atRest(queue_->clock().now()));
        busyFrame_ = false;
        window().takeDrawRequest();  // this frame drew what asked for it
        if (manual_)
            manual_->advance(kFrameSeconds);
        else
            waitForNextFrame();
    }
    queue_->setWakeHandler(nullptr);
    context_->notificationCenter()->post(platform::kWillTerminateNotification);
    app_->applicationWillTerminate();
    context_->userDefaults()->flush();
    return exitCode_;
}

void WindowHost::fail(int exitCode)
{
    exitCode_ = exitCode;
    running_ = false;
}

void WindowHost::screenshot(const std::string &file)
{
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_.get(), &w, &h);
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
        exitCode_ = 1;
        return;
    }
    std::printf("screenshot %s top=%s driver=%s gl=%s\n", file.c_str(), topScreenId(window()).c_str(),
                driverName_.c_str(), glVersion_.c_str());
    std::fflush(stdout);
}

// ---- Input ----

void WindowHost::readEvents()
{
    ImGuiIO &io = ImGui::GetIO();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == wakeEvent_) {
            wakePending_->store(false);
            continue;  // the queue runs below anyway
        }
        busyFrame_ = true;
        if (event.type == SDL_MOUSEBUTTONDOWN && event.button.button == SDL_BUTTON_LEFT &&
            event.button.which != kDriverMouseId) {
            pressDropped_ = !pressLandsOnWhatWasSeen();
            if (pressDropped_) {
                platform::logLine("window: a press made before the screen on top had come up went nowhere");
                continue;
            }
        }
        if (event.type == SDL_MOUSEBUTTONUP && event.button.button == SDL_BUTTON_LEFT && pressDropped_) {
            pressDropped_ = false;
            continue;
        }
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_MOUSEMOTION) {
            mouseAt_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        } else if ((event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP) &&
                   event.button.button == SDL_BUTTON_LEFT) {
            mouseAt_ = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
            mouseHeld_ = event.type == SDL_MOUSEBUTTONDOWN;
            mousePressed_ = mousePressed_ || mouseHeld_;
        }
        handlePointer(event);
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE && !event.key.repeat &&
            !io.WantTextInput)
            escapeSeen_ = true;
        if (event.type == SDL_QUIT)
            running_ = false;
        if (event.type == SDL_WINDOWEVENT) {
            if (event.window.event == SDL_WINDOWEVENT_MINIMIZED && !minimised_) {
                minimised_ = true;
                deviceAction("Background");
            } else if (event.window.event == SDL_WINDOWEVENT_RESTORED && minimised_) {
                minimised_ = false;
                deviceAction("Become active");
            }
            // A resized window keeps the screen's size in points: the frame scales it to fit.
        }
    }
}

// A press is read a frame or more after it was made, later still on a machine too busy to draw:
// meanwhile a sheet or screen may have come up under the pointer (an export that ended put the
// share sheet where its Stop button was, and the press meant for Stop closed the sheet). So a
// press lands only when the top it would reach is the one the last frame showed, and has shown
// for as long as a screen or sheet takes to come in; else it goes nowhere, with its release.
std::shared_ptr<const void> WindowHost::topLayer()
{
    if (!window().alerts().empty())
        return window().alerts().back();
    if (!window().sheets().empty())
        return window().sheets().back();
    if (std::shared_ptr<View> box = progressBoxOf(window()))
        return box;
    return window().topScreen();
}

bool WindowHost::pressLandsOnWhatWasSeen()
{
    constexpr Uint32 kComeInMs = 300;  // a presented screen's arrival (an alert's or sheet's is shorter)
    const std::shared_ptr<const void> shown = shownTop_.lock();  // gone: a new top, whatever its address
    return shown && topLayer() == shown && SDL_TICKS_PASSED(SDL_GetTicks(), shownTopSince_ + kComeInMs);
}

// Mouse, wheel and touch over a GL screen become its gestures: a left drag pans, a click
// taps, the wheel pinches; presses on the screen's buttons and bars reach no recogniser.
void WindowHost::handlePointer(const SDL_Event &e)
{
    auto at = topGlView(window());
    if (!at || modalShown(window())) {
        if (pointer_)
            pointer_->cancel();
        pointer_.reset();
        pointerOwner_ = nullptr;
        return;
    }
    if (at->owner.get() != pointerOwner_) {
        pointer_ = std::make_unique<PointerGestures>(at->owner.get());
        pointerOwner_ = at->owner.get();
    }
    platform::TimePoint now = queue_->clock().now();
    const float menuBar = ImGui::GetFrameHeight();
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT && e.button.y >= menuBar * screenMap_.scale) {
            Point p = screenMap_.toScreen(e.button.x, e.button.y);
            pointer_->press(viewAt(at->owner, p, 0, 0), p, now);
        }
        break;
    case SDL_MOUSEMOTION:
        if (pointer_->pressed())
            pointer_->move(screenMap_.toScreen(e.motion.x, e.motion.y), now);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT)
            pointer_->release(screenMap_.toScreen(e.button.x, e.button.y), now);
        break;
    case SDL_MOUSEWHEEL: {
        int mx = 0, my = 0;
        SDL_GetMouseState(&mx, &my);
        Point p = screenMap_.toScreen(mx, my);
        pointer_->wheel(viewAt(at->owner, p, 0, 0), p, e.wheel.y);
        break;
    }
    case SDL_MULTIGESTURE: {
        Point p = screenMap_.toScreen(e.mgesture.x * winW_, e.mgesture.y * winH_);
        pointer_->pinch(viewAt(at->owner, p, 0, 0), p, 1.0 + 2.0 * e.mgesture.dDist, true);
        break;
    }
    case SDL_FINGERUP:
        if (SDL_GetNumTouchFingers(e.tfinger.touchId) < 2)
            pointer_->pinch(nullptr, {}, 1.0, false);
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            pointer_->cancel();
        break;
    default:
        break;
    }
}

void WindowHost::click(ImVec2 at)
{
    clickAt_ = at;
    clickPos_ = at;
}

// Escape answers the newest sheet or alert with its cancel button, else goes back as the
// screen's back button does (clicked where it lies, so a covered one stays put). The click
// comes a frame after the key: ImGui holds a press that comes with a key event back to a
// later frame, where the release already came, and the click was lost.
void WindowHost::answerEscape()
{
    if (escapePending_ && !clickAt_ && !clickRelease_) {
        escapePending_ = false;
        Window &window = this->window();
        auto top = window.topScreen();
        if (!window.sheets().empty()) {
            auto sheet = window.sheets().back();
            if (const int index = sheet->cancelIndex(); index >= 0)
                queue_->post([sheet, index] { sheet->click(index); });
        } else if (!window.alerts().empty()) {
            // A message with one button (OK) is acknowledged by it.
            auto alert = window.alerts().back();
            const int index = alert->buttons().size() == 1 ? 0 : alert->cancelIndex();
            if (index >= 0)
                queue_->post([alert, index] { alert->click(index); });
        } else if ((top && top->isTransitioning()) || slideRunning(window)) {
            // Answered once the screen has come (a quick second Escape): the screen on top of
            // a container that slides (back from About) is drawn moving, and a click at its
            // back button's resting place would miss it.
            escapePending_ = true;
        } else if (auto back = backControl(window)) {
            click(ImVec2(static_cast<float>(back->x) + screenMap_.origin.x, static_cast<float>(back->y) + screenMap_.origin.y));
        } else if (auto faded = std::dynamic_pointer_cast<Button>(backButtonOf(window, true));
                   faded && top && top->isViewLoaded() && hasGlView(top->view())) {
            // A panorama whose bars have faded out: its back button is there, only not drawn.
            // Escape goes back all the same (a click where it lies would reach the panorama).
            queue_->post([faded] { faded->tap(); });
        }
    }
    escapePending_ = escapePending_ || escapeSeen_;
    escapeSeen_ = false;
}

// ---- Drawing ----

// A screen may turn the window itself (a landscape-only screen shown on an upright device): the
// SDL window follows.
void WindowHost::followTurn()
{
    if (window().orientation() == shownOrientation_)
        return;
    shownOrientation_ = window().orientation();
    const auto [turnedW, turnedH] = turnedSize(shownSize_, window().size());
    shownSize_ = window().size();
    SDL_SetWindowSize(window_.get(), turnedW, turnedH);
    // The turned window grows from where it was: 1000 x 560 near the desktop's middle turned
    // into 560 x 996 whose bottom, with the Camera button, lay past the desktop's. It moves in
    // as far as it crosses an edge, no further.
    if (const auto area = clientArea(window_.get())) {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_.get(), &x, &y);
        const int placedX = placedWithin(x, turnedW, area->left, area->right);
        const int placedY = placedWithin(y, turnedH, area->top, area->bottom);
        if (placedX != x || placedY != y)
            SDL_SetWindowPosition(window_.get(), placedX, placedY);
    }
}

void WindowHost::beginFrame()
{
    ImGuiIO &io = ImGui::GetIO();
    SDL_GetWindowSize(window_.get(), &winW_, &winH_);
    SDL_GL_GetDrawableSize(window_.get(), &drawW_, &drawH_);
    screenMap_ = mapView(winW_, winH_, window().size());
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The mouse as the window's own events place it: while a button is held the backend
    // reads the pointer's global position, which some X servers do not move during a drag
    // (a held thumb then never followed the mouse).
    // The screen scaled to the window: ImGui's display is the window in the screen's points.
    io.DisplaySize = ImVec2(float(winW_) / screenMap_.scale, float(winH_) / screenMap_.scale);
    if (winW_ > 0 && winH_ > 0)
        io.DisplayFramebufferScale =
            ImVec2(float(drawW_) / float(winW_) * screenMap_.scale, float(drawH_) / float(winH_) * screenMap_.scale);
    if (io.MousePos.x > -FLT_MAX / 2 || (mouseAt_ && mouseHeld_)) {
        const ImVec2 at = mouseAt_ ? *mouseAt_ : io.MousePos;
        io.MousePos = screenMap_.toImGui(at.x, at.y);
        if (mouseAt_)
            io.MouseDown[0] = mouseHeld_ || mousePressed_;  // a click within one frame still counts
    }
    mousePressed_ = false;
    if (clickAt_) {
        io.MousePos = *clickAt_;
        io.MouseDown[0] = true;
    } else if (clickRelease_) {
        io.MousePos = clickPos_;  // the finger lifts where it landed
        io.MouseDown[0] = false;
    }
    ImGui::NewFrame();
}

void WindowHost::drawMenu()
{
    if (!ImGui::BeginMainMenuBar())
        return;
    menuBarHeight_ = ImGui::GetWindowSize().y;
    if (ImGui::BeginMenu("Device")) {
        for (const char *item : {"Rotate", "Background", "Become active", "Lose camera", "Memory warning"})
            if (ImGui::MenuItem(item))
                queue_->post([this, name = std::string(item)] { deviceAction(name); });
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

// Renders the ImGui frame over the GL screen's picture. A GL screen on top: its frame driver
// draws into its area of the framebuffer after the clear and before the widgets.
void WindowHost::showFrame()
{
    ImGui::Render();
    SDL_GL_GetDrawableSize(window_.get(), &drawW_, &drawH_);
    glViewport(0, 0, drawW_, drawH_);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (auto at = topGlView(window(), true)) {
        if (auto driver = at->view->frameDriver()) {
            SDL_GetWindowSize(window_.get(), &winW_, &winH_);
            double sx = winW_ > 0 ? static_cast<double>(drawW_) / winW_ : 1.0;
            double sy = winH_ > 0 ? static_cast<double>(drawH_) / winH_ : 1.0;
            sx *= screenMap_.scale, sy *= screenMap_.scale;
            at->view->setFramebufferOrigin(
                static_cast<int>((screenMap_.origin.x + at->frame.x()) * sx),
                static_cast<int>(drawH_ - (screenMap_.origin.y + at->frame.y() + at->frame.height()) * sy));
            at->view->setFramebufferScale(sx);
            driver->step();
            glViewport(0, 0, drawW_, drawH_);
        }
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// ---- Pacing ----

// 30 frames a second; wake earlier for events and due tasks. A GL screen's frame driver says
// when its next frame is due: sooner when it asks for a draw (a live picture came), the regular
// frames then counting from that one.
void WindowHost::waitForNextFrame()
{
    using SteadyClock = std::chrono::steady_clock;
    const auto drewAt = SteadyClock::now();
    nextFrame_ += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(kFrameSeconds));
    if (nextFrame_ < drewAt)
        nextFrame_ = drewAt;
    for (;;) {
        const auto now = SteadyClock::now();
        auto until = idleFrames_.nextFrameDue(drewAt, nextFrame_);
        auto at = topGlView(window(), true);
        if (auto driver = at ? at->view->frameDriver() : nullptr)
            until = driver->nextFrameDue(drewAt);
        // A screen's task showed something new (a thumbnail came): its frame comes a quarter
        // interval after the last at the earliest, not a whole one.
        if (window().drawRequested())
            until = std::min(until, drewAt + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(kFrameSeconds / 4)));
        if (until <= now) {
            nextFrame_ = now;
            break;
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (auto due = queue_->nextDeadline()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - queue_->clock().now()).count();
            if (left <= 0)
                break;
            wait = std::min<long long>(wait, left);
        }
        if (!SDL_WaitEventTimeout(nullptr, static_cast<int>(wait)))
            continue;  // timed out: look again at what is due
        if (wakeEvent_ == static_cast<Uint32>(-1))
            break;
        // Only the queue's wake: run its tasks here and keep waiting unless they asked for a
        // draw; any other event runs a frame.
        wakePending_->store(false);
        SDL_FlushEvent(wakeEvent_);
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT))
            break;
        if (queue_->runOnce() > 0) {
            busyFrame_ = true;
            // A task may have changed what shows: a paused screen draws it now.
            if (idleFrames_.paused()) {
                idleFrames_.wake();
                break;
            }
        }
    }
}

}  // namespace tavrix
