// JPEG for the image layer: the header check, the project's decoder into native planes (band by
// band) converted to RGBA with libswscale, and the project's baseline encoder fed planar 4:2:0.
//
// Index
//   - Memory streams       the codec's I/O over a byte range and into a vector
//   - Header               SOF scan with the size limits, before the codec allocates anything
//   - Decoding
//   - Encoding
#include <platform/image/codec.h>

#include "image/pixel_convert.h"

#include <pano/jpgcodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace platform {
namespace {

// A null error pointer means the caller does not want the text.
void setError(std::string *error, const char *text)
{
    if (error)
        *error = text;
}

// ---- Memory streams ----

struct MemoryInput {
    // pos stays within 0..size: reads are clamped and seeks outside the range are refused.
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
};

// This is the decoder's I/O callback over a byte range. READ returns the number of bytes copied, 0
// at the end; SEEK returns -1 for a target outside the data; any other operation returns 0.
int64_t memoryRead(int32_t op, void *stream, JpgCodecIoArg *arg)
{
    auto *in = static_cast<MemoryInput *>(stream);
    switch (op) {
    case JPGCODEC_IO_READ: {
        if (arg->data.count <= 0)
            return 0;
        // With size 100, pos 90 and a request for 32 bytes, 10 bytes are copied.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(arg->data.count), in->size - in->pos);
        std::memcpy(arg->data.buffer, in->data + in->pos, n);
        in->pos += n;
        return static_cast<int64_t>(n);
    }
    case JPGCODEC_IO_SEEK: {
        // Any whence other than SEEK_SET or SEEK_CUR is measured from the end.
        int64_t base = arg->seek.whence == SEEK_SET   ? 0
                       : arg->seek.whence == SEEK_CUR ? static_cast<int64_t>(in->pos)
                                                      : static_cast<int64_t>(in->size);
        int64_t to = base + arg->seek.offset;
        if (to < 0 || to > static_cast<int64_t>(in->size))
            return -1;
        in->pos = static_cast<std::size_t>(to);
        return 0;
    }
    case JPGCODEC_IO_TELL:
        return static_cast<int64_t>(in->pos);
    default:
        return 0;
    }
}

// This is the encoder's output callback. Writes append to the vector and TELL reports its length;
// every other operation, seeking included, returns 0.
int64_t vectorWrite(int32_t op, void *stream, JpgCodecIoArg *arg)
{
    auto *out = static_cast<std::vector<std::uint8_t> *>(stream);
    if (op == JPGCODEC_IO_WRITE) {
        if (arg->data.count <= 0)
            return 0;
        const auto *bytes = static_cast<const std::uint8_t *>(arg->data.buffer);
        try {
            out->insert(out->end(), bytes, bytes + arg->data.count);
        } catch (const std::bad_alloc &) {
            return 0;  // the encoder reports the short write
        }
        return arg->data.count;
    }
    if (op == JPGCODEC_IO_TELL)
        return static_cast<int64_t>(out->size());
    return 0;
}

struct DecoderCloser {
    void operator()(JpgCodecDecoder *d) const { jpgcodec_decoder_destroy(d); }
};
struct EncoderCloser {
    void operator()(JpgCodecEncoder *e) const { jpgcodec_encoder_destroy(e); }
};

}  // namespace

// ---- Header ----

bool readJpegSize(const std::uint8_t *data, std::size_t size, int *width, int *height)
{
    // Walks the markers after SOI (FF D8) up to the first frame header, without the codec. The
    // loop needs 4 bytes, for the marker and the length, before reading them.
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    std::size_t pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF)
            return false;
        const std::uint8_t marker = data[pos + 1];
        // After FF FF, the scan moves on by one byte so the second FF is read as the marker's
        // start.
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        // SOI, TEM and RST0 to RST7 stand alone, with no length field.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return false;  // no frame header before the data
        // The length counts its own two bytes but not the marker, and the segment must end inside
        // the data. At pos 2 with length 16, the next marker is at 20.
        const std::size_t length = (std::size_t(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || length > size - pos - 2)
            return false;
        // Frame headers are C0 to CF, except C4 (DHT), C8 (JPG) and CC (DAC).
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Height sits at pos+5..6 and width at pos+7..8, so a length of at least 8 keeps both
            // inside the checked segment.
            if (length < 8)
                return false;
            const int h = (data[pos + 5] << 8) | data[pos + 6];
            const int w = (data[pos + 7] << 8) | data[pos + 8];
            // The pixel count is formed in 64 bits so that the product of two large sides cannot
            // overflow.
            if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide ||
                static_cast<std::int64_t>(w) * h > kMaxImagePixels)
                return false;
            *width = w;
            *height = h;
            return true;
        }
        pos += 2 + length;
    }
    return false;
}

// ---- Decoding ----

namespace {

// The reduction (1, 2, 4 or 8) of the smallest decode that still covers `minWidth` x
// `minHeight`: the codec writes the full size divided, rounded up.
int coveringDenominator(int width, int height, int minWidth, int minHeight)
{
    // For 4000 x 3000 with a minimum of 300 x 200, every step covers it and 8 is chosen (500 x
    // 375). With a minimum width of 600, /8 gives 500, so the loop stops and keeps 4.
    int chosen = 1;
    for (int denominator : {2, 4, 8}) {
        const int w = (width + denominator - 1) / denominator, h = (height + denominator - 1) / denominator;
        if (w < minWidth || h < minHeight)
            break;
        chosen = denominator;
    }
    return chosen;
}

}  // namespace

std::shared_ptr<Image> decodeJpeg(const std::uint8_t *data, std::size_t size, std::string *error)
{
    // A minimum of 0 x 0 selects the full-size decode.
    return decodeJpegCovering(data, size, 0, 0, error);
}

std::shared_ptr<Image> decodeJpegCovering(const std::uint8_t *data, std::size_t size, int minWidth, int minHeight,
                                          std::string *error)
{
    int declaredW = 0, declaredH = 0;
    // The header scan rejects bad sizes before the codec allocates anything.
    if (!readJpegSize(data, size, &declaredW, &declaredH)) {
        setError(error, "not a JPEG picture of an accepted size");
        return nullptr;
    }
    try {
        MemoryInput input{data, size, 0};
        JpgCodecStream stream{};
        stream.input = &input;
        stream.io = memoryRead;
        JpgCodecDecoder *raw = nullptr;
        if (jpgcodec_decoder_create(&raw, &stream) != 0) {
            setError(error, "corrupt JPEG headers");
            return nullptr;
        }
        std::unique_ptr<JpgCodecDecoder, DecoderCloser> decoder(raw);

        // The byte sizes passed are those of the buffers: 16 for two int64_t, 4 for one int32_t.
        // dims holds width then height, and mcuSize[1] is the height of one band.
        int64_t dims[2] = {}, mcuSize[2] = {}, sub[2] = {};
        int32_t format = 0, rgb = 0;
        int32_t r = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_SIZE, dims, 16);
        if (r == 0)
            r = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_MCU_SIZE, mcuSize, 16);
        if (r == 0)
            r = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_COLOUR_FORMAT, &format, 4);
        if (r == 0)
            r = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_SUBSAMPLING, sub, 16);
        if (r == 0)
            r = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_RGB, &rgb, 4);
        // The codec's size must agree with the header scan, because the planes below are sized
        // from the scan.
        if (r != 0 || dims[0] != declaredW || dims[1] != declaredH || mcuSize[1] < 1) {
            setError(error, "corrupt JPEG headers");
            return nullptr;
        }
        PlanarLayout layout{};
        switch (format) {
        case JPGCODEC_YUV420: layout = PlanarLayout::Yuv420; break;
        case JPGCODEC_YUV422: layout = PlanarLayout::Yuv422; break;
        case JPGCODEC_YUV440: layout = PlanarLayout::Yuv440; break;
        // 4:4:4 with the rgb flag set holds RGB components rather than YCbCr.
        case JPGCODEC_YUV444: layout = rgb ? PlanarLayout::Rgb444 : PlanarLayout::Yuv444; break;
        case JPGCODEC_GREY: layout = PlanarLayout::Grey; break;
        default:
            setError(error, "unsupported JPEG sampling");
            return nullptr;
        }
        // A thumbnail needs no more than covers it: the codec's reduced decode (whole blocks to
        // fewer samples) costs a fraction of the full decode and scale.
        const int denominator = minWidth > 0 || minHeight > 0
                                    ? coveringDenominator(declaredW, declaredH, std::max(1, minWidth),
                                                          std::max(1, minHeight))
                                    : 1;
        if (denominator > 1) {
            const int64_t scale = denominator;
            if (jpgcodec_decoder_set_param(decoder.get(), JPGCODEC_DEC_SCALE, &scale, 8) != 0) {
                setError(error, "corrupt JPEG headers");
                return nullptr;
            }
            // Rows and columns as the codec writes them (edge blocks rounded up), and its bands
            // of MCU rows reduced alike.
            const int shift = denominator == 2 ? 1 : denominator == 4 ? 2 : 3;
            mcuSize[1] = std::max<int64_t>(1, mcuSize[1] >> shift);
            declaredW = (declaredW + denominator - 1) / denominator;
            declaredH = (declaredH + denominator - 1) / denominator;
        }
        // Every plane gets the full (decoded) size: no sampling a component declares can write
        // past it.
        const int w = declaredW, h = declaredH;
        // Chroma planes also use stride w, so a chroma row lies w bytes after the previous one,
        // whatever the chroma width.
        const std::size_t planeBytes = std::size_t(w) * std::size_t(h);
        std::vector<std::uint8_t> planes(layout == PlanarLayout::Grey ? planeBytes : planeBytes * 3);
        std::uint8_t *base[3] = {planes.data(), nullptr, nullptr};
        if (layout != PlanarLayout::Grey) {
            base[1] = planes.data() + planeBytes;
            base[2] = planes.data() + 2 * planeBytes;
        }
        // subY is the vertical chroma reduction. Under 4:2:0 with 16-row bands, the band starting
        // at luma row 16 writes from chroma row 8.
        const int subY = layout == PlanarLayout::Yuv420 || layout == PlanarLayout::Yuv440 ? 2 : 1;
        const int64_t strides[3] = {w, w, w};
        int64_t done = 0;
        while (done < h) {
            // rows goes in as the band height requested and comes back as the number of rows the
            // codec wrote.
            int64_t rows = mcuSize[1];
            const std::size_t chromaRow = std::size_t(done / subY);
            JpgCodecPlanes band{{base[0] + std::size_t(done) * w, base[1] ? base[1] + chromaRow * w : nullptr,
                                 base[2] ? base[2] + chromaRow * w : nullptr}};
            if (jpgcodec_decoder_read_rows(decoder.get(), &band, strides, nullptr, &rows) != 0) {
                setError(error, "corrupt or truncated JPEG data");
                return nullptr;
            }
            // When no rows come back before h is reached, the loop would never end, so this is an
            // error.
            if (rows <= 0) {
                setError(error, "JPEG data ends early");
                return nullptr;
            }
            done += rows;
        }
        const std::uint8_t *src[3] = {base[0], base[1], base[2]};
        // w is passed both as the stride and as the width.
        return planarToRgba(layout, src, w, w, h, error);
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return nullptr;
    }
}

// ---- Encoding ----

std::vector<std::uint8_t> encodeJpeg(const Image &image, int quality, std::string *error)
{
    std::vector<std::uint8_t> out;
    // Each side is limited to 65535, the largest a JPEG frame header holds. A pixel buffer shorter
    // than stride times height is refused.
    if (image.empty() || image.width > 65535 || image.height > 65535 ||
        image.pixels.size() < image.stride() * std::size_t(image.height)) {
        setError(error, "no picture to encode");
        return out;
    }
    try {
        const int w = image.width, h = image.height;
        // Chroma sizes round up: 5 x 3 gives 3 x 2.
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // With room behind V's last row for the scaler's whole-group writes.
        std::vector<std::uint8_t> yuv = pictureStorage(std::size_t(w) * h + 2 * std::size_t(cw) * ch, 0);
        // Y, U and V lie one after another in the same buffer.
        std::uint8_t *planes[3] = {yuv.data(), yuv.data() + std::size_t(w) * h,
                                   yuv.data() + std::size_t(w) * h + std::size_t(cw) * ch};
        if (!rgbaToYuv420(image, planes, error))
            return out;

        JpgCodecEncodeStream stream{};
        stream.output = &out;
        stream.io = vectorWrite;
        stream.width = w;
        stream.height = h;
        stream.inputFormat = JPGCODEC_IN_YUV420P;
        stream.subsampling = JPGCODEC_SUB_420;
        JpgCodecEncoder *raw = nullptr;
        if (jpgcodec_encoder_create(&raw, &stream) != 0) {
            setError(error, "cannot start the JPEG encoder");
            return {};
        }
        std::unique_ptr<JpgCodecEncoder, EncoderCloser> encoder(raw);
        // Quality is held to 1..100, so 0 becomes 1 and 150 becomes 100.
        const int32_t q = std::clamp(quality, 1, 100);
        const int64_t rounding = 1;
        int32_t r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_QUALITY, &q, 4);
        if (r == 0)
            r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_ROUNDING, &rounding, 8);
        JpgCodecPlanes p{{planes[0], planes[1], planes[2]}};
        // The Y stride is the full width; U and V use the chroma width.
        const int32_t strides[3] = {w, cw, cw};
        if (r == 0)
            r = jpgcodec_encoder_write_rows(encoder.get(), &p, strides, 0, h);
        if (r == 0)
            r = jpgcodec_encoder_finish(encoder.get());
        // The encoder is destroyed here, while out is still alive, since its stream points at out.
        encoder.reset();
        if (r != 0) {
            setError(error, "JPEG encoding failed");
            // On failure the partial output is discarded and an empty vector is returned.
            return {};
        }
        return out;
    } catch (const std::bad_alloc &) {
        setError(error, "out of memory");
        return {};
    }
}

}  // namespace platform
