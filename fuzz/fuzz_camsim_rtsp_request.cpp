// Fuzzes the simulator's RTSP request parser and the readers of its stream fixtures.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp_media.h"
#include "rtsp_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    camsim::RtspRequest req;
    size_t used = 0;
    if (camsim::parseRtspRequest(text, &req, &used) == camsim::RequestParse::kDone) {
        uint16_t a, b;
        (void)camsim::parseClientPorts(req.header("Transport"), &a, &b);
        double start;
        (void)camsim::parseRangeStart(req.header("Range"), &start);
    }
    camsim::JpegPicture pic;
    (void)camsim::parseJpegForRtp(data, size, &pic);
    (void)camsim::splitAdts(data, size);
    (void)camsim::splitAnnexB(data, size);
    return 0;
}
