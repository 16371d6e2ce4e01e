// Owners of libavcodec's codec contexts, frames and packets, for std::unique_ptr.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

namespace platform::av {

struct CodecFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

}  // namespace platform::av
