// libx264 through libavcodec for the decoder and live-view tests.
#include "h264_test_stream.h"

#include <platform/video/av_handles.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <memory>

namespace teststream {

namespace {

using platform::av::CodecFree;
using platform::av::FrameFree;
using platform::av::PacketFree;


}  // namespace

// Cuts at each three-byte start code 00 00 01, so a four-byte code's extra leading zero ends up at
// the tail of the unit before it and is trimmed by flush; for example 00 00 00 01 67 AA 00 00 00
// 01 68 gives {67 AA} and {68}.
std::vector<Bytes> splitAnnexB(const Bytes &s)
{
    std::vector<Bytes> out;
    std::size_t i = 0, start = std::string::npos;
    auto flush = [&](std::size_t end) {
        if (start == std::string::npos)
            return;
        // Trailing zero bytes are dropped before a unit is kept, and a unit left empty, such as
        // bytes before the first start code, is not emitted.
        while (end > start && s[end - 1] == 0)
            --end;
        if (end > start)
            out.emplace_back(s.begin() + static_cast<long>(start), s.begin() + static_cast<long>(end));
    };
    // The scan stops with fewer than three bytes left; those bytes are never a start code and stay
    // in the last unit through flush(s.size()).
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            flush(i);
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    flush(s.size());
    return out;
}

Bytes annexB(const std::vector<Bytes> &units, bool withParameterSets, const Stream *stream)
{
    Bytes out;
    auto put = [&](const Bytes &u) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    };
    // Parameter sets are written only when the flag is set and a stream is given; the flag alone
    // writes nothing extra.
    if (withParameterSets && stream) {
        put(stream->sps);
        put(stream->pps);
    }
    for (const Bytes &u : units)
        put(u);
    return out;
}

Bytes lengthPrefixed(const std::vector<Bytes> &units)
{
    Bytes out;
    for (const Bytes &u : units) {
        // The size goes out big-endian in four bytes: a 300-byte unit gets 00 00 01 2C.
        const auto n = static_cast<uint32_t>(u.size());
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// Failing to find or open the encoder returns a stream with empty units, and a rejected frame
// returns an empty Stream.
Stream encode(const Options &o)
{
    Stream stream;
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return stream;
    std::unique_ptr<AVCodecContext, CodecFree> c(avcodec_alloc_context3(codec));
    c->width = o.width;
    c->height = o.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = {1, 30};
    c->framerate = {30, 1};
    c->gop_size = o.gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    const std::string params = "sliced-threads=0:slices=" + std::to_string(o.slices);
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        return stream;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    frame->format = c->pix_fmt;
    frame->width = o.width;
    frame->height = o.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return stream;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // Each received packet becomes one entry of units; SEI is dropped, only the first SPS and PPS
    // are kept, and later copies of either are skipped, so units hold the pictures' own NAL units.
    auto drain = [&] {
        while (avcodec_receive_packet(c.get(), packet.get()) == 0) {
            std::vector<Bytes> units;
            for (Bytes &u : splitAnnexB(Bytes(packet->data, packet->data + packet->size))) {
                const int type = u[0] & 0x1f;
                if (type == 6)
                    continue;  // no SEI, as the camera sends
                if (type == 7 && stream.sps.empty()) {
                    stream.sps = u;
                    continue;
                }
                if (type == 8 && stream.pps.empty()) {
                    stream.pps = u;
                    continue;
                }
                if (type == 7 || type == 8)
                    continue;
                units.push_back(std::move(u));
            }
            stream.units.push_back(std::move(units));
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < o.frames; ++n) {
        // Makes the frame's buffers writable before they are overwritten for the next picture.
        av_frame_make_writable(frame.get());
        double sum = 0;
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) {
                // Luma runs across each row from 50 + 20n to about 89 + 20n; at 704 wide the last
                // column gets 50 + 20n + 28120 / 704 = 89 + 20n, and the sixth picture peaks at
                // 189, inside a byte.
                const int v = 50 + 20 * n + (x * 40) / o.width;
                frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(v);
                sum += v;
            }
        // The 4:2:0 chroma planes are half size both ways and hold constant U 110 and V 150.
        for (int y = 0; y < o.height / 2; ++y)
            for (int x = 0; x < o.width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = 110;
                frame->data[2][y * frame->linesize[2] + x] = 150;
            }
        stream.lumaMeans.push_back(sum / (double(o.width) * o.height));
        frame->pts = n;
        if (avcodec_send_frame(c.get(), frame.get()) < 0)
            return {};
        drain();
    }
    // A null frame starts the flush, and the last drain collects every packet the encoder still
    // held.
    avcodec_send_frame(c.get(), nullptr);
    drain();
    return stream;
}

}  // namespace teststream
