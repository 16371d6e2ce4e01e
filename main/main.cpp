// tavrix360: the desktop companion application of the WiFi 360° camera.
//
// Installs the crash handlers, prepares the data folder and the platform services, and runs
// the window with the application in it.
//   tavrix360 [--home DIR] [--screenshot FILE --frames N] [--script FILE]
//   tavrix360 --demo      the camera library's offline demo, without a window
#include "camera_demo.h"
#include "device_window.h"
#include "player_seams.h"
#include "script.h"
#include "simulated_camera.h"

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/camera_screens/demo_camera.h>

#include <tavrix_app/session/camera_port.h>
#include <tavrix_app/shell/app_context.h>
#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/crash_handler.h>
#include <tavrix_app/shell/custom_toast.h>
#include <tavrix_app/shell/seams.h>
#include <export/publish/kv_uploader_controller.h>
#include <export/convert/convert_view_controller.h>
#include <tavrix_app/shell/user_guide.h>

#include <media/grid/vx_grid_view_controller.h>
#include <home/main_view_controller.h>
#include <media/library/media_library_controller.h>
#include <media/lists/session_sources.h>
#include <media/media_libraries.h>
#include <media/media_seams.h>
#include <viewer/live/live_view_screens.h>
#include <viewer/player/player_storyboard.h>

#include <platform/app_settings.h>
#include <platform/audio/system_sound.h>
#include <platform/data_folder.h>
#include <platform/heap.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/motion/motion_source.h>
#include <platform/network_info.h>
#include <platform/notification_center.h>
#include <platform/notifier.h>
#include <platform/queues.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/services.h>
#include <platform/share/url_opener.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <platform/ui_thread.h>
#include <platform/user_defaults.h>
#include <platform/video/av_log.h>

#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

void usage()
{
    std::fprintf(stderr, "usage: tavrix360 [--home DIR] [--screenshot FILE --frames N] [--script FILE]\n"
                         "       tavrix360 --demo   (the camera library's offline demo, no window)\n");
}

// The program's worker pool: never destroyed (late tasks may still post to it while the program
// exits), its workers joined at exit so that none is left running.
std::shared_ptr<platform::GlobalQueues> programWorkers()
{
    static const auto *const pool = new std::shared_ptr<platform::GlobalQueues>(std::make_shared<platform::GlobalQueues>());
    static const bool joinedAtExit = std::atexit([] { (*pool)->stopAndJoin(); }) == 0;
    (void)joinedAtExit;
    return *pool;
}

// A second copy refused: a user who started it from the desktop sees no terminal, so besides
// stderr a small message box names the reason when a display is there. Not for a scripted or
// screenshot run, which nobody watches: the box waits for a click and would hold such a run for
// ever. The box needs no window of the program's own and may be shown before SDL is set up.
void tellSecondCopyRefused(const std::string &problem, const tavrix::WindowOptions &options)
{
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const bool display = (x11 && *x11) || (wayland && *wayland);
    if (!display || !options.interactive())
        return;
    std::string text = problem;
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text += ".\n\nOnly one copy of the program can use a data folder at a time: this one ends without touching it.";
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, "Tavrix 360 is already running", text.c_str(), nullptr) != 0)
        std::fprintf(stderr, "tavrix360: cannot show the message box: %s\n", SDL_GetError());
    SDL_Quit();
}

}  // namespace

int main(int argc, char **argv)
{
    platform::configureHeapForFrames();  // before any thread starts
    std::optional<std::string> home;
    tavrix::WindowOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--demo") {
            return runCameraDemo();
        } else if (arg == "--home" && (v = value())) {
            home = *v;
        } else if (arg == "--screenshot" && (v = value())) {
            options.screenshot = *v;
        } else if (arg == "--frames" && (v = value())) {
            char *end = nullptr;
            long n = std::strtol(v->c_str(), &end, 10);
            if (*end || n < 1 || n > 100000) {
                usage();
                return 2;
            }
            options.frames = static_cast<int>(n);
        } else if (arg == "--script" && (v = value())) {
            std::ifstream in(*v);
            if (!in) {
                std::fprintf(stderr, "tavrix360: cannot read %s\n", v->c_str());
                return 2;
            }
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            options.script = tavrix::parseScript(text.str(), &error);
            if (!options.script) {
                std::fprintf(stderr, "tavrix360: %s: %s\n", v->c_str(), error.c_str());
                return 2;
            }
        } else {
            usage();
            return 2;
        }
    }
    if (!options.screenshot.empty() && options.frames == 0)
        options.frames = 1;

    // One copy per data folder, decided before anything in it is touched: a second copy's launch
    // clean-up would remove the first one's export in progress and its downloads.
    const platform::DataFolderLock folderLock(platform::Paths::resolveHome(home));
    if (folderLock.state() == platform::DataFolderLock::State::InUse) {
        std::fprintf(stderr, "tavrix360: %s; this copy ends without touching it\n", folderLock.problem().c_str());
        tellSecondCopyRefused(folderLock.problem(), options);
        return 3;
    }
    if (folderLock.state() == platform::DataFolderLock::State::Unavailable) {
        std::fprintf(stderr, "tavrix360: %s\n", folderLock.problem().c_str());
        return 1;
    }
    if (!platform::Paths::init(home))
        return 1;
    // The log's destinations, once, before any thread starts.
    const std::filesystem::path logFile = platform::Paths::home() / "tavrix360.log";
    if (!platform::configureLog({logFile, true}))
        platform::logLine("cannot open the log file %s", logFile.c_str());
    if (!folderLock.problem().empty())
        platform::logLine("%s", folderLock.problem().c_str());
    platform::av::routeLogToAppLog();
    if (const char *env = std::getenv("TAVRIX_RESOURCE_DIR"); env && *env)
        platform::Paths::setResources(env);
    else
        platform::Paths::setResources(TAVRIX_DEFAULT_RESOURCE_DIR);
    platform::loadStrings(platform::Paths::resources() / "strings" / "en.json");

    // The services, once, before any thread starts; nothing replaces them while the program runs.
    platform::Services services;
    tavrix::addWindowServices(options, services);
    services.globalQueues = programWorkers();
    services.notificationCenter = std::make_shared<platform::NotificationCenter>();
    const auto settings = std::make_shared<platform::AppSettings>(tavrix::appSettingDefaults(),
                                                                  platform::Paths::home() / "settings.json");
    services.appSettings = settings;
    const auto defaults = std::make_shared<platform::UserDefaults>(platform::Paths::home() / "defaults.json");
    services.userDefaults = defaults;
    auto notifier = std::make_shared<platform::Notifier>(platform::Paths::home() / "notifications");
    services.notifier = notifier;
    tavrix::installCrashHandlers(notifier->crashReportPath().string(),
                                 {platform::L("app_account_exception"), platform::L("Signal %d was raised.")});
    services.threadStartHook = [] { tavrix::setUpCrashStackForThisThread(); };

    std::string error;
    std::shared_ptr<platform::PhotoLibrary> library = platform::PhotoLibrary::open(platform::Paths::home() / "Photos", &error);
    if (!library) {
        platform::logLine("photo library unavailable: %s", error.c_str());
        // A data folder that cannot be written is the cause the user can act on; the index's own
        // complaint ("unable to open database file") would name the wrong problem.
        options.storageProblem = platform::Paths::problem().empty() ? error : platform::Paths::problem();
    } else if (!platform::Paths::problem().empty()) {
        platform::logLine("%s", platform::Paths::problem().c_str());
    }
    services.photoLibrary = library;
    // The share sheet said that the desktop was asked; when no application took the file, say so
    // over the context's window (set below, before any thread starts; the opener is part of it,
    // and the seams' share sheet shows over the same window).
    const auto openerContext = std::make_shared<std::weak_ptr<const tavrix::AppContext>>();
    services.urlOpener = std::make_shared<platform::share::SystemUrlOpener>([openerContext](const std::string &, int) {
        if (const tavrix::AppContextRef context = openerContext->lock())
            tavrix::CustomToast::showWithText(context, platform::L("open_failed"));
    });
    services.soundPlayer = std::make_shared<platform::SystemSound>(platform::Paths::resources() / "sounds");
    services.networkInfo = std::make_shared<platform::SystemNetworkInfo>();
    services.motionSource = std::make_shared<platform::motion::ScriptedMotionSource>();  // the desktop: no sensors
    const auto programServices = std::make_shared<const platform::Services>(services);
    platform::Services::install(std::move(services));
    // The seams between the layers, built once: the application object and every storyboard
    // factory that makes a screen using them get this value.
    const tavrix::AppSeamsRef seams = tavrix::makeAppSeams(openerContext);
    // What the screens use, as one value with every part filled: the services, the seams, the
    // one port over the session object, the place of the application object and its window
    // (which the application object fills once it is made), and the media layer's seams over
    // that session, naming the thumbnail cache and the album and camera lists made with this
    // context. It is completed here, before anything reads it or any thread starts, and never
    // changes after.
    const auto built = std::make_shared<tavrix::AppContext>();
    built->services = programServices;
    built->seams = seams;
    built->camera = std::make_shared<tavrix::CameraPort>(tavrix::SDKSession::getInstance());
    built->shell = std::make_shared<tavrix::AppShell>();
    const auto media = std::make_shared<tavrix::MediaSeams>(tavrix::sessionMediaSeams(built->camera->session()));
    built->mediaSeams = media;
    tavrix::MediaLibraries &libraries = tavrix::MediaLibraries::make(built);
    media->imageCache = &libraries.imageCache;
    media->albumList = &libraries.albumList;
    media->cameraList = &libraries.cameraList;
    const tavrix::AppContextRef context = built;
    *openerContext = context;
    // The session object reads the settings, defaults and queues of the same context.
    context->cameraPort()->session().setContext(context);
    tavrix::registerMainStoryboard(context);
    tavrix::registerMediaScreens(context);
    tavrix::registerHomeScreens(context);
    tavrix::registerConverterStoryboard(context);
    tavrix::registerConvertScreen(context);
    tavrix::registerCameraStoryboard(context);
    tavrix::registerLiveViewScreens(context);
    tavrix::registerPlayerScreens(context);
    tavrix::registerMediaLibraryScreens(context);

    // Without a configured camera the simulator serves, on 127.0.0.1 only.
    tavrix::SimulatedCamera demoCamera(settings);
    if (tavrix::startDemoCamera(demoCamera, *settings, context->cameraPort()->session()))
        options.loseCamera = [&demoCamera] { return demoCamera.toggleLost(); };

    int code = tavrix::runDeviceWindow(options, context);
    // The window is closed: the camera's goodbye (bounded by the session) may run here now.
    platform::endUiThread();
    tavrix::stopDemoCamera(demoCamera, context->cameraPort()->session());
    defaults->flush();
    return code;
}
