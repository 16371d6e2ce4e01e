// PTP transactions over a PTP/IP connection: transaction ids, data-in into a capped sink,
// data-out, late packets of an earlier transaction discarded, and a cancel flag per client.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "ptp/ptpip_connection.h"

namespace wcam::ptp {

// Receives a data phase. `begin` sees the announced total first and refuses what does not fit,
// so nothing is ever allocated from the peer's number.
class DataSink {
public:
    virtual ~DataSink() = default;
    virtual bool begin(uint64_t total) = 0;
    virtual bool write(std::span<const uint8_t> chunk) = 0;
};

// Collects into a vector up to `cap` bytes.
class VectorSink : public DataSink {
public:
    explicit VectorSink(uint64_t cap) : cap_(cap) {}
    bool begin(uint64_t total) override;
    bool write(std::span<const uint8_t> chunk) override;
    std::vector<uint8_t> &data() { return data_; }

private:
    uint64_t cap_;
    std::vector<uint8_t> data_;
};

// Writes into a caller's buffer of fixed size.
class MemorySink : public DataSink {
public:
    MemorySink(uint8_t *buffer, size_t size) : buffer_(buffer), size_(size) {}
    bool begin(uint64_t total) override { return total <= size_; }
    bool write(std::span<const uint8_t> chunk) override;
    size_t written() const { return used_; }

private:
    uint8_t *buffer_;
    size_t size_;
    size_t used_ = 0;
};

// Writes into an open file descriptor.
class FdSink : public DataSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool begin(uint64_t) override { return true; }
    bool write(std::span<const uint8_t> chunk) override;
    uint64_t written() const { return used_; }

private:
    int fd_;
    uint64_t used_ = 0;
};

class PtpSession {
public:
    // The data phase a transaction takes when its caller names no limit. The driver's dataset
    // reads each name the cap of their own dataset (ptp_driver.h), far below this.
    static constexpr uint64_t kMaxDataset = 1024 * 1024;
    // The slowest download that still earns time beyond the transaction's deadline: each
    // kSaneRate bytes the sink keeps add one second.
    static constexpr uint64_t kSaneRate = 64u * 1024;
    // Earned time never brings a transaction past this many deadlines from its start.
    static constexpr int kMaxDeadlines = 4;

    explicit PtpSession(PtpIpConnection &connection) : conn_(connection) {}

    // Runs one transaction. Returns the camera's response code, or a transport code
    // (kErrTimeout, kErrCancel, kErrIo, kErrData). `response` receives the response parameters.
    // `limit` is the most the operation can need of a data phase (nothing without `dataIn`).
    // A data phase the sink refuses but within `limit` is read and dropped, giving kErrData with
    // the connection still usable. The whole transaction ends at the connection's deadline from
    // its start. With `earns` (a download whose size the camera stated), each kSaneRate bytes
    // the sink keeps push that end back by a second, up to kMaxDeadlines deadlines from the
    // start. Once the sink refuses the data phase or the transaction is cancelled, what is left
    // of it earns nothing and gets at most one deadline from that moment. Past the end the
    // connection is shut down and the result is kErrTimeout. A data phase announced above
    // `limit`, more data than announced, or a packet of a transaction that is neither this one
    // nor one given up on after a receive time-out end the connection as out of step (kErrData).
    uint16_t transact(uint16_t code, std::initializer_list<uint32_t> params, Container *response = nullptr,
                      DataSink *dataIn = nullptr, std::span<const uint8_t> dataOut = {},
                      uint64_t limit = kMaxDataset, bool earns = false);

    uint16_t openSession(uint32_t sessionId = 1);
    uint16_t closeSession();

    // Per-client cancel: ends a running data-in phase at its next data packet (what follows is
    // drained within one deadline, as for a refused phase).
    void cancel() { cancel_ = true; }
    void clearCancel() { cancel_ = false; }

private:
    // A transaction whose late answers may still come: it ended on a receive time-out with the
    // connection in step.
    bool abandoned(uint32_t tid) const;
    void abandon(uint32_t tid);
    // Ends a transaction whose peer is out of step.
    uint16_t protocolError();

    static constexpr size_t kAbandonedKept = 8;
    PtpIpConnection &conn_;
    uint32_t nextTid_ = 1;
    uint32_t abandoned_[kAbandonedKept] = {};
    size_t abandonedCount_ = 0;
    std::atomic<bool> cancel_{false};
};

}  // namespace wcam::ptp
