// Sequence-order delivery of RTP packets.
#include "rtp_reorder.h"

#include <iterator>

namespace wcam::rtsp {

void RtpReorderBuffer::reset()
{
    started_ = false;
    delivered_ = false;
    gap_ = false;
    held_.clear();
}

void RtpReorderBuffer::startAt(uint16_t seq)
{
    for (auto it = held_.begin(); it != held_.end();)
        it = seqDistance(seq, it->first) < 0 ? held_.erase(it) : std::next(it);
    if (!started_) {
        started_ = true;
        delivered_ = true;
        gap_ = false;
        next_ = seq;
        return;
    }
    if (seqDistance(next_, seq) > 0) {
        next_ = seq;
        gap_ = true;
        delivered_ = true;
    }
}

void RtpReorderBuffer::push(Packet packet, const Deliver &deliver)
{
    if (!started_) {
        started_ = true;
        delivered_ = false;
        next_ = packet.seq;
    }
    int d = seqDistance(next_, packet.seq);
    if (!delivered_) {
        // Until the first delivery the start may still move back: the first packet to arrive
        // need not be the first one sent.
        if (d < 0 && -d <= int(window_))
            next_ = packet.seq;
        if (d >= -int(window_) && d <= int(window_))
            held_.emplace(packet.seq, std::move(packet));
        if (held_.size() >= 2) {
            delivered_ = true;
            drain(deliver);
            while (held_.size() > window_)
                skipToFirstHeld(deliver);
        }
        return;
    }
    if (d < 0) {
        if (d < -int(window_) * 4 && held_.empty()) {
            // A jump far back: the sender restarted its numbering. What follows does not
            // continue what came before, so it carries the gap mark.
            next_ = packet.seq;
            gap_ = true;
            d = 0;
        } else {
            return;  // late or duplicate
        }
    }
    if (d > 3000) {
        // A jump far ahead: the sender restarted; start again from here.
        flushAll(deliver);
        next_ = packet.seq;
        gap_ = true;
        d = 0;
    }
    if (d == 0) {
        bool gap = gap_;
        gap_ = false;
        next_ = uint16_t(next_ + 1);
        deliver(packet, gap);
        drain(deliver);
        return;
    }
    held_.emplace(packet.seq, std::move(packet));
    while (held_.size() > window_)
        skipToFirstHeld(deliver);
}

bool RtpReorderBuffer::takeInOrder(uint16_t seq, bool *gapBefore)
{
    if (!started_ || !delivered_ || !held_.empty() || seq != next_)
        return false;
    *gapBefore = gap_;
    gap_ = false;
    next_ = uint16_t(next_ + 1);
    return true;
}

void RtpReorderBuffer::drain(const Deliver &deliver)
{
    delivered_ = true;
    for (;;) {
        auto it = held_.find(next_);
        if (it == held_.end())
            return;
        Packet p = std::move(it->second);
        held_.erase(it);
        bool gap = gap_;
        gap_ = false;
        next_ = uint16_t(next_ + 1);
        deliver(p, gap);
    }
}

void RtpReorderBuffer::skipToFirstHeld(const Deliver &deliver)
{
    if (held_.empty())
        return;
    if (!delivered_ && held_.count(next_)) {
        drain(deliver);
        return;
    }
    // The held packet nearest ahead of next_ in sequence space.
    uint16_t best = 0;
    int bestD = 1 << 20;
    for (const auto &[seq, p] : held_) {
        int d = seqDistance(next_, seq);
        if (d > 0 && d < bestD) {
            bestD = d;
            best = seq;
        }
    }
    if (bestD == 1 << 20) {
        held_.clear();
        return;
    }
    next_ = best;
    gap_ = true;
    drain(deliver);
}

void RtpReorderBuffer::flushStale(std::chrono::steady_clock::time_point now, const Deliver &deliver)
{
    for (;;) {
        bool stale = false;
        for (const auto &[seq, p] : held_)
            if (now - p.arrival > maxHold_)
                stale = true;
        if (!stale)
            return;
        skipToFirstHeld(deliver);
    }
}

void RtpReorderBuffer::flushAll(const Deliver &deliver)
{
    while (!held_.empty())
        skipToFirstHeld(deliver);
}

}  // namespace wcam::rtsp
