// FrameRing: the bytes of one stream's queued frames in a single ring buffer, with a list of
// pieces (a frame that does not fit before the buffer end is split in two pieces). A frame that
// arrives in parts (an H.264 unit in fragments) is assembled in place: opened at the write
// position, appended to, and committed as one frame or dropped. Not locked: the frame queue
// touches a ring only under that stream's lock.
#pragma once

#include "rtsp/page_buffer.h"

#include <cstdint>
#include <deque>
#include <memory>

#include "lent_frame.h"

namespace wcam {

class FrameRing {
public:
    /// Smallest ring allocated, whatever the budget asked for.
    static constexpr int64_t kMinSize = 1 << 20;

    FrameRing() = default;
    FrameRing(const FrameRing &) = delete;
    FrameRing &operator=(const FrameRing &) = delete;

    /// Allocates max(requestedSize, kMinSize) bytes; 0, or -1 when out of memory.
    int init(int64_t requestedSize);
    /// Copies a frame in. 0; -5 when the unread frames leave no room for it (nothing is
    /// overwritten), or for a negative length or a ring without a buffer. An open frame is
    /// dropped first.
    int put(const uint8_t *data, int64_t length, int codec, double npt);
    /// As put, for a frame in two parts (a prefix made in front of received bytes): stored as
    /// one frame of headLength + bodyLength bytes, each byte copied once.
    int put(const uint8_t *head, int64_t headLength, const uint8_t *body, int64_t bodyLength, int codec, double npt);
    /// Opens a frame at the write position (dropping one already open). 0; -5 without a buffer.
    int open();
    /// Copies bytes to the end of the open frame. 0; -5 when none is open, for a negative length,
    /// or when the unread (and lent) frames leave no room: the open frame is then dropped, so a
    /// frame never lies half in the ring.
    int append(const uint8_t *data, int64_t length);
    /// Stores the open frame as put would have stored its bytes. 0; -5 when none is open.
    int commit(int codec, double npt);
    /// Drops the open frame, if any: its bytes are free again.
    void abort();
    bool isOpen() const { return open_; }
    int64_t openLength() const { return openLength_; }
    /// The open frame's bytes: one part, or two when they continue at the buffer start.
    void openParts(const uint8_t **first, int64_t *firstLength, const uint8_t **second,
                   int64_t *secondLength) const;
    /// Takes the oldest frame out, joined when it was split: 0 with length, codec and npt of the
    /// frame (a split frame reports its second piece's codec and npt); -5 when empty; -6 when it
    /// is larger than `capacity`: the frame is removed all the same, and length, codec and npt
    /// then describe the lost frame so that its budget can be given back.
    int get(uint8_t *dst, int64_t capacity, int64_t *length, int *codec, double *npt);
    /// As get, the frame lent instead of copied (in two parts when it was split at the buffer
    /// end): it leaves the ring's frames and used bytes at once, but no put writes over its bytes
    /// until giveBack. 0; -5 when empty or a frame is already lent.
    int lend(LentFrame *out);
    /// Ends the lending: the frame's bytes may be written again.
    void giveBack();
    bool lending() const { return lent_; }
    /// The oldest frame's length and codec without taking it out; false when empty.
    bool peek(int64_t *length, int *codec) const;
    /// The newest frame is the stream's last, which lasts to `end` (the range's end): it keeps its
    /// own npt, while the time the stream is cached to (getStatus's newest, takenUntil once it is
    /// taken out) becomes `end`. 0, or -5 when empty.
    int markStreamEnd(double end);
    /// The time the frame last taken out (get or lend, delivered or lost) takes the stream to: its
    /// npt, or the stream's end for its last frame.
    double takenUntil() const { return takenUntil_; }
    /// dropMode: removes pieces from the oldest end while their npt is below `time`; otherwise
    /// only the oldest piece is looked at and removed when it lies before `time`. A frame is
    /// removed with all its pieces, so no half frame is left behind.
    /// Returns the bytes and the number of frames removed.
    void dropBefore(bool dropMode, double time, int64_t *bytesRemoved = nullptr, int64_t *framesRemoved = nullptr);
    /// Bytes held, npt of the oldest piece and time the newest lasts to (its npt, or the stream's
    /// end after markStreamEnd); all 0 when empty.
    void getStatus(int64_t *bytes, double *oldestNpt, double *newestNpt) const;
    /// Removes every piece; the write position stays (a lent frame and an open one stay as they
    /// are).
    void clear();

    int64_t size() const { return size_; }
    int64_t usedBytes() const { return used_; }
    int64_t frameCount() const { return frames_; }
    bool empty() const { return pieces_.empty(); }
    /// Offset of the next write from the buffer start (tests).
    int64_t writeOffset() const { return write_; }
    /// Number of pieces (tests).
    size_t pieceCount() const { return pieces_.size(); }

private:
    struct Piece {
        bool last;     // ends a frame
        double npt;
        double until;  // the time the frame takes the stream to: npt, or the end for the last one
        int codec;
        int64_t start;  // offsets into buffer_
        int64_t end;
    };
    // Removes the oldest frame (one or two pieces); its bytes.
    int64_t popFrame();
    // Copies `length` bytes to offset `at`, continuing at the buffer start past its end.
    void copyIn(int64_t at, const uint8_t *data, int64_t length);
    // Adds the frame of `length` bytes written at write_ to the pieces.
    void store(int64_t length, int codec, double npt);

    PageBuffer buffer_;
    int64_t size_ = 0;
    int64_t write_ = 0;   // offset of the next write
    int64_t used_ = 0;    // bytes in pieces_
    // Bytes no put may write over: from the oldest byte still read (a lent frame's first, else the
    // oldest piece's) up to write_. Equal to used_ while nothing is lent; more while a frame is
    // lent, by its bytes and by those of frames removed behind it (they are free at giveBack).
    int64_t reserved_ = 0;
    bool lent_ = false;
    int64_t frames_ = 0;  // pieces with last set
    // The open frame: openLength_ bytes from write_ on (from the buffer start when write_ is at
    // its end), in the free bytes after reserved_; no piece names them until commit.
    bool open_ = false;
    int64_t openLength_ = 0;
    std::deque<Piece> pieces_;  // oldest first
    double takenUntil_ = 0;
};

}  // namespace wcam
