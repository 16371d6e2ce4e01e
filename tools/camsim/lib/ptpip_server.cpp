// The simulator's PTP/IP side: one port for command and event connections, the init handshake,
// transactions with data phases in both directions, events, and the fault switches.
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ptp/ptp_codes.h"
#include "ptp/ptpip_packet.h"
#include "sim_impl.h"

namespace camsim {

using namespace wcam::ptp;

namespace {

// Upper bound handed to parseHeader, so a header announcing a larger packet fails the read before
// any payload buffer is sized for it.
constexpr uint32_t kSimMaxPacket = 1u << 20;   // requests and data-out the simulator accepts
// Cap on the total a client's StartData may announce; a larger incoming data phase ends the
// connection before any of its bytes are buffered.
constexpr size_t kMaxDataOut = 1u << 20;
// Size of each outgoing Data packet and of the flood's repeated chunk: a 150000-byte reply goes
// out as two 65536-byte Data packets and one 18928-byte EndData.
constexpr size_t kDataChunk = 64 * 1024;

// Reads exactly n bytes; false on end of stream or error.
bool readExact(int fd, uint8_t *out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, out + got, n - got, 0);
        // An interrupted recv is retried; a return of 0 (peer closed) or an error gives false, so
        // callers never see a partly filled buffer as success.
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// Header first, then exactly payloadSize() bytes; the payload is resized even to zero, so no bytes
// from the previous packet linger, and an empty payload skips the second read.
bool readPacket(int fd, PacketHeader &h, std::vector<uint8_t> &payload)
{
    uint8_t head[kHeaderSize];
    if (!readExact(fd, head, sizeof head) || !parseHeader(head, kSimMaxPacket, h))
        return false;
    payload.resize(h.payloadSize());
    return payload.empty() || readExact(fd, payload.data(), payload.size());
}

bool sendPacket(int fd, const std::vector<uint8_t> &p)
{
    return sendAllBytes(fd, p.data(), p.size());
}

// True when the client sent Cancel for `tid` while a data phase runs.
bool cancelled(int fd, uint32_t tid)
{
    // Zero timeout: the poll only checks whether a packet is already waiting, so a data phase with
    // no Cancel pending is never slowed.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return false;
    PacketHeader h;
    std::vector<uint8_t> payload;
    // Reading consumes whichever packet arrived; anything but a Cancel for this transaction is
    // dropped here, not handed back to the command loop.
    if (!readPacket(fd, h, payload))
        return true;  // the connection went away: stop sending too
    uint32_t ctid = 0;
    return h.type == kCancel && parseDataTid(payload, ctid) && ctid == tid;
}

}  // namespace

void Simulator::Impl::broadcastEvent(uint16_t code, const std::vector<uint32_t> &params)
{
    // At most three event parameters are kept; the transaction id is fixed to 0xFFFFFFFF.
    Container ev;
    ev.code = code;
    ev.transactionId = 0xFFFFFFFF;
    ev.nparams = uint32_t(std::min<size_t>(params.size(), 3));
    for (uint32_t i = 0; i < ev.nparams; ++i)
        ev.params[i] = params[i];
    std::vector<uint8_t> packet = buildEvent(ev);
    std::vector<std::shared_ptr<EventLink>> links;
    {
        // The link list is copied under eventsMutex and each link written under its own
        // writeMutex, so a slow event socket never holds eventsMutex against registration or
        // removal.
        std::lock_guard lock(eventsMutex);
        links = eventLinks;
    }
    for (auto &l : links) {
        std::lock_guard lock(l->writeMutex);
        // A link whose connection has left keeps fd -1 while a broadcast still holds its
        // shared_ptr, so the copy is never written to a closed descriptor.
        if (l->fd >= 0)
            sendPacket(l->fd, packet);
    }
}

void Simulator::Impl::servePtp(int fd)
{
    PacketHeader h;
    std::vector<uint8_t> payload;
    if (!readPacket(fd, h, payload))
        return;

    // The first packet fixes the connection's role: an event request makes it an event link, a
    // command request a command link, anything else ends it.
    if (h.type == kInitEventRequest) {
        uint32_t number = 0;
        if (!parseInitEventRequest(payload, number))
            return;
        auto link = std::make_shared<EventLink>();
        link->fd = fd;
        {
            // Registered before the ack, so an event raised right after the client's init reaches it.
            std::lock_guard lock(eventsMutex);
            eventLinks.push_back(link);
        }
        bool acked;
        {
            std::lock_guard lock(link->writeMutex);
            acked = sendPacket(fd, buildPacket(kInitEventAck, {}));
        }
        // Stay until the client goes; answer probes.
        while (acked && readPacket(fd, h, payload)) {
            if (h.type == kProbeRequest) {
                std::lock_guard lock(link->writeMutex);
                sendPacket(fd, buildPacket(kProbeResponse, {}));
            }
        }
        // Removed under eventsMutex first so no new broadcast copies it; fd is then cleared under
        // writeMutex, so a broadcast holding an older copy finishes any write in progress and then
        // skips the link.
        std::lock_guard lock(eventsMutex);
        std::erase(eventLinks, link);
        std::lock_guard wl(link->writeMutex);
        link->fd = -1;
        return;
    }

    if (h.type != kInitCommandRequest)
        return;
    InitRequest req;
    if (!parseInitCommandRequest(payload, req))
        return;
    InitAck ack;
    {
        std::lock_guard lock(mutex);
        // Counted before the initFail check, so refused handshakes are counted too.
        ++ptpConnections;
        if (initFail) {
            sendPacket(fd, buildInitFail(1));
            return;
        }
        // Each accepted command connection takes the next number in turn; a refused one takes
        // none.
        ack.connectionNumber = nextConnectionNumber++;
    }
    // A fixed GUID whose bytes count up from 0xC0.
    for (size_t i = 0; i < ack.guid.size(); ++i)
        ack.guid[i] = uint8_t(0xC0 + i);
    ack.name = "camsim";
    ack.version = kProtocolVersion;
    if (!sendPacket(fd, buildInitCommandAck(ack)))
        return;

    // One transaction at a time: request, then an optional data-out phase, then the reply and its
    // after-tasks.
    for (;;) {
        if (!readPacket(fd, h, payload))
            return;
        if (h.type == kProbeRequest) {
            sendPacket(fd, buildPacket(kProbeResponse, {}));
            continue;
        }
        if (h.type != kOperationRequest)
            continue;  // a Cancel or stray data outside a transaction
        Container op;
        if (!parseOperationRequest(payload, op))
            return;

        std::vector<uint8_t> dataOut;
        // Phase 2 requests carry data from the client; its bytes are collected into dataOut before
        // anything is answered.
        if (op.phase == 2) {
            // StartData, then Data packets, the last one EndData.
            uint32_t tid = 0;
            uint64_t total = 0;
            if (!readPacket(fd, h, payload) || h.type != kStartData || !parseStartData(payload, tid, total) ||
                total > kMaxDataOut)
                return;
            for (;;) {
                if (!readPacket(fd, h, payload) || (h.type != kData && h.type != kEndData) || payload.size() < 4)
                    return;
                // Each packet's first 4 bytes are its transaction id and are skipped; with total
                // 10, payloads carrying 6 and then 6 data bytes make 12 > 10 and end the
                // connection.
                if (dataOut.size() + payload.size() - 4 > total)
                    return;
                dataOut.insert(dataOut.end(), payload.begin() + 4, payload.end());
                if (h.type == kEndData)
                    break;
            }
        }

        std::vector<uint8_t> raw;
        int delay = 0;
        bool silentNow = false;
        bool closeNow = false;
        bool trickleNow = false;
        bool floodNow = false;
        {
            // The operation is logged and every fault switch read under one lock, so the switches
            // applied are those current when this request arrived.
            std::lock_guard lock(mutex);
            ReceivedOperation rec;
            rec.code = op.code;
            rec.params.assign(op.params.begin(), op.params.begin() + op.nparams);
            received.push_back(std::move(rec));
            // With silentFromLeft 2, the second request of silentFromCode sets silent, and that
            // request and every later one get no answer.
            if (silentFromLeft > 0 && op.code == silentFromCode && --silentFromLeft == 0)
                silent = true;
            silentNow = silent || silentOps.count(op.code);
            closeNow = closeOps.count(op.code) > 0;
            trickleNow = trickleOps.count(op.code) > 0;
            floodNow = floodOps.count(op.code) > 0;
            delay = replyDelayMs;
            // A queued raw reply is taken only when it will go out; a silenced operation leaves it
            // for the next one.
            if (!silentNow && !nextRaw.empty())
                raw.swap(nextRaw);
        }
        if (closeNow) {
            // Ends the connections through ptp, then returns at once, so this request gets no
            // response.
            ptp.shutdownConnections();  // as a camera switched off mid-operation
            return;
        }
        // A silenced request stays logged in `received` but gets no response; the loop waits for
        // the next packet.
        if (silentNow)
            continue;
        if (delay > 0 && !sleepFor(delay))
            return;
        if (floodNow) {
            // A camera that never ends its data phase: this connection serves nothing else.
            if (!sendPacket(fd, buildStartData(op.transactionId, 1ull << 62)))
                return;
            const std::vector<uint8_t> chunk(kDataChunk, 0x5A);
            const std::vector<uint8_t> packet = buildData(kData, op.transactionId, chunk);
            // Sends the same Data packet until a send fails or sleepFor(0) returns false; the
            // announced total is never reached and no response follows.
            while (sendPacket(fd, packet) && sleepFor(0)) {
            }
            return;
        }
        // Raw bytes stand in for the whole answer: handle() is not called and its after-tasks
        // never run.
        if (!raw.empty()) {
            if (!sendPacket(fd, raw))
                return;
            continue;
        }

        bool holdThis = false;
        bool holdAnswer = false;
        {
            // holdData and heldOps are read under timerMutex, not the main mutex taken above.
            std::lock_guard lock(timerMutex);
            holdThis = holdData;
            holdAnswer = heldOps.count(op.code) != 0;
        }
        // A held operation waits in holdDataPhase before handle() runs; false from it ends the
        // connection with no answer.
        if (holdAnswer && !holdDataPhase())
            return;
        Reply reply = handle(op, dataOut);
        Container resp;
        resp.code = reply.code;
        resp.transactionId = op.transactionId;
        // At most five response parameters are kept; extra ones in the reply are dropped.
        resp.nparams = uint32_t(std::min<size_t>(reply.params.size(), 5));
        for (uint32_t i = 0; i < resp.nparams; ++i)
            resp.params[i] = reply.params[i];
        if (reply.hasData) {
            if (!sendPacket(fd, buildStartData(op.transactionId, reply.data.size())))
                return;
            size_t off = 0;
            bool stopped = false;
            do {
                // A test that acts mid-transfer must not lose the race to a fast transfer.
                if (off > 0 && holdThis) {
                    if (!holdDataPhase())
                        return;
                    holdThis = false;
                }
                // Cancel is checked only from the second chunk on; when found, the rest of the
                // data and the EndData are skipped and the response carries
                // kRcTransactionCancelled.
                if (off > 0 && cancelled(fd, op.transactionId)) {
                    stopped = true;
                    break;
                }
                size_t n = std::min(kDataChunk, reply.data.size() - off);
                // The do-while sends at least one packet: empty reply data gives off 0, n 0, and 0
                // + 0 == size, so a single empty EndData follows StartData.
                uint32_t type = off + n == reply.data.size() ? kEndData : kData;
                if (!sendPacket(fd, buildData(type, op.transactionId, std::span(reply.data).subspan(off, n))))
                    return;
                off += n;
            } while (off < reply.data.size());
            if (stopped)
                resp.code = kRcTransactionCancelled;
        }
        if (trickleNow) {
            // Trickle sends the response one byte per second; a 12-byte response takes about 12
            // seconds.
            for (uint8_t b : buildResponse(resp))
                if (!sendAllBytes(fd, &b, 1) || !sleepFor(1000))
                    return;
        } else if (!sendPacket(fd, buildResponse(resp))) {
            return;
        }
        // After-tasks run only once the response has been fully sent, so whatever they do follows
        // it on the wire.
        for (auto &task : reply.after)
            task();
    }
}

}  // namespace camsim
