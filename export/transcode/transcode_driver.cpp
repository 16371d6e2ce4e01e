// The transcoder driver: read -> decode -> trim -> frame rate -> stitch -> encode -> mux.
//
// Index: Handles | Output file | Driver (request, input, streams, output, loop, video, audio,
//        muxing, report, finish) | Entry point
//
// One run owns everything it opens; a failure at any point unwinds through the destructors and
// removes the output file the run created. Only the end of the input and a stop end the loop
// normally; a read or decode error mid-file fails the export (a truncated export is never kept).
//
// Three threads share the work, so that the encoder never waits for a stitched picture and the
// stitch never for a decoded frame: the reader (read, decode, trim, frame-rate grid, audio
// conversion and encoding), the stitcher (pixel format, stitch) and the calling thread (video
// encoding, mux, progress). The video encoder is the slowest stage, so its thread does nothing the
// others can do for it. Bounded queues carry the frames and the audio packets between them in the
// order the reader made them, so the encoders and the muxer see exactly the sequence a single
// thread would give them. Each thread owns its part of the state below; the queues are the only
// thing they share.
#include "transcode/transcode_driver.h"

#include "transcode/stage_queue.h"

#include <platform/fault_points.h>
#include <platform/video/av_handles.h>
#include <platform/video/av_input.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace pano {

namespace {

using Clock = std::chrono::steady_clock;

// ---- Handles ----

using InputPtr = platform::av::InputFormatPtr;
using OutputPtr = platform::av::OutputFormatPtr;
using CodecPtr = platform::av::CodecPtr;
using FramePtr = platform::av::FramePtr;
using PacketPtr = platform::av::PacketPtr;
using SwsPtr = platform::av::SwsPtr;
using SwrPtr = platform::av::SwrPtr;
using FifoPtr = platform::av::AudioFifoPtr;
using DictPtr = platform::av::DictPtr;

constexpr int kAudioFrameSamples = 1024;
constexpr AVRational kMicroseconds{1, AV_TIME_BASE};  // AV_TIME_BASE_Q is a C compound literal
constexpr int kMaxThreads = 8;
// Items each queue between two stages holds: enough to ride out the encoder's uneven pace (x264's
// frame threads take several pictures at once, then none for a while), few enough that the frames
// in flight stay a handful. Audio packets take places too (about one and a half per video frame at
// 44.1 or 48 kHz and 30 fps), so sixteen places hold six or seven pictures; with eight the encoder
// still waited for pictures a tenth of the run.
constexpr size_t kStageQueueItems = 16;

// libavcodec's frame threads and x264's threads synchronise inside uninstrumented libraries, which
// ThreadSanitizer cannot see: in its builds the decoder and the encoder get no threads of their
// own (the driver's stage threads and the stitch's threads stay).
#if defined(__SANITIZE_THREAD__)
constexpr bool kCodecThreadsVisible = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kCodecThreadsVisible = false;
#else
constexpr bool kCodecThreadsVisible = true;
#endif
#else
constexpr bool kCodecThreadsVisible = true;
#endif

bool isPcm(AVCodecID id)
{
    return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;  // the PCM block of the ids
}

bool hasMp4Extension(std::string_view path)
{
    if (path.size() < 4)
        return false;
    return av_strcasecmp(std::string(path.substr(path.size() - 4)).c_str(), ".mp4") == 0;
}

bool inFormatWhitelist(std::string_view name)
{
    std::string_view list = platform::av::kInputFormats;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        if (list.substr(0, comma) == name)
            return true;
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return false;
}

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A sum of two times that stops at the ends of the range instead of wrapping: the cut comes from
// the caller and the container's start from the file, and either may be as large as the type.
int64_t addTimes(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// ---- Output file ----

// The output is created here, exclusively (an existing file is never touched), and written through
// a custom I/O context: the path is a file name, never a URL FFmpeg would interpret.
class OutputFile {
public:
    ~OutputFile() { close(false); }

    /// 0, -1 when the file exists, AVERROR(errno) when it cannot be created, or AVERROR(ENOMEM).
    int create(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return errno == EEXIST ? -1 : AVERROR(errno);
        path_ = path;
        platform::faultCheck(platform::FaultSite::Allocate);  // the file goes with this object
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
        if (!buffer)
            return AVERROR(ENOMEM);
        io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &OutputFile::write, &OutputFile::seek);
        if (!io_) {
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        return 0;
    }

    AVIOContext *io() const { return io_; }

    /// Flushes and closes; keeps the file only when `keep` and every write succeeded. Returns 0 or
    /// the first write error.
    int close(bool keep)
    {
        int result = 0;
        if (io_) {
            avio_flush(io_);
            result = io_->error;
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (fd_ >= 0) {
            if (::close(fd_) != 0 && result == 0)
                result = AVERROR(errno);
            fd_ = -1;
            if (!keep || result != 0)
                ::unlink(path_.c_str());
        }
        return result;
    }

private:
    static constexpr int kBufferSize = 1 << 16;

    static int write(void *opaque, uint8_t *data, int size)
    {
        auto *self = static_cast<OutputFile *>(opaque);
        int done = 0;
        while (done < size) {
            if (const int err = platform::faultCheck(platform::FaultSite::Write))
                return AVERROR(err);
            const ssize_t n = ::write(self->fd_, data + done, size_t(size - done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return AVERROR(errno);
            }
            done += int(n);
        }
        return size;
    }

    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *self = static_cast<OutputFile *>(opaque);
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(self->fd_, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }

    int fd_ = -1;
    std::string path_;
    AVIOContext *io_ = nullptr;
};

// ---- Driver ----

// One unit of work on its way from the reader to the encoders, in the order the reader made it.
struct StageItem {
    enum Kind { kVideo, kVideoEnd, kAudio, kAudioEnd };
    Kind kind = kVideo;
    FramePtr frame;     // kVideo: the source frame, then the encoder's picture
    int64_t slot = 0;   // kVideo: the frame-rate slot, the picture's pts
    std::vector<PacketPtr> packets;  // kAudio, kAudioEnd: encoded audio, in the encoder's time base
};
using ItemQueue = StageQueue<StageItem>;

class Driver {
public:
    Driver(const TranscodeRequest &request, const TranscodeDriverConfig &config, TranscodeStages *stages)
        : request_(request), config_(config), stages_(stages)
    {
        int threads = config.threads;
        if (threads <= 0)
            threads = int(std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), kMaxThreads));
        // x264 is the stage the others wait for, so it gets a frame thread per counted core (its own
        // choice, one and a half per core, only adds work once the decoder and the stitch share the
        // cores). Those two only have to stay ahead of it, and a third of the count each does: more
        // threads there take cores from x264 and slow the whole export down.
        threads_ = threads;
        const int helpers = std::max(1, (threads + 2) / 3);
        stitchThreads_ = helpers;
        decoderThreads_ = kCodecThreadsVisible ? helpers : 1;
        encoderThreads_ = kCodecThreadsVisible ? threads : 1;
    }

    ~Driver() { cleanup(); }

    int run();

private:
    void log(int level, const char *format, ...) const
    {
        if (request_.quiet)
            return;
        va_list args;
        va_start(args, format);
        av_vlog(nullptr, level, format, args);
        va_end(args);
    }

    int openInput();
    int openDecoders();
    int openOutput();
    int openVideoEncoder();
    int openAudioEncoder();
    int loop();
    int readStage();
    int stitchStage(ItemQueue &in, ItemQueue &out);
    int encodeStage(ItemQueue &in);
    int videoFrame(AVFrame *frame);
    int videoEnd();
    int emitVideo(const AVFrame *frame);
    int stitchVideo(StageItem *item);
    int encodeVideo(const AVFrame *frame);
    int encodeAudio(const AVFrame *frame, StageItem::Kind kind);
    int mux(AVRational timeBase, AVStream *stream, AVPacket *packet, bool video);
    int audioFrame(AVFrame *frame);
    int audioEnd();
    int drainAudio(bool all);
    int decode(AVCodecContext *decoder, const AVPacket *packet, bool video);
    int hand(StageItem::Kind kind, FramePtr frame, int64_t slot = 0);
    int hand(StageItem item);
    void report(bool isLast);
    bool truncated() const;
    int64_t slotUs(int64_t n) const;
    void cleanup();

    const TranscodeRequest request_;  // the export's own copy: files, cut, encoder, lens state
    TranscodeDriverConfig config_;
    TranscodeStages *stages_;
    int threads_ = 1;
    int stitchThreads_ = 1;
    int decoderThreads_ = 1;
    int encoderThreads_ = 1;

    // The stages' clocks, each written by its own thread only: the reader's decode, the
    // stitcher's stitch, the calling thread's encode, mux and idle time.
    TranscodeStages readTimes_, stitchTimes_, encodeTimes_;
    ItemQueue *decodedQueue_ = nullptr;  // the reader's output while the pipeline runs

    InputPtr input_;
    int64_t originUs_ = 0;    // input time 0 (the container's start)
    int64_t startUs_ = 0;     // absolute start of the cut
    int64_t endUs_ = INT64_MAX;  // absolute end of the cut

    // Video.
    int videoIndex_ = -1;
    CodecPtr videoDecoder_;
    CodecPtr videoEncoder_;
    AVStream *videoOut_ = nullptr;
    AVRational fps_{30, 1};
    int encoderWidth_ = 0, encoderHeight_ = 0;  // the encoder's picture, for the stitcher
    EncoderStitch stitch_;     // the stitcher's
    SwsPtr scaler_;            // the stitcher's
    FramePtr scaled_;          // the stitcher's
    FramePtr held_;            // the latest frame at or before the next slot
    int64_t heldUs_ = AV_NOPTS_VALUE;
    int64_t nextSlot_ = 0;
    int64_t lastVideoUs_ = AV_NOPTS_VALUE;
    int64_t lastVideoDts_ = INT64_MIN;  // the last video packet read, stream time base
    bool videoDone_ = false;

    // Audio.
    int audioIndex_ = -1;
    CodecPtr audioDecoder_;
    CodecPtr audioEncoder_;
    AVStream *audioOut_ = nullptr;
    int audioRate_ = 0;        // the encoder's, for the reader
    AVRational audioTimeBase_{1, 1};  // the encoder's, for the muxing thread
    AVChannelLayout audioLayout_{};
    SwrPtr resampler_;
    FifoPtr fifo_;
    int64_t audioSent_ = 0;
    bool audioDone_ = false;

    // Output.
    OutputFile file_;
    OutputPtr output_;
    bool headerWritten_ = false;
    int64_t outputEndUs_ = 0;  // largest end timestamp written, microseconds
    bool reported_ = false;
    int64_t lastReportNs_ = 0;  // steady clock, since its epoch

    PacketPtr packet_{av_packet_alloc()};
    PacketPtr encoded_{av_packet_alloc()};       // the calling thread's
    PacketPtr audioEncoded_{av_packet_alloc()};  // the reader's
    FramePtr decoded_{av_frame_alloc()};
    bool cleaned_ = false;
};

// ---- Driver: request ----

int Driver::run()
{
    if (!packet_ || !encoded_ || !audioEncoded_ || !decoded_)
        return AVERROR(ENOMEM);
    const int outputs = request_.output.empty() ? 0 : 1;
    const int inputs = request_.input.empty() ? 0 : 1;
    // The words, when the export had any, were read before the driver: their reading gave 0.
    log(AV_LOG_WARNING, "ffmpeg_parse_options = %d, nb_output_files = %d, %d\n", 0, outputs, inputs);
    if (!outputs && !inputs) {
        log(AV_LOG_WARNING, "Use -h to get full help or, even better, run 'man %s'\n", "ffmpeg");
        return -1;
    }
    if (!outputs) {
        log(AV_LOG_FATAL, "At least one output file must be specified\n");
        return -1;
    }
    if (!inputs) {
        log(AV_LOG_FATAL, "At least one input file must be specified\n");
        return -1;
    }
    if (!hasMp4Extension(request_.output)) {
        log(AV_LOG_FATAL, "Unable to find a suitable output format for '%s'\n", request_.output.c_str());
        return -1;
    }
    if (int r = openInput(); r != 0)
        return r;
    if (int r = openDecoders(); r != 0)
        return r;
    if (int r = openOutput(); r != 0)
        return r;
    const int result = loop();
    cleanup();  // releases the stitching before the encoder, closes the file
    if (result == 0) {
        if (int r = file_.close(true); r != 0) {
            log(AV_LOG_ERROR, "Error closing output: %s\n", errorText(r).c_str());
            return r;  // the write's own error: the caller tells the cause
        }
    } else {
        file_.close(false);
    }
    return result;
}

// ---- Driver: input ----

int Driver::openInput()
{
    const AVInputFormat *format = nullptr;
    if (!request_.inputFormat.empty()) {
        format = inFormatWhitelist(request_.inputFormat) ? av_find_input_format(request_.inputFormat.c_str())
                                                         : nullptr;
        if (!format) {
            log(AV_LOG_FATAL, "Unknown input format: '%s'\n", request_.inputFormat.c_str());
            return -1;
        }
    }
    AVDictionary *raw = nullptr;
    // Files only, and only the MP4 family: no playlists, no concatenation, no network.
    platform::av::setInputWhitelists(&raw);
    DictPtr dict(raw);
    AVFormatContext *ic = nullptr;
    raw = dict.release();
    int r = avformat_open_input(&ic, request_.input.c_str(), format, &raw);
    dict.reset(raw);
    if (r < 0) {
        log(AV_LOG_ERROR, "%s: %s\n", request_.input.c_str(), errorText(r).c_str());
        return -1;
    }
    input_.reset(ic);
    if (r = avformat_find_stream_info(ic, nullptr); r < 0) {
        log(AV_LOG_FATAL, "%s: could not find codec parameters\n", request_.input.c_str());
        return -1;
    }
    pano_duration_clamp(ic->duration, request_.progressSeconds.has_value(), request_.quiet);
    originUs_ = ic->start_time == AV_NOPTS_VALUE ? 0 : ic->start_time;
    startUs_ = addTimes(originUs_, request_.startUs.value_or(0));
    endUs_ = request_.durationUs ? addTimes(startUs_, *request_.durationUs) : INT64_MAX;

    // The largest video stream, the audio stream with the most channels.
    int64_t bestArea = 0;
    int bestChannels = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters *par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->codec_id == AV_CODEC_ID_H264) {
            const int64_t area = int64_t(par->width) * par->height;
            if (area > bestArea) {
                bestArea = area;
                videoIndex_ = int(i);
            }
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO &&
                   (par->codec_id == AV_CODEC_ID_AAC || isPcm(par->codec_id)) && par->sample_rate > 0) {
            if (par->ch_layout.nb_channels > bestChannels && par->ch_layout.nb_channels <= 8) {
                bestChannels = par->ch_layout.nb_channels;
                audioIndex_ = int(i);
            }
        }
    }
    if (videoIndex_ < 0) {
        log(AV_LOG_FATAL, "%s: no H.264 video stream\n", request_.input.c_str());
        return -1;
    }
    if (request_.startUs && *request_.startUs > 0) {
        // The key frame at or before the start; what lies before it is decoded and dropped.
        r = avformat_seek_file(ic, -1, INT64_MIN, startUs_, startUs_, 0);
        if (r < 0)
            log(AV_LOG_WARNING, "%s: could not seek to position %.3f\n", request_.input.c_str(),
                double(startUs_) / 1e6);
    }
    return 0;
}

int Driver::openDecoders()
{
    auto open = [&](int index, CodecPtr *out) {
        AVStream *st = input_->streams[index];
        const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            return -1;
        CodecPtr ctx(avcodec_alloc_context3(codec));
        if (!ctx)
            return AVERROR(ENOMEM);
        if (int r = avcodec_parameters_to_context(ctx.get(), st->codecpar); r < 0)
            return r;
        ctx->pkt_timebase = st->time_base;
        ctx->thread_count = decoderThreads_;
        ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (int r = avcodec_open2(ctx.get(), codec, nullptr); r < 0)
            return r;
        *out = std::move(ctx);
        return 0;
    };
    if (int r = open(videoIndex_, &videoDecoder_); r < 0) {
        log(AV_LOG_FATAL, "Error while opening the video decoder: %s\n", errorText(r).c_str());
        return r;
    }
    if (audioIndex_ >= 0) {
        if (int r = open(audioIndex_, &audioDecoder_); r < 0) {
            log(AV_LOG_FATAL, "Error while opening the audio decoder: %s\n", errorText(r).c_str());
            return r;
        }
    }
    AVStream *vst = input_->streams[videoIndex_];
    if (request_.rate) {
        fps_ = AVRational{request_.rate->first, request_.rate->second};
    } else {
        fps_ = av_guess_frame_rate(input_.get(), vst, nullptr);
        if (fps_.num <= 0 || fps_.den <= 0 || av_q2d(fps_) > 240.0)
            fps_ = AVRational{30, 1};
    }
    return 0;
}

// ---- Driver: output ----

int Driver::openVideoEncoder()
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        log(AV_LOG_FATAL, "Unknown encoder 'libx264'\n");
        return -1;
    }
    CodecPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        return AVERROR(ENOMEM);
    const AVCodecContext *dec = videoDecoder_.get();
    StitchParams params = request_.stitch;
    params.threads = stitchThreads_;
    params.buildThreads = threads_;  // nothing else runs yet: the map is built on every thread
    int width = 0, height = 0;
    if (int r = pano_encoder_stitch_setup(&stitch_, params, dec->width, dec->height, &width, &height); r < 0) {
        log(AV_LOG_ERROR, "Error while opening encoder - maybe incorrect parameters such as bit_rate, rate, "
                          "width or height\n");
        return r;
    }
    enc->width = width;
    enc->height = height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->time_base = AVRational{fps_.den, fps_.num};
    enc->framerate = fps_;
    enc->thread_count = encoderThreads_;
    enc->color_range = dec->color_range;
    enc->color_primaries = dec->color_primaries;
    enc->color_trc = dec->color_trc;
    enc->colorspace = dec->colorspace;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *raw = nullptr;
    if (!request_.profile.empty())
        av_dict_set(&raw, "profile", request_.profile.c_str(), 0);
    if (!request_.preset.empty())
        av_dict_set(&raw, "preset", request_.preset.c_str(), 0);
    if (!request_.bitrate.empty())
        av_dict_set(&raw, "b", request_.bitrate.c_str(), 0);
    if (!request_.refs.empty())
        av_dict_set(&raw, "refs", request_.refs.c_str(), 0);
    if (!request_.bframes.empty())
        av_dict_set(&raw, "bf", request_.bframes.c_str(), 0);
    const int r = avcodec_open2(enc.get(), codec, &raw);
    DictPtr left(raw);
    if (r < 0) {
        log(AV_LOG_ERROR, "Error while opening encoder for output stream #0:0: %s\n", errorText(r).c_str());
        return r;
    }
    videoOut_ = avformat_new_stream(output_.get(), nullptr);
    if (!videoOut_)
        return AVERROR(ENOMEM);
    if (int p = avcodec_parameters_from_context(videoOut_->codecpar, enc.get()); p < 0)
        return p;
    videoOut_->time_base = enc->time_base;
    videoOut_->avg_frame_rate = fps_;
    av_dict_copy(&videoOut_->metadata, input_->streams[videoIndex_]->metadata, 0);
    // The source's display rotation is not carried over: the panorama is already upright.
    av_dict_set(&videoOut_->metadata, "rotate", nullptr, 0);
    encoderWidth_ = enc->width;
    encoderHeight_ = enc->height;
    videoEncoder_ = std::move(enc);
    return 0;
}

int Driver::openAudioEncoder()
{
    const AVCodec *codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return -1;
    CodecPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        return AVERROR(ENOMEM);
    const AVCodecContext *dec = audioDecoder_.get();
    AVChannelLayout layout{};
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&layout, &dec->ch_layout);
    else
        av_channel_layout_default(&layout, dec->ch_layout.nb_channels);
    av_channel_layout_copy(&enc->ch_layout, &layout);
    enc->sample_rate = dec->sample_rate;
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->time_base = AVRational{1, dec->sample_rate};
    enc->thread_count = 1;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(enc.get(), codec, nullptr);
    if (r < 0) {
        av_channel_layout_uninit(&layout);
        log(AV_LOG_ERROR, "Error while opening encoder for output stream #0:1: %s\n", errorText(r).c_str());
        return r;
    }
    SwrContext *swr = nullptr;
    AVChannelLayout inLayout{};
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, dec->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &dec->ch_layout);
    r = swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_FLTP, dec->sample_rate, &inLayout, dec->sample_fmt,
                            dec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&layout);
    resampler_.reset(swr);
    if (r < 0 || (r = swr_init(swr)) < 0)
        return r;
    fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, enc->ch_layout.nb_channels, kAudioFrameSamples));
    if (!fifo_)
        return AVERROR(ENOMEM);
    audioOut_ = avformat_new_stream(output_.get(), nullptr);
    if (!audioOut_)
        return AVERROR(ENOMEM);
    if (int p = avcodec_parameters_from_context(audioOut_->codecpar, enc.get()); p < 0)
        return p;
    audioOut_->time_base = enc->time_base;
    av_dict_copy(&audioOut_->metadata, input_->streams[audioIndex_]->metadata, 0);
    audioRate_ = enc->sample_rate;
    audioTimeBase_ = enc->time_base;
    if (int c = av_channel_layout_copy(&audioLayout_, &enc->ch_layout); c < 0)
        return c;
    audioEncoder_ = std::move(enc);
    return 0;
}

int Driver::openOutput()
{
    const AVOutputFormat *mp4 = av_guess_format("mp4", nullptr, nullptr);
    AVFormatContext *oc = nullptr;
    if (!mp4 || avformat_alloc_output_context2(&oc, mp4, nullptr, nullptr) < 0 || !oc)
        return AVERROR(ENOMEM);
    output_.reset(oc);
    if (int r = file_.create(request_.output); r != 0) {
        if (r == -1)
            log(AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", request_.output.c_str());
        else
            log(AV_LOG_FATAL, "Cannot create '%s': %s\n", request_.output.c_str(), errorText(r).c_str());
        return r;
    }
    oc->pb = file_.io();
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (int r = openVideoEncoder(); r < 0)
        return r;
    if (audioIndex_ >= 0) {
        if (int r = openAudioEncoder(); r < 0)
            return r;
    }
    av_dict_copy(&oc->metadata, input_->metadata, 0);
    pano_track_height(oc, request_.stitch.lensMode);
    if (int r = avformat_write_header(oc, nullptr); r < 0) {
        log(AV_LOG_ERROR, "Could not write header for output file #0 (incorrect codec parameters ?): %s\n",
            errorText(r).c_str());
        return r;
    }
    headerWritten_ = true;
    return 0;
}

// ---- Driver: loop ----

int Driver::loop()
{
    StageControl control;
    ItemQueue decoded(control, kStageQueueItems);
    ItemQueue stitched(control, kStageQueueItems);
    decodedQueue_ = &decoded;
    // A stage's own failure, a thrown allocation failure included, ends every stage.
    auto guarded = [&control](auto &&stage) {
        try {
            if (int r = stage(); r != 0)
                control.fail(r);
        } catch (const std::bad_alloc &) {
            control.fail(AVERROR(ENOMEM));
        } catch (...) {
            control.fail(-1);
        }
    };
    std::thread reader, stitcher;
    try {
        reader = std::thread([&] { guarded([&] { return readStage(); }); });
        stitcher = std::thread([&] { guarded([&] { return stitchStage(decoded, stitched); }); });
    } catch (const std::bad_alloc &) {
        control.fail(AVERROR(ENOMEM));  // a thread that did start stops at its next hand-over
    } catch (const std::system_error &) {
        control.fail(AVERROR(EAGAIN));
    }
    guarded([&] { return encodeStage(stitched); });
    // The encoder stage is done, by the end of the stream or by a failure that has already woken
    // the other stages: both are on their way out.
    if (reader.joinable())
        reader.join();
    if (stitcher.joinable())
        stitcher.join();
    decodedQueue_ = nullptr;
    if (stages_) {
        stages_->decode += readTimes_.decode;
        stages_->stitch += stitchTimes_.stitch;
        stages_->encode += encodeTimes_.encode + readTimes_.encode;
        stages_->mux += encodeTimes_.mux;
        stages_->encodeIdle += encodeTimes_.encodeIdle;
    }
    int result = control.failure();
    if (result == 0) {
        const auto start = Clock::now();
        if (int r = av_write_trailer(output_.get()); r < 0) {
            log(AV_LOG_ERROR, "Error writing trailer of %s: %s\n", request_.output.c_str(), errorText(r).c_str());
            result = r;
        }
        if (stages_)
            stages_->mux += seconds(Clock::now() - start);
    }
    if (result == 0 && nextSlot_ == 0) {
        log(AV_LOG_FATAL, "Output file is empty, nothing was encoded\n");
        result = -1;
    }
    if (result == 0)
        report(true);
    return result;
}

// The reader: packets in, decoded and trimmed frames on the frame-rate grid out, then the ends of
// both streams. Returns 0 when everything was handed on; AVERROR_EXIT when the pipeline failed
// elsewhere first (that failure stays the run's result).
int Driver::readStage()
{
    long pass = 0;
    int result = 0;
    for (;;) {
        ++pass;
        if (config_.passHook)
            config_.passHook(pass);
        if (int stop = pano_stop_check(config_.stopRequest, request_.quiet); stop != 0)
            return stop;  // the output is removed: there is nothing to finish
        if (videoDone_ && (audioIndex_ < 0 || audioDone_))
            break;
        const auto readStart = Clock::now();
        int r = av_read_frame(input_.get(), packet_.get());
        readTimes_.decode += seconds(Clock::now() - readStart);
        if (r == AVERROR_EOF) {
            if (truncated()) {
                log(AV_LOG_ERROR, "%s: the file ends before the samples its index lists\n", request_.input.c_str());
                return -1;
            }
            break;
        }
        if (r < 0) {
            log(AV_LOG_ERROR, "Error while reading %s: %s\n", request_.input.c_str(), errorText(r).c_str());
            return -1;
        }
        if (packet_->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet_.get());
            log(AV_LOG_ERROR, "%s: truncated or corrupt packet\n", request_.input.c_str());
            return -1;
        }
        if (packet_->stream_index == videoIndex_ && packet_->dts != AV_NOPTS_VALUE)
            lastVideoDts_ = std::max(lastVideoDts_, packet_->dts);
        if (packet_->stream_index == videoIndex_ && !videoDone_)
            r = decode(videoDecoder_.get(), packet_.get(), true);
        else if (packet_->stream_index == audioIndex_ && !audioDone_)
            r = decode(audioDecoder_.get(), packet_.get(), false);
        av_packet_unref(packet_.get());
        if (r < 0)
            return r;
    }
    // End of input: flush decoders, fill the last frame-rate slots, flush encoders.
    if (!videoDone_)
        result = decode(videoDecoder_.get(), nullptr, true);
    if (result == 0 && audioIndex_ >= 0 && !audioDone_)
        result = decode(audioDecoder_.get(), nullptr, false);
    if (result == 0)
        result = videoEnd();
    if (result == 0 && audioIndex_ >= 0)
        result = audioEnd();
    if (result == 0)
        decodedQueue_->close();
    return result;
}

// The stitcher: source frames in, the encoder's pictures out; everything else passes as it came.
int Driver::stitchStage(ItemQueue &in, ItemQueue &out)
{
    StageItem item;
    while (in.pop(&item)) {
        if (item.kind == StageItem::kVideo) {
            if (int r = stitchVideo(&item); r < 0)
                return r;
        }
        if (!out.push(std::move(item)))
            return 0;  // failed elsewhere
    }
    out.close();  // a failure elsewhere outranks the close: the encoder stage stops either way
    return 0;
}

// The encoders and the muxer, on the calling thread: the items in the reader's order.
int Driver::encodeStage(ItemQueue &in)
{
    StageItem item;
    for (;;) {
        const auto waitStart = Clock::now();
        if (!in.pop(&item))
            break;
        encodeTimes_.encodeIdle += seconds(Clock::now() - waitStart);
        int r = 0;
        switch (item.kind) {
        case StageItem::kVideo:
            r = encodeVideo(item.frame.get());
            break;
        case StageItem::kVideoEnd:
            r = encodeVideo(nullptr);
            break;
        case StageItem::kAudio:
        case StageItem::kAudioEnd:
            for (PacketPtr &packet : item.packets) {
                if (r = mux(audioTimeBase_, audioOut_, packet.get(), false); r < 0)
                    break;
            }
            item.packets.clear();
            break;
        }
        item.frame.reset();
        if (r < 0)
            return r;
        report(false);
    }
    return 0;
}

// Hands one item to the stitcher. AVERROR_EXIT when the pipeline already failed elsewhere: the
// reader then unwinds, and the failure recorded first stays the run's result.
int Driver::hand(StageItem::Kind kind, FramePtr frame, int64_t slot)
{
    StageItem item;
    item.kind = kind;
    item.frame = std::move(frame);
    item.slot = slot;
    return hand(std::move(item));
}

int Driver::hand(StageItem item)
{
    return decodedQueue_->push(std::move(item)) ? 0 : AVERROR_EXIT;
}

int Driver::decode(AVCodecContext *decoder, const AVPacket *packet, bool video)
{
    auto start = Clock::now();
    int r = avcodec_send_packet(decoder, packet);
    if (r == AVERROR_INVALIDDATA) {
        log(AV_LOG_WARNING, "Error while decoding stream: %s\n", errorText(r).c_str());
        r = 0;  // the decoder skips the packet; the next key frame resumes
    } else if (r < 0 && r != AVERROR_EOF) {
        log(AV_LOG_ERROR, "Error while decoding stream: %s\n", errorText(r).c_str());
        return -1;
    }
    for (;;) {
        r = avcodec_receive_frame(decoder, decoded_.get());
        readTimes_.decode += seconds(Clock::now() - start);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r == AVERROR_INVALIDDATA) {
            start = Clock::now();
            continue;
        }
        if (r < 0) {
            log(AV_LOG_ERROR, "Error while decoding stream: %s\n", errorText(r).c_str());
            return -1;
        }
        r = video ? videoFrame(decoded_.get()) : audioFrame(decoded_.get());
        av_frame_unref(decoded_.get());
        if (r < 0)
            return r;
        start = Clock::now();
    }
}

// ---- Driver: video ----

int64_t Driver::slotUs(int64_t n) const
{
    return startUs_ + av_rescale(n, int64_t(fps_.den) * AV_TIME_BASE, fps_.num);
}

// Frame-rate conversion on a fixed grid from the start of the cut: slot n shows the latest frame
// whose time is at or before the slot's (frames are dropped or shown again as the grid needs).
int Driver::videoFrame(AVFrame *frame)
{
    if (videoDone_)
        return 0;
    int64_t pts = frame->best_effort_timestamp;
    const AVRational tb = input_->streams[videoIndex_]->time_base;
    int64_t us = pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(pts, tb, kMicroseconds);
    if (us == AV_NOPTS_VALUE)
        us = lastVideoUs_ == AV_NOPTS_VALUE ? startUs_ : lastVideoUs_ + av_rescale(1, int64_t(fps_.den) * AV_TIME_BASE, fps_.num);
    if (lastVideoUs_ != AV_NOPTS_VALUE && us <= lastVideoUs_)
        return 0;  // out of order or repeated: never step back
    if (us >= endUs_) {
        lastVideoUs_ = us;
        videoDone_ = true;
        return 0;
    }
    lastVideoUs_ = us;
    if (us > startUs_) {
        while (slotUs(nextSlot_) < us) {
            // Before the first frame at or after the start, the first frame fills the grid.
            if (int r = emitVideo(held_ ? held_.get() : frame); r < 0)
                return r;
        }
    }
    if (!held_) {
        held_.reset(av_frame_alloc());
        if (!held_)
            return AVERROR(ENOMEM);
    } else {
        av_frame_unref(held_.get());
    }
    if (int r = av_frame_ref(held_.get(), frame); r < 0)
        return r;
    heldUs_ = us;
    return 0;
}

int Driver::videoEnd()
{
    if (held_) {
        int64_t end = endUs_;
        if (!videoDone_) {
            // The input ended before the cut: the last frame lasts one frame period.
            const int64_t period = av_rescale(1, int64_t(fps_.den) * AV_TIME_BASE, fps_.num);
            end = std::min(endUs_, heldUs_ + period);
        }
        while (slotUs(nextSlot_) < end) {
            if (int r = emitVideo(held_.get()); r < 0)
                return r;
        }
    }
    return hand(StageItem::kVideoEnd, nullptr);
}

// The reader's side of a slot: the frame (a new reference to it) goes to the stitcher.
int Driver::emitVideo(const AVFrame *source)
{
    FramePtr frame(av_frame_clone(source));
    if (!frame)
        return AVERROR(ENOMEM);
    return hand(StageItem::kVideo, std::move(frame), nextSlot_++);
}

// The stitcher's side of a slot: the source frame in `item` becomes the encoder's picture.
int Driver::stitchVideo(StageItem *item)
{
    const AVFrame *source = item->frame.get();
    const AVFrame *frame = source;
    if (source->format != AV_PIX_FMT_YUV420P && source->format != AV_PIX_FMT_YUVJ420P) {
        scaler_.reset(sws_getCachedContext(scaler_.release(), source->width, source->height,
                                           AVPixelFormat(source->format), source->width, source->height,
                                           AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler_)
            return AVERROR(EINVAL);
        if (!scaled_ || scaled_->width != source->width || scaled_->height != source->height) {
            scaled_.reset(av_frame_alloc());
            if (!scaled_)
                return AVERROR(ENOMEM);
            scaled_->format = AV_PIX_FMT_YUV420P;
            scaled_->width = source->width;
            scaled_->height = source->height;
            if (int r = av_frame_get_buffer(scaled_.get(), 0); r < 0)
                return r;
        }
        if (int r = av_frame_make_writable(scaled_.get()); r < 0)
            return r;
        sws_scale(scaler_.get(), source->data, source->linesize, 0, source->height, scaled_->data,
                  scaled_->linesize);
        frame = scaled_.get();
    }
    const auto start = Clock::now();
    AVFrame *stitched = nullptr;
    if (int r = pano_encoder_stitch_frame(&stitch_, frame, &stitched); r < 0) {
        log(AV_LOG_ERROR, "Error while stitching frame: %s\n", errorText(r).c_str());
        return r;
    }
    stitchTimes_.stitch += seconds(Clock::now() - start);
    FramePtr out(stitched ? stitched : av_frame_clone(frame));
    if (!out)
        return AVERROR(ENOMEM);
    if (!stitched && (out->width != encoderWidth_ || out->height != encoderHeight_))
        return AVERROR(EINVAL);  // the source changed size mid-stream
    out->pts = item->slot;
    out->pict_type = AV_PICTURE_TYPE_NONE;  // x264 chooses the frame types
    out->sample_aspect_ratio = AVRational{1, 1};
    item->frame = std::move(out);  // the source frame goes back to the decoder's pool
    return 0;
}

// ---- Driver: audio ----

// Keeps the samples of [start, end) exactly, converts them to planar float and queues them for
// 1024-sample encoder frames.
int Driver::audioFrame(AVFrame *frame)
{
    if (audioDone_ || frame->nb_samples <= 0)
        return 0;
    const int rate = audioRate_;
    if (frame->sample_rate != rate || frame->ch_layout.nb_channels != audioLayout_.nb_channels ||
        frame->format != audioDecoder_->sample_fmt) {
        log(AV_LOG_ERROR, "Audio parameters changed mid-stream\n");
        return -1;
    }
    const AVRational tb = input_->streams[audioIndex_]->time_base;
    const int64_t pts = frame->best_effort_timestamp;
    const int64_t first = pts == AV_NOPTS_VALUE ? av_rescale(startUs_, rate, AV_TIME_BASE) + audioSent_
                                                : av_rescale_q(pts, tb, AVRational{1, rate});
    const int64_t cutStart = av_rescale(startUs_, rate, AV_TIME_BASE);
    const int64_t cutEnd = endUs_ == INT64_MAX ? INT64_MAX : av_rescale(endUs_, rate, AV_TIME_BASE);
    if (first >= cutEnd) {
        audioDone_ = true;
        return 0;
    }
    const int64_t skip = std::clamp<int64_t>(cutStart - first, 0, frame->nb_samples);
    const int64_t stop = std::min<int64_t>(frame->nb_samples, cutEnd - first);
    const int keep = int(stop - skip);
    if (keep <= 0)
        return 0;
    const int bytes = av_get_bytes_per_sample(AVSampleFormat(frame->format));
    const int channels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
    const uint8_t *in[8] = {};
    for (int c = 0; c < (planar ? channels : 1); ++c)
        in[c] = frame->extended_data[c] + skip * bytes * (planar ? 1 : channels);
    uint8_t **converted = nullptr;
    if (av_samples_alloc_array_and_samples(&converted, nullptr, channels, keep, AV_SAMPLE_FMT_FLTP, 0) < 0)
        return AVERROR(ENOMEM);
    const int n = swr_convert(resampler_.get(), converted, keep, in, keep);
    int r = n;
    if (n > 0)
        r = av_audio_fifo_write(fifo_.get(), reinterpret_cast<void **>(converted), n);
    av_freep(&converted[0]);
    av_freep(&converted);
    if (r < 0)
        return r;
    if (stop < frame->nb_samples)
        audioDone_ = true;
    return drainAudio(false);
}

int Driver::drainAudio(bool all)
{
    while (av_audio_fifo_size(fifo_.get()) >= kAudioFrameSamples || (all && av_audio_fifo_size(fifo_.get()) > 0)) {
        const int n = std::min(kAudioFrameSamples, av_audio_fifo_size(fifo_.get()));
        FramePtr out(av_frame_alloc());
        if (!out)
            return AVERROR(ENOMEM);
        out->nb_samples = n;
        out->format = AV_SAMPLE_FMT_FLTP;
        out->sample_rate = audioRate_;
        if (int r = av_channel_layout_copy(&out->ch_layout, &audioLayout_); r < 0)
            return r;
        if (int r = av_frame_get_buffer(out.get(), 0); r < 0)
            return r;
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void **>(out->data), n) != n)
            return -1;
        out->pts = audioSent_;
        audioSent_ += n;
        if (int r = encodeAudio(out.get(), StageItem::kAudio); r < 0)
            return r;
    }
    return 0;
}

int Driver::audioEnd()
{
    if (int r = drainAudio(true); r < 0)
        return r;
    return encodeAudio(nullptr, StageItem::kAudioEnd);
}

// The reader's audio encoding: the packets of `frame` (null: the encoder's last ones) go on to the
// muxer in an item of their own, in the place the frame would have had.
int Driver::encodeAudio(const AVFrame *frame, StageItem::Kind kind)
{
    const auto start = Clock::now();
    StageItem item;
    item.kind = kind;
    AVCodecContext *encoder = audioEncoder_.get();
    int r = avcodec_send_frame(encoder, frame);
    if (r < 0 && r != AVERROR_EOF) {
        log(AV_LOG_ERROR, "Error while encoding: %s\n", errorText(r).c_str());
        return r;
    }
    for (;;) {
        r = avcodec_receive_packet(encoder, audioEncoded_.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0) {
            log(AV_LOG_ERROR, "Error while encoding: %s\n", errorText(r).c_str());
            return r;
        }
        PacketPtr packet(av_packet_alloc());
        if (!packet)
            return AVERROR(ENOMEM);
        av_packet_move_ref(packet.get(), audioEncoded_.get());
        item.packets.push_back(std::move(packet));
    }
    readTimes_.encode += seconds(Clock::now() - start);
    if (item.packets.empty() && kind == StageItem::kAudio)
        return 0;  // the encoder's delay: nothing to write yet
    return hand(std::move(item));
}

// ---- Driver: muxing ----

int Driver::encodeVideo(const AVFrame *frame)
{
    AVCodecContext *encoder = videoEncoder_.get();
    auto start = Clock::now();
    int r = avcodec_send_frame(encoder, frame);
    if (r < 0 && r != AVERROR_EOF) {
        log(AV_LOG_ERROR, "Error while encoding: %s\n", errorText(r).c_str());
        return r;
    }
    for (;;) {
        r = avcodec_receive_packet(encoder, encoded_.get());
        const auto encoded = Clock::now();
        encodeTimes_.encode += seconds(encoded - start);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0) {
            log(AV_LOG_ERROR, "Error while encoding: %s\n", errorText(r).c_str());
            return r;
        }
        r = mux(encoder->time_base, videoOut_, encoded_.get(), true);
        start = Clock::now();
        if (r < 0)
            return r;
    }
}

// Writes one packet of an encoder of `timeBase` to `stream`, on the calling thread.
int Driver::mux(AVRational timeBase, AVStream *stream, AVPacket *packet, bool video)
{
    const auto start = Clock::now();
    if (video && packet->duration <= 0)
        packet->duration = 1;  // one slot of the frame-rate grid: the last frame keeps its length
    av_packet_rescale_ts(packet, timeBase, stream->time_base);
    packet->stream_index = stream->index;
    if (packet->pts != AV_NOPTS_VALUE) {
        const int64_t end = av_rescale_q(packet->pts + packet->duration, stream->time_base, kMicroseconds);
        outputEndUs_ = std::max(outputEndUs_, end);
    }
    const int r = av_interleaved_write_frame(output_.get(), packet);
    encodeTimes_.mux += seconds(Clock::now() - start);
    if (r < 0) {
        log(AV_LOG_ERROR, "Error muxing a packet: %s\n", errorText(r).c_str());
        return r;  // a full disk's own error, for the caller to tell
    }
    return 0;
}

// The end of the input came before the cut was complete and before the last video sample the
// container's index lists: the file was cut short (an export of it would be short too).
bool Driver::truncated() const
{
    if (videoDone_)
        return false;
    AVStream *st = input_->streams[videoIndex_];
    const int entries = avformat_index_get_entries_count(st);
    if (entries <= 0)
        return false;
    const AVIndexEntry *last = avformat_index_get_entry(st, entries - 1);
    return last && lastVideoDts_ < last->timestamp;
}

// ---- Driver: report ----

void Driver::report(bool isLast)
{
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (!isLast) {
        if (!reported_) {
            reported_ = true;
            lastReportNs_ = now;  // the first call only records the time
            return;
        }
        if (now - lastReportNs_ < 500'000'000)
            return;
        lastReportNs_ = now;
    }
    pano_progress_report(outputEndUs_, request_.quiet);
}

// ---- Driver: finish ----

void Driver::cleanup()
{
    if (cleaned_)
        return;
    cleaned_ = true;
    pano_encoder_stitch_release(&stitch_);  // before the encoder it feeds is freed
    videoEncoder_.reset();
    audioEncoder_.reset();
    videoDecoder_.reset();
    audioDecoder_.reset();
    held_.reset();
    av_channel_layout_uninit(&audioLayout_);
    output_.reset();  // the custom I/O stays with file_
    input_.reset();
}

}  // namespace

// ---- Entry point ----

int runTranscodeDriver(const TranscodeRequest &request, const TranscodeDriverConfig &config,
                       TranscodeStages *stages)
{
    try {
        if (stages)
            *stages = TranscodeStages{};
        Driver driver(request, config, stages);
        return driver.run();
    } catch (const std::bad_alloc &) {
        return AVERROR(ENOMEM);
    }
}

}  // namespace pano
