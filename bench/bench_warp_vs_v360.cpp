// Warp speed against FFmpeg's v360 filter (libavfilter, in process): the same rendered
// dual-fisheye YUV 4:2:0 frame (fov 190) to an equirectangular frame of the same size, at one
// thread and at the core count (at most 8). Map creation (on the same thread count) and v360's
// first frame (which builds its maps) are printed apart and excluded from the per-frame figures;
// the two sides alternate frame by frame (which goes first alternates too) and each reports its
// median time per frame.
//   bench_warp_vs_v360 [--frames N] [--smoke]
// Prints ms per frame per side and size, what a banded apply of a tiny map costs at the core count
// and at one thread (the pool's wake-up price), the load average at the start and end (other work
// shares the cores), and last 'ratio: <ours/v360 at the core count, 1920x960>'.
#include <pano/warp_map.h>

#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "bench_stats.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using benchstats::msSince;

// v360 through a filter graph: buffer -> v360 -> buffersink, with `threads` filter threads.
struct V360 {
    AVFilterGraph *graph = nullptr;
    AVFilterContext *src = nullptr;
    AVFilterContext *sink = nullptr;

    bool open(int w, int h, int threads)
    {
        graph = avfilter_graph_alloc();
        if (!graph)
            return false;
        graph->nb_threads = threads;
        char args[256];
        std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h,
                      int(AV_PIX_FMT_YUV420P));
        if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) < 0)
            return false;
        if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) < 0)
            return false;
        AVFilterContext *v360 = nullptr;
        std::snprintf(args, sizeof args, "input=dfisheye:output=e:ih_fov=190:iv_fov=190:w=%d:h=%d", w, h);
        if (avfilter_graph_create_filter(&v360, avfilter_get_by_name("v360"), "v360", args, nullptr, graph) < 0)
            return false;
        if (avfilter_link(src, 0, v360, 0) < 0 || avfilter_link(v360, 0, sink, 0) < 0)
            return false;
        return avfilter_graph_config(graph, nullptr) >= 0;
    }

    bool run(AVFrame *in, AVFrame *out)
    {
        if (av_buffersrc_add_frame_flags(src, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return false;
        const bool ok = av_buffersink_get_frame(sink, out) >= 0;
        av_frame_unref(out);
        return ok;
    }

    ~V360() { avfilter_graph_free(&graph); }
};

struct Result {
    double ours = 0;
    double v360 = 0;
    double oursCpu = 0, v360Cpu = 0;  // the process's CPU time per frame, every thread's
};

double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

using benchstats::loadAverage;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The two sides take turns frame by frame, so both see the same load on a shared machine; each
// side's time per frame is the median over the frames.
Result measure(const std::vector<uint8_t> &frame, int w, int h, int threads, int frames)
{
    Result r;
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    auto t0 = Clock::now();
    PanoWarpMap *map = pano_dual_map_create_threads(&cal, w, h, w, h, PANO_PIXEL_YUV420, 0, 0, threads);
    const double create = msSince(t0);
    if (!map)
        return r;
    std::printf("map_create_%dx%d_threads_%d: %.2f ms\n", w, h, threads, create);
    std::vector<uint8_t> out(pano_frame_size(PANO_PIXEL_YUV420, w, h));

    V360 v;
    AVFrame *in = av_frame_alloc();
    AVFrame *res = av_frame_alloc();
    in->format = AV_PIX_FMT_YUV420P;
    in->width = w;
    in->height = h;
    if (!v.open(w, h, threads) || av_frame_get_buffer(in, 0) < 0) {
        std::fprintf(stderr, "v360 graph could not be built\n");
        av_frame_free(&in);
        av_frame_free(&res);
        pano_dual_map_destroy(map);
        return r;
    }
    const uint8_t *planes[3] = {frame.data(), frame.data() + size_t(w) * h, frame.data() + size_t(w) * h * 5 / 4};
    const int strides[3] = {w, w / 2, w / 2};
    av_image_copy(in->data, in->linesize, planes, strides, AV_PIX_FMT_YUV420P, w, h);
    in->pts = 0;
    t0 = Clock::now();
    v.run(in, res);  // first frame: v360 builds its maps
    std::printf("v360_first_frame_%dx%d_threads_%d: %.2f ms\n", w, h, threads, msSince(t0));
    pano_dual_map_apply_threads(map, frame.data(), out.data(), threads);  // first frame: threads start
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    auto runOurs = [&] {
        const auto t = Clock::now();
        const double cpu = processCpuMs();
        pano_dual_map_apply_threads(map, frame.data(), out.data(), threads);
        ours.push_back(msSince(t));
        oursCpu.push_back(processCpuMs() - cpu);
    };
    auto runTheirs = [&](int i) {
        in->pts = i + 1;
        const auto t = Clock::now();
        const double cpu = processCpuMs();
        v.run(in, res);
        theirs.push_back(msSince(t));
        theirsCpu.push_back(processCpuMs() - cpu);
    };
    // The side that goes first alternates too: each side follows the other as often.
    for (int i = 0; i < frames; ++i) {
        if (i % 2 == 0) {
            runOurs();
            runTheirs(i);
        } else {
            runTheirs(i);
            runOurs();
        }
    }
    r.ours = median(ours);
    r.v360 = median(theirs);
    r.oursCpu = median(oursCpu);
    r.v360Cpu = median(theirsCpu);
    av_frame_free(&in);
    av_frame_free(&res);
    pano_dual_map_destroy(map);
    return r;
}

// What a banded apply costs apart from the work: a map of a few rows per thread applied after a
// pause as long as a frame of the other side (the pool's workers are asleep again, as between the
// alternating frames), on `threads` threads and on one; the difference is about the price of
// waking the workers and waiting for the last of them.
void measureDispatch(int threads, int rounds)
{
    const int w = 256, h = 128;
    PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
    PanoWarpMap *map = pano_dual_map_create(&cal, w, h, w, h, PANO_PIXEL_YUV420, 0, 0);
    if (!map)
        return;
    const std::vector<uint8_t> frame = mediagen::renderDualFisheye(cal, w, h, PANO_PIXEL_YUV420);
    std::vector<uint8_t> out(pano_frame_size(PANO_PIXEL_YUV420, w, h));
    std::vector<double> many, one;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto t = Clock::now();
        pano_dual_map_apply_threads(map, frame.data(), out.data(), threads);
        many.push_back(msSince(t));
        t = Clock::now();
        pano_dual_map_apply_threads(map, frame.data(), out.data(), 1);
        one.push_back(msSince(t));
    }
    std::printf("dispatch_%dx%d_threads_%d: %.3f ms\n", w, h, threads, median(many));
    std::printf("dispatch_%dx%d_threads_1: %.3f ms\n", w, h, median(one));
    pano_dual_map_destroy(map);
}

}  // namespace

int main(int argc, char **argv)
{
    int frames = 60;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--smoke"))
            smoke = true, frames = 1;
    }
    const int cores = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::pair<int, int>> sizes = {{1920, 960}, {3840, 1920}};
    if (smoke)
        sizes = {{320, 160}};
    double headline = 0;
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("load_average_start: %.2f\n", loadAverage());
    for (auto [w, h] : sizes) {
        const PanoCalibration cal = mediagen::defaultCalibration(0, 190.0f);
        const std::vector<uint8_t> frame = mediagen::renderDualFisheye(cal, w, h, PANO_PIXEL_YUV420);
        for (int threads : {1, cores}) {
            const Result r = measure(frame, w, h, threads, frames);
            std::printf("ours_%dx%d_threads_%d: %.3f ms\n", w, h, threads, r.ours);
            std::printf("v360_%dx%d_threads_%d: %.3f ms\n", w, h, threads, r.v360);
            std::printf("ours_%dx%d_threads_%d_cpu: %.3f ms\n", w, h, threads, r.oursCpu);
            std::printf("v360_%dx%d_threads_%d_cpu: %.3f ms\n", w, h, threads, r.v360Cpu);
            std::printf("ratio_%dx%d_threads_%d: %.3f\n", w, h, threads, r.v360 > 0 ? r.ours / r.v360 : 0.0);
            if (threads == cores && (smoke || w == 1920))
                headline = r.v360 > 0 ? r.ours / r.v360 : 0.0;
            if (cores == 1)
                break;
        }
    }
    if (cores > 1)
        measureDispatch(cores, smoke ? 1 : std::max(frames, 20));
    std::printf("load_average_end: %.2f\n", loadAverage());
    std::printf("ratio: %.3f\n", headline);
    return 0;
}
