// MediaVideoFormat setters; lengths are checked both ways before anything is copied.
#include "media_video_format.h"

#include <wcam/wcam_error.h>

#include <cstring>

namespace wcam {

namespace {

// Length is checked before data, so a bad length fails even with null data; a zero length with
// null data is accepted and just empties the area. The size is written only after the copy.
int copyCsd(uint8_t *dst, int32_t *size, const uint8_t *data, int len)
{
    if (len < 0 || len > MediaVideoFormat::kCsdCapacity)
        return WCAM_ERR_BUFFER_TOO_SMALL;
    if (data == nullptr && len > 0)
        return WCAM_ERR_INVALID_ARGUMENT;
    if (len > 0)
        std::memcpy(dst, data, size_t(len));
    *size = len;
    return WCAM_OK;
}

}  // namespace

MediaVideoFormat::MediaVideoFormat() = default;

int MediaVideoFormat::setCsd0(const uint8_t *data, int len) { return copyCsd(csd0_, &csd0Size_, data, len); }
int MediaVideoFormat::setCsd1(const uint8_t *data, int len) { return copyCsd(csd1_, &csd1Size_, data, len); }

}  // namespace wcam
