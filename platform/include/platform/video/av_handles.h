// Owners of FFmpeg's objects, for std::unique_ptr: the one set every library, test and bench uses.
//
// Each deleter calls the library's own free function (the ones taking a pointer to the pointer are
// given a copy, so the owner's pointer is simply dropped). All accept null.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace platform::av {

/// An opened input (avformat_open_input): closing also closes the file it opened.
struct InputFormatClose {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
/// An output being written (avformat_alloc_output_context2): the caller closes its own I/O.
struct OutputFormatFree {
    void operator()(AVFormatContext *c) const { avformat_free_context(c); }
};
/// Custom I/O (avio_alloc_context): the buffer it holds now (libavformat may have replaced the one
/// it was given) and the context.
struct CustomIoFree {
    void operator()(AVIOContext *io) const
    {
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
struct DictFree {
    void operator()(AVDictionary *d) const { av_dict_free(&d); }
};
struct AudioFifoFree {
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatClose>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatFree>;
using CustomIoPtr = std::unique_ptr<AVIOContext, CustomIoFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using DictPtr = std::unique_ptr<AVDictionary, DictFree>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoFree>;

}  // namespace platform::av
