// The window tests' runner: the tavrix360 program (TAVRIX360_BINARY) under Xvfb with a command
// line, and its screenshots decoded for a look at what the user sees.
#pragma once

#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace windowrun {

struct ProgramRun {
    int status = -1;  // -1 when the program could not be started
    std::string out;  // its standard output and error
};

// The shell lines that start an Xvfb of this run's own, run `program` on it with its standard
// output and error together, stop the server and end with the program's status. The server picks
// a free display itself and writes its number once it takes connections (-displayfd). xvfb-run's
// -a guessed one from the lock files instead, and runs started together (ctest -j) guessed the same
// ones: after ten lost guesses it ran the program on a display without its server, and its clean-up
// then failed to kill that server and made the status 1, whatever the program did. A server that
// does not start ends the run with status 98 and the server's own messages. `screen` is the
// server's screen, Xvfb's WIDTHxHEIGHTxDEPTH.
inline std::string underOwnXvfb(const std::string &program, const std::string &screen = "1024x768x24")
{
    return "d=$(mktemp -d) || exit 97\n"
           "mkfifo \"$d/display\" || { rm -rf \"$d\"; exit 97; }\n"
           "Xvfb -displayfd 3 -screen 0 " + screen + " -nolisten tcp 3>\"$d/display\" >\"$d/xvfb.log\" 2>&1 &\n"
           "x=$!\n"
           "trap 'kill $x 2>/dev/null; wait $x 2>/dev/null; rm -rf \"$d\"' EXIT\n"
           "trap 'exit 99' HUP INT TERM\n"
           "read n < \"$d/display\"\n"
           "if [ -z \"$n\" ]; then echo 'window test: Xvfb did not start:'; cat \"$d/xvfb.log\"; exit 98; fi\n"
           "DISPLAY=:$n " + program + " 2>&1\n";
}

// Runs the shell lines `program` (with its arguments) on an Xvfb of its own (underOwnXvfb).
inline ProgramRun runOnOwnXvfb(const std::string &program, const std::string &screen = "1024x768x24")
{
    ProgramRun run;
    std::FILE *pipe = ::popen(underOwnXvfb(program, screen).c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    run.status = ::pclose(pipe);
    return run;
}

// Runs tavrix360 with `args` under an Xvfb of its own; fails (never skips) without Xvfb.
// `environment` ("NAME=value ...", shell words) is set for that program alone, not for the test.
inline ProgramRun runUnderXvfb(const std::string &args, const std::string &environment = "")
{
    ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the GL driver's own allocations are not ours
    return runOnOwnXvfb((environment.empty() ? "" : "env " + environment + " ") + std::string(TAVRIX360_BINARY) + " " +
                        args);
}

// The guide's four pages passed by their buttons, each page waited for, ending on home: the head
// of the scripts that start there (nine lines).
inline constexpr char kPastGuide[] = "frames 3\n"
                                     "tap guide_next\nwait-still guide_page_2 20\ntap guide_next\nwait-still guide_page_3 20\n"
                                     "tap guide_next\nwait-still guide_page_4 20\ntap guide_next\nwait-top Home 20\n";

// Writes `script` to `dir`/`name` and runs tavrix360 on it, with `dir`/home as its home.
inline ProgramRun runScript(const std::filesystem::path &dir, const std::string &script,
                            const std::string &name = "script.txt")
{
    std::ofstream(dir / name) << script;
    return runUnderXvfb("--home " + (dir / "home").string() + " --script " + (dir / name).string());
}

// Whether the run took the screenshot `file` with the screen `top` on top.
inline bool shotTaken(const ProgramRun &run, const std::string &file, const std::string &top)
{
    return run.out.find("screenshot " + file + " top=" + top) != std::string::npos;
}

// The folder to keep a test's screenshots in: TAVRIX_WINDOW_SHOTS when set, else `dir`.
inline std::filesystem::path shotsFolder(const std::filesystem::path &dir)
{
    const char *keep = std::getenv("TAVRIX_WINDOW_SHOTS");
    return keep && *keep ? std::filesystem::path(keep) : dir;
}

// A screenshot as RGB rows; 0 x 0 when it could not be read.
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    // The standard deviation of the chosen channels' values inside a rectangle (cut to the
    // picture; 0 when nothing is left): a drawn panorama or thumbnail is far from flat.
    double spread(int x0, int y0, int x1, int y1, std::initializer_list<int> channels = {0, 1, 2}) const
    {
        double sum = 0, sq = 0;
        long n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x)
                for (int c : channels) {
                    const double v = rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
                    sum += v;
                    sq += v * v;
                    ++n;
                }
        if (n == 0)
            return 0;
        const double mean = sum / double(n);
        return std::sqrt(std::max(0.0, sq / double(n) - mean * mean));
    }
};

// Near-white pixels inside a rectangle (cut to the picture): button frames, icons and texts.
inline int whitePixels(const Shot &s, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(s.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(s.width, x1); ++x) {
            const unsigned char *p = &s.rgb[(static_cast<std::size_t>(y) * s.width + x) * 3];
            if (std::min({p[0], p[1], p[2]}) > 216)
                ++n;
        }
    return n;
}

inline Shot loadShot(const std::string &file)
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

}  // namespace windowrun
