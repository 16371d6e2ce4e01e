// A video file's facts and one of its frames as a picture: libavformat opens the file,
// libavcodec decodes from the key frame before the asked time, libswscale converts and scales.
#include <platform/image/codec.h>
#include <platform/video/av_handles.h>
#include <platform/video/av_input.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>

namespace platform {
namespace {

void setError(std::string *error, const char *text)
{
    if (error)
        *error = text;
}

using InputPtr = av::InputFormatPtr;

// `withStreamInfo` false leaves out avformat_find_stream_info, which decodes the first frames to
// learn what the header may already say; the caller then checks the header's facts itself.
InputPtr openInput(const std::filesystem::path &path, std::string *error, bool withStreamInfo = true)
{
    // The same whitelists as the player and the transcoder: an album "video" that is a playlist
    // or a concat list must not make us open other files or URLs.
    av::RegularInput file;
    if (const int refused = file.open(path)) {
        setError(error, refused == AVERROR(EINVAL) ? "not a regular file" : "cannot open the video file");
        return nullptr;
    }
    AVDictionary *options = nullptr;
    av::setInputWhitelists(&options);
    AVFormatContext *raw = nullptr;
    const int ret = avformat_open_input(&raw, file.url().c_str(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        setError(error, "cannot open the video file");
        return nullptr;  // FFmpeg freed what it allocated
    }
    InputPtr input(raw);
    if (withStreamInfo && avformat_find_stream_info(input.get(), nullptr) < 0) {
        setError(error, "no stream information in the video file");
        return nullptr;
    }
    return input;
}

// Whether the MP4 header alone tells enough to decode the file's first frame: one video stream
// (the best-stream choice among several weighs what the stream info counts) whose codec and size
// the sample description gives.
bool headerSuffices(const AVFormatContext &input)
{
    const AVStream *video = nullptr;
    for (unsigned i = 0; i < input.nb_streams; ++i)
        if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (video)
                return false;
            video = input.streams[i];
        }
    return video && video->codecpar->codec_id != AV_CODEC_ID_NONE && video->codecpar->width > 0 &&
           video->codecpar->height > 0;
}

std::shared_ptr<Image> frameAt(const std::filesystem::path &path, double seconds, int maxWidth, int maxHeight,
                               FrameOrder order, bool withStreamInfo, std::string *error);

// "2024-05-06T07:08:09.000000Z" (UTC, as MP4 writers put it) in seconds since the epoch; 0 for
// anything else, a time before 1971 included (an MP4 with no date says 1904 or 1970).
std::int64_t creationSeconds(const char *text)
{
    std::tm tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!text || std::sscanf(text, "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) != 6)
        return 0;
    if (year < 1971 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const time_t seconds = timegm(&tm);
    return seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
}

}  // namespace

bool probeVideo(const std::filesystem::path &path, VideoInfo *info, std::string *error)
{
    InputPtr input = openInput(path, error);
    if (!input)
        return false;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        setError(error, "no video stream");
        return false;
    }
    const AVStream *stream = input->streams[index];
    info->width = stream->codecpar->width;
    info->height = stream->codecpar->height;
    info->duration = 0;
    if (stream->duration > 0 && stream->time_base.den > 0)
        info->duration = double(stream->duration) * av_q2d(stream->time_base);
    else if (input->duration > 0)
        info->duration = double(input->duration) / AV_TIME_BASE;
    info->created = 0;
    for (AVDictionary *metadata : {input->metadata, stream->metadata})
        if (const AVDictionaryEntry *entry = av_dict_get(metadata, "creation_time", nullptr, 0);
            entry && info->created == 0)
            info->created = creationSeconds(entry->value);
    return info->width > 0 && info->height > 0;
}

std::shared_ptr<Image> videoFrameAt(const std::filesystem::path &path, double seconds, int maxWidth, int maxHeight,
                                    FrameOrder order, std::string *error)
{
    // The first frame (a poster) needs no stream info when the header describes the stream: the
    // info's probe decodes a frame of its own, about half of a poster's cost. A later time keeps
    // it: the frames' order out of the decoder, which the pick by time relies on, comes from it.
    if (seconds <= 0) {
        std::string quick;
        if (auto image = frameAt(path, seconds, maxWidth, maxHeight, order, false, &quick))
            return image;
        if (quick == "cannot open the video file" || quick == "not a regular file") {
            setError(error, quick.c_str());
            return nullptr;
        }
    }
    return frameAt(path, seconds, maxWidth, maxHeight, order, true, error);
}

namespace {

// The scaler of this thread's last frame conversion, kept for the next of the same sizes and
// formats: an album's videos share theirs, and making one cost about a sixth of converting a
// poster. A context serves one conversion at a time, hence one per thread. Null when none can be
// made.
SwsContext *keptFrameScaler(int srcW, int srcH, AVPixelFormat src, int dstW, int dstH, AVPixelFormat dst)
{
    struct Kept {
        int srcW = 0, srcH = 0, src = AV_PIX_FMT_NONE, dstW = 0, dstH = 0, dst = AV_PIX_FMT_NONE;
        av::SwsPtr ctx;
    };
    thread_local Kept kept;
    if (!kept.ctx || kept.srcW != srcW || kept.srcH != srcH || kept.src != src || kept.dstW != dstW ||
        kept.dstH != dstH || kept.dst != dst) {
        // A frame shrunk to half or less (an album poster: a sixth) is averaged over each output
        // pixel's area: as smooth as the bicubic filter at that step, at under a third of its
        // cost, which was as much as a third of a poster's whole time.
        const int filter = dstW * 2 <= srcW && dstH * 2 <= srcH ? SWS_AREA : SWS_BICUBIC | SWS_ACCURATE_RND;
        kept.ctx.reset(sws_getContext(srcW, srcH, src, dstW, dstH, dst, filter, nullptr, nullptr, nullptr));
        kept.srcW = srcW;
        kept.srcH = srcH;
        kept.src = src;
        kept.dstW = dstW;
        kept.dstH = dstH;
        kept.dst = dst;
    }
    return kept.ctx.get();
}

std::shared_ptr<Image> frameAt(const std::filesystem::path &path, double seconds, int maxWidth, int maxHeight,
                               FrameOrder order, bool withStreamInfo, std::string *error)
{
    try {
        InputPtr input = openInput(path, error, withStreamInfo);
        if (!input)
            return nullptr;
        if (!withStreamInfo && !headerSuffices(*input)) {
            setError(error, "the header does not describe the video");
            return nullptr;
        }
        const AVCodec *decoder = nullptr;
        const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (index < 0 || !decoder) {
            setError(error, "no decodable video stream");
            return nullptr;
        }
        AVStream *stream = input->streams[index];
        const int sw = stream->codecpar->width, sh = stream->codecpar->height;
        if (sw < 1 || sh < 1 || sw > kMaxImageSide || sh > kMaxImageSide ||
            std::int64_t(sw) * sh > kMaxImagePixels) {
            setError(error, "video frame size out of range");
            return nullptr;
        }
        av::CodecPtr codec(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
            avcodec_open2(codec.get(), decoder, nullptr) < 0) {
            setError(error, "cannot open the video decoder");
            return nullptr;
        }
        const AVRational tb = stream->time_base;
        if (tb.num <= 0 || tb.den <= 0) {
            setError(error, "bad time base");
            return nullptr;
        }
        const int64_t target = std::llround(std::max(0.0, seconds) / av_q2d(tb));
        if (seconds > 0)
            av_seek_frame(input.get(), index, target, AVSEEK_FLAG_BACKWARD);

        av::PacketPtr packet(av_packet_alloc());
        av::FramePtr frame(av_frame_alloc());
        if (!packet || !frame) {
            setError(error, "out of memory");
            return nullptr;
        }
        bool found = false, draining = false;
        while (!found) {
            int r = avcodec_receive_frame(codec.get(), frame.get());
            if (r == 0) {
                const int64_t pts = frame->best_effort_timestamp;
                if (seconds <= 0 || pts == AV_NOPTS_VALUE || pts >= target)
                    found = true;
                else
                    av_frame_unref(frame.get());
                continue;
            }
            if (r != AVERROR(EAGAIN) || draining)
                break;
            r = av_read_frame(input.get(), packet.get());
            if (r < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == index)
                avcodec_send_packet(codec.get(), packet.get());  // a bad packet is skipped
            av_packet_unref(packet.get());
        }
        if (!found || frame->width < 1 || frame->height < 1 || frame->width > kMaxImageSide ||
            frame->height > kMaxImageSide) {
            setError(error, "no frame at that time");
            return nullptr;
        }
        int w = frame->width, h = frame->height;
        if (maxWidth > 0 && maxHeight > 0 && (w > maxWidth || h > maxHeight))
            fittedSize(frame->width, frame->height, maxWidth, maxHeight, ImageFit::AspectFit, &w, &h);
        const AVPixelFormat dstFormat = order == FrameOrder::Bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA;
        SwsContext *sws =
            keptFrameScaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h, dstFormat);
        if (!sws) {
            setError(error, "no conversion for the frame's format");
            return nullptr;
        }
        auto image = std::make_shared<Image>(w, h);
        std::uint8_t *dst[4] = {image->pixels.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {static_cast<int>(image->stride()), 0, 0, 0};
        if (sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStrides) != h) {
            setError(error, "frame conversion failed");
            return nullptr;
        }
        return image;
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return nullptr;
    }
}

}  // namespace
}  // namespace platform
