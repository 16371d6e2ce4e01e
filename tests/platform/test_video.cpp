// MP4 fixtures for the playback tests: H.264 pictures numbered in luma, an AAC sine tone.
#include "platform/test_video.h"

#include <platform/video/av_handles.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <memory>

namespace testvideo {

namespace {

// Number of low bits of the frame number drawn as stripes, one bit each, so numbers read back
// modulo 4096; the last four of sixteen stripes stay gray.
constexpr int kBits = 12;

// Owns the muxer, both encoders and one packet reused for every write; drain is the only path from
// an encoder to the file.
struct Writer {
    platform::av::OutputFormatPtr format;
    platform::av::CodecPtr video;
    platform::av::CodecPtr audio;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    platform::av::PacketPtr packet{av_packet_alloc()};
    // Also runs on every early return from writeImpl, so the file opened by avio_open is closed
    // before write removes it.
    ~Writer()
    {
        if (format && format->pb)
            avio_closep(&format->pb);  // the output owner leaves the file to its opener
    }
    // Takes every packet the encoder has ready: EAGAIN (wants more input) and EOF (flushed) are
    // success, while any other error or a failed write returns false.
    bool drain(AVCodecContext *codec, AVStream *stream)
    {
        for (;;) {
            int ret = avcodec_receive_packet(codec, packet.get());
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
                return true;
            if (ret < 0)
                return false;
            if (packet->duration == 0 && codec->codec_type == AVMEDIA_TYPE_VIDEO)
                packet->duration = 1;  // one frame: the container's duration then covers the last one
            // Stamps leave the encoder in the codec's time base; the muxer writes in the stream's,
            // which avformat_write_header may have changed.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format.get(), packet.get()) < 0)
                return false;
        }
    }
};

bool writeImpl(const std::string &path, const Options &o)
{
    Writer w;
    AVFormatContext *output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str()) < 0)
        return false;
    w.format.reset(output);

    const AVCodec *x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264)
        return false;
    w.video.reset(avcodec_alloc_context3(x264));
    w.video->width = o.width;
    w.video->height = o.height;
    w.video->pix_fmt = o.yuv444 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
    w.video->time_base = AVRational{1, o.fps};
    w.video->framerate = AVRational{o.fps, 1};
    w.video->gop_size = o.gop;
    w.video->max_b_frames = 0;
    w.video->thread_count = 1;
    // Set before avcodec_open2 so the encoder puts its parameter sets in extradata, which the MP4
    // header needs.
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
        w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(w.video->priv_data, "preset", "ultrafast", 0);
    // Stripes are 16 or 235, far from frameNumber's threshold of 128, so this compression still
    // reads back the same number.
    av_opt_set(w.video->priv_data, "crf", "18", 0);
    if (avcodec_open2(w.video.get(), x264, nullptr) < 0)
        return false;
    w.videoStream = avformat_new_stream(w.format.get(), nullptr);
    w.videoStream->time_base = w.video->time_base;
    avcodec_parameters_from_context(w.videoStream->codecpar, w.video.get());

    if (o.audio) {
        const AVCodec *aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return false;
        w.audio.reset(avcodec_alloc_context3(aac));
        w.audio->sample_rate = o.sampleRate;
        w.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&w.audio->ch_layout, &stereo);
        w.audio->bit_rate = 128000;
        w.audio->time_base = AVRational{1, o.sampleRate};
        if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
            w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(w.audio.get(), aac, nullptr) < 0)
            return false;
        w.audioStream = avformat_new_stream(w.format.get(), nullptr);
        w.audioStream->time_base = w.audio->time_base;
        avcodec_parameters_from_context(w.audioStream->codecpar, w.audio.get());
    }

    // The file is created only once every encoder has opened, so failures above leave nothing on
    // disk.
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return false;
    AVDictionary *options = nullptr;
    if (o.faststart)
        av_dict_set(&options, "movflags", "faststart", 0);
    int ret = avformat_write_header(w.format.get(), &options);
    av_dict_free(&options);
    if (ret < 0)
        return false;

    const int frames = static_cast<int>(std::lround(o.seconds * o.fps));
    platform::av::FramePtr picture(av_frame_alloc());
    picture->format = w.video->pix_fmt;
    picture->width = o.width;
    picture->height = o.height;
    av_frame_get_buffer(picture.get(), 0);
    platform::av::FramePtr sound(av_frame_alloc());
    int64_t samplesOut = 0;
    const int64_t totalSamples = static_cast<int64_t>(o.seconds * o.sampleRate);

    for (int n = 0; n < frames; ++n) {
        // The encoder may still reference the last picture's buffer; this gives a private one
        // before it is overwritten.
        av_frame_make_writable(picture.get());
        const int stripe = o.width / 16;
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) {
                const int bit = x / stripe;
                // E.g. frame 5 (binary 101) lights stripes 0 and 2 at 235 and leaves stripes 1 and
                // 3 to 11 at 16.
                const bool on = bit < kBits && ((n >> bit) & 1);
                picture->data[0][y * picture->linesize[0] + x] = bit < kBits ? (on ? 235 : 16) : 128;
            }
        const int chromaW = o.yuv444 ? o.width : o.width / 2, chromaH = o.yuv444 ? o.height : o.height / 2;
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < chromaH; ++y)
                for (int x = 0; x < chromaW; ++x)
                    picture->data[p][y * picture->linesize[p] + x] = static_cast<uint8_t>(p == 1 ? 100 : 160);
        picture->pts = n;
        if (avcodec_send_frame(w.video.get(), picture.get()) < 0 || !w.drain(w.video.get(), w.videoStream))
            return false;
        // Sound up to the end of this picture.
        const int64_t soundEnd = std::min<int64_t>(totalSamples, static_cast<int64_t>((n + 1) * int64_t(o.sampleRate) / o.fps));
        // Only whole encoder frames go out: at 44100 Hz and 30 fps picture 0 ends at sample 1470,
        // so one 1024-sample frame is sent and 446 samples wait for picture 1.
        while (w.audio && samplesOut + w.audio->frame_size <= soundEnd) {
            // Drops the previous buffer, which the encoder may still reference, before a fresh one
            // is allocated.
            av_frame_unref(sound.get());
            sound->format = AV_SAMPLE_FMT_FLTP;
            sound->nb_samples = w.audio->frame_size;
            sound->sample_rate = o.sampleRate;
            av_channel_layout_copy(&sound->ch_layout, &w.audio->ch_layout);
            av_frame_get_buffer(sound.get(), 0);
            for (int i = 0; i < sound->nb_samples; ++i) {
                // Phase comes from the absolute sample index, so the tone stays continuous across
                // frames; both channels carry the same sine.
                const float v = static_cast<float>(0.3 * std::sin(2 * M_PI * o.toneHz * double(samplesOut + i) / o.sampleRate));
                reinterpret_cast<float *>(sound->data[0])[i] = v;
                reinterpret_cast<float *>(sound->data[1])[i] = v;
            }
            sound->pts = samplesOut;
            samplesOut += sound->nb_samples;
            if (avcodec_send_frame(w.audio.get(), sound.get()) < 0 || !w.drain(w.audio.get(), w.audioStream))
                return false;
        }
    }
    // A null frame starts the flush; drain then empties the held-back packets and stops at EOF.
    avcodec_send_frame(w.video.get(), nullptr);
    if (!w.drain(w.video.get(), w.videoStream))
        return false;
    if (w.audio) {
        avcodec_send_frame(w.audio.get(), nullptr);
        if (!w.drain(w.audio.get(), w.audioStream))
            return false;
    }
    return av_write_trailer(w.format.get()) >= 0;
}

}  // namespace

bool write(const std::string &path, const Options &options)
{
    // Quiets libav below errors for the whole process, not just this call.
    av_log_set_level(AV_LOG_ERROR);
    if (writeImpl(path, options))
        return true;
    // A partly written file is removed, so callers see either a complete MP4 or none.
    std::remove(path.c_str());
    return false;
}

// Reads one pixel in the middle of each stripe, a quarter of the way down; brighter than 128 sets
// that bit. At width 640 bit 3 is read at x = 140.
int frameNumber(const uint8_t *luma, int stride, int width, int height)
{
    const int stripe = width / 16;
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (luma[(height / 4) * stride + bit * stripe + stripe / 2] > 128)
            n |= 1 << bit;
    return n;
}

}  // namespace testvideo
