// Measuring helpers the benchmarks share: elapsed time, medians and percentiles, the process's
// CPU time and the machine's load average (reported with the figures: other work shares the cores).
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace benchstats {

inline double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The middle value; the mean of the two middle ones for an even count; 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The value at fraction `p` (0..1) of the sorted values, rounded to the nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The scheduler's own account of the process's CPU time (all threads), to the nanosecond.
inline double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The machine's one-minute load average; -1 when unknown.
inline double loadAverage()
{
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

// The longest of the values in `a` and `b` (neither empty).
inline double worstOf(const std::vector<double> &a, const std::vector<double> &b)
{
    return std::max(*std::max_element(a.begin(), a.end()), *std::max_element(b.begin(), b.end()));
}

// The medians of the longest main-thread frame while a screen opened and while it scrolled.
inline void printStallMedians(const std::vector<double> &open, const std::vector<double> &scroll)
{
    std::printf("ours_open_max_main_thread_stall: %.1f ms\n", median(open));
    std::printf("ours_scroll_max_main_thread_stall: %.1f ms\n", median(scroll));
}

// The command line every benchmark takes: --smoke, --rounds N (kept within minRounds..100) and, where
// `files` is given, --files N (0..100000). Anything else prints the usage line and gives false.
inline bool parseArgs(int argc, char **argv, const char *name, int minRounds, bool *smoke, int *rounds,
                      unsigned *files = nullptr)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            *smoke = true;
        } else if (arg == "--rounds" && i + 1 < argc) {
            *rounds = std::clamp(std::atoi(argv[++i]), minRounds, 100);
        } else if (files && arg == "--files" && i + 1 < argc) {
            *files = unsigned(std::clamp(std::atoi(argv[++i]), 0, 100000));
        } else {
            std::fprintf(stderr, "usage: %s [--smoke] [--rounds N]%s\n", name, files ? " [--files N]" : "");
            return false;
        }
    }
    return true;
}

// The lines that open every report: the cores, the rounds and the load when the run starts.
inline void printRunStart(unsigned cores, int rounds)
{
    std::printf("cores: %u\n", cores);
    std::printf("rounds: %d\n", rounds);
    std::printf("load_average_start: %.2f\n", loadAverage());
}

// The lines that close every report: the load when the run ends, then the benchmark's ratio.
inline void printRunEnd(double ratio)
{
    std::printf("load_average_end: %.2f\n", loadAverage());
    std::printf("ratio: %.3f\n", ratio);
}

}  // namespace benchstats
