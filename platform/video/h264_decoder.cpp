// libavcodec's H.264 decoder behind the live view's decoder contract.
#include <platform/video/h264_decoder.h>

#include <platform/video/av_handles.h>
#include <platform/video/decoder_threads.h>
#include <platform/log.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <cstring>
#include <mutex>
#include <new>

#include "thread_sanitizer.h"

namespace platform {

namespace {

using platform::av::CodecFree;
using platform::av::FrameFree;
using platform::av::PacketFree;

// libavcodec's slice threads synchronise inside the uninstrumented library, which
// ThreadSanitizer cannot see: its builds decode on the caller's thread alone.
constexpr int kDecoderThreads = kThreadSanitizer ? 1 : 2;

// Largest picture the live view accepts from a stream: a 4K 2:1 preview.
constexpr int kMaxWidth = 4096, kMaxHeight = 4096;


int mapStatus(int ret)
{
    if (ret == AVERROR_INVALIDDATA)
        return H264Decoder::kBadData;
    return ret;
}

// Copies one yuv420p picture into `out` (sized for it): Y row by row, U and V interleaved.
void copyPlanes(Nv12Frame &out, const uint8_t *y, int strideY, const uint8_t *u, int strideU, const uint8_t *v,
                int strideV)
{
    const int width = out.width, height = out.height;
    for (int row = 0; row < height; ++row)
        std::memcpy(out.planeY.data() + static_cast<std::size_t>(row) * out.strideY,
                    y + static_cast<std::ptrdiff_t>(row) * strideY, static_cast<std::size_t>(width));
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int row = 0; row < ch; ++row) {
        uint8_t *dst = out.planeUV.data() + static_cast<std::size_t>(row) * out.strideUV;
        const uint8_t *su = u + static_cast<std::ptrdiff_t>(row) * strideU;
        const uint8_t *sv = v + static_cast<std::ptrdiff_t>(row) * strideV;
        for (int x = 0; x < cw; ++x) {
            dst[2 * x] = su[x];
            dst[2 * x + 1] = sv[x];
        }
    }
}

// Frames the decoder's pictures go out in. A frame comes back when its last reference (the
// renderer's, after the upload) goes, and is written again for a later picture of the same size
// without a new allocation or the constructor's fill: a held frame is never written.
class FramePool : public std::enable_shared_from_this<FramePool> {
public:
    std::shared_ptr<Nv12Frame> acquire(int width, int height)
    {
        std::unique_ptr<Nv12Frame> frame;
        {
            std::lock_guard lock(mutex_);
            while (!free_.empty() && !frame) {
                frame = std::move(free_.back());
                free_.pop_back();
                if (frame->width != width || frame->height != height)
                    frame.reset();  // from before a size change
            }
        }
        if (!frame)
            frame = std::make_unique<Nv12Frame>(width, height);
        frame->presentationTime = 0;
        frame->fullRange = false;
        std::weak_ptr<FramePool> pool = weak_from_this();
        return std::shared_ptr<Nv12Frame>(frame.release(), [pool](Nv12Frame *f) {
            std::unique_ptr<Nv12Frame> owned(f);
            if (auto p = pool.lock())
                p->giveBack(std::move(owned));
        });
    }

private:
    // Enough for the picture being drawn, the one waiting for the main thread and the one being
    // decoded; more only when a caller holds pictures.
    static constexpr std::size_t kMaxFree = 4;

    void giveBack(std::unique_ptr<Nv12Frame> frame)
    {
        std::lock_guard lock(mutex_);
        if (free_.size() < kMaxFree)
            free_.push_back(std::move(frame));
    }

    std::mutex mutex_;  // guards free_
    std::vector<std::unique_ptr<Nv12Frame>> free_;
};

}  // namespace

struct H264Decoder::Impl {
    std::unique_ptr<AVCodecContext, CodecFree> context;
    std::unique_ptr<AVFrame, FrameFree> picture;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::shared_ptr<FramePool> frames = std::make_shared<FramePool>();
};

std::vector<uint8_t> makeAvcC(const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps)
{
    // The record stores each set's length in 16 bits; the SPS's bytes 1-3 are its profile,
    // compatibility and level.
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xFFFF || pps.size() > 0xFFFF)
        return {};
    std::vector<uint8_t> out;
    out.reserve(11 + sps.size() + pps.size());
    out.push_back(1);
    out.push_back(sps[1]);
    out.push_back(sps[2]);
    out.push_back(sps[3]);
    out.push_back(0xFF);  // 4-byte lengths
    out.push_back(0xE1);  // one SPS
    out.push_back(static_cast<uint8_t>(sps.size() >> 8));
    out.push_back(static_cast<uint8_t>(sps.size()));
    out.insert(out.end(), sps.begin(), sps.end());
    out.push_back(1);  // one PPS
    out.push_back(static_cast<uint8_t>(pps.size() >> 8));
    out.push_back(static_cast<uint8_t>(pps.size()));
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
}

std::unique_ptr<H264Decoder> H264Decoder::create(const std::vector<uint8_t> &sps, const std::vector<uint8_t> &pps,
                                                 int *status)
{
    auto fail = [&](int code) -> std::unique_ptr<H264Decoder> {
        if (status)
            *status = code;
        return nullptr;
    };
    try {
        const std::vector<uint8_t> avcc = makeAvcC(sps, pps);
        if (avcc.empty())
            return fail(kBadData);
        const AVCodec *codec = avcodec_find_decoder_by_name("h264");
        if (!codec)
            return fail(AVERROR_DECODER_NOT_FOUND);
        std::unique_ptr<AVCodecContext, CodecFree> context(avcodec_alloc_context3(codec));
        if (!context)
            return fail(AVERROR(ENOMEM));
        context->extradata = static_cast<uint8_t *>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return fail(AVERROR(ENOMEM));
        std::memcpy(context->extradata, avcc.data(), avcc.size());
        context->extradata_size = static_cast<int>(avcc.size());
        context->thread_type = FF_THREAD_SLICE;
        context->thread_count = decoderThreads(kDecoderThreads);
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (int ret = avcodec_open2(context.get(), codec, nullptr); ret < 0)
            return fail(mapStatus(ret));
        auto impl = std::make_unique<Impl>();
        impl->context = std::move(context);
        impl->picture.reset(av_frame_alloc());
        impl->packet.reset(av_packet_alloc());
        if (!impl->picture || !impl->packet)
            return fail(AVERROR(ENOMEM));
        std::unique_ptr<H264Decoder> decoder(new H264Decoder());
        decoder->impl_ = std::move(impl);
        if (status)
            *status = 0;
        return decoder;
    } catch (const std::bad_alloc &) {
        return fail(AVERROR(ENOMEM));
    }
}

H264Decoder::H264Decoder() = default;
H264Decoder::~H264Decoder() = default;

std::shared_ptr<Nv12Frame> nv12FromPlanes(int width, int height, const uint8_t *y, int strideY, const uint8_t *u,
                                          int strideU, const uint8_t *v, int strideV)
{
    auto out = std::make_shared<Nv12Frame>(width, height);
    copyPlanes(*out, y, strideY, u, strideU, v, strideV);
    return out;
}

int H264Decoder::decode(const uint8_t *sample, std::size_t size, double presentationTime,
                        std::shared_ptr<const Nv12Frame> *frame)
{
    if (frame)
        frame->reset();
    if (!impl_)
        return kInvalidSession;
    if (!sample || size == 0 || size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return kBadData;
    // libavcodec reads up to the padding past a packet's end: the sample is copied into a
    // padded buffer of its own.
    uint8_t *room = sampleBuffer(size);
    if (!room)
        return AVERROR(ENOMEM);
    std::memcpy(room, sample, size);
    return decodeSampleBuffer(0, presentationTime, frame);
}

uint8_t *H264Decoder::sampleBuffer(std::size_t size)
{
    if (size == 0 || size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return nullptr;
    try {
        if (!impl_) {
            standInSample_.assign(size, 0);
            return standInSample_.data();
        }
        AVPacket *packet = impl_->packet.get();
        av_packet_unref(packet);  // a buffer asked for and never decoded
        if (av_new_packet(packet, static_cast<int>(size)) < 0)
            return nullptr;
        return packet->data;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int H264Decoder::decodeSampleBuffer(std::size_t offset, double presentationTime,
                                    std::shared_ptr<const Nv12Frame> *frame)
{
    if (frame)
        frame->reset();
    if (!impl_) {
        // A stand-in sees the sample as decode's.
        if (offset >= standInSample_.size())
            return kBadData;
        return decode(standInSample_.data() + offset, standInSample_.size() - offset, presentationTime, frame);
    }
    AVPacket *packet = impl_->packet.get();
    if (!packet->data || offset >= static_cast<std::size_t>(packet->size)) {
        av_packet_unref(packet);
        return kBadData;
    }
    try {
        // The sample ends where the buffer did, so the zeroed padding still follows it.
        packet->data += offset;
        packet->size -= static_cast<int>(offset);
        int ret = avcodec_send_packet(impl_->context.get(), packet);
        av_packet_unref(packet);
        if (ret < 0)
            return mapStatus(ret);
        std::shared_ptr<Nv12Frame> last;
        AVFrame *picture = impl_->picture.get();
        while ((ret = avcodec_receive_frame(impl_->context.get(), picture)) >= 0) {
            const auto format = static_cast<AVPixelFormat>(picture->format);
            if (format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUVJ420P) {
                av_frame_unref(picture);
                return AVERROR_PATCHWELCOME;
            }
            if (picture->width < 2 || picture->height < 2 || picture->width > kMaxWidth ||
                picture->height > kMaxHeight) {
                av_frame_unref(picture);
                return kBadData;
            }
            last = impl_->frames->acquire(picture->width, picture->height);
            copyPlanes(*last, picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                       picture->data[2], picture->linesize[2]);
            last->fullRange = format == AV_PIX_FMT_YUVJ420P || picture->color_range == AVCOL_RANGE_JPEG;
            last->presentationTime = presentationTime;
            av_frame_unref(picture);
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
            return mapStatus(ret);
        if (frame)
            *frame = std::move(last);
        return 0;
    } catch (const std::bad_alloc &) {
        return AVERROR(ENOMEM);
    }
}

}  // namespace platform
