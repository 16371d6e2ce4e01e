// The export screen in the window under Xvfb: a generated dual-lens clip and photo are added to
// the album and exported from the screen by the script's taps; the screenshots show the panorama
// and the share sheet, and the album holds the new 2:1 items afterwards.
#include "main/window_clip.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

#include <tavrix_app/shell/app_delegate.h>

#include <pano/warp_map.h>
#include <platform/image/codec.h>
#include <platform/photo_library.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A dual-fisheye JPEG carrying its calibration record, as the camera writes one.
bool writeRecordPhoto(const std::string &path)
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, 1024, 512, PANO_PIXEL_RGBA);
    platform::Image picture(1024, 512);
    picture.pixels.assign(rgba.begin(), rgba.end());
    mediagen::RecordSpec record;
    record.lensData = mediagen::lensDataBytes(cal);
    return mediagen::writeFile(path, mediagen::insertExif(platform::encodeJpeg(picture, 90), mediagen::buildRecord(record)));
}

}  // namespace

// Catches an export screen that cannot be reached in the window, a panorama that is not drawn
// there, and a clip or photo that does not end as a new 2:1 album item with its share sheet.
TEST(ConvertWindow, ClipAndPhotoExportedFromTheScreenUnderXvfb)
{
    TempDir dir;
    const fs::path home = dir.path / "home";
    const fs::path shots = windowrun::shotsFolder(dir.path);

    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 60, &error)) << error;

    const std::string photo = (dir.path / "photo.jpg").string();
    ASSERT_TRUE(writeRecordPhoto(photo));

    struct Run {
        const char *name;
        std::string file;
        bool video;
    };
    for (const Run &r : {Run{"video", clip, true}, Run{"photo", photo, false}}) {
        SCOPED_TRACE(r.name);
        const std::string loaded = (shots / (std::string("convert_") + r.name + ".png")).string();
        const std::string shared = (shots / (std::string("convert_") + r.name + "_shared.png")).string();
        // The picture is decoded off the main thread and the export runs in real time, frames as
        // fast as they can: the script waits for the picture and for the share sheet. (The waits'
        // bounds only end a run that would never pass; the script language asks for one.)
        const std::string script = "frames 3\nconvert " + r.file + "\nwait-top ConvertViewController 120\n"
                                   "wait-idle loadingBar 120\nwait-picture ConvertViewController 120\nframes 30\n"
                                   "screenshot " + loaded + "\ntap convert\n"
                                   "wait-top ActivitysViewController 240\nframes 5\nscreenshot " + shared + "\n"
                                   "tap share.cancel\nwait-top ConvertViewController 20\n"
                                   "tap back\nframes 20\n";
        const fs::path scriptFile = dir.path / (std::string(r.name) + ".txt");
        std::ofstream(scriptFile) << script;
        const windowrun::ProgramRun run =
            windowrun::runUnderXvfb("--home " + home.string() + " --script " + scriptFile.string());
        const std::string &out = run.out;
        ASSERT_EQ(run.status, 0) << out;
        EXPECT_NE(out.find("screenshot " + loaded + " top=ConvertViewController"), std::string::npos) << out;
        EXPECT_NE(out.find("screenshot " + shared + " top=ActivitysViewController"), std::string::npos) << out;
        EXPECT_GT(windowrun::loadShot(loaded).spread(40, 100, 335, 400), 12) << "no panorama in " << loaded;
    }

    std::string why;
    auto library = platform::PhotoLibrary::open(home / "Photos", &why);
    ASSERT_TRUE(library) << why;
    std::int64_t album = 0;
    for (const auto &c : library->collections())
        if (c.title == tavrix::kAlbumTitle)
            album = c.id;
    ASSERT_GT(album, 0);
    int exportedVideos = 0, exportedPhotos = 0;
    for (const auto &asset : library->fetchAssets(album)) {
        if (asset.name == "clip.mp4" || asset.name == "photo.jpg")
            continue;
        EXPECT_EQ(asset.pixelWidth, 2 * asset.pixelHeight) << asset.name;
        exportedVideos += asset.kind == platform::PhotoAssetKind::Video;
        exportedPhotos += asset.kind == platform::PhotoAssetKind::Image;
    }
    EXPECT_EQ(exportedVideos, 1);
    EXPECT_EQ(exportedPhotos, 1);
}

// Catches an idle export screen whose empty progress bar showed a blue start (the rounded fill
// of a bar at 0 was drawn as a sliver at its left end), as if an export had begun.
TEST(ConvertWindow, IdleProgressBarShowsNoProgress)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string photo = (dir.path / "photo.jpg").string();
    ASSERT_TRUE(writeRecordPhoto(photo));
    const std::string shot = (shots / "convert_idle_bar.png").string();
    const std::string script = std::string(windowrun::kPastGuide) + "convert " + photo +
                               "\nwait-top ConvertViewController 120\nwait-enabled convert 120\nframes 5\n"
                               "screenshot " + shot + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot s = windowrun::loadShot(shot);
    ASSERT_EQ(s.width, 375) << shot;
    // The bar: 8 points in from each side, 134 points into the 230-point bottom layout, 4 high.
    const int top = s.height - 230 + 134;
    int blue = 0;
    for (int y = top - 2; y < top + 6; ++y)
        for (int x = 0; x < s.width; ++x) {
            const unsigned char *p = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            blue += p[2] > 180 && p[0] < 90;
        }
    EXPECT_EQ(blue, 0) << "progress drawn on the idle bar in " << shot;
}

// Catches a disabled control drawn like an enabled one: during an export the Play button takes
// no clicks, and its title must show it (dimmed), where the idle screen's is white.
TEST(ConvertWindow, PlayIsDimmedWhileAnExportRuns)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    // Ten seconds of video: its export runs far longer than the frames between the tap and the shot.
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 300, &error)) << error;
    const std::string idle = (shots / "convert_play_idle.png").string(),
                      running = (shots / "convert_play_running.png").string();
    const std::string script = std::string(windowrun::kPastGuide) + "convert " + clip +
                               "\nwait-top ConvertViewController 120\nwait-enabled convert 120\n"
                               "wait-idle loadingBar 120\nwait-picture ConvertViewController 120\nframes 5\n"
                               "screenshot " + idle + "\ntap convert\nwait-view timeLeft 20\nscreenshot " + running + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(windowrun::shotTaken(run, running, "ConvertViewController")) << run.out;
    const windowrun::Shot before = windowrun::loadShot(idle), during = windowrun::loadShot(running);
    ASSERT_EQ(before.width, 375) << idle;
    ASSERT_EQ(during.width, 375) << running;
    // Inside Play's frame (8-56 across, 6-36 down in the 230-point bottom layout), clear of its
    // white outline: the title's letters alone.
    const int top = before.height - 230 + 6;
    const int lit = windowrun::whitePixels(before, 12, top + 5, 52, top + 25);
    EXPECT_GT(lit, 12) << "no white Play title on the idle screen: " << idle;
    EXPECT_LT(windowrun::whitePixels(during, 12, top + 5, 52, top + 25), lit / 4)
        << "Play drawn as bright during the export as when it takes clicks: " << running;
}

// Catches a view whose touch input is off still passing clicks to the controls inside it: while
// an export runs the trim slider is switched off, yet its two thumbs took the window's clicks
// (the phone sends such a touch to what lies beneath). The idle screen's audit reaches eleven
// controls; during the export only Back and Stop are left (the segments and Play are disabled).
TEST(ConvertWindow, SwitchedOffSliderTakesNoClickWhileAnExportRuns)
{
    TempDir dir;
    // Ten seconds of video: its export runs far longer than the frames between the tap and the audit.
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 300, &error)) << error;
    const std::string script = std::string(windowrun::kPastGuide) + "convert " + clip +
                               "\nwait-top ConvertViewController 120\nwait-enabled convert 120\n"
                               "wait-idle loadingBar 120\nwait-picture ConvertViewController 120\nframes 5\n"
                               "audit\ntap convert\nwait-view timeLeft 20\naudit\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("audit line 16: 11 controls reachable top=ConvertViewController"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("audit line 19: 2 controls reachable top=ConvertViewController"), std::string::npos)
        << run.out;
}

// Catches a stale stop question: pressed Stop while a video exported and left the question
// unanswered; the export ended and its share sheet came up under an "An export is running. Stop
// it?" that asked about nothing, and Escape closed that question instead of the sheet. The
// export's end takes its own question away: the sheet is the top thing the user can press.
TEST(ConvertWindow, StopQuestionGoesWhenTheExportEnds)
{
    TempDir dir;
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    // Ten seconds of video: its export runs far longer than the script takes to ask to stop it.
    // The second tap waits until the export runs (its time left shows), however slow the frames.
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 300, &error)) << error;
    const std::string script = std::string(windowrun::kPastGuide) + "convert " + clip +
                               "\nwait-top ConvertViewController 120\nwait-enabled convert 120\n"
                               "wait-idle loadingBar 120\nwait-picture ConvertViewController 120\nframes 5\n"
                               "tap convert\nwait-view timeLeft 20\ntap convert\nwait-button OK 20\n"
                               "wait-top ActivitysViewController 240\nframes 5\naudit\n"
                               "key Escape\nwait-top ConvertViewController 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("controls reachable top=ActivitysViewController"), std::string::npos) << run.out;
}

// Catches a press meant for Stop that closed the share sheet: on a short export the press was
// read after the export had ended (a frame or more later, later still on a busy machine) and the
// share sheet, which had come up where the Stop button was drawn, took it; the sheet showed and
// went again by itself. Here the sheet comes up while the window's thread is held (as a busy
// machine holds it) and a real click (xdotool) at the Stop button's place is made meanwhile: it
// goes nowhere and the sheet stays. A click made once the sheet has shown closes it as before.
TEST(ConvertWindow, PressMadeBeforeTheShareSheetCameNeverClosesIt)
{
    TempDir dir;
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
    const fs::path held = dir.path / "held", heldAgain = dir.path / "held-again";
    const std::string script = std::string(windowrun::kPastGuide) + "convert " + clip +
                               "\nwait-top ConvertViewController 120\nwait-enabled convert 120\nframes 5\n"
                               "share " + clip + "\nstall " + held.string() + " 120\nhold 1\n"
                               "expect-top ActivitysViewController\n"
                               "stall " + heldAgain.string() + " 120\nwait-top ConvertViewController 30\n";
    std::ofstream(dir.path / "script.txt") << script;
    const fs::path out = dir.path / "program.out";
    // The convert button's centre, where the sheet's Cancel lies too (375 x 667 window points).
    std::ofstream(dir.path / "steps.sh")
        << TAVRIX360_BINARY << " --home '" << (dir.path / "home").string() << "' --script '"
        << (dir.path / "script.txt").string() << "' > '" << out.string() << "' 2>&1 &\n"
        << "p=$!\n"
           "click() {\n"
           "  for i in $(seq 2400); do\n"
           "    [ $(grep -c '^stalled$' '" << out.string() << "') -ge $1 ] && break\n"
           "    kill -0 $p 2>/dev/null || return\n"
           "    sleep 0.1\n"
           "  done\n"
           "  w=$(xwininfo -name 'Tavrix 360' | sed -n 's/^xwininfo: Window id: \\(0x[0-9a-f]*\\) .*/\\1/p')\n"
           "  xdotool mousemove --window $w 187 625 click 1\n"
           "  touch \"$2\"\n"
           "}\n"
           "click 1 '" << held.string() << "'\n"
           "click 2 '" << heldAgain.string() << "'\n"
           "wait $p; echo \"status: $?\"\n";
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the GL driver's own allocations are not ours
    const windowrun::ProgramRun run = windowrun::runOnOwnXvfb("sh " + (dir.path / "steps.sh").string());
    std::ifstream in(out);
    const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(run.out.find("status: 0\n"), std::string::npos) << run.out << program;
    EXPECT_NE(program.find("a press made before the screen on top had come up went nowhere"), std::string::npos)
        << program;
    EXPECT_NE(program.find("share sheet closed"), std::string::npos) << "the later click did not close the sheet\n"
                                                                     << program;
}

// Catches the export screen opened on the album browser's first item after paging: tapped on a
// video, paged with < to the photo and shared, the screen showed video controls over a black
// picture with a spinner that never stopped and Export disabled; the other way round its export
// failed. From either item of a video and a photo, the paged-to item is drawn, exported and
// shared, and the album gains one 2:1 item of that item's kind: a video one way, a photo the other.
TEST(ConvertWindow, ShareAfterPagingExportsTheItemShown)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
    const std::string photo = (dir.path / "photo.jpg").string();
    ASSERT_TRUE(writeRecordPhoto(photo));

    int exportedVideos = 0, exportedPhotos = 0;
    for (const char *cell : {"MediaCell.0.0", "MediaCell.0.1"}) {
        SCOPED_TRACE(cell);
        const fs::path home = dir.path / cell;
        const std::string exporting = (shots / (std::string("paged_export_") + cell + ".png")).string();
        const std::string shared = (shots / (std::string("paged_shared_") + cell + ".png")).string();
        // The album's two items come in through the export screen (its back leaves them in the
        // album); then home's grid opens the browser on one, which pages to the other.
        std::string script = "frames 3\n";
        for (const std::string &file : {clip, photo})
            script += "convert " + file + "\nwait-top ConvertViewController 120\nframes 10\ntap back\nwait-top UserGuide 30\n";
        script += std::string(windowrun::kPastGuide) + "wait-view MediaCell.0.1 60\n"
                  "tap " + cell + "\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 60\n"
                  "tap browser_previous\nwait-idle browser_indicator 60\n"
                  "tap browser_share\nwait-top ConvertViewController 60\nwait-picture ConvertViewController 120\n"
                  "wait-idle loadingBar 120\nwait-enabled convert 120\nframes 10\nscreenshot " + exporting + "\n"
                  "tap convert\nwait-top ActivitysViewController 240\nframes 5\nscreenshot " + shared + "\n";
        const fs::path scriptFile = dir.path / (std::string(cell) + ".txt");
        std::ofstream(scriptFile) << script;
        const windowrun::ProgramRun run =
            windowrun::runUnderXvfb("--home " + home.string() + " --script " + scriptFile.string());
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_GT(windowrun::loadShot(exporting).spread(40, 100, 335, 400), 12) << "no panorama in " << exporting;

        std::string why;
        auto library = platform::PhotoLibrary::open(home / "Photos", &why);
        ASSERT_TRUE(library) << why;
        std::int64_t album = 0;
        for (const auto &c : library->collections())
            if (c.title == tavrix::kAlbumTitle)
                album = c.id;
        ASSERT_GT(album, 0);
        const auto assets = library->fetchAssets(album);
        ASSERT_EQ(assets.size(), 3u);
        for (const auto &asset : assets) {
            if (asset.name == "clip.mp4" || asset.name == "photo.jpg")
                continue;
            EXPECT_EQ(asset.pixelWidth, 2 * asset.pixelHeight) << asset.name;
            exportedVideos += asset.kind == platform::PhotoAssetKind::Video;
            exportedPhotos += asset.kind == platform::PhotoAssetKind::Image;
        }
    }
    EXPECT_EQ(exportedVideos, 1);
    EXPECT_EQ(exportedPhotos, 1);
}
