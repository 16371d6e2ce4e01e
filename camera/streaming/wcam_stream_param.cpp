// Stream parameters: the preview stream path with sizes rounded up to multiples of 8.
#include <wcam/wcam_stream_param.h>

namespace {

// (v + 7) / 8 * 8 on the signed value, computed wide so no value can overflow.
int32_t roundUp8(uint32_t stored)
{
    int64_t v = static_cast<int32_t>(stored);
    return static_cast<int32_t>((v + 7) / 8 * 8);
}

// Rounds the record's size, writes it back and returns "W=<w>&H=<h>".
std::string roundedSize(StreamSize &size)
{
    int32_t w = roundUp8(size.getWidth());
    int32_t h = roundUp8(size.getHeight());
    size.setWidth(static_cast<uint32_t>(w));
    size.setHeight(static_cast<uint32_t>(h));
    return "W=" + std::to_string(w) + "&H=" + std::to_string(h);
}

} // namespace

WcamH264StreamParam::WcamH264StreamParam(int width, int height, int bitrate)
    : bitrate_(bitrate), size_(std::make_unique<StreamSize>(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
{
}

std::string WcamH264StreamParam::getURL()
{
    return "/H264?" + roundedSize(*size_) + "&BR=" + std::to_string(bitrate_);
}

WcamMJPGStreamParam::WcamMJPGStreamParam(int width, int height, int bitrate, int quality)
    : quality_(quality),
      bitrate_(bitrate),
      size_(std::make_unique<StreamSize>(static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
{
}

std::string WcamMJPGStreamParam::getURL()
{
    return "/MJPG?" + roundedSize(*size_) + "&Q=" + std::to_string(quality_) + "&BR=" + std::to_string(bitrate_);
}

int WcamMJPGStreamParam::getWidth()
{
    return static_cast<int32_t>(size_->getWidth());
}

int WcamMJPGStreamParam::getHeight()
{
    return static_cast<int32_t>(size_->getHeight());
}
