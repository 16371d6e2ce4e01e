// PTP transactions: request, optional data phase in either direction, response.
#include "ptp/ptp_session.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "ptp/ptp_codes.h"

namespace wcam::ptp {

bool VectorSink::begin(uint64_t total)
{
    if (total > cap_)
        return false;
    data_.clear();
    data_.reserve(size_t(total));
    return true;
}

bool VectorSink::write(std::span<const uint8_t> chunk)
{
    if (chunk.size() > cap_ - data_.size())
        return false;
    data_.insert(data_.end(), chunk.begin(), chunk.end());
    return true;
}

bool MemorySink::write(std::span<const uint8_t> chunk)
{
    if (chunk.size() > size_ - used_)
        return false;
    for (size_t i = 0; i < chunk.size(); ++i)
        buffer_[used_ + i] = chunk[i];
    used_ += chunk.size();
    return true;
}

bool FdSink::write(std::span<const uint8_t> chunk)
{
    size_t done = 0;
    while (done < chunk.size()) {
        ssize_t n = ::write(fd_, chunk.data() + done, chunk.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    used_ += chunk.size();
    return true;
}

uint16_t PtpSession::openSession(uint32_t sessionId)
{
    nextTid_ = 0;  // OpenSession runs as transaction 0; the session's transactions count from 1
    return transact(kOpOpenSession, {sessionId});
}

uint16_t PtpSession::closeSession()
{
    return transact(kOpCloseSession, {});
}

bool PtpSession::abandoned(uint32_t tid) const
{
    for (size_t i = 0; i < std::min(abandonedCount_, kAbandonedKept); ++i)
        if (abandoned_[i] == tid)
            return true;
    return false;
}

void PtpSession::abandon(uint32_t tid)
{
    abandoned_[abandonedCount_ % kAbandonedKept] = tid;
    ++abandonedCount_;
}

uint16_t PtpSession::protocolError()
{
    conn_.shutDown();
    return kErrData;
}

uint16_t PtpSession::transact(uint16_t code, std::initializer_list<uint32_t> params, Container *response,
                              DataSink *dataIn, std::span<const uint8_t> dataOut, uint64_t limit, bool earns)
{
    if (params.size() > 5)
        return kErrBadParam;
    const PtpDeadline start = PtpClock::now();
    const uint32_t tid = nextTid_++;
    if (nextTid_ == 0xFFFFFFFFu)
        nextTid_ = 1;
    if (!dataIn)
        limit = 0;

    Container req;
    req.phase = dataOut.empty() ? 1 : 2;
    req.code = code;
    req.transactionId = tid;
    req.nparams = uint32_t(params.size());
    size_t i = 0;
    for (uint32_t p : params)
        req.params[i++] = p;
    if (uint16_t rc = conn_.sendCommand(buildOperationRequest(req)); rc != kRcOk)
        return rc;

    if (!dataOut.empty()) {
        if (uint16_t rc = conn_.sendCommand(buildStartData(tid, dataOut.size())); rc != kRcOk)
            return rc;
        constexpr size_t kChunk = kMaxPacket - kHeaderSize - 4;
        size_t off = 0;
        do {
            size_t n = std::min(kChunk, dataOut.size() - off);
            uint32_t type = off + n == dataOut.size() ? kEndData : kData;
            if (uint16_t rc = conn_.sendCommand(buildData(type, tid, dataOut.subspan(off, n))); rc != kRcOk)
                return rc;
            off += n;
        } while (off < dataOut.size());
    }

    // Collect the data phase and the response of this transaction. Packets of a transaction
    // given up on after a receive time-out (its late answers) are discarded.
    bool started = false;
    bool discard = false;     // data refused or cancelled: drain it and keep the stream in step
    uint16_t outcome = kRcOk;
    uint64_t total = 0, received = 0, kept = 0;
    // Only bytes the sink keeps earn time, and never past kMaxDeadlines deadlines: a camera that
    // streams just above the sane rate cannot hold the client for as long as it likes. (The
    // multiple counts a day at most per deadline, so the sum cannot overflow.)
    const auto deadline = std::chrono::duration_cast<PtpClock::duration>(conn_.deadline());
    const auto day = std::chrono::duration_cast<PtpClock::duration>(std::chrono::hours(24));
    PtpDeadline end = start + deadline;
    const PtpDeadline latest = end + std::min(deadline, day) * (kMaxDeadlines - 1);
    auto earn = [&](size_t bytes) {
        if (!earns)
            return;
        kept += bytes;
        const auto ms = std::chrono::milliseconds(kept / kSaneRate * 1000 + kept % kSaneRate * 1000 / kSaneRate);
        end = std::min(latest, start + deadline + std::chrono::duration_cast<PtpClock::duration>(ms));
    };
    // The client refused the rest: draining it may take one deadline more, however long it has.
    auto refuse = [&](uint16_t why) {
        discard = true;
        outcome = why;
        end = std::min(end, PtpClock::now() + deadline);
    };
    PacketHeader h;
    std::vector<uint8_t> payload;
    for (;;) {
        uint16_t rc = conn_.readCommand(h, payload, end);
        if (rc == kErrTimeout && !conn_.broken())
            abandon(tid);  // nothing for a receive time-out: its answer may still come
        // A data phase refused or cancelled that the camera went on sending past its drain ends
        // here (the connection with it, when the bound passed): the caller hears why it was given
        // up, not that the camera was slow.
        if (rc == kErrTimeout && discard)
            return outcome;
        if (rc != kRcOk)
            return rc;
        switch (h.type) {
        case kOperationResponse: {
            Container resp;
            if (!parseResponse(payload, resp))
                return protocolError();
            if (resp.transactionId != tid) {
                if (abandoned(resp.transactionId))
                    continue;
                return protocolError();
            }
            if (response)
                *response = resp;
            if (outcome != kRcOk)
                return outcome;
            if (started && received != total && resp.code == kRcOk)
                return kErrData;  // fewer bytes than announced
            return resp.code;
        }
        case kStartData: {
            uint32_t dtid = 0;
            if (!parseStartData(payload, dtid, total))
                return protocolError();
            if (dtid != tid) {
                if (abandoned(dtid))
                    continue;
                return protocolError();
            }
            // More than the operation can ever need: nothing of it is worth reading.
            if (started || total > limit)
                return protocolError();
            started = true;
            received = 0;
            if (!dataIn || !dataIn->begin(total))
                refuse(kErrData);
            continue;
        }
        case kData:
        case kEndData: {
            uint32_t dtid = 0;
            if (!parseDataTid(payload, dtid))
                return protocolError();
            if (dtid != tid) {
                if (abandoned(dtid))
                    continue;
                return protocolError();
            }
            std::span<const uint8_t> chunk(payload.data() + 4, payload.size() - 4);
            if (!started || chunk.size() > total - received)
                return protocolError();  // more data than announced: the peer is out of step
            received += chunk.size();
            if (!discard && cancel_.exchange(false)) {
                conn_.sendCommand(buildCancel(tid));
                refuse(kErrCancel);
            }
            if (!discard) {
                if (dataIn->write(chunk))
                    earn(chunk.size());
                else
                    refuse(kErrData);
            }
            continue;
        }
        case kEvent:
        case kProbeResponse:
            continue;
        default:
            return protocolError();
        }
    }
}

}  // namespace wcam::ptp
