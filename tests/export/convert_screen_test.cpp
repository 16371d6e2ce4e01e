// The export screen, headless: a window model, the album and a manual main-queue clock, whose
// seconds the time left counts. Faked conversions (held at a gate the test opens) drive the
// time-left estimate, the second convert, the stops from the convert and back buttons (for videos and
// photos), a failed export, the trim labels and a settings change after an export; the real
// transcoder and photo export run the two end-to-end cases, from the screen to a new 2:1 album
// item at the share seam, with the progress notification as the screen's observers see it.
#include "media/media_context.h"
#include <export/convert/convert_presenter.h>
#include <export/convert/convert_view_controller.h>
#include "export_fixture.h"
#include "held_probe.h"
#include "process_io.h"
#include "media/media_fixture.h"
#include <export/share/activity.h>
#include "transcode/transcode_entry.h"

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <pano/warp_map.h>

#include <media/browser/local_media_browser.h>
#include <media/library/media_library_controller.h>
#include <media/lists/local_media_manager.h>
#include <tavrix_app/shell/seams.h>

#include <platform/gl/gl_context.h>
#include <platform/log.h>
#include <platform/notification_center.h>
#include <platform/queues.h>
#include <platform/ui/window.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <limits>
#include <optional>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace tavrix;
using namespace platform::ui;

/// Lets the faked conversions through one at a time.
class Gate {
public:
    /// Counts the arrival, then waits for a permit or for the gate to open.
    void pass()
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_ || permits_ > 0; });
        if (!open_)
            --permits_;
    }
    void release(int n = 1)
    {
        std::lock_guard lock(mutex_);
        permits_ += n;
        changed_.notify_all();
    }
    void openAll()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    /// Waits (no deadline: ctest's own ends a hang) until `n` arrivals were counted.
    void waitEntered(int n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= n; });
    }
    int entered()
    {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int permits_ = 0;
    bool open_ = false;
};

/// Holds an album save at the library's commit hook (its file written, its row not yet) and
/// looks at the screen meanwhile (a HeldProbe): the save goes on when the probe has run, or after
/// the probe's bound.
class HeldSave {
public:
    explicit HeldSave(std::function<void()> probe) : probe_(std::move(probe)), hold_(std::make_shared<Hold>())
    {
        auto hold = hold_;
        platform::PhotoLibrary::shared()->setCommitHook([hold] {
            std::unique_lock lock(hold->mutex);
            hold->held = true;
            hold->changed.notify_all();
            hold->changed.wait(lock, [&] { return hold->released; });
        });
        watcher_ = std::thread([this] { watch(); });
    }
    ~HeldSave()
    {
        probe_.cancel();
        {
            std::lock_guard lock(hold_->mutex);
            hold_->stop = true;
            hold_->changed.notify_all();
        }
        watcher_.join();
        platform::PhotoLibrary::shared()->setCommitHook(nullptr);
    }
    bool ranWhileHeld() { return probe_.ranWhileHeld(); }
    // The save went on (or none came before the end).
    bool done()
    {
        std::lock_guard lock(hold_->mutex);
        return hold_->released;
    }

private:
    // Shared with the commit hook.
    struct Hold {
        std::mutex mutex;  // guards every field below
        std::condition_variable changed;
        bool held = false, released = false, stop = false;
    };
    void watch()
    {
        bool held = false;
        {
            std::unique_lock lock(hold_->mutex);
            held = hold_->changed.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(20),
                                             [&] { return hold_->held || hold_->stop; }) &&
                   hold_->held;
        }
        if (held)
            probe_.runWhileHeld();
        probe_.release();
        std::lock_guard lock(hold_->mutex);
        hold_->released = true;
        hold_->changed.notify_all();
    }

    testheld::HeldProbe probe_;
    const std::shared_ptr<Hold> hold_;
    std::thread watcher_;  // last: joined before the rest goes
};

struct ConvertScreen : MediaFixture {
    void SetUp() override
    {
        MediaFixture::SetUp();
        platform::MainQueue::shared()->bindToCurrentThread();
        std::string error;
        ctx = platform::gl::GlContext::create(375, 667, &error);
        ASSERT_TRUE(ctx) << error;
        // The screen's share sheet is `share`, which a test may replace.
        auto seams = std::make_shared<AppSeams>();
        seams->shareSheetPresenter = [this](const std::vector<std::string> &urls, std::function<void()> completion,
                                            std::shared_ptr<View> anchor) {
            if (share)
                share(urls, std::move(completion), std::move(anchor));
            else if (completion)
                completion();
        };
        convertSeams = seams;
        registerConvertScreen(installedContext(seams));
        window = std::make_unique<Window>(Size{375, 667});
        window->makeKeyAndVisible();
        root = std::make_shared<Screen>("root");
        window->setRootScreen(root);
        share = [this](const std::vector<std::string> &urls, std::function<void()> completion,
                       std::shared_ptr<View> anchor) {
            alertsAtShare.push_back(window->alerts().size());
            shares.push_back(urls);
            anchors.push_back(anchor);
            if (completion)
                completion();
        };
    }
    void TearDown() override
    {
        gate.openAll();
        if (screen && screen->mController())
            runUntil([&] { return !screen->mController()->isRunning() && !screen->isSavingToAlbum(); });
        platform::MainQueue::shared()->runOnce();
        screen.reset();
        navigation.reset();
        root.reset();
        window.reset();  // the screens' GL objects go while the context is current
        share = nullptr;
        ctx.reset();
        // A video player's preparation may still be on a global queue: it posts to this test's
        // main queue, which the next test's set-up replaces.
        platform::GlobalQueues::shared()->waitIdle();
        MediaFixture::TearDown();
    }

    bool runUntil(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(pred, std::chrono::seconds(120));
    }

    /// The conversions of an export that is not faked.
    TranscodeEntries realEntries = TranscodeEntries::library();

    /// Faked conversions: each waits at the gate, then runs the test's behaviour.
    TranscodeEntries fakes()
    {
        TranscodeEntries e;
        e.video = [this](const std::atomic<bool> *stop, int argc, char **argv, int, int, int, const std::uint8_t *,
                         int) {
            const std::string output = argv[argc - 1];
            if (videoStart)
                videoStart(output);
            gate.pass();
            return videoEnd ? videoEnd(stop && stop->load(), output) : 0;
        };
        e.image = [this](const char *, const char *output, int, int, int, const std::uint8_t *, int,
                         const PanoPhotoFacts &) {
            gate.pass();
            return imageEnd ? imageEnd(output) : 0;
        };
        return e;
    }

    /// A dual-lens photo with its record in an Exif block, as the camera writes it.
    fs::path dualPhoto(int w, int h)
    {
        const PanoCalibration cal = mediagen::defaultCalibration();
        mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, w, h, PANO_PIXEL_RGBA);
        platform::Image image(w, h);
        image.pixels.assign(rgba.begin(), rgba.end());
        mediagen::RecordSpec spec;
        spec.lensData = mediagen::lensDataBytes(cal);
        mediagen::Bytes jpeg = mediagen::insertExif(platform::encodeJpeg(image, 90), mediagen::buildRecord(spec));
        return writeFile("photo_" + std::to_string(w) + ".jpg", jpeg);
    }

    /// Adds `file` to the album as the selected item and opens the export screen on it (its
    /// export copy, render type and record), as the album's browser does; waits for the mark data.
    void open(const fs::path &file, bool video, bool fake = true, std::optional<std::vector<uint8_t>> record = {})
    {
        auto added = add(file, video ? platform::PhotoAssetKind::Video : platform::PhotoAssetKind::Image, 2026, 12, 1,
                         10, 0);
        std::shared_ptr<LocalMedia> item;
        for (const auto &asset : library->fetchAssets(album))
            if (asset.id == added.id)
                item = std::make_shared<LocalMedia>(asset);
        ASSERT_TRUE(item);
        LocalMediaManager::sharedLibrary().setSelected(item);
        const fs::path copy = LocalMediaBrowser::exportCopyPath(!video);
        fs::create_directories(copy.parent_path());
        fs::copy_file(item->asset().path, copy, fs::copy_options::overwrite_existing);
        navigation = Storyboard::instantiate("Converter", "ConvertNavigation");
        screen = convertScreenOf(navigation);
        ASSERT_TRUE(screen);
        screen->setAlbumItem(item);
        screen->setLocalFileURL(fileUrlOfPath(copy.string()));
        screen->setRenderType(video ? RenderTypeVideo : RenderTypeImage);
        screen->setMarkBufferData(record ? *record : albumItemRecord(*item));
        screen->setTranscodeEntries(fake ? fakes() : realEntries);
        root->present(navigation, false);
        if (record) {
            // A record of the test's own: the fetch's end, whatever it found.
            platform::GlobalQueues::shared()->waitIdle();
            platform::MainQueue::shared()->runOnce();
        } else {
            ASSERT_TRUE(runUntil([&] { return screen->isReadyToDraw(); }));
        }
        albumCountBefore = library->fetchAssets(album).size();
    }

    std::vector<platform::ui::Alert *> alerts() const
    {
        std::vector<platform::ui::Alert *> out;
        for (const auto &a : window->alerts())
            out.push_back(a.get());
        return out;
    }
    /// Runs the main queue until the export's finish, with its album save, has run.
    void finish()
    {
        ASSERT_TRUE(runUntil([&] { return !screen->mController()->isRunning() && !screen->isSavingToAlbum(); }));
        platform::MainQueue::shared()->runOnce();
    }
    static bool exists(const std::string &path)
    {
        std::error_code ec;
        return fs::exists(path, ec);
    }

    std::unique_ptr<platform::gl::GlContext> ctx;
    std::unique_ptr<Window> window;
    AppSeamsRef convertSeams;  // the seams the screen is registered with
    std::shared_ptr<Screen> root;
    std::shared_ptr<Screen> navigation;
    std::shared_ptr<ConvertViewController> screen;
    Gate gate;
    std::function<void(const std::string &output)> videoStart;
    std::function<int(bool stopped, const std::string &output)> videoEnd;
    std::function<int(const std::string &output)> imageEnd;
    ShareSheetPresenter share;  // the screens' share sheet
    std::vector<std::vector<std::string>> shares;
    std::vector<std::size_t> alertsAtShare;  // alerts up when each share sheet opened
    std::vector<std::shared_ptr<View>> anchors;
    std::size_t albumCountBefore = 0;
};

std::string shortClip()
{
    return exporttest::dualClip(320, 160, 30);
}

void writeBytes(const std::string &path, std::size_t n)
{
    std::ofstream(path, std::ios::binary) << std::string(n, 'x');
}

// ---- Opening ----

// Catches the album file copied for the export on the main thread (the window froze for the
// whole copy of a large video), a screen presented before its copy is complete, and a copy that
// failed or a host screen gone meanwhile answered with a presented screen.
TEST_F(ConvertScreen, ExportCopyIsMadeOffTheMainThread)
{
    const fs::path clip = shortClip();
    auto added = add(clip, platform::PhotoAssetKind::Video, 2026, 12, 1, 10, 0);
    std::shared_ptr<LocalMedia> item;
    for (const auto &asset : library->fetchAssets(album))
        if (asset.id == added.id)
            item = std::make_shared<LocalMedia>(asset);
    ASSERT_TRUE(item);
    const fs::path copy = LocalMediaBrowser::exportCopyPath(false);
    std::error_code ec;
    fs::remove(copy, ec);

    struct Case {
        const char *name;
        bool sourceGone;  // the album file is missing: the copy fails
        bool hostGone;    // the screen to present over goes while the copy runs
        bool presented;
    };
    for (const Case &c : {Case{"copy failed", true, false, false}, Case{"host gone", false, true, false},
                          Case{"copied", false, false, true}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<Screen> host = c.hostGone ? std::make_shared<Screen>("host") : root;
        auto source = item;
        if (c.sourceGone) {
            platform::PhotoAsset missing = item->asset();
            missing.path = home.path / "missing.mp4";
            source = std::make_shared<LocalMedia>(missing);
        }
        std::vector<platform::Task> held;  // the copy, held until the test runs it
        std::optional<bool> presented;
        presentConvertScreen(
            installedContext(), host, source, [&](bool ok) { presented = ok; },
            [&](platform::Task task) { held.push_back(std::move(task)); });
        // The copy waits on the test's queue: the main queue goes on, nothing is shown yet.
        bool ran = false;
        platform::MainQueue::shared()->post([&] { ran = true; });
        ASSERT_TRUE(runUntil([&] { return ran; }));
        ASSERT_EQ(held.size(), 1u) << "the copy was handed to the queue";
        EXPECT_FALSE(exists(copy.string()));
        EXPECT_EQ(host->presentedScreen(), nullptr);
        EXPECT_FALSE(presented.has_value());

        if (c.hostGone)
            host.reset();
        std::thread worker(std::move(held[0]));
        worker.join();
        ASSERT_TRUE(runUntil([&] { return presented.has_value(); }));
        EXPECT_EQ(*presented, c.presented);
        EXPECT_EQ(exists(copy.string()), !c.sourceGone);
        if (c.presented) {
            navigation = root->presentedScreen();
            screen = convertScreenOf(navigation);
            ASSERT_TRUE(screen);
            EXPECT_EQ(LocalMediaManager::sharedLibrary().getSelected(), item);
            EXPECT_EQ(fs::file_size(copy), fs::file_size(clip));
            settle(1.0);  // the presentation's animation
            EXPECT_TRUE(runUntil([&] { return screen->isReadyToDraw(); })) << "the screen reads its copy";
        } else {
            EXPECT_EQ(root->presentedScreen(), nullptr);
            fs::remove(copy, ec);
        }
    }
}

namespace {

/// The item of the album that holds `id`.
std::shared_ptr<LocalMedia> albumItem(platform::PhotoLibrary &library, std::int64_t album, std::int64_t id)
{
    for (const auto &asset : library.fetchAssets(album))
        if (asset.id == id)
            return std::make_shared<LocalMedia>(asset);
    return nullptr;
}

ino_t inodeOf(const fs::path &file)
{
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
}

}  // namespace

// Catches an export copy that is left behind when the screen that needed it closes (and the
// opener's names of what it shared), an export copy written as a second copy of the album file
// where it can be its second name, and a removal of that copy that takes the album's file along.
TEST_F(ConvertScreen, ExportCopyIsTheAlbumFileAndGoesWithTheScreen)
{
    for (const bool video : {false, true}) {
        SCOPED_TRACE(video ? "video" : "photo");
        const fs::path file = video ? fs::path(shortClip()) : dualPhoto(640, 320);
        const auto added = add(file, video ? platform::PhotoAssetKind::Video : platform::PhotoAssetKind::Image, 2026,
                               12, 1, 10, 0);
        auto item = albumItem(*library, album, added.id);
        ASSERT_TRUE(item);
        const fs::path copy = LocalMediaBrowser::exportCopyPath(!video);
        const fs::path opener = platform::Paths::tmp() / "open";
        fs::create_directories(opener);
        std::ofstream(opener / "shared.MP4") << "the opener's name of a shared export";
        std::optional<bool> presented;
        presentConvertScreen(installedContext(), root, item, [&](bool ok) { presented = ok; });
        ASSERT_TRUE(runUntil([&] { return presented.has_value(); }));
        ASSERT_TRUE(*presented);
        navigation = root->presentedScreen();
        screen = convertScreenOf(navigation);
        ASSERT_TRUE(screen);
        EXPECT_EQ(inodeOf(copy), inodeOf(item->asset().path)) << "the album file under a second name";
        settle(1.0);
        ASSERT_TRUE(runUntil([&] { return screen->isReadyToDraw(); }));

        screen->backAction();  // idle: the screen leaves at once
        settle(1.0);
        EXPECT_FALSE(fs::exists(copy)) << "the export copy outlived its screen";
        EXPECT_FALSE(fs::exists(opener / "shared.MP4"));
        EXPECT_EQ(exporttest::readAll(item->asset().path.string()), exporttest::readAll(file.string()))
            << "the album file is whole";
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
        screen.reset();
        navigation.reset();
    }
}

// Catches a video export that writes the clip again (the export copy made as a copy, not a
// link) or its output twice (the album save copying the output it could link), measured as the
// bytes this process handed to write(2). The clip is small for a test under sanitizers on two
// cores; the bound is a ratio: the output once and a small margin (the index, the journal).
TEST_F(ConvertScreen, VideoExportWritesItsOutputOnce)
{
    if (!processIo())
        GTEST_SKIP() << "/proc/self/io cannot be read";
    // Noise compresses badly: a clip of a few megabytes per second from a few frames.
    mediagen::ClipSpec spec;
    spec.width = 1920;
    spec.height = 960;
    spec.frames = 15;
    mediagen::Bytes picture(std::size_t(spec.width) * spec.height * 3 / 2);
    std::uint32_t noise = 12345;
    spec.frameSource = [&](int) -> const mediagen::Bytes & {
        for (auto &byte : picture) {
            noise = noise * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(noise >> 24);
        }
        return picture;
    };
    const fs::path clip = exporttest::clip("noise_1920x960_15", spec);
    const auto added = add(clip, platform::PhotoAssetKind::Video, 2026, 12, 1, 10, 0);
    auto item = albumItem(*library, album, added.id);
    ASSERT_TRUE(item);
    const ProcessIo start = *processIo();
    std::optional<bool> presented;
    presentConvertScreen(installedContext(), root, item, [&](bool ok) { presented = ok; });
    ASSERT_TRUE(runUntil([&] { return presented.has_value(); }));
    ASSERT_TRUE(*presented);
    navigation = root->presentedScreen();
    screen = convertScreenOf(navigation);
    ASSERT_TRUE(screen);
    settle(1.0);
    ASSERT_TRUE(runUntil([&] { return screen->isReadyToDraw(); }));
    screen->convertAction();
    finish();
    const ProcessIo end = *processIo();

    ASSERT_EQ(screen->mController()->transState(), TransStateDone);
    ASSERT_EQ(shares.size(), 1u);
    const fs::path output = filePathOfUrl(shares[0][0]);
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), 2u);
    const std::uint64_t clipBytes = fs::file_size(clip), outputBytes = fs::file_size(output);
    EXPECT_EQ(fs::file_size(assets.back().path), outputBytes);
    const std::uint64_t written = end.wchar - start.wchar;
    std::cout << "video export of a " << clipBytes << "-byte clip to a " << outputBytes << "-byte output: wchar "
              << written << " bytes, write_bytes " << end.writeBytes - start.writeBytes << " bytes\n";
    RecordProperty("clip_bytes", std::to_string(clipBytes));
    RecordProperty("output_bytes", std::to_string(outputBytes));
    RecordProperty("wchar_bytes", std::to_string(written));
    constexpr std::uint64_t kMargin = 256u * 1024;
    EXPECT_LE(written, outputBytes + kMargin) << "the clip or the output was written more than once";
    EXPECT_LE(written, clipBytes + outputBytes + kMargin);
}

// ---- Time left and progress ----

// Catches a wrong estimate or clock: 25 % after three counted seconds of a 10 s export leaves
// (int)(300 / 25) - 3 = 9 seconds, shown as 00:00:09; the bar follows the notification.
TEST_F(ConvertScreen, TimeLeftFromProgressAndSecondsUsed)
{
    open(exporttest::dualClip(320, 160, 300), true);
    // As the transcoder reports, on the centre the screen's port registered.
    videoStart = [](const std::string &) {
        post_convert_progress(platform::NotificationCenter::shared().get(), 25.0f);
    };
    screen->convertAction();
    ASSERT_TRUE(runUntil([&] { return screen->convertProgress() == 25.0; }));
    for (int second = 0; second < 3; ++second)
        settle(1.0);
    EXPECT_EQ(screen->timeUsed(), 3);
    EXPECT_EQ(screen->lastTimeLeft(), 9);
    EXPECT_EQ(screen->timeLeftLabel->text, "00:00:09");
    EXPECT_FALSE(screen->timeLeftLabel->hidden());
    EXPECT_DOUBLE_EQ(screen->progressView->progress, 0.25);
    EXPECT_EQ(screen->convertButton->title, platform::L("convert_stop") + "(25.0%)");
    EXPECT_TRUE(screen->isPulsing());
    gate.openAll();
    finish();
    EXPECT_FALSE(screen->isPulsing());
    EXPECT_EQ(screen->timeLeftLabel->text, "00:00:00");
    EXPECT_TRUE(screen->timeLeftLabel->hidden());
}

// Catches an estimate that overflows (a first report of a tiny percentage) or rounds the wrong
// way.
TEST(ConvertTimeLeft, Estimate)
{
    struct Case {
        int used;
        double percent;
        std::int64_t left;
    };
    const Case kCases[] = {{3, 25.0, 9}, {10, 100.0, 0}, {7, 30.0, 16}, {1, 1e-9, std::numeric_limits<int>::max() - 1},
                           {5, 0.0, 0}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(ConvertViewController::timeLeftEstimate(c.used, c.percent), c.left);
    }
}

// Catches an export offered without lens data: a failed mark-data fetch leaves the screen not
// ready to draw and a video's convert button disabled.
TEST_F(ConvertScreen, FailedMarkFetchKeepsConvertDisabled)
{
    open(exporttest::singleClip(320, 240, 30), true, true, std::vector<uint8_t>(8000, 0));
    EXPECT_FALSE(screen->isReadyToDraw());
    EXPECT_FALSE(screen->convertButton->enabled);
    EXPECT_EQ(screen->videoPlayer(), nullptr);
    EXPECT_TRUE(screen->loadingBar->animating);
}

// ---- Convert and stop ----

// Catches a second export started over the first: a convert press while one runs only asks
// "converting_alert", and its cancel leaves the export running.
TEST_F(ConvertScreen, SecondConvertOnlyAsks)
{
    open(shortClip(), true);
    screen->convertAction();
    gate.waitEntered(1);
    const std::string output = screen->lastConvertFilePath();
    screen->convertAction();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->message(), platform::L("converting_alert"));
    EXPECT_EQ(alerts()[0]->tag, 0);
    EXPECT_EQ(screen->lastConvertFilePath(), output);
    alerts()[0]->click(0);  // cancel
    EXPECT_TRUE(screen->mController()->isRunning());
    EXPECT_FALSE(screen->isStopManually());
    gate.openAll();
    finish();
    EXPECT_EQ(gate.entered(), 1);
}

// Catches a stale stop question: asked while the export ran and left unanswered, it stayed over
// the share sheet after the export had ended, asking to stop what no longer ran.
TEST_F(ConvertScreen, UnansweredStopQuestionGoesWithTheEnd)
{
    open(shortClip(), true);
    const std::string clip = shortClip();
    videoEnd = [clip](bool, const std::string &out) {
        fs::copy_file(clip, out);
        return 0;
    };
    screen->convertAction();
    gate.waitEntered(1);
    screen->convertAction();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->message(), platform::L("converting_alert"));
    gate.openAll();
    finish();
    EXPECT_TRUE(alerts().empty()) << "the stop question outlived the export";
    EXPECT_EQ(shares.size(), 1u);
}

// Catches an export stopped from the convert button that is saved or shared anyway: the finish
// neither saves nor shares, whatever state the export ended in, and the output is gone.
TEST_F(ConvertScreen, StopFromConvertButtonNeverSaves)
{
    open(shortClip(), true);
    const std::string clip = shortClip();
    videoEnd = [clip](bool, const std::string &out) {
        fs::copy_file(clip, out);
        return 0;  // an export that ended before it saw the stop
    };
    screen->convertAction();
    gate.waitEntered(1);
    screen->convertAction();
    ASSERT_EQ(alerts().size(), 1u);
    alerts()[0]->click(1);
    EXPECT_TRUE(screen->isStopManually());
    EXPECT_FALSE(screen->isPulsing());
    gate.openAll();
    finish();
    EXPECT_FALSE(exists(screen->lastConvertFilePath()));
    EXPECT_TRUE(shares.empty());
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore);
    EXPECT_EQ(screen->shareButton->alpha(), 0);
}

// Catches a stopped video left behind or saved after back: back confirmed (tag 1) stops the
// export, deletes its partial file, dismisses the screen; the finish only resets.
TEST_F(ConvertScreen, BackConfirmedStopsAndLeaves)
{
    open(shortClip(), true);
    videoStart = [](const std::string &out) { writeBytes(out, 4096); };
    videoEnd = [](bool stopped, const std::string &) { return stopped ? int(PANO_TRANSCODE_STOPPED) : 0; };
    screen->convertAction();
    gate.waitEntered(1);
    const std::string output = screen->lastConvertFilePath();
    screen->backAction();
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->tag, 1);
    alerts()[0]->click(1);
    EXPECT_TRUE(screen->isStopManually());
    gate.openAll();
    finish();
    settle(0.5);
    EXPECT_EQ(screen->mController()->transState(), TransStateIdle);
    EXPECT_FALSE(exists(output));
    EXPECT_EQ(root->presentedScreen(), nullptr);
    EXPECT_TRUE(shares.empty());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore);
    EXPECT_FALSE(screen->convertButton->selected);
}

// Catches a photo saved and shared for a dismissed screen: a photo export runs on after back
// is confirmed and writes its file after the screen deleted the path; the finish must delete it
// and neither save nor share.
TEST_F(ConvertScreen, PhotoExportWithBackNeverSaved)
{
    open(dualPhoto(640, 320), false);
    EXPECT_TRUE(screen->convertButton->enabled);
    EXPECT_TRUE(screen->seekBarLayout->hidden());
    const fs::path source = writeJpeg("plain.jpg", 64, 32);
    imageEnd = [source](const std::string &out) {
        fs::copy_file(source, out);
        return 0;
    };
    screen->convertAction();
    EXPECT_TRUE(screen->convertImageLoadingbar->animating);
    gate.waitEntered(1);
    const std::string output = screen->lastConvertFilePath();
    EXPECT_EQ(fs::path(output).extension(), ".JPG");
    screen->backAction();
    ASSERT_EQ(alerts().size(), 1u);
    alerts()[0]->click(1);
    gate.openAll();
    finish();
    settle(0.5);
    EXPECT_FALSE(exists(output));
    EXPECT_TRUE(shares.empty());
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore);
    EXPECT_EQ(root->presentedScreen(), nullptr);
}

// Catches an export whose album save failed looking like a success: the share sheet still
// opens, and an alert says the album does not hold the export.
TEST_F(ConvertScreen, AlbumSaveFailureIsToldAndStillShared)
{
    open(shortClip(), true);
    const std::string clip = shortClip();
    videoEnd = [clip](bool, const std::string &out) {
        fs::copy_file(clip, out);
        return 0;
    };
    app->setAlbumCollection(std::nullopt);  // the album is gone: the save fails
    bool loggedAtShare = false;
    share = [&](const std::vector<std::string> &urls, std::function<void()> completion, std::shared_ptr<View>) {
        loggedAtShare = log.find("the album did not take it") != std::string::npos;
        alertsAtShare.push_back(window->alerts().size());
        shares.push_back(urls);
        if (completion)
            completion();
    };
    screen->convertAction();
    gate.openAll();
    finish();
    EXPECT_EQ(screen->mController()->transState(), TransStateDone);
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0], std::vector<std::string>{fileUrlOfPath(screen->lastConvertFilePath())});
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->message(), platform::L("convert_album_save_failed"));
    EXPECT_NE(platform::L("convert_album_save_failed"), "convert_album_save_failed") << "a text in the table";
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore);
    EXPECT_TRUE(loggedAtShare) << "the failure is logged before the share sheet opens";
    EXPECT_EQ(alertsAtShare, std::vector<std::size_t>{0}) << "the alert comes after the share sheet";
    // A save that works says nothing.
    app->setAlbumCollection(platform::PhotoCollection{album, tavrix::kAlbumTitle});
    alerts().front()->click(0);
    screen->convertAction();
    gate.openAll();
    finish();
    EXPECT_EQ(shares.size(), 2u);
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore + 1);
}

// Catches the album save at the end of an export made on the main thread (the window froze while
// the export was read, written, synced and probed), convert or back left pressable meanwhile
// (either deletes the file being saved), and a share sheet opened before the album has it.
TEST_F(ConvertScreen, AlbumSaveLeavesTheWindowRunning)
{
    open(shortClip(), true);
    const std::string clip = shortClip();
    videoEnd = [clip](bool, const std::string &out) {
        fs::copy_file(clip, out);
        return 0;
    };
    struct Seen {
        bool convertEnabled = true, backEnabled = true, controlsLocked = false;
        std::size_t shares = 99, alerts = 99;
    } seen;
    const bool convertEnabled = screen->convertButton->enabled;
    {
        HeldSave held([&] {
            seen.convertEnabled = screen->convertButton->enabled;
            seen.backEnabled = screen->backButton->enabled;
            seen.controlsLocked = !screen->playButton->enabled && screen->convertButton->selected;
            seen.shares = shares.size();
            seen.alerts = alerts().size();
        });
        screen->convertAction();
        gate.openAll();
        ASSERT_TRUE(runUntil([&] { return held.done(); }));
        EXPECT_TRUE(held.ranWhileHeld()) << "the main queue ran nothing while the album was saving";
    }
    EXPECT_FALSE(seen.convertEnabled);
    EXPECT_FALSE(seen.backEnabled);
    EXPECT_TRUE(seen.controlsLocked) << "the settings stay as during the export";
    EXPECT_EQ(seen.shares, 0u);
    EXPECT_EQ(seen.alerts, 0u);
    finish();
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore + 1);
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0], std::vector<std::string>{fileUrlOfPath(screen->lastConvertFilePath())});
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(screen->convertButton->enabled, convertEnabled) << "convert is given back as it was";
    EXPECT_TRUE(screen->backButton->enabled);
    EXPECT_FALSE(screen->convertButton->selected);
}

// Catches a failed export kept or reported as done: state 3 deletes the output and says
// "convert_failed"; nothing is saved or shared.
TEST_F(ConvertScreen, FailedExportDeletesAndAlerts)
{
    open(shortClip(), true);
    videoEnd = [](bool, const std::string &out) {
        writeBytes(out, 1000);
        return int(PANO_TRANSCODE_ERR_LENS_DATA);
    };
    screen->convertAction();
    gate.openAll();
    finish();
    EXPECT_EQ(screen->mController()->transState(), TransStateFailed);
    EXPECT_FALSE(exists(screen->lastConvertFilePath()));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->message(), platform::L("convert_failed"));
    EXPECT_EQ(alerts()[0]->tag, 0);
    EXPECT_TRUE(shares.empty());
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore);
}

// ---- Trim and settings ----

// Catches a trim range read from the wrong handle or shown rounded up: the end handle at 12.7 s
// sets the end to 12.7 and shows 00:00:12; the start stays; the export gets that range.
TEST_F(ConvertScreen, EndHandleSetsEndTime)
{
    open(exporttest::dualClip(320, 160, 450), true);
    EXPECT_NEAR(screen->endTime(), 15.0, 0.05);
    EXPECT_EQ(screen->endTimeLabel->text, "00:00:15");
    EXPECT_EQ(screen->startTimeLabel->text, "00:00:00");
    screen->vxSlider->setValueMaxCurrent(12.7);
    screen->customSliderValueChanged(screen->vxSlider.get());
    EXPECT_DOUBLE_EQ(screen->endTime(), 12.7);
    EXPECT_DOUBLE_EQ(screen->startTime(), 0.0);
    EXPECT_EQ(screen->endTimeLabel->text, "00:00:12");
    EXPECT_EQ(screen->startTimeLabel->text, "00:00:00");
    screen->convertAction();
    EXPECT_DOUBLE_EQ(screen->mController()->endTime(), 12.7);
    gate.openAll();
    finish();
}

// Catches a trim range lost to the share sheet: the sheet is a screen over the export screen,
// and its Cancel brought the export screen back, whose return fetched the item again and set the
// thumbs, the times and their labels to the whole clip. The user's range stays, and the next
// export gets it.
TEST_F(ConvertScreen, ShareSheetCancelKeepsTheTrimRange)
{
    open(exporttest::dualClip(320, 160, 300), true);
    const std::string clip = shortClip();
    videoEnd = [clip](bool, const std::string &out) {
        fs::copy_file(clip, out);
        return 0;
    };
    std::shared_ptr<Screen> sheet;
    share = [&](const std::vector<std::string> &, std::function<void()>, std::shared_ptr<View>) {
        sheet = std::make_shared<Screen>("sheet");
        navigation->present(sheet, false);
    };
    screen->vxSlider->setValueMinCurrent(2.0);
    screen->customSliderValueChanged(screen->vxSlider.get());
    screen->vxSlider->setValueMaxCurrent(7.5);
    screen->customSliderValueChanged(screen->vxSlider.get());
    screen->convertAction();
    gate.openAll();
    finish();
    ASSERT_TRUE(sheet) << "no share sheet";
    ASSERT_EQ(window->topScreen(), sheet);
    navigation->dismiss(false);  // the sheet's Cancel
    ASSERT_EQ(window->topScreen(), screen);
    // The return's fetch of the item runs off the main thread and ends on it.
    for (int i = 0; i < 3; ++i) {
        platform::GlobalQueues::shared()->waitIdle();
        platform::MainQueue::shared()->runOnce();
    }
    ASSERT_TRUE(runUntil([&] { return screen->isReadyToDraw(); }));
    EXPECT_DOUBLE_EQ(screen->vxSlider->valueMinCurrent(), 2.0);
    EXPECT_DOUBLE_EQ(screen->vxSlider->valueMaxCurrent(), 7.5);
    EXPECT_DOUBLE_EQ(screen->startTime(), 2.0);
    EXPECT_DOUBLE_EQ(screen->endTime(), 7.5);
    EXPECT_EQ(screen->startTimeLabel->text, "00:00:02");
    EXPECT_EQ(screen->endTimeLabel->text, "00:00:07");
    screen->convertAction();
    EXPECT_DOUBLE_EQ(screen->mController()->startTime(), 2.0);
    EXPECT_DOUBLE_EQ(screen->mController()->endTime(), 7.5);
    finish();
}

// Catches a stale export offered after its settings changed: a rotation change deletes the
// temporary output and hides the share button; the album's copy stays.
TEST_F(ConvertScreen, SettingChangeAfterExportHidesShare)
{
    open(shortClip(), true);
    const std::string clip = shortClip();
    videoEnd = [clip](bool, const std::string &out) {
        fs::copy_file(clip, out);
        return 0;
    };
    screen->convertAction();
    gate.openAll();
    finish();
    const std::string output = screen->lastConvertFilePath();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0], std::vector<std::string>{fileUrlOfPath(output)});
    EXPECT_EQ(screen->shareButton->alpha(), 1);
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), albumCountBefore + 1);
    screen->rotationSegment->tapSegment(2);
    EXPECT_EQ(screen->shareButton->alpha(), 0);
    EXPECT_FALSE(exists(output));
    EXPECT_TRUE(fs::exists(assets.back().path));
    EXPECT_EQ(library->fetchAssets(album).size(), albumCountBefore + 1);
}

// ---- Rotation preview ----

// Catches a preview that ignores the rotation choice (the panorama the user sees is not the one
// the export writes): the sphere's picture stands as the camera saw it (its +X on lens 1's axis,
// +Y up, +Z right, checked against the fisheye renderer's own directions), and after each choice
// every direction of the export's panorama for that rotation, as the renderer's reference gives
// it, is drawn where the panorama shows it; the frame's matrix follows the choice.
TEST_F(ConvertScreen, PreviewTurnsWithTheRotationChoice)
{
    const int w = 960, h = 480;
    open(dualPhoto(w, h), false);
    const ShapeModel *model = screen->currentModel();
    ASSERT_TRUE(model);
    // The camera's frame (x ahead of lens 1, y right, z down) in the sphere's axes.
    auto sphere = [](const double d[3]) { return std::array<float, 4>{float(d[0]), float(-d[2]), float(d[1]), 1}; };
    const mediagen::DualFisheyeModel camera(mediagen::defaultCalibration(), w);
    int checked = 0;
    for (int r = 5; r < 45; r += 8)
        for (int c = 0; c < model->iDU; c += 15) {
            const std::size_t v = std::size_t(r * (model->iDU + 1) + c);
            double d[3];
            if (!camera.direction(model->modelTexcoordData[v * 2] * w, model->modelTexcoordData[v * 2 + 1] * h, d))
                continue;
            const std::array<float, 4> want = sphere(d);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(model->modelVertexData[v * 3 + std::size_t(k)], want[std::size_t(k)], 0.05)
                    << "vertex row " << r << " column " << c << " axis " << k;
            ++checked;
        }
    EXPECT_GT(checked, 20);

    std::vector<platform::gl::Mat4> frames;  // the frame's matrix for 0, 90, 180 and 270 degrees
    for (int index : {0, 1, 2, 3}) {
        screen->rotationSegment->tapSegment(index);
        const int degrees = index * 90;
        EXPECT_EQ(screen->pictureRotation(), degrees);
        // A fine grid: the export turns its panorama by whole pixels, one pixel off the exact turn.
        const mediagen::PanoramaModel turned(2048, 1024, degrees), upright(2048, 1024, 0);
        for (int y = 1; y < 1024; y += 73)
            for (int x = 0; x < 2048; x += 97) {
                double seen[3], at[3];
                turned.direction(x, y, seen);  // what the export's pixel shows
                upright.direction(x, y, at);   // where that pixel lies around the viewer
                const std::array<float, 4> drawn = platform::gl::transform(screen->pictureRotationMatrix(), sphere(seen));
                const std::array<float, 4> want = sphere(at);
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(drawn[std::size_t(k)], want[std::size_t(k)], 0.01)
                        << degrees << " degrees, pixel " << x << "," << y << " axis " << k;
            }
        screen->update();
        frames.push_back(screen->modelViewProjectionMatrix());
    }
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (std::size_t j = i + 1; j < frames.size(); ++j)
            EXPECT_FALSE(frames[i] == frames[j]) << "the preview looks the same at " << i * 90 << " and " << j * 90 << " degrees";
}

// ---- End to end ----

// Catches a break anywhere on the video road: a generated dual-lens clip exported from the
// screen with the real transcoder becomes a new 2:1 album video handed to the share seam; the
// progress notification carries its exact name and float percents (the export's on its own
// thread, the final 100 on the main thread), and the bar shows 0 once the screen is idle.
TEST_F(ConvertScreen, VideoExportEndToEnd)
{
    open(exporttest::dualClip(960, 480, 60), true, /*fake=*/false);
    std::mutex mutex;
    std::vector<float> percents;
    bool allFloats = true;
    int onMain = 0;
    platform::NotificationCenter::shared()->addObserver(
        "com.belmar.Tavrix360.progress", this, [&](const platform::Notification &n) {
            std::lock_guard lock(mutex);
            const float *p = std::any_cast<float>(&n.object);
            allFloats = allFloats && p;
            if (p)
                percents.push_back(*p);
            if (platform::MainQueue::shared()->isMainThread())
                ++onMain;
        });
    screen->qualitySegment->tapSegment(0);
    screen->convertAction();
    EXPECT_TRUE(screen->convertButton->selected);
    EXPECT_FALSE(screen->rotationSegment->enabled());
    finish();
    platform::MainQueue::shared()->runOnce();
    platform::NotificationCenter::shared()->removeAll(this);

    EXPECT_EQ(screen->mController()->transState(), TransStateDone);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(allFloats);
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100.0f);
        EXPECT_EQ(onMain, 1);  // only the finish's 100
    }
    EXPECT_EQ(screen->progressView->progress, 0);
    EXPECT_EQ(screen->convertButton->title, platform::L("start_to_share"));
    ASSERT_EQ(shares.size(), 1u);
    const std::string output = filePathOfUrl(shares[0][0]);
    EXPECT_EQ(fs::path(output).extension(), ".MP4");
    ASSERT_TRUE(anchors[0]);
    EXPECT_DOUBLE_EQ(anchors[0]->frame().y(), screen->glViewSize.height - 50);
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), albumCountBefore + 1);
    EXPECT_EQ(assets.back().kind, platform::PhotoAssetKind::Video);
    EXPECT_EQ(assets.back().pixelWidth, 2 * assets.back().pixelHeight);
    EXPECT_EQ(assets.back().pixelWidth, 960);
    auto info = exporttest::probe(output, false);
    const auto *video = exporttest::streamOf(info, "video");
    ASSERT_TRUE(video);
    EXPECT_EQ((*video)["width"], 960);
    EXPECT_EQ((*video)["height"], 480);
}

// Catches a break on the photo road: a dual-lens photo exported from the screen with the real
// photo export becomes a new 2:1 album picture handed to the share seam, and the album list the
// browser pages through is reloaded with it.
TEST_F(ConvertScreen, PhotoExportEndToEnd)
{
    // The album list's observer (the grid below, in the application) lets reloads through.
    auto albumObserver = std::make_shared<RecordingObserver>();
    LocalMediaManager::sharedLibrary().setOnDataSourceChange(albumObserver);
    open(dualPhoto(1024, 512), false, /*fake=*/false);
    screen->convertButton->tap();
    finish();
    EXPECT_EQ(screen->mController()->transState(), TransStateDone);
    ASSERT_EQ(shares.size(), 1u);
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), albumCountBefore + 1);
    EXPECT_EQ(assets.back().kind, platform::PhotoAssetKind::Image);
    EXPECT_GT(assets.back().pixelWidth, 0);
    EXPECT_EQ(assets.back().pixelWidth, 2 * assets.back().pixelHeight);
    EXPECT_TRUE(screen->convertImageLoadingbar->animating == false);
    // The album list (and the browser that pages through it) learns of the new item.
    auto &albumList = LocalMediaManager::sharedLibrary();
    EXPECT_TRUE(runUntil([&] { return !albumList.isReloading() && albumList.getMediaList().size() == assets.size(); }))
        << "the album list holds " << albumList.getMediaList().size() << " of " << assets.size() << " items";
}

// ---- Share from the album's browser ----

/// One walk through the album's browser: the item the home grid opened it on, and the one paged to.
struct PagedShareCase {
    const char *name;
    bool startOnVideo;
};

/// The album's browser over a video and a photo, opened as the home grid opens it (the tapped item
/// made the album list's selection); its Share presents the real export screen.
struct ShareFromBrowser : ConvertScreen, ::testing::WithParamInterface<PagedShareCase> {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConvertScreen::SetUp());
        platform::Paths::setResources(sourceDir / "resources");
        registerMediaLibraryScreens(installedContext());
        videoFile = exporttest::dualClip(320, 160, 30);
        photoFile = dualPhoto(1024, 512);
        add(videoFile, platform::PhotoAssetKind::Video, 2026, 12, 1, 10, 0);
        add(photoFile, platform::PhotoAssetKind::Image, 2026, 12, 1, 10, 1);
        // The album list's observer (the grid below, in the application) lets reloads through.
        LocalMediaManager::sharedLibrary().setOnDataSourceChange(albumObserver);
        ASSERT_NO_FATAL_FAILURE(reloadAlbum());
    }
    void TearDown() override
    {
        gate.openAll();
        if (screen && screen->mController())
            runUntil([&] { return !screen->mController()->isRunning() && !screen->isSavingToAlbum(); });
        browser.reset();  // the window still holds it: it goes with the window, its context current
        ConvertScreen::TearDown();
    }
    /// The album list's item of that kind.
    std::shared_ptr<LocalMedia> itemOf(bool video)
    {
        for (const MediaPtr &item : LocalMediaManager::sharedLibrary().getMediaList())
            if (auto local = std::dynamic_pointer_cast<LocalMedia>(item); local && (local->mediaType() == MarkLocalVideo) == video)
                return local;
        return nullptr;
    }
    /// Waits up to a minute, stepping the screen's frame (the video's first picture comes with one).
    bool untilDrawn(const std::function<bool()> &pred)
    {
        return platform::MainQueue::shared()->runUntil(
            [&] {
                if (screen)
                    screen->update();
                return pred();
            },
            std::chrono::seconds(60));
    }

    fs::path videoFile, photoFile;
    std::shared_ptr<RecordingObserver> albumObserver = std::make_shared<RecordingObserver>();
    std::shared_ptr<LocalMediaBrowser> browser;
};

// Catches the export screen taking its item from the album list's selection, which paging in the
// browser leaves on the item the grid opened: a video paged to a photo showed video controls
// over a black picture with a spinner that never stopped and Export disabled, and a photo paged
// to a video exported the video's file as a photo and failed. The screen's kind, length and
// picture are the paged-to item's, and its export is a new album item of that kind.
TEST_P(ShareFromBrowser, ExportScreenTakesTheItemShown)
{
    const PagedShareCase &c = GetParam();
    const bool video = !c.startOnVideo;  // the item paged to, shared and exported
    auto &list = LocalMediaManager::sharedLibrary();
    auto opened = itemOf(c.startOnVideo), shown = itemOf(video);
    ASSERT_TRUE(opened && shown);
    list.setSelected(opened);  // the grid's tap
    browser = std::dynamic_pointer_cast<LocalMediaBrowser>(Storyboard::instantiate("Main", "LocalMediaBrowser"));
    ASSERT_TRUE(browser);
    browser->setRenderType(RenderTypeImage);
    root->present(browser, false);
    ASSERT_TRUE(runUntil([&] { return browser->isLoadFinished; })) << "the browser's first item never loaded";
    ASSERT_EQ(browser->currentMedia, opened);
    browser->lastPageAction();
    ASSERT_TRUE(runUntil([&] { return browser->isLoadFinished; })) << "the paged-to item never loaded";
    ASSERT_EQ(browser->currentMedia, shown);

    browser->shareAction();
    ASSERT_TRUE(runUntil([&] { return browser->presentedScreen() != nullptr; })) << "no export screen";
    navigation = browser->presentedScreen();
    screen = convertScreenOf(navigation);
    ASSERT_TRUE(screen);
    settle(1.0);  // the presentation's animation
    ASSERT_TRUE(runUntil([&] { return screen->isReadyToDraw(); })) << "the screen never read its item's lens data";

    // Kind and length.
    ASSERT_TRUE(screen->transMedia());
    EXPECT_EQ(screen->transMedia()->mediaType(), shown->mediaType());
    EXPECT_EQ(screen->transMedia()->asset().id, shown->asset().id);
    EXPECT_EQ(screen->renderType(), video ? RenderTypeVideo : RenderTypeImage);
    EXPECT_EQ(screen->videoPlayer() != nullptr, video);
    EXPECT_NEAR(screen->endTime(), video ? 1.0 : 0.0, 0.05);
    if (video) {
        EXPECT_NEAR(screen->vxSlider->valueMax(), 1.0, 0.05);
    }
    // Picture: the file shown is the item's own, and its picture reaches the sphere, which enables
    // Export and stops the spinner.
    EXPECT_EQ(exporttest::readAll(filePathOfUrl(screen->localFileURL())), exporttest::readAll(shown->asset().path));
    EXPECT_TRUE(untilDrawn([&] {
        return screen->convertButton->enabled && (video ? screen->lumaTexture() : screen->imageTexture()) != 0;
    })) << "no picture drawn, Export " << (screen->convertButton->enabled ? "enabled" : "disabled");
    EXPECT_FALSE(screen->loadingBar->animating);

    screen->convertAction();
    ASSERT_NO_FATAL_FAILURE(finish());
    EXPECT_EQ(screen->mController()->transState(), TransStateDone);
    EXPECT_EQ(alerts().size(), 0u) << (alerts().empty() ? "" : alerts()[0]->message());
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(fs::path(filePathOfUrl(shares[0][0])).extension(), video ? ".MP4" : ".JPG");
    const auto assets = library->fetchAssets(album);
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_EQ(assets.back().kind, video ? platform::PhotoAssetKind::Video : platform::PhotoAssetKind::Image);
    EXPECT_EQ(assets.back().pixelWidth, 2 * assets.back().pixelHeight);
}

INSTANTIATE_TEST_SUITE_P(PagedThenShared, ShareFromBrowser,
                         ::testing::Values(PagedShareCase{"VideoPagedToPhoto", true},
                                           PagedShareCase{"PhotoPagedToVideo", false}),
                         [](const ::testing::TestParamInfo<PagedShareCase> &info) { return std::string(info.param.name); });

// ---- A run killed during an export ----

constexpr const char *kKilledExportHome = "TAVRIX_TEST_KILLED_EXPORT_HOME";
constexpr const char *kKilledExportKind = "TAVRIX_TEST_KILLED_EXPORT_KIND";

/// The file the child makes once its export is where the parent is to kill it.
fs::path killPointMarker(const fs::path &home)
{
    return home / "export-at-kill-point";
}

/// Marks the kill point and waits there for the parent's signal.
[[noreturn]] void holdForTheKill()
{
    std::ofstream(killPointMarker(platform::Paths::home())) << "here";
    for (;;)
        ::pause();
}

/// The files an export leaves in the temporary folder (named by date and time, "MP4" or "JPG").
std::vector<fs::path> exportsInTmp()
{
    static const std::regex exportName("[0-9]{14}\\.(MP4|JPG)");
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(platform::Paths::tmp(), ec))
        if (std::regex_match(entry.path().filename().string(), exportName))
            out.push_back(entry.path());
    return out;
}

// The child of KilledExportLeavesNothingAfterALaunch, in a process of its own, in the parent's data
// folder: a real export from the screen that stops for good at its kill point, a video in the
// middle of its transcode (part of the output written), a photo with its finished output being
// added to the album (the file in place, its row not yet committed).
TEST_F(ConvertScreen, DISABLED_ChildExportsUntilKilled)
{
    const char *home = std::getenv(kKilledExportHome);
    const char *kind = std::getenv(kKilledExportKind);
    if (!home || !kind)
        GTEST_SKIP() << "run by KilledExportLeavesNothingAfterALaunch";
    const bool video = std::string(kind) == "video";
    ASSERT_TRUE(platform::Paths::init(std::string(home)));
    std::string error;
    library = platform::PhotoLibrary::open(fs::path(home) / "Photos", &error);
    ASSERT_TRUE(library) << error;
    services.photoLibrary = library;
    reinstallServices();  // nothing has started yet
    registerConvertScreen(installedContext(convertSeams));  // the screen exports into this album
    album = 0;
    for (const auto &c : library->collections())
        if (c.title == kAlbumTitle)
            album = c.id;
    ASSERT_GT(album, 0);
    app->setAlbumCollection(platform::PhotoCollection{album, kAlbumTitle});

    if (video) {
        // The library's own export, stopping for good once its output holds bytes.
        realEntries.video = [](const std::atomic<bool> *stop, int argc, char **argv, int rotation, int band,
                               int band2, const std::uint8_t *mark, int markLength) {
            pano::TranscodeRunOptions options;
            options.stopRequest = stop;
            options.passHook = [](long) {
                for (const auto &file : exportsInTmp()) {
                    std::error_code ec;
                    if (fs::file_size(file, ec) > 0 && !ec)
                        holdForTheKill();
                }
            };
            return pano::transcodeVideoWords(options, argc, argv, rotation, band, band2, mark, markLength);
        };
    }
    open(video ? fs::path(exporttest::dualClip(960, 480, 90)) : dualPhoto(1024, 512), video, /*fake=*/false);
    if (!video)
        library->setCommitHook([] { holdForTheKill(); });
    screen->convertAction();
    finish();  // the parent kills us long before
    ADD_FAILURE() << "the export ended without reaching its kill point";
}

struct KilledExportCase {
    const char *kind;
    int signal;
};

// Catches a run killed during an export (SIGKILL: no clean-up at all; SIGTERM, which the
// application does not catch) leaving its output in the temporary folder for good, and an album
// left with the export as an item or with a file its index does not name: after the next launch
// (the photo library opened, the cache folders made) none of it remains.
TEST_F(ConvertScreen, KilledExportLeavesNothingAfterALaunch)
{
    const KilledExportCase cases[] = {
        {"video", SIGKILL}, {"video", SIGTERM}, {"photo", SIGKILL}, {"photo", SIGTERM}};
    const fs::path home = platform::Paths::home();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " export, signal " + std::to_string(c.signal));
        fs::remove(killPointMarker(home));
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        env.push_back(std::string(kKilledExportHome) + "=" + home.string());
        env.push_back(std::string(kKilledExportKind) + "=" + c.kind);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=ConvertScreen.DISABLED_ChildExportsUntilKilled";
        std::string disabled = "--gtest_also_run_disabled_tests";
        std::string self_ = self;
        char *argv[] = {self_.data(), filter.data(), disabled.data(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

        // Wait (bounded) for the child to reach its kill point, then kill it there.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool atKillPoint = false, exited = false;
        int status = 0;
        while (!atKillPoint && !exited && std::chrono::steady_clock::now() < deadline) {
            atKillPoint = fs::exists(killPointMarker(home));
            exited = ::waitpid(child, &status, WNOHANG) == child;
            if (!atKillPoint && !exited)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!exited) {
            ::kill(child, c.signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        ASSERT_TRUE(atKillPoint) << "the child's export never reached its kill point";
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "the child ended before it was killed";
        ASSERT_FALSE(exportsInTmp().empty());  // what the killed run left behind

        // The next launch.
        library.reset();
        services.photoLibrary.reset();
        platform::Services::uninstall();  // the old library closes before the folder is opened anew
        std::string error;
        library = platform::PhotoLibrary::open(home / "Photos", &error);
        ASSERT_TRUE(library) << error;
        services.photoLibrary = library;
        platform::Services::install(services);
        AppDelegate launch(installedContext());
        launch.createCacheDir();

        EXPECT_TRUE(exportsInTmp().empty());
        EXPECT_TRUE(fs::is_directory(platform::Paths::tmp() / "photo"));
        EXPECT_TRUE(fs::is_directory(platform::Paths::tmp() / "video"));
        std::set<fs::path> named;
        for (const auto &asset : library->fetchAssets(album)) {
            EXPECT_FALSE(std::regex_match(asset.name, std::regex("[0-9]{14}.*"))) << asset.name << " is the export";
            EXPECT_TRUE(platform::PhotoLibrary::hasResources(asset)) << asset.name;
            named.insert(asset.path);
        }
        std::set<fs::path> onDisk;
        for (const auto &entry : fs::directory_iterator(home / "Photos" / "files"))
            onDisk.insert(entry.path());
        EXPECT_EQ(onDisk, named);
    }
}

}  // namespace
