// Pixel conversions and scaling of the image layer through libswscale.
#include "image/pixel_convert.h"

#include <platform/video/av_handles.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace platform {
namespace {

using av::SwsPtr;

// Writes the error text only when the caller gave a string, so every failure path can call it
// unconditionally.
void setError(std::string *error, const char *text)
{
    if (error)
        *error = text;
}

// A scaler whose YUV side is full range (JPEG's), BT.601.
SwsPtr makeScaler(int srcW, int srcH, AVPixelFormat src, int dstW, int dstH, AVPixelFormat dst, int flags,
                  bool srcFull, bool dstFull)
{
    // SWS_ACCURATE_RND and SWS_FULL_CHR_H_INT are added to whatever filter the caller asks for, so
    // every cached scaler rounds and interpolates chroma the same way.
    SwsPtr ctx(sws_getContext(srcW, srcH, src, dstW, dstH, dst, flags | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                              nullptr, nullptr, nullptr));
    if (!ctx)
        return nullptr;
    // The same BT.601 table serves as input and output matrix. Only the range flags vary between
    // callers: 1 is full range and 0 is limited. Brightness 0 and contrast and saturation of 1 <<
    // 16 (1.0 in 16.16 fixed point) leave the picture otherwise unchanged.
    const int *coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(ctx.get(), coefficients, srcFull ? 1 : 0, coefficients, dstFull ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    return ctx;
}

// The same scaler, kept per thread for the next picture of the same sizes and formats: making one
// cost about a third of converting a thumbnail-sized decode, and a thumbnail worker converts
// hundreds of equal ones. A context serves one sws_scale at a time, hence one cache per thread.
// Null when none can be made.
SwsContext *keptScaler(int srcW, int srcH, AVPixelFormat src, int dstW, int dstH, AVPixelFormat dst, int flags,
                       bool srcFull, bool dstFull)
{
    struct Kept {
        int srcW, srcH, src, dstW, dstH, dst, flags;
        bool srcFull, dstFull;
        SwsPtr ctx;
    };
    // At most four contexts are held per thread, and a fifth distinct key evicts the least
    // recently used.
    constexpr std::size_t kKept = 4;
    thread_local std::vector<Kept> kept;  // most recently used last
    // On a hit the entry is rotated to the back, so hitting B in [A, B, C] gives [A, C, B] and the
    // front stays the least recently used.
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->srcW == srcW && it->srcH == srcH && it->src == src && it->dstW == dstW && it->dstH == dstH &&
            it->dst == dst && it->flags == flags && it->srcFull == srcFull && it->dstFull == dstFull) {
            std::rotate(it, it + 1, kept.end());
            // The cache keeps ownership. The pointer stays valid on this thread until four other
            // keys push its entry out, so callers use it at once and never free it.
            return kept.back().ctx.get();
        }
    SwsPtr ctx = makeScaler(srcW, srcH, src, dstW, dstH, dst, flags, srcFull, dstFull);
    // A failed build is not cached, so the next call with the same key tries again.
    if (!ctx)
        return nullptr;
    // Erasing the front moves the remaining SwsPtr values, but their contexts keep their
    // addresses.
    if (kept.size() == kKept)
        kept.erase(kept.begin());
    kept.push_back(Kept{srcW, srcH, src, dstW, dstH, dst, flags, srcFull, dstFull, std::move(ctx)});
    return kept.back().ctx.get();
}

}  // namespace

// Converts at equal size into a new tightly packed RGBA Image; only the pixel layout changes.
std::shared_ptr<Image> planarToRgba(PlanarLayout layout, const std::uint8_t *const planes[3], int stride, int width,
                                    int height, std::string *error)
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    // All three planes share the caller's one stride, and the fourth (alpha) slot is unused.
    const std::uint8_t *src[4] = {planes[0], planes[1], planes[2], nullptr};
    int strides[4] = {stride, stride, stride, 0};
    switch (layout) {
    case PlanarLayout::Yuv420: format = AV_PIX_FMT_YUV420P; break;
    case PlanarLayout::Yuv422: format = AV_PIX_FMT_YUV422P; break;
    case PlanarLayout::Yuv440: format = AV_PIX_FMT_YUV440P; break;
    case PlanarLayout::Yuv444: format = AV_PIX_FMT_YUV444P; break;
    case PlanarLayout::Grey: format = AV_PIX_FMT_GRAY8; break;
    // Rgb444 planes arrive as R, G, B, but GBRP reads G, B, R, so planes 1, 2 and 0 go to slots 0,
    // 1 and 2.
    case PlanarLayout::Rgb444:
        format = AV_PIX_FMT_GBRP;  // planes G, B, R
        src[0] = planes[1];
        src[1] = planes[2];
        src[2] = planes[0];
        break;
    }
    // Point sampling is used because the sizes match. The source is flagged full range for every
    // layout except Rgb444.
    SwsContext *ctx = keptScaler(width, height, format, width, height, AV_PIX_FMT_RGBA, SWS_POINT,
                                 layout != PlanarLayout::Rgb444, true);
    if (!ctx) {
        setError(error, "no pixel conversion for this layout");
        return nullptr;
    }
    auto image = std::make_shared<Image>(width, height);
    std::uint8_t *dst[4] = {image->pixels.data(), nullptr, nullptr, nullptr};
    int dstStrides[4] = {static_cast<int>(image->stride()), 0, 0, 0};
    // sws_scale returns the rows it wrote, and anything short of the full height is a failure.
    if (sws_scale(ctx, src, strides, 0, height, dst, dstStrides) != height) {
        setError(error, "pixel conversion failed");
        return nullptr;
    }
    return image;
}

// The caller owns the planes and must size them: Y rows of width bytes, Cb and Cr rows of (width +
// 1) / 2 bytes over (height + 1) / 2 chroma rows.
bool rgbaToYuv420(const Image &image, std::uint8_t *const planes[3], std::string *error)
{
    SwsContext *ctx = keptScaler(image.width, image.height, AV_PIX_FMT_RGBA, image.width, image.height,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, true, true);
    if (!ctx) {
        setError(error, "no pixel conversion for this size");
        return false;
    }
    const std::uint8_t *src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int srcStrides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
    // Rounding up keeps an odd width's last column, so width 5 gives chroma rows of 3.
    const int cw = (image.width + 1) / 2;
    std::uint8_t *dst[4] = {planes[0], planes[1], planes[2], nullptr};
    int dstStrides[4] = {image.width, cw, cw, 0};
    if (sws_scale(ctx, src, srcStrides, 0, image.height, dst, dstStrides) != image.height) {
        setError(error, "pixel conversion failed");
        return false;
    }
    return true;
}

// Keeps the source aspect ratio. AspectFill scales by the larger ratio so the target is covered,
// and any other fit uses the smaller ratio so the result fits inside.
void fittedSize(int width, int height, int targetWidth, int targetHeight, ImageFit fit, int *outWidth, int *outHeight)
{
    // A degenerate source or target yields the target itself with each side raised to at least 1,
    // so 0 x 200 gives 1 x 200.
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0) {
        *outWidth = std::max(1, targetWidth);
        *outHeight = std::max(1, targetHeight);
        return;
    }
    const double sx = double(targetWidth) / width, sy = double(targetHeight) / height;
    // Fitting 4000 x 3000 into 320 x 320 gives ratios 0.08 and about 0.1067. AspectFit yields 320
    // x 240 and AspectFill 427 x 320. Each side is then rounded and clamped to 1..kMaxImageSide.
    const double s = fit == ImageFit::AspectFill ? std::max(sx, sy) : std::min(sx, sy);
    *outWidth = std::clamp(static_cast<int>(std::lround(width * s)), 1, kMaxImageSide);
    *outHeight = std::clamp(static_cast<int>(std::lround(height * s)), 1, kMaxImageSide);
}

std::shared_ptr<Image> scaleImage(const Image &image, int targetWidth, int targetHeight, ImageFit fit, std::string *error)
{
    // The storage check keeps sws_scale from reading past the buffer when width, height and pixels
    // disagree.
    if (image.empty() || targetWidth <= 0 || targetHeight <= 0 ||
        image.pixels.size() < image.stride() * std::size_t(image.height)) {
        setError(error, "nothing to scale");
        return nullptr;
    }
    int w = 0, h = 0;
    fittedSize(image.width, image.height, targetWidth, targetHeight, fit, &w, &h);
    try {
        // An unchanged size returns a new Image copied from the input, with no scaler built.
        if (w == image.width && h == image.height)
            return std::make_shared<Image>(image);
        // Unlike the conversions above, this builds a fresh context per call, freed by SwsPtr on
        // return.
        SwsPtr ctx(sws_getContext(image.width, image.height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_RGBA,
                                  SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!ctx) {
            setError(error, "no scaler for this size");
            return nullptr;
        }
        auto out = std::make_shared<Image>(w, h);
        const std::uint8_t *src[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
        int srcStrides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
        std::uint8_t *dst[4] = {out->pixels.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {static_cast<int>(out->stride()), 0, 0, 0};
        // Success is judged against h, the output rows, not the input rows fed in.
        if (sws_scale(ctx.get(), src, srcStrides, 0, image.height, dst, dstStrides) != h) {
            setError(error, "scaling failed");
            return nullptr;
        }
        return out;
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return nullptr;
    }
}

}  // namespace platform
