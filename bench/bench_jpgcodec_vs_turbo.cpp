// JPEG codec against libjpeg-turbo on one pinned core, on files of every kind the application
// meets, all made in this run from the same synthetic textured picture:
//  - own_420_q90/q100: 5760x2880 4:2:0 written by libjpeg's raw-data encoder (fast integer
//    transform, standard tables), as before; the encode kinds encode that picture on both sides;
//  - libjpeg_{baseline,progressive}_{420,422}: 3840x1920 RGB compressed the way cjpeg does it
//    (libjpeg's defaults, quality 90, its simple progression for the progressive ones);
//  - ffmpeg_{420,422}: the same picture through FFmpeg's MJPEG encoder (yuvj420p, yuvj422p, q 2);
//  - scaled8_libjpeg_baseline_420: the baseline 4:2:0 file decoded at 1/8, as thumbnails are
//    (printed apart: not part of the headline);
//  - scaled8_flat_fisheye_420, scaled4_flat_fisheye_420: a 3840x1920 dual-fisheye photo as the
//    album's (mediagen's pattern through the two lenses, the codec's encoder at quality 92): flat,
//    about a byte per block, where the per-block work rather than the bits sets the pace; decoded
//    at 1/8 and 1/4 as thumbnails are (printed apart as well).
// Both sides decode into native-sampled planes (libjpeg's raw-data output, fast integer
// transform). The sides alternate over the rounds (which goes first alternates too); each figure
// is the median over the rounds of the thread's CPU time per call, so other work on the machine
// counts against neither side.
//   bench_jpgcodec_vs_turbo [--smoke] [--rounds N]
//     --smoke: small pictures, one round (a ctest check); --rounds: rounds (default 9, at least 5)
// Prints per kind 'ratio_<kind>: ours/turbo', the largest sample difference between the two
// decodes, the cores and the load; last 'ratio:' = the worst of the full-size kinds.
#include <pano/jpgcodec.h>

#include "bench_photo.h"
#include "bench_stats.h"

#include <mediagen/record_builder.h>

#include <cstdio>

#include <jpeglib.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr; // 4:2:0
};

uint32_t hash32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

void texture(std::vector<uint8_t> &p, int w, int h, int seed) {
    p.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 128 + 60 * std::sin(x * 0.021 * (seed + 1) + y * 0.013) * std::cos(y * 0.017 - x * 0.005 * seed) +
                       25 * std::sin((x + y) * 0.31) + int(hash32(uint32_t(x * 7919 + y * 104729 + seed)) % 17) - 8;
            p[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::clamp(int(std::lround(v)), 0, 255));
        }
}

Picture makePicture(int w, int h) {
    Picture p;
    p.w = w;
    p.h = h;
    texture(p.y, w, h, 1);
    texture(p.cb, (w + 1) / 2, (h + 1) / 2, 2);
    texture(p.cr, (w + 1) / 2, (h + 1) / 2, 3);
    return p;
}

// The picture as interleaved RGB (full-range BT.601, chroma repeated over its 2x2 samples), the
// input cjpeg gives libjpeg.
std::vector<uint8_t> toRgb(const Picture &p) {
    std::vector<uint8_t> rgb(size_t(p.w) * size_t(p.h) * 3);
    const int cw = (p.w + 1) / 2;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const double Y = p.y[size_t(y) * size_t(p.w) + size_t(x)];
            const double cb = p.cb[size_t(y / 2) * size_t(cw) + size_t(x / 2)] - 128.0;
            const double cr = p.cr[size_t(y / 2) * size_t(cw) + size_t(x / 2)] - 128.0;
            uint8_t *o = &rgb[(size_t(y) * size_t(p.w) + size_t(x)) * 3];
            o[0] = uint8_t(std::clamp(int(std::lround(Y + 1.402 * cr)), 0, 255));
            o[1] = uint8_t(std::clamp(int(std::lround(Y - 0.344136 * cb - 0.714136 * cr)), 0, 255));
            o[2] = uint8_t(std::clamp(int(std::lround(Y + 1.772 * cb)), 0, 255));
        }
    return rgb;
}

// The thread's CPU time: other work on the machine does not count against either side.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Warm-up time per side and kind. A process's first tenth of a second or more runs its first
// encodes about 15 % slower (seen on the first case measured, whichever codec it is), so each
// side warms up until this much of its own time has passed.
double gWarmupMs = 300;
int gRounds = 9;

struct Pair {
    double ours = 0, turbo = 0;
    double ratio() const { return ours / turbo; }
};

// Milliseconds per call of each side: both warmed up, then `gRounds` rounds in which each side
// runs (the first side alternating) enough calls for about 20 ms; medians over the rounds.
template <typename A, typename B>
Pair alternate(A &&ours, B &&turbo) {
    auto warm = [](auto &f) {
        const double start = cpuMs();
        int calls = 0;
        do {
            f();
            ++calls;
        } while (cpuMs() - start < gWarmupMs);
        return (cpuMs() - start) / calls;
    };
    const double oursOnce = warm(ours), turboOnce = warm(turbo);
    const int reps = std::clamp(int(20.0 / std::max(0.01, std::min(oursOnce, turboOnce))), 1, 50);
    auto time = [&](auto &f) {
        const double a = cpuMs();
        for (int i = 0; i < reps; ++i)
            f();
        return (cpuMs() - a) / reps;
    };
    std::vector<double> o, t;
    for (int r = 0; r < gRounds; ++r) {
        if (r % 2 == 0) {
            o.push_back(time(ours));
            t.push_back(time(turbo));
        } else {
            t.push_back(time(turbo));
            o.push_back(time(ours));
        }
    }
    return {benchstats::median(o), benchstats::median(t)};
}

// ---- Output planes ----
// Three planes sized from libjpeg's account of the file at the scale, with spare columns and rows:
// libjpeg's raw output writes whole blocks.
struct Planes {
    int w[3] = {}, h[3] = {};
    int stride[3] = {};
    int rowsPerCall = 0;       // libjpeg's raw rows per call (all components' rows at once)
    int compRows[3] = {};      // ... of each component
    int grow[3] = {1, 1, 1};   // samples per sample of the file's sampling, each way
    int count = 0;
    std::vector<uint8_t> px[3];
    std::vector<uint8_t> spare;
};

// ---- Ours ----
// Memory stream: writes go into a buffer sized up front, reads come from a borrowed file.
struct Sink {
    std::vector<uint8_t> bytes;
    const uint8_t *source = nullptr;
    int64_t size = 0;
    int64_t pos = 0;
};

int64_t sinkIo(int32_t op, void *stream, JpgCodecIoArg *arg) {
    auto *s = static_cast<Sink *>(stream);
    switch (op) {
    case JPGCODEC_IO_WRITE: {
        size_t n = size_t(arg->data.count);
        if (s->pos + int64_t(n) > int64_t(s->bytes.size()))
            s->bytes.resize(std::max(s->bytes.size() * 2, size_t(s->pos) + n));
        std::memcpy(s->bytes.data() + s->pos, arg->data.buffer, n);
        s->pos += int64_t(n);
        s->size = std::max(s->size, s->pos);
        return int64_t(n);
    }
    case JPGCODEC_IO_READ: {
        int64_t n = std::min<int64_t>(arg->data.count, s->size - s->pos);
        if (n <= 0)
            return 0;
        std::memcpy(arg->data.buffer, s->source + s->pos, size_t(n));
        s->pos += n;
        return n;
    }
    case JPGCODEC_IO_SEEK:
        s->pos = arg->seek.whence == SEEK_SET ? arg->seek.offset : s->pos + arg->seek.offset;
        return 0;
    case JPGCODEC_IO_TELL:
        return s->pos;
    default:
        return 0;
    }
}

std::vector<uint8_t> oursEncode(const Picture &p, int quality, bool rounding = false) {
    // One output buffer for every run, as libjpeg's memory destination is grown once.
    static Sink sink;
    sink.pos = sink.size = 0;
    if (sink.bytes.size() < size_t(p.w) * size_t(p.h) * 2)
        sink.bytes.resize(size_t(p.w) * size_t(p.h) * 2);
    JpgCodecEncodeStream s{};
    s.output = &sink;
    s.io = sinkIo;
    s.width = p.w;
    s.height = p.h;
    s.chunkSize = 65536;
    s.inputFormat = JPGCODEC_IN_YUV420P;
    JpgCodecEncoder *e = nullptr;
    if (jpgcodec_encoder_create(&e, &s))
        std::abort();
    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &quality, 4);
    const int64_t round = rounding ? 1 : 0;
    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_ROUNDING, &round, 8);
    JpgCodecPlanes planes{{const_cast<uint8_t *>(p.y.data()), const_cast<uint8_t *>(p.cb.data()),
                           const_cast<uint8_t *>(p.cr.data())}};
    int32_t strides[3] = {p.w, (p.w + 1) / 2, (p.w + 1) / 2};
    if (jpgcodec_encoder_write_rows(e, &planes, strides, 0, p.h) || jpgcodec_encoder_destroy(e))
        std::abort();
    return std::vector<uint8_t>(sink.bytes.begin(), sink.bytes.begin() + sink.size);
}

void oursDecode(const std::vector<uint8_t> &file, Planes &out, int scaleShift) {
    Sink src;
    src.source = file.data();
    src.size = int64_t(file.size());
    JpgCodecStream s{};
    s.input = &src;
    s.io = sinkIo;
    s.chunkSize = 65536;
    JpgCodecDecoder *d = nullptr;
    if (jpgcodec_decoder_create(&d, &s))
        std::abort();
    if (scaleShift) {
        const int64_t denominator = int64_t(1) << scaleShift;
        jpgcodec_decoder_set_param(d, JPGCODEC_DEC_SCALE, &denominator, 8);
    }
    JpgCodecPlanes planes{{out.px[0].data(), out.px[1].data(), out.px[2].data()}};
    int64_t strides[3] = {out.stride[0], out.stride[1], out.stride[2]};
    int64_t rows = out.h[0];
    if (jpgcodec_decoder_read_rows(d, &planes, strides, nullptr, &rows))
        std::abort();
    jpgcodec_decoder_destroy(d);
}

// ---- libjpeg-turbo ----
std::vector<uint8_t> turboEncode(const Picture &p, int quality, bool progressive = false) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(p.w);
    c.image_height = JDIMENSION(p.h);
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&c);
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_IFAST;
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    JSAMPROW yr[16], cbr[8], crr[8];
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    const int cw = (p.w + 1) / 2, ch = (p.h + 1) / 2;
    while (c.next_scanline < c.image_height) {
        int y0 = int(c.next_scanline);
        for (int i = 0; i < 16; ++i)
            yr[i] = const_cast<uint8_t *>(p.y.data()) + size_t(std::min(y0 + i, p.h - 1)) * size_t(p.w);
        for (int i = 0; i < 8; ++i) {
            int r = std::min(y0 / 2 + i, ch - 1);
            cbr[i] = const_cast<uint8_t *>(p.cb.data()) + size_t(r) * size_t(cw);
            crr[i] = const_cast<uint8_t *>(p.cr.data()) + size_t(r) * size_t(cw);
        }
        jpeg_write_raw_data(&c, planes, 16);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// RGB compressed as cjpeg does: libjpeg's defaults (slow integer transform, standard tables for
// baseline), the quality, the chroma sampling, and its simple progression when asked for.
std::vector<uint8_t> libjpegCompress(const std::vector<uint8_t> &rgb, int w, int h, int quality, bool h2v1,
                                     bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = h2v1 ? 1 : 2;
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<uint8_t *>(rgb.data()) + size_t(c.next_scanline) * size_t(w) * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// The planes libjpeg's raw output of `file` at 1 / 2^scaleShift fills. When scaling, libjpeg
// gives chroma components a larger transform (its output then has the luma's sampling); with
// `native` the planes keep the file's sampling instead, as the codec writes them.
Planes planesFor(const std::vector<uint8_t> &file, int scaleShift, bool native) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    d.scale_num = 1;
    d.scale_denom = 1u << scaleShift;
    jpeg_calc_output_dimensions(&d);
    Planes p;
    p.count = std::min(3, d.num_components);
    p.rowsPerCall = d.max_v_samp_factor * d.min_DCT_scaled_size;
    for (int c = 0; c < p.count; ++c) {
        const jpeg_component_info &ci = d.comp_info[c];
        // libjpeg's sizes are those at the component's own transform size.
        const int size = native ? d.min_DCT_scaled_size : ci.DCT_scaled_size;
        const unsigned grow = unsigned(ci.DCT_scaled_size);
        p.w[c] = int((ci.downsampled_width * unsigned(size) + grow - 1) / grow);
        p.h[c] = int((ci.downsampled_height * unsigned(size) + grow - 1) / grow);
        p.stride[c] = (p.w[c] + 63) / 64 * 64 + 64;
        p.compRows[c] = ci.v_samp_factor * size;
        p.grow[c] = size / d.min_DCT_scaled_size;
        p.px[c].assign(size_t(p.stride[c]) * size_t(p.h[c] + 16), 0);
    }
    p.spare.assign(size_t(std::max({p.stride[0], p.stride[1], p.stride[2]})), 0);
    jpeg_destroy_decompress(&d);
    return p;
}

void turboDecode(const std::vector<uint8_t> &file, Planes &out, int scaleShift) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    d.dct_method = JDCT_IFAST;
    d.scale_num = 1;
    d.scale_denom = 1u << scaleShift;
    jpeg_start_decompress(&d);
    JSAMPROW rows[3][32];
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    while (d.output_scanline < d.output_height) {
        const int call = int(d.output_scanline) / out.rowsPerCall;
        for (int c = 0; c < out.count; ++c)
            for (int i = 0; i < out.compRows[c]; ++i) {
                const int r = call * out.compRows[c] + i;
                // Rows past the picture go to a spare row.
                rows[c][i] = r < out.h[c] ? out.px[c].data() + size_t(r) * size_t(out.stride[c]) : out.spare.data();
            }
        jpeg_read_raw_data(&d, planes, JDIMENSION(out.rowsPerCall));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

// ---- FFmpeg ----
// The picture through FFmpeg's MJPEG encoder at the given full-range pixel format.
std::vector<uint8_t> ffmpegCompress(const Picture &p, bool h2v1) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx)
        std::abort();
    ctx->width = p.w;
    ctx->height = p.h;
    ctx->pix_fmt = h2v1 ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->time_base = AVRational{1, 25};
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 2;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0 || !frame || !packet)
        std::abort();
    frame->format = ctx->pix_fmt;
    frame->width = p.w;
    frame->height = p.h;
    frame->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(frame, 0) < 0)
        std::abort();
    frame->quality = ctx->global_quality;
    frame->pts = 0;
    const int cw = (p.w + 1) / 2;
    for (int y = 0; y < p.h; ++y)
        std::memcpy(frame->data[0] + ptrdiff_t(y) * frame->linesize[0], p.y.data() + size_t(y) * size_t(p.w),
                    size_t(p.w));
    const int chromaRows = h2v1 ? p.h : (p.h + 1) / 2;
    for (int y = 0; y < chromaRows; ++y) {
        const size_t src = size_t(h2v1 ? y / 2 : y) * size_t(cw);
        std::memcpy(frame->data[1] + ptrdiff_t(y) * frame->linesize[1], p.cb.data() + src, size_t(cw));
        std::memcpy(frame->data[2] + ptrdiff_t(y) * frame->linesize[2], p.cr.data() + src, size_t(cw));
    }
    std::vector<uint8_t> bytes;
    if (avcodec_send_frame(ctx, frame) < 0 || avcodec_send_frame(ctx, nullptr) < 0)
        std::abort();
    while (avcodec_receive_packet(ctx, packet) == 0) {
        bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    if (bytes.empty())
        std::abort();
    return bytes;
}

// The largest difference between our samples and libjpeg's inside the picture; where libjpeg's
// plane is larger (scaled chroma), against the mean of the samples covering ours.
int maxDifference(const Planes &ours, const Planes &turbo) {
    int worst = 0;
    for (int c = 0; c < ours.count; ++c) {
        const int fx = turbo.grow[c], fy = turbo.grow[c];
        for (int y = 0; y < ours.h[c] && (y + 1) * fy <= turbo.h[c]; ++y)
            for (int x = 0; x < ours.w[c] && (x + 1) * fx <= turbo.w[c]; ++x) {
                int sum = 0;
                for (int j = 0; j < fy; ++j)
                    for (int i = 0; i < fx; ++i)
                        sum += turbo.px[c][size_t(y * fy + j) * size_t(turbo.stride[c]) + size_t(x * fx + i)];
                const int mean = (sum + fx * fy / 2) / (fx * fy);
                worst = std::max(worst, std::abs(int(ours.px[c][size_t(y) * size_t(ours.stride[c]) + size_t(x)]) - mean));
            }
    }
    return worst;
}

// One file kind decoded by both sides: prints its figures, gives the ratio.
double decodeKind(const std::string &kind, const std::vector<uint8_t> &file, int scaleShift = 0) {
    Planes ours = planesFor(file, scaleShift, true), turbo = planesFor(file, scaleShift, false);
    oursDecode(file, ours, scaleShift);
    turboDecode(file, turbo, scaleShift);
    const int diff = maxDifference(ours, turbo);
    const Pair t = alternate([&] { oursDecode(file, ours, scaleShift); },
                             [&] { turboDecode(file, turbo, scaleShift); });
    std::printf("decode_ours_%s: %.2f ms\n", kind.c_str(), t.ours);
    std::printf("decode_turbo_%s: %.2f ms\n", kind.c_str(), t.turbo);
    std::printf("size_%s: %zu bytes\n", kind.c_str(), file.size());
    std::printf("max_sample_difference_%s: %d\n", kind.c_str(), diff);
    std::printf("ratio_%s: %.3f\n", kind.c_str(), t.ratio());
    std::fflush(stdout);
    return t.ratio();
}

} // namespace

int main(int argc, char **argv) {
    bool smoke = false;
    if (!benchstats::parseArgs(argc, argv, "bench_jpgcodec_vs_turbo", 5, &smoke, &gRounds))
        return 2;
    if (smoke) {
        gWarmupMs = 0; // the smoke run only checks that it runs
        gRounds = 1;
    }
    av_log_set_level(AV_LOG_ERROR);
    benchstats::printRunStart(std::thread::hardware_concurrency(), gRounds);
    // One pinned core: the CPU this thread runs on now.
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof set, &set);

    double headline = 0;
    // The bench's own picture through libjpeg's raw-data encoder, and both encoders on it.
    {
        const int w = smoke ? 577 : 5760, h = smoke ? 289 : 2880;
        const Picture pic = makePicture(w, h);
        for (int q : {90, 100}) {
            const std::string tag = "q" + std::to_string(q);
            std::vector<uint8_t> ourFile, theirFile;
            const Pair enc = alternate([&] { ourFile = oursEncode(pic, q); }, [&] { theirFile = turboEncode(pic, q); });
            std::printf("encode_ours_%s: %.2f ms\n", tag.c_str(), enc.ours);
            std::printf("encode_turbo_%s: %.2f ms\n", tag.c_str(), enc.turbo);
            std::printf("size_ours_%s: %zu bytes\n", tag.c_str(), ourFile.size());
            std::printf("size_turbo_%s: %zu bytes\n", tag.c_str(), theirFile.size());
            std::printf("ratio_encode_%s: %.3f\n", tag.c_str(), enc.ratio());
            headline = std::max(headline, enc.ratio());
            // For information: the codec's default quantiser truncates, which gives smaller files
            // than libjpeg-turbo's rounding at the same quality; with rounding both write files
            // of about the same size and quality.
            std::vector<uint8_t> roundedFile;
            const Pair rounded =
                alternate([&] { roundedFile = oursEncode(pic, q, true); }, [&] { theirFile = turboEncode(pic, q); });
            std::printf("encode_ours_rounding_%s: %.2f ms\n", tag.c_str(), rounded.ours);
            std::printf("encode_ratio_rounding_%s: %.3f\n", tag.c_str(), rounded.ratio());
            std::printf("size_ours_rounding_%s: %zu bytes\n", tag.c_str(), roundedFile.size());
            headline = std::max(headline, decodeKind("own_420_" + tag, theirFile));
        }
    }
    // Files as cameras' desktop tools and converters write them, from a panorama-sized picture.
    {
        const int w = smoke ? 301 : 3840, h = smoke ? 151 : 1920;
        const Picture pic = makePicture(w, h);
        const std::vector<uint8_t> rgb = toRgb(pic);
        std::vector<uint8_t> baseline420;
        for (bool progressive : {false, true})
            for (bool h2v1 : {false, true}) {
                const std::vector<uint8_t> file = libjpegCompress(rgb, w, h, 90, h2v1, progressive);
                if (!progressive && !h2v1)
                    baseline420 = file;
                const std::string kind = std::string("libjpeg_") + (progressive ? "progressive" : "baseline") +
                                         (h2v1 ? "_422" : "_420");
                headline = std::max(headline, decodeKind(kind, file));
            }
        for (bool h2v1 : {false, true})
            headline = std::max(headline, decodeKind(h2v1 ? "ffmpeg_422" : "ffmpeg_420", ffmpegCompress(pic, h2v1)));
        // Thumbnails: for information, outside the headline.
        decodeKind("scaled8_libjpeg_baseline_420", baseline420, 3);
    }
    // The album's flat photos, at the thumbnail scales.
    {
        const int w = smoke ? 384 : 3840, h = smoke ? 192 : 1920;
        const std::string scratch = (std::filesystem::temp_directory_path() /
                                     ("bench_jpgcodec_flat_" + std::to_string(getpid()) + ".jpg"))
                                        .string();
        const mediagen::Bytes photo = benchphoto::encodeFisheyeJpeg(mediagen::defaultCalibration(), w, h, 92, scratch);
        if (photo.empty()) {
            std::fprintf(stderr, "bench_jpgcodec_vs_turbo: the fisheye photo could not be made\n");
            return 1;
        }
        const std::vector<uint8_t> file(photo.begin(), photo.end());
        decodeKind("scaled8_flat_fisheye_420", file, 3);
        decodeKind("scaled4_flat_fisheye_420", file, 2);
    }
    benchstats::printRunEnd(headline);
    return 0;
}
