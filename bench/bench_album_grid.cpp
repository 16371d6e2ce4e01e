// The album grid with an empty thumbnail cache: home opened headless at 375x667 over an album of
// dual-fisheye photos with records (and some videos), every thumbnail made from its file.
//
// Ours, per round: the time from opening home until every visible cell shows its thumbnail; the
// time until every item's thumbnail exists (the grid scrolled to its end a screen per frame once
// the first screen is shown, then left to finish); the longest main-thread frame while home
// opens and while it scrolls. Frames are driven here as the window drives them (the main queue,
// then the grid's layout), 60 a second, and between frames the main queue runs as tasks come; a
// thumbnail that came asks for a frame, which then runs a quarter interval after the last at the
// earliest (as the window does); the scroll and the check for the end keep to the regular frames.
// Each frame's own duration, and each run of tasks between frames, is timed on the main thread.
//
// The anchor, in the same run: libjpeg-turbo decoding the album's photo files at its smallest
// scale that still gives at least 320x160, one thread per core (the same files, read from disk
// as ours are): for all photos, and for as many as the first screen showed. The sides alternate
// over the rounds (the side that goes first too); every figure is a median over the rounds, so
// one round slowed by other work on a shared machine does not decide it.
// 'ratio:' = our all-thumbnails time / the anchor's all-photos time. The CPU lines give both sides'
// process CPU time (every thread), which other work on the machine does not inflate. Scrolling a
// screen per frame to the end takes about 50 frames, so ours cannot end before ~0.85 s.
//
// The album is made once per build tree (beside this program, in bench_album_grid_data or
// bench_album_grid_smoke) and reused by later runs.
//
//   bench_album_grid [--smoke] [--rounds N]
//     --smoke: a small album, one round (a ctest check); --rounds: rounds (default 5, at least 5)
#include "media/media_context.h"
#include <home/main_view_controller.h>

#include <media/cache/image_cache.h>
#include "grid/media_cell.h"
#include <media/lists/local_media_manager.h>

#include <tavrix_app/shell/app_delegate.h>
#include <tavrix_app/shell/navigation.h>
#include <tavrix_app/shell/screen_targets.h>
#include <tavrix_app/shell/user_guide.h>

#include <platform/app_settings.h>
#include <platform/gl/frame_driver.h>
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
#include "bench_photo.h"
#include "bench_stats.h"

#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>
#include <pano/jpgcodec.h>
#include <pano/warp_map.h>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using benchapp::visibleMediaCells;
using Clock = std::chrono::steady_clock;
using mediagen::Bytes;
using benchstats::median;
using benchstats::msSince;

struct AlbumSpec {
    int photos = 500;
    int videos = 50;
    int photoWidth = 3840;
    int videoWidth = 1920;
};

// mediagen's pattern through the two lenses, the project's encoder at quality 92 (4:2:0), the
// record in Exif.
Bytes renderPhoto(int w, int h, const fs::path &scratch)
{
    const Bytes jpeg = benchphoto::encodeFisheyeJpeg(mediagen::defaultCalibration(), w, h, 92, scratch.string());
    if (jpeg.empty())
        return {};
    return mediagen::insertExif(jpeg, mediagen::buildRecord());
}

std::int64_t dayTime(int day, int minute)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 1 + day % 28;
    tm.tm_hour = 10;
    tm.tm_min = minute % 60;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// The album in the library at `home`: made when `home` has none complete, else reused.
bool ensureAlbum(const fs::path &home, const AlbumSpec &spec, std::int64_t *albumId)
{
    const fs::path done = home / "album-complete";
    std::string error;
    auto library = platform::PhotoLibrary::shared();
    if (fs::exists(done)) {
        for (const auto &c : library->collections())
            if (c.title == tavrix::kAlbumTitle) {
                *albumId = c.id;
                return true;
            }
        return false;
    }
    std::printf("making the album (once per build tree)...\n");
    std::fflush(stdout);
    const std::int64_t album = library->createCollection(tavrix::kAlbumTitle, &error);
    if (album <= 0) {
        std::fprintf(stderr, "bench_album_grid: cannot create the album: %s\n", error.c_str());
        return false;
    }
    const fs::path sources = home / "sources";
    fs::create_directories(sources);
    const Bytes photo = renderPhoto(spec.photoWidth, spec.photoWidth / 2, sources / "scratch.jpg");
    if (photo.empty())
        return false;
    mediagen::ClipSpec clip;
    clip.width = spec.videoWidth;
    clip.height = spec.videoWidth / 2;
    clip.frames = 10;
    clip.audio = false;
    const fs::path clipPath = sources / "clip.mp4";
    if (!mediagen::writeClip(clip, clipPath.string(), &error)) {
        std::fprintf(stderr, "bench_album_grid: cannot write the clip: %s\n", error.c_str());
        return false;
    }
    const fs::path photoPath = sources / "photo.jpg";
    mediagen::writeFile(photoPath.string(), photo);
    // Ten photos a day, a video after every tenth photo: day sections as a camera's album has.
    const int total = spec.photos + spec.videos;
    int photos = 0, videos = 0;
    for (int i = 0; i < total; ++i) {
        const bool video = videos < spec.videos && (i % 11 == 10 || photos == spec.photos);
        char name[64];
        std::snprintf(name, sizeof name, video ? "VID_%04d.mp4" : "IMG_%04d.jpg", i);
        const fs::path named = sources / name;
        fs::copy_file(video ? clipPath : photoPath, named, fs::copy_options::overwrite_existing);
        const auto added = library->addAsset(album, named, video ? platform::PhotoAssetKind::Video
                                                                  : platform::PhotoAssetKind::Image,
                                             dayTime(i / 11, i % 11), &error);
        fs::remove(named);
        if (added.id <= 0) {
            std::fprintf(stderr, "bench_album_grid: cannot add %s: %s\n", name, error.c_str());
            return false;
        }
        (video ? videos : photos)++;
    }
    fs::remove_all(sources);
    std::ofstream(done) << "complete\n";
    *albumId = album;
    return true;
}

// ---- Ours ----

struct Round {
    double visibleMs = -1, allMs = -1, openStallMs = 0, scrollStallMs = 0;
    double allCpuMs = 0;  // the process's CPU time (every thread) until every thumbnail exists
    int visibleCells = 0;
};

std::size_t thumbnailFiles(const fs::path &tmp)
{
    std::size_t n = 0;
    std::error_code ec;
    for (const char *folder : {"photo", "video"})
        for (fs::directory_iterator it(tmp / folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0)
                ++n;
        }
    return n;
}

bool runOurs(tavrix::AppDelegate &app, std::size_t items, Round *out)
{
    using namespace platform::ui;
    const fs::path tmp = platform::Paths::tmp();
    fs::remove_all(tmp / "photo");
    fs::remove_all(tmp / "video");
    app.createCacheDir();
    tavrix::ImageCache::sharedImageCache().clearMemory();
    tavrix::LocalMediaManager::sharedLibrary().reset();
    const auto queue = platform::MainQueue::shared();

    auto window = std::make_unique<Window>(Size{375, 667});
    window->makeKeyAndVisible();
    std::shared_ptr<tavrix::MainViewController> home;
    bool opened = false;
    enum class Phase { Opening, Scrolling, Finishing } phase = Phase::Opening;
    double maxOpen = 0, maxScroll = 0;
    platform::gl::FrameDriver driver(
        [&] {
            if (!opened) {
                opened = true;
                auto root = Storyboard::instantiateInitial("Main");
                window->setRootScreen(root);
                auto nav = std::dynamic_pointer_cast<tavrix::VXNavigationController>(root);
                if (nav)
                    home = std::dynamic_pointer_cast<tavrix::MainViewController>(nav->topScreen());
            }
            queue->runOnce();
            if (home && home->baseCollectionView)
                home->baseCollectionView->layoutVisible();
        },
        nullptr);
    driver.setPreferredFramesPerSecond(60);
    const auto start = Clock::now();
    const double cpuStart = benchstats::cpuSeconds();
    benchapp::FramePacer pacer(driver.frameInterval(), start);
    bool regularFrame = true;
    const auto bound = std::chrono::seconds(300);
    while (Clock::now() - start < bound) {
        const auto frameStart = Clock::now();
        driver.step();
        const double frameMs = msSince(frameStart);
        if (!home) {
            std::fprintf(stderr, "bench_album_grid: home did not open\n");
            return false;
        }
        Grid &grid = *home->baseCollectionView;
        if (phase == Phase::Opening) {
            maxOpen = std::max(maxOpen, frameMs);
            bool all = false;
            const int cells = visibleMediaCells(grid, &all);
            if (cells > 0 && all) {
                out->visibleMs = msSince(start);
                out->visibleCells = cells;
                phase = Phase::Scrolling;
            }
        } else if (phase == Phase::Scrolling) {
            maxScroll = std::max(maxScroll, frameMs);
            // A screen per regular frame: the frames thumbnails ask for in between do not make
            // the scroll any faster.
            if (regularFrame && benchapp::scrollScreen(grid))
                phase = Phase::Finishing;
        } else {
            maxScroll = std::max(maxScroll, frameMs);
        }
        if (phase == Phase::Finishing && regularFrame && thumbnailFiles(tmp) >= items) {
            out->allMs = msSince(start);
            out->allCpuMs = (benchstats::cpuSeconds() - cpuStart) * 1e3;
            break;
        }
        // Thumbnails that come between frames ask for their frame at once, as in the window; the
        // frame itself still draws them (and the check above looks only after a frame).
        window->takeDrawRequest();
        const double waitStall = pacer.waitForNextFrame(*queue, *window, Clock::now(), &regularFrame);
        double &phaseStall = phase == Phase::Opening ? maxOpen : maxScroll;
        phaseStall = std::max(phaseStall, waitStall);
    }
    out->openStallMs = maxOpen;
    out->scrollStallMs = maxScroll;
    platform::GlobalQueues::shared()->waitIdle();
    queue->runOnce();
    home.reset();
    window.reset();
    queue->runOnce();
    tavrix::LocalMediaManager::sharedLibrary().reset();
    if (out->allMs < 0) {
        std::fprintf(stderr, "bench_album_grid: waited %lld s for %zu thumbnails, %zu made (visible shown: %s)\n",
                     static_cast<long long>(bound.count()), items, thumbnailFiles(tmp),
                     out->visibleMs >= 0 ? "yes" : "no");
        return false;
    }
    return true;
}

// ---- Anchor: libjpeg-turbo scaled decodes, one thread per core ----

// Milliseconds to read and decode `files` at the smallest scale giving >= 320x160; -1 on failure.
// `cpuMs`, when given, receives the process's CPU time over the run.
double runAnchor(const std::vector<fs::path> &files, unsigned threads, double *cpuMs = nullptr)
{
    const double cpuStart = benchstats::cpuSeconds();
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            tjhandle handle = tjInitDecompress();
            int factorCount = 0;
            tjscalingfactor *factors = tjGetScalingFactors(&factorCount);
            std::vector<unsigned char> out;
            for (std::size_t i; (i = next++) < files.size();) {
                auto bytes = mediagen::readFile(files[i].string());
                int w = 0, h = 0, sub = 0, colour = 0;
                if (!bytes || tjDecompressHeader3(handle, bytes->data(), bytes->size(), &w, &h, &sub, &colour) != 0) {
                    failed = true;
                    break;
                }
                // The smallest scaled size still covering 320x160.
                int bestW = w, bestH = h;
                for (int f = 0; f < factorCount; ++f) {
                    const int sw = TJSCALED(w, factors[f]), sh = TJSCALED(h, factors[f]);
                    if (sw >= 320 && sh >= 160 && sw * sh < bestW * bestH) {
                        bestW = sw;
                        bestH = sh;
                    }
                }
                out.resize(size_t(bestW) * size_t(bestH) * 4);
                if (tjDecompress2(handle, bytes->data(), bytes->size(), out.data(), bestW, 0, bestH, TJPF_RGBA,
                                  TJFLAG_FASTDCT) != 0) {
                    failed = true;
                    break;
                }
            }
            tjDestroy(handle);
        });
    for (auto &t : pool)
        t.join();
    if (cpuMs)
        *cpuMs = (benchstats::cpuSeconds() - cpuStart) * 1e3;
    return failed ? -1 : msSince(start);
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    int rounds = 5;
    if (!benchstats::parseArgs(argc, argv, "bench_album_grid", 5, &smoke, &rounds))
        return 2;
    if (smoke)
        rounds = 1;
    AlbumSpec spec;
    if (smoke)
        spec = AlbumSpec{24, 3, 960, 640};
    const fs::path source = benchapp::sourceDir();
    const fs::path home = fs::path(BENCH_DATA_DIR) / (smoke ? "bench_album_grid_smoke" : "bench_album_grid_data");
    fs::create_directories(home);
    platform::configureLog({.file = {}, .toStderr = false});
    if (!benchapp::openServices(home, source, "bench_album_grid"))
        return 1;
    tavrix::registerMainStoryboard(tavrix::installedContext());
    tavrix::registerHomeScreens(tavrix::installedContext());
    tavrix::AppDelegate app(tavrix::installedContext());
    app.createCacheDir();
    std::int64_t album = 0;
    if (!ensureAlbum(home, spec, &album)) {
        std::fprintf(stderr, "bench_album_grid: no album (remove %s to make it again)\n", home.c_str());
        return 1;
    }
    app.setAlbumCollection(platform::PhotoCollection{album, tavrix::kAlbumTitle});
    std::vector<fs::path> photos;
    std::size_t items = 0;
    for (const auto &asset : platform::PhotoLibrary::shared()->fetchAssets(album)) {
        ++items;
        if (asset.kind == platform::PhotoAssetKind::Image)
            photos.push_back(asset.path);
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("album: %zu photos %dx%d dual-fisheye with records, %zu videos %dx%d\n", photos.size(),
                spec.photoWidth, spec.photoWidth / 2, items - photos.size(), spec.videoWidth, spec.videoWidth / 2);
    std::printf("window: 375x667, thumbnails 320x160, empty thumbnail cache each round\n");
    benchstats::printRunStart(cores, rounds);

    std::vector<double> visible, all, openStall, scrollStall, anchorAll, anchorVisible, allCpu, anchorCpu;
    int visibleCells = 0;
    for (int round = 0; round < rounds; ++round) {
        Round r;
        auto ours = [&] { return runOurs(app, items, &r); };
        auto anchor = [&] {
            double cpu = 0;
            const double a = runAnchor(photos, cores, &cpu);
            anchorAll.push_back(a);
            anchorCpu.push_back(cpu);
            return a >= 0;
        };
        const bool ok = round % 2 == 0 ? ours() && anchor() : anchor() && ours();
        if (!ok) {
            std::fprintf(stderr, "bench_album_grid: round %d failed\n", round);
            return 1;
        }
        // The anchor for the first screen: as many photos as it showed.
        visibleCells = r.visibleCells;
        const std::vector<fs::path> first(photos.begin(),
                                          photos.begin() + std::min<std::ptrdiff_t>(r.visibleCells, photos.size()));
        anchorVisible.push_back(runAnchor(first, cores));
        visible.push_back(r.visibleMs);
        all.push_back(r.allMs);
        allCpu.push_back(r.allCpuMs);
        openStall.push_back(r.openStallMs);
        scrollStall.push_back(r.scrollStallMs);
        std::printf("round %d: visible %.1f ms, all %.1f ms, open stall %.1f ms, scroll stall %.1f ms, anchor %.1f ms\n",
                    round, r.visibleMs, r.allMs, r.openStallMs, r.scrollStallMs, anchorAll.back());
        std::fflush(stdout);
    }
    std::printf("visible_cells: %d\n", visibleCells);
    std::printf("ours_visible_thumbnails: %.1f ms\n", median(visible));
    std::printf("anchor_visible_photos: %.1f ms\n", median(anchorVisible));
    std::printf("ours_all_thumbnails: %.1f ms\n", median(all));
    std::printf("anchor_all_photos: %.1f ms\n", median(anchorAll));
    // CPU time counts the work whatever else shares the cores (ours includes the 50 videos).
    std::printf("ours_all_thumbnails_cpu: %.1f ms\n", median(allCpu));
    std::printf("anchor_all_photos_cpu: %.1f ms\n", median(anchorCpu));
    benchstats::printStallMedians(openStall, scrollStall);
    std::printf("ours_worst_stall_any_round: %.1f ms\n", benchstats::worstOf(openStall, scrollStall));
    benchstats::printRunEnd(median(all) / median(anchorAll));
    return 0;
}
