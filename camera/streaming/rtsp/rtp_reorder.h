// Puts RTP packets back into sequence order within a small window. Sequence numbers wrap at
// 65536; a packet older than the next expected one is a late duplicate and is dropped. When the
// window is full the gap is given up and delivery goes on with a loss mark.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace wcam::rtsp {

class RtpReorderBuffer {
public:
    struct Packet {
        uint16_t seq = 0;
        std::vector<uint8_t> bytes;
        std::chrono::steady_clock::time_point arrival;
    };
    /// Called in sequence order; `gapBefore` is true when packets before it were given up.
    using Deliver = std::function<void(Packet &packet, bool gapBefore)>;

    explicit RtpReorderBuffer(size_t window = 32,
                              std::chrono::milliseconds maxHold = std::chrono::milliseconds(100))
        : window_(window), maxHold_(maxHold) {}

    void push(Packet packet, const Deliver &deliver);
    /// The common case without a copy: true when `seq` is the next packet and nothing is held,
    /// so the caller hands it on at once (`gapBefore` as push() would give it); the buffer then
    /// counts it as delivered. False: the packet goes through push().
    bool takeInOrder(uint16_t seq, bool *gapBefore);
    /// Gives up gaps whose oldest held packet waited longer than maxHold.
    void flushStale(std::chrono::steady_clock::time_point now, const Deliver &deliver);
    /// Delivers everything held, in order.
    void flushAll(const Deliver &deliver);
    void reset();
    /// A new play starts at `seq`: held packets before it are dropped, and delivery that had
    /// not reached it goes on from there with a loss mark (what was open belongs to the old play).
    void startAt(uint16_t seq);
    size_t held() const { return held_.size(); }

private:
    void drain(const Deliver &deliver);
    void skipToFirstHeld(const Deliver &deliver);

    size_t window_;
    std::chrono::milliseconds maxHold_;
    bool started_ = false;
    uint16_t next_ = 0;
    bool gap_ = false;
    bool delivered_ = false;
    std::map<uint16_t, Packet> held_;  // keyed by distance-independent seq; see drain()
};

/// Signed distance b - a in sequence space.
inline int16_t seqDistance(uint16_t a, uint16_t b) { return int16_t(uint16_t(b - a)); }

}  // namespace wcam::rtsp
