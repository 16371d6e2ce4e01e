// The driver of --script (see script_driver.h).
//
// Index
//   What a script reads     a view shown, at rest, its text, a picture; the audit's check
//   Frame hooks             before a frame: the wait, the hold, the commands; after it: press, audit, screenshot
//   Commands                one function per command that does more than set a state
//   Waits                   when each wait is over, and what it says when it is not
#include "script_driver.h"

#include "window_views.h"

#include <viewer/base_gl_controller.h>
#include <export/convert/convert_presenter.h>
#include <export/share/activity.h>

#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/services.h>
#include <platform/ui/alert.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

namespace tavrix {
using namespace platform::ui;

namespace {

// ---- What a script reads ----

// Whether the view of that id is in the window with none of its chain hidden.
bool viewShown(Window &window, const std::string &id)
{
    auto view = findView(window, id);
    for (const View *v = view.get(); v; v = v->superview())
        if (v->hidden())
            return false;
    return view != nullptr;
}

// Whether the view of that id stands still: no animation moves it, a view it lies in or one
// inside it, and no navigation container of the window slides between its screens (a page
// or screen caught mid-slide is a picture no user keeps looking at).
bool atRest(Window &window, const std::string &id, platform::TimePoint now)
{
    auto view = findView(window, id);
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
    return !slideRunning(window);
}

// What a label or a button of that id reads, or with "<table>#<section>.<row>" the value
// that row of the table shows; empty for other views.
std::string textOf(Window &window, const std::string &id)
{
    if (auto hash = id.find('#'); hash != std::string::npos) {
        auto table = std::dynamic_pointer_cast<Table>(findView(window, id.substr(0, hash)));
        const auto dot = id.find('.', hash);
        const int row = dot == std::string::npos ? -1 : std::atoi(id.c_str() + dot + 1);
        if (!table || !table->rowAt || row < 0 || row >= table->rowCount())
            return std::string();
        return table->rowAt(row).detail;
    }
    auto view = findView(window, id);
    if (auto *label = dynamic_cast<Label *>(view.get()))
        return label->text;
    if (auto *button = dynamic_cast<Button *>(view.get()))
        return button->title;
    return std::string();
}

// Whether that view or one inside it is an image view showing a picture made in memory.
bool showsPicture(const View &v)
{
    if (auto *image = dynamic_cast<const ImageView *>(&v); image && image->image)
        return true;
    for (const auto &child : v.subviews())
        if (child && !child->hidden() && showsPicture(*child))
            return true;
    return false;
}

// A mouse event of the window at (ex, ey) in window points, as the mouse reports it (a
// motion reports the left button held).
SDL_Event mouseEvent(SDL_Window *window, Uint32 type, double ex, double ey)
{
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
        e.motion.windowID = SDL_GetWindowID(window);
        e.motion.x = static_cast<Sint32>(std::lround(ex));
        e.motion.y = static_cast<Sint32>(std::lround(ey));
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.which = kDriverMouseId;
    } else {
        e.button.which = kDriverMouseId;  // pressed where this driver saw it drawn
        e.button.windowID = SDL_GetWindowID(window);
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = static_cast<Sint32>(std::lround(ex));
        e.button.y = static_cast<Sint32>(std::lround(ey));
    }
    return e;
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

// The centre of the view named `id` in the screen's points (its superviews' offsets added); none,
// said on stderr with the script line, when no such view is shown.
std::optional<std::pair<double, double>> viewCentre(WindowHost &host, const std::string &id, int line)
{
    auto view = findView(host.window(), id);
    if (!view) {
        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" (top=%s)\n", line, id.c_str(),
                     topScreenId(host.window()).c_str());
        return std::nullopt;
    }
    double x = view->frame().midX(), y = view->frame().midY();
    for (View *p = view->superview(); p; p = p->superview())
        x += p->frame().x(), y += p->frame().y();
    return std::pair{x, y};
}

}  // namespace

// ---- Frame hooks ----

ScriptDriver::ScriptDriver(std::vector<ScriptCommand> script, std::shared_ptr<platform::MainQueue> queue,
                           std::shared_ptr<platform::ManualClock> manual)
    : script_(std::move(script)), queue_(std::move(queue)), manual_(std::move(manual))
{
}

// Nothing of the last command still runs: its frames, a click, an Escape, a wait, a hold, a
// drag, a press or an audit.
bool ScriptDriver::idle(const WindowHost &host) const
{
    return framesLeft_ == 0 && !host.clickPressing() && !host.clickReleasing() && !tapSettle_ &&
           !host.escapePending() && !wait_ && !holdUntil_ && dragEvents_.empty() && !pressPending_ && auditLine_ == 0;
}

bool ScriptDriver::beforeFrame(WindowHost &host)
{
    paceHold();
    if (*convertFailed_) {
        host.setExitCode(2);
        return false;
    }
    if (wait_) {
        if (waitDone(host, *wait_)) {
            wait_.reset();
        } else if (SteadyClock::now() - waitStart_ > std::chrono::duration<double>(wait_->seconds)) {
            reportTimeout(host, *wait_);
            host.setExitCode(2);
            return false;
        } else {
            SDL_Delay(5);  // frames on the manual clock need not outrun the camera's real time
        }
    }
    if (holdUntil_ && SteadyClock::now() >= *holdUntil_)
        holdUntil_.reset();
    // Run commands until one needs frames.
    if (idle(host)) {
        bool needFrame = false;
        while (!needFrame && step_ < script_.size()) {
            if (!run(host, script_[step_++], needFrame)) {
                host.setExitCode(2);
                return false;
            }
        }
        if (!needFrame)
            return false;  // the script is done
    }
    if (!dragEvents_.empty()) {
        SDL_PushEvent(&dragEvents_.back());
        dragEvents_.pop_back();
    }
    return true;
}

// `hold`, after each frame: the manual clock has gone one frame time on; the frame waits until
// that time has passed in real time. A frame that took longer than its time (a loaded machine):
// the script's clock catches up, so that it keeps pace with the camera's for the whole hold (a
// recording's clock would otherwise fall behind its real length).
void ScriptDriver::paceHold()
{
    if (!manual_ || !holdUntil_)
        return;
    holdFrame_ += std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(kFrameSeconds));
    const auto now = SteadyClock::now();
    if (now > holdFrame_) {
        manual_->advance(std::chrono::duration_cast<platform::Duration>(now - holdFrame_));
        holdFrame_ = now;
    } else {
        std::this_thread::sleep_until(holdFrame_);
    }
}

void ScriptDriver::afterFrame(WindowHost &host, const DrawnFrame &frame)
{
    if (pressPending_)
        pressButton(host, frame);
    if (auditLine_)
        audit(host, frame);
    if (!host.clickPressing())
        tapSettle_ = host.clickReleasing();
    if (framesLeft_ > 0)
        --framesLeft_;
    if (!shot_.empty()) {
        host.screenshot(shot_);
        shot_.clear();
    }
}

// The newest sheet's button of that title, else the newest alert's, where this frame drew it:
// pressed in the next frame, released in the one after, and two more frames for what the click
// posted to run before the script goes on.
void ScriptDriver::pressButton(WindowHost &host, const DrawnFrame &frame)
{
    const std::vector<HitControl> &popupControls = frame.popupControls;
    const std::string name = std::string(host.window().sheets().empty() ? "alert" : "sheet") + " button \"" +
                             pressPending_->argument + "\"";
    auto it = std::find_if(popupControls.begin(), popupControls.end(), [&](const HitControl &c) { return c.name == name; });
    // Where a frame before drew it too: a popup that auto-sizes places its buttons in the frame
    // after the one it opens in.
    const bool settled = it != popupControls.end() && pressSeen_ && it->p0.x == pressAt_.x && it->p0.y == pressAt_.y;
    if (it != popupControls.end() && !settled) {
        pressSeen_ = true;
        pressAt_ = it->p0;
    }
    if (settled) {
        const float scale = host.mapping().scale;
        const float x = (it->p0.x + it->p1.x) / 2 * scale, y = (it->p0.y + it->p1.y) / 2 * scale;
        SDL_Window *window = host.sdlWindow();
        const std::vector<SDL_Event> events{mouseEvent(window, SDL_MOUSEMOTION, x, y),
                                            mouseEvent(window, SDL_MOUSEBUTTONDOWN, x, y),
                                            mouseEvent(window, SDL_MOUSEBUTTONUP, x, y),
                                            mouseEvent(window, SDL_MOUSEMOTION, x, y),
                                            mouseEvent(window, SDL_MOUSEMOTION, x, y)};
        dragEvents_.assign(events.rbegin(), events.rend());
        pressPending_.reset();
        pressSeen_ = false;
    } else if (++pressFrames_ > 10) {
        std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" on a sheet or alert\n", pressPending_->line,
                     pressPending_->argument.c_str());
        host.fail(2);
    }
}

void ScriptDriver::audit(WindowHost &host, const DrawnFrame &frame)
{
    Window &window = host.window();
    // A slide between screens (one the camera's answer started) draws both screens moving:
    // the audit waits for its end, as a user waits before aiming, for 30 seconds at most.
    if (slideRunning(window) && SteadyClock::now() - auditStart_ < std::chrono::seconds(30))
        return;
    // A modal popup takes every press: then its buttons are what the user can reach.
    const bool popup = !window.alerts().empty() || !window.sheets().empty();
    const std::vector<HitControl> order = popup ? frame.popupControls : frame.painter.hitOrder();
    const ViewMapping &screenMap = host.mapping();
    std::vector<std::string> faults = auditControls(order, screenMap.origin, screenMap.content, host.menuBarHeight());
    // The screen on top is laid out for the window it is in: one laid out for the other
    // orientation leaves part of the window black, or reaches past it.
    if (auto top = window.topScreen();
        top && top->isViewLoaded() && !top->isTransitioning() && top->view()->bounds().size != window.size()) {
        char text[160];
        std::snprintf(text, sizeof text, "the screen is laid out for %.0fx%.0f in a %.0fx%.0f window",
                      top->view()->bounds().width(), top->view()->bounds().height(), window.size().width,
                      window.size().height);
        faults.push_back(text);
    }
    for (const auto &fault : faults)
        std::fprintf(stderr, "tavrix360: script line %d: audit: %s (top=%s)\n", auditLine_, fault.c_str(),
                     topScreenId(window).c_str());
    if (faults.empty()) {
        const auto reachable = std::count_if(order.begin(), order.end(), [](const HitControl &c) { return c.enabled; });
        std::printf("audit line %d: %td controls reachable top=%s\n", auditLine_, reachable, topScreenId(window).c_str());
        std::fflush(stdout);
    } else {
        host.fail(2);
    }
    auditLine_ = 0;
}

// ---- Commands ----

bool ScriptDriver::run(WindowHost &host, const ScriptCommand &c, bool &needFrame)
{
    switch (c.kind) {
    case ScriptCommand::Frames:
        framesLeft_ = c.count;
        needFrame = c.count > 0;
        return true;
    case ScriptCommand::Tap:
        needFrame = true;
        return tap(host, c);
    case ScriptCommand::Menu:
        menu(host, c, needFrame);
        return true;
    case ScriptCommand::Screenshot:
        shot_ = c.argument;  // taken from the next frame, before it is shown
        needFrame = true;
        return true;
    case ScriptCommand::Open:
        return open(host, c);
    case ScriptCommand::Close:
        needFrame = true;
        return close(host, c);
    case ScriptCommand::Screens:
        for (const auto &[storyboard, id] : Storyboard::screens())
            std::printf("screen %s %s\n", storyboard.c_str(), id.c_str());
        std::fflush(stdout);
        return true;
    case ScriptCommand::Share:
        share(host, c);
        return true;
    case ScriptCommand::Convert:
        return convert(host, c);
    case ScriptCommand::Key:
        key(host);
        needFrame = true;
        return true;
    case ScriptCommand::Press:
        // Clicked with the window's own mouse events where the button is drawn, once a frame
        // has drawn it (see pressButton): as a user clicks it, so that the click also meets
        // what lies beneath the sheet or alert.
        pressPending_ = c;
        pressFrames_ = 0;
        pressSeen_ = false;
        needFrame = true;
        return true;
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
        if (!waitDone(host, c)) {
            wait_ = c;
            waitStart_ = SteadyClock::now();
            needFrame = true;
        }
        return true;
    case ScriptCommand::Drag:
        needFrame = true;
        return drag(host, c);
    case ScriptCommand::Wheel:
        needFrame = true;
        return wheel(host, c);
    case ScriptCommand::Resize:
        resize(host, c);
        needFrame = true;
        return true;
    case ScriptCommand::Stall:
        return stall(c);
    case ScriptCommand::Hold:
        holdUntil_ = SteadyClock::now() +
                     std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(c.seconds));
        holdFrame_ = SteadyClock::now();
        needFrame = true;
        return true;
    case ScriptCommand::Audit:
        auditLine_ = c.line;
        auditStart_ = SteadyClock::now();
        needFrame = true;
        return true;
    case ScriptCommand::ExpectView:
    case ScriptCommand::ExpectText:
        return expect(host, c);
    case ScriptCommand::ExpectTop:
        if (topScreenId(host.window()) != c.argument) {
            std::fprintf(stderr, "tavrix360: script line %d: top is %s, expected %s\n", c.line,
                         topScreenId(host.window()).c_str(), c.argument.c_str());
            return false;
        }
        return true;
    }
    return true;
}

// "<table>#<section>.<row>" taps a row of a table (tables have one section).
bool ScriptDriver::tap(WindowHost &host, const ScriptCommand &c)
{
    std::string id = c.argument;
    int tableRow = -1;
    if (auto hash = id.find('#'); hash != std::string::npos) {
        const std::string where = id.substr(hash + 1);
        id = id.substr(0, hash);
        const auto dot = where.find('.');
        tableRow = dot == std::string::npos ? -1 : std::atoi(where.c_str() + dot + 1);
    }
    auto view = findView(host.window(), id);
    if (view && tableRow >= 0) {
        auto table = std::dynamic_pointer_cast<Table>(view);
        if (!table || tableRow >= table->rowCount())
            view.reset();
    }
    if (!view) {
        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" (top=%s)\n", c.line, c.argument.c_str(),
                     topScreenId(host.window()).c_str());
        return false;
    }
    double x = view->frame().midX(), y = view->frame().midY();
    if (tableRow >= 0) {
        // The row where it is drawn, the rows scrolled; a row out of view takes no tap, as for a
        // user: the script scrolls first (drag, wheel).
        auto table = std::static_pointer_cast<Table>(view);
        const double middle = (tableRow + 0.5) * table->rowHeight - table->scrollOffset();
        if (middle < 0 || middle > view->frame().height()) {
            std::fprintf(stderr, "tavrix360: script line %d: row %d of %s is out of view (top=%s)\n", c.line, tableRow,
                         id.c_str(), topScreenId(host.window()).c_str());
            return false;
        }
        y = view->frame().y() + middle;
    }
    for (View *p = view->superview(); p; p = p->superview())
        x += p->frame().x(), y += p->frame().y();
    // A navigation bar's left button lies in no view: the bar draws it 20 points down (its own
    // frame's centre is under the device menu).
    if (auto top = host.window().topScreen(); top && top->navigationItem().leftButton == view)
        y += 20;
    const ViewMapping &screenMap = host.mapping();
    host.click(ImVec2(static_cast<float>(x) + screenMap.origin.x, static_cast<float>(y) + screenMap.origin.y));
    return true;
}

void ScriptDriver::menu(WindowHost &host, const ScriptCommand &c, bool &needFrame)
{
    const Size was = host.window().size();
    host.deviceAction(c.argument);
    if (host.window().size() == was)
        return;
    // The screen turned: as after `resize`, frames run until the X server has given the window
    // the turned size (a screenshot or audit before that saw the turned screen in the old window).
    const auto [width, height] = host.turnedSize(was, host.window().size());
    wait_ = c;
    wait_->kind = ScriptCommand::Resize;
    wait_->argument = std::to_string(width) + " " + std::to_string(height);
    wait_->seconds = 30;
    waitStart_ = SteadyClock::now();
    needFrame = true;
}

// "Storyboard Identifier": presented over the screen on top.
bool ScriptDriver::open(WindowHost &host, const ScriptCommand &c)
{
    const auto space = c.argument.find(' ');
    auto screen = space == std::string::npos
                      ? nullptr
                      : Storyboard::instantiate(c.argument.substr(0, space), c.argument.substr(space + 1));
    auto top = host.window().topScreen();
    if (!screen || !top) {
        std::fprintf(stderr, "tavrix360: script line %d: cannot open \"%s\"\n", c.line, c.argument.c_str());
        return false;
    }
    top->present(screen, false);
    return true;
}

// The screen presented last: the deepest presented one on the way to the top.
bool ScriptDriver::close(WindowHost &host, const ScriptCommand &c)
{
    std::shared_ptr<Screen> presenting;
    for (auto s = host.window().rootScreen(); s;) {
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
                     topScreenId(host.window()).c_str());
        return false;
    }
    presenting->dismiss(false);
    return true;
}

void ScriptDriver::share(WindowHost &host, const ScriptCommand &c)
{
    std::error_code ec;
    auto path = std::filesystem::absolute(c.argument, ec);
    // stat() never blocks: a FIFO or a device is said, never opened.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        std::fprintf(stderr, "tavrix360: script line %d: cannot share \"%s\": not a regular file\n", c.line,
                     c.argument.c_str());
    host.app().seams().presentShareSheet({fileUrlOfPath(path.string())}, [] { platform::logLine("share sheet closed"); });
}

// `stall`: the window's thread waits, drawing nothing and reading no input, until the file
// exists (every 10 ms, bounded by the command's seconds), as a machine too busy to draw holds it.
bool ScriptDriver::stall(const ScriptCommand &c)
{
    std::printf("stalled\n");
    std::fflush(stdout);
    const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                std::chrono::duration<double>(c.seconds));
    std::error_code ec;
    while (!std::filesystem::exists(c.argument, ec)) {
        if (SteadyClock::now() > until) {
            std::fprintf(stderr, "tavrix360: script line %d: no file %s after %g s\n", c.line, c.argument.c_str(),
                         c.seconds);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The export copy is made off the main thread: a later failure ends the script at the next frame.
bool ScriptDriver::convert(WindowHost &host, const ScriptCommand &c)
{
    std::string why;
    auto top = host.window().topScreen();
    auto report = [line = c.line, file = c.argument](const std::string &reason) {
        std::fprintf(stderr, "tavrix360: script line %d: cannot export \"%s\": %s\n", line, file.c_str(), reason.c_str());
    };
    auto failed = convertFailed_;
    auto told = [report, failed](bool presented, const std::string &reason) {
        if (presented)
            return;
        report(reason);
        *failed = true;
    };
    if (!top || !presentConvertScreenOnFile(host.context(), top, c.argument, &why, std::move(told))) {
        report(why);
        return false;
    }
    return true;
}

// Escape, pressed and released as the keyboard does; the window's events take it.
void ScriptDriver::key(WindowHost &host)
{
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event key{};
        key.type = type;
        key.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        key.key.keysym.sym = SDLK_ESCAPE;
        key.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
        key.key.windowID = SDL_GetWindowID(host.sdlWindow());
        SDL_PushEvent(&key);
    }
}

// "<id> <dx> <dy>": the mouse presses at the view's centre, moves there in ten steps, one a
// frame, and releases: the window's own mouse events.
bool ScriptDriver::drag(WindowHost &host, const ScriptCommand &c)
{
    std::istringstream words(c.argument);
    std::string id;
    double dx = 0, dy = 0;
    words >> id >> dx >> dy;
    const auto centre = viewCentre(host, id, c.line);
    if (!centre)
        return false;
    const auto [x, y] = *centre;
    SDL_Window *window = host.sdlWindow();
    // In window points, as the mouse reports them.
    const ImVec2 from = host.mapping().toWindow(x, y), to = host.mapping().toWindow(x + dx, y + dy);
    std::vector<SDL_Event> events{mouseEvent(window, SDL_MOUSEMOTION, from.x, from.y),
                                  mouseEvent(window, SDL_MOUSEBUTTONDOWN, from.x, from.y)};
    for (int i = 1; i <= 10; ++i)
        events.push_back(
            mouseEvent(window, SDL_MOUSEMOTION, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10));
    events.push_back(mouseEvent(window, SDL_MOUSEBUTTONUP, to.x, to.y));
    dragEvents_.assign(events.rbegin(), events.rend());
    return true;
}

// "<id> <notches>": the mouse moves over the view's centre and the wheel turns a notch a frame
// there: the window's own events.
bool ScriptDriver::wheel(WindowHost &host, const ScriptCommand &c)
{
    std::istringstream words(c.argument);
    std::string id;
    words >> id;
    const auto centre = viewCentre(host, id, c.line);
    if (!centre)
        return false;
    SDL_Window *window = host.sdlWindow();
    const ImVec2 at = host.mapping().toWindow(centre->first, centre->second);
    SDL_Event hover = mouseEvent(window, SDL_MOUSEMOTION, at.x, at.y);
    hover.motion.state = 0;
    std::vector<SDL_Event> events{hover};
    for (int i = 0; i < std::abs(c.count); ++i) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = SDL_GetWindowID(window);
        e.wheel.y = c.count > 0 ? 1 : -1;
        e.wheel.preciseY = static_cast<float>(e.wheel.y);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        events.push_back(e);
    }
    dragEvents_.assign(events.rbegin(), events.rend());
    return true;
}

// The X server resizes the window in its own time: frames run until the window has the size,
// as a user's resize ends before they look.
void ScriptDriver::resize(WindowHost &host, const ScriptCommand &c)
{
    int w = 0, h = 0;
    std::istringstream(c.argument) >> w >> h;
    SDL_SetWindowSize(host.sdlWindow(), w, h);
    wait_ = c;
    wait_->seconds = 30;
    waitStart_ = SteadyClock::now();
}

bool ScriptDriver::expect(WindowHost &host, const ScriptCommand &c)
{
    Window &window = host.window();
    std::string id = c.argument, want;
    if (c.kind == ScriptCommand::ExpectText) {
        const auto space = id.find_first_of(" \t");
        want = id.substr(id.find_first_not_of(" \t", space));
        id = id.substr(0, space);
    }
    auto view = findView(window, id);
    const bool shown = viewShown(window, id);
    std::string have;
    if (auto *label = dynamic_cast<Label *>(view.get()))
        have = label->text;
    else if (auto *button = dynamic_cast<Button *>(view.get()))
        have = button->title;
    if (shown && (c.kind != ScriptCommand::ExpectText || have == want))
        return true;
    if (!shown)
        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" shown (top=%s)\n", c.line, id.c_str(),
                     topScreenId(window).c_str());
    else
        std::fprintf(stderr, "tavrix360: script line %d: %s reads \"%s\", expected \"%s\"\n", c.line, id.c_str(),
                     have.c_str(), want.c_str());
    return false;
}

// ---- Waits ----

bool ScriptDriver::waitDone(WindowHost &host, const ScriptCommand &c)
{
    Window &window = host.window();
    switch (c.kind) {
    case ScriptCommand::WaitTop:
        return topScreenId(window) == c.argument;
    case ScriptCommand::WaitPicture: {
        // A picture uploaded for the panorama: a video frame's planes or a decoded image.
        auto gl = std::dynamic_pointer_cast<BaseGLController>(window.topScreen());
        return topScreenId(window) == c.argument && gl && (gl->lumaTexture() != 0 || gl->imageTexture() != 0);
    }
    case ScriptCommand::WaitButton: {
        // A button of that title on the newest sheet, else the newest alert: what `press` takes.
        std::vector<std::string> titles;
        if (!window.sheets().empty())
            titles = window.sheets().back()->buttons();
        else if (!window.alerts().empty())
            titles = window.alerts().back()->buttons();
        return std::find(titles.begin(), titles.end(), c.argument) != titles.end();
    }
    case ScriptCommand::WaitView:
        return viewShown(window, c.argument);
    case ScriptCommand::WaitStill:
        return viewShown(window, c.argument) && atRest(window, c.argument, queue_->clock().now());
    case ScriptCommand::WaitOn: {
        auto button = std::dynamic_pointer_cast<Button>(findView(window, c.argument));
        return button && button->toggle && button->selected && viewShown(window, c.argument);
    }
    case ScriptCommand::WaitEnabled: {
        auto button = std::dynamic_pointer_cast<Button>(findView(window, c.argument));
        return button && button->enabled && viewShown(window, c.argument);
    }
    case ScriptCommand::Resize: {
        int w = 0, h = 0, haveW = 0, haveH = 0;
        std::istringstream(c.argument) >> w >> h;
        SDL_GetWindowSize(host.sdlWindow(), &haveW, &haveH);
        return haveW == w && haveH == h;
    }
    case ScriptCommand::WaitText: {
        const auto space = c.argument.find_first_of(" \t");
        const std::string id = c.argument.substr(0, space);
        return viewShown(window, id.substr(0, id.find('#'))) &&
               textOf(window, id) == c.argument.substr(c.argument.find_first_not_of(" \t", space));
    }
    case ScriptCommand::WaitImage: {
        auto view = findView(window, c.argument);
        return view && viewShown(window, c.argument) && showsPicture(*view);
    }
    default: {  // wait-idle
        auto spinner = std::dynamic_pointer_cast<Spinner>(findView(window, c.argument));
        return spinner && !spinner->animating;
    }
    }
}

void ScriptDriver::reportTimeout(WindowHost &host, const ScriptCommand &c)
{
    Window &window = host.window();
    const std::string top = topScreenId(window);
    const char *argument = c.argument.c_str();
    switch (c.kind) {
    case ScriptCommand::WaitIdle:
        std::fprintf(stderr, "tavrix360: script line %d: %s still busy (top=%s)\n", c.line, argument, top.c_str());
        break;
    case ScriptCommand::WaitView:
        std::fprintf(stderr, "tavrix360: script line %d: no view \"%s\" shown (top=%s)\n", c.line, argument, top.c_str());
        break;
    case ScriptCommand::Resize:
        std::fprintf(stderr, "tavrix360: script line %d: the window never took the size %s\n", c.line, argument);
        break;
    case ScriptCommand::WaitOn:
        std::fprintf(stderr, "tavrix360: script line %d: no switch \"%s\" shown on (top=%s)\n", c.line, argument,
                     top.c_str());
        break;
    case ScriptCommand::WaitEnabled:
        std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" shown enabled (top=%s)\n", c.line, argument,
                     top.c_str());
        break;
    case ScriptCommand::WaitStill:
        std::fprintf(stderr, "tavrix360: script line %d: view \"%s\" %s (top=%s)\n", c.line, argument,
                     viewShown(window, c.argument) ? "still moving" : "not shown", top.c_str());
        break;
    case ScriptCommand::WaitText: {
        const std::string id = c.argument.substr(0, c.argument.find_first_of(" \t"));
        std::fprintf(stderr, "tavrix360: script line %d: %s reads \"%s\", waited for \"%s\" (top=%s)\n", c.line,
                     id.c_str(), textOf(window, id).c_str(), argument, top.c_str());
        break;
    }
    case ScriptCommand::WaitImage:
        std::fprintf(stderr, "tavrix360: script line %d: view \"%s\" %s (top=%s)\n", c.line, argument,
                     viewShown(window, c.argument) ? "shows no picture" : "not shown", top.c_str());
        break;
    case ScriptCommand::WaitButton:
        std::fprintf(stderr, "tavrix360: script line %d: no button \"%s\" on a sheet or alert (top=%s)\n", c.line,
                     argument, top.c_str());
        break;
    default:
        if (c.kind == ScriptCommand::WaitPicture && top == c.argument)
            std::fprintf(stderr, "tavrix360: script line %d: no picture on %s\n", c.line, argument);
        else
            std::fprintf(stderr, "tavrix360: script line %d: top is %s, expected %s\n", c.line, top.c_str(), argument);
        break;
    }
}

}  // namespace tavrix
