// Users' journeys through the window under Xvfb, by taps at the drawn controls, every step
// followed by an `audit` (every control on top inside the window and reached by a tap at its
// centre): each upright and, where its screens turn, in landscape too. Xvfb has no sound device.
#include "main/window_clip.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A journey's script from home: step() adds lines and an audit after them, shot() a screenshot
// named after the journey (`prefix`) and `name`, kept in `shots`.
struct Journey {
    fs::path shots;
    std::string prefix;
    std::string script = windowrun::kPastGuide;
    std::vector<std::string> pictures;

    void step(const std::string &lines) { script += lines + "audit\n"; }
    void shot(const std::string &name)
    {
        pictures.push_back((shots / (prefix + "_" + name + ".png")).string());
        script += "screenshot " + pictures.back() + "\n";
    }
};

// Runs the journey's script; `environment` ("NAME=value ...") is set for the program alone.
windowrun::ProgramRun run(const TempDir &dir, const Journey &journey, const std::string &environment = "")
{
    const fs::path file = dir.path / (journey.prefix + ".txt");
    std::ofstream(file) << journey.script;
    return windowrun::runUnderXvfb("--home " + (dir.path / "home").string() + " --script " + file.string(),
                                   environment);
}

using windowrun::whitePixels;

// Counts the audits that passed.
int auditsPassed(const std::string &out)
{
    int n = 0;
    for (std::size_t at = out.find("controls reachable"); at != std::string::npos;
         at = out.find("controls reachable", at + 1))
        ++n;
    return n;
}

int auditsAsked(const std::string &script)
{
    int n = 0;
    for (std::size_t at = script.find("audit\n"); at != std::string::npos; at = script.find("audit\n", at + 1))
        ++n;
    return n;
}

struct Orientation {
    const char *name;
    bool landscape;
};
const Orientation kOrientations[] = {{"upright", false}, {"landscape", true}};

// The live view reached from home, turned to landscape when asked.
void toLiveView(Journey &j, bool landscape)
{
    j.step("");
    j.step("tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nwait-picture DevicePreview 60\n");
    if (landscape)
        j.step("menu Rotate\n");
}

// The camera journey: switch the live view to video, record about five seconds, find the new
// recording first in the camera's library, open it, play it to its end and go back.
Journey recordAndPlay(const fs::path &shots, const Orientation &o)
{
    Journey j;
    j.shots = shots;
    j.prefix = std::string("record_") + o.name;
    toLiveView(j, o.landscape);
    j.step("tap preview_mode_switch\nframes 2\nwait-idle preview_loading 30\n");
    j.shot("video_mode");
    j.step("tap preview_take\nwait-text preview_time 00:00:01 30\n");
    j.step("hold 4\nwait-text preview_time 00:00:05 30\n");
    j.shot("recording");
    j.step("tap preview_take\nwait-view preview_library 30\n");
    // The demo card holds six files: the recording is the seventh, the first of its own day.
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.0 120\nframes 30\n");
    j.shot("library");
    j.step("tap library_edit\nwait-view library_edit_tools 20\nexpect-text library_count 0/7\n");
    j.step("tap library_edit_cancel\nwait-view library_edit 20\n");
    j.step("tap MediaCell.0.0\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n");
    j.shot("browser");
    j.step("tap browser_play\nwait-top RemoteVideoPlayer 20\nwait-picture RemoteVideoPlayer 120\n");
    j.shot("playing");
    // The player leaves by itself at the clip's end, and only then: a stream that froze halfway
    // (its sound not taken) never ends, one that failed puts up an alert instead. (Its time
    // label shows the last second for only a few slider updates of the script's clock.)
    j.step("wait-top CameraMediaBrowser 120\nframes 10\n");
    j.shot("after");
    j.step("tap browser_back\nwait-top MediaLibraryController 20\nframes 10\n");
    return j;
}

// The album's items, counted by its edit mode ("0/N") in the library's Album tab, and the
// camera tab shown again.
void expectAlbumCount(Journey &j, int count)
{
    j.step("tap library_local_tab\nwait-view MediaCell.0.0 30\n");
    j.shot("album_" + std::to_string(count));
    j.step("tap library_edit\nwait-view library_edit_tools 20\nexpect-text library_count 0/" + std::to_string(count) +
           "\n");
    j.step("tap library_edit_cancel\nwait-view library_edit 20\ntap library_camera_tab\nwait-view MediaCell.0.2 120\n");
}

// The download journey: the album holds one clip; three of the camera's files are selected in
// the library's edit mode and downloaded through the progress box to its summary; the album
// then holds four.
Journey downloadThree(const fs::path &shots, const std::string &clip, const Orientation &o)
{
    Journey j;
    j.shots = shots;
    j.prefix = std::string("download_") + o.name;
    j.step("convert " + clip + "\nwait-top ConvertViewController 30\nframes 5\ntap back\nwait-top Home 20\n"
           "wait-view MediaCell.0.0 30\n");
    toLiveView(j, o.landscape);
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n");
    expectAlbumCount(j, 1);
    j.step("tap library_edit\nwait-view library_edit_tools 20\n");
    j.step("tap MediaCell.0.0\nframes 2\ntap MediaCell.0.1\nframes 2\ntap MediaCell.0.2\nframes 2\n"
           "expect-text library_count 3/6\n");
    j.shot("selected");
    j.step("tap library_download\nwait-button Download 20\n");
    j.step("press Download\nexpect-view CustomProgressView\n");
    j.shot("progress");
    j.step("wait-button OK 240\n");
    j.shot("summary");
    j.step("press OK\nwait-view library_edit 20\n");
    expectAlbumCount(j, 4);
    return j;
}

// On a media browser `top` shown upright: turned to landscape, to the next item there, and the
// device held upright again, where the browser stays in landscape (it shows panoramas in
// landscape only); back in the library, which turns upright with the device. Every step
// audited; the pictures' names end in "_upright" when the window should be upright.
void turnTheBrowser(Journey &j, const std::string &top, const std::string &name)
{
    j.shot(name + "_browser_upright");
    j.step("menu Rotate\nexpect-top " + top + "\n");
    j.shot(name + "_browser_landscape");
    j.step("tap browser_next\nframes 5\nwait-idle browser_indicator 30\nexpect-top " + top + "\n");
    j.shot(name + "_browser_next");
    j.step("menu Rotate\nexpect-top " + top + "\n");
    j.shot(name + "_browser_held");
    j.step("tap browser_back\nwait-top MediaLibraryController 20\nwait-still library_edit 20\n");
    j.shot(name + "_library_landscape");
    j.step("menu Rotate\nwait-still library_edit 20\n");
    j.shot(name + "_library_upright");
}

// The browsers journey: the camera's browser on a photo, which is downloaded there, then the
// album's browser on it, each turned and turned back.
Journey turnBrowsers(const fs::path &shots)
{
    Journey j;
    j.shots = shots;
    j.prefix = "browsers";
    toLiveView(j, false);
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n");
    j.step("tap MediaCell.0.2\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n");
    j.step("tap browser_download\nwait-button Download 20\n");
    j.step("press Download\nwait-button OK 240\n");
    j.step("press OK\nframes 5\n");
    turnTheBrowser(j, "CameraMediaBrowser", "camera");
    j.step("tap library_local_tab\nwait-view MediaCell.0.0 30\n");
    j.step("tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 30\n");
    turnTheBrowser(j, "LocalMediaBrowser", "album");
    return j;
}

// The guide on a fresh start passed page by page, by its button or by sideways drags (a drag to
// the right turns a page back), to home through the last page's button.
Journey throughTheGuide(const fs::path &shots, bool drags)
{
    Journey j;
    j.shots = shots;
    j.prefix = drags ? "guide_drags" : "guide_buttons";
    j.script = "frames 3\n";
    j.step("wait-still guide_page_1 20\n");
    for (int page = 2; page <= 4; ++page) {
        const std::string turn = drags ? "drag guide_swipe -150 0\n" : "tap guide_next\n";
        j.step(turn + "wait-still guide_page_" + std::to_string(page) + " 20\n");
        j.shot("page_" + std::to_string(page));
    }
    if (drags) {
        j.step("drag guide_swipe 150 0\nwait-still guide_page_3 20\n");
        j.step("drag guide_swipe -150 0\nwait-still guide_page_4 20\n");
    }
    j.step("tap guide_next\nwait-top Home 20\n");
    j.shot("home");
    return j;
}

// The photo journey: a photo taken in the live view is the first item of the camera's library
// (the demo card holds six files of an older day), opened in the camera's browser with its
// picture drawn.
Journey takeAndOpenAPhoto(const fs::path &shots, const Orientation &o)
{
    Journey j;
    j.shots = shots;
    j.prefix = std::string("photo_") + o.name;
    toLiveView(j, o.landscape);
    // From the press the take button stays off until the photo is on the card and the live view
    // runs again.
    j.step("tap preview_take\nwait-enabled preview_take 120\nwait-idle preview_loading 60\n");
    j.shot("taken");
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.0 120\n");
    j.shot("library");
    j.step("tap MediaCell.0.0\nwait-top CameraMediaBrowser 20\nwait-text browser_index 1/7 30\n"
           "wait-idle browser_indicator 60\nwait-picture CameraMediaBrowser 120\nwait-still browser_index 20\n");
    j.shot("browser");
    j.step("tap browser_back\nwait-top MediaLibraryController 20\n");
    return j;
}

// From home to the camera's library (in landscape when asked), its item `cell` opened in the
// camera's browser and downloaded there, and that download opened from the album's tab in the
// album's browser.
void toAlbumBrowser(Journey &j, const Orientation &o, const std::string &cell)
{
    toLiveView(j, o.landscape);
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view " + cell + " 60\n");
    j.step("tap " + cell + "\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n");
    j.step("tap browser_download\nwait-button Download 20\n");
    j.step("press Download\nwait-button OK 240\n");
    j.step("press OK\nwait-still browser_back 20\n");
    j.step("tap browser_back\nwait-top MediaLibraryController 20\nwait-still library_edit 20\n");
    j.step("tap library_local_tab\nwait-still MediaCell.0.0 30\n");
    j.step("tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 30\n");
}

// The album video journey: the demo card's panorama clip (the sixth cell of its day), downloaded,
// played from the album's browser to its end; the player turns the window to landscape while it
// plays and, leaving by itself, back to the device's way; the device's turn then leaves the
// browser in landscape.
Journey playAnAlbumVideo(const fs::path &shots, const Orientation &o)
{
    Journey j;
    j.shots = shots;
    j.prefix = std::string("album_video_") + o.name;
    toAlbumBrowser(j, o, "MediaCell.0.5");
    j.step("tap browser_play\nwait-top VideoPlayer 20\nwait-picture VideoPlayer 60\n");
    j.shot("playing");
    j.step("wait-top LocalMediaBrowser 120\nwait-still browser_back 20\n");
    j.shot("after");
    j.step("menu Rotate\nwait-still browser_back 20\n");
    j.shot("turned");
    j.step("tap browser_back\nwait-top MediaLibraryController 20\n");
    return j;
}

// The export journey: a photo of the demo card (the third cell of its day), downloaded, exported
// from the album's browser: its Share control opens the export screen, whose Export button ends
// at the share sheet; the sheet is cancelled and the screen left.
Journey exportAnAlbumPhoto(const fs::path &shots, const Orientation &o)
{
    Journey j;
    j.shots = shots;
    j.prefix = std::string("album_export_") + o.name;
    toAlbumBrowser(j, o, "MediaCell.0.2");
    j.step("wait-picture LocalMediaBrowser 120\n");
    j.step("tap browser_share\nwait-top ConvertViewController 60\nwait-idle loadingBar 120\n"
           "wait-picture ConvertViewController 120\n");
    j.shot("export");
    j.step("tap convert\nwait-top ActivitysViewController 240\nwait-still ActivitysViewController 20\n");
    j.shot("share");
    j.step("tap share.cancel\nwait-top ConvertViewController 20\n");
    j.step("tap back\nwait-top LocalMediaBrowser 20\nwait-still browser_back 20\n");
    j.shot("back");
    return j;
}

}  // namespace

// Catches a recording that cannot be made and played by clicks: a control out of reach on any
// screen of the way (upright or in landscape), a recording missing from the camera's library,
// and a player that does not play it to its end without a sound device; and a live view whose
// picture sat a bottom bar's height too high, its lower part black (in landscape a half ball
// under the top bar).
TEST(JourneyWindow, RecordThenPlayTheRecordingToItsEnd)
{
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE(o.name);
        TempDir dir;
        const Journey j = recordAndPlay(windowrun::shotsFolder(dir.path), o);
        const windowrun::ProgramRun result = run(dir, j);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
        // The live ball fills the area above the 110-point bottom bar down to near its foot: the
        // floor's grid shows in the lower middle of that area.
        const std::string &live = j.pictures.front();
        const windowrun::Shot shot = windowrun::loadShot(live);
        ASSERT_EQ(shot.width, o.landscape ? 667 : 375) << live;
        const int foot = shot.height - 110;
        EXPECT_GT(shot.spread(shot.width / 2 - 80, foot - 90, shot.width / 2 + 80, foot - 20), 12)
            << "no picture low above the bottom bar: " << live;
    }
}

// Catches playback that stalls or ends early when a sound output exists but plays nothing
// (OpenAL's null output, as on a machine whose sound goes nowhere), unlike the default run
// above, which has no sound device at all.
TEST(JourneyWindow, RecordingPlaysToItsEndOnTheNullSoundOutput)
{
    TempDir dir;
    Journey j = recordAndPlay(windowrun::shotsFolder(dir.path), kOrientations[0]);
    j.prefix = "record_null_sound";
    const windowrun::ProgramRun result = run(dir, j, "ALSOFT_DRIVERS=null");
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
    EXPECT_EQ(result.out.find("playback: no sound"), std::string::npos) << "the null output was not opened:\n"
                                                                          << result.out;
}

// Catches a download from the camera's library that cannot be done by clicks upright or in
// landscape (a control out of reach in the edit bar, the sheet, the progress box or the summary),
// or that reports success without the files reaching the album.
TEST(JourneyWindow, DownloadThreeIntoTheAlbum)
{
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE(o.name);
        TempDir dir;
        const std::string clip = (dir.path / "clip.mp4").string();
        std::string error;
        ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
        const Journey j = downloadThree(windowrun::shotsFolder(dir.path), clip, o);
        const windowrun::ProgramRun result = run(dir, j);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
    }
}

// Catches a media browser not laid out for the window after the device turns, either way: its
// bars or buttons outside the window or under another control, on the camera's browser and on
// the album's.
TEST(JourneyWindow, BrowsersFollowTheTurnBothWays)
{
    TempDir dir;
    const Journey j = turnBrowsers(windowrun::shotsFolder(dir.path));
    const windowrun::ProgramRun result = run(dir, j);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
    // The audits pass in any window: the pictures show that the window did turn and back.
    for (const std::string &picture : j.pictures) {
        const windowrun::Shot shot = windowrun::loadShot(picture);
        const bool upright = picture.ends_with("_upright.png");
        EXPECT_EQ(shot.width, upright ? 375 : 667) << picture;
    }
}

// Catches a guide that cannot be passed by its button or by sideways drags: a page that does not
// turn, a control out of reach on a page, or no home at the end.
TEST(JourneyWindow, GuideByButtonsOrDragsToHome)
{
    for (const bool drags : {false, true}) {
        SCOPED_TRACE(drags ? "drags" : "buttons");
        TempDir dir;
        const Journey j = throughTheGuide(windowrun::shotsFolder(dir.path), drags);
        const windowrun::ProgramRun result = run(dir, j);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
        EXPECT_TRUE(windowrun::shotTaken(result, j.pictures.back(), "Home")) << result.out;
        for (const std::string &picture : j.pictures)
            EXPECT_EQ(windowrun::loadShot(picture).width, 375) << "the guide and home stand upright: " << picture;
    }
}

// Catches a photo that cannot be taken and found by taps, upright or in landscape: the take
// button never back, the new photo not first in the camera's library, a control out of reach on
// the way, or its browser showing no picture.
TEST(JourneyWindow, TakeAPhotoAndOpenItFromTheLibrary)
{
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE(o.name);
        TempDir dir;
        const Journey j = takeAndOpenAPhoto(windowrun::shotsFolder(dir.path), o);
        const windowrun::ProgramRun result = run(dir, j);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
        const std::string &browser = j.pictures.back();
        EXPECT_TRUE(windowrun::shotTaken(result, browser, "CameraMediaBrowser")) << result.out;
        const windowrun::Shot shot = windowrun::loadShot(browser);
        ASSERT_EQ(shot.width, o.landscape ? 667 : 375) << browser;
        // Between the bars, left of the spinner's place in the middle: a panorama is far from flat.
        EXPECT_GT(shot.spread(20, 100, shot.width / 2 - 40, shot.height - 120), 12) << "no picture in " << browser;
    }
}

// Catches, on a camera video downloaded into the album and played from the album's browser by
// taps, a player that does not play the clip to its end, a window left in landscape when it
// leaves an upright browser (the browser then refuses to turn upright), a browser not laid out
// for the window then or after the device's next turn, and a control out of reach on the way.
TEST(JourneyWindow, AlbumVideoPlaysToItsEndAndBack)
{
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE(o.name);
        TempDir dir;
        const Journey j = playAnAlbumVideo(windowrun::shotsFolder(dir.path), o);
        const windowrun::ProgramRun result = run(dir, j);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
        const std::string &playing = j.pictures[0], &after = j.pictures[1], &turned = j.pictures[2];
        EXPECT_TRUE(windowrun::shotTaken(result, playing, "VideoPlayer")) << result.out;
        EXPECT_TRUE(windowrun::shotTaken(result, after, "LocalMediaBrowser")) << result.out;
        EXPECT_TRUE(windowrun::shotTaken(result, turned, "LocalMediaBrowser")) << result.out;
        const windowrun::Shot a = windowrun::loadShot(playing), b = windowrun::loadShot(after),
                              c = windowrun::loadShot(turned);
        ASSERT_EQ(a.width, 667) << "the player shows in landscape: " << playing;
        EXPECT_GT(a.spread(150, 90, 520, 260), 12) << "no panorama in " << playing;
        EXPECT_EQ(b.width, o.landscape ? 667 : 375) << "leaving turns the window back to the device's way: " << after;
        EXPECT_GT(whitePixels(b, 0, b.height - 45, b.width, b.height), 200) << "no bottom bar at the window's bottom: "
                                                                            << after;
        // The browser turns to landscape with the device and stays there when it is held upright
        // again (it shows panoramas in landscape only).
        EXPECT_EQ(c.width, 667) << "the browser left in the wrong way after the device's turn: " << turned;
        EXPECT_GT(whitePixels(c, 560, 330, 667, 375), 40) << "the bottom bar does not reach the right end: " << turned;
    }
}

// Catches an album photo that cannot be exported by taps from its browser, upright or in
// landscape: a Share control that does not open the export screen, an export that never reaches
// the share sheet, or a control out of reach on the way; and the export screen, which stands
// upright only, shown in the landscape window of a turned browser (it must come upright, and the
// browser must be landscape again after it).
TEST(JourneyWindow, ExportAnAlbumPhotoToTheShareSheet)
{
    for (const Orientation &o : kOrientations) {
        SCOPED_TRACE(o.name);
        TempDir dir;
        const Journey j = exportAnAlbumPhoto(windowrun::shotsFolder(dir.path), o);
        const windowrun::ProgramRun result = run(dir, j);
        ASSERT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(auditsPassed(result.out), auditsAsked(j.script)) << result.out;
        EXPECT_TRUE(windowrun::shotTaken(result, j.pictures[0], "ConvertViewController")) << result.out;
        EXPECT_TRUE(windowrun::shotTaken(result, j.pictures[1], "ActivitysViewController")) << result.out;
        // The panorama fills the upright screen's upper part, down to 436.
        const windowrun::Shot shot = windowrun::loadShot(j.pictures[0]);
        ASSERT_EQ(shot.width, 375) << "the export screen stands upright: " << j.pictures[0];
        EXPECT_GT(shot.spread(40, 100, 335, 400), 12) << "no panorama in " << j.pictures[0];
        EXPECT_TRUE(windowrun::shotTaken(result, j.pictures[2], "LocalMediaBrowser")) << result.out;
        EXPECT_EQ(windowrun::loadShot(j.pictures[2]).width, o.landscape ? 667 : 375)
            << "the browser is not back the way it was: " << j.pictures[2];
    }
}
