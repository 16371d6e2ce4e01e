// Video export against FFmpeg's own command-line tool on one dual-fisheye clip (1920 x 960, 30 fps,
// AAC): ours is pano_transcode_video with the export queue's vector (decode, stitch by the warp
// map, x264, AAC, MP4); the anchor is the ffmpeg program with the v360 filter and the same encoder
// settings, run as a child process and timed from spawn to exit. Both sides get the same thread
// count (the core count, at most 8; ours shares it out among its stages); the two alternate over
// several rounds and the medians are compared. Quality 1 (the source rate, 10240k) is the headline;
// quality 0 (15 fps, 4096k) is printed too, with our stage split (each stage's busy time: the
// stages run on threads of their own, so they add up to more than the whole).
//
// A run is short and the machine is shared: other work, and the first touch of the memory x264
// takes for its frames (about 170 MB per encoder, on both sides), move single runs by a third or
// more. So the rounds are nine by default, and each side's fastest and slowest run and its median
// CPU time (all threads; the anchor's from its exit status) are printed beside the medians.
//
//   bench_video_export [--smoke] [--rounds N]   --smoke: a 1 s clip, one round (a ctest check);
//                                               --rounds: 5 at least, 9 by default
#include "bench_stats.h"

#include <export/transcode/pano_transcode.h>
#include "transcode/transcode_entry.h"

#include <mediagen/clip_writer.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Argv {
    std::vector<std::string> words;
    std::vector<char *> pointers;
    explicit Argv(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string &s : words)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
};

// The export queue's vector.
std::vector<std::string> oursWords(const std::string &in, const std::string &out, const std::string &t, int quality)
{
    std::vector<std::string> w = {"ffmpeg", "-d", "-ss", "00:00:00", "-t", t, "-i", in, "-profile:v", "main",
                                  "-preset", "superfast", "-b:v", quality == 0 ? "4096k" : "10240k",
                                  "-refs", "1", "-bf", "0"};
    if (quality == 0) {
        w.push_back("-r");
        w.push_back("15");
    }
    w.push_back(out);
    return w;
}

// The same export by the ffmpeg program.
std::vector<std::string> anchorWords(const std::string &in, const std::string &out, const std::string &t, int quality,
                                     int threads)
{
    const std::string n = std::to_string(threads);
    const std::string filter =
        std::string(quality == 0 ? "fps=15," : "") + "v360=dfisheye:e:ih_fov=190:iv_fov=190:w=1920:h=960";
    return {"ffmpeg", "-nostdin", "-y", "-filter_threads", n, "-threads", n, "-ss", "00:00:00", "-t", t, "-i", in,
            "-vf", filter, "-c:v", "libx264", "-profile:v", "main", "-preset", "superfast", "-b:v",
            quality == 0 ? "4096k" : "10240k", "-refs", "1", "-bf", "0", "-threads", n, "-c:a", "aac", out};
}

// One run's wall and CPU seconds (user and system, all threads).
struct RunTime {
    double wall = -1, cpu = 0;
};

// The anchor's run from spawn to exit; a negative wall time on failure.
RunTime runAnchor(const std::vector<std::string> &words)
{
    Argv argv(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int r = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return {};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double seconds = secondsSince(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    const auto toSeconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds, toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime)};
}

RunTime runOurs(const std::vector<std::string> &words, const std::vector<uint8_t> &mark)
{
    Argv argv(words);
    const double cpuStart = benchstats::cpuSeconds();
    const auto start = Clock::now();
    const int r = pano_transcode_video(int(words.size()), argv.pointers.data(), 0, 0, 0, mark.data(), int(mark.size()));
    const double seconds = secondsSince(start);
    if (r != 0)
        return {};
    return {seconds, benchstats::cpuSeconds() - cpuStart};
}

void printSide(int quality, const char *side, const std::vector<double> &wall, const std::vector<double> &cpu)
{
    std::printf("quality_%d_%s_fastest: %.3f s\n", quality, side, *std::min_element(wall.begin(), wall.end()));
    std::printf("quality_%d_%s_slowest: %.3f s\n", quality, side, *std::max_element(wall.begin(), wall.end()));
    std::printf("quality_%d_%s_cpu: %.3f s\n", quality, side, benchstats::median(cpu));
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    int rounds = 9;
    if (!benchstats::parseArgs(argc, argv, "bench_video_export", 5, &smoke, &rounds))
        return 2;
    if (smoke)
        rounds = 1;
    const int seconds = smoke ? 1 : 10;
    const std::string t = smoke ? "00:00:01" : "00:00:10";
    const int threads = int(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));

    const fs::path dir = fs::temp_directory_path() / ("bench_video_export_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string in = (dir / "in.mp4").string();
    mediagen::ClipSpec spec;
    spec.width = 1920;
    spec.height = 960;
    spec.frames = 30 * seconds;
    std::string error;
    if (!mediagen::writeClip(spec, in, &error)) {
        std::fprintf(stderr, "bench_video_export: cannot make the clip: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> all;
    {
        std::ifstream f(in, std::ios::binary);
        all.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    const std::vector<uint8_t> mark(all.end() - std::min<long>(long(all.size()), 8000), all.end());
    pano_transcode_set_threads(threads);
    benchstats::printRunStart(std::thread::hardware_concurrency(), rounds);
    std::printf("clip: 1920x960 dual-fisheye, %d s at 30 fps with AAC, %zu bytes\n", seconds, all.size());
    std::printf("threads: %d (cores: %u)\n", threads, std::thread::hardware_concurrency());

    double headline = 0;
    for (int quality : {0, 1}) {
        std::vector<double> ours, anchor, oursCpu, anchorCpu;
        pano::TranscodeStages stages;
        for (int round = 0; round < rounds; ++round) {
            const std::string outOurs = (dir / "ours.mp4").string();
            const std::string outAnchor = (dir / "anchor.mp4").string();
            fs::remove(outOurs);
            fs::remove(outAnchor);
            // Alternate which side goes first, so neither always meets a warm or a cold cache.
            for (int side = 0; side < 2; ++side) {
                if ((side + round) % 2 == 0) {
                    const RunTime run = runOurs(oursWords(in, outOurs, t, quality), mark);
                    if (run.wall < 0) {
                        std::fprintf(stderr, "bench_video_export: our export failed\n");
                        return 1;
                    }
                    ours.push_back(run.wall);
                    oursCpu.push_back(run.cpu);
                    const pano::TranscodeStages st = pano::lastTranscodeStages();
                    stages.decode += st.decode;
                    stages.stitch += st.stitch;
                    stages.encode += st.encode;
                    stages.mux += st.mux;
                    stages.encodeIdle += st.encodeIdle;
                } else {
                    const RunTime run = runAnchor(anchorWords(in, outAnchor, t, quality, threads));
                    if (run.wall < 0) {
                        std::fprintf(stderr, "bench_video_export: the ffmpeg anchor failed\n");
                        return 1;
                    }
                    anchor.push_back(run.wall);
                    anchorCpu.push_back(run.cpu);
                }
            }
        }
        const double o = benchstats::median(ours), a = benchstats::median(anchor);
        const double n = double(rounds);
        std::printf("quality_%d_ours: %.3f s\n", quality, o);
        std::printf("quality_%d_anchor: %.3f s\n", quality, a);
        std::printf("quality_%d_ours_decode: %.3f s\n", quality, stages.decode / n);
        std::printf("quality_%d_ours_stitch: %.3f s\n", quality, stages.stitch / n);
        std::printf("quality_%d_ours_encode: %.3f s\n", quality, stages.encode / n);
        std::printf("quality_%d_ours_mux: %.3f s\n", quality, stages.mux / n);
        std::printf("quality_%d_ours_encoder_idle: %.3f s\n", quality, stages.encodeIdle / n);
        printSide(quality, "ours", ours, oursCpu);
        printSide(quality, "anchor", anchor, anchorCpu);
        std::printf("quality_%d_ratio: %.3f\n", quality, o / a);
        if (quality == 1)
            headline = o / a;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    benchstats::printRunEnd(headline);
    return 0;
}
