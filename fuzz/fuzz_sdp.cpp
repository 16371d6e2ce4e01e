// Fuzzes the session description parser and the depacketiser factory it feeds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp/rtp_depacketizer.h"
#include "rtsp/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    auto s = wcam::rtsp::parseSdp(std::string_view(reinterpret_cast<const char *>(data), size));
    if (s)
        for (const auto &m : s->media)
            (void)wcam::rtsp::makeDepacketizer(m);
    return 0;
}
