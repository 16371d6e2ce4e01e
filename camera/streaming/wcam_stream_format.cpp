// WcamVideoFormat: packed-word decoding, deep copies and the codec-specific data.
#include <wcam/wcam_stream_format.h>

#include <cstring>

#include <wcam/wcam_error.h>

namespace {

// Each format owns two zero-filled areas of fixed size kCsdCapacity for the codec-specific data,
// so assignment and setCsd copy into them in place and never allocate again.
std::unique_ptr<uint8_t[]> zeroedCsd()
{
    return std::make_unique<uint8_t[]>(WcamVideoFormat::kCsdCapacity); // value-initialised: zero
}

} // namespace

WcamVideoFormat::WcamVideoFormat() : csd0_(zeroedCsd()), csd1_(zeroedCsd()) {}

// Bit 31 picks MJPEG over H264, bits 19–30 give the width (0–4095), bits 8–18 the height (0–2047)
// and the low byte the bitrate in steps of 100000. Example: 0x3C04380A decodes to H264, 1920 wide,
// 1080 high, 10 × 100000 = 1000000.
WcamVideoFormat::WcamVideoFormat(unsigned int packed) : WcamVideoFormat()
{
    codec_ = (packed & 0x80000000u) ? kCodecMjpeg : kCodecH264;
    videoW_ = static_cast<int32_t>((packed >> 19) & 0xFFFu);
    videoH_ = static_cast<int32_t>((packed >> 8) & 0x7FFu);
    bitrate_ = (packed & 0xFFu) * 100000u;
}

// Delegating to the default constructor first gives this object its own two areas, which the
// assignment then fills.
WcamVideoFormat::WcamVideoFormat(const WcamVideoFormat &other) : WcamVideoFormat()
{
    *this = other;
}

WcamVideoFormat &WcamVideoFormat::operator=(const WcamVideoFormat &other)
{
    // Without this check the memsets below would wipe the source's data before it is copied.
    if (this == &other)
        return *this;
    mineType_ = other.mineType_;
    codec_ = other.codec_;
    videoW_ = other.videoW_;
    videoH_ = other.videoH_;
    bitrate_ = other.bitrate_;
    durationUs_ = other.durationUs_;
    maxInputSize_ = other.maxInputSize_;
    fps_ = other.fps_;
    // Both areas and sizes are cleared first, so a source with no data leaves none behind and the
    // bytes past a shorter source's size are zero.
    std::memset(csd0_.get(), 0, kCsdCapacity);
    std::memset(csd1_.get(), 0, kCsdCapacity);
    csd0Size_ = 0;
    csd1Size_ = 0;
    if (other.csd0Size_ > 0) {
        std::memcpy(csd0_.get(), other.csd0_.get(), static_cast<size_t>(other.csd0Size_));
        csd0Size_ = other.csd0Size_;
    }
    if (other.csd1Size_ > 0) {
        std::memcpy(csd1_.get(), other.csd1_.get(), static_cast<size_t>(other.csd1Size_));
        csd1Size_ = other.csd1Size_;
    }
    return *this;
}

WcamVideoFormat::~WcamVideoFormat() = default;

namespace {

// Rejects a negative length, one above kCsdCapacity, or a null pointer with a positive length, and
// leaves area and size untouched then. A length of 0 sets the size to 0 but leaves the old bytes
// in place.
int setCsd(uint8_t *area, int32_t &size, const uint8_t *data, int len)
{
    if (len < 0 || len > WcamVideoFormat::kCsdCapacity || (len > 0 && !data))
        return WCAM_ERR_BUFFER_TOO_SMALL;
    if (len > 0)
        std::memcpy(area, data, static_cast<size_t>(len));
    size = len;
    return WCAM_OK;
}

} // namespace

int WcamVideoFormat::setCsd_0(const uint8_t *data, int len)
{
    return setCsd(csd0_.get(), csd0Size_, data, len);
}

int WcamVideoFormat::setCsd_1(const uint8_t *data, int len)
{
    return setCsd(csd1_.get(), csd1Size_, data, len);
}
