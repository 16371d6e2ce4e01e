// Fuzzes warp-map creation and apply, and the mesh build, on raw lens data: 8 bytes of sizes,
// format, rotation and band (capped small), then 1652 bytes of calibration.
#include <pano/mesh.h>
#include <pano/record.h>
#include <pano/warp_map.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t head[8] = {};
    if (size)
        std::memcpy(head, data, size < 8 ? size : 8);
    PanoCalibration cal{};
    if (size > 8)
        std::memcpy(&cal, data + 8, size - 8 < sizeof cal ? size - 8 : sizeof cal);
    const int inW = 4 + ((head[0] | head[1] << 8) % 637);
    const int inH = 2 + ((head[2] | head[3] << 8) % 319);
    const int outH = 1 + head[4] % 160;
    const int format = head[5] % 5;
    const int rotation = (head[6] % 5) * 90 - (head[6] >= 250 ? 45 : 0);
    const int band = head[7] & 1;

    if (PanoWarpMap *map = pano_dual_map_create(&cal, inW, inH, 2 * outH, outH, format, rotation, band)) {
        const std::vector<uint8_t> in(pano_frame_size(format, inW, inH), 0x80);
        std::vector<uint8_t> out(pano_frame_size(format, 2 * outH, outH));
        pano_dual_map_apply(map, in.data(), out.data());
        pano_dual_map_destroy(map);
    }
    std::vector<float> left(PANO_MESH_FLOATS), right(PANO_MESH_FLOATS);
    pano_mesh_build(&cal, inW, inH, PANO_MESH_COLUMNS, PANO_MESH_ROWS, left.data(), right.data());
    return 0;
}
