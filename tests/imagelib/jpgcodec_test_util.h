// Helpers of the JPEG codec tests: synthetic pictures, memory streams, and libjpeg-turbo as the
// independent reference encoder and decoder.
#pragma once

#include <pano/jpgcodec.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

// libjpeg reports errors by longjmp; the objects the reference helpers keep across setjmp live in
// memory, so the clobber warning does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wclobbered"
#endif

namespace jpgtest {

// Greyscale picture stored row by row, one byte per sample, with no padding between rows; `data`
// must hold `width * height` bytes.
struct Plane {
    int width = 0, height = 0;
    std::vector<uint8_t> data;
    // Reads the sample at column x, row y with no bounds check, so callers keep 0 <= x < width and
    // 0 <= y < height.
    uint8_t at(int x, int y) const { return data[size_t(y) * size_t(width) + size_t(x)]; }
};

// ---- Memory stream through the codec's I/O function ----
struct MemStream {
    // Whole stream contents; writes past the end grow it, and seeks may not go past its end.
    std::vector<uint8_t> bytes;
    // Current offset, shared by reads, writes, seeks and tell.
    int64_t pos = 0;
    int64_t failWritesAfter = -1; // bytes accepted before writes fail, -1 never
    int64_t seekLimit = -1;       // seeks beyond this offset fail, -1 none
    int seeks = 0;
};

// Stream callback handed to the codec: serves reads, writes, seeks and tells from a `MemStream`
// and returns -1 for an unknown operation.
inline int64_t memIo(int32_t op, void *stream, JpgCodecIoArg *arg) {
    auto *m = static_cast<MemStream *>(stream);
    switch (op) {
    case JPGCODEC_IO_READ: {
        // Reads at most what remains, so a read at or past the end returns 0 rather than failing.
        int64_t n = std::min<int64_t>(arg->data.count, int64_t(m->bytes.size()) - m->pos);
        if (n <= 0)
            return 0;
        std::memcpy(arg->data.buffer, m->bytes.data() + m->pos, size_t(n));
        m->pos += n;
        return n;
    }
    case JPGCODEC_IO_WRITE: {
        int64_t n = arg->data.count;
        if (m->failWritesAfter >= 0) {
            // Caps the write so that nothing lands at or beyond `failWritesAfter`; e.g. a limit of
            // 100 with pos 90 and a 32-byte request stores and returns 10, and once pos reaches
            // 100 every write returns 0.
            int64_t room = m->failWritesAfter - m->pos;
            n = std::max<int64_t>(0, std::min(n, room));
        }
        // Overwrites in place after a seek back and grows the buffer only when the write runs past
        // the end.
        if (m->pos + n > int64_t(m->bytes.size()))
            m->bytes.resize(size_t(m->pos + n));
        std::memcpy(m->bytes.data() + m->pos, arg->data.buffer, size_t(n));
        m->pos += n;
        return n;
    }
    case JPGCODEC_IO_FLUSH:
        return 0;
    case JPGCODEC_IO_SEEK: {
        // Counted before validation, so rejected seeks also show up in `seeks`.
        ++m->seeks;
        int64_t base = arg->seek.whence == SEEK_SET ? 0 : arg->seek.whence == SEEK_CUR ? m->pos : int64_t(m->bytes.size());
        int64_t to = base + arg->seek.offset;
        // The target must lie within the current contents (the end itself is allowed) and, when
        // set, at or below `seekLimit`; otherwise the position stays as it was.
        if (to < 0 || to > int64_t(m->bytes.size()) || (m->seekLimit >= 0 && to > m->seekLimit))
            return -1;
        m->pos = to;
        return 0;
    }
    case JPGCODEC_IO_TELL:
        return m->pos;
    }
    return -1;
}

// ---- Synthetic pictures ----
inline uint32_t hash32(uint32_t x) {
    // Xor-shift and multiply rounds that spread every input bit over the output, so neighbouring
    // inputs give unrelated values.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

/// Textured plane: waves, edges and some noise, different per seed.
inline Plane texturedPlane(int w, int h, int seed, int noise = 24) {
    Plane p;
    p.width = w;
    p.height = h;
    p.data.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Two slanted waves whose frequencies depend on the seed, plus a checkerboard of 37 x
            // 23 blocks that adds +20 or -20 and gives sharp edges.
            double v = 128 + 50 * std::sin(x * (0.05 + 0.01 * seed) + y * 0.031) +
                       30 * std::cos(y * (0.09 + 0.02 * seed) - x * 0.013) + (((x / 37 + y / 23 + seed) & 1) ? 20 : -20);
            // Adds a hashed offset in [-noise, noise]; with noise 24 the remainder lies in 0..48
            // and the offset in -24..24, and noise 0 adds nothing.
            v += int(hash32(uint32_t(x * 7919 + y * 104729 + seed * 31337)) % uint32_t(2 * noise + 1)) - noise;
            // Clamped to 0..255 before rounding, so the conversion to uint8_t never wraps.
            p.data[size_t(y) * size_t(w) + size_t(x)] = uint8_t(std::lround(std::fmin(255, std::fmax(0, v))));
        }
    }
    return p;
}

// Every sample is an independent hash of its index and the seed, giving content with no spatial
// correlation.
inline Plane noisePlane(int w, int h, int seed) {
    Plane p;
    p.width = w;
    p.height = h;
    p.data.resize(size_t(w) * size_t(h));
    for (size_t i = 0; i < p.data.size(); ++i)
        p.data[i] = uint8_t(hash32(uint32_t(i) * 2654435761U + uint32_t(seed)));
    return p;
}

// ---- libjpeg-turbo reference ----
struct LjError {
    // Must stay the first member: `ljErrorExit` casts the `jpeg_error_mgr` pointer that libjpeg
    // holds back to `LjError`.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    std::string message;
};

// Replaces libjpeg's default exit: stores the formatted message and jumps back to the `setjmp` of
// the helper that owns `jump`, so it never returns.
inline void ljErrorExit(j_common_ptr cinfo) {
    auto *e = reinterpret_cast<LjError *>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    e->message = text;
    longjmp(e->jump, 1);
}

struct EncodeOptions {
    int width = 64, height = 64;
    int components = 3;
    // Horizontal and vertical sampling factors per component, used only when `components` is 3;
    // the defaults give 4:2:0.
    int h[3] = {2, 1, 1};
    int v[3] = {2, 1, 1};
    int quality = 90;
    // Restart interval in MCUs; 0 writes no restart markers unless `restartRows` is set.
    int restartInterval = 0;
    int restartRows = 0;       // restarts every N MCU rows: libjpeg writes a DRI per scan
    bool optimize = false;
    bool progressive = false;
    bool customScript = false; // spectral selection and successive approximation
    bool multiScan = false;    // sequential, one component per scan
    bool arithmetic = false;
    int seed = 1;
};

/// A picture (YCbCr or grey) encoded by libjpeg-turbo with the given options.
inline std::vector<uint8_t> libjpegEncode(const EncodeOptions &o, std::string *error = nullptr) {
    jpeg_compress_struct c{};
    LjError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ljErrorExit;
    unsigned char *out = nullptr;
    unsigned long outSize = 0;
    // Declared before `setjmp` and kept alive until compression ends, because `scan_info` points
    // into its storage.
    std::vector<jpeg_scan_info> script;
    if (setjmp(err.jump)) {
        if (error)
            *error = err.message;
        jpeg_destroy_compress(&c);
        free(out);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = JDIMENSION(o.width);
    c.image_height = JDIMENSION(o.height);
    c.input_components = o.components;
    const J_COLOR_SPACE space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_YCbCr;
    c.in_color_space = space;
    // Defaults come first, and `jpeg_set_colorspace` resets the sampling factors, so the custom
    // factors below must be applied after it.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, space);
    jpeg_set_quality(&c, o.quality, TRUE);
    // Only three-component input takes custom sampling; grey and CMYK keep the factors set by
    // `jpeg_set_colorspace`.
    for (int i = 0; i < o.components && o.components == 3; ++i) {
        c.comp_info[i].h_samp_factor = o.h[i];
        c.comp_info[i].v_samp_factor = o.v[i];
    }
    c.restart_interval = unsigned(o.restartInterval);
    c.restart_in_rows = o.restartRows;
    c.optimize_coding = o.optimize ? TRUE : FALSE;
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    // Slow integer DCT on the encoder side, so only the decoders under test vary in their
    // transform.
    c.dct_method = JDCT_ISLOW;
    if (o.progressive && !o.customScript)
        jpeg_simple_progression(&c);
    if (o.progressive && o.customScript) {
        // Appends one scan: the listed components, spectral band Ss..Se, and
        // successive-approximation bits Ah (previous) and Al (current point transform).
        auto add = [&](std::initializer_list<int> comps, int ss, int se, int ah, int al) {
            jpeg_scan_info s{};
            s.comps_in_scan = int(comps.size());
            int i = 0;
            for (int ci : comps)
                s.component_index[i++] = ci;
            s.Ss = ss;
            s.Se = se;
            s.Ah = ah;
            s.Al = al;
            script.push_back(s);
        };
        if (o.components == 3) {
            // Interleaved DC first at reduced precision, then AC bands split by spectral
            // selection, then refinement passes that lower Al step by step until every coefficient
            // reaches full precision (Al 0).
            add({0, 1, 2}, 0, 0, 0, 2);
            add({0}, 1, 9, 0, 2);
            add({1}, 1, 63, 0, 1);
            add({2}, 1, 63, 0, 1);
            add({0}, 10, 63, 0, 2);
            add({0, 1, 2}, 0, 0, 2, 1);
            add({0}, 1, 63, 2, 1);
            add({0, 1, 2}, 0, 0, 1, 0);
            add({1}, 1, 63, 1, 0);
            add({2}, 1, 63, 1, 0);
            add({0}, 1, 63, 1, 0);
        } else {
            // Grey variant: DC at point transform 1, AC in bands 1..5 and 6..63, then the
            // refinements.
            add({0}, 0, 0, 0, 1);
            add({0}, 1, 5, 0, 2);
            add({0}, 6, 63, 0, 2);
            add({0}, 1, 63, 2, 1);
            add({0}, 0, 0, 1, 0);
            add({0}, 1, 63, 1, 0);
        }
    }
    // Non-interleaved sequential coding: one full-spectrum scan per component; a progressive
    // request takes precedence.
    if (o.multiScan && !o.progressive) {
        for (int i = 0; i < o.components; ++i) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = i;
            s.Ss = 0;
            s.Se = 63;
            script.push_back(s);
        }
    }
    if (!script.empty()) {
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    // Full-resolution input planes; libjpeg downsamples.
    std::vector<Plane> planes;
    for (int i = 0; i < o.components; ++i)
        planes.push_back(texturedPlane(o.width, o.height, o.seed * 3 + i));
    std::vector<uint8_t> row(size_t(o.width) * size_t(o.components));
    // libjpeg takes pixel-interleaved scanlines, so each row gathers sample i of pixel x from
    // plane i.
    while (c.next_scanline < c.image_height) {
        int y = int(c.next_scanline);
        for (int x = 0; x < o.width; ++x)
            for (int i = 0; i < o.components; ++i)
                row[size_t(x) * size_t(o.components) + size_t(i)] = planes[size_t(i)].at(x, y);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Copies out of the buffer that `jpeg_mem_dest` allocated, then releases it with `free`.
    std::vector<uint8_t> bytes(out, out + outSize);
    free(out);
    return bytes;
}

/// Native-sampled planes decoded by libjpeg-turbo (raw output, fast integer transform).
inline std::vector<Plane> libjpegDecodeRaw(const std::vector<uint8_t> &file, int scaleDenom, std::string *error = nullptr,
                                           int *warnings = nullptr) {
    jpeg_decompress_struct d{};
    LjError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = ljErrorExit;
    std::vector<Plane> planes;
    // `rows` owns per-component sample buffers, `ptrs` holds one row pointer per buffer line, and
    // `arr` holds one row-pointer array per component, the layout `jpeg_read_raw_data` expects.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<JSAMPROW>> ptrs;
    std::vector<JSAMPARRAY> arr;
    if (setjmp(err.jump)) {
        if (error)
            *error = err.message;
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), (unsigned long)file.size());
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    d.dct_method = JDCT_IFAST;
    d.scale_num = 1;
    d.scale_denom = unsigned(scaleDenom);
    // Output stays in the file's own colour space, so the planes hold the stored components
    // unchanged.
    d.out_color_space = d.jpeg_color_space;
    d.do_fancy_upsampling = FALSE; // keeps every component at its own sampling when scaled
    jpeg_start_decompress(&d);
    const int nc = d.num_components;
    planes.resize(size_t(nc));
    ptrs.resize(static_cast<size_t>(nc));
    arr.resize(static_cast<size_t>(nc));
    const int scaled = int(d.min_DCT_scaled_size);
    rows.resize(size_t(nc));
    for (int i = 0; i < nc; ++i) {
        jpeg_component_info &ci = d.comp_info[i];
        planes[size_t(i)].width = int(ci.downsampled_width);
        planes[size_t(i)].height = int(ci.downsampled_height);
        planes[size_t(i)].data.resize(size_t(ci.downsampled_width) * ci.downsampled_height);
        // Lines delivered per call for this component; for 4:2:0 at full scale that is 16 for luma
        // and 8 for chroma.
        int rowsPer = ci.v_samp_factor * int(ci.DCT_scaled_size);
        // Buffer rows cover every block of the component with 16 bytes of slack, which is wider
        // than the plane width copied out.
        int stride = int(ci.width_in_blocks) * int(ci.DCT_scaled_size) + 16;
        rows[size_t(i)].resize(size_t(rowsPer) * size_t(stride));
        for (int r = 0; r < rowsPer; ++r)
            ptrs[size_t(i)].push_back(rows[size_t(i)].data() + size_t(r) * size_t(stride));
        arr[size_t(i)] = ptrs[size_t(i)].data();
    }
    // One call yields one iMCU row of output lines, e.g. 2 x 8 = 16 for 4:2:0 at full scale, or 2
    // x 4 = 8 at scale 1/2.
    const int linesPer = d.max_v_samp_factor * scaled;
    int y = 0;
    while (d.output_scanline < d.output_height) {
        JDIMENSION got = jpeg_read_raw_data(&d, arr.data(), JDIMENSION(linesPer));
        if (got == 0)
            break;
        for (int i = 0; i < nc; ++i) {
            jpeg_component_info &ci = d.comp_info[i];
            int rowsPer = ci.v_samp_factor * int(ci.DCT_scaled_size);
            // Converts output lines consumed so far into this component's row offset: after the
            // first 16-line call in 4:2:0, chroma continues at row 8.
            int y0 = (y / linesPer) * rowsPer;
            // Stops at the plane height, so padding rows of the last iMCU row are dropped.
            for (int r = 0; r < rowsPer && y0 + r < planes[size_t(i)].height; ++r)
                std::memcpy(planes[size_t(i)].data.data() + size_t(y0 + r) * size_t(planes[size_t(i)].width),
                            ptrs[size_t(i)][size_t(r)], size_t(planes[size_t(i)].width));
        }
        y += int(got);
    }
    // libjpeg-turbo decodes subsampled components with a larger transform when scaling; bring them
    // back to their own sampling by box averaging.
    for (int i = 0; i < nc; ++i) {
        // Ratio of this component's transform size to the smallest one; e.g. scaling by 1/2 gives
        // luma 4 and chroma 8, so f is 2 and chroma is halved.
        int f = int(d.comp_info[i].DCT_scaled_size) / scaled;
        if (f <= 1)
            continue;
        Plane &p = planes[size_t(i)];
        Plane q;
        // Rounds up, and edge cells average only the samples that exist, with n counting them.
        q.width = (p.width + f - 1) / f;
        q.height = (p.height + f - 1) / f;
        q.data.resize(size_t(q.width) * size_t(q.height));
        for (int y = 0; y < q.height; ++y) {
            for (int x = 0; x < q.width; ++x) {
                int sum = 0, n = 0;
                for (int dy = 0; dy < f && y * f + dy < p.height; ++dy)
                    for (int dx = 0; dx < f && x * f + dx < p.width; ++dx, ++n)
                        sum += p.at(x * f + dx, y * f + dy);
                // Adding n/2 before the division rounds the mean to nearest.
                q.data[size_t(y) * size_t(q.width) + size_t(x)] = uint8_t((sum + n / 2) / n);
            }
        }
        p = q;
    }
    jpeg_finish_decompress(&d);
    if (warnings)
        *warnings = int(err.mgr.num_warnings);
    jpeg_destroy_decompress(&d);
    return planes;
}

// ---- Our decoder ----
struct OurDecode {
    // Result of `jpgcodec_decoder_create`; when nonzero, nothing else in this struct is filled in.
    int32_t createResult = -1;
    int32_t readResult = 0; // first nonzero read_rows result
    std::vector<Plane> planes;
    // Full image size as reported by the decoder, before any scaling.
    int64_t width = 0, height = 0;
};

/// An encode stream writing into `m`, `width` x `height` of `inputFormat`; every other field zero
/// (a test sets what it needs beside).
inline JpgCodecEncodeStream memEncodeStream(MemStream &m, int32_t width, int32_t height, int32_t inputFormat = 0) {
    JpgCodecEncodeStream s{};
    s.output = &m;
    s.io = memIo;
    s.width = width;
    s.height = height;
    s.inputFormat = inputFormat;
    return s;
}

/// Decodes with the codec through a memory stream in bands of one MCU row.
inline OurDecode ourDecode(const std::vector<uint8_t> &file, int scaleDenom = 1, int64_t chunk = 0, bool fillGrey = false) {
    OurDecode r;
    MemStream m;
    m.bytes = file;
    JpgCodecStream s{};
    s.input = &m;
    s.io = memIo;
    s.chunkSize = chunk;
    JpgCodecDecoder *d = nullptr;
    r.createResult = jpgcodec_decoder_create(&d, &s);
    if (r.createResult)
        return r;
    int64_t scale = scaleDenom;
    jpgcodec_decoder_set_param(d, JPGCODEC_DEC_SCALE, &scale, 8);
    int64_t size[2], comps = 0, mcuSize[2], sub[2];
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_SIZE, size, 16);
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_COMPONENTS, &comps, 8);
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_MCU_SIZE, mcuSize, 16);
    jpgcodec_decoder_get_param(d, JPGCODEC_DEC_SUBSAMPLING, sub, 16);
    r.width = size[0];
    r.height = size[1];
    // Maps the denominator to a shift; any value other than 1, 2 or 4 is treated as 8.
    int shift = scaleDenom == 1 ? 0 : scaleDenom == 2 ? 1 : scaleDenom == 4 ? 2 : 3;
    int nc = int(std::min<int64_t>(comps, 3));
    r.planes.resize(size_t(nc));
    int vfac[3] = {1, 1, 1};
    for (int c = 0; c < nc; ++c) {
        int64_t subH = c == 0 ? 1 : sub[0], subV = c == 0 ? 1 : sub[1];
        // Component size rounded up, then scaled with rounding up; e.g. width 65 with horizontal
        // subsampling 2 gives 33, and 17 at scale 1/2.
        int64_t cw = (size[0] + subH - 1) / subH, ch = (size[1] + subV - 1) / subV;
        r.planes[size_t(c)].width = int((cw + (1 << shift) - 1) >> shift);
        r.planes[size_t(c)].height = int((ch + (1 << shift) - 1) >> shift);
        r.planes[size_t(c)].data.assign(size_t(r.planes[size_t(c)].width) * size_t(r.planes[size_t(c)].height),
                                        fillGrey ? 77 : 0);
        // Blocks per MCU vertically for this component; with a 16-line MCU that is 2 for luma and
        // 1 for chroma subsampled by 2.
        vfac[c] = int(mcuSize[1] / 8 / subV);
    }
    int64_t mcuRowsOut = std::max<int64_t>(1, mcuSize[1] >> shift);
    int64_t total = (size[1] + (1 << shift) - 1) >> shift;
    int64_t strides[3] = {r.planes[0].width, nc > 1 ? r.planes[1].width : 0, nc > 2 ? r.planes[2].width : 0};
    for (int64_t band = 0, delivered = 0; delivered < total; ++band) {
        JpgCodecPlanes p{};
        for (int c = 0; c < nc; ++c) {
            // Output rows of this component per MCU row, kept at least 1 when heavy scaling would
            // round it to 0.
            int64_t rowsPerBand = (8 * vfac[c]) >> shift;
            if (rowsPerBand < 1)
                rowsPerBand = 1;
            // Each band starts where the previous MCU row ended in every plane.
            p.plane[c] = r.planes[size_t(c)].data.data() + size_t(band * rowsPerBand) * size_t(r.planes[size_t(c)].width);
        }
        int64_t rows = mcuRowsOut;
        int32_t rc = jpgcodec_decoder_read_rows(d, &p, strides, nullptr, &rows);
        // Only the first nonzero status is kept; reading continues so later rows still arrive.
        if (rc && !r.readResult)
            r.readResult = rc;
        if (rows == 0)
            break;
        delivered += rows;
    }
    jpgcodec_decoder_destroy(d);
    return r;
}

// ---- Comparison ----
struct Diff {
    int maxAbs = 0;
    double psnr = 99;
};

// Different sizes yield maxAbs 999 and PSNR 0, so any threshold check fails.
inline Diff compare(const Plane &a, const Plane &b) {
    Diff d;
    if (a.width != b.width || a.height != b.height) {
        d.maxAbs = 999;
        d.psnr = 0;
        return d;
    }
    double se = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        int e = int(a.data[i]) - int(b.data[i]);
        d.maxAbs = std::max(d.maxAbs, std::abs(e));
        se += double(e) * e;
    }
    double mse = a.data.empty() ? 0 : se / double(a.data.size());
    // Identical planes report 99; e.g. an MSE of 1 gives 10 * log10(65025), about 48.1 dB.
    d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

/// Offset of the FF of the n-th (0-based) marker `m` in a file, or -1.
inline long findMarker(const std::vector<uint8_t> &f, uint8_t m, int nth = 0) {
    // Starts after SOI and counts every FF followed by `m`, decrementing `nth` on each match until
    // the requested one is reached.
    for (size_t i = 2; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] == m && nth-- == 0)
            return long(i);
    }
    return -1;
}

/// Rewrites a baseline file as extended sequential (SOF1) using Huffman tables 2 and 3.
inline std::vector<uint8_t> rewriteAsSof1(std::vector<uint8_t> f) {
    size_t i = 2;
    // Walks marker segments by their length fields and stops at the first SOS, so entropy-coded
    // data is never touched.
    while (i + 4 <= f.size()) {
        if (f[i] != 0xFF) {
            ++i;
            continue;
        }
        uint8_t m = f[i + 1];
        // Segment length, big-endian, counting its own two bytes but not the marker.
        size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        if (m == 0xC0)
            f[i + 1] = 0xC1;
        if (m == 0xC4) {
            size_t p = i + 4, end = i + 2 + len;
            while (p < end) {
                // Moves each table to destination +2 (class and id share the byte, so 0x00 becomes
                // 0x02 and 0x11 becomes 0x13), then skips the 16 counts and the symbols they
                // announce.
                f[p] = uint8_t(f[p] + 2);
                size_t total = 0;
                for (int k = 0; k < 16; ++k)
                    total += f[p + 1 + size_t(k)];
                p += 17 + total;
            }
        }
        if (m == 0xDA) {
            int ns = f[i + 4];
            for (int k = 0; k < ns; ++k)
                f[i + 6 + size_t(2 * k)] = uint8_t(f[i + 6 + size_t(2 * k)] + 0x22);
            break;
        }
        i += 2 + len;
    }
    return f;
}

} // namespace jpgtest
