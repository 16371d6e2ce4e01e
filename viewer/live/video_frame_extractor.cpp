// FFmpeg's H.264 decoder and scaler behind the software live-view pump.
#include <live/video_frame_extractor.h>

#include <platform/video/av_handles.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <mutex>
#include <vector>

namespace tavrix {

namespace {

using platform::av::CodecPtr;
using platform::av::FramePtr;
using platform::av::PacketPtr;
using platform::av::SwsPtr;

// All extractors in the process share one header. The first extractor whose first packet carries
// an SPS writes it.
std::mutex gHeaderMutex;  // guards gHeader
std::array<uint8_t, VideoFrameExtractor::kHeaderSize> gHeader{};

constexpr int kMaxSize = 8192;


}  // namespace

struct VideoFrameExtractor::Impl {
    int width = 0, height = 0;
    CodecPtr context;
    FramePtr frame;
    PacketPtr packet;
    SwsPtr scaler;  // sws_getCachedContext may replace it (freeing the one it was given)
    bool done = false;
    bool hasPicture = false;
    int lastPacketSize = 0;
};

// When the size is rejected or any FFmpeg allocation fails, context stays null and valid() is
// false. For example, 640x0 or 9000x480 return at once.
VideoFrameExtractor::VideoFrameExtractor(int width, int height) : impl_(std::make_unique<Impl>())
{
    if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize)
        return;
    impl_->width = width;
    impl_->height = height;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return;
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return;
    // With a single thread the decoder does not hold pictures back for frame threading, so a
    // packet's picture can come out in the same fillData call.
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return;
    impl_->frame.reset(av_frame_alloc());
    impl_->packet.reset(av_packet_alloc());
    if (!impl_->frame || !impl_->packet)
        return;
    // The context is stored last, so valid() being true also means frame and packet exist. On
    // every early return the local CodecPtr frees the half-opened context.
    impl_->context = std::move(context);
}

VideoFrameExtractor::~VideoFrameExtractor() = default;

bool VideoFrameExtractor::valid() const
{
    return impl_->context != nullptr;
}

std::array<uint8_t, VideoFrameExtractor::kHeaderSize> VideoFrameExtractor::sharedHeader()
{
    std::lock_guard lock(gHeaderMutex);
    return gHeader;
}

void VideoFrameExtractor::resetSharedHeader()
{
    std::lock_guard lock(gHeaderMutex);
    gHeader.fill(0);
}

bool VideoFrameExtractor::fillData(const uint8_t *data, int size)
{
    // The bound keeps size plus the header and the decoder's padding within int.
    if (!valid() || !data || size <= 0 || size > INT32_MAX - kHeaderSize - AV_INPUT_BUFFER_PADDING_SIZE)
        return false;
    std::vector<uint8_t> bytes;
    // The header rule applies only to this extractor's first call; later packets go to the decoder
    // as they are.
    if (!impl_->done) {
        impl_->done = true;
        std::lock_guard lock(gHeaderMutex);
        if (size > 4 && data[4] == 0x67) {
            // A first packet with its SPS: its first 22 bytes become the header (the copy stops at
            // the packet's end; the rest stays zero).
            gHeader.fill(0);
            // A 10-byte SPS packet copies 10 bytes and leaves 12 zero bytes; a 100-byte one copies
            // only its first 22.
            std::memcpy(gHeader.data(), data, static_cast<std::size_t>(std::min(size, kHeaderSize)));
            bytes.assign(data, data + size);
        } else {
            // A 1000-byte first packet without an SPS goes out as 1022 bytes, header first.
            bytes.assign(gHeader.begin(), gHeader.end());
            bytes.insert(bytes.end(), data, data + size);
        }
    } else {
        bytes.assign(data, data + size);
    }
    // The size is recorded before the allocation, so a failed av_new_packet still updates it.
    impl_->lastPacketSize = static_cast<int>(bytes.size());
    AVPacket *packet = impl_->packet.get();
    if (av_new_packet(packet, static_cast<int>(bytes.size())) < 0)
        return false;
    std::memcpy(packet->data, bytes.data(), bytes.size());
    const int sent = avcodec_send_packet(impl_->context.get(), packet);
    av_packet_unref(packet);
    if (sent < 0)
        return true;  // no picture from this packet; the pump goes on
    AVFrame *frame = impl_->frame.get();
    // The loop drains every picture the packet released and keeps only the newest one.
    for (;;) {
        // The last picture stays in `frame` until a newer one replaces it.
        FramePtr next(av_frame_alloc());
        if (!next || avcodec_receive_frame(impl_->context.get(), next.get()) < 0)
            break;
        // Unreffing the old picture first releases its buffers, so plane pointers handed out
        // earlier by the getters below go stale here.
        av_frame_unref(frame);
        av_frame_move_ref(frame, next.get());
        impl_->hasPicture = true;
    }
    return true;
}

std::shared_ptr<platform::Image> VideoFrameExtractor::CGImageRefFromAVPicture()
{
    AVFrame *frame = impl_->frame.get();
    if (!valid() || !impl_->hasPicture || !frame->data[0] || frame->width <= 0 || frame->height <= 0)
        return nullptr;
    // Decoded pictures may differ from the extractor's size and format: the scaler follows each.
    impl_->scaler.reset(sws_getCachedContext(impl_->scaler.release(), frame->width, frame->height,
                                             static_cast<AVPixelFormat>(frame->format), impl_->width,
                                             impl_->height, AV_PIX_FMT_RGBA, SWS_FAST_BILINEAR, nullptr, nullptr,
                                             nullptr));
    // When the scaler cannot be made, sws_getCachedContext has already freed the released one, and
    // the reset leaves the scaler null for the next call.
    if (!impl_->scaler)
        return nullptr;
    auto image = std::make_shared<platform::Image>(impl_->width, impl_->height);
    uint8_t *dst[4] = {image->pixels.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image->stride()), 0, 0, 0};
    // sws_scale returns the number of output rows written; zero or less counts as a failed
    // conversion.
    if (sws_scale(impl_->scaler.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0)
        return nullptr;
    return image;
}

int VideoFrameExtractor::lastPacketSize() const
{
    return impl_->lastPacketSize;
}

const uint8_t *VideoFrameExtractor::getAVFrameBufferY() const
{
    // The plane pointers stay valid only until the next fillData replaces the picture.
    return impl_->frame ? impl_->frame->data[0] : nullptr;
}

const uint8_t *VideoFrameExtractor::getAVFrameBufferU() const
{
    return impl_->frame ? impl_->frame->data[1] : nullptr;
}

const uint8_t *VideoFrameExtractor::getAVFrameBufferV() const
{
    return impl_->frame ? impl_->frame->data[2] : nullptr;
}

}  // namespace tavrix
