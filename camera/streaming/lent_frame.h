// LentFrame: a frame lent out of a stream's storage instead of copied, as the frame ring lends
// it and the frame queue hands it on: its bytes in one part, or two when the storage holds it
// across its end (the second part continues the first). Lengths are the storage's own (64-bit);
// whoever narrows them checks them first (wellFormed).
#pragma once

#include <cstdint>

namespace wcam {

struct LentFrame {
    const uint8_t *part[2] = {nullptr, nullptr};
    int64_t partLength[2] = {0, 0};
    int64_t length = 0;
    int codec = 0;
    double npt = 0;

    /// The parts hold the frame: lengths not negative, adding up to `length` (at most `limit`),
    /// a part with bytes where its length is not 0.
    bool wellFormed(int64_t limit) const
    {
        return partLength[0] >= 0 && partLength[1] >= 0 && length >= 0 && length <= limit &&
               partLength[0] <= length && partLength[1] == length - partLength[0] &&
               (partLength[0] == 0 || part[0]) && (partLength[1] == 0 || part[1]);
    }
};

}  // namespace wcam
