// Band placement limited to a range of output rows, for the banded warp apply (internal).
#pragma once

#include <cstdint>

namespace pano {

// Writes the band rows that fall in frame rows [firstRow, endRow) (chroma rows by their first luma
// row). `format` 0 is YUV 4:2:0, anything else 4-byte pixels.
void delightBandRows(uint8_t *frame, const uint8_t *band, int format, int width, int height,
                     int bandHeight, int rotation, int firstRow, int endRow);

}  // namespace pano
