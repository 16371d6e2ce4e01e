// Fuzzes RTSP reply framing and the header values the client reads from a reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rtsp/rtsp_message.h"
#include "rtsp/sdp.h"

// Replies are read back to back from the one buffer; any status other than kDone, whether
// incomplete or malformed, ends the run, so the header parsers below only ever see fully parsed
// replies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace wcam::rtsp;
    std::string_view buf(reinterpret_cast<const char *>(data), size);
    while (!buf.empty()) {
        RtspReply r;
        size_t used = 0;
        if (parseRtspReply(buf, r, &used) != ParseStatus::kDone)
            break;
        (void)r.cseq();
        (void)parseRtpInfo(r.header("RTP-Info"));
        SessionHeader s;
        (void)parseSessionHeader(r.header("Session"), &s);
        // The output values are never read; only each parser's handling of the header text is
        // exercised.
        uint16_t a, b;
        (void)parseServerPorts(r.header("Transport"), &a, &b);
        double st, en;
        (void)parseNptRange(r.header("Range"), &st, &en);
        std::string host, path;
        uint16_t port;
        (void)parseRtspUrl(r.header("Content-Base"), &host, &port, &path);
        // Drops exactly the bytes the parsed reply used, so the next pass starts at the reply that
        // follows it.
        buf.remove_prefix(used);
    }
    return 0;
}
