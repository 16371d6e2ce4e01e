// The media library under Xvfb with the demo camera: from home through the live view's library
// button to the camera page, a camera photo opened in its browser and downloaded, the album page
// showing it, and the album browser on it; every screenshot decoded and checked for a picture.
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Catches a library that cannot be reached from the live view, a camera page without
// thumbnails, a browser that shows no panorama, and a download that does not reach the album.
TEST(MediaWindow, LibraryBrowserAndDownloadUnderXvfb)
{
    TempDir dir;
    const std::string home = (dir.path / "home").string();
    const char *keep = std::getenv("TAVRIX_WINDOW_SHOTS");  // a folder to keep the pictures in
    const std::filesystem::path shots = keep && *keep ? std::filesystem::path(keep) : dir.path;
    const std::string camera = (shots / "library_camera.png").string();
    const std::string browser = (shots / "camera_browser.png").string();
    const std::string album = (shots / "library_album.png").string();
    const std::string local = (shots / "album_browser.png").string();
    // The thumbnails (the camera's, then the album's) and the download's sheet come in real time:
    // the script waits for each, a thumbnail until it is shown and has faded in.
    const std::string script = std::string(windowrun::kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\n"
                               "wait-image MediaCell.0.0 120\nwait-still MediaCell.0.0 30\n"
                               "screenshot " + camera + "\n"
                               "tap MediaCell.0.2\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n"
                               "wait-picture CameraMediaBrowser 120\nframes 10\nscreenshot " + browser + "\n"
                               "tap browser_download\nwait-button Download 30\npress Download\nwait-button OK 240\npress OK\nframes 5\n"
                               "tap browser_back\nwait-top MediaLibraryController 20\nframes 20\n"
                               "tap library_local_tab\nwait-image MediaCell.0.0 120\nwait-still MediaCell.0.0 30\n"
                               "screenshot " + album + "\n"
                               "tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 30\n"
                               "wait-picture LocalMediaBrowser 120\nframes 10\nscreenshot " + local + "\n";
    std::ofstream(dir.path / "library.txt") << script;
    const windowrun::ProgramRun run =
        windowrun::runUnderXvfb("--home " + home + " --script " + (dir.path / "library.txt").string());
    const std::string &out = run.out;
    ASSERT_EQ(run.status, 0) << out;
    // Catches the library's top bar pictures (camera and album page) missing from the resources.
    EXPECT_EQ(out.find("no picture"), std::string::npos) << out;
    for (const auto &[file, top] : {std::pair{camera, "MediaLibraryController"}, std::pair{browser, "CameraMediaBrowser"},
                                    std::pair{album, "MediaLibraryController"}, std::pair{local, "LocalMediaBrowser"}})
        EXPECT_NE(out.find("screenshot " + file + " top=" + top), std::string::npos) << out;

    // Cells are half the width wide and half as high, below the 64-point bar and a 30-point header.
    const windowrun::Shot cam = windowrun::loadShot(camera), shown = windowrun::loadShot(browser),
                         albumShot = windowrun::loadShot(album), localShot = windowrun::loadShot(local);
    ASSERT_EQ(cam.width, 375);
    EXPECT_GT(cam.spread(10, 100, 180, 180), 12) << "no thumbnail in the camera page's first cell: " << camera;
    EXPECT_GT(shown.spread(60, 120, 320, 560), 12) << "no panorama in " << browser;
    EXPECT_GT(albumShot.spread(10, 100, 180, 180), 12) << "the downloaded photo is not on the album page: " << album;
    EXPECT_LT(albumShot.spread(200, 100, 370, 180), 12) << "more than one item on the album page: " << album;
    EXPECT_GT(localShot.spread(60, 120, 320, 560), 12) << "no panorama in " << local;
}

namespace {

// Pixels of red text (the destructive colour) inside a rectangle (cut to the picture).
int redPixels(const windowrun::Shot &s, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(s.width, x1); ++x) {
            const unsigned char *p = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            n += p[0] > 180 && p[1] < 120 && p[2] < 120;
        }
    return n;
}

}  // namespace

// Catches a download confirmation drawn as a destructive choice: its Download was red like the
// Delete of the delete confirmation, as if downloading lost something. The delete sheet keeps
// its red; the download sheet shows none; both sheets' buttons take their clicks (audit).
TEST(MediaWindow, OnlyDeleteIsDrawnDestructive)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string download = (shots / "sheet_download.png").string(), remove = (shots / "sheet_delete.png").string();
    const std::string script = std::string(windowrun::kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.0 120\n"
                               "tap library_edit\nwait-view library_edit_tools 20\n"
                               "tap MediaCell.0.0\nframes 2\n"
                               "tap library_download\nwait-button Download 20\nframes 5\naudit\nscreenshot " + download +
                               "\npress Cancel\nframes 5\n"
                               "tap library_remote_delete\nwait-button Delete 20\nframes 5\naudit\nscreenshot " + remove +
                               "\npress Cancel\nframes 5\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot d = windowrun::loadShot(download), r = windowrun::loadShot(remove);
    ASSERT_EQ(d.width, 375) << download;
    ASSERT_EQ(r.width, 375) << remove;
    // The sheet stands at the bottom of the window: its two buttons in the lowest 100 points.
    const int deleteRed = redPixels(r, 0, r.height - 100, r.width, r.height);
    EXPECT_GT(deleteRed, 20) << "the delete sheet's Delete is not drawn destructive: " << remove;
    EXPECT_LT(redPixels(d, 0, d.height - 100, d.width, d.height), 5)
        << "the download sheet's Download is drawn in the destructive colour: " << download;
}

namespace {

// The share of pixels inside the rectangle that differ clearly between two screenshots of one size.
double changedShare(const windowrun::Shot &a, const windowrun::Shot &b, int x0, int y0, int x1, int y1)
{
    long changed = 0, all = 0;
    for (int y = std::max(0, y0); y < std::min({a.height, b.height, y1}); ++y)
        for (int x = std::max(0, x0); x < std::min({a.width, b.width, x1}); ++x, ++all) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 3;
            int d = 0;
            for (int c = 0; c < 3; ++c)
                d = std::max(d, std::abs(int(a.rgb[at + c]) - int(b.rgb[at + c])));
            changed += d > 24;
        }
    return all ? double(changed) / double(all) : 1.0;
}

// From home to a camera photo in its browser, its picture shown (the head of the scripts below).
constexpr char kToCameraPhoto[] = "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                                  "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                                  "tap MediaCell.0.2\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n"
                                  "wait-picture CameraMediaBrowser 120\nframes 10\n";

}  // namespace

// Catches presses, drags and clicks that go through a modal sheet to the panorama beneath it:
// with the browser's Download sheet up a drag turned the panorama behind it, and the click on
// the sheet's Download also tapped the panorama and hid the browser's bars. The drag and the
// click are the window's own mouse events; the panorama and the bars look as before afterwards.
TEST(MediaWindow, SheetTakesTheDragAndTheClick)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string before = (shots / "sheet_before.png").string(), after = (shots / "sheet_after.png").string();
    const std::string script = std::string(windowrun::kPastGuide) + kToCameraPhoto + "screenshot " + before + "\n" +
                               "tap browser_download\nwait-button Download 30\nframes 10\ndrag glView 0 150\nframes 5\n"
                               "press Download\nwait-button OK 240\npress OK\nframes 20\nscreenshot " + after + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot first = windowrun::loadShot(before), second = windowrun::loadShot(after);
    ASSERT_GT(first.width, 0) << before;
    ASSERT_EQ(first.width, second.width) << after;
    ASSERT_EQ(first.height, second.height) << after;
    EXPECT_GT(first.spread(0, 80, first.width, first.height - 80), 12) << "no panorama in " << before;
    // The bars: the top one's 44 points under the status bar.
    EXPECT_LT(changedShare(first, second, 0, 20, first.width, 64), 0.1) << "the bars changed: " << before << " " << after;
    // The panorama between the bars: a turned view changes most of it.
    EXPECT_LT(changedShare(first, second, 0, 70, first.width, first.height - 70), 0.03)
        << "the panorama turned behind the sheet: " << before << " " << after;
}

// Catches Escape that did nothing once a panorama's bars had hidden themselves: it looked only
// for a shown back button. A click on the panorama hides the bars; Escape goes back all the same.
TEST(MediaWindow, EscapeLeavesABrowserWithHiddenBars)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string hidden = (shots / "escape_bars_hidden.png").string();
    const std::string script = std::string(windowrun::kPastGuide) + kToCameraPhoto +
                               "drag glView 0 0\nframes 20\nscreenshot " + hidden + "\n"
                               "key Escape\nwait-top MediaLibraryController 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    // The bars were hidden when Escape came: no back button's outline at the top left.
    const windowrun::Shot shot = windowrun::loadShot(hidden);
    ASSERT_GT(shot.width, 0) << hidden;
    EXPECT_LT(windowrun::whitePixels(shot, 0, 20, 44, 64), 20) << "the bars still show: " << hidden;
}
