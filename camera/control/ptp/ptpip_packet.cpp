// PTP/IP packet framing: header checks, payload parsers and builders.
#include "ptp/ptpip_packet.h"

#include "ptp/ptp_codec.h"

namespace wcam::ptp {

namespace {

// The cap handed to ucs2z for the name in both init command packets.
constexpr size_t kMaxNameChars = 128;

// Request, response and event payloads share one layout: an optional 4-byte phase, a 2-byte code,
// a 4-byte transaction id, then 32-bit parameters filling the rest. For a response, a 14-byte
// payload leaves 8 bytes and gives 2 parameters, while 13 bytes leaves 7 and is refused. For an
// event, 22 bytes leaves 16, which is 4 parameters, more than its 3.
bool parseContainer(std::span<const uint8_t> p, bool hasPhase, uint32_t maxParams, Container &out)
{
    ByteReader r(p);
    // Starting from defaults keeps phase at 1 when there is no phase field, and leaves unused
    // parameter slots at 0.
    out = Container{};
    if (hasPhase && !r.u32(out.phase))
        return false;
    if (!r.u16(out.code) || !r.u32(out.transactionId))
        return false;
    // The parameter count follows from the packet length: refuse a partial or extra parameter.
    if (r.remaining() % 4 != 0 || r.remaining() / 4 > maxParams)
        return false;
    out.nparams = uint32_t(r.remaining() / 4);
    // The length check above means these reads cannot run short, and r.ok() still reports any that
    // did.
    for (uint32_t i = 0; i < out.nparams; ++i)
        r.u32(out.params[i]);
    return r.ok();
}

// The GUID, the name and the protocol version that close both init command packets.
bool readInitIdentity(ByteReader &r, std::array<uint8_t, 16> &guid, std::string &name, uint32_t &version)
{
    if (!r.bytes(guid.data(), 16) || !r.ucs2z(name, kMaxNameChars))
        return false;
    // Some peers leave out the version; take it when present.
    if (r.remaining() >= 4)
        r.u32(version);
    // With fewer than 4 bytes after the name, the version is left as the caller's struct held it
    // (0 in a default InitAck or InitRequest).
    return r.ok();
}

// Writes the same layout readInitIdentity reads, with the version always included.
void writeInitIdentity(ByteWriter &w, const std::array<uint8_t, 16> &guid, const std::string &name, uint32_t version)
{
    w.bytes(guid);
    w.ucs2z(name);
    w.u32(version);
}

std::vector<uint8_t> withHeader(uint32_t type, ByteWriter &w)
{
    return buildPacket(type, w.data());
}

std::vector<uint8_t> buildContainer(uint32_t type, bool hasPhase, uint32_t maxParams, const Container &c)
{
    ByteWriter w;
    if (hasPhase)
        w.u32(c.phase);
    w.u16(c.code);
    w.u32(c.transactionId);
    // The maxParams bound also keeps the index inside the 5-element params array when nparams is
    // larger; extra parameters are not written.
    for (uint32_t i = 0; i < c.nparams && i < maxParams; ++i)
        w.u32(c.params[i]);
    return withHeader(type, w);
}

}  // namespace

// The length counts the header itself, so 8 means an empty payload and 20 a 12-byte one. Refusing
// anything under 8 keeps payloadSize() from wrapping, and the cap bounds the resize readPacket
// does next.
bool parseHeader(std::span<const uint8_t> eight, uint32_t cap, PacketHeader &out)
{
    ByteReader r(eight);
    if (!r.u32(out.length) || !r.u32(out.type))
        return false;
    return out.length >= kHeaderSize && out.length <= cap;
}

bool parseOperationRequest(std::span<const uint8_t> p, Container &out)
{
    return parseContainer(p, true, 5, out);
}

bool parseResponse(std::span<const uint8_t> p, Container &out)
{
    return parseContainer(p, false, 5, out);
}

bool parseEvent(std::span<const uint8_t> p, Container &out)
{
    return parseContainer(p, false, 3, out);
}

bool parseStartData(std::span<const uint8_t> p, uint32_t &tid, uint64_t &total)
{
    ByteReader r(p);
    // StartData must be exactly 12 bytes: the transaction id, then the 64-bit total, with nothing
    // after.
    return r.u32(tid) && r.u64(total) && r.remaining() == 0;
}

bool parseDataTid(std::span<const uint8_t> p, uint32_t &tid)
{
    ByteReader r(p);
    // Only the leading transaction id is checked; any data bytes after it are left to the caller.
    return r.u32(tid);
}

bool parseInitCommandAck(std::span<const uint8_t> p, InitAck &out)
{
    ByteReader r(p);
    return r.u32(out.connectionNumber) && readInitIdentity(r, out.guid, out.name, out.version);
}

bool parseInitCommandRequest(std::span<const uint8_t> p, InitRequest &out)
{
    ByteReader r(p);
    return readInitIdentity(r, out.guid, out.name, out.version);
}

bool parseInitEventRequest(std::span<const uint8_t> p, uint32_t &connectionNumber)
{
    ByteReader r(p);
    return r.u32(connectionNumber);
}

bool parseInitFail(std::span<const uint8_t> p, uint32_t &reason)
{
    ByteReader r(p);
    // Never fails: a short payload yields reason 0, and readInitReply still reports the InitFail
    // through its return code.
    reason = 0;
    if (r.remaining() >= 4)
        r.u32(reason);
    return true;
}

std::vector<uint8_t> buildPacket(uint32_t type, std::span<const uint8_t> payload)
{
    ByteWriter w;
    // The 8-byte header is included, so a 12-byte payload gives a length of 20.
    w.u32(uint32_t(payload.size() + kHeaderSize));
    w.u32(type);
    w.bytes(payload);
    return std::move(w.data());
}

std::vector<uint8_t> buildOperationRequest(const Container &c)
{
    // Only operation requests carry the phase field.
    return buildContainer(kOperationRequest, true, 5, c);
}

std::vector<uint8_t> buildResponse(const Container &c)
{
    return buildContainer(kOperationResponse, false, 5, c);
}

std::vector<uint8_t> buildEvent(const Container &c)
{
    // Events are written with at most 3 parameters, matching parseEvent.
    return buildContainer(kEvent, false, 3, c);
}

std::vector<uint8_t> buildStartData(uint32_t tid, uint64_t total)
{
    ByteWriter w;
    w.u32(tid);
    w.u64(total);
    return withHeader(kStartData, w);
}

std::vector<uint8_t> buildData(uint32_t type, uint32_t tid, std::span<const uint8_t> data)
{
    ByteWriter w;
    w.u32(tid);
    w.bytes(data);
    return withHeader(type, w);
}

std::vector<uint8_t> buildInitCommandRequest(const InitRequest &req)
{
    ByteWriter w;
    writeInitIdentity(w, req.guid, req.name, req.version);
    return withHeader(kInitCommandRequest, w);
}

std::vector<uint8_t> buildInitCommandAck(const InitAck &a)
{
    ByteWriter w;
    // The ack starts with the connection number, which the command request does not have.
    w.u32(a.connectionNumber);
    writeInitIdentity(w, a.guid, a.name, a.version);
    return withHeader(kInitCommandAck, w);
}

std::vector<uint8_t> buildInitEventRequest(uint32_t connectionNumber)
{
    ByteWriter w;
    // The client sends here the connection number from the command ack, linking its event socket
    // to that command connection.
    w.u32(connectionNumber);
    return withHeader(kInitEventRequest, w);
}

std::vector<uint8_t> buildInitFail(uint32_t reason)
{
    ByteWriter w;
    w.u32(reason);
    return withHeader(kInitFail, w);
}

std::vector<uint8_t> buildCancel(uint32_t tid)
{
    ByteWriter w;
    w.u32(tid);
    return withHeader(kCancel, w);
}

}  // namespace wcam::ptp
