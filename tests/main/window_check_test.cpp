// The window under Xvfb: the guide on a fresh start, a script through the guide to home, home
// again on the next start; every screenshot decoded and checked against the drawn pictures.
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <tavrix_app/shell/app_delegate.h>

#include <mediagen/demo_scene.h>

#include <platform/image/codec.h>
#include <platform/photo_library.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using windowrun::ProgramRun;
using windowrun::runUnderXvfb;

struct Picture : windowrun::Shot {
    std::array<double, 3> meanAround(double cx, double cy, int half) const
    {
        std::array<double, 3> sum{};
        int n = 0;
        for (int y = static_cast<int>(cy) - half; y < static_cast<int>(cy) + half; ++y)
            for (int x = static_cast<int>(cx) - half; x < static_cast<int>(cx) + half; ++x) {
                if (x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                for (int c = 0; c < 3; ++c)
                    sum[c] += rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
                ++n;
            }
        for (auto &s : sum)
            s /= std::max(n, 1);
        return sum;
    }
    using Shot::spread;
    double spread() const { return spread(0, 0, width, height); }
};

Picture load(const std::string &file)
{
    Picture p;
    static_cast<windowrun::Shot &>(p) = windowrun::loadShot(file);
    return p;
}

// A picture the window shows: drawn at build time (the guide's pages) or from the resources.
std::string image(const std::string &name)
{
    const std::string drawn = std::string(TAVRIX_GENERATED_IMAGE_DIR) + "/" + name;
    if (std::filesystem::exists(drawn))
        return drawn;
    return std::string(std::getenv("TAVRIX_SOURCE_DIR")) + "/resources/images/" + name;
}

// The screenshot shows `reference` at its centre: the same mean colour, within rounding.
void expectShows(const std::string &shot, const std::string &reference)
{
    Picture p = load(shot);
    ASSERT_EQ(p.width, 375) << shot;
    ASSERT_EQ(p.height, 667) << shot;
    EXPECT_GT(p.spread(), 10) << "flat picture " << shot;
    Picture r = load(image(reference));
    ASSERT_GT(r.width, 0) << reference;
    double scale = r.width / 375.0;
    auto got = p.meanAround(p.width / 2.0, p.height / 2.0, 20);
    auto want = r.meanAround(r.width / 2.0, r.height / 2.0, static_cast<int>(20 * scale));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[c], want[c], 14) << shot << " channel " << c << " vs " << reference;
}

// How near the picture comes to a landmark board's colour in the middle of its upper half (the
// boards stand above the horizon): the nearest pixel's largest channel difference.
double distanceToBoard(const Picture &p, char letter)
{
    int count = 0;
    const mediagen::DemoLandmark *landmarks = mediagen::demoLandmarks(&count);
    const mediagen::DemoLandmark *board = std::find_if(landmarks, landmarks + count, [&](auto &l) { return l.letter == letter; });
    double best = 1e9;
    for (int y = 60; y < p.height / 2 && board != landmarks + count; ++y)
        for (int x = p.width / 2 - 40; x < p.width / 2 + 40; ++x) {
            double d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(double(p.rgb[(size_t(y) * p.width + x) * 3 + c]) - board->rgb[c]));
            best = std::min(best, d);
        }
    return best;
}

std::string readText(const std::filesystem::path &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Catches a window that does not start under X, a wrong first screen, a broken guide, home not
// kept, and pictures that are not what the user sees.
TEST(WindowCheck, GuideThenHomeUnderXvfb)
{
    TempDir dir;
    std::string home = (dir.path / "home").string();
    std::string first = (dir.path / "first.png").string();
    ProgramRun fresh = runUnderXvfb("--home " + home + " --screenshot " + first + " --frames 5");
    ASSERT_EQ(fresh.status, 0) << fresh.out;
    EXPECT_NE(fresh.out.find("screenshot " + first + " top=UserGuide driver=x11 gl="), std::string::npos) << fresh.out;
    expectShows(first, "guide_1.png");

    std::string guideShot = (dir.path / "guide3.png").string();
    std::string homeShot = (dir.path / "home.png").string();
    // Home's album is read on a worker, its spinner in the middle of the screen until then: the
    // pictures of home wait for the empty album's "No files" (a busy machine reads it after any
    // number of frames).
    std::string script = "frames 3\nexpect-top UserGuide\n"
                         "tap guide_next\nwait-still guide_page_2 20\ntap guide_next\nwait-still guide_page_3 20\n"
                         "screenshot " + guideShot + "\n"
                         "tap guide_next\nwait-still guide_page_4 20\ntap guide_next\nwait-top Home 20\n"
                         "menu Rotate\nmenu Background\nmenu Become active\nmenu Lose camera\n"
                         "frames 2\nwait-view mNoFile 60\nscreenshot " + homeShot + "\n";
    std::ofstream(dir.path / "guide.txt") << script;
    ProgramRun walk = runUnderXvfb("--home " + home + " --script " + (dir.path / "guide.txt").string());
    ASSERT_EQ(walk.status, 0) << walk.out;
    EXPECT_NE(walk.out.find("screenshot " + guideShot + " top=UserGuide"), std::string::npos) << walk.out;
    EXPECT_NE(walk.out.find("screenshot " + homeShot + " top=Home driver=x11"), std::string::npos) << walk.out;
    expectShows(guideShot, "guide_3.png");
    expectShows(homeShot, "app_main_bg.png");

    std::string again = (dir.path / "again.png").string();
    std::ofstream(dir.path / "again.txt") << "wait-top Home 20\nwait-view mNoFile 60\nscreenshot " + again + "\n";
    ProgramRun relaunch = runUnderXvfb("--home " + home + " --script " + (dir.path / "again.txt").string());
    ASSERT_EQ(relaunch.status, 0) << relaunch.out;
    EXPECT_NE(relaunch.out.find("top=Home driver=x11"), std::string::npos) << relaunch.out;
    expectShows(again, "app_main_bg.png");
}

// Catches a camera side that cannot be reached from home, a demo camera that does not start
// (or starts although a camera is configured), and a live view that is not what the user sees.
TEST(WindowCheck, CameraSideWithTheDemoCameraUnderXvfb)
{
    TempDir dir;
    std::string home = (dir.path / "home").string();
    std::string previewShot = (dir.path / "preview.png").string();
    // The stream and the capture run in real time, frames as fast as they can: the script waits
    // for the first streamed picture and, after the take, for the take button, which stays off
    // from the press through the card checks and the capture until the preview is back (the
    // spinner starts only once the checks have answered). (The waits' bounds only end a run that
    // would never pass; the script language asks for one.)
    std::string script = std::string(windowrun::kPastGuide) +
                         "tap home_camera\nwait-top DevicePreview 120\nwait-picture DevicePreview 120\n"
                         "frames 10\nscreenshot " + previewShot + "\n"
                         "tap preview_take\nwait-enabled preview_take 120\nwait-idle preview_loading 120\n";
    std::ofstream(dir.path / "camera.txt") << script;
    ProgramRun run = runUnderXvfb("--home " + home + " --script " + (dir.path / "camera.txt").string());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("demo camera: simulator on 127.0.0.1 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshot " + previewShot + " top=DevicePreview"), std::string::npos) << run.out;
    // The live panorama: the demo scene streamed by the simulator, drawn where the stand-in's
    // background was: sky above the horizon, the floor below it, and the board the view faces
    // first (S) between them. The ball stands above the 110-point bottom bar, its horizon about
    // 280 points down.
    Picture drawn = load(previewShot);
    ASSERT_EQ(drawn.width, 375) << previewShot;
    auto sky = drawn.meanAround(drawn.width / 2.0 + 60, 150, 6);
    EXPECT_GT(sky[2], sky[0] + 25) << sky[0] << " " << sky[1] << " " << sky[2];
    auto floor = drawn.meanAround(drawn.width / 2.0 + 60, 380, 6);
    EXPECT_GT(floor[1], floor[2] + 20) << floor[0] << " " << floor[1] << " " << floor[2];
    EXPECT_GT(floor[1], floor[0]) << floor[0] << " " << floor[1] << " " << floor[2];
    EXPECT_LT(distanceToBoard(drawn, 'S'), 40);
    // The take button reached the camera: its capture-complete event came back.
    EXPECT_NE(readText(std::filesystem::path(home) / "tavrix360.log").find("live view: camera event 4: the still capture is complete"),
              std::string::npos);

    // A camera in settings.json: no simulator. (A loopback address: nothing leaves this machine.)
    std::ofstream(std::filesystem::path(home) / "settings.json") << R"({"camera_address": "127.0.0.1"})";
    std::string shot = (dir.path / "configured.png").string();
    ProgramRun configured = runUnderXvfb("--home " + home + " --screenshot " + shot + " --frames 2");
    ASSERT_EQ(configured.status, 0) << configured.out;
    EXPECT_EQ(configured.out.find("demo camera"), std::string::npos) << configured.out;
    EXPECT_NE(configured.out.find("camera at 127.0.0.1"), std::string::npos) << configured.out;
}

namespace {

// Fills the album "Tavrix 360" of the photo library under `home` with pictures of one strong
// colour each, as the application would have saved them.
void fillAlbum(const std::filesystem::path &home, const std::filesystem::path &sources)
{
    std::string error;
    auto library = platform::PhotoLibrary::open(home / "Photos", &error);
    ASSERT_TRUE(library) << error;
    std::int64_t album = library->createCollection(tavrix::kAlbumTitle, &error);
    ASSERT_GT(album, 0) << error;
    std::filesystem::create_directories(sources);
    const std::array<std::array<std::uint8_t, 3>, 4> colours{{{220, 30, 30}, {30, 200, 40}, {30, 60, 220}, {230, 200, 20}}};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        platform::Image picture(640, 320);
        for (std::size_t p = 0; p < picture.pixels.size(); p += 4) {
            picture.pixels[p] = colours[i][0];
            picture.pixels[p + 1] = colours[i][1];
            picture.pixels[p + 2] = colours[i][2];
            picture.pixels[p + 3] = 255;
        }
        auto file = sources / ("pano" + std::to_string(i) + ".jpg");
        auto bytes = platform::encodeJpeg(picture, 90);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        auto added = library->addAsset(album, file, platform::PhotoAssetKind::Image,
                                       1767225600 + static_cast<std::int64_t>(i) * 3600, &error);
        ASSERT_GT(added.id, 0) << error;
    }
}

}  // namespace

// Catches a home that is not the album grid (no thumbnails drawn), and settings screens that
// cannot be reached from it in the window.
TEST(WindowCheck, HomeGridAndSettingsUnderXvfb)
{
    TempDir dir;
    const std::filesystem::path home = dir.path / "home";
    fillAlbum(home, dir.path / "sources");
    const char *keep = std::getenv("TAVRIX_WINDOW_SHOTS");  // a folder to keep the pictures in
    const std::filesystem::path shots = keep && *keep ? std::filesystem::path(keep) : dir.path;
    const std::string homeShot = (shots / "home_grid.png").string();
    const std::string settingsShot = (shots / "app_settings.png").string();
    const std::string aboutShot = (shots / "about.png").string();
    std::string script = std::string(windowrun::kPastGuide) +
                         // The thumbnails load in the background: the first one shown and faded in.
                         "wait-image MediaCell.0.0 30\nwait-still MediaCell.0.0 30\n"
                         "screenshot " + homeShot + "\n"
                         // Each screen slides in: its pictures wait until it is on top and at rest.
                         "tap home_setting\nwait-top AppSetting 120\nwait-still setting_table 120\n"
                         "screenshot " + settingsShot + "\n"
                         "tap setting_table#0.1\nwait-top AboutController 120\nwait-still about_title 120\n"
                         "screenshot " + aboutShot + "\n";
    std::ofstream(dir.path / "home.txt") << script;
    ProgramRun run = runUnderXvfb("--home " + home.string() + " --script " + (dir.path / "home.txt").string());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("screenshot " + homeShot + " top=Home"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshot " + settingsShot + " top=AppSetting"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshot " + aboutShot + " top=AboutController"), std::string::npos) << run.out;

    // The first day's first thumbnail (below the 44-point bar and the 30-point day header) shows
    // its picture's colour.
    Picture shot = load(homeShot);
    ASSERT_EQ(shot.width, 375);
    EXPECT_GT(shot.spread(), 10);
    bool strong = false;
    for (double y = 80; y < 300 && !strong; y += 10) {
        auto c = shot.meanAround(94, y, 8);
        strong = std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) > 120;
    }
    EXPECT_TRUE(strong) << "no thumbnail drawn in " << homeShot;
}

// Catches camera settings that cannot be reached from the live view in the window, a table whose
// rows take no click (a single-choice list that does not open or apply), a choice that does not
// show on the settings screen when it comes back, and a blank hardware version row.
TEST(WindowCheck, CameraSettingsAndSingleChoiceUnderXvfb)
{
    TempDir dir;
    const std::string home = (dir.path / "home").string();
    const char *keep = std::getenv("TAVRIX_WINDOW_SHOTS");  // a folder to keep the pictures in
    const std::filesystem::path shots = keep && *keep ? std::filesystem::path(keep) : dir.path;
    const std::string settingsShot = (shots / "camera_settings.png").string();
    const std::string choiceShot = (shots / "single_choice.png").string();
    const std::string appliedShot = (shots / "camera_settings_applied.png").string();
    // The live view's settings; the white balance list (row 2), its fourth choice, back.
    std::string script = std::string(windowrun::kPastGuide) +
                         "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                         // The values come from the camera: the simulator's white balance is
                         // Daylight, the list's fourth choice Fluorescent.
                         "tap preview_setting\nwait-top CameraSettingController 20\n"
                         "wait-still camera_setting_table 30\nwait-text camera_setting_table#0.2 Daylight 30\n"
                         // The hardware version row shows the camera's firmware version.
                         "wait-text camera_setting_table#0.7 1.0.0 30\n"
                         "screenshot " + settingsShot + "\n"
                         "tap camera_setting_table#0.2\nwait-top SingalChoise 20\nwait-still choise_table 30\n"
                         "tap choise_table#0.3\nframes 5\nscreenshot " + choiceShot + "\n"
                         "tap choise_back\nwait-top CameraSettingController 20\nwait-still camera_setting_table 30\n"
                         "wait-text camera_setting_table#0.2 Fluorescent 30\n"
                         "screenshot " + appliedShot + "\n";
    std::ofstream(dir.path / "settings.txt") << script;
    ProgramRun run = runUnderXvfb("--home " + home + " --script " + (dir.path / "settings.txt").string());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("screenshot " + settingsShot + " top=CameraSettingController"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshot " + choiceShot + " top=SingalChoise"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("screenshot " + appliedShot + " top=CameraSettingController"), std::string::npos) << run.out;

    Picture before = load(settingsShot), choice = load(choiceShot), after = load(appliedShot);
    ASSERT_EQ(before.width, 375);
    ASSERT_EQ(after.width, 375);
    EXPECT_GT(before.spread(), 10);
    EXPECT_GT(choice.spread(), 10);
    // Rows of 50 points from y 64; the check mark of the chosen fourth row sits at its right end.
    auto mark = choice.meanAround(357, 64 + 3.5 * 50, 6);
    EXPECT_GT(mark[2] - mark[0], 40) << "no blue check mark on the chosen row in " << choiceShot;
    // The white balance row's value (right half of row 2) changed between the two pictures.
    double change = 0;
    for (double x = 260; x < 350; x += 6)
        for (int c = 0; c < 3; ++c)
            change += std::abs(before.meanAround(x, 64 + 2.5 * 50, 3)[c] - after.meanAround(x, 64 + 2.5 * 50, 3)[c]);
    EXPECT_GT(change, 30) << "the applied white balance is not shown in " << appliedShot;
}

// Catches window runs started together that run without a server of their own: xvfb-run -a
// chose a display by the lock files it saw, and of runs started at once (ctest -j) some ran their
// program on a display without their server and ended with status 1 although it had passed.
TEST(WindowRunner, RunsStartedTogetherEachHaveTheirOwnServer)
{
    constexpr int kRuns = 32;
    std::vector<ProgramRun> runs(kRuns);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kRuns; ++i)
            threads.emplace_back([&runs, i] {
                // The run's server accepts a connection on its display's abstract socket (the one
                // the X library tries first): its answer's first byte, 1, is success.
                runs[i] = windowrun::runOnOwnXvfb(
                    "python3 -c 'import os, socket, struct; s = socket.socket(socket.AF_UNIX); "
                    "s.connect(\"\\0/tmp/.X11-unix/X\" + os.environ[\"DISPLAY\"][1:]); "
                    "s.sendall(struct.pack(\"<BxHHHHxx\", 0x6c, 11, 0, 0, 0)); "
                    "print(\"display\", os.environ[\"DISPLAY\"], \"answers\", s.recv(1)[0])'");
            });
        for (std::thread &t : threads)
            t.join();
    }
    for (const ProgramRun &run : runs) {
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.rfind("display :", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(" answers 1\n"), std::string::npos) << run.out;
    }
}
