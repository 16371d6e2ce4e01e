// Camera-like MP4 clips with frame-number marks (see clip_writer.h).
#include <mediagen/clip_writer.h>

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>

#include <pano/warp_map.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

namespace mediagen {

namespace {

// Ring radii at scale 1: units disc, separator, tens ring, separator, hundreds ring, separator.
constexpr double kRings[6] = {10, 14, 26, 30, 42, 46};
// Luma levels: separators at 16 and a digit d at 60 + 18 d, from 60 for 0 to 222 for 9;
// readFrameNumber splits at their midpoint 38 and rounds back to the nearest step.
constexpr int kSeparator = 16;
constexpr int kLevelBase = 60;
constexpr int kLevelStep = 18;

// Deleters for unique_ptr, so every early return in encodeClip frees the libav objects it holds.
struct CodecFreer {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
// The file is closed only when avio_open has opened it; pb is null when a failure came earlier.
struct OutputFreer {
    void operator()(AVFormatContext *c) const
    {
        if (c && c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

// Stores the reason when the caller asked for one and returns false, so each failure is a single
// return.
bool fail(std::string *error, const std::string &why)
{
    if (error)
        *error = why;
    return false;
}

// NAL units of an Annex B buffer, without their start codes.
std::vector<Bytes> annexBUnits(const uint8_t *data, size_t size)
{
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    // Start codes are 00 00 01; bytes before the first one are dropped.
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // Zeros just before a start code are trimmed, which removes the leading zero of a
                // 4-byte start code 00 00 00 01 from the preceding unit.
                while (end > start && data[end - 1] == 0)
                    --end;
                units.emplace_back(data + start, data + end);
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    // The last unit runs to the end of the buffer without trimming.
    if (start != std::string::npos && start < size)
        units.emplace_back(data + start, data + size);
    return units;
}

// Moves every packet the encoder has ready into the file; 0 when it needs more input (EAGAIN) or
// has finished (EOF), otherwise the negative libav error.
int drain(AVCodecContext *enc, AVStream *st, AVFormatContext *oc, AVPacket *pkt, ClipStream *stream = nullptr)
{
    for (;;) {
        int r = avcodec_receive_packet(enc, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0)
            return r;
        // The video's time base is 1/fps, so a duration of 1 is one frame period.
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->duration <= 0)
            pkt->duration = 1;  // the last frame lasts its period: the clip is frames / fps long
        if (stream && enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The encoder's notes (SEI) stay out: a camera's stream carries pictures only.
            std::vector<Bytes> units = annexBUnits(pkt->data, size_t(pkt->size));
            // The low five bits of a NAL header are its type, and type 6 is SEI.
            std::erase_if(units, [](const Bytes &u) { return u.empty() || (u[0] & 0x1f) == 6; });
            stream->pictures.push_back(std::move(units));
        }
        // From the encoder's 1/fps or 1/48000 to the stream's time base, which the muxer may
        // change when it writes the header.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        if ((r = av_interleaved_write_frame(oc, pkt)) < 0)
            return r;
    }
}

bool encodeClip(const ClipSpec &spec, const std::string &path, std::string *error)
{
    // The fisheye picture is rendered once (unless each frame brings its own); each frame adds
    // its number.
    Bytes base;
    // With frameSource nothing is rendered: base stays empty and each frame's picture comes from
    // the callback.
    if (spec.frameSource) {
    } else if (spec.singleLens) {
        // Radius 530 per 1080 lines: a 1920 x 960 clip gets 530 * 960 / 1080, about 471.1.
        base = renderSingleFisheye(spec.width / 2.0, spec.height / 2.0, 530.0 * spec.height / 1080.0, spec.width,
                                   spec.height);
    } else {
        base = renderDualFisheye(spec.calibration, spec.width, spec.height, PANO_PIXEL_YUV420,
                                 FactorLayout::HorizonAxis, spec.pattern);
    }
    int cx = 0, cy = 0;
    double scale = 1;
    clipMarkCentre(spec, &cx, &cy, &scale);

    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0 || !raw)
        return fail(error, "no mp4 muxer");
    std::unique_ptr<AVFormatContext, OutputFreer> oc(raw);

    const AVCodec *h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return fail(error, "no libx264 encoder");
    std::unique_ptr<AVCodecContext, CodecFreer> venc(avcodec_alloc_context3(h264));
    venc->width = spec.width;
    venc->height = spec.height;
    venc->pix_fmt = AV_PIX_FMT_YUV420P;
    venc->time_base = AVRational{1, spec.fps};
    venc->framerate = AVRational{spec.fps, 1};
    // gop_size and keyint_min at fps, with x264's scene-cut detection off, put key frames exactly
    // every fps frames: 0, 30, 60 at 30 fps.
    venc->gop_size = spec.fps;
    venc->keyint_min = spec.fps;
    // The global header puts SPS and PPS in extradata, where the mp4 muxer and spec.stream take
    // them from.
    venc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(venc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(venc->priv_data, "x264-params", "scenecut=0", 0);
    av_opt_set_double(venc->priv_data, "crf", spec.crf, 0);
    if (avcodec_open2(venc.get(), h264, nullptr) < 0)
        return fail(error, "cannot open libx264");
    if (spec.stream) {
        // With a global header the parameter sets are the extradata, in Annex B form.
        *spec.stream = ClipStream{};
        // The stream is reset first, so a reused ClipStream starts empty; NAL type 7 is the SPS, 8
        // the PPS, and any other unit is ignored.
        for (Bytes &unit : annexBUnits(venc->extradata, size_t(std::max(0, venc->extradata_size)))) {
            if (!unit.empty() && (unit[0] & 0x1f) == 7)
                spec.stream->sps = std::move(unit);
            else if (!unit.empty() && (unit[0] & 0x1f) == 8)
                spec.stream->pps = std::move(unit);
        }
    }
    // Both streams must exist before avformat_write_header; video is created first, audio second.
    AVStream *vst = avformat_new_stream(oc.get(), nullptr);
    avcodec_parameters_from_context(vst->codecpar, venc.get());
    vst->time_base = venc->time_base;

    std::unique_ptr<AVCodecContext, CodecFreer> aenc;
    AVStream *ast = nullptr;
    if (spec.audio) {
        const AVCodec *aac = avcodec_find_encoder_by_name("aac");
        if (!aac)
            return fail(error, "no aac encoder");
        // 48 kHz stereo planar float, which the tone loop fills one channel plane at a time.
        aenc.reset(avcodec_alloc_context3(aac));
        aenc->sample_rate = 48000;
        aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&aenc->ch_layout, &stereo);
        aenc->time_base = AVRational{1, 48000};
        aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(aenc.get(), aac, nullptr) < 0)
            return fail(error, "cannot open aac");
        ast = avformat_new_stream(oc.get(), nullptr);
        avcodec_parameters_from_context(ast->codecpar, aenc.get());
        ast->time_base = aenc->time_base;
    }
    // The output file is created only after both encoders opened.
    if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return fail(error, "cannot create " + path);
    if (avformat_write_header(oc.get(), nullptr) < 0)
        return fail(error, "cannot write the header");

    std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    // One frame is reused for every picture; av_frame_make_writable below gives it fresh buffers
    // while the encoder still holds the previous ones.
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = spec.width;
    frame->height = spec.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return fail(error, "no memory");
    std::unique_ptr<AVFrame, FrameFreer> audio(av_frame_alloc());
    int64_t samples = 0;
    const int w = spec.width, h = spec.height;
    for (int n = 0; n < spec.frames; ++n) {
        if (av_frame_make_writable(frame.get()) < 0)
            return fail(error, "no memory");
        const Bytes &picture = spec.frameSource ? spec.frameSource(n) : base;
        // Y plus two quarter-size chroma planes: 1920 x 960 needs 1920 * 960 * 3 / 2 = 2764800
        // bytes; a larger picture passes and only its first bytes are used.
        if (picture.size() < size_t(w) * h * 3 / 2)
            return fail(error, "a frame's picture is too small");
        const uint8_t *planes[3] = {picture.data(), picture.data() + size_t(w) * h,
                                    picture.data() + size_t(w) * h * 5 / 4};
        const int widths[3] = {w, w / 2, w / 2}, heights[3] = {h, h / 2, h / 2};
        // Row by row, because the frame's linesize may exceed the plane's width.
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < heights[p]; ++y)
                std::copy_n(planes[p] + size_t(y) * widths[p], widths[p], frame->data[p] + size_t(y) * frame->linesize[p]);
        }
        // The number goes into the frame's copy of luma, so base stays unmarked for the next
        // frame.
        if (spec.marks)
            drawFrameNumber(frame->data[0], frame->linesize[0], w, h, cx, cy, scale, n);
        frame->pts = n;
        if (avcodec_send_frame(venc.get(), frame.get()) < 0 || drain(venc.get(), vst, oc.get(), pkt.get(), spec.stream) < 0)
            return fail(error, "video encoding failed");
        // Audio up to the end of this frame's period; the last frame may be short so that sound
        // and picture end together.
        const int64_t until = int64_t(n + 1) * 48000 / spec.fps;
        const bool last = n + 1 == spec.frames;
        // Whole AAC frames are sent while they fit before this frame's end, and after the last
        // picture one short frame covers the rest: at 30 fps and 30 frames, until is 48000, and
        // with 1024-sample frames 46 full ones reach 47104 and a final 896-sample frame follows.
        while (aenc && (samples + aenc->frame_size <= until || (last && samples < until))) {
            av_frame_unref(audio.get());
            audio->nb_samples = int(std::min<int64_t>(aenc->frame_size, until - samples));
            audio->format = AV_SAMPLE_FMT_FLTP;
            audio->sample_rate = 48000;
            av_channel_layout_copy(&audio->ch_layout, &aenc->ch_layout);
            if (av_frame_get_buffer(audio.get(), 0) < 0)
                return fail(error, "no memory");
            for (int c = 0; c < 2; ++c) {
                auto *out = reinterpret_cast<float *>(audio->data[c]);
                // Amplitude 0.25 with the phase taken from the running sample count, so the tone
                // is continuous across audio frames and equal in both channels.
                for (int i = 0; i < audio->nb_samples; ++i)
                    out[i] = float(0.25 * std::sin(2.0 * M_PI * 440.0 * double(samples + i) / 48000.0));
            }
            audio->pts = samples;
            samples += audio->nb_samples;
            if (avcodec_send_frame(aenc.get(), audio.get()) < 0 || drain(aenc.get(), ast, oc.get(), pkt.get()) < 0)
                return fail(error, "audio encoding failed");
        }
    }
    // A null frame makes the encoder emit the packets it still holds; drain then stops at EOF.
    if (avcodec_send_frame(venc.get(), nullptr) < 0 || drain(venc.get(), vst, oc.get(), pkt.get(), spec.stream) < 0)
        return fail(error, "video flush failed");
    if (aenc && (avcodec_send_frame(aenc.get(), nullptr) < 0 || drain(aenc.get(), ast, oc.get(), pkt.get()) < 0))
        return fail(error, "audio flush failed");
    // The mp4 muxer writes the moov here, after the mdat, which is the layout appendRecordToMp4
    // accepts.
    if (av_write_trailer(oc.get()) < 0)
        return fail(error, "cannot write the trailer");
    return true;
}

}  // namespace

void clipMarkCentre(const ClipSpec &spec, int *cx, int *cy, double *scale)
{
    *scale = 1.0;  // the same rings at every size: small clips still read back
    if (spec.singleLens) {
        *cx = spec.width / 2;
        *cy = spec.height / 2;
    } else {
        // Calibration centres are in 1920-wide units: in a 960-wide frame a centre at (480, 480)
        // becomes (240, 240).
        const double toFrame = spec.width / 1920.0;
        *cx = int(std::lround(spec.calibration.lens1_cx * toFrame));
        *cy = int(std::lround(spec.calibration.lens1_cy * toFrame));
    }
}

void drawFrameNumber(uint8_t *luma, int stride, int width, int height, int cx, int cy, double scale, int number)
{
    // Out-of-range numbers are clamped, so 1000 draws as 999 and -5 as 0.
    number = std::clamp(number, 0, 999);
    // 472 gives units 2, tens 7, hundreds 4.
    const int digits[3] = {number % 10, number / 10 % 10, number / 100};
    const double outer = kRings[5] * scale;
    const int reach = int(std::ceil(outer));
    // The square around the rings is clipped to the picture, so a mark near an edge is drawn only
    // in part.
    for (int y = std::max(0, cy - reach); y <= std::min(height - 1, cy + reach); ++y) {
        for (int x = std::max(0, cx - reach); x <= std::min(width - 1, cx + reach); ++x) {
            // d is in scale-1 units; band becomes the first radius at or beyond d: 0 is the units
            // disc, 2 the tens ring, 4 the hundreds ring, and odd bands are separators; d = 20
            // passes 10 and 14 and stops at 26, band 2, the tens digit.
            const double d = std::hypot(x - cx, y - cy) / scale;
            if (d > kRings[5])
                continue;
            int band = 0;
            while (band < 5 && d > kRings[band])
                ++band;
            luma[size_t(y) * stride + x] =
                uint8_t(band % 2 == 1 || band == 5 ? kSeparator : kLevelBase + kLevelStep * digits[band / 2]);
        }
    }
}

int readFrameNumber(const uint8_t *luma, int stride, int width, int height, int cx, int cy)
{
    if (cx < 0 || cy < 0 || cx >= width || cy >= height)
        return -1;
    // The midpoint between the separator level and digit 0's level, 38.
    constexpr int kThreshold = (kSeparator + kLevelBase) / 2;
    const uint8_t *row = luma + size_t(cy) * stride;
    // Runs of data and separator pixels from the centre outwards; a data run's value is the median
    // of its middle half (the edges are blurred by the codecs and the resampling).
    std::vector<int> values;
    int x = cx;
    // Each run's kind comes from its first pixel, and it extends while pixels stay on that side of
    // the threshold; separator runs are skipped and the walk stops after three data runs.
    while (x < width && values.size() < 3) {
        const bool data = row[x] >= kThreshold;
        const int start = x;
        while (x < width && (row[x] >= kThreshold) == data)
            ++x;
        if (!data)
            continue;
        // The first run, the units disc under the centre, is kept even when a single pixel wide.
        if (!values.empty() && x - start < 2)
            continue;  // a blurred edge, not a ring
        // The middle half of the run: a 12-pixel run keeps pixels 3 to 8; a 1-pixel run has an
        // empty middle, so the whole run is used.
        std::vector<uint8_t> run(row + start + (x - start) / 4, row + x - (x - start) / 4);
        if (run.empty())
            run.assign(row + start, row + x);
        std::nth_element(run.begin(), run.begin() + run.size() / 2, run.end());
        values.push_back(run[run.size() / 2]);
    }
    if (values.size() < 3)
        return -1;
    int number = 0;
    // values[0] is the units, values[1] the tens, values[2] the hundreds; a level of 150 reads as
    // round((150 - 60) / 18) = 5.
    for (int i = 2; i >= 0; --i) {
        const int digit = int(std::lround(double(values[size_t(i)] - kLevelBase) / kLevelStep));
        // A level far outside 60..222 gives no digit: 40 rounds to -1, so the whole read fails.
        if (digit < 0 || digit > 9)
            return -1;
        number = number * 10 + digit;
    }
    return number;
}

bool writeClip(const ClipSpec &spec, const std::string &path, std::string *error)
{
    // Width and height must be even (4:2:0 halves the chroma) and at least 16; OR-ing them tests
    // both for oddness at once.
    if (spec.width < 16 || spec.height < 16 || (spec.width | spec.height) & 1 || spec.fps < 1 || spec.frames < 1)
        return fail(error, "bad clip size");
    // The process id keeps processes that write the same path from sharing a temporary file; any
    // leftover one is removed first.
    const std::string temp = path + "." + std::to_string(getpid()) + ".part.mp4";
    std::remove(temp.c_str());
    if (!encodeClip(spec, temp, error)) {
        std::remove(temp.c_str());
        return false;
    }
    // The whole encoded clip is read into memory so that the record can go into its moov before
    // the final file is written.
    std::optional<Bytes> bytes = readFile(temp);
    std::remove(temp.c_str());
    if (!bytes)
        return fail(error, "cannot read back " + temp);
    if (spec.record) {
        RecordSpec record;
        if (spec.singleLens) {
            record.lensMode = PANO_LENS_SINGLE;
            record.lensData = lensDataBytes(spec.single);
        } else {
            // A dual-lens clip keeps RecordSpec's default lens mode and stores the calibration's
            // lens data.
            record.lensData = lensDataBytes(spec.calibration);
        }
        if (!appendRecordToMp4(*bytes, buildRecord(record)))
            return fail(error, "cannot append the record");
    }
    // Atomic: a reader never sees a half-written clip (tests share generated clips).
    const std::string staged = path + "." + std::to_string(getpid()) + ".staged";
    // The staged file is complete before the rename below puts it at `path`.
    if (!writeFile(staged, *bytes))
        return fail(error, "cannot write " + staged);
    // When the rename fails the staged copy is removed and whatever was at `path` stays as it was.
    if (std::rename(staged.c_str(), path.c_str()) != 0) {
        std::remove(staged.c_str());
        return fail(error, "cannot rename to " + path);
    }
    return true;
}

}  // namespace mediagen
