// Fuzzes the simulator's RTSP request parser (as its connection reader runs it: interleaved '$'
// frames skipped between requests) and the readers of its stream fixtures.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp_media.h"
#include "rtsp_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    // Each parse reports the bytes it used, and these are dropped from the front; any result other
    // than kDone ends the loop.
    while (!text.empty()) {
        camsim::RtspRequest req;
        size_t used = 0;
        // A '$' starts an interleaved binary frame, which is skipped whole.
        if (text[0] == '$') {
            if (camsim::parseInterleavedFrame(text, &used) != camsim::RequestParse::kDone)
                break;
            text.remove_prefix(used);
            continue;
        }
        if (camsim::parseRtspRequest(text, &req, &used) != camsim::RequestParse::kDone)
            break;
        text.remove_prefix(used);
        const std::string transport = req.header("Transport");
        // The Transport header may offer several transports. Each offer is read for client ports
        // and interleaved channels, and the results are thrown away.
        for (const std::string &offered : camsim::splitTransports(transport)) {
            uint16_t a, b;
            (void)camsim::parseClientPorts(offered, &a, &b);
            uint8_t c, d;
            (void)camsim::parseInterleavedChannels(offered, &c, &d);
        }
        double start;
        (void)camsim::parseRangeStart(req.header("Range"), &start);
    }
    // The whole input also goes through the fixture readers, which split JPEG for RTP, ADTS and
    // Annex B.
    camsim::JpegPicture pic;
    (void)camsim::parseJpegForRtp(data, size, &pic);
    (void)camsim::splitAdts(data, size);
    (void)camsim::splitAnnexB(data, size);
    return 0;
}
