// Compose entry points (record read, RGBA warp map, apply) and the RGBA-to-NV12 conversion.
#include <pano/compose.h>
#include <pano/warp_map.h>

#include "record/record_read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// ---- Thumbnail maps ----
//
// An album's thumbnails share one camera's lens data and one size, so their maps are kept: the
// last few by (lens data, sizes), each built once (on the warp pool's threads) while the other
// composes that need it wait for it. Only thumbnail-sized outputs are kept.

constexpr int kKeptOutputPixels = 640 * 320;
// A ninth map pushes out the least recently used one.
constexpr size_t kKeptMaps = 8;
// The key's lens bytes start this far into PanoCalibration, so calibrations that differ only in
// their first sizeof(reserved) bytes share one map.
constexpr size_t kLensOffset = sizeof(PanoCalibration::reserved);  // the reserved bytes are never read

// Two requests share a map only when every lens byte and all four sizes match; buildMap fixes the
// pixel format and rotation, so neither is part of the key.
struct MapKey {
    std::array<uint8_t, sizeof(PanoCalibration) - kLensOffset> lens;
    int in_width, in_height, out_width, out_height;
    bool operator==(const MapKey &) const = default;
};

using SharedMap = std::shared_ptr<const PanoWarpMap>;

struct KeptMap {
    MapKey key;
    std::shared_future<SharedMap> map;
    uint64_t build;  // tells this entry from a later one of the same key
};

std::mutex gKeptMutex;     // guards gKept and gBuilds
std::list<KeptMap> gKept;  // most recently used first
uint64_t gBuilds = 0;

// With threads > 1 the threaded builder runs. The result is wrapped so that whichever holder goes
// last, a compose or the kept list, destroys the map.
SharedMap buildMap(const PanoCalibration &cal, int in_width, int in_height, int out_width, int out_height,
                   int threads)
{
    PanoWarpMap *map = threads > 1 ? pano_dual_map_create_threads(&cal, in_width, in_height, out_width, out_height,
                                                                  PANO_PIXEL_RGBA, PANO_ROTATION_0, 0, threads)
                                   : pano_dual_map_create(&cal, in_width, in_height, out_width, out_height,
                                                          PANO_PIXEL_RGBA, PANO_ROTATION_0, 0);
    if (!map)
        return nullptr;
    // The shared map is const to its users, but destroy takes a mutable pointer.
    return SharedMap(map, [](const PanoWarpMap *m) { pano_dual_map_destroy(const_cast<PanoWarpMap *>(m)); });
}

// The kept map for these lens data and sizes, built when none is kept; null when none can be made.
SharedMap keptMap(const PanoCalibration &cal, int in_width, int in_height, int out_width, int out_height)
{
    MapKey key{};
    std::memcpy(key.lens.data(), reinterpret_cast<const uint8_t *>(&cal) + kLensOffset, key.lens.size());
    key.in_width = in_width;
    key.in_height = in_height;
    key.out_width = out_width;
    key.out_height = out_height;
    // The promise is used only when this call turns out to be the builder.
    std::promise<SharedMap> promise;
    std::shared_future<SharedMap> future;
    uint64_t building = 0;
    {
        std::lock_guard lock(gKeptMutex);
        // A linear search over at most kKeptMaps entries, done under the lock.
        auto it = std::find_if(gKept.begin(), gKept.end(), [&](const KeptMap &k) { return k.key == key; });
        if (it != gKept.end()) {
            // splice moves the hit to the front without invalidating it, which keeps the list
            // ordered by last use.
            gKept.splice(gKept.begin(), gKept, it);
            future = it->map;
        } else {
            // The entry is published before the build, so concurrent requests for the same key
            // wait on its future instead of building a second map.
            future = promise.get_future().share();
            building = ++gBuilds;
            gKept.push_front(KeptMap{key, future, building});
            // Dropping the last entry only drops the list's reference; composes that already hold
            // its future or map keep it alive.
            if (gKept.size() > kKeptMaps)
                gKept.pop_back();
        }
    }
    if (!building)
        return future.get();  // built, or being built by the compose that first asked
    SharedMap map;
    try {
        // hardware_concurrency may report 0; the clamp makes the count 1..8.
        const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
        map = buildMap(cal, in_width, in_height, out_width, out_height, threads);
    } catch (const std::exception &) {
        map = nullptr;
    }
    if (!map) {
        // Nothing kept for a map that cannot be made: a later compose tries again.
        std::lock_guard lock(gKeptMutex);
        // The entry is removed by build number, not by key: if it was already evicted and a newer
        // entry with the same key was added, that newer entry stays.
        gKept.remove_if([&](const KeptMap &k) { return k.build == building; });
    }
    // Waiters receive the null map too and build their own in composeWith.
    promise.set_value(map);
    return map;
}

int composeWith(const uint8_t *data, size_t length, int in_width, int in_height, const uint8_t *in,
                uint8_t *out, int out_width, int out_height)
{
    PanoCalibration cal;
    if (int rc = pano::readCalibrationRecord(data, length, {}, &cal); rc != PANO_OK)
        return rc;
    SharedMap map;
    // The 64-bit product cannot overflow. For example, 640x320 is exactly the limit and is kept,
    // while 1280x640 is built for this call only.
    if (int64_t(out_width) * out_height <= kKeptOutputPixels) {
        try {
            map = keptMap(cal, in_width, in_height, out_width, out_height);
        } catch (const std::exception &) {
            map = nullptr;  // out of memory: a map of its own below
        }
    }
    // A single-threaded map of its own, used for large outputs and whenever the kept path gave
    // nothing; it is released when map goes out of scope.
    if (!map)
        map = buildMap(cal, in_width, in_height, out_width, out_height, 1);
    // A null map from both paths means no map could be made.
    if (!map)
        return PANO_ERR_NO_MEMORY;
    pano_dual_map_apply(map.get(), in, out);
    return PANO_OK;
}

}  // namespace

int pano_compose_from_media_file(PanoPayloadReader reader, const char *path, int in_width,
                                 int in_height, const uint8_t *in, uint8_t *out, int out_width,
                                 int out_height)
{
    // Null pixel buffers are reported as PANO_ERR_NO_MEMORY, as in the other entry points.
    if (!in || !out)
        return PANO_ERR_NO_MEMORY;
    PanoPayload payload{};
    if (int rc = pano::readMediaPayload(reader, path, &payload); rc != PANO_OK)
        return rc;
    const int rc = composeWith(payload.data, size_t(payload.length), in_width, in_height, in, out,
                               out_width, out_height);
    // Reached whatever composeWith returned, so the payload is freed on every path after a
    // successful read.
    pano_payload_free(&payload);
    return rc;
}

int pano_compose_from_mp4(const char *path, int in_width, int in_height, const uint8_t *in,
                          uint8_t *out, int out_width, int out_height)
{
    return pano_compose_from_media_file(pano_mp4_read_user_data, path, in_width, in_height, in, out,
                                        out_width, out_height);
}

int pano_compose_from_jpeg(const char *path, int in_width, int in_height, const uint8_t *in,
                           uint8_t *out, int out_width, int out_height)
{
    return pano_compose_from_media_file(pano_jpeg_read_exif_block, path, in_width, in_height, in,
                                        out, out_width, out_height);
}

int pano_compose_from_buffer(const uint8_t *record, int record_length, int in_width, int in_height,
                             const uint8_t *in, uint8_t *out, int out_width, int out_height)
{
    // Only 2:1 inputs are accepted here; the media-file entry points do not check this.
    if (in_width != 2 * in_height)
        return PANO_ERR_NOT_TWO_TO_ONE;
    if (!in || !out)
        return PANO_ERR_NO_MEMORY;
    // A null record or non-positive length becomes 0, which readCalibrationRecord reports as
    // PANO_ERR_NO_TAG.
    const size_t n = (record && record_length > 0) ? size_t(record_length) : 0;
    return composeWith(record, n, in_width, in_height, in, out, out_width, out_height);
}

int pano_compose_from_calibration_file(const char *path, int in_width, int in_height,
                                       const uint8_t *in, uint8_t *out, int out_width,
                                       int out_height)
{
    if (in_width != 2 * in_height)
        return PANO_ERR_NOT_TWO_TO_ONE;
    if (!path || !in || !out)
        return PANO_ERR_NO_MEMORY;
    std::vector<uint8_t> content;
    if (int rc = pano::readCalibrationFile(path, &content); rc != PANO_OK)
        return rc;
    return composeWith(content.data(), content.size(), in_width, in_height, in, out, out_width,
                       out_height);
}

// ---- RGBA to NV12 ----

void pano_rgba_row_to_luma(const uint8_t *rgba, uint8_t *y, int width)
{
    for (int i = 0; i < width; ++i) {
        const uint8_t *p = rgba + 4 * i;
        // Studio-range luma in 8-bit fixed point: 4224 = 16 * 256 + 128 adds the offset 16 and
        // rounds. White gives (220 * 255 + 4224) >> 8 = 235.
        y[i] = uint8_t((66 * p[0] + 129 * p[1] + 25 * p[2] + 4224) >> 8);
    }
}

void pano_rgba_rows_to_chroma(const uint8_t *row0, const uint8_t *row1, uint8_t *cb, uint8_t *cr,
                              int width)
{
    // i steps over column pairs and k counts chroma samples, each taken from the 2x2 block across
    // both rows.
    for (int i = 0, k = 0; i < width; i += 2, ++k) {
        int r, g, b;
        const uint8_t *a0 = row0 + 4 * i;
        const uint8_t *a1 = row1 + 4 * i;
        if (i + 1 < width) {
            r = (a0[0] + a0[4] + a1[0] + a1[4]) >> 2;
            g = (a0[1] + a0[5] + a1[1] + a1[5]) >> 2;
            b = (a0[2] + a0[6] + a1[2] + a1[6]) >> 2;
        } else {
            // The last column of an odd width: its two samples.
            r = (a0[0] + a1[0]) >> 1;
            g = (a0[1] + a1[1]) >> 1;
            b = (a0[2] + a1[2]) >> 1;
        }
        // 32896 = 128 * 256 + 128 centres chroma on 128 and rounds; the coefficients of each row
        // sum to 0, so grey (r = g = b) gives 128 for both.
        cb[k] = uint8_t((112 * b - 74 * g - 38 * r + 32896) >> 8);
        cr[k] = uint8_t((112 * r - 94 * g - 18 * b + 32896) >> 8);
    }
}

void pano_chroma_interleave(const uint8_t *cb, const uint8_t *cr, uint8_t *cbcr, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        cbcr[2 * i] = cb[i];
        cbcr[2 * i + 1] = cr[i];
    }
}

int pano_rgba_to_nv12(const uint8_t *rgba, int rgba_stride, uint8_t *y_plane, int y_stride,
                      uint8_t *cbcr_plane, int cbcr_stride, int width, int height)
{
    if (!rgba || !y_plane || !cbcr_plane || width <= 0 || height < 2)
        return 0;
    // One chroma pair for every two columns, rounded up: width 5 gives 3.
    const int pairs = (width + 1) / 2;
    std::vector<uint8_t> cb(static_cast<size_t>(pairs)), cr(static_cast<size_t>(pairs));
    // Each pass writes the shared chroma row row / 2 and the two luma rows above and below it in
    // the pair.
    for (int row = 0; row + 1 < height; row += 2) {
        const uint8_t *r0 = rgba + size_t(row) * size_t(rgba_stride);
        const uint8_t *r1 = r0 + rgba_stride;
        pano_rgba_rows_to_chroma(r0, r1, cb.data(), cr.data(), width);
        pano_chroma_interleave(cb.data(), cr.data(), cbcr_plane + size_t(row / 2) * size_t(cbcr_stride), pairs);
        pano_rgba_row_to_luma(r0, y_plane + size_t(row) * size_t(y_stride), width);
        pano_rgba_row_to_luma(r1, y_plane + size_t(row + 1) * size_t(y_stride), width);
    }
    // 0 is returned here and for rejected arguments alike.
    return 0;
}
