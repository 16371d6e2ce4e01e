// Reachability under Xvfb: the `audit` script command on home and on the camera library in edit
// mode, where the bottom bar's buttons must take their clicks rather than the grid beneath.
#include "main/window_clip.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using windowrun::kPastGuide;

}  // namespace

// Catches an audit that fails a screen whose controls all work, or that passes without checking.
TEST(ReachWindow, AuditPassesOnHome)
{
    TempDir dir;
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, std::string(kPastGuide) + "audit\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("audit line 10: 4 controls reachable top=Home"), std::string::npos) << run.out;
}

// Catches the camera library's edit bar whose Download and Delete clicks went to the grid drawn
// beneath it (no sheet, nothing done): select 3 and download them through the progress box to
// the summary, then select 2 and delete them, leaving 2 fewer items; every step audited.
TEST(ReachWindow, LibraryEditDownloadAndDeleteByClicks)
{
    TempDir dir;
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                               "audit\n"
                               "tap library_edit\nwait-view library_edit_tools 20\naudit\n"
                               "tap MediaCell.0.0\nframes 2\ntap MediaCell.0.1\nframes 2\ntap MediaCell.0.2\nframes 2\n"
                               "expect-text library_count 3/6\naudit\n"
                               "tap library_download\nwait-button Download 20\naudit\n"
                               "press Download\nexpect-view CustomProgressView\naudit\n"
                               "wait-button OK 240\naudit\n"
                               "press OK\nwait-view library_edit 20\naudit\n"
                               "tap library_edit\nwait-view library_edit_tools 20\n"
                               "tap MediaCell.0.0\nframes 2\ntap MediaCell.0.1\nframes 2\n"
                               "expect-text library_count 2/6\n"
                               "tap library_remote_delete\nwait-button Delete 20\naudit\n"
                               "press Delete\nexpect-view CustomProgressView\naudit\n"
                               "wait-view library_edit 120\naudit\n"
                               "tap library_edit\nwait-view library_edit_tools 20\n"
                               "wait-text library_count 0/4 30\naudit\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("audit:"), std::string::npos) << run.out;
}

// Catches Escape doing nothing in the camera library's edit mode (its Cancel stands where the
// back button was): the first Escape leaves the edit mode, the second the library.
TEST(ReachWindow, EscapeLeavesTheLibrarysEditModeThenTheLibrary)
{
    TempDir dir;
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                               "tap library_edit\nwait-view library_edit_tools 20\n"
                               "tap MediaCell.0.0\nframes 2\nexpect-text library_count 1/6\n"
                               "key Escape\nwait-view library_edit 30\nexpect-view library_back\n"
                               "key Escape\nwait-top DevicePreview 30\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Catches the album browser on a video pushing its toolbar 50 points right, so that Delete lay
// past the window's right edge.
TEST(ReachWindow, AlbumBrowserOnAVideoKeepsItsToolbarInside)
{
    TempDir dir;
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
    const windowrun::ProgramRun run =
        windowrun::runScript(dir.path, std::string(kPastGuide) + "convert " + clip +
                           "\nwait-top ConvertViewController 30\nframes 5\ntap back\nwait-top Home 20\n"
                           "wait-view MediaCell.0.0 30\naudit\n"
                           "tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 30\n"
                           "expect-view browser_delete\naudit\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("controls reachable top=LocalMediaBrowser"), std::string::npos) << run.out;
}

namespace {

// The first row, scanning down column `x` from `from`, where a dark box begins (five equal dark
// rows); -1 when none.
int darkBoxTop(const windowrun::Shot &shot, int x, int from, int to)
{
    auto at = [&](int y, int c) { return int(shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3 + c]); };
    for (int y = from; y + 5 < std::min(to, shot.height); ++y) {
        bool box = at(y, 0) < 50;
        for (int k = 1; k < 5 && box; ++k)
            for (int c = 0; c < 3; ++c)
                box = box && at(y + k, c) == at(y, c);
        if (box)
            return y;
    }
    return -1;
}

// The largest difference between two values of one channel inside a rectangle: 0 when flat.
int valueRange(const windowrun::Shot &shot, int x0, int y0, int x1, int y1)
{
    int range = 0;
    for (int c = 0; c < 3; ++c) {
        int low = 255, high = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const int v = shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3 + c];
                low = std::min(low, v);
                high = std::max(high, v);
            }
        range = std::max(range, high - low);
    }
    return range;
}

// The first row from `from` with a light (text) pixel between x0 and x1; -1 when none.
int firstLightRow(const windowrun::Shot &shot, int from, int x0, int x1)
{
    for (int y = std::max(0, from); y < shot.height; ++y)
        for (int x = x0; x < x1; ++x)
            if (shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3] > 150)
                return y;
    return -1;
}

}  // namespace

// Catches an action sheet whose translucent Cancel let the edit bar's Download and Delete show
// through it, and an alert without a title (the download summary) that kept an empty title line
// above its message.
TEST(ReachWindow, SheetIsOpaqueAndUntitledAlertStartsWithItsMessage)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string sheet = (shots / "sheet.png").string(), summary = (shots / "summary.png").string();
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                               "tap library_edit\nwait-view library_edit_tools 20\ntap MediaCell.0.0\nframes 2\n"
                               "tap library_download\nwait-button Download 20\nframes 3\nscreenshot " + sheet + "\n"
                               "press Download\nwait-button OK 240\nframes 3\nscreenshot " + summary + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot sheetShot = windowrun::loadShot(sheet), summaryShot = windowrun::loadShot(summary);
    ASSERT_EQ(sheetShot.width, 375);
    ASSERT_EQ(summaryShot.width, 375);
    // The sheet's Cancel spans the bottom bar; the bar's "Download" lies under its left part.
    EXPECT_LE(valueRange(sheetShot, 30, 631, 150, 645), 2) << "the bar shows through the sheet: " << sheet;
    const int top = darkBoxTop(summaryShot, 46, 150, 500);
    ASSERT_GE(top, 0) << "no alert box in " << summary;
    const int text = firstLightRow(summaryShot, top + 1, 50, 200);
    ASSERT_GE(text, 0) << "no text in the alert of " << summary;
    EXPECT_LT(text - top, 16) << "an empty line above the summary's message: " << summary;
}

// Catches an Escape key that did nothing on every screen: it goes back as the screen's back
// button does, from the navigation bar's (About) and from the screen's own (settings), closes the
// share sheet, and does nothing where there is no back button (home).
TEST(ReachWindow, EscapeGoesBackLikeTheBackButton)
{
    TempDir dir;
    std::ofstream(dir.path / "shared.jpg") << "not looked at";
    const std::string script = std::string(kPastGuide) +
                               "key Escape\nframes 3\nexpect-top Home\n"
                               "tap home_setting\nwait-still AppSetting 20\n"
                               "tap setting_table#0.1\nwait-still AboutController 20\n"
                               "key Escape\nwait-still AppSetting 20\n"
                               "key Escape\nwait-still Home 20\n"
                               "share " + (dir.path / "shared.jpg").string() + "\nwait-still ActivitysViewController 20\n"
                               "key Escape\nwait-top Home 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Catches a second Escape lost while the first one's slide back still ran (About back to
// settings): the click went where settings' back button rests, not where it was drawn; both
// Escapes come at once, as a user's quick double press does.
TEST(ReachWindow, QuickSecondEscapeDuringTheSlideBackGoesBackToo)
{
    TempDir dir;
    const std::string script = std::string(kPastGuide) +
                               "tap home_setting\nwait-still AppSetting 20\n"
                               "tap setting_table#0.1\nwait-still AboutController 20\n"
                               "key Escape\nwait-top AppSetting 20\n"
                               "key Escape\nwait-top Home 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Catches an Escape that was lost while a screen slid in: Escape cancels the video site's alert
// (no client id), leaves its screen, and at once again closes the sheet that is coming back.
TEST(ReachWindow, EscapeClosesAlertScreenAndSheetInTurn)
{
    TempDir dir;
    std::ofstream(dir.path / "shared.mp4") << "not looked at";
    const std::string script = std::string(kPastGuide) + "share " + (dir.path / "shared.mp4").string() +
                               "\nwait-still ActivitysViewController 20\n"
                               "tap share.YouTubeActivity\nwait-button OK 20\nwait-still YouTubeViewController 20\n"
                               "key Escape\nwait-still YouTubeViewController 20\n"
                               "key Escape\nwait-top ActivitysViewController 20\n"
                               "key Escape\nwait-top Home 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Catches a script tap on a navigation bar's left button (the video site's Cancel) that went
// to the device menu over its frame's centre instead of the button the bar draws lower.
TEST(ReachWindow, TapReachesTheNavigationBarsLeftButton)
{
    TempDir dir;
    std::ofstream(dir.path / "shared.mp4") << "not looked at";
    const std::string script = std::string(kPastGuide) + "share " + (dir.path / "shared.mp4").string() +
                               "\nwait-still ActivitysViewController 20\n"
                               "tap share.YouTubeActivity\nwait-button OK 20\npress OK\n"
                               "wait-still YouTubeViewController 20\nhold 2\n"
                               "tap youtube.cancel\nwait-top ActivitysViewController 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Catches a click lost right after a message was answered: ImGui kept the answered box's modal
// popup open for the next frame, and it took the click meant for the screen (Sign in, which
// asks again without a client id).
TEST(ReachWindow, ClickRightAfterAnsweringAMessageReachesTheScreen)
{
    TempDir dir;
    std::ofstream(dir.path / "shared.mp4") << "not looked at";
    const std::string script = std::string(kPastGuide) + "share " + (dir.path / "shared.mp4").string() +
                               "\nwait-still ActivitysViewController 20\n"
                               "tap share.YouTubeActivity\nwait-button OK 20\nwait-still YouTubeViewController 20\n"
                               "press OK\nwait-still YouTubeViewController 20\n"
                               "tap youtube.account\nwait-button OK 20\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}

// Catches an Escape that left a message with one button (the download summary's OK) up: it
// acknowledges it, and the next Escape leaves the library for the live view.
TEST(ReachWindow, EscapeAcknowledgesAMessage)
{
    TempDir dir;
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                               "tap library_edit\nwait-view library_edit_tools 20\n"
                               "tap MediaCell.0.2\nframes 2\nexpect-text library_count 1/6\n"
                               "tap library_download\nwait-button Download 20\npress Download\n"
                               "wait-button OK 240\nkey Escape\nwait-still MediaLibraryController 20\n"
                               "key Escape\nwait-top DevicePreview 30\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
}
