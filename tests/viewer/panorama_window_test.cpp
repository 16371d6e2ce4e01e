// The renderer in the window, under Xvfb: the device menu's panorama check is reached, draws a
// panorama behind its buttons, changes picture with the view mode and goes back on "Back".
// Screenshots are decoded and looked at, not only taken.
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
    // The picture's models are built off the main thread: look several times, far apart in frames,
    // before the mode changes, so a loaded machine that draws late is not taken for one that never
    // draws.
    constexpr int kLooks = 12;
    auto look = [&](int i) { return (dir.path / ("look" + std::to_string(i) + ".png")).string(); };
    {
        std::ofstream out(script);
        out << "frames 5\nmenu Panorama\n";
        for (int i = 0; i < kLooks; ++i)
            out << "frames 40\nscreenshot " << look(i) << "\n";
        out << "screenshot " << ball << "\ntap modePlanet\nframes 5\n"
            << "screenshot " << planet << "\ntap back\nframes 20\nscreenshot " << back << "\n";
    }
    const windowrun::ProgramRun run = windowrun::runUnderXvfb("--home " + (dir.path / "home").string() + " --script " + script);
    const std::string &out = run.out;
    ASSERT_EQ(run.status, 0) << out;
    EXPECT_NE(out.find("top=PanoramaDemo"), std::string::npos) << out;

    windowrun::Shot a = windowrun::loadShot(ball), b = windowrun::loadShot(planet), c = windowrun::loadShot(back);
    ASSERT_GT(a.width, 100);
    ASSERT_EQ(a.width, b.width);
    // Between the bars the panorama varies smoothly (its red and blue: a flat screen does not);
    // the planet view shows another picture.
    const std::initializer_list<int> kRedBlue = {0, 2};
    int x0 = a.width / 8, x1 = a.width * 7 / 8, y0 = a.height / 4, y1 = a.height * 3 / 4;
    bool drawn = false;
    for (int i = 0; i < kLooks && !drawn; ++i) {
        windowrun::Shot shot = windowrun::loadShot(look(i));
        drawn = shot.width == a.width && shot.spread(x0, y0, x1, y1, kRedBlue) > 8.0;
    }
    EXPECT_TRUE(drawn) << "the panorama never appeared";
    EXPECT_GT(a.spread(x0, y0, x1, y1, kRedBlue), 8.0) << "the panorama did not stay";
    EXPECT_GT(b.spread(x0, y0, x1, y1, kRedBlue), 8.0);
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
