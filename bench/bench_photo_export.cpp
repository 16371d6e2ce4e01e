// Photo export against an anchor pipeline on one dual-fisheye photo: ours is the library's
// export file to file (decode, map creation, remap, encode); the anchor decodes with
// libjpeg-turbo, warps with FFmpeg's v360 filter (its map building included) and encodes with
// libjpeg-turbo at the same quality. Both sides run with the same thread count, alternately over
// several rounds (the side that goes first alternates too); every figure is a median over the
// rounds, so one run slowed down by other work on a shared machine does not decide it. The stage
// lines time each stage alone, as the export runs it (on several threads the export builds its
// map beside the decode, so its whole is less than their sum), and print the CPU time beside the
// wall time: the decoding and encoding thread's own, the process's for the map creation and remap
// (every thread's). On a busy machine the wall times include waiting for a core; the CPU times do
// not.
//
//   bench_photo_export [--smoke] [--rounds N]
//     --smoke: a small photo, one thread, one round (a ctest check); --rounds: rounds per thread
//     count (default 7)
#include "photo_stitch_internal.h"
#include "warp/dual_map_create.h"

#include "bench_photo.h"
#include "bench_stats.h"

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <mediagen/record_builder.h>
#include <pano/jpgcodec.h>
#include <pano/photo_stitch.h>
#include <pano/warp_map.h>
#include <platform/video/av_handles.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using mediagen::Bytes;

using benchstats::median;
using benchstats::msSince;

// ---- Anchor: libjpeg-turbo + v360 + libjpeg-turbo ----

struct GraphDeleter {
    void operator()(AVFilterGraph *g) const { avfilter_graph_free(&g); }
};

// Returns the anchor's milliseconds, or a negative value on failure.
double runAnchor(const Bytes &jpeg, int width, int height, float fov, int threads, const std::string &outPath)
{
    const auto start = Clock::now();
    tjhandle dec = tjInitDecompress();
    int w = 0, h = 0, sub = 0, colour = 0;
    if (tjDecompressHeader3(dec, jpeg.data(), jpeg.size(), &w, &h, &sub, &colour) != 0 || sub != TJSAMP_420) {
        tjDestroy(dec);
        return -1;
    }
    platform::av::FramePtr in(av_frame_alloc());
    in->format = AV_PIX_FMT_YUV420P;
    in->width = w;
    in->height = h;
    if (av_frame_get_buffer(in.get(), 32) < 0) {
        tjDestroy(dec);
        return -1;
    }
    unsigned char *planes[3] = {in->data[0], in->data[1], in->data[2]};
    int strides[3] = {in->linesize[0], in->linesize[1], in->linesize[2]};
    const int decoded = tjDecompressToYUVPlanes(dec, jpeg.data(), jpeg.size(), planes, w, strides, h, 0);
    tjDestroy(dec);
    if (decoded != 0)
        return -1;

    std::unique_ptr<AVFilterGraph, GraphDeleter> graph(avfilter_graph_alloc());
    graph->nb_threads = threads;
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", w, h,
                  int(AV_PIX_FMT_YUV420P));
    AVFilterContext *src = nullptr, *sink = nullptr, *warp = nullptr;
    char v360[256];
    std::snprintf(v360, sizeof v360, "input=dfisheye:output=e:ih_fov=%g:iv_fov=%g:w=%d:h=%d:interp=linear", fov, fov,
                  width, height);
    if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&warp, avfilter_get_by_name("v360"), "v360", v360, nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                     graph.get()) < 0)
        return -1;
    if (avfilter_link(src, 0, warp, 0) < 0 || avfilter_link(warp, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0)
        return -1;
    if (av_buffersrc_add_frame_flags(src, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
        av_buffersrc_add_frame_flags(src, nullptr, 0) < 0)
        return -1;
    platform::av::FramePtr out(av_frame_alloc());
    if (av_buffersink_get_frame(sink, out.get()) < 0)
        return -1;

    tjhandle enc = tjInitCompress();
    const unsigned char *outPlanes[3] = {out->data[0], out->data[1], out->data[2]};
    int outStrides[3] = {out->linesize[0], out->linesize[1], out->linesize[2]};
    unsigned char *bytes = nullptr;
    unsigned long size = 0;
    const int encoded = tjCompressFromYUVPlanes(enc, outPlanes, out->width, outStrides, out->height, TJSAMP_420, &bytes,
                                                &size, 90, 0);
    tjDestroy(enc);
    if (encoded != 0)
        return -1;
    FILE *f = std::fopen(outPath.c_str(), "wb");
    const bool written = f && std::fwrite(bytes, 1, size, f) == size;
    if (f)
        std::fclose(f);
    tjFree(bytes);
    return written ? msSince(start) : -1;
}

// ---- Ours ----

struct Stages {
    double decode = 0, map = 0, remap = 0, encode = 0;
    double decodeCpu = 0, mapCpu = 0, remapCpu = 0, encodeCpu = 0;  // what each costs, whatever the load
};

double cpuMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double threadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

double processCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

// The export's stages one by one on the same photo, for the split, each as the export runs it.
Stages runStages(const std::string &inPath, const PanoCalibration &calibration, int threads)
{
    Stages s;
    auto t = Clock::now();
    const double cpu = threadCpuMs();
    pano::StitchPicture picture;
    pano::StitchExif exif;
    FILE *f = std::fopen(inPath.c_str(), "rb");
    if (!f || pano::stitchDecodePhoto(f, PANO_STITCH_MAX_WIDTH, &picture, &exif) != 0) {
        if (f)
            std::fclose(f);
        return s;
    }
    std::fclose(f);
    s.decode = msSince(t);
    s.decodeCpu = threadCpuMs() - cpu;
    const int W = picture.width, H = picture.height;
    t = Clock::now();
    double processCpu = processCpuMs();
    PanoWarpMap *map = pano::dualMapCreate(&calibration, W, H, W, W / 2, PANO_PIXEL_YUV420, 0, 0, threads, false);
    s.map = msSince(t);
    s.mapCpu = processCpuMs() - processCpu;
    if (!map)
        return s;
    pano::StitchBuffer out = pano::stitchAllocZeroed(size_t(W) * size_t(W / 2) * 3 / 2);
    if (!out) {
        pano_dual_map_destroy(map);
        return s;
    }
    t = Clock::now();
    processCpu = processCpuMs();
    pano_dual_map_apply_threads(map, picture.i420, out.get(), threads);
    s.remap = msSince(t);
    s.remapCpu = processCpuMs() - processCpu;
    pano_dual_map_destroy(map);

    t = Clock::now();
    const double encodeCpu = threadCpuMs();
    JpgCodecEncodeStream stream{};
    FILE *sink = std::fopen("/dev/null", "wb");
    stream.output = sink;
    stream.width = W;
    stream.height = W / 2;
    stream.inputFormat = JPGCODEC_IN_YUV420P;
    JpgCodecEncoder *encoder = nullptr;
    if (jpgcodec_encoder_create(&encoder, &stream) == 0) {
        const int32_t q = 90;
        const int64_t rounding = 1, budget = 0;
        jpgcodec_encoder_set_param(encoder, JPGCODEC_ENC_QUALITY, &q, 4);
        jpgcodec_encoder_set_param(encoder, JPGCODEC_ENC_ROUNDING, &rounding, 8);
        jpgcodec_encoder_set_param(encoder, JPGCODEC_ENC_INDEX_BUDGET, &budget, 8);
        const size_t ys = size_t(W) * size_t(W / 2);
        JpgCodecPlanes planes{{out.get(), out.get() + ys, out.get() + ys + ys / 4}};
        const int32_t strides[3] = {W, W / 2, W / 2};
        jpgcodec_encoder_write_rows(encoder, &planes, strides, 0, W / 2);
        jpgcodec_encoder_finish(encoder);
        jpgcodec_encoder_destroy(encoder);
    }
    std::fclose(sink);
    s.encode = msSince(t);
    s.encodeCpu = threadCpuMs() - encodeCpu;
    return s;
}

// mediagen's pattern through the two lenses, our encoder at quality 95 (4:2:0), the record in Exif.
Bytes renderPhoto(const PanoCalibration &calibration, int w, int h, const Bytes &record)
{
    const std::string path = std::filesystem::temp_directory_path() / ("bench_photo_render_" + std::to_string(getpid()));
    const Bytes jpeg = benchphoto::encodeFisheyeJpeg(calibration, w, h, 95, path);
    if (jpeg.empty())
        return {};
    mediagen::ExifOptions options;
    options.iso = 400;
    return mediagen::insertExif(jpeg, record, options);
}

}  // namespace

int main(int argc, char **argv)
{
    bool smoke = false;
    int rounds = 7;
    if (!benchstats::parseArgs(argc, argv, "bench_photo_export", 1, &smoke, &rounds))
        return 2;
    if (smoke)
        rounds = 1;
    const int width = smoke ? 960 : 5760, height = width / 2;
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));

    // The photo: mediagen's pattern seen through the calibration's two lenses, our encoder at
    // quality 95 (4:2:0), the record in its Exif segment.
    const PanoCalibration calibration = mediagen::defaultCalibration();
    const Bytes record = mediagen::buildRecord();
    const Bytes photo = renderPhoto(calibration, width, height, record);
    if (photo.empty()) {
        std::fprintf(stderr, "bench_photo_export: cannot render the photo\n");
        return 1;
    }
    const std::string dir = std::filesystem::temp_directory_path() / ("bench_photo_export_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string inPath = dir + "/in.jpg", oursPath = dir + "/ours.jpg", anchorPath = dir + "/anchor.jpg";
    mediagen::writeFile(inPath, photo);
    Bytes mark(8000, 0);
    std::memcpy(mark.data(), photo.data(), std::min(photo.size(), mark.size()));

    std::printf("photo: %dx%d dual-fisheye 4:2:0, %zu bytes\n", width, height, photo.size());
    benchstats::printRunStart(std::thread::hardware_concurrency(), rounds);
    const double megapixels = double(width) * height / 1e6;
    std::vector<unsigned> threadCounts = {1};
    if (!smoke && cores > 1)
        threadCounts.push_back(cores);
    double ratio = 0;
    for (unsigned threads : threadCounts) {
        pano::stitchSetThreads(int(threads));
        std::vector<double> ours, anchor, decode, decodeCpu, map, mapCpu, remap, remapCpu, encode, encodeCpu;
        for (int round = 0; round < rounds; ++round) {
            // Every export is a first photo: its map is built inside the export.
            auto runOurs = [&] {
                const auto t = Clock::now();
                const int r =
                    pano_transcode_image(inPath.c_str(), oursPath.c_str(), 0, 0, 0, mark.data(), int(mark.size()));
                ours.push_back(msSince(t));
                return r;
            };
            auto runTheAnchor = [&] {
                const double ms = runAnchor(photo, width, height, calibration.fov, int(threads), anchorPath);
                anchor.push_back(ms);
                return ms;
            };
            int r = 0;
            double a = 0;
            if (round % 2 == 0) {
                r = runOurs();
                a = runTheAnchor();
            } else {
                a = runTheAnchor();
                r = runOurs();
            }
            if (r != 0) {
                std::fprintf(stderr, "bench_photo_export: export failed with %d\n", r);
                return 1;
            }
            if (a < 0) {
                std::fprintf(stderr, "bench_photo_export: anchor pipeline failed\n");
                return 1;
            }
            const Stages s = runStages(inPath, calibration, int(threads));
            decode.push_back(s.decode);
            decodeCpu.push_back(s.decodeCpu);
            map.push_back(s.map);
            mapCpu.push_back(s.mapCpu);
            remap.push_back(s.remap);
            remapCpu.push_back(s.remapCpu);
            encode.push_back(s.encode);
            encodeCpu.push_back(s.encodeCpu);
        }
        const double oursMs = median(ours), anchorMs = median(anchor);
        std::printf("threads_%u_ours_decode: %.1f ms\n", threads, median(decode));
        std::printf("threads_%u_ours_decode_cpu: %.1f ms\n", threads, median(decodeCpu));
        std::printf("threads_%u_ours_map_creation: %.1f ms\n", threads, median(map));
        std::printf("threads_%u_ours_map_creation_cpu: %.1f ms\n", threads, median(mapCpu));
        std::printf("threads_%u_ours_remap: %.1f ms\n", threads, median(remap));
        std::printf("threads_%u_ours_remap_cpu: %.1f ms\n", threads, median(remapCpu));
        std::printf("threads_%u_ours_encode: %.1f ms\n", threads, median(encode));
        std::printf("threads_%u_ours_encode_cpu: %.1f ms\n", threads, median(encodeCpu));
        std::printf("threads_%u_map_share: %.3f\n", threads, median(map) / oursMs);
        std::printf("threads_%u_ours_export: %.1f ms\n", threads, oursMs);
        std::printf("threads_%u_anchor_export: %.1f ms\n", threads, anchorMs);
        std::printf("threads_%u_ours: %.2f ms/MP\n", threads, oursMs / megapixels);
        std::printf("threads_%u_anchor: %.2f ms/MP\n", threads, anchorMs / megapixels);
        ratio = oursMs / anchorMs;
        std::printf("threads_%u_ratio: %.3f\n", threads, ratio);
    }
    std::filesystem::remove_all(dir);
    benchstats::printRunEnd(ratio);
    return 0;
}
