// JPEG codec against libjpeg-turbo on one pinned core: baseline 4:2:0 decode and encode of the
// same synthetic textured pictures (planes in and out, fast integer transforms, standard Huffman
// tables, same quality), plus a progressive decode for information.
//   bench_jpgcodec_vs_turbo [--iterations N] [--small]
// Last line: ratio of the larger of the decode and encode time ratios at 5760x2880, quality 90.
#include <pano/jpgcodec.h>

#include <cstdio>

#include <jpeglib.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, cb, cr;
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

// The thread's CPU time: other work on the machine does not count against either side.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Warm-up time per measurement. A process's first tenth of a second or more runs its first
// encodes about 15 % slower (seen on the first case measured, whichever codec it is), so each
// side warms up until this much of its own time has passed.
double gWarmupMs = 300;

template <typename F>
double medianMs(int iterations, F &&f) {
    const double warmupStart = cpuMs();
    do
        f();
    while (cpuMs() - warmupStart < gWarmupMs);
    std::vector<double> t;
    for (int i = 0; i < iterations; ++i) {
        double a = cpuMs();
        f();
        t.push_back(cpuMs() - a);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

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

void oursDecode(const std::vector<uint8_t> &file, Picture &out) {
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
    JpgCodecPlanes planes{{out.y.data(), out.cb.data(), out.cr.data()}};
    int64_t strides[3] = {out.w, (out.w + 1) / 2, (out.w + 1) / 2};
    int64_t rows = out.h;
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

void turboDecode(const std::vector<uint8_t> &file, Picture &out) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    d.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&d);
    JSAMPROW yr[16], cbr[8], crr[8];
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    const int cw = (out.w + 1) / 2, ch = (out.h + 1) / 2;
    // Rows past the picture go to a spare row.
    std::vector<uint8_t> spare(size_t(out.w) + 64);
    while (d.output_scanline < d.output_height) {
        int y0 = int(d.output_scanline);
        for (int i = 0; i < 16; ++i)
            yr[i] = y0 + i < out.h ? out.y.data() + size_t(y0 + i) * size_t(out.w) : spare.data();
        for (int i = 0; i < 8; ++i) {
            int r = y0 / 2 + i;
            cbr[i] = r < ch ? out.cb.data() + size_t(r) * size_t(cw) : spare.data();
            crr[i] = r < ch ? out.cr.data() + size_t(r) * size_t(cw) : spare.data();
        }
        jpeg_read_raw_data(&d, planes, 16);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}

Picture blank(int w, int h) {
    Picture p;
    p.w = w;
    p.h = h;
    p.y.resize(size_t(w) * size_t(h));
    p.cb.resize(size_t((w + 1) / 2) * size_t((h + 1) / 2));
    p.cr = p.cb;
    return p;
}

} // namespace

int main(int argc, char **argv) {
    int iterations = 7;
    bool small = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--iterations") && i + 1 < argc)
            iterations = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--small"))
            small = true;
    }
    if (small)
        gWarmupMs = 0; // the smoke run only checks that it runs
    // One pinned core: the CPU this thread runs on now.
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpu = sched_getcpu();
    CPU_SET(cpu < 0 ? 0 : cpu, &set);
    sched_setaffinity(0, sizeof set, &set);

    struct Size {
        int w, h;
    };
    const Size sizes[] = {small ? Size{301, 151} : Size{3008, 1504}, small ? Size{577, 289} : Size{5760, 2880}};
    double headline = 0;
    for (const Size &sz : sizes) {
        Picture pic = makePicture(sz.w, sz.h);
        Picture out = blank(sz.w, sz.h);
        for (int q : {90, 100}) {
            std::string tag = std::to_string(sz.w) + "x" + std::to_string(sz.h) + "_q" + std::to_string(q);
            std::vector<uint8_t> ourFile, theirFile;
            double encOurs = medianMs(iterations, [&] { ourFile = oursEncode(pic, q); });
            double encTurbo = medianMs(iterations, [&] { theirFile = turboEncode(pic, q); });
            double decOurs = medianMs(iterations, [&] { oursDecode(theirFile, out); });
            double decTurbo = medianMs(iterations, [&] { turboDecode(theirFile, out); });
            std::printf("encode_ours_%s: %.2f ms\n", tag.c_str(), encOurs);
            std::printf("encode_turbo_%s: %.2f ms\n", tag.c_str(), encTurbo);
            std::printf("encode_ratio_%s: %.3f\n", tag.c_str(), encOurs / encTurbo);
            std::printf("decode_ours_%s: %.2f ms\n", tag.c_str(), decOurs);
            std::printf("decode_turbo_%s: %.2f ms\n", tag.c_str(), decTurbo);
            std::printf("decode_ratio_%s: %.3f\n", tag.c_str(), decOurs / decTurbo);
            std::printf("size_ours_%s: %zu bytes\n", tag.c_str(), ourFile.size());
            std::printf("size_turbo_%s: %zu bytes\n", tag.c_str(), theirFile.size());
            // For information: the codec's default quantiser truncates, which gives smaller files
            // than libjpeg-turbo's rounding at the same quality; with rounding both write files
            // of about the same size and quality.
            std::vector<uint8_t> roundedFile;
            double encRounded = medianMs(iterations, [&] { roundedFile = oursEncode(pic, q, true); });
            std::printf("encode_ours_rounding_%s: %.2f ms\n", tag.c_str(), encRounded);
            std::printf("encode_ratio_rounding_%s: %.3f\n", tag.c_str(), encRounded / encTurbo);
            std::printf("size_ours_rounding_%s: %zu bytes\n", tag.c_str(), roundedFile.size());
            if (&sz == &sizes[1] && q == 90)
                headline = std::max(encOurs / encTurbo, decOurs / decTurbo);
        }
        if (&sz == &sizes[0]) {
            auto prog = turboEncode(pic, 90, true);
            double decOurs = medianMs(iterations, [&] { oursDecode(prog, out); });
            double decTurbo = medianMs(iterations, [&] { turboDecode(prog, out); });
            std::printf("progressive_decode_ours_%dx%d_q90: %.2f ms\n", sz.w, sz.h, decOurs);
            std::printf("progressive_decode_turbo_%dx%d_q90: %.2f ms\n", sz.w, sz.h, decTurbo);
        }
    }
    std::printf("ratio: %.3f\n", headline);
    return 0;
}
