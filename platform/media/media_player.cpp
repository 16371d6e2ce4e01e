// Local video playback on libavformat and libavcodec: opening, the decoding worker, the picture
// queue, sound scheduling and the playback clock.
// Index: FFmpeg handles, opening, playback clock, pictures, worker, decoding, closing.
#include <platform/media/media_player.h>

#include <platform/video/av_handles.h>
#include <platform/video/av_input.h>
#include <platform/video/decoder_threads.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "thread_sanitizer.h"

namespace platform {

namespace {

using av::CodecPtr;
using av::CustomIoPtr;
using av::FramePtr;
using av::InputFormatPtr;
using av::PacketPtr;
using av::SwrPtr;
using av::SwsPtr;

// Largest picture a decoder may allocate: a 16K 2:1 panorama.
constexpr int64_t kMaxPixels = int64_t(16384) * 8192;
constexpr double kSoundAhead = 2.0;  // seconds of decoded sound held back at most
constexpr double kEpsilon = 1e-6;

// libavcodec's frame threads synchronise inside the uninstrumented library, which
// ThreadSanitizer cannot see: its builds decode on the worker alone.
constexpr int kDecoderThreads = kThreadSanitizer ? 1 : 4;

std::string averrorText(int ret)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(ret, text, sizeof text);
    return text;
}

// Bytes in memory as an AVIOContext.
struct MemoryInput {
    // The bytes are shared, so the caller may drop its own reference; position is the next byte
    // that read hands out.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int64_t position = 0;

    static int read(void *opaque, uint8_t *buffer, int size)
    {
        auto *in = static_cast<MemoryInput *>(opaque);
        const int64_t total = static_cast<int64_t>(in->bytes->size());
        // Example: 100 bytes, position 90, a 32768-byte request: 10 bytes are copied. At the end,
        // n is 0 and the read reports end of file.
        const int64_t n = std::min<int64_t>(size, total - in->position);
        if (n <= 0)
            return AVERROR_EOF;
        std::memcpy(buffer, in->bytes->data() + in->position, static_cast<size_t>(n));
        in->position += n;
        return static_cast<int>(n);
    }
    static int64_t seek(void *opaque, int64_t offset, int whence)
    {
        auto *in = static_cast<MemoryInput *>(opaque);
        const int64_t total = static_cast<int64_t>(in->bytes->size());
        int64_t target;
        // The AVSEEK_FORCE bit is masked off. AVSEEK_SIZE reports the total without moving. A
        // target may equal the total (the end) but never pass it. Example: 100 bytes with SEEK_END
        // and -10 gives 90.
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return total;
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = in->position + offset;
            break;
        case SEEK_END:
            target = total + offset;
            break;
        default:
            return -1;
        }
        if (target < 0 || target > total)
            return -1;
        in->position = target;
        return target;
    }
};

}  // namespace

// ---- FFmpeg handles ----

struct MediaPlayer::Av {
    // The custom I/O's opaque pointer is the address of this member. Av lives behind a unique_ptr
    // and is never moved, so the address holds for as long as io does.
    MemoryInput memory;
    CustomIoPtr io;  // memory input only; freed after the format
    InputFormatPtr format;
    CodecPtr video;
    CodecPtr audio;
    // -1 means no such track is played; finishOpen also sets the audio index back to -1 when its
    // decoder does not open.
    int videoIndex = -1;
    int audioIndex = -1;
    // These time bases convert packet timestamps into seconds.
    AVRational videoBase{1, 1};
    AVRational audioBase{1, 1};
    double startOffset = 0;       // the container's start time: item time 0
    // 1/30 holds only until finishOpen finds a usable frame rate; the duration also spaces
    // pictures that carry no timestamp.
    double frameDuration = 1.0 / 30;
    // One packet and one frame are reused for every read and every decoded picture or sound.
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    // sws is made on the first picture that is not 4:2:0 planar. swr is rebuilt whenever the
    // sound's rate, format or layout differs from the three fields that follow.
    SwsPtr sws;
    SwrPtr swr;
    int swrRate = 0, swrFormat = -1;
    AVChannelLayout swrLayout{};
    bool audioOff = false;        // no sink, no decoder, or the sink refused
    // The sink is opened at most once, on the first usable decoded sound.
    bool sinkTried = false;

    // Worker-only decoding state.
    std::uint64_t generation = 0;
    double skipUntil = 0;         // after a seek: nothing that ends before this is handed out
    // The time given to the next picture or sound that has no timestamp: the previous one's end.
    double nextVideoTime = 0;
    double nextAudioTime = 0;
    double mediaEnd = 0;          // furthest end of any picture or sound decoded

    ~Av()
    {
        // The layout may hold an allocated channel map, which uninit frees.
        av_channel_layout_uninit(&swrLayout);
        // The format context reads through io: close it first.
        format.reset();
        io.reset();
    }
};

// ---- Opening ----

MediaPlayer::MediaPlayer(MainQueue &queue) : queue_(queue), alive_(std::make_shared<bool>(true)) {}

MediaPlayer::~MediaPlayer()
{
    // Stops and joins the worker and frees the FFmpeg state before the members go.
    close();
}

int MediaPlayer::open(const std::string &path)
{
    // Nothing is stored in av_ until the input has opened; on failure, the local Av goes with the
    // return.
    auto av = std::make_unique<Av>();
    av::RegularInput file;  // a FIFO or a device is refused before it can block the open
    if (const int refused = file.open(path)) {
        std::lock_guard lock(mutex_);
        // RegularInput's EINVAL marks a file that exists but is not a regular file, so it gets its
        // own wording.
        error_ = "cannot open " + path + ": " + (refused == AVERROR(EINVAL) ? "not a regular file" : averrorText(refused));
        return refused;
    }
    AVDictionary *options = nullptr;
    av::setInputWhitelists(&options);
    AVFormatContext *raw = nullptr;
    // file must still be open here: its url may name its descriptor through /proc/self/fd, which
    // libavformat opens again.
    int ret = avformat_open_input(&raw, file.url().c_str(), nullptr, &options);
    // Entries libavformat did not take stay in the dictionary, so it is freed either way.
    av_dict_free(&options);
    if (ret < 0) {
        std::lock_guard lock(mutex_);
        error_ = "cannot open " + path + ": " + averrorText(ret);
        return ret;  // FFmpeg freed what it allocated
    }
    av->format.reset(raw);
    av_ = std::move(av);
    // The argument is unused.
    return finishOpen(0);
}

int MediaPlayer::openMemory(std::shared_ptr<const std::vector<uint8_t>> bytes)
{
    auto av = std::make_unique<Av>();
    // Null bytes become an empty vector, so read reports end of data at once instead of
    // dereferencing null.
    av->memory.bytes = bytes ? std::move(bytes) : std::make_shared<const std::vector<uint8_t>>();
    constexpr int kBuffer = 32768;
    auto *buffer = static_cast<uint8_t *>(av_malloc(kBuffer));
    if (!buffer)
        return AVERROR(ENOMEM);
    // The context reads only (write flag 0, no write callback). The seek callback lets libavformat
    // jump within the bytes, and it is also asked for the size.
    AVIOContext *io = avio_alloc_context(buffer, kBuffer, 0, &av->memory, MemoryInput::read, nullptr,
                                         MemoryInput::seek);
    if (!io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // From here on, CustomIoFree frees whichever buffer the context holds at the time.
    av->io.reset(io);
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return AVERROR(ENOMEM);
    raw->pb = io;
    // With custom I/O flagged, closing the format leaves pb alone; Av's destructor frees io after
    // the format.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    av::setInputWhitelists(&options, /*withProtocols=*/false);
    int ret = avformat_open_input(&raw, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        std::lock_guard lock(mutex_);
        error_ = "cannot open the bytes: " + averrorText(ret);
        return ret;  // raw was freed by FFmpeg; io stays ours
    }
    av->format.reset(raw);
    av_ = std::move(av);
    return finishOpen(0);
}

int MediaPlayer::finishOpen(int)
{
    Av &av = *av_;
    // Every failure goes through this: it frees the whole Av (av_ becomes null, so start() then
    // reports Failed) and records the reason. The reference av is never touched after it.
    auto fail = [&](int ret, const std::string &why) {
        av_.reset();
        std::lock_guard lock(mutex_);
        error_ = why;
        return ret;
    };
    int ret = avformat_find_stream_info(av.format.get(), nullptr);
    if (ret < 0)
        return fail(ret, "cannot read the streams: " + averrorText(ret));

    for (unsigned i = 0; i < av.format->nb_streams; ++i) {
        const AVStream *st = av.format->streams[i];
        // The first video track that is not an attached cover picture, and the first audio track,
        // are chosen; later tracks are ignored.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && av.videoIndex < 0 &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            av.videoIndex = static_cast<int>(i);
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && av.audioIndex < 0)
            av.audioIndex = static_cast<int>(i);
    }
    if (av.videoIndex < 0)
        return fail(AVERROR_STREAM_NOT_FOUND, "the file holds no video track");

    const AVStream *vs = av.format->streams[av.videoIndex];
    const AVCodec *decoder = avcodec_find_decoder(vs->codecpar->codec_id);
    if (!decoder)
        return fail(AVERROR_DECODER_NOT_FOUND, "no decoder for the video track");
    av.video.reset(avcodec_alloc_context3(decoder));
    if (!av.video)
        return fail(AVERROR(ENOMEM), "out of memory");
    if ((ret = avcodec_parameters_to_context(av.video.get(), vs->codecpar)) < 0)
        return fail(ret, "bad video parameters: " + averrorText(ret));
    // Four decoder threads at most, fewer under the process-wide cap. max_pixels stops the decoder
    // from allocating pictures larger than a 16K 2:1 panorama.
    av.video->thread_count = decoderThreads(kDecoderThreads);
    av.video->max_pixels = kMaxPixels;
    if ((ret = avcodec_open2(av.video.get(), decoder, nullptr)) < 0)
        return fail(ret, "cannot open the video decoder: " + averrorText(ret));
    av.videoBase = vs->time_base;
    // The average rate is preferred. Only rates from 1 to 1000 frames a second are taken:
    // 30000/1001 gives about 0.03337 s a picture, and anything else keeps 1/30.
    AVRational rate = vs->avg_frame_rate.num > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) >= 1 && av_q2d(rate) <= 1000)
        av.frameDuration = 1.0 / av_q2d(rate);

    if (av.audioIndex >= 0) {
        const AVStream *as = av.format->streams[av.audioIndex];
        const AVCodec *audioDecoder = avcodec_find_decoder(as->codecpar->codec_id);
        av.audio.reset(audioDecoder ? avcodec_alloc_context3(audioDecoder) : nullptr);
        // A track whose sound cannot be decoded does not fail the open: the index goes back to -1,
        // its packets are skipped, and the video plays silent.
        if (!av.audio || avcodec_parameters_to_context(av.audio.get(), as->codecpar) < 0 ||
            avcodec_open2(av.audio.get(), audioDecoder, nullptr) < 0) {
            av.audio.reset();
            av.audioIndex = -1;
        } else {
            av.audioBase = as->time_base;
        }
    }

    // start_time is in AV_TIME_BASE units (microseconds): 1400000 makes a timestamp of 1.4 s item
    // time 0.
    if (av.format->start_time != AV_NOPTS_VALUE)
        av.startOffset = static_cast<double>(av.format->start_time) / AV_TIME_BASE;
    const int w = vs->codecpar->width, h = vs->codecpar->height;
    // The product is taken in 64 bits so it cannot overflow: 16384×8192 passes, 16384×8193 does
    // not.
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxPixels)
        return fail(AVERROR_INVALIDDATA, "the video track has no usable size");

    std::lock_guard lock(mutex_);
    width_ = w;
    height_ = h;
    hasAudio_ = av.audioIndex >= 0;
    // Without a container duration, end_ is 0. It then means no known end: the clock is not capped
    // and no end task is armed until decoding reaches the end of the media.
    duration_ = av.format->duration > 0 ? static_cast<double>(av.format->duration) / AV_TIME_BASE : 0;
    end_ = duration_;
    error_.clear();
    return 0;
}

std::string MediaPlayer::errorText() const
{
    std::lock_guard lock(mutex_);
    return error_;
}

double MediaPlayer::duration() const
{
    std::lock_guard lock(mutex_);
    return duration_;
}

int MediaPlayer::width() const
{
    std::lock_guard lock(mutex_);
    return width_;
}

int MediaPlayer::height() const
{
    std::lock_guard lock(mutex_);
    return height_;
}

bool MediaPlayer::hasAudio() const
{
    std::lock_guard lock(mutex_);
    return hasAudio_;
}

void MediaPlayer::setAudioSink(std::shared_ptr<AudioSink> sink)
{
    std::lock_guard lock(mutex_);
    // Once the worker runs, the sink is fixed for that playback.
    if (!worker_.joinable())
        sink_ = std::move(sink);
}

void MediaPlayer::setEndHandler(std::function<void()> handler)
{
    std::lock_guard lock(mutex_);
    endHandler_ = std::move(handler);
}

void MediaPlayer::start()
{
    std::lock_guard lock(mutex_);
    // start works once. After close, stopping_ refuses it even though the worker has been joined.
    if (worker_.joinable() || stopping_)
        return;
    if (!av_) {
        status_ = Status::Failed;
        return;
    }
    // Sound is decided here: with no sink or no usable track, the worker never feeds the audio
    // decoder.
    av_->audioOff = !sink_ || av_->audioIndex < 0;
    status_ = Status::ReadyToPlay;
    base_ = 0;
    rate_ = 0;
    // Playback starts paused at time 0, with rate 0, until setRate.
    anchor_ = queue_.clock().now();
    worker_ = std::thread(&MediaPlayer::workerLoop, this);
}

MediaPlayer::Status MediaPlayer::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

// ---- Playback clock ----

double MediaPlayer::timeLocked() const
{
    // The time is base_ plus the time elapsed since anchor_ times the rate, kept between 0 and
    // end_ when the end is known. Example: base 2, rate 1.5, 4 s elapsed gives 8, or 7 when the
    // end is 7.
    double t = base_;
    if (rate_ > 0)
        t += std::chrono::duration<double>(queue_.clock().now() - anchor_).count() * rate_;
    if (end_ > 0)
        t = std::min(t, end_);
    return std::max(t, 0.0);
}

void MediaPlayer::setTimeLocked(double t)
{
    base_ = t;
    // Re-anchoring starts the elapsed count from now; callers do it before changing the rate, so
    // the time so far counts at the old rate.
    anchor_ = queue_.clock().now();
}

double MediaPlayer::currentTime() const
{
    std::lock_guard lock(mutex_);
    return timeLocked();
}

double MediaPlayer::rate() const
{
    std::lock_guard lock(mutex_);
    return rate_;
}

void MediaPlayer::setRate(double rate)
{
    std::shared_ptr<AudioSink> flush;
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::ReadyToPlay)
            return;
        // A non-finite or negative rate becomes 0, which pauses.
        rate = std::isfinite(rate) ? std::max(rate, 0.0) : 0.0;
        setTimeLocked(timeLocked());
        // The sink is flushed only from playing to paused, dropping the sound it still holds; the
        // flush runs after the lock is released.
        if (rate <= 0 && rate_ > 0)
            flush = sink_;
        rate_ = rate;
        scheduleEndLocked();
        // workerIdle_ false ends the worker's wait, since a running clock changes what it must do.
        workerIdle_ = false;
    }
    wake_.notify_all();
    if (flush)
        flush->flush();
}

void MediaPlayer::seek(double seconds)
{
    std::shared_ptr<AudioSink> flush;
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::ReadyToPlay)
            return;
        if (!std::isfinite(seconds))
            seconds = 0;
        // NaN and infinities go to 0, and the target is kept between 0 and the known end.
        seconds = std::max(seconds, 0.0);
        if (end_ > 0)
            seconds = std::min(seconds, end_);
        setTimeLocked(seconds);
        // The new generation makes the worker throw away what it was decoding for the old
        // position. The worker seeks the demuxer itself when it sees seekPending_.
        ++generation_;
        pictures_.clear();
        sounds_.clear();
        seekTarget_ = seconds;
        seekPending_ = true;
        endOfStream_ = false;
        workerIdle_ = false;
        scheduleEndLocked();
        flush = sink_;
    }
    wake_.notify_all();
    if (flush)
        flush->flush();
}

void MediaPlayer::setVolume(float volume)
{
    // The gain lock is held across reading the sink and setting its gain. The worker takes it too
    // when it sets the gain of a just-opened sink, so whichever of the two runs last applies the
    // newest volume.
    std::lock_guard gainLock(gainMutex_);
    std::shared_ptr<AudioSink> sink;
    {
        std::lock_guard lock(mutex_);
        volume_ = volume;
        sink = sink_;
    }
    if (sink)
        sink->setGain(volume);
}

float MediaPlayer::volume() const
{
    std::lock_guard lock(mutex_);
    return volume_;
}

// The end: a main-queue task due when the clock reaches end_; any change of rate, time or end
// re-arms it (older tasks carry a stale token and do nothing).
void MediaPlayer::scheduleEndLocked()
{
    // Every call takes a new token, also one that arms nothing (paused, or no known end), so every
    // older end task becomes stale.
    const std::uint64_t token = ++endToken_;
    if (rate_ <= 0 || end_ <= 0)
        return;
    // Media seconds left, divided by the rate, gives the wall time: end 10, time 4, rate 2 gives a
    // task due in 3 s.
    const double remaining = std::max((end_ - timeLocked()) / rate_, 0.0);
    std::weak_ptr<bool> alive = alive_;
    // close replaces alive_, so a task posted before it, or outlasting the player, finds its weak
    // pointer empty and never touches this.
    queue_.postAfter(platform::seconds(remaining), [this, alive, token] {
        if (alive.lock())
            endCheck(token);
    });
}

void MediaPlayer::endCheck(std::uint64_t token)
{
    std::function<void()> handler;
    std::shared_ptr<AudioSink> flush;
    {
        std::lock_guard lock(mutex_);
        if (token != endToken_ || rate_ <= 0)
            return;
        // A task that runs while the clock is still short of the end re-arms for the time left
        // instead of ending.
        if (timeLocked() < end_ - kEpsilon) {
            scheduleEndLocked();
            return;
        }
        // The clock is pinned to the end and paused. The token is bumped so no other end task
        // acts, and the flush and the handler run outside the lock, where the handler may call
        // back into the player.
        setTimeLocked(end_);
        rate_ = 0;
        ++endToken_;
        handler = endHandler_;
        flush = sink_;
    }
    if (flush)
        flush->flush();
    if (handler)
        handler();
}

// ---- Pictures ----

bool MediaPlayer::hasNewFrame(double t)
{
    std::lock_guard lock(mutex_);
    // True when the oldest queued picture is due at t, within the tolerance.
    return !pictures_.empty() && pictures_.front().time <= t + kEpsilon;
}

std::shared_ptr<const Nv12Frame> MediaPlayer::copyFrame(double t)
{
    std::shared_ptr<const Nv12Frame> frame;
    {
        std::lock_guard lock(mutex_);
        size_t taken = 0;
        // Every picture due by t is taken, and the newest of them is returned. Example: pictures
        // at 1.0, 1.033 and 1.066 with t 1.05: 1.033 is returned, both are dropped, 1.066 stays.
        // The worker is then woken to refill the queue.
        while (taken < pictures_.size() && pictures_[taken].time <= t + kEpsilon)
            ++taken;
        if (taken == 0)
            return nullptr;
        frame = pictures_[taken - 1].frame;
        pictures_.erase(pictures_.begin(), pictures_.begin() + static_cast<std::ptrdiff_t>(taken));
        workerIdle_ = false;
    }
    wake_.notify_all();
    return frame;
}

bool MediaPlayer::waitForDecoder(Duration timeout)
{
    std::unique_lock lock(mutex_);
    // True once the worker has gone idle, is stopping or is not running; false when the timeout
    // passes first.
    return idle_.wait_for(lock, timeout, [&] { return workerIdle_ || stopping_ || !worker_.joinable(); });
}

// ---- Worker ----

void MediaPlayer::workerLoop()
{
    // The worker holds the lock except while waiting and while workerStep has released it for
    // FFmpeg calls.
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (workerStep(lock))
            continue;
        workerIdle_ = true;
        // idle_ wakes anyone in waitForDecoder.
        idle_.notify_all();
        // While the clock runs, sound and passed pictures wait on it: look again shortly.
        // Otherwise a pull, a seek, a rate change or the stop wakes the worker.
        if (rate_ > 0)
            wake_.wait_for(lock, std::chrono::milliseconds(5));
        else
            wake_.wait(lock, [&] { return stopping_ || !workerIdle_; });
    }
}

namespace {

// An NV12 copy of a decoded picture: 4:2:0 planar input keeps its values (U and V interleaved);
// anything else goes through the scaler.
std::shared_ptr<Nv12Frame> toNv12(const AVFrame *f, SwsPtr &sws)
{
    // The output uses the frame's own strides; only width bytes of each row are copied.
    auto out = std::make_shared<Nv12Frame>(f->width, f->height);
    const auto format = static_cast<AVPixelFormat>(f->format);
    // Full range is flagged for yuvj420p, or when the frame itself says JPEG range.
    out->fullRange = format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
    if (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P) {
        for (int y = 0; y < f->height; ++y)
            std::memcpy(out->planeY.data() + static_cast<size_t>(y) * out->strideY,
                        f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], static_cast<size_t>(f->width));
        // Chroma sizes round up: a 1921×1081 picture has 961×541 samples of each.
        const int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
        for (int y = 0; y < ch; ++y) {
            const uint8_t *u = f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1];
            const uint8_t *v = f->data[2] + static_cast<ptrdiff_t>(y) * f->linesize[2];
            uint8_t *uv = out->planeUV.data() + static_cast<size_t>(y) * out->strideUV;
            for (int x = 0; x < cw; ++x) {
                uv[2 * x] = u[x];
                uv[2 * x + 1] = v[x];
            }
        }
        return out;
    }
    // The cached context is reused while size and formats stay the same, else it is replaced.
    // Ownership passes through release and reset, so sws always holds the current one.
    SwsContext *ctx = sws_getCachedContext(sws.release(), f->width, f->height, format, f->width, f->height,
                                           AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws.reset(ctx);
    if (!ctx)
        return nullptr;
    uint8_t *planes[4] = {out->planeY.data(), out->planeUV.data(), nullptr, nullptr};
    int strides[4] = {out->strideY, out->strideUV, 0, 0};
    // Null on failure: the worker then skips the picture.
    if (sws_scale(ctx, f->data, f->linesize, 0, f->height, planes, strides) <= 0)
        return nullptr;
    return out;
}

}  // namespace

// One piece of work with the lock held on entry and exit (released around FFmpeg calls).
// False when there is nothing to do now.
bool MediaPlayer::workerStep(std::unique_lock<std::mutex> &lock)
{
    Av &av = *av_;

    if (seekPending_) {
        seekPending_ = false;
        const double target = seekTarget_;
        // The seek's generation is taken before unlocking, so what this and later steps decode is
        // matched against it.
        av.generation = generation_;
        lock.unlock();
        // Example: target 5 s with a 1.4 s start gives 6400000 in AV_TIME_BASE units. With no
        // later bound than ts, the demuxer lands at or before the target, and the pictures in
        // between are decoded and then dropped by skipUntil.
        const auto ts = static_cast<int64_t>((target + av.startOffset) * AV_TIME_BASE);
        avformat_seek_file(av.format.get(), -1, INT64_MIN, ts, ts, 0);
        avcodec_flush_buffers(av.video.get());
        if (av.audio)
            avcodec_flush_buffers(av.audio.get());
        av.skipUntil = target;
        av.nextVideoTime = target;
        av.nextAudioTime = target;
        lock.lock();
        return true;
    }

    // Sound that is due: within kAudioLead of the clock. Sound the clock has passed is dropped.
    if (!sounds_.empty() && rate_ > 0) {
        const double t = timeLocked();
        Sound &front = sounds_.front();
        // Sound that ended more than 0.1 s before the clock is dropped: one at 3.0 s lasting 0.02
        // s goes when the clock reads 3.2.
        if (front.time + front.length < t - 0.1) {
            sounds_.pop_front();
            return true;
        }
        if (front.time <= t + kAudioLead) {
            Sound sound = std::move(front);
            sounds_.pop_front();
            auto sink = sink_;
            lock.unlock();
            // Samples are interleaved 16-bit stereo, so the frame count is half their number; the
            // sink is written with the lock released.
            sink->write(sound.samples.data(), static_cast<int>(sound.samples.size() / 2));
            lock.lock();
            return true;
        }
    }

    // Pictures the clock has passed while nobody pulled: only the newest due one can still be
    // handed out, so the decoder goes on with the time.
    if (pictures_.size() >= kPictureQueue) {
        const double t = timeLocked();
        // Example: pictures at 1.0, 1.033 and 1.066 and a clock at 1.05: the 1.0 picture goes, and
        // 1.033 stays at the front.
        while (pictures_.size() >= 2 && pictures_[1].time <= t + kEpsilon)
            pictures_.pop_front();
    }

    // Held sound spans from the oldest queued sound's start to the newest's end. Two seconds or
    // more, a full picture queue or the end of the stream leaves nothing to do, and the worker
    // goes idle.
    const double heldSound = sounds_.empty() ? 0 : sounds_.back().time + sounds_.back().length - sounds_.front().time;
    if (endOfStream_ || pictures_.size() >= kPictureQueue || heldSound >= kSoundAhead)
        return false;

    const std::uint64_t generation = av.generation;
    lock.unlock();

    std::vector<std::shared_ptr<Nv12Frame>> pictures;
    std::vector<Sound> sounds;
    bool ended = false;

    auto receiveVideo = [&] {
        while (avcodec_receive_frame(av.video.get(), av.frame.get()) == 0) {
            const AVFrame *f = av.frame.get();
            // A timestamp becomes seconds less the start offset: 90000 in a 1/90000 base with no
            // offset gives 1.0. A picture without one continues from the previous picture's end.
            double t = f->best_effort_timestamp != AV_NOPTS_VALUE
                           ? static_cast<double>(f->best_effort_timestamp) * av_q2d(av.videoBase) - av.startOffset
                           : av.nextVideoTime;
            av.nextVideoTime = t + av.frameDuration;
            av.mediaEnd = std::max(av.mediaEnd, t + av.frameDuration);
            // Only pictures that end by the seek target are dropped: one at 4.98 lasting 0.033
            // ends at 5.013, after a 5 s target, and is kept as the picture showing at 5.
            if (t + av.frameDuration <= av.skipUntil + kEpsilon)
                continue;  // ends before the seek target
            if (auto nv12 = toNv12(f, av.sws)) {
                nv12->presentationTime = t;
                pictures.push_back(std::move(nv12));
            }
        }
    };
    auto receiveAudio = [&] {
        while (avcodec_receive_frame(av.audio.get(), av.frame.get()) == 0) {
            AVFrame *f = av.frame.get();
            // Frames with a rate outside 8 to 192 kHz, or with no samples, are skipped.
            if (f->sample_rate < 8000 || f->sample_rate > 192000 || f->nb_samples <= 0)
                continue;
            if (!av.swr || f->sample_rate != av.swrRate || f->format != av.swrFormat ||
                av_channel_layout_compare(&f->ch_layout, &av.swrLayout) != 0) {
                SwrContext *swr = nullptr;
                AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                // The converter turns any layout and format into 16-bit stereo at the same rate,
                // with no resampling. If it cannot be built, sound is off for the rest of the
                // playback.
                if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                        static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
                    swr_init(swr) < 0) {
                    swr_free(&swr);
                    av.audioOff = true;
                    return;
                }
                av.swr.reset(swr);
                av.swrRate = f->sample_rate;
                av.swrFormat = f->format;
                av_channel_layout_uninit(&av.swrLayout);
                av_channel_layout_copy(&av.swrLayout, &f->ch_layout);
            }
            if (!av.sinkTried) {
                av.sinkTried = true;
                std::shared_ptr<AudioSink> sink;
                {
                    std::lock_guard relock(mutex_);
                    sink = sink_;
                }
                // The sink opens once, at the first usable frame's rate with two channels; if it
                // refuses, sound stays off.
                if (!sink || !sink->open(f->sample_rate, 2)) {
                    av.audioOff = true;  // no device: the video plays silent
                    return;
                }
                {
                    // A setVolume() while the sink opened found no source to set: the volume is
                    // read only now, under the gain lock, so the newest one is what stays.
                    std::lock_guard gainLock(gainMutex_);
                    float volume;
                    {
                        std::lock_guard relock(mutex_);
                        volume = volume_;
                        sinkOpen_ = true;
                    }
                    sink->setGain(volume);
                }
            }
            // This bound covers the frame's samples and what the converter still holds; the buffer
            // is twice the bound, for two channels.
            const int room = swr_get_out_samples(av.swr.get(), f->nb_samples);
            if (room <= 0)
                continue;
            Sound sound;
            sound.samples.resize(static_cast<size_t>(room) * 2);
            uint8_t *out[1] = {reinterpret_cast<uint8_t *>(sound.samples.data())};
            const int n = swr_convert(av.swr.get(), out, room, const_cast<const uint8_t **>(f->extended_data),
                                      f->nb_samples);
            if (n <= 0)
                continue;
            sound.samples.resize(static_cast<size_t>(n) * 2);
            sound.time = f->best_effort_timestamp != AV_NOPTS_VALUE
                             ? static_cast<double>(f->best_effort_timestamp) * av_q2d(av.audioBase) - av.startOffset
                             : av.nextAudioTime;
            // Example: 1024 samples at 48000 Hz last about 0.0213 s.
            sound.length = static_cast<double>(n) / f->sample_rate;
            av.nextAudioTime = sound.time + sound.length;
            av.mediaEnd = std::max(av.mediaEnd, sound.time + sound.length);
            // Sound that ends by the seek target is dropped, as pictures are.
            if (sound.time + sound.length <= av.skipUntil + kEpsilon)
                continue;
            sounds.push_back(std::move(sound));
        }
    };

    AVPacket *packet = av.packet.get();
    const int ret = av_read_frame(av.format.get(), packet);
    if (ret < 0) {
        // End of file or a read error (a cut file): drain what the decoders hold.
        avcodec_send_packet(av.video.get(), nullptr);
        receiveVideo();
        if (!av.audioOff) {
            avcodec_send_packet(av.audio.get(), nullptr);
            receiveAudio();
        }
        ended = true;
    } else {
        if (packet->stream_index == av.videoIndex) {
            if (avcodec_send_packet(av.video.get(), packet) >= 0)
                receiveVideo();
        } else if (packet->stream_index == av.audioIndex && !av.audioOff) {
            if (avcodec_send_packet(av.audio.get(), packet) >= 0)
                receiveAudio();
        }
        // The packet is unreferenced so the next read can reuse it.
        av_packet_unref(packet);
    }

    lock.lock();
    // A seek since this step started makes everything decoded here stale; it is dropped, and the
    // next step seeks.
    if (generation != generation_ || seekPending_)
        return true;  // a seek came meanwhile: all of it is stale
    for (auto &p : pictures) {
        const double time = p->presentationTime;
        pictures_.push_back(Picture{std::move(p), time});
    }
    for (auto &s : sounds)
        sounds_.push_back(std::move(s));
    if (ended) {
        endOfStream_ = true;
        // The media may end before the container says (a cut file): the clock stops there.
        if (av.mediaEnd > 0 && std::abs(av.mediaEnd - end_) > kEpsilon) {
            end_ = av.mediaEnd;
            std::weak_ptr<bool> alive = alive_;
            queue_.post([this, alive] {
                if (alive.lock()) {
                    std::lock_guard relock(mutex_);
                    scheduleEndLocked();
                }
            });
        }
    }
    return true;
}

// ---- Closing ----

void MediaPlayer::close()
{
    std::shared_ptr<AudioSink> sink;
    {
        std::lock_guard lock(mutex_);
        // stopping_ ends the worker's loop and refuses any later start; the token bump makes every
        // end task already posted stale.
        stopping_ = true;
        ++endToken_;
        // Only a sink the worker opened is closed.
        if (sinkOpen_)
            sink = sink_;
        sinkOpen_ = false;
    }
    wake_.notify_all();
    idle_.notify_all();
    // The join comes before the sink is closed and av_ is freed, so the worker is no longer using
    // either of them.
    if (worker_.joinable())
        worker_.join();
    if (sink)
        sink->close();
    std::lock_guard lock(mutex_);
    pictures_.clear();
    sounds_.clear();
    av_.reset();
    alive_ = std::make_shared<bool>(true);  // tasks posted so far find theirs gone
}

}  // namespace platform
