// The renderer in the window, under Xvfb: the device menu's panorama check is reached, draws a
// panorama behind its buttons, changes picture with the view mode and goes back on "Back".
// Screenshots are decoded and looked at, not only taken.
#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include <stb_image.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    // Spread of the red and blue channels over a box: a panorama varies, a flat screen does not.
    double spread(int x0, int y0, int x1, int y1) const
    {
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int c : {0, 2}) {
                    double v = rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
                    sum += v, sq += v * v, ++n;
                }
        double mean = sum / n;
        return std::sqrt(std::max(0.0, sq / n - mean * mean));
    }
};

Shot load(const std::string &file)
{
    Shot s;
    int n = 0;
    unsigned char *data = stbi_load(file.c_str(), &s.width, &s.height, &n, 3);
    if (data) {
        s.rgb.assign(data, data + static_cast<std::size_t>(s.width) * s.height * 3);
        stbi_image_free(data);
    }
    return s;
}

}  // namespace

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
    std::string command = "xvfb-run -a -s '-screen 0 1024x768x24' " + std::string(TAVRIX360_BINARY) + " --home " +
                          (dir.path / "home").string() + " --script " + script + " 2>&1";
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the GL driver's own allocations are not ours
    std::FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << out;
    EXPECT_NE(out.find("top=PanoramaDemo"), std::string::npos) << out;

    Shot a = load(ball), b = load(planet), c = load(back);
    ASSERT_GT(a.width, 100);
    ASSERT_EQ(a.width, b.width);
    // Between the bars the panorama varies smoothly; the planet view shows another picture.
    int x0 = a.width / 8, x1 = a.width * 7 / 8, y0 = a.height / 4, y1 = a.height * 3 / 4;
    bool drawn = false;
    for (int i = 0; i < kLooks && !drawn; ++i) {
        Shot shot = load(look(i));
        drawn = shot.width == a.width && shot.spread(x0, y0, x1, y1) > 8.0;
    }
    EXPECT_TRUE(drawn) << "the panorama never appeared";
    EXPECT_GT(a.spread(x0, y0, x1, y1), 8.0) << "the panorama did not stay";
    EXPECT_GT(b.spread(x0, y0, x1, y1), 8.0);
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
