// Fuzzes the PTP/IP packet parsers: header, containers, data and init packets.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ptp/ptpip_packet.h"

using namespace wcam::ptp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::span<const uint8_t> in(data, size);
    // in.first needs at least kHeaderSize bytes in the span, so shorter inputs skip the header
    // parse instead of slicing past the end.
    if (size >= kHeaderSize) {
        PacketHeader h;
        parseHeader(in.first(kHeaderSize), kMaxPacket, h);
    }
    // One Container and tid are shared by the parsers that follow, and each of those calls gets
    // the whole input.
    Container c;
    parseOperationRequest(in, c);
    parseResponse(in, c);
    parseEvent(in, c);
    uint32_t tid = 0;
    uint64_t total = 0;
    parseStartData(in, tid, total);
    parseDataTid(in, tid);
    InitAck ack;
    parseInitCommandAck(in, ack);
    InitRequest req;
    parseInitCommandRequest(in, req);
    parseInitEventRequest(in, tid);
    parseInitFail(in, tid);
    return 0;
}
