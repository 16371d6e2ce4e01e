// The renderer in the window, under Xvfb with the demo camera: a camera photo opened in its
// browser is drawn as a panorama behind the bars, changes picture with the view mode and goes
// back on "Back". Screenshots are decoded and looked at, not only taken.
#include "main/window_run.h"
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

// Catches a panorama that never reaches the window (painted over by the widgets, not stepped,
// drawn outside its area) or that ignores the mode buttons.
TEST(PanoramaWindow, ReachedDrawnAndLeft)
{
    TempDir dir;
    std::string ball = (dir.path / "ball.png").string(), planet = (dir.path / "planet.png").string();
    std::string back = (dir.path / "back.png").string();
    std::string script = (dir.path / "script.txt").string();
    std::ofstream(script) << "frames 3\n"
                             "tap guide_next\nframes 2\ntap guide_next\nframes 2\ntap guide_next\nframes 2\n"
                             "tap guide_next\nframes 3\nexpect-top Home\n"
                             "tap home_camera\nwait-top DevicePreview 30\nwait-idle preview_loading 30\nframes 5\n"
                             "tap preview_library\nwait-top MediaLibraryController 20\nwait-view MediaCell.0.2 120\n"
                             "tap MediaCell.0.2\nwait-top CameraMediaBrowser 20\nwait-idle browser_indicator 30\n"
                             "wait-picture CameraMediaBrowser 30\nframes 10\n"
                             "screenshot " << ball << "\ntap browser_mode_planet\nframes 5\n"
                             "screenshot " << planet << "\ntap browser_back\nwait-top MediaLibraryController 20\n"
                             "frames 5\nscreenshot " << back << "\n";
    const windowrun::ProgramRun run = windowrun::runUnderXvfb("--home " + (dir.path / "home").string() + " --script " + script);
    const std::string &out = run.out;
    ASSERT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("screenshot " + ball + " top=CameraMediaBrowser"), std::string::npos) << out;
    EXPECT_NE(out.find("screenshot " + back + " top=MediaLibraryController"), std::string::npos) << out;

    windowrun::Shot a = windowrun::loadShot(ball), b = windowrun::loadShot(planet), c = windowrun::loadShot(back);
    ASSERT_GT(a.width, 100);
    ASSERT_EQ(a.width, b.width);
    // Between the bars the panorama varies smoothly (its red and blue: a flat screen does not);
    // the planet view shows another picture.
    const std::initializer_list<int> kRedBlue = {0, 2};
    int x0 = a.width / 8, x1 = a.width * 7 / 8, y0 = a.height / 4, y1 = a.height * 3 / 4;
    EXPECT_GT(a.spread(x0, y0, x1, y1, kRedBlue), 8.0) << "no panorama in " << ball;
    EXPECT_GT(b.spread(x0, y0, x1, y1, kRedBlue), 8.0) << "no panorama in " << planet;
    double diff = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        diff += std::abs(int(a.rgb[i]) - int(b.rgb[i]));
    EXPECT_GT(diff / a.rgb.size(), 5.0);
    // Back: the panorama screen is gone from the top.
    ASSERT_EQ(c.width, a.width);
    double gone = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        gone += std::abs(int(a.rgb[i]) - int(c.rgb[i]));
    EXPECT_GT(gone / a.rgb.size(), 5.0);
}
