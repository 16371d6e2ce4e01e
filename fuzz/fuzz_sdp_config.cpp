// Fuzzes the decoding of sprop-parameter-sets and hexadecimal configuration strings.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp/sdp_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    (void)wcam::rtsp::parseSpropParameterSets(text);
    (void)wcam::rtsp::parseHexConfig(text);
    return 0;
}
