// Fuzzes the H.264 parameter-set walk, start-code strip and SPS decode.
#include <cstddef>
#include <cstdint>

#include "h264_sps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned w = 0, h = 0;
    (void)wcam::h264SpsVideoSize(data, uint32_t(size), &w, &h);
    (void)wcam::h264_decode_sps(data, size, true);
    return 0;
}
