// PNG for the image layer through libpng's simplified interface (no longjmp reaches our frames),
// with the header's size checked before any pixel memory is allocated; and the sniffing and
// whole-file entry points shared with JPEG.
#include <platform/image/codec.h>
#include <platform/fileio.h>

#include "image/pixel_convert.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <new>

namespace platform {
namespace {

void setError(std::string *error, const char *text)
{
    if (error)
        *error = text;
}

// Every PNG starts with these eight bytes; the size scan and the format sniff both compare against
// them.
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// This caps what decodeImageFileCovering reads into memory at 256 MiB, and a larger file fails as
// too large.
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024 * 1024;

// Deleter for a heap png_image: it frees libpng's internal state first, then the struct, so every
// return from decodePng releases both.
struct PngImageCloser {
    void operator()(png_image *image) const
    {
        png_image_free(image);
        delete image;
    }
};

}  // namespace

// Reads the size straight from the header without libpng, so a picture can be refused before any
// decoding or allocation.
bool readPngSize(const std::uint8_t *data, std::size_t size, int *width, int *height)
{
    // Signature, then the IHDR chunk: length 13, "IHDR", width, height (big-endian).
    if (!data || size < 24 || std::memcmp(data, kPngSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    // Assembles four big-endian bytes, so 00 00 01 E0 gives 480.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) | (std::uint32_t(data[at + 2]) << 8) |
               data[at + 3];
    };
    // Width sits at bytes 16 to 19 and height at 20 to 23, hence the 24-byte minimum.
    const std::uint32_t w = be32(16), h = be32(20);
    // The product is taken in 64 bits so that two in-range sides cannot overflow. The outputs are
    // written only on success.
    if (w < 1 || h < 1 || w > std::uint32_t(kMaxImageSide) || h > std::uint32_t(kMaxImageSide) ||
        std::int64_t(w) * h > kMaxImagePixels)
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// JPEG is tested first, by its three leading bytes, and null or too-short data gives Unknown.
ImageFormat sniffImageFormat(const std::uint8_t *data, std::size_t size)
{
    if (data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageFormat::Jpeg;
    if (data && size >= 8 && std::memcmp(data, kPngSignature, 8) == 0)
        return ImageFormat::Png;
    return ImageFormat::Unknown;
}

// Unknown data returns false and leaves the outputs untouched.
bool readImageSize(const std::uint8_t *data, std::size_t size, int *width, int *height)
{
    switch (sniffImageFormat(data, size)) {
    case ImageFormat::Jpeg: return readJpegSize(data, size, width, height);
    case ImageFormat::Png: return readPngSize(data, size, width, height);
    default: return false;
    }
}

// Only the first 256 KiB are read and scanned, whatever the file's size.
bool readImageFileSize(const std::filesystem::path &path, int *width, int *height)
{
    // A frame header sits near the start unless large Exif or ICC segments precede it. A FIFO or
    // a device is refused without blocking.
    const FileBytes head = readFileHead(path, 256 * 1024);
    return head.ok() && readImageSize(head.bytes.data(), head.bytes.size(), width, height);
}

std::shared_ptr<Image> decodePng(const std::uint8_t *data, std::size_t size, std::string *error)
{
    int w = 0, h = 0;
    // The header scan runs first, so an oversized or malformed PNG is refused before libpng or the
    // Image allocates anything.
    if (!readPngSize(data, size, &w, &h)) {
        setError(error, "not a PNG picture of an accepted size");
        return nullptr;
    }
    try {
        std::unique_ptr<png_image, PngImageCloser> png(new png_image{});
        png->version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(png.get(), data, size)) {
            setError(error, "corrupt PNG headers");
            return nullptr;
        }
        // libpng's header reading must agree with the scan, because the Image is sized from w and
        // h and finish_read fills it at libpng's size.
        if (int(png->width) != w || int(png->height) != h) {
            setError(error, "corrupt PNG headers");
            return nullptr;
        }
        // Setting RGBA after begin_read makes libpng convert any stored colour type and depth to
        // the Image's 8-bit RGBA.
        png->format = PNG_FORMAT_RGBA;
        auto image = std::make_shared<Image>(w, h);
        if (!png_image_finish_read(png.get(), nullptr, image->pixels.data(), png_int_32(image->stride()), nullptr)) {
            setError(error, "corrupt or truncated PNG data");
            return nullptr;
        }
        return image;
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return nullptr;
    }
}

std::vector<std::uint8_t> encodePng(const Image &image, std::string *error)
{
    if (image.empty() || image.pixels.size() < image.stride() * std::size_t(image.height)) {
        setError(error, "no picture to encode");
        return {};
    }
    try {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = png_uint_32(image.width);
        png.height = png_uint_32(image.height);
        png.format = PNG_FORMAT_RGBA;
        png_alloc_size_t bytes = 0;
        // This first pass passes a null buffer and only measures; libpng stores the needed byte
        // count in bytes.
        if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, image.pixels.data(), png_int_32(image.stride()),
                                       nullptr)) {
            // png lives on the stack, so its libpng state is freed by hand on each path.
            png_image_free(&png);
            setError(error, "PNG encoding failed");
            return {};
        }
        // The second pass fills a buffer of the measured size, and the resize trims it to the
        // count libpng reports.
        std::vector<std::uint8_t> out(bytes);
        if (!png_image_write_to_memory(&png, out.data(), &bytes, 0, image.pixels.data(), png_int_32(image.stride()),
                                       nullptr)) {
            png_image_free(&png);
            setError(error, "PNG encoding failed");
            return {};
        }
        png_image_free(&png);
        out.resize(bytes);
        return out;
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return {};
    }
}

// Picks the decoder from the leading bytes; anything else fails without decoding.
std::shared_ptr<Image> decodeImage(const std::uint8_t *data, std::size_t size, std::string *error)
{
    switch (sniffImageFormat(data, size)) {
    case ImageFormat::Jpeg: return decodeJpeg(data, size, error);
    case ImageFormat::Png: return decodePng(data, size, error);
    default:
        setError(error, "not a JPEG or PNG picture");
        return nullptr;
    }
}

std::shared_ptr<Image> decodeImageFile(const std::filesystem::path &path, std::string *error)
{
    return decodeImageFileCovering(path, 0, 0, error);
}

std::shared_ptr<Image> decodeImageFileCovering(const std::filesystem::path &path, int minWidth, int minHeight,
                                               std::string *error)
{
    try {
        // Never blocks on a FIFO or a device (refused), nor holds more than the cap.
        const FileBytes file = readWholeFile(path, kMaxFileBytes);
        if (!file.ok()) {
            // A file over the cap gets its own message, apart from every other read failure.
            setError(error, file.status == FileBytes::Status::TooLarge ? "picture file too large"
                                                                       : "cannot read the picture file");
            return nullptr;
        }
        const std::vector<std::uint8_t> &data = file.bytes;
        if (sniffImageFormat(data.data(), data.size()) == ImageFormat::Jpeg)
            return decodeJpegCovering(data.data(), data.size(), minWidth, minHeight, error);
        // PNG and unrecognised data go through decodeImage, where the minimum sizes play no part.
        return decodeImage(data.data(), data.size(), error);
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return nullptr;
    }
}

}  // namespace platform
