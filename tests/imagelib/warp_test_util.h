// Helpers of the warp map tests: an owning pointer to a dual-lens map, and a smooth test picture.
#pragma once

#include <pano/warp_map.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace warptest {

struct MapDeleter {
    void operator()(PanoWarpMap *m) const { pano_dual_map_destroy(m); }
};
using MapPtr = std::unique_ptr<PanoWarpMap, MapDeleter>;

inline MapPtr makeMap(const PanoCalibration &cal, int inW, int inH, int outW, int outH, int format, int rotation)
{
    return MapPtr(pano_dual_map_create(&cal, inW, inH, outW, outH, format, rotation, 0));
}

// A smooth grey pattern, the same value in every byte of a pixel (YUV: luma, chroma 128).
inline std::vector<uint8_t> pattern(int format, int w, int h)
{
    std::vector<uint8_t> f(pano_frame_size(format, w, h), 128);
    const size_t bpp = format == PANO_PIXEL_YUV420 ? 1 : format == PANO_PIXEL_RGB24 ? 3 : 4;
    const size_t stride = format == PANO_PIXEL_YUV420 ? size_t(w) : f.size() / size_t(h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (size_t b = 0; b < bpp; ++b)
                f[size_t(y) * stride + size_t(x) * bpp + b] =
                    uint8_t(128 + 100 * std::sin(x * 0.013 + b) * std::cos(y * 0.021));
    return f;
}

}  // namespace warptest
