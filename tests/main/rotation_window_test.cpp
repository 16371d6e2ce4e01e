// Turning the device in the window under Xvfb: the live view and the camera's media library
// after the Device menu's Rotate, both ways; the screenshots show each screen laid out for the
// window it is in.
#include "main/window_clip.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using windowrun::whitePixels;

}  // namespace

// Catches screens laid out for the previous orientation after a turn: the live view keeping its
// upright layout in the landscape window (take and library buttons off screen, right half black)
// and its landscape layout after the turn back, and the media library doing the same; and a
// control of either screen out of the window or out of a tap's reach after a turn.
TEST(RotationWindow, ScreensFollowTheTurnUnderXvfb)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string liveLandscape = (shots / "rotation_live_landscape.png").string();
    const std::string liveUpright = (shots / "rotation_live_upright.png").string();
    const std::string libraryLandscape = (shots / "rotation_library_landscape.png").string();
    const std::string libraryUpright = (shots / "rotation_library_upright.png").string();
    // Every step followed by an audit: each screen's controls inside the window it is laid out
    // for and reached by a tap at their centres, both ways.
    const std::string script = std::string(windowrun::kPastGuide) + "audit\n"
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\n"
                               "wait-picture DevicePreview 60\naudit\n"
                               "menu Rotate\nwait-still preview_take 20\naudit\nscreenshot " + liveLandscape + "\n"
                               "menu Rotate\nwait-still preview_take 20\naudit\nscreenshot " + liveUpright + "\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.5 120\n"
                               "frames 60\naudit\n"
                               "menu Rotate\nwait-still library_edit 20\naudit\nscreenshot " + libraryLandscape + "\n"
                               "menu Rotate\nwait-still library_edit 20\naudit\nscreenshot " + libraryUpright + "\n";
    std::ofstream(dir.path / "rotation.txt") << script;
    const windowrun::ProgramRun run =
        windowrun::runUnderXvfb("--home " + (dir.path / "home").string() + " --script " + (dir.path / "rotation.txt").string());
    const std::string &out = run.out;
    ASSERT_EQ(run.status, 0) << out;
    int audits = 0;
    for (std::size_t at = out.find("controls reachable"); at != std::string::npos; at = out.find("controls reachable", at + 1))
        ++audits;
    EXPECT_EQ(audits, 7) << out;
    for (const auto &[file, top] : {std::pair{liveLandscape, "DevicePreview"}, std::pair{liveUpright, "DevicePreview"},
                                    std::pair{libraryLandscape, "MediaLibraryController"},
                                    std::pair{libraryUpright, "MediaLibraryController"}})
        EXPECT_NE(out.find("screenshot " + file + " top=" + top), std::string::npos) << out;

    const windowrun::Shot liveWide = windowrun::loadShot(liveLandscape), liveTall = windowrun::loadShot(liveUpright);
    ASSERT_EQ(liveWide.width, 667);
    ASSERT_EQ(liveWide.height, 375);
    // Landscape: the take button sits in the middle of the bottom bar, the bar's icons reach the
    // right edge.
    EXPECT_GT(whitePixels(liveWide, 283, 250, 383, 350), 200) << "no take button at the bottom middle: " << liveLandscape;
    EXPECT_GT(whitePixels(liveWide, 567, 0, 667, 375), 100) << "nothing on the right of " << liveLandscape;
    ASSERT_EQ(liveTall.width, 375);
    ASSERT_EQ(liveTall.height, 667);
    EXPECT_GT(whitePixels(liveTall, 137, 555, 237, 665), 200) << "no take button at the bottom middle: " << liveUpright;

    const windowrun::Shot libraryWide = windowrun::loadShot(libraryLandscape),
                          libraryTall = windowrun::loadShot(libraryUpright);
    ASSERT_EQ(libraryWide.width, 667);
    // The bar runs across the whole width (its Edit button at the right end) and the grid fills it.
    EXPECT_GT(whitePixels(libraryWide, 567, 20, 667, 64), 20) << "no Edit button at the right end: " << libraryLandscape;
    EXPECT_GT(libraryWide.spread(520, 100, 660, 180), 12) << "no thumbnail on the right: " << libraryLandscape;
    ASSERT_EQ(libraryTall.width, 375);
    EXPECT_GT(whitePixels(libraryTall, 300, 20, 375, 64), 20) << "no Edit button at the right end: " << libraryUpright;
    EXPECT_GT(libraryTall.spread(200, 100, 370, 180), 12) << "no second thumbnail column: " << libraryUpright;
}

// Catches a turn that sets the window back to the phone's size: a user who had enlarged the
// window found it shrunk to 667 x 375 as soon as a browser turned, and to 375 x 667 on the way
// back. The window keeps the screen's scale through the turn and back, and home, which takes no
// landscape, comes back upright with every control in reach.
TEST(RotationWindow, AnEnlargedWindowKeepsItsScaleThroughATurn)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
    const std::string turned = (shots / "enlarged_browser_turned.png").string();
    const std::string back = (shots / "enlarged_home_back.png").string();
    // 431 x 767: the phone's screen a little larger than life, within the test's 1024 x 768 server.
    const std::string script = "frames 3\nconvert " + clip + "\nwait-top ConvertViewController 60\nframes 10\n"
                               "tap back\nwait-top UserGuide 30\n" + std::string(windowrun::kPastGuide) +
                               "resize 431 767\nwait-view MediaCell.0.0 30\n"
                               "tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 60\n"
                               "menu Rotate\nframes 5\naudit\nscreenshot " + turned + "\n"
                               "tap browser_back\nwait-top Home 20\nwait-still home_edit 20\naudit\n"
                               "screenshot " + back + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot wide = windowrun::loadShot(turned), tall = windowrun::loadShot(back);
    EXPECT_EQ(wide.width, 767) << turned;
    EXPECT_EQ(wide.height, 431) << turned;
    EXPECT_EQ(tall.width, 431) << back;
    EXPECT_EQ(tall.height, 767) << back;
}

// Catches a screen that keeps the layout of the orientation it was made in after a turn, because
// only screens that asked to hear of turns were told: the camera settings' table stayed 375 wide
// in a 667 x 375 window (its right half black), a choice list opened in landscape stayed 667 wide
// in the upright window. Every screen the storyboards register is opened over home, turned both
// ways with an audit after each turn (its controls in the window and in reach, the screen laid
// out for the window's size), and closed.
TEST(RotationWindow, EveryRegisteredScreenFollowsBothTurns)
{
    TempDir dir;
    const windowrun::ProgramRun list = windowrun::runScript(dir.path, "frames 2\nscreens\n", "list.txt");
    ASSERT_EQ(list.status, 0) << list.out;
    std::vector<std::string> screens;  // "<storyboard> <id>"
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("screen ", 0) == 0)
            screens.push_back(line.substr(7));
    // The camera's, the album's, the players', the export's and the settings' screens at least.
    for (const char *expected : {"Camera CameraSettingController", "Camera SingalChoise", "Camera DevicePreview",
                                 "Camera MediaLibraryController", "Main LocalMediaBrowser", "Main VideoPlayer",
                                 "Converter ConvertNavigation", "Main AppSetting"})
        EXPECT_NE(std::find(screens.begin(), screens.end(), expected), screens.end()) << expected << "\n" << list.out;

    std::string script = windowrun::kPastGuide;
    for (const std::string &screen : screens)
        script += "open " + screen + "\nframes 20\nmenu Rotate\nframes 5\naudit\nmenu Rotate\nframes 5\naudit\n"
                  "close\nframes 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script, "walk.txt");
    ASSERT_EQ(run.status, 0) << run.out;
    int audits = 0;
    for (std::size_t at = run.out.find("controls reachable"); at != std::string::npos;
         at = run.out.find("controls reachable", at + 1))
        ++audits;
    EXPECT_EQ(audits, 2 * static_cast<int>(screens.size())) << run.out;
}

// Catches a settings table whose last rows lie below the window in landscape and cannot be
// reached: the camera settings' eight rows of 50 points in a table 311 high drew no further than
// the window's bottom, and neither the wheel nor a drag moved them. The wheel and a drag each
// bring the last row into view, where a tap reaches it (a tap on a row out of view fails the
// script), with every control in reach after each.
TEST(RotationWindow, SettingsRowsScrollIntoViewInLandscape)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string top = (shots / "settings_scroll_top.png").string();
    const std::string wheeled = (shots / "settings_scroll_wheel.png").string();
    const std::string dragged = (shots / "settings_scroll_drag.png").string();
    const std::string script = std::string(windowrun::kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\n"
                               "menu Rotate\nwait-still preview_take 20\ntap preview_setting\n"
                               "wait-top CameraSettingController 20\nwait-still camera_setting_table 20\naudit\n"
                               "screenshot " + top + "\n"
                               "wheel camera_setting_table -5\nframes 3\naudit\nscreenshot " + wheeled + "\n"
                               "tap camera_setting_table#0.7\nframes 3\n"
                               "wheel camera_setting_table 5\nframes 3\naudit\n"
                               "drag camera_setting_table 0 -200\nframes 3\naudit\nscreenshot " + dragged + "\n"
                               "tap camera_setting_table#0.7\nframes 3\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(windowrun::shotTaken(run, wheeled, "CameraSettingController")) << run.out;
    const windowrun::Shot a = windowrun::loadShot(top), b = windowrun::loadShot(wheeled), c = windowrun::loadShot(dragged);
    ASSERT_EQ(a.width, 667) << top;
    ASSERT_EQ(b.width, 667) << wheeled;
    ASSERT_EQ(c.width, 667) << dragged;
    // The table's rows, left of the values: the scrolled ones differ from the first view, and the
    // wheel and the drag both end at the last row.
    auto difference = [](const windowrun::Shot &x, const windowrun::Shot &y) {
        long differing = 0;
        for (int row = 70; row < 370; ++row)
            for (int col = 0; col < 300; ++col) {
                const std::size_t at = (static_cast<std::size_t>(row) * x.width + col) * 3;
                differing += std::abs(int(x.rgb[at]) - int(y.rgb[at])) > 40;
            }
        return differing;
    };
    EXPECT_GT(difference(a, b), 500) << "the wheel did not scroll the rows: " << top << " " << wheeled;
    EXPECT_LT(difference(b, c), 100) << "the drag did not end at the last row as the wheel did: " << wheeled << " "
                                     << dragged;
}

// Catches a turn that keeps the screen's scale past the desktop's edge: the library turned and
// the window enlarged to 1000 x 560 became 560 x 996 when turned upright on a 768-high desktop,
// its bottom (and the screen's last rows) out of reach. Upright, the window is as large as the
// desktop lets the whole screen be, the screen still drawn to both edges; back in landscape it
// fills the window's width to its last column.
TEST(RotationWindow, AWindowEnlargedInLandscapeTurnsWithinTheDesktop)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string wide = (shots / "enlarged_library_wide.png").string();
    const std::string tall = (shots / "enlarged_library_tall.png").string();
    const std::string script = std::string(windowrun::kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.5 120\n"
                               "menu Rotate\nwait-still library_edit 20\nresize 1000 560\nwait-still library_edit 20\n"
                               "frames 30\naudit\nscreenshot " + wide + "\n"
                               "menu Rotate\nwait-still library_edit 20\nframes 10\naudit\nscreenshot " + tall + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot w = windowrun::loadShot(wide), t = windowrun::loadShot(tall);
    ASSERT_EQ(w.width, 1000) << wide;
    ASSERT_EQ(w.height, 560) << wide;
    // Scale 560 / 375: the screen spans 2 to 998 across; the third column's thumbnail reaches it.
    EXPECT_GT(w.spread(900, 150, 996, 300), 12) << "the last column is cut: " << wide;
    EXPECT_GT(w.spread(984, 150, 996, 470), 12) << "nothing drawn at the right edge: " << wide;
    // Within the test's 1024 x 768 desktop, the upright screen's shape.
    EXPECT_LE(t.height, 768) << tall;
    EXPECT_NEAR(double(t.width) / t.height, 375.0 / 667.0, 0.01) << tall;
    EXPECT_GE(t.height, 700) << "the window shrank more than the desktop asks: " << tall;
    EXPECT_GT(t.spread(0, 100, t.width, t.height - 10), 12) << tall;
}

namespace {

// The program's window as the X server has it: its client area's place and size.
struct XRect {
    int x = -1, y = -1, width = 0, height = 0;
};

// xwininfo's "Absolute upper-left X:", "Width:" ... lines for the window, after a line
// "window-info" in `out`; all -1 or 0 when they are missing.
XRect xRectIn(const std::string &out)
{
    XRect r;
    const std::size_t from = out.find("window-info\n");
    if (from == std::string::npos)
        return r;
    std::istringstream lines(out.substr(from));
    for (std::string line; std::getline(lines, line);) {
        auto value = [&](const char *key, int *into) {
            const std::size_t at = line.find(key);
            if (at != std::string::npos)
                *into = std::atoi(line.c_str() + at + std::strlen(key));
        };
        value("Absolute upper-left X:", &r.x);
        value("Absolute upper-left Y:", &r.y);
        value("Width:", &r.width);
        value("Height:", &r.height);
    }
    return r;
}

}  // namespace

// Catches a turn that sizes the window for the desktop but leaves it where it was: a window
// enlarged to 1000 x 560 in a landscape browser, back to home (upright), became 560 x 996 at its
// old place, 166 pixels down a 1000-pixel desktop, its bottom with the Camera button off screen.
// After the turn the X server's window (read by xwininfo while the program still shows it) lies
// inside the desktop, as large as it allows.
TEST(RotationWindow, ATurnedWindowStaysOnTheDesktop)
{
    TempDir dir;
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
    const std::string wide = (dir.path / "wide.png").string(), back = (dir.path / "back.png").string();
    const std::string script = "frames 3\nconvert " + clip + "\nwait-top ConvertViewController 60\nframes 10\n"
                               "tap back\nwait-top UserGuide 30\n" + std::string(windowrun::kPastGuide) +
                               "wait-view MediaCell.0.0 30\n"
                               "tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 60\n"
                               "menu Rotate\nframes 5\nresize 1000 560\nframes 5\nscreenshot " + wide + "\n"
                               "tap browser_back\nwait-top Home 20\nwait-still home_edit 20\naudit\n"
                               "screenshot " + back + "\nhold 300\n";
    std::ofstream(dir.path / "script.txt") << script;
    // The program runs in the background until its last screenshot, the window is read, and the
    // program (still holding) is ended; its own output follows.
    const std::string want = "screenshot " + back + " top=Home";
    std::ofstream(dir.path / "look.sh")
        << "\"$@\" >\"$OUT\" 2>&1 &\n"
           "p=$!\n"
           "i=0\n"
           "while ! grep -qF \"$WANT\" \"$OUT\"; do\n"
           "  kill -0 $p 2>/dev/null || { echo \"window test: the program ended before: $WANT\"; break; }\n"
           "  i=$((i+1)); if [ $i -ge 1800 ]; then echo \"window test: no \\\"$WANT\\\" in 180 s\"; break; fi\n"
           "  sleep 0.1\n"
           "done\n"
           "echo window-info\n"
           "xwininfo -name 'Tavrix 360'\n"
           "kill $p 2>/dev/null; wait $p\n"
           "cat \"$OUT\"\n";
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    const windowrun::ProgramRun run = windowrun::runOnOwnXvfb(
        "env OUT='" + (dir.path / "out.txt").string() + "' WANT='" + want + "' sh " + (dir.path / "look.sh").string() +
            " " + TAVRIX360_BINARY + " --home " + (dir.path / "home").string() + " --script " +
            (dir.path / "script.txt").string(),
        "1024x1000x24");
    ASSERT_NE(run.out.find(want), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("controls reachable top=Home"), std::string::npos) << run.out;
    const windowrun::Shot landscape = windowrun::loadShot(wide);
    ASSERT_EQ(landscape.width, 1000) << wide;
    ASSERT_EQ(landscape.height, 560) << wide;

    const XRect r = xRectIn(run.out);
    ASSERT_GT(r.width, 0) << "no window read:\n" << run.out;
    EXPECT_GE(r.x, 0) << run.out;
    EXPECT_GE(r.y, 0) << run.out;
    EXPECT_LE(r.x + r.width, 1024) << run.out;
    EXPECT_LE(r.y + r.height, 1000) << run.out;
    // Upright, and no smaller than the desktop asks (the screen's scale kept up to its height).
    EXPECT_LT(r.width, r.height) << run.out;
    EXPECT_GE(r.height, 990) << run.out;
}
