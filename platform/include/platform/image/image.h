// Pictures in memory as the image layer, the renderer and the grids share them: RGBA8 bitmaps
// and bi-planar 4:2:0 video frames (the decoder's output format).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

/// Bytes a picture's storage keeps allocated past its last row. FFmpeg's scaler writes whole SIMD
/// groups of pixels, so for a row whose width is not a multiple of its group it writes up to a
/// group past the row's end: harmless within the picture (the next row is written afterwards), a
/// heap overwrite past the last row (a 2-pixel-wide poster had 8 bytes written past its storage).
inline constexpr size_t kScalerSlack = 256;

/// Storage of `bytes` bytes of `fill`, with kScalerSlack more allocated behind them and set (the
/// scaler reads there too, for the pixels it computes and drops).
inline std::vector<uint8_t> pictureStorage(size_t bytes, uint8_t fill)
{
    std::vector<uint8_t> v(bytes + kScalerSlack, fill);
    v.resize(bytes);  // a shrink keeps the allocation and what it holds
    return v;
}

/// An RGBA8 bitmap, rows packed at 4 * width bytes, top row first. Shared read-only as
/// `std::shared_ptr<const Image>` once made.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes

    Image() = default;
    Image(int w, int h) : width(w), height(h), pixels(pictureStorage(static_cast<size_t>(w) * h * 4, 0)) {}

    size_t stride() const { return static_cast<size_t>(width) * 4; }
    uint8_t *row(int y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t *row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
    bool empty() const { return width <= 0 || height <= 0 || pixels.empty(); }
};

/// A decoded video frame, NV12: a full-size Y plane and a half-size interleaved CbCr plane.
/// Shared as `std::shared_ptr<const Nv12Frame>`: whoever holds a reference keeps the planes.
struct Nv12Frame {
    int width = 0;
    int height = 0;
    int strideY = 0;   // bytes per row of the Y plane, >= width
    int strideUV = 0;  // bytes per row of the CbCr plane, >= 2 * ((width + 1) / 2)
    std::vector<uint8_t> planeY;   // strideY * height bytes
    std::vector<uint8_t> planeUV;  // strideUV * ((height + 1) / 2) bytes
    double presentationTime = 0.0;  // seconds
    bool fullRange = false;  // carried from the decoder; the renderer's matrix does not apply it

    Nv12Frame() = default;
    Nv12Frame(int w, int h, int strideYBytes = 0, int strideUVBytes = 0)
        : width(w), height(h), strideY(strideYBytes > 0 ? strideYBytes : w),
          strideUV(strideUVBytes > 0 ? strideUVBytes : 2 * ((w + 1) / 2)),
          planeY(pictureStorage(static_cast<size_t>(strideY) * h, 16)),
          planeUV(pictureStorage(static_cast<size_t>(strideUV) * ((h + 1) / 2), 128))
    {
    }
};

} // namespace platform
