// Fuzzes the single-lens table build and apply: 8 bytes of sizes and rotation (capped small), then
// the 28 bytes of single-lens data (centre x, centre y and radius are values 4 to 6).
#include <pano/record.h>
#include <pano/single_map.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t head[8] = {};
    if (size)
        std::memcpy(head, data, size < 8 ? size : 8);
    PanoSingleLensParams p{};
    if (size > 8)
        std::memcpy(&p, data + 8, size - 8 < sizeof p ? size - 8 : sizeof p);
    const int inW = 2 + ((head[0] | head[1] << 8) % 639);
    const int inH = 2 + ((head[2] | head[3] << 8) % 359);
    const int outW = 1 + ((head[4] | head[5] << 8) % 320);
    const int outH = 1 + head[6] % 160;
    const int rotation = (head[7] % 5) * 90 - (head[7] >= 250 ? 45 : 0);
    // The callers place the circle in integer pixels; keep the conversion defined.
    auto pixel = [](float v) { return std::isfinite(v) && std::fabs(v) < 1e6f ? int(v) : 0; };
    std::vector<int32_t> table(size_t(outW) * size_t(outH) * 2, -1);
    pano_single_map_build(inW, inH, pixel(p.values[4]), pixel(p.values[5]), table.data(), outW, outH, rotation,
                          190.0, p.values[6]);
    const std::vector<uint8_t> in(size_t(inW) * size_t(inH) + 2 * size_t(inW / 2) * size_t(inH / 2), 0x60);
    std::vector<uint8_t> out(size_t(outW) * size_t(outH) + 2 * size_t(outW / 2) * size_t(outH / 2));
    pano_single_map_apply(in.data(), inW, inH, out.data(), outW, outH, table.data());
    return 0;
}
