// Users' journeys through the window under Xvfb, by taps at the drawn controls, every step
// followed by an `audit` (every control on top inside the window and reached by a tap at its
// centre): each upright and, where its screens turn, in landscape too. Xvfb has no sound device.
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <mediagen/clip_writer.h>

#include <gtest/gtest.h>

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
        j.step("menu Rotate\nframes 10\n");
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
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.0 60\nframes 30\n");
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
    j.step("tap library_local_tab\nframes 20\n");
    j.shot("album_" + std::to_string(count));
    j.step("tap library_edit\nwait-view library_edit_tools 20\nexpect-text library_count 0/" + std::to_string(count) +
           "\n");
    j.step("tap library_edit_cancel\nwait-view library_edit 20\ntap library_camera_tab\nframes 20\n");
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
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 60\n");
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
    j.step("menu Rotate\nframes 10\nexpect-top " + top + "\n");
    j.shot(name + "_browser_landscape");
    j.step("tap browser_next\nframes 5\nwait-idle browser_indicator 30\nexpect-top " + top + "\n");
    j.shot(name + "_browser_next");
    j.step("menu Rotate\nframes 10\nexpect-top " + top + "\n");
    j.shot(name + "_browser_held");
    j.step("tap browser_back\nwait-top MediaLibraryController 20\nwait-still library_edit 20\n");
    j.shot(name + "_library_landscape");
    j.step("menu Rotate\nframes 10\nwait-still library_edit 20\n");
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
    j.step("tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 60\n");
    j.step("tap MediaCell.0.2\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n");
    j.step("tap browser_download\nwait-button Download 20\n");
    j.step("press Download\nwait-button OK 240\n");
    j.step("press OK\nframes 5\n");
    turnTheBrowser(j, "CameraMediaBrowser", "camera");
    j.step("tap library_local_tab\nwait-view MediaCell.0.0 30\nframes 20\n");
    j.step("tap MediaCell.0.0\nwait-top LocalMediaBrowser 20\nwait-idle browser_indicator 30\n");
    turnTheBrowser(j, "LocalMediaBrowser", "album");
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
        mediagen::ClipSpec spec;
        spec.width = 960;
        spec.height = 480;
        spec.frames = 30;
        const std::string clip = (dir.path / "clip.mp4").string();
        std::string error;
        ASSERT_TRUE(mediagen::writeClip(spec, clip, &error)) << error;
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
