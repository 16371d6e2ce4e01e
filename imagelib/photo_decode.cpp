// The photo export's input side: the process-wide lens data, the lens data read from the mark
// data, the decode of the camera photo in bands into planar 4:2:0, and the Exif copy without the
// calibration record.
//
// Index
//   - Process-wide lens data
//   - Reading the calibration
//   - Decoding               bands into one buffer, edge padding, conversion to I420
//   - Exif copy              the photo's Exif segment with the calibration record zeroed
#include <pano/photo_stitch.h>

#include "photo_stitch_internal.h"

#include <pano/aes.h>
#include <pano/jpgcodec.h>
#include <pano/record.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

pano::StitchBuffer pano::stitchAllocZeroed(size_t bytes)
{
    return StitchBuffer(static_cast<uint8_t *>(std::calloc(bytes == 0 ? 1 : bytes, 1)));
}

// ---- Process-wide lens data ----

PanoCalibration g_pano_calibration{};
PanoSingleLensParams g_pano_single_lens{};

std::mutex &pano_export_mutex()
{
    static std::mutex mutex;
    return mutex;
}

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

struct DecoderCloser {
    void operator()(JpgCodecDecoder *d) const { jpgcodec_decoder_destroy(d); }
};


// ---- Reading the calibration ----

// Single-lens values must be usable before they are truncated to integers.
bool singleLensValid(const PanoSingleLensParams &p)
{
    constexpr float kLimit = 4.0f * 1920.0f;
    for (int k = 4; k <= 6; ++k)
        if (!std::isfinite(p.values[k]) || std::fabs(p.values[k]) > kLimit)
            return false;
    return p.values[6] > 0.0f;
}

}  // namespace

bool pano::stitchReadLensData(const uint8_t *mark, int markLength, StitchLens *lens)
{
    if (!mark || markLength < PANO_RECORD_TAG_LENGTH)
        return false;
    int remaining = 0;
    if (!pano_record_find_tag(mark, markLength, &remaining))
        return false;
    // The text starts 20 bytes after the tag's first byte: the tag and 4 unread bytes.
    if (remaining <= PANO_RECORD_TEXT_OFFSET)
        return false;
    const size_t textAt = size_t(markLength - remaining) + PANO_RECORD_TEXT_OFFSET;
    const size_t avail = size_t(remaining - PANO_RECORD_TEXT_OFFSET);
    const char *text = reinterpret_cast<const char *>(mark) + textAt;
    const size_t decodedSize = size_t(pano_base64_decoded_size(text, avail));
    std::unique_ptr<uint8_t, FreeDeleter> work(static_cast<uint8_t *>(std::calloc(decodedSize + 16, 1)));
    if (!work)
        return false;
    const int count = pano_base64_decode(work.get() + 16, text, avail);
    if (count < 1)
        return false;
    std::memcpy(work.get(), PANO_RECORD_TAG, PANO_RECORD_TAG_LENGTH);
    uint8_t *plain = nullptr;
    int plainLength = 0;
    if (pano_record_decipher(work.get(), uint32_t(count) + 16, &plain, &plainLength) != 0)
        return false;
    std::unique_ptr<uint8_t, FreeDeleter> record(plain);
    work.reset();

    PanoRecordTable table{};
    pano_record_parse(record.get(), plainLength, &table);
    const PanoRecordEntry *mode = pano_record_find_entry(&table, PANO_ENTRY_LENS_MODE);
    if (!mode || mode->length < 4)
        return false;
    uint32_t lensMode = 0;
    std::memcpy(&lensMode, mode->value, 4);  // little-endian, as the record stores it
    if (lensMode != PANO_LENS_SINGLE && lensMode != PANO_LENS_DUAL)
        return false;
    const PanoRecordEntry *uuid = pano_record_find_entry(&table, PANO_ENTRY_CAMERA_UUID);
    if (!uuid || uuid->length > PANO_CAMERA_UUID_MAX)
        return false;
    const PanoRecordEntry *data = pano_record_find_entry(&table, PANO_ENTRY_LENS_DATA);
    if (!data)
        return false;
    lens->mode = lensMode;
    if (lensMode == PANO_LENS_DUAL) {
        if (data->length != PANO_CALIBRATION_LENGTH && data->length != PANO_CALIBRATION_LONG_LENGTH)
            return false;
        std::memcpy(&lens->dual, data->value, sizeof lens->dual);
        return pano_calibration_validate(&lens->dual);
    }
    if (data->length != sizeof(PanoSingleLensParams))
        return false;
    std::memcpy(&lens->single, data->value, sizeof lens->single);
    return singleLensValid(lens->single);
}

namespace {

// ---- Decoding ----

// Plane geometry of a colour format: chroma columns and rows per luma column and row.
struct Layout {
    int chromaXShift, chromaYShift;
};

bool layoutOf(int32_t format, Layout *layout)
{
    switch (format) {
    case JPGCODEC_YUV420:
        *layout = {1, 1};
        return true;
    case JPGCODEC_YUV422:
        *layout = {1, 0};
        return true;
    case JPGCODEC_YUV444:
        *layout = {0, 0};
        return true;
    default:
        return false;  // grey, 4:4:0 and other layouts are not exported
    }
}

// Repeats the last decoded column and row of a plane into its padding.
void padPlane(uint8_t *plane, size_t stride, size_t decodedW, size_t decodedH, size_t planeW, size_t planeH)
{
    if (decodedW == 0 || decodedH == 0)
        return;
    if (decodedW < planeW)
        for (size_t y = 0; y < decodedH; ++y)
            std::memset(plane + y * stride + decodedW, plane[y * stride + decodedW - 1], planeW - decodedW);
    for (size_t y = decodedH; y < planeH; ++y)
        std::memcpy(plane + y * stride, plane + (decodedH - 1) * stride, planeW);
}

// The photo's Exif segment with every calibration record in it overwritten by zero bytes (tag,
// the 4 bytes after it and the base64 text), keeping the length and every TIFF offset.
}  // namespace

void pano::stitchCopyExif(JpgCodecDecoder *decoder, StitchExif *exif)
{
    JpgCodecApp1List list{};
    if (jpgcodec_decoder_get_param(decoder, JPGCODEC_DEC_APP1_SEGMENTS, &list, sizeof list) != 0 || !list.segments)
        return;
    for (int64_t k = 0; k < list.count; ++k) {
        const JpgCodecApp1Segment &segment = list.segments[k];
        if (!segment.data || segment.length < 4 || std::memcmp(segment.data, "Exif", 4) != 0)
            continue;
        std::vector<uint8_t> bytes(segment.data + 4, segment.data + segment.length);
        const uint8_t *tag = reinterpret_cast<const uint8_t *>(PANO_RECORD_TAG);
        auto at = bytes.begin();
        while ((at = std::search(at, bytes.end(), tag, tag + PANO_RECORD_TAG_LENGTH)) != bytes.end()) {
            const size_t from = size_t(at - bytes.begin());
            size_t end = std::min(bytes.size(), from + PANO_RECORD_TEXT_OFFSET);
            if (end == from + PANO_RECORD_TEXT_OFFSET) {
                auto isText = [](uint8_t c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/' || c == '=';
                };
                while (end < bytes.size() && isText(bytes[end]))
                    ++end;
            }
            std::fill(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(end), uint8_t(0));
            at = bytes.begin() + ptrdiff_t(end);
        }
        exif->present = true;
        exif->bytes = std::move(bytes);
        return;
    }
}

namespace {

int64_t getPair(JpgCodecDecoder *decoder, int32_t id, int64_t pair[2], int32_t *result)
{
    if (*result == 0)
        *result = jpgcodec_decoder_get_param(decoder, id, pair, 16);
    return pair[0];
}

}  // namespace

int pano::stitchDecodePhoto(FILE *input, int expectWidthCap, StitchPicture *picture, StitchExif *exif,
                            const std::function<void(int width, int height)> &sized)
{
    JpgCodecStream stream{};
    stream.input = input;
    JpgCodecDecoder *raw = nullptr;
    if (int32_t r = jpgcodec_decoder_create(&raw, &stream); r != 0)
        return r;
    std::unique_ptr<JpgCodecDecoder, DecoderCloser> decoder(raw);

    int64_t size[2] = {}, scaled[2] = {}, components = 0;
    int32_t format = 0, scanMode = 0, result = 0;
    getPair(decoder.get(), JPGCODEC_DEC_SIZE, size, &result);
    getPair(decoder.get(), JPGCODEC_DEC_SCALED_SIZE, scaled, &result);
    if (result == 0)
        result = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_COLOUR_FORMAT, &format, 4);
    if (result == 0)
        result = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_COMPONENTS, &components, 8);
    if (result == 0)
        result = jpgcodec_decoder_get_param(decoder.get(), JPGCODEC_DEC_SCAN_MODE, &scanMode, 4);
    const int64_t budget = 10240;
    if (result == 0)
        result = jpgcodec_decoder_set_param(decoder.get(), JPGCODEC_DEC_INDEX_BUDGET, &budget, 8);
    if (result != 0)
        return result;
    Layout layout{};
    if (!layoutOf(format, &layout))
        return PANO_STITCH_ERR_LAYOUT;
    const int64_t w = scaled[0], h = scaled[1];
    if (w < 1 || h < 1 || w > expectWidthCap || h > 65535)
        return PANO_STITCH_ERR_RESOURCES;
    const size_t W = size_t(w + (w & 1)), H = size_t(h + (h & 1));

    // Only the planes of the photo's layout: a 4:2:0 photo (the camera's) needs half of what a
    // 4:4:4 one does, and every page spared is a page fault spared.
    const size_t chromaW = W >> layout.chromaXShift, chromaH = H >> layout.chromaYShift;
    picture->decoded = stitchAllocZeroed(W * H + 2 * chromaW * chromaH);
    if (!picture->decoded)
        return PANO_STITCH_ERR_RESOURCES;
    uint8_t *y = picture->decoded.get();
    uint8_t *cb = y + W * H;
    uint8_t *cr = cb + chromaW * chromaH;
    const size_t chromaStride = chromaW;

    // Bands of 16 rows straight into the planes; the first band error ends the export.
    const int64_t strides[3] = {int64_t(W), int64_t(chromaStride), int64_t(chromaStride)};
    int64_t done = 0;
    while (done < size[1] && done < h) {
        int64_t rows = std::min<int64_t>(16, h - done);
        const size_t chromaRow = size_t(done) >> layout.chromaYShift;
        JpgCodecPlanes planes{{y + size_t(done) * W, cb + chromaRow * chromaStride, cr + chromaRow * chromaStride}};
        if (int32_t r = jpgcodec_decoder_read_rows(decoder.get(), &planes, strides, nullptr, &rows); r != 0)
            return r;
        if (rows <= 0)
            return JPGCODEC_ERR_STREAM;
        // The header alone proves nothing: a file can promise a picture far larger than the bytes
        // behind it. Work sized for the picture starts once the first band has decoded.
        if (done == 0 && sized)
            sized(int(W), int(H));
        done += rows;
    }
    stitchCopyExif(decoder.get(), exif);

    // Odd sizes: the padding repeats the last decoded column and row in every plane.
    const size_t dw = size_t(w), dh = size_t(h);
    padPlane(y, W, dw, dh, W, H);
    const size_t cdw = (dw + (size_t(1) << layout.chromaXShift) - 1) >> layout.chromaXShift;
    const size_t cdh = (dh + (size_t(1) << layout.chromaYShift) - 1) >> layout.chromaYShift;
    padPlane(cb, chromaStride, cdw, cdh, chromaW, chromaH);
    padPlane(cr, chromaStride, cdw, cdh, chromaW, chromaH);

    picture->width = int(W);
    picture->height = int(H);
    if (format == JPGCODEC_YUV420) {
        picture->i420 = picture->decoded.get();
        return 0;
    }
    // 4:4:4 takes the top-left sample of each 2 x 2, 4:2:2 the even chroma rows.
    picture->converted = stitchAllocZeroed(W * H * 3 / 2);
    if (!picture->converted)
        return PANO_STITCH_ERR_RESOURCES;
    uint8_t *out = picture->converted.get();
    std::memcpy(out, y, W * H);
    uint8_t *outCb = out + W * H, *outCr = outCb + (W / 2) * (H / 2);
    const size_t step = format == JPGCODEC_YUV444 ? 2 : 1;
    for (size_t i = 0; i < H / 2; ++i)
        for (size_t j = 0; j < W / 2; ++j) {
            outCb[i * (W / 2) + j] = cb[(2 * i) * chromaStride + j * step];
            outCr[i * (W / 2) + j] = cr[(2 * i) * chromaStride + j * step];
        }
    picture->i420 = out;
    picture->decoded.reset();
    return 0;
}
