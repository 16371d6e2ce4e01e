// What the user sees of a control's state under Xvfb: switches that are on look on.
#include "main/window_clip.h"
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <mediagen/clip_writer.h>
#include <mediagen/container_writer.h>
#include <mediagen/demo_scene.h>
#include <mediagen/record_builder.h>
#include <platform/image/codec.h>
#include <pano/warp_map.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using windowrun::kPastGuide;

// How much bluer than red a rectangle is on average: a lit switch is far bluer than the
// panorama or bar beside it.
double blueness(const windowrun::Shot &shot, int x0, int y0, int x1, int y1)
{
    double sum = 0;
    long n = 0;
    for (int y = std::max(0, y0); y < std::min(shot.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(shot.width, x1); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
            sum += double(shot.rgb[at + 2]) - double(shot.rgb[at]);
            ++n;
        }
    return n ? sum / double(n) : 0;
}

// A dual-lens photo of the demo scene (sky above, ground below, lettered boards on the horizon)
// with its record, as the camera writes it; empty when it could not be written.
std::string writeScenePhoto(const std::filesystem::path &dir)
{
    const PanoCalibration cal = mediagen::defaultCalibration();
    const int w = 1440, h = 720;
    const mediagen::Bytes rgba = mediagen::renderDualFisheye(cal, w, h, PANO_PIXEL_RGBA,
                                                             mediagen::FactorLayout::HorizonAxis,
                                                             mediagen::demoScene(PANO_PIXEL_RGBA));
    platform::Image image(w, h);
    image.pixels.assign(rgba.begin(), rgba.end());
    mediagen::RecordSpec spec;
    spec.lensData = mediagen::lensDataBytes(cal);
    const std::string path = (dir / "scene.jpg").string();
    if (!mediagen::writeFile(path, mediagen::insertExif(platform::encodeJpeg(image, 90), mediagen::buildRecord(spec))))
        return {};
    return path;
}

}  // namespace

// Catches switches drawn the same on and off: the live view's upside-down and gyro switches
// and the library's "Select all", each lit once on and not before.
TEST(LookWindow, SwitchesLightUpWhenOn)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string liveOff = (shots / "switches_live_off.png").string(),
                      liveOn = (shots / "switches_live_on.png").string(),
                      allOff = (shots / "switches_all_off.png").string(),
                      allOn = (shots / "switches_all_on.png").string();
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\n"
                               "wait-picture DevicePreview 120\nframes 3\nscreenshot " + liveOff + "\n"
                               "tap preview_upside\nframes 2\ntap preview_gyro\nframes 3\nscreenshot " + liveOn + "\n"
                               "tap preview_upside\nframes 2\ntap preview_gyro\nframes 3\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                               "tap library_edit\nwait-still library_edit_tools 20\nscreenshot " + allOff + "\n"
                               "tap library_select_all\nframes 3\nexpect-text library_count 6/6\nscreenshot " + allOn + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;

    // A strip inside each switch's left edge, clear of its picture or title: the live view's
    // gyro spans 243-287 and upside-down 287-331 (rows 20-64), "Select all" 281-371 (24-60).
    struct Switch {
        std::string off, on, what;
        int x0, y0, x1, y1;
    };
    const Switch switches[] = {
        {liveOff, liveOn, "gyro", 246, 32, 252, 52},
        {liveOff, liveOn, "upside-down", 290, 32, 296, 52},
        {allOff, allOn, "Select all", 284, 34, 292, 50},
    };
    for (const Switch &s : switches) {
        const windowrun::Shot off = windowrun::loadShot(s.off), on = windowrun::loadShot(s.on);
        ASSERT_EQ(on.width, 375) << s.on;
        EXPECT_LT(blueness(off, s.x0, s.y0, s.x1, s.y1), 90) << s.what << " looks on while off: " << s.off;
        EXPECT_GT(blueness(on, s.x0, s.y0, s.x1, s.y1), 130) << s.what << " looks off while on: " << s.on;
    }
}

// Catches the album browser's Enhance switch drawn the same on and off: on a photo it is lit once
// the enhanced picture is shown, and not before.
TEST(LookWindow, EnhanceLightsUpWhenOn)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string off = (shots / "enhance_off.png").string(), on = (shots / "enhance_on.png").string();
    const std::string photo = writeScenePhoto(dir.path);
    ASSERT_FALSE(photo.empty());
    const std::string script = std::string(kPastGuide) + "convert " + photo +
                               "\nwait-top ConvertViewController 30\ntap back\nwait-top Home 20\n"
                               "wait-view MediaCell.0.0 30\ntap MediaCell.0.0\nwait-top LocalMediaBrowser 20\n"
                               "wait-idle browser_indicator 30\nwait-picture LocalMediaBrowser 120\n"
                               "wait-still browser_enhance 20\nscreenshot " + off + "\n"
                               "tap browser_enhance\nwait-on browser_enhance 60\nwait-still browser_enhance 20\n"
                               "screenshot " + on + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    // A strip along the top of the switch (155-223 across, rows 26-58), clear of its title.
    const windowrun::Shot offShot = windowrun::loadShot(off), onShot = windowrun::loadShot(on);
    ASSERT_EQ(onShot.width, 375) << on;
    EXPECT_LT(blueness(offShot, 162, 28, 216, 34), 90) << "Enhance looks on while off: " << off;
    EXPECT_GT(blueness(onShot, 162, 28, 216, 34), 130) << "Enhance looks off while on: " << on;
}

// Catches an export preview that ignores the rotation choice: with 180 degrees chosen the sky the
// preview showed above the horizon lies below it, as in the panorama the export writes; back at
// 0 degrees it is above again.
TEST(LookWindow, ExportPreviewTurnsWithTheRotation)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string upright = (shots / "export_rotation_0.png").string(),
                      quarter = (shots / "export_rotation_90.png").string(),
                      turned = (shots / "export_rotation_180.png").string(),
                      back = (shots / "export_rotation_back.png").string();
    const std::string photo = writeScenePhoto(dir.path);
    ASSERT_FALSE(photo.empty());
    const std::string script = std::string(kPastGuide) + "convert " + photo +
                               "\nwait-top ConvertViewController 30\nwait-picture ConvertViewController 120\n"
                               "wait-idle loadingBar 60\nframes 2\nscreenshot " + upright + "\n"
                               "tap rotationSegment.1\nframes 2\nscreenshot " + quarter + "\n"
                               "tap rotationSegment.2\nframes 2\nscreenshot " + turned + "\n"
                               "tap rotationSegment.0\nframes 2\nscreenshot " + back + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    // The panorama spans rows 22 to 436: sky is far bluer than the green ground.
    auto skyAbove = [](const std::string &file) {
        const windowrun::Shot shot = windowrun::loadShot(file);
        EXPECT_EQ(shot.width, 375) << file;
        return blueness(shot, 40, 60, 335, 160) - blueness(shot, 40, 300, 335, 420);
    };
    EXPECT_GT(skyAbove(upright), 40) << "no sky above the ground at 0 degrees: " << upright;
    EXPECT_LT(skyAbove(turned), -40) << "the sky is not below the ground at 180 degrees: " << turned;
    EXPECT_GT(skyAbove(back), 40) << "the panorama did not turn back at 0 degrees: " << back;
}

// Catches trim thumbs that did not follow a held mouse (the window read the pointer's global
// position, which the X server did not move during the drag), leaving the trim labels at the
// clip's ends: dragging each thumb through the window's own mouse events moves its label.
TEST(LookWindow, TrimLabelsFollowTheThumbs)
{
    TempDir dir;
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 150, &error)) << error;  // five seconds
    // The track runs about 55 points a second: 100 points left ends near 3.2 s, 60 right starts
    // near 1.1 s.
    const std::string script = std::string(kPastGuide) + "convert " + clip +
                               "\nwait-top ConvertViewController 30\nwait-picture ConvertViewController 120\n"
                               "expect-text startTime 00:00:00\nexpect-text endTime 00:00:05\n"
                               "drag vxSlider.right -100 0\nframes 3\nexpect-text endTime 00:00:03\n"
                               "drag vxSlider.left 60 0\nframes 3\nexpect-text startTime 00:00:01\n"
                               "expect-text endTime 00:00:03\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    EXPECT_EQ(run.status, 0) << run.out;
}

// Catches a resized window that kept the screen at 375 x 667 in its corner: at 750 x 700 the
// screen is scaled to the height and centred, with black bands at the sides, and the mouse
// reaches its controls where they are drawn (a drag moves the trim thumb as far as before).
TEST(LookWindow, ResizedWindowScalesTheScreen)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string home = (shots / "resized_home.png").string();
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 150, &error)) << error;  // five seconds
    const std::string script = std::string(kPastGuide) + "resize 750 700\nframes 3\nscreenshot " + home +
                               "\naudit\nconvert " + clip +
                               "\nwait-top ConvertViewController 30\nwait-picture ConvertViewController 120\naudit\n"
                               "drag vxSlider.right -100 0\nframes 3\nexpect-text endTime 00:00:03\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot shot = windowrun::loadShot(home);
    ASSERT_EQ(shot.width, 750) << home;
    ASSERT_EQ(shot.height, 700) << home;
    // Scale 700 / 667: the screen spans about 178 to 572 across.
    auto mean = [&](int x0, int y0, int x1, int y1) {
        double sum = 0;
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum += shot.rgb[(static_cast<std::size_t>(y) * shot.width + x) * 3 + c];
        return n ? sum / double(3 * n) : 0.0;
    };
    EXPECT_LT(mean(0, 100, 170, 690), 3) << "no band left of the screen: " << home;
    EXPECT_LT(mean(580, 100, 750, 690), 3) << "no band right of the screen: " << home;
    EXPECT_GT(mean(190, 100, 560, 690), 40) << "the screen does not fill the window's height: " << home;
}

// Catches the export screen's panorama drawn black behind the share sheet that the export opens
// over it.
TEST(LookWindow, PanoramaShowsBehindTheShareSheet)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string sheet = (shots / "share_over_export.png").string();
    const std::string clip = (dir.path / "clip.mp4").string();
    std::string error;
    ASSERT_TRUE(windowrun::writeSmallClip(clip, 30, &error)) << error;
    const std::string script = std::string(kPastGuide) + "convert " + clip +
                               "\nwait-top ConvertViewController 30\nwait-picture ConvertViewController 120\n"
                               "tap convert\nwait-top ActivitysViewController 120\nwait-still ActivitysViewController 20\nscreenshot " + sheet + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    const windowrun::Shot shot = windowrun::loadShot(sheet);
    ASSERT_EQ(shot.width, 375) << sheet;
    EXPECT_GT(shot.spread(60, 120, 320, 380), 12) << "no panorama behind the share sheet: " << sheet;
}

// Catches guide pages that a sideways drag did not turn: to the left turns to the next page, to
// the right back; a vertical or short drag, or a drag to the right on the first page, keeps it.
TEST(LookWindow, GuidePagesTurnOnASidewaysDrag)
{
    TempDir dir;
    const std::string script = "frames 3\nexpect-view guide_page_1\naudit\n"
                               "drag guide_swipe 150 0\nframes 20\nexpect-view guide_page_1\n"
                               "drag guide_swipe 0 -150\nframes 20\nexpect-view guide_page_1\n"
                               "drag guide_swipe -20 0\nframes 20\nexpect-view guide_page_1\n"
                               "drag guide_swipe -150 0\nwait-view guide_page_2 20\n"
                               "drag guide_swipe -150 0\nwait-view guide_page_3 20\n"
                               "drag guide_swipe 150 0\nwait-view guide_page_2 20\naudit\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    EXPECT_EQ(run.status, 0) << run.out;
}

namespace {

// Sharp sideways changes of brightness inside a rectangle: text and line drawings have many,
// a plain picture with a few soft shapes hardly any.
int sharpEdges(const windowrun::Shot &shot, int x0, int y0, int x1, int y1)
{
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x + 1 < x1; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * shot.width + x) * 3;
            const int here = shot.rgb[at] + shot.rgb[at + 1] + shot.rgb[at + 2];
            const int next = shot.rgb[at + 3] + shot.rgb[at + 4] + shot.rgb[at + 5];
            if (std::abs(here - next) > 240)
                ++count;
        }
    return count;
}

}  // namespace

// Catches guide pages that all showed the same placeholder rectangle without a word: each
// page's picture has its text at the top and a line drawing below.
TEST(LookWindow, GuidePagesEachTeachAStep)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    std::string script = "frames 3\n";
    std::vector<std::string> pages;
    for (int i = 1; i <= 4; ++i) {
        pages.push_back((shots / ("guide_page_" + std::to_string(i) + ".png")).string());
        // The page at rest: a page caught while it slides in shows parts of two.
        script += "wait-still guide_page_" + std::to_string(i) + " 20\nscreenshot " + pages.back() + "\n";
        if (i < 4)
            script += "tap guide_next\n";
    }
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("no picture"), std::string::npos) << run.out;
    for (const std::string &page : pages) {
        const windowrun::Shot shot = windowrun::loadShot(page);
        ASSERT_EQ(shot.width, 375) << page;
        EXPECT_GT(sharpEdges(shot, 10, 60, 365, 160), 300) << "no title or text on " << page;
        EXPECT_GT(sharpEdges(shot, 10, 280, 365, 540), 100) << "no drawing on " << page;
    }
}

// Catches a photo in the browsers that a drag from the middle of the screen did not turn: the
// stopped spinner kept over the middle took the press as a control's, so the panorama only turned
// for drags begun elsewhere. The camera's browser and the album's, each dragged from its centre.
TEST(LookWindow, BrowserPhotoTurnsByADragFromTheMiddle)
{
    TempDir dir;
    const std::filesystem::path shots = windowrun::shotsFolder(dir.path);
    const std::string photo = writeScenePhoto(dir.path);
    ASSERT_FALSE(photo.empty());
    struct Browser {
        std::string name, open, top;
    };
    const Browser browsers[] = {
        {"camera",
         "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\n"
         "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\ntap MediaCell.0.2\n",
         "CameraMediaBrowser"},
        {"album",
         "convert " + photo + "\nwait-top ConvertViewController 30\ntap back\nwait-top Home 20\n"
         "wait-view MediaCell.0.0 30\ntap MediaCell.0.0\n",
         "LocalMediaBrowser"},
    };
    for (const Browser &b : browsers) {
        SCOPED_TRACE(b.name);
        const std::string before = (shots / ("browser_drag_" + b.name + "_before.png")).string(),
                          after = (shots / ("browser_drag_" + b.name + "_after.png")).string();
        const std::string script = std::string(kPastGuide) + b.open + "wait-top " + b.top +
                                   " 20\nwait-idle browser_indicator 60\nwait-picture " + b.top +
                                   " 120\nframes 3\nscreenshot " + before + "\ndrag glView 0 150\nframes 3\nscreenshot " +
                                   after + "\n";
        const std::filesystem::path runDir = dir.path / b.name;  // a home of its own
        std::filesystem::create_directories(runDir);
        const windowrun::ProgramRun run = windowrun::runScript(runDir, script);
        ASSERT_EQ(run.status, 0) << run.out;
        const windowrun::Shot first = windowrun::loadShot(before), second = windowrun::loadShot(after);
        ASSERT_EQ(first.width, 375) << before;
        ASSERT_EQ(second.width, 375) << after;
        // The panorama between the bars (rows 70 to 600): a turned view changes most of it.
        long changed = 0, all = 0;
        for (int y = 70; y < 600; ++y)
            for (int x = 0; x < 375; ++x, ++all) {
                const std::size_t at = (static_cast<std::size_t>(y) * 375 + x) * 3;
                int d = 0;
                for (int c = 0; c < 3; ++c)
                    d = std::max(d, std::abs(int(first.rgb[at + c]) - int(second.rgb[at + c])));
                changed += d > 24;
            }
        EXPECT_GT(changed, all / 10) << "the drag from the middle did not turn the panorama: " << before << " "
                                     << after;
    }
}

// Catches the home screen showing through the live view while the camera's screens slide back
// from the library to it: the live view's panorama is not drawn during a slide, and the screen
// the camera's screens were opened over was drawn beneath them, its teal where the picture goes.
TEST(LookWindow, SlideBackToTheLiveViewShowsNoHomeBehindIt)
{
    TempDir dir;
    const std::string shot = (windowrun::shotsFolder(dir.path) / "slide_back_to_live.png").string();
    const std::string script = std::string(kPastGuide) +
                               "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\n"
                               "tap preview_library\nwait-top MediaLibraryController 20\nwait-still library_edit 20\n"
                               "tap library_back\nwait-top DevicePreview 20\nframes 2\nscreenshot " + shot + "\n";
    const windowrun::ProgramRun run = windowrun::runScript(dir.path, script);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(windowrun::shotTaken(run, shot, "DevicePreview")) << run.out;
    const windowrun::Shot s = windowrun::loadShot(shot);
    ASSERT_EQ(s.width, 375) << shot;
    int teal = 0;  // home's background: green and blue well above red
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const unsigned char *p = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            teal += p[0] < 70 && p[1] > 90 && p[2] > 100 && p[1] - p[0] > 50;
        }
    EXPECT_LT(teal, 200) << "home shows through the sliding live view in " << shot;
}
