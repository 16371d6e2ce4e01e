// The stitching hooks of the transcoder driver (see stitch_hooks.h).
#include "transcode/stitch_hooks.h"

#include <pano/single_map.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <cmath>
#include <new>

namespace pano {

void BufferPoolDeleter::operator()(AVBufferPool *p) const
{
    av_buffer_pool_uninit(&p);
}

SingleLensPlacement singleLensPlacement(int w, int h, const PanoSingleLensParams &params)
{
    const int cx = int(params.values[4]);
    const int cy = int(params.values[5]);
    const int r = int(params.values[6]);
    const float s = float(double(h) / 1080.0);
    SingleLensPlacement p;
    if (3 * w == 4 * h)
        p.cx = int(s * float(cx - 240));  // 4:3: the sensor's sides are cut
    else if (10 * w == 18 * h)
        p.cx = (w - 16 * h / 9) / 2 + int(s * float(cx));  // wider than 16:9: centred
    else if (w == h)
        p.cx = int(s * float(cx - 420));
    else
        p.cx = int(s * float(cx));
    p.cy = int(s * float(cy));
    p.radius = int(s * float(r));
    return p;
}

}  // namespace pano

namespace {

bool singleLensUsable(const PanoSingleLensParams &p)
{
    for (int i = 4; i < 7; ++i) {
        if (!std::isfinite(p.values[i]) || std::fabs(p.values[i]) > 4.0f * 7680.0f)
            return false;  // truncating it to an integer would be undefined
    }
    return true;
}

bool isPlanar420(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Whether `bytes` from `p` on, and the map kernels' tail after them, lie inside one of the frame's
// buffers.
bool insideBuffers(const AVFrame *frame, const uint8_t *p, size_t bytes)
{
    for (const AVBufferRef *b : frame->buf) {
        if (!b || p < b->data || p >= b->data + b->size)
            continue;
        return size_t(b->data + b->size - p) >= bytes + PANO_PLANE_TAIL;
    }
    return false;
}

// The map reads planes without row padding, each with a few readable bytes after it: a frame whose
// line sizes are the plane widths and whose buffers reach past each plane needs no copy.
bool planesReadableInPlace(const AVFrame *frame, int w, int h)
{
    if (frame->linesize[0] != w || frame->linesize[1] != w / 2 || frame->linesize[2] != w / 2)
        return false;
    const size_t luma = size_t(w) * size_t(h), chroma = luma / 4;
    return insideBuffers(frame, frame->data[0], luma) && insideBuffers(frame, frame->data[1], chroma) &&
           insideBuffers(frame, frame->data[2], chroma);
}

}  // namespace

int pano_encoder_stitch_setup(pano::EncoderStitch *stitch, const pano::StitchParams &params, int width,
                              int height, int *outWidth, int *outHeight)
{
    pano_encoder_stitch_release(stitch);
    if (width > pano::kStitchMaxWidth || width <= 0 || height <= 0)
        return AVERROR(EINVAL);
    stitch->lensMode = params.lensMode;
    stitch->inWidth = width;
    stitch->inHeight = height;
    stitch->threads = params.threads < 1 ? 1 : params.threads;
    *outWidth = width;
    *outHeight = height;
    if (params.lensMode != PANO_LENS_SINGLE && params.lensMode != PANO_LENS_DUAL) {
        stitch->outWidth = width;
        stitch->outHeight = height;
        return 0;
    }
    if ((width | height) & 1)
        return AVERROR(EINVAL);  // 4:2:0 planes of an odd size have no exact packed layout
    const int ow = width;
    const int oh = width / 2;
    const size_t sourceBytes = size_t(width) * size_t(height) * 3 / 2;
    stitch->source.reset(new (std::nothrow) uint8_t[sourceBytes]);
    if (!stitch->source)
        return AVERROR(ENOMEM);
    if (params.lensMode == PANO_LENS_SINGLE) {
        if (!singleLensUsable(params.single)) {
            pano_encoder_stitch_release(stitch);
            return AVERROR(EINVAL);
        }
        stitch->placement = pano::singleLensPlacement(width, height, params.single);
        stitch->fov = 190;
        stitch->remapTable.reset(new (std::nothrow) int32_t[size_t(ow) * size_t(oh) * 2]);
        if (!stitch->remapTable) {
            pano_encoder_stitch_release(stitch);
            return AVERROR(ENOMEM);
        }
        pano_single_map_build(width, height, stitch->placement.cx, stitch->placement.cy, stitch->remapTable.get(),
                              ow, oh, params.rotation, double(stitch->fov), float(stitch->placement.radius));
    } else {
        // The map reads the frame's real height: frames other than w x w/2 never over-read it. It is
        // built on threads: on one, a full-size map costs the export a tenth of a second before its
        // first frame.
        const int buildThreads = params.buildThreads > 0 ? params.buildThreads : stitch->threads;
        stitch->warpMap.reset(pano_dual_map_create_threads(&params.calibration, width, height, ow, oh,
                                                           PANO_PIXEL_YUV420, params.rotation, params.band,
                                                           buildThreads));
        if (!stitch->warpMap) {
            pano_encoder_stitch_release(stitch);
            return AVERROR(EINVAL);
        }
    }
    const size_t pictureBytes = size_t(ow) * size_t(oh) * 3 / 2;
    stitch->pictures.reset(av_buffer_pool_init(pictureBytes, av_buffer_alloc));
    if (!stitch->pictures) {
        pano_encoder_stitch_release(stitch);
        return AVERROR(ENOMEM);
    }
    stitch->lensMode = params.lensMode;
    stitch->outWidth = ow;
    stitch->outHeight = oh;
    *outWidth = ow;
    *outHeight = oh;
    return 0;
}

int pano_encoder_stitch_frame(pano::EncoderStitch *stitch, const AVFrame *frame, AVFrame **out)
{
    *out = nullptr;
    if (!frame || !stitch->pictures)
        return 0;  // a flush, or no stitching: the frame goes on as it is
    if (frame->width != stitch->inWidth || frame->height != stitch->inHeight || !isPlanar420(frame->format))
        return AVERROR(EINVAL);
    const int w = stitch->inWidth, h = stitch->inHeight;
    // A dual-lens frame whose rows carry no padding is read where the decoder left it; any other
    // is packed first, row by row.
    const bool inPlace = stitch->lensMode == PANO_LENS_DUAL && planesReadableInPlace(frame, w, h);
    if (!inPlace) {
        const int packed = av_image_copy_to_buffer(stitch->source.get(), w * h * 3 / 2, frame->data, frame->linesize,
                                                   AV_PIX_FMT_YUV420P, w, h, 1);
        if (packed < 0)
            return packed;
    }
    AVBufferRef *buffer = av_buffer_pool_get(stitch->pictures.get());
    if (!buffer)
        return AVERROR(ENOMEM);
    AVFrame *picture = av_frame_alloc();
    if (!picture) {
        av_buffer_unref(&buffer);
        return AVERROR(ENOMEM);
    }
    picture->buf[0] = buffer;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = stitch->outWidth;
    picture->height = stitch->outHeight;
    av_image_fill_arrays(picture->data, picture->linesize, buffer->data, AV_PIX_FMT_YUV420P, stitch->outWidth,
                         stitch->outHeight, 1);
    picture->pts = frame->pts;
    picture->pict_type = frame->pict_type;
    if (stitch->lensMode == PANO_LENS_SINGLE)
        pano_single_map_apply(stitch->source.get(), w, h, buffer->data, stitch->outWidth, stitch->outHeight,
                              stitch->remapTable.get());
    else if (inPlace)
        pano_dual_map_apply_planes_threads(stitch->warpMap.get(), frame->data[0], frame->data[1], frame->data[2],
                                           buffer->data, stitch->threads);
    else
        pano_dual_map_apply_threads(stitch->warpMap.get(), stitch->source.get(), buffer->data, stitch->threads);
    *out = picture;
    return 0;
}

void pano_encoder_stitch_release(pano::EncoderStitch *stitch)
{
    stitch->warpMap.reset();
    stitch->remapTable.reset();
    stitch->source.reset();
    stitch->pictures.reset();
}

void pano_track_height(AVFormatContext *output, int lensMode)
{
    if (lensMode != PANO_LENS_SINGLE && lensMode != PANO_LENS_DUAL)
        return;
    for (unsigned i = 0; i < output->nb_streams; ++i) {
        AVCodecParameters *par = output->streams[i]->codecpar;
        par->height = par->width / 2;
    }
}
