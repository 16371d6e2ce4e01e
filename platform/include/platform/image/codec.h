// The image layer's codecs over `Image`: JPEG (the project's own codec), PNG (libpng), scaling
// with aspect fill or fit (libswscale), and a video's frame at a time (libavformat, libavcodec).
//
// Contract:
//  - Input bytes and files come from outside: a corrupt, truncated or oversized picture (more
//    than kMaxImageSide on a side or kMaxImagePixels in all, as its header declares) is an error.
//    Nothing here exits, aborts or throws; a failure returns null (or an empty byte vector) and,
//    when `error` is given, a one-line reason.
//  - Results are new pictures owned by the caller; inputs are only read.
//  - Every function is safe to call from any thread at the same time.
#pragma once

#include <platform/image/image.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxImagePixels = 64LL * 1024 * 1024;

enum class ImageFormat { Unknown, Jpeg, Png };

/// How a picture is fitted into a target size; the aspect ratio is always kept.
enum class ImageFit {
    AspectFill,  ///< the smallest size covering the target (one side may be larger)
    AspectFit,   ///< the largest size inside the target
};

/// The format named by the first bytes (JPEG's FF D8 FF, PNG's signature).
ImageFormat sniffImageFormat(const std::uint8_t *data, std::size_t size);

/// Width and height from the header only; false for an unknown, corrupt or oversized header.
bool readImageSize(const std::uint8_t *data, std::size_t size, int *width, int *height);
bool readImageFileSize(const std::filesystem::path &path, int *width, int *height);

/// Whole-picture decoders to RGBA8 (alpha 255 for JPEG).
std::shared_ptr<Image> decodeJpeg(const std::uint8_t *data, std::size_t size, std::string *error = nullptr);
std::shared_ptr<Image> decodePng(const std::uint8_t *data, std::size_t size, std::string *error = nullptr);
/// A JPEG decoded at the smallest of 1/1, 1/2, 1/4 and 1/8 of its size whose sides (rounded up)
/// still reach `minWidth` x `minHeight`: what a thumbnail of that size needs, for a fraction of a
/// whole decode. 0 or less for both: the whole size, as decodeJpeg.
std::shared_ptr<Image> decodeJpegCovering(const std::uint8_t *data, std::size_t size, int minWidth, int minHeight,
                                          std::string *error = nullptr);
/// Sniffs the format and decodes with the matching decoder.
std::shared_ptr<Image> decodeImage(const std::uint8_t *data, std::size_t size, std::string *error = nullptr);
/// Reads a file (at most 256 MiB) and decodes it.
std::shared_ptr<Image> decodeImageFile(const std::filesystem::path &path, std::string *error = nullptr);
/// As decodeImageFile, a JPEG reduced as decodeJpegCovering does (other formats whole).
std::shared_ptr<Image> decodeImageFileCovering(const std::filesystem::path &path, int minWidth, int minHeight,
                                               std::string *error = nullptr);

/// Baseline JPEG, 4:2:0, at `quality` 1..100 (alpha is dropped); empty on failure.
std::vector<std::uint8_t> encodeJpeg(const Image &image, int quality, std::string *error = nullptr);
/// 8-bit RGBA PNG; empty on failure.
std::vector<std::uint8_t> encodePng(const Image &image, std::string *error = nullptr);

/// The size `fit` gives a `width` x `height` picture in a `targetWidth` x `targetHeight` box
/// (each side at least 1).
void fittedSize(int width, int height, int targetWidth, int targetHeight, ImageFit fit, int *outWidth,
                int *outHeight);
/// The picture scaled (bicubic) to its fitted size; null for an empty picture or target.
std::shared_ptr<Image> scaleImage(const Image &image, int targetWidth, int targetHeight, ImageFit fit,
                                  std::string *error = nullptr);

/// What libavformat tells of a file's first video stream.
struct VideoInfo {
    int width = 0;
    int height = 0;
    double duration = 0;  // seconds; 0 when unknown
    std::int64_t created = 0;  // the container's creation time, seconds since the epoch; 0 when it tells none
};
bool probeVideo(const std::filesystem::path &path, VideoInfo *info, std::string *error = nullptr);

/// Byte order of a frame handed out by videoFrameAt.
enum class FrameOrder { Rgba, Bgra };

/// The first frame shown at or after `seconds` of the file's first video stream, scaled to fit
/// `maxWidth` x `maxHeight` (0 or less: the frame's own size), in `order` (an `Image` then holds
/// BGRA bytes). Null when the file has no such frame (e.g. `seconds` past its end).
std::shared_ptr<Image> videoFrameAt(const std::filesystem::path &path, double seconds, int maxWidth = 0,
                                    int maxHeight = 0, FrameOrder order = FrameOrder::Rgba,
                                    std::string *error = nullptr);

}  // namespace platform
