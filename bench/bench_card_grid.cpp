// The camera page of the media library over a full card: the simulator as a program of its own on
// 127.0.0.1 (its card the usual tree plus N generated photos and videos), the library opened
// headless at 375x667 in a camera container, as the live view pushes it.
//
// Ours, per round: the time from the library screen appearing (its camera page shown) to the first
// frame whose grid holds media cells; to the frame where every visible cell shows its thumbnail;
// the longest main-thread frame while it opens (from the push until the first screen's
// thumbnails show) and while it scrolls (a screen per frame to the end of the grid), with the
// main thread's own CPU time in that frame (the rest of it the thread waited for a core). Frames are
// driven here as the window drives them (the main queue, then the grid's layout), 60 a second;
// each frame's own duration is timed on the main thread. Thumbnails are fetched anew each round.
//
// The in-run reference: the same card's listing alone through the camera library (the session's
// file list for the types the page asks for), timed on this thread in the same round. The two
// alternate which goes first over the rounds; every figure printed is a median over the rounds.
// 'ratio:' = our first grid after the screen appeared / the listing alone.
//
//   bench_card_grid [--smoke] [--rounds N] [--files N]
//     --smoke: 500 files, one round (a ctest check); defaults: 3 rounds, 10000 files
#include "bench_connect.h"
#include "media/media_context.h"
#include <media/cache/image_cache.h>
#include "grid/media_cell.h"
#include <media/grid/vx_grid_view_controller.h>
#include <media/library/media_library_controller.h>
#include <media/lists/camera_media_manager.h>
#include <media/lists/session_sources.h>

#include <tavrix_app/camera_screens/camera_navigation_controller.h>
#include <tavrix_app/session/sdk_session.h>
#include <tavrix_app/shell/app_delegate.h>

#include <platform/app_settings.h>
#include <platform/gl/frame_driver.h>
#include <platform/image/codec.h>
#include <platform/log.h>
#include <platform/main_queue.h>
#include <platform/notifier.h>
#include <platform/paths.h>
#include <platform/photo_library.h>
#include <platform/queues.h>
#include <platform/strings.h>
#include <platform/ui/window.h>
#include <platform/user_defaults.h>

#include "bench_app_services.h"
#include "bench_stats.h"
#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>
#include "sim_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using benchapp::visibleMediaCells;
using Clock = std::chrono::steady_clock;
using benchstats::median;
using benchstats::msSince;

struct Round {
    double firstGridMs = -1, visibleMs = -1, openStallMs = 0, scrollStallMs = 0, appearMs = -1;
    double openStallCpuMs = 0, scrollStallCpuMs = 0;  // the main thread's own CPU in those frames
    int visibleCells = 0;
    std::uint64_t items = 0;
};

// The calling thread's CPU time in milliseconds.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

bool runOurs(Round *out)
{
    using namespace platform::ui;
    using tavrix::CameraMediaManager;
    CameraMediaManager::sharedLibrary().reset();
    tavrix::ImageCache::sharedImageCache().clearRemoteMemory();
    const auto queue = platform::MainQueue::shared();

    auto window = std::make_unique<Window>(Size{375, 667});
    window->makeKeyAndVisible();
    auto home = std::make_shared<Screen>("Home");
    window->setRootScreen(home);
    auto nav = std::make_shared<tavrix::CameraNavigationController>(std::make_shared<Screen>("LiveView"),
                                                                   tavrix::installedContext());
    home->present(nav, false);
    queue->runOnce();

    std::shared_ptr<tavrix::MediaLibraryController> library;
    enum class Phase { Appearing, Opening, Scrolling } phase = Phase::Appearing;
    double maxOpen = 0, maxScroll = 0;
    Clock::time_point appeared;
    platform::gl::FrameDriver driver(
        [&] {
            queue->runOnce();
            if (library && library->cameraTab && library->cameraTab->isViewLoaded())
                library->cameraTab->baseCollectionView->layoutVisible();
        },
        nullptr);
    driver.setPreferredFramesPerSecond(60);
    const auto start = Clock::now();
    if (!tavrix::pushMediaLibrary(*nav->topScreen())) {
        std::fprintf(stderr, "bench_card_grid: the library could not be pushed\n");
        return false;
    }
    library = std::dynamic_pointer_cast<tavrix::MediaLibraryController>(nav->topScreen());
    if (!library || !library->cameraTab) {
        std::fprintf(stderr, "bench_card_grid: no library screen\n");
        return false;
    }
    benchapp::FramePacer pacer(driver.frameInterval(), start);
    const auto bound = std::chrono::seconds(300);
    bool done = false;
    while (!done && Clock::now() - start < bound) {
        const auto frameStart = Clock::now();
        const double cpuStart = threadCpuMs();
        driver.step();
        const double frameMs = msSince(frameStart);
        const double frameCpuMs = threadCpuMs() - cpuStart;
        Grid &grid = *library->cameraTab->baseCollectionView;
        if ((phase == Phase::Appearing || phase == Phase::Opening) && frameMs > maxOpen) {
            maxOpen = frameMs;
            out->openStallCpuMs = frameCpuMs;
        }
        if (phase == Phase::Appearing && library->cameraTab->isViewShowed) {
            appeared = Clock::now();
            out->appearMs = msSince(start);
            phase = Phase::Opening;
        }
        if (phase == Phase::Opening) {
            bool all = false;
            const int cells = visibleMediaCells(grid, &all);
            if (cells > 0 && out->firstGridMs < 0)
                out->firstGridMs = msSince(appeared);
            if (cells > 0 && all) {
                out->visibleMs = msSince(appeared);
                out->visibleCells = cells;
                phase = Phase::Scrolling;
            }
        } else if (phase == Phase::Scrolling) {
            if (frameMs > maxScroll) {
                maxScroll = frameMs;
                out->scrollStallCpuMs = frameCpuMs;
            }
            if (benchapp::scrollScreen(grid))
                done = true;
        }
        pacer.waitForNextFrame();
    }
    out->openStallMs = maxOpen;
    out->scrollStallMs = maxScroll;
    out->items = CameraMediaManager::sharedLibrary().getMediaCount();
    library->turnToPreview();
    platform::GlobalQueues::shared()->waitIdle();
    queue->runOnce();
    nav->deleConnectionListener();
    library.reset();
    nav.reset();
    home.reset();
    window.reset();
    queue->runOnce();
    CameraMediaManager::sharedLibrary().reset();
    if (!done) {
        std::fprintf(stderr, "bench_card_grid: waited %lld s (appeared: %s, first grid: %s, visible shown: %s)\n",
                     static_cast<long long>(bound.count()), out->appearMs >= 0 ? "yes" : "no",
                     out->firstGridMs >= 0 ? "yes" : "no", out->visibleMs >= 0 ? "yes" : "no");
        return false;
    }
    return true;
}

// The picture every generated file serves as its quick view and thumbnail: a 2:1 gradient of a
// camera's quick-view size, so the cells decode what a camera would send.
bool writePicture(const fs::path &path)
{
    platform::Image image(1920, 960);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            std::uint8_t *p = &image.pixels[(std::size_t(y) * std::size_t(image.width) + std::size_t(x)) * 4];
            p[0] = std::uint8_t(x * 255 / image.width);
            p[1] = std::uint8_t(y * 255 / image.height);
            p[2] = std::uint8_t((x + y) % 256);
            p[3] = 255;
        }
    const std::vector<std::uint8_t> jpeg = platform::encodeJpeg(image, 85);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(jpeg.data()), std::streamsize(jpeg.size()));
    return !jpeg.empty() && bool(out);
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    int rounds = 3;
    unsigned files = 10000;
    if (!benchstats::parseArgs(argc, argv, "bench_card_grid", 1, &smoke, &rounds, &files))
        return 2;
    if (smoke) {
        rounds = 1;
        files = 500;
    }
    const fs::path source = benchapp::sourceDir();
    const fs::path home = fs::temp_directory_path() / ("bench_card_grid_" + std::to_string(getpid()));
    fs::create_directories(home);
    auto cleanUp = [&] { fs::remove_all(home); };
    platform::configureLog({.file = {}, .toStderr = false});
    if (!benchapp::openServices(home, source, "bench_card_grid")) {
        cleanUp();
        return 1;
    }
    tavrix::registerMediaScreens(tavrix::installedContext());
    tavrix::registerMediaLibraryScreens(tavrix::installedContext());
    tavrix::AppDelegate app(tavrix::installedContext());
    app.createCacheDir();

    const fs::path picture = home / "quickview.jpg";
    if (!writePicture(picture)) {
        std::fprintf(stderr, "bench_card_grid: cannot write the quick-view picture\n");
        cleanUp();
        return 1;
    }
    SimulatorProcess sim;
    if (!sim.start({"--files", std::to_string(files), "--pictures", picture.string()})) {
        std::fprintf(stderr, "bench_card_grid: no ports from the simulator\n");
        cleanUp();
        return 1;
    }
    tavrix::SDKSession &session = tavrix::SDKSession::getInstance();
    tavrix::CameraEndpoint endpoint;
    endpoint.address = "127.0.0.1";
    endpoint.ptpipPort = sim.ptpPort();
    endpoint.ftpPort = sim.ftpPort();
    endpoint.rtspPort = sim.rtspPort();
    endpoint.user = "anonymous";
    endpoint.password = "anonymous";
    endpoint.ftpUser = "vavuvuv";
    endpoint.ftpPassword = "vavuvuv";
    session.setContext(tavrix::installedContext());  // the services installed above
    session.setEndpoint(endpoint);
    if (!benchconnect::connect(session)) {
        std::fprintf(stderr, "bench_card_grid: cannot prepare a session\n");
        cleanUp();
        return 1;
    }
    tavrix::MediaSeams::install(tavrix::sessionMediaSeams(tavrix::SDKSession::getInstance()));
    // The screens' cells take their pictures from the session's seams just installed.
    tavrix::registerMediaScreens(tavrix::installedContext());
    tavrix::registerMediaLibraryScreens(tavrix::installedContext());
    // The lens calibration the session fetches from a camera on connecting (the simulator's card
    // holds filler): with it each cell composes its quick view into a 320x160 panorama, as it
    // does with a camera.
    if (!mediagen::writeFile(tavrix::SDKSession::calibrationFilePath().string(),
                             mediagen::calibrationIni(mediagen::buildRecord()))) {
        std::fprintf(stderr, "bench_card_grid: cannot write the calibration file\n");
        benchconnect::disconnect(session);
        cleanUp();
        return 1;
    }

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("files_generated: %u files\n", files);
    std::printf("window: 375x667, camera page, thumbnails fetched anew each round\n");
    std::printf("quick_view: 1920x960 JPEG, %llu bytes, served for every file, composed with a calibration to 320x160\n",
                static_cast<unsigned long long>(fs::file_size(picture)));
    benchstats::printRunStart(cores, rounds);
    std::fflush(stdout);

    std::vector<double> firstGrid, visible, openStall, scrollStall, appear, listing, openCpu, scrollCpu;
    int visibleCells = 0;
    std::uint64_t items = 0;
    std::size_t listed = 0;
    int result = 0;
    for (int round = 0; round < rounds && result == 0; ++round) {
        Round r;
        auto ours = [&] { return runOurs(&r); };
        auto reference = [&] {
            const auto t = Clock::now();
            const std::vector<WcamFile> list = std::async(std::launch::async, [&session] {
                                                   return session.mFileOperation()
                                                       ->getFileList(tavrix::CameraMediaManager::kTypeMask)
                                                       .value_or(std::vector<WcamFile>{});
                                               }).get();
            listing.push_back(msSince(t));
            listed = list.size();
            return !list.empty();
        };
        const bool ok = round % 2 == 0 ? ours() && reference() : reference() && ours();
        if (!ok) {
            std::fprintf(stderr, "bench_card_grid: round %d failed\n", round);
            result = 1;
            break;
        }
        visibleCells = r.visibleCells;
        items = r.items;
        firstGrid.push_back(r.firstGridMs);
        visible.push_back(r.visibleMs);
        openStall.push_back(r.openStallMs);
        scrollStall.push_back(r.scrollStallMs);
        openCpu.push_back(r.openStallCpuMs);
        scrollCpu.push_back(r.scrollStallCpuMs);
        appear.push_back(r.appearMs);
        std::printf("round %d: first grid %.1f ms, visible %.1f ms, open stall %.1f ms (%.1f ms CPU), "
                    "scroll stall %.1f ms (%.1f ms CPU), listing alone %.1f ms\n",
                    round, r.firstGridMs, r.visibleMs, r.openStallMs, r.openStallCpuMs, r.scrollStallMs,
                    r.scrollStallCpuMs, listing.back());
        std::fflush(stdout);
    }
    if (result == 0) {
        std::printf("files_listed: %zu files\n", listed);
        std::printf("items_shown: %llu items\n", static_cast<unsigned long long>(items));
        std::printf("visible_cells: %d\n", visibleCells);
        std::printf("ours_screen_appeared_after_push: %.1f ms\n", median(appear));
        std::printf("ours_first_grid_after_appear: %.1f ms\n", median(firstGrid));
        std::printf("ours_visible_thumbnails_after_appear: %.1f ms\n", median(visible));
        std::printf("reference_listing_alone: %.1f ms\n", median(listing));
        benchstats::printStallMedians(openStall, scrollStall);
        // Of those longest frames, the main thread's own CPU: the rest it waited for a core.
        std::printf("ours_open_max_stall_main_thread_cpu: %.1f ms\n", median(openCpu));
        std::printf("ours_scroll_max_stall_main_thread_cpu: %.1f ms\n", median(scrollCpu));
        std::printf("ours_worst_stall_any_round: %.1f ms\n", benchstats::worstOf(openStall, scrollStall));
        benchstats::printRunEnd(median(firstGrid) / std::max(0.001, median(listing)));
    }
    benchconnect::disconnect(session);
    platform::GlobalQueues::shared()->waitIdle();
    tavrix::MediaSeams::uninstall();
    sim.stop();
    cleanUp();
    return result;
}
