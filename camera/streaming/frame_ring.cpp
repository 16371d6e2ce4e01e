// FrameRing: one allocation per stream, frames copied in once and out once (or lent out).
#include "frame_ring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace wcam {

int FrameRing::init(int64_t requestedSize)
{
    // A budget below kMinSize still gets a kMinSize ring, so init never allocates less than 1 <<
    // 20 bytes.
    int64_t size = std::max(requestedSize, kMinSize);
    buffer_ = makePageBuffer(static_cast<size_t>(size));
    // On failure size_ is set to 0 and buffer_ stays empty, so later put and open calls return -5
    // through their !buffer_ checks.
    if (!buffer_) {
        size_ = 0;
        return -1;
    }
    // Every cursor and the piece list are reset, so a ring initialised again starts empty, with
    // nothing lent or open.
    size_ = size;
    write_ = 0;
    used_ = 0;
    reserved_ = 0;
    lent_ = false;
    frames_ = 0;
    open_ = false;
    openLength_ = 0;
    pieces_.clear();
    return 0;
}

int FrameRing::put(const uint8_t *data, int64_t length, int codec, double npt)
{
    // A single-part frame is the two-part form with an empty body.
    return put(data, length, nullptr, 0, codec, npt);
}

void FrameRing::copyIn(int64_t at, const uint8_t *data, int64_t length)
{
    if (length <= 0)
        return;
    // Bytes up to the buffer end go first and the rest continues at offset 0: with size_ 100, at
    // 90 and length 25, 10 bytes land at 90..99 and 15 at 0..14.
    const int64_t first = std::min(length, size_ - at);
    std::memcpy(buffer_.get() + at, data, static_cast<size_t>(first));
    if (length > first)
        std::memcpy(buffer_.get(), data + first, static_cast<size_t>(length - first));
}

int FrameRing::put(const uint8_t *head, int64_t headLength, const uint8_t *body, int64_t bodyLength, int codec,
                   double npt)
{
    // The unread (and lent) frames occupy reserved_ bytes ending at write_; a frame that needs
    // more than the rest would overwrite them.
    abort();
    // Each part is checked against the free space on its own, so headLength + bodyLength cannot
    // exceed size_ - reserved_. A null pointer is accepted only for an empty part.
    if (!buffer_ || headLength < 0 || bodyLength < 0 || headLength > size_ - reserved_ ||
        bodyLength > size_ - reserved_ - headLength || (headLength > 0 && !head) || (bodyLength > 0 && !body))
        return -5;
    const int64_t length = headLength + bodyLength;
    // write_ equals size_ after a frame that ended exactly at the buffer end. Without this reset,
    // store would record an empty piece [size_, size_) in front of the frame.
    if (write_ == size_)
        write_ = 0;
    copyIn(write_, head, headLength);
    // The body starts right after the head, taken modulo size_ when the head reached the buffer
    // end.
    copyIn((write_ + headLength) % size_, body, bodyLength);
    // Pieces are recorded only after both copies, so no piece ever names bytes that are not yet
    // written.
    store(length, codec, npt);
    return 0;
}

void FrameRing::store(int64_t length, int codec, double npt)
{
    // A frame that does not fit before the buffer end becomes two pieces, and only the second is
    // marked last. With size_ 100, write_ 90 and length 25, the pieces are [90,100) and [0,15),
    // and write_ becomes 15.
    const int64_t room = size_ - write_;
    if (room >= length) {
        pieces_.push_back({true, npt, npt, codec, write_, write_ + length});
        write_ += length;
    } else {
        pieces_.push_back({false, npt, npt, codec, write_, size_});
        pieces_.push_back({true, npt, npt, codec, 0, length - room});
        write_ = length - room;
    }
    // used_ and reserved_ grow together; they differ only after popFrame runs during a lending.
    used_ += length;
    reserved_ += length;
    ++frames_;
}

int FrameRing::open()
{
    // Reopening drops the previous open frame's bytes without storing them.
    abort();
    if (!buffer_)
        return -5;
    // This is the same wrap as in put, so openParts, append and commit see the open frame start at
    // an offset below size_.
    if (write_ == size_)
        write_ = 0;
    open_ = true;
    return 0;
}

int FrameRing::append(const uint8_t *data, int64_t length)
{
    if (!open_)
        return -5;
    // The room left is the free space minus what the open frame already holds. An append that does
    // not fit drops the whole open frame, so a later commit returns -5.
    if (length < 0 || (length > 0 && !data) || length > size_ - reserved_ - openLength_) {
        abort();
        return -5;
    }
    // New bytes go after those already appended, wrapping at the buffer end.
    copyIn((write_ + openLength_) % size_, data, length);
    openLength_ += length;
    return 0;
}

int FrameRing::commit(int codec, double npt)
{
    if (!open_)
        return -5;
    // The open frame's bytes already lie at write_, so store only records pieces and nothing is
    // copied again.
    const int64_t length = openLength_;
    open_ = false;
    openLength_ = 0;
    store(length, codec, npt);
    return 0;
}

void FrameRing::abort()
{
    open_ = false;
    openLength_ = 0;
}

void FrameRing::openParts(const uint8_t **first, int64_t *firstLength, const uint8_t **second,
                          int64_t *secondLength) const
{
    // The first part runs from write_ to at most the buffer end, and the rest comes from offset 0.
    // With size_ 100, write_ 90 and openLength_ 25, the parts are 10 bytes at 90 and 15 at 0. When
    // nothing is open, both are null and empty.
    const int64_t firstLen = open_ ? std::min(openLength_, size_ - write_) : 0;
    *first = open_ ? buffer_.get() + write_ : nullptr;
    *firstLength = firstLen;
    *second = open_ && openLength_ > firstLen ? buffer_.get() : nullptr;
    *secondLength = open_ ? openLength_ - firstLen : 0;
}

int64_t FrameRing::popFrame()
{
    int64_t bytes = 0;
    while (!pieces_.empty()) {
        // Pieces are popped up to the one marked last, so a split frame loses both pieces and the
        // byte count covers both.
        Piece p = pieces_.front();
        pieces_.pop_front();
        bytes += p.end - p.start;
        if (p.last)
            break;
    }
    used_ -= bytes;
    // Behind a lent frame the bytes stay reserved: a put writes on from write_ and would reach
    // the lent frame before it reached them.
    if (!lent_)
        reserved_ -= bytes;
    --frames_;
    return bytes;
}

bool FrameRing::peek(int64_t *length, int *codec) const
{
    if (pieces_.empty())
        return false;
    // This sums the oldest frame's pieces and takes the codec of its last piece, matching what get
    // reports for a split frame.
    int64_t total = 0;
    int c = 0;
    for (const Piece &p : pieces_) {
        total += p.end - p.start;
        c = p.codec;
        if (p.last)
            break;
    }
    if (length)
        *length = total;
    if (codec)
        *codec = c;
    return true;
}

int FrameRing::get(uint8_t *dst, int64_t capacity, int64_t *length, int *codec, double *npt)
{
    if (pieces_.empty())
        return -5;
    // A frame is one piece, or two when it was split at the buffer end; the second names it.
    const Piece &first = pieces_.front();
    const Piece *second = (!first.last && pieces_.size() > 1) ? &pieces_[1] : nullptr;
    int64_t firstLen = first.end - first.start;
    int64_t total = firstLen + (second ? second->end - second->start : 0);
    const Piece &named = second ? *second : first;
    if (length)
        *length = total;
    if (codec)
        *codec = named.codec;
    if (npt)
        *npt = named.npt;
    // takenUntil_ is set before the capacity check, so a frame lost with -6 still moves it.
    takenUntil_ = named.until;
    // An oversized frame, or a null dst for a non-empty frame, is removed unread. Length, codec
    // and npt were already written, so the caller can account for it.
    if (total > capacity || (total > 0 && !dst)) {
        popFrame();
        return -6;
    }
    if (firstLen > 0)
        std::memcpy(dst, buffer_.get() + first.start, static_cast<size_t>(firstLen));
    // The second piece is copied right after the first, so dst receives the frame joined.
    if (second && total > firstLen)
        std::memcpy(dst + firstLen, buffer_.get() + second->start, static_cast<size_t>(total - firstLen));
    popFrame();
    return 0;
}

int FrameRing::lend(LentFrame *out)
{
    if (pieces_.empty() || lent_ || !out)
        return -5;
    const Piece &first = pieces_.front();
    const Piece *second = (!first.last && pieces_.size() > 1) ? &pieces_[1] : nullptr;
    const Piece &named = second ? *second : first;
    *out = LentFrame();
    out->part[0] = buffer_.get() + first.start;
    out->partLength[0] = first.end - first.start;
    if (second) {
        out->part[1] = buffer_.get() + second->start;
        out->partLength[1] = second->end - second->start;
    }
    out->length = out->partLength[0] + out->partLength[1];
    out->codec = named.codec;
    out->npt = named.npt;
    takenUntil_ = named.until;
    lent_ = true;  // before the pop: the frame's bytes stay reserved
    popFrame();
    return 0;
}

void FrameRing::giveBack()
{
    if (!lent_)
        return;
    // Every reserved byte beyond used_ belongs to the lent frame or to frames popped behind it.
    // For example, with 40 bytes lent, 30 popped afterwards and 50 still queued, reserved_ goes
    // from 120 to 50.
    lent_ = false;
    // The pieces left run without a gap up to write_ (pieces go from the oldest end, or all).
    reserved_ = used_;
}

int FrameRing::markStreamEnd(double end)
{
    if (pieces_.empty())
        return -5;
    // Only until changes, on the newest piece, which ends the newest frame. dropBefore still
    // compares that frame's npt.
    pieces_.back().until = end;
    return 0;
}

void FrameRing::dropBefore(bool dropMode, double time, int64_t *bytesRemoved, int64_t *framesRemoved)
{
    int64_t bytes = 0, frames = 0;
    // The test looks at the oldest piece's npt, which for a split frame is its first piece;
    // popFrame then removes the whole frame.
    while (!pieces_.empty() && pieces_.front().npt < time) {
        bytes += popFrame();
        ++frames;
        if (!dropMode)
            break;
    }
    if (bytesRemoved)
        *bytesRemoved = bytes;
    if (framesRemoved)
        *framesRemoved = frames;
}

void FrameRing::getStatus(int64_t *bytes, double *oldestNpt, double *newestNpt) const
{
    if (bytes)
        *bytes = used_;
    // oldest comes from the oldest piece's npt and newest from the newest piece's until, which
    // differ only after markStreamEnd.
    if (oldestNpt)
        *oldestNpt = pieces_.empty() ? 0 : pieces_.front().npt;
    if (newestNpt)
        *newestNpt = pieces_.empty() ? 0 : pieces_.back().until;
}

void FrameRing::clear()
{
    pieces_.clear();
    used_ = 0;
    // While lending, reserved_ is kept because the lent frame's bytes are still in use; giveBack
    // later lowers it to used_, here 0.
    if (!lent_)
        reserved_ = 0;
    frames_ = 0;
}

}  // namespace wcam
