// Pixel conversions of the image layer, all through libswscale: decoded planes to RGBA, RGBA to
// planar 4:2:0 for the JPEG encoder, and RGBA scaling.
#pragma once

#include <platform/image/codec.h>

namespace platform {

/// The plane layouts the JPEG decoder hands out (full-range BT.601 for the YUV ones).
enum class PlanarLayout { Yuv420, Yuv422, Yuv440, Yuv444, Rgb444, Grey };

/// `planes` hold `width` x `height` samples per the layout, rows `stride` bytes apart (one
/// stride for every plane). Rgb444's planes are R, G, B.
std::shared_ptr<Image> planarToRgba(PlanarLayout layout, const std::uint8_t *const planes[3], int stride, int width,
                                    int height, std::string *error);

/// Full-range 4:2:0 planes of the picture: Y at width, Cb and Cr at (width + 1) / 2 per row.
bool rgbaToYuv420(const Image &image, std::uint8_t *const planes[3], std::string *error);

/// JPEG header scan: size within the layer's limits.
bool readJpegSize(const std::uint8_t *data, std::size_t size, int *width, int *height);
/// PNG header scan: size within the layer's limits.
bool readPngSize(const std::uint8_t *data, std::size_t size, int *width, int *height);

}  // namespace platform
