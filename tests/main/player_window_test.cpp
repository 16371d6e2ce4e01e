// The local video player in the window under Xvfb: a generated dual-lens clip becomes an album
// item (the script's convert command selects it, as the album's browser does), the player opens
// on it, turns the upright window to landscape, draws the video and follows the slider; leaving
// turns the window back.
#include "main/window_clip.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <platform/flow.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The column of the slider's thumb (the whitest run on the track's row).
int thumbColumn(const windowrun::Shot &s, int row, int x0, int x1)
{
    int best = -1, bestValue = -1;
    for (int x = x0; x < std::min(x1, s.width); ++x) {
        const unsigned char *p = &s.rgb[(std::size_t(row) * s.width + x) * 3];
        const int value = std::min({p[0], p[1], p[2]});
        if (value > bestValue) {
            bestValue = value;
            best = x;
        }
    }
    return best;
}

// From the guide through the demo camera's live view and library to its panorama clip, the
// sixth cell of the first day, open in the camera's browser.
const std::string kToCameraClip = std::string(windowrun::kPastGuide) +
                                  "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                                  "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.5 120\n"
                                  "tap MediaCell.0.5\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n";

}  // namespace

// Catches a local player that cannot be reached in the window, draws nothing or in the wrong
// shape on an upright window, a slider that does not move, and a window left turned after it.
TEST(PlayerWindow, AlbumVideoPlaysUnderXvfb)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 150, &error)) << error;

    const std::string playing = (shots / "local_player.png").string();
    const std::string slid = (shots / "local_player_slid.png").string();
    const std::string after = (shots / "local_player_after.png").string();
    const std::string script = "frames 3\nconvert " + clip + "\nwait-top ConvertViewController 30\nframes 10\n"
                               "tap back\nwait-top UserGuide 30\nopen Main VideoPlayer\nwait-top VideoPlayer 30\n"
                               "wait-picture VideoPlayer 120\nframes 2\n"
                               "screenshot " + playing + "\ntap playSlider\nframes 10\nscreenshot " + slid + "\n"
                               "tap back\nwait-top UserGuide 30\nframes 5\nscreenshot " + after + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script, "script.txt");
    const std::string &out = run.out;
    ASSERT_EQ(run.status, 0) << out;
    EXPECT_TRUE(windowrun::shotTaken(run, playing, "VideoPlayer")) << out;

    const windowrun::Shot a = windowrun::loadShot(playing), b = windowrun::loadShot(slid), c = windowrun::loadShot(after);
    ASSERT_EQ(a.width, 667) << "the player shows in landscape";
    ASSERT_EQ(a.height, 375);
    EXPECT_GT(a.spread(150, 90, 520, 260), 12) << "no panorama in " << playing;
    // The slider's track runs along y = 375 - 96 + 24 from x = 76 + 10.
    const int row = 375 - 96 + 24;
    const int before = thumbColumn(a, row, 80, 570), moved = thumbColumn(b, row, 80, 570);
    EXPECT_GT(moved, before + 40) << "the slider did not move to the middle";
    EXPECT_NEAR(moved, 76 + (667 - 180) / 2, 30);
    EXPECT_EQ(c.width, 375) << "leaving turns the window upright again";
}

// Catches a seek lost when the mouse that dragged the thumb is let go a little off the thin
// track (here 30 points below its middle): the player neither moved to the thumb's place nor took
// the slider back, which stood still from then on while the video played. Let go within the
// controls' touch slop, the drag seeks, and the slider follows the playing video again.
TEST(PlayerWindow, SliderLetGoBesideTheTrackSeeks)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 300, &error)) << error;

    const std::string dragged = (shots / "slider_let_go.png").string();
    const std::string played = (shots / "slider_played_on.png").string();
    const std::string script = "frames 3\nconvert " + clip + "\nwait-top ConvertViewController 30\nframes 10\n"
                               "tap back\nwait-top UserGuide 30\nopen Main VideoPlayer\nwait-top VideoPlayer 30\n"
                               "wait-picture VideoPlayer 120\ntap playpause\nexpect-text playpause Play\n"
                               "drag playSlider 100 30\nframes 10\nscreenshot " + dragged + "\n"
                               "tap playpause\nexpect-text playpause Pause\nhold 2\nframes 2\nscreenshot " + played + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot a = windowrun::loadShot(dragged), b = windowrun::loadShot(played);
    ASSERT_EQ(a.width, 667);
    const int row = 375 - 96 + 24;
    const int let = thumbColumn(a, row, 80, 570), later = thumbColumn(b, row, 80, 570);
    EXPECT_GT(let, 76 + (667 - 180) / 2 + 40) << "the thumb did not follow the drag: " << dragged;
    EXPECT_GT(later, let + 15) << "the slider stood still while the video played: " << played;
}

// Catches a camera player that cannot be reached from the demo camera's library, or that shows
// only its spinner or a black screen instead of the streamed panorama; and, Xvfb having no sound
// device, pictures that freeze halfway because nobody takes the clip's sound: the whole clip must
// play, after which the player leaves by itself.
TEST(PlayerWindow, CameraPanoramaVideoPlaysUnderXvfb)
{
    TempDir dir;
    const fs::path shots = windowrun::shotsFolder(dir.path);
    // The demo card's panorama clip is the oldest file of its day: the sixth cell of the first day.
    std::string script = std::string(kToCameraClip) + "frames 10\ntap browser_play\nwait-top RemoteVideoPlayer 20\nframes 10\n"
                         "wait-picture RemoteVideoPlayer 120\n";
    // The spinner turns while the camera library fills its cache; the script waits for the first
    // picture (decoded in real time, however fast the frames run), then looks several times while
    // the clip plays in real time, and waits for the player to leave at the clip's end.
    constexpr int kLooks = 8;
    std::vector<std::string> looks;
    for (int i = 0; i < kLooks; ++i) {
        looks.push_back((shots / ("camera_player_" + std::to_string(i) + ".png")).string());
        script += "frames 10\nscreenshot " + looks.back() + "\n";
    }
    script += "wait-top CameraMediaBrowser 120\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script, "camera_player.txt");
    const std::string &out = run.out;
    ASSERT_EQ(run.status, 0) << "the clip did not play to its end, or the player did not leave then:\n" << out;
    EXPECT_TRUE(windowrun::shotTaken(run, looks[0], "RemoteVideoPlayer")) << out;
    int first = -1, onPlayer = 0;
    // The program's output keeps the order of events: a look printed after the clip's end was
    // taken while the player stopped and slid away, which shows no panorama.
    const std::size_t ended = out.find(platform::transitionLine("remote playback flow", "playing", "ending"));
    for (int i = 0; i < kLooks; ++i) {
        // The clip plays in real time while the looks run as fast as the machine draws: the
        // player may have ended before the last ones.
        if (!windowrun::shotTaken(run, looks[i], "RemoteVideoPlayer"))
            break;
        if (const std::size_t at = out.find("screenshot " + looks[i]); ended != std::string::npos && at > ended)
            break;
        ++onPlayer;
        const windowrun::Shot s = windowrun::loadShot(looks[i]);
        ASSERT_GT(s.width, 0) << looks[i];
        // Between the bars, left of the spinner in the middle: a panorama is far from flat.
        const bool panorama = s.spread(20, 100, s.width / 2 - 40, s.height - 120) > 12;
        if (first < 0 && panorama)
            first = i;
        if (first >= 0) {
            EXPECT_TRUE(panorama) << "the panorama did not stay: " << looks[i];
        }
    }
    ASSERT_GE(first, 0) << "no panorama in any of the " << onPlayer << " looks at the player, from " << looks[0];
}
