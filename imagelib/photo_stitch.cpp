// Photo export: remaps the decoded camera photo with the dual-lens warp map or the single-lens
// table and encodes the panorama with the photo's Exif data (record removed) and the XMP packet
// that states this photo's date and software.
//
// Index
//   - Stitching              dual-lens map or single-lens table
//   - Encoding and the entry
#include <pano/photo_stitch.h>

#include "photo_stitch_internal.h"
#include "warp/dual_map_create.h"

#include <pano/jpgcodec.h>
#include <pano/single_map.h>
#include <pano/warp_map.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

namespace {

std::atomic<int> gThreads{0};  // 0: the core count, at most 8

int stitchThreads()
{
    const int set = gThreads.load();
    if (set > 0)
        return set;
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
struct EncoderCloser {
    void operator()(JpgCodecEncoder *e) const { jpgcodec_encoder_destroy(e); }
};
struct MapCloser {
    void operator()(PanoWarpMap *m) const { pano_dual_map_destroy(m); }
};

pano::StitchBuffer allocZeroed(size_t bytes)
{
    return pano::stitchAllocZeroed(bytes);
}

// ---- Stitching ----

bool rotationValid(int rotation)
{
    return rotation == 0 || rotation == 90 || rotation == 180 || rotation == 270;
}

// The panorama as planar 4:2:0 of W x W/2; an odd height has ceil(h/2) chroma rows.
struct Panorama {
    int width = 0, height = 0;
    size_t chromaRows = 0;
    pano::StitchBuffer pixels;
    uint8_t *plane(int k) const
    {
        const size_t w = size_t(width), h = size_t(height);
        uint8_t *p = pixels.get();
        if (k == 0)
            return p;
        if (k == 1)
            return p + w * h;
        return p + w * h + (w / 2) * chromaRows;
    }
};

// The dual-lens map built beside the decode, which runs on one thread: the map needs only the
// picture's size, which the header gives, and takes the export's other threads (so at most the
// export's thread count work at once). It starts once the first band has decoded, so that a photo
// whose header promises more than its data holds is refused before a map of its size is made.
// With one thread, or no thread to spare, the map is built after the decode.
class MapBuilder {
public:
    explicit MapBuilder(const PanoCalibration &calibration) : calibration_(calibration) {}

    void start(int width, int height, int rotation, int band)
    {
        const int threads = stitchThreads() - 1;
        if (threads < 1)
            return;
        width_ = width, height_ = height;
        try {
            thread_ = std::jthread([this, rotation, band, threads] {
                map_.reset(pano::dualMapCreate(&calibration_, width_, height_, width_, width_ / 2, PANO_PIXEL_YUV420,
                                               rotation, band, threads, false));
            });
        } catch (const std::system_error &) {
            // No thread: the caller builds the map itself.
        }
    }

    /// The map for a `width` x `height` picture once it is built, or null (not started, another
    /// size, or out of memory).
    std::unique_ptr<PanoWarpMap, MapCloser> take(int width, int height)
    {
        if (thread_.joinable())
            thread_.join();
        if (width != width_ || height != height_)
            map_.reset();
        return std::move(map_);
    }

private:
    const PanoCalibration calibration_;
    int width_ = 0, height_ = 0;
    std::unique_ptr<PanoWarpMap, MapCloser> map_;  // written by thread_ until it is joined
    std::jthread thread_;                          // last member: joined before the map goes
};

// `early` is the map that MapBuilder made for this picture, or null.
int stitch(const pano::StitchLens &lens, const pano::StitchPicture &picture, int rotation, int band,
           std::unique_ptr<PanoWarpMap, MapCloser> early, Panorama *panorama)
{
    const int W = picture.width, H = picture.height;
    panorama->width = W;
    panorama->height = W / 2;
    panorama->chromaRows = size_t((W / 2 + 1) / 2);
    const size_t bytes = size_t(W) * size_t(W / 2) + 2 * size_t(W / 2) * panorama->chromaRows;
    panorama->pixels = allocZeroed(bytes);
    if (!panorama->pixels)
        return PANO_STITCH_ERR_RESOURCES;

    if (lens.mode == PANO_LENS_DUAL) {
        // The map reads a W x H picture: its clamps keep every read inside, whatever H is.
        // Applied once: without the kernels' copy of its tables.
        std::unique_ptr<PanoWarpMap, MapCloser> map = std::move(early);
        if (!map)
            map.reset(pano::dualMapCreate(&lens.dual, W, H, W, W / 2, PANO_PIXEL_YUV420, rotation, band,
                                          stitchThreads(), false));
        if (!map)
            return PANO_STITCH_ERR_RESOURCES;
        pano_dual_map_apply_threads(map.get(), picture.i420, panorama->pixels.get(), stitchThreads());
        return 0;
    }

    const size_t entries = size_t(W) * size_t(W / 2);
    std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[2 * entries]);
    if (!table)
        return PANO_STITCH_ERR_RESOURCES;
    const float s = float(double(H) / 1080.0);
    const int cx = int(lens.single.values[4]), cy = int(lens.single.values[5]), r = int(lens.single.values[6]);
    const int centreX = int(float(cx - 240) * s), centreY = int(float(cy) * s), radius = int(float(r) * s);
    pano_single_map_build_threads(W, H, centreX, centreY, table.get(), W, W / 2, rotation, 190.0, float(radius),
                                  stitchThreads());
    // Outside the lens stays black: Y 0, U = V = 128. The remap writes floor(h/2) chroma rows; an
    // odd panorama height takes the last one twice, in the layout the encoder is given.
    const size_t oh = size_t(W / 2), cw = size_t(W / 2), floorRows = oh / 2;
    std::memset(panorama->plane(1), 128, 2 * cw * panorama->chromaRows);
    if (floorRows == panorama->chromaRows) {
        pano_single_map_apply(picture.i420, W, H, panorama->pixels.get(), W, W / 2, table.get());
        return 0;
    }
    auto remapped = allocZeroed(size_t(W) * oh + 2 * cw * floorRows);
    if (!remapped)
        return PANO_STITCH_ERR_RESOURCES;
    std::memset(remapped.get() + size_t(W) * oh, 128, 2 * cw * floorRows);
    pano_single_map_apply(picture.i420, W, H, remapped.get(), W, W / 2, table.get());
    std::memcpy(panorama->pixels.get(), remapped.get(), size_t(W) * oh);
    for (int k = 0; k < 2; ++k) {
        const uint8_t *from = remapped.get() + size_t(W) * oh + size_t(k) * cw * floorRows;
        uint8_t *to = panorama->plane(1 + k);
        if (floorRows > 0) {
            std::memcpy(to, from, cw * floorRows);
            std::memcpy(to + cw * floorRows, from + cw * (floorRows - 1), cw);
        }
    }
    return 0;
}

// ---- Encoding and the entry ----

int encodePanorama(FILE *output, const Panorama &panorama, int quality, const pano::StitchExif &exif,
                   const JpgCodecPanorama &facts)
{
    JpgCodecEncodeStream stream{};
    stream.output = output;
    stream.width = panorama.width;
    stream.height = panorama.height;
    stream.inputFormat = JPGCODEC_IN_YUV420P;
    stream.subsampling = JPGCODEC_SUB_420;
    JpgCodecEncoder *raw = nullptr;
    if (int32_t r = jpgcodec_encoder_create(&raw, &stream); r != 0)
        return r;
    std::unique_ptr<JpgCodecEncoder, EncoderCloser> encoder(raw);
    const int32_t q = quality;
    const int64_t rounding = 1, budget = 0;
    int32_t r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_QUALITY, &q, 4);
    if (r == 0)
        r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_ROUNDING, &rounding, 8);
    if (r == 0)
        r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_INDEX_BUDGET, &budget, 8);
    if (r == 0)
        r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_PANORAMA, &facts, sizeof facts);
    if (r == 0 && exif.present)
        r = jpgcodec_encoder_set_param(encoder.get(), JPGCODEC_ENC_APP1_DATA, exif.bytes.data(),
                                       int64_t(exif.bytes.size()));
    if (r != 0)
        return r;
    JpgCodecPlanes planes{{panorama.plane(0), panorama.plane(1), panorama.plane(2)}};
    const int32_t strides[3] = {panorama.width, panorama.width / 2, panorama.width / 2};
    if (r = jpgcodec_encoder_write_rows(encoder.get(), &planes, strides, 0, panorama.height); r != 0)
        return r;
    if (r = jpgcodec_encoder_finish(encoder.get()); r != 0)
        return r;
    int64_t written = 0;
    jpgcodec_encoder_get_output(encoder.get(), &written);
    return 0;
}

int qualityOf(int code)
{
    return code == 0 ? 90 : code == 1 ? 99 : 100;
}

}  // namespace

int pano_stitch_photo(const char *input, const char *output, int rotation, int band, int quality,
                      const uint8_t *mark, int markLength)
{
    if (!input || !output || !mark)
        return PANO_STITCH_ERR_RECORD;
    FILE *out = nullptr;
    const int result = pano_stitch_photo_to(input, [&]() -> FILE * { return out = std::fopen(output, "wb"); }, rotation,
                                            band, quality, mark, markLength);
    if (out && std::fclose(out) != 0 && result == 0) {
        std::remove(output);
        return PANO_STITCH_ERR_RESOURCES;
    }
    if (out && result != 0)
        std::remove(output);  // a partial panorama is never left as if it were done
    return result;
}

int pano_stitch_photo_to(const char *input, const std::function<FILE *()> &openOutput, int rotation, int band,
                         int quality, const uint8_t *mark, int markLength, const PanoPhotoFacts &facts)
{
    if (!input || !openOutput || !mark)
        return PANO_STITCH_ERR_RECORD;
    pano::StitchLens lens;
    if (!pano::stitchReadLensData(mark, markLength, &lens))
        return PANO_STITCH_ERR_RECORD;
    {
        // The shared lens data is written under the export lock; this export works from its copy.
        std::lock_guard lock(pano_export_mutex());
        if (lens.mode == PANO_LENS_DUAL)
            g_pano_calibration = lens.dual;
        else
            g_pano_single_lens = lens.single;
    }
    if (!rotationValid(rotation))
        return PANO_STITCH_ERR_RESOURCES;  // no map or table can be made for it

    pano::StitchPicture picture;
    pano::StitchExif exif;
    MapBuilder builder(lens.dual);
    {
        FilePtr in(std::fopen(input, "rb"));
        if (!in)
            return PANO_STITCH_ERR_INPUT;
        auto sized = [&](int width, int height) {
            if (lens.mode == PANO_LENS_DUAL)
                builder.start(width, height, rotation, band);
        };
        if (int r = pano::stitchDecodePhoto(in.get(), PANO_STITCH_MAX_WIDTH, &picture, &exif, sized); r != 0)
            return r;
    }
    Panorama panorama;
    if (int r = stitch(lens, picture, rotation, band, builder.take(picture.width, picture.height), &panorama);
        r != 0)
        return r;
    picture = pano::StitchPicture{};

    FILE *out = openOutput();
    if (!out)
        return PANO_STITCH_ERR_RESOURCES;
    const JpgCodecPanorama packet = pano::stitchPanorama(exif.bytes, facts);
    const int result = encodePanorama(out, panorama, qualityOf(quality), exif, packet);
    // A write the stream could not pass on shows only in its error flag: the encoder's own count
    // is of bytes buffered.
    if (result == 0 && (std::fflush(out) != 0 || std::ferror(out)))
        return PANO_STITCH_ERR_RESOURCES;
    return result;
}

void pano::stitchSetThreads(int threads)
{
    gThreads = std::clamp(threads, 0, 8);
}

int pano_transcode_image(const char *input, const char *output, int rotation, int band, int quality,
                         const uint8_t *mark, int markLength)
{
    return pano_stitch_photo(input, output, rotation, band, quality, mark, markLength);
}
