// Camera picture bytes (a thumbnail or quick view in a frame buffer) through the checks, the
// image layer's decoders and the 320 x 160 compose with a calibration file. The first byte picks
// the reported frame size (as sent, one short, one over the buffer) and the media type.
#include "grid/media_cell.h"

#include <mediagen/container_writer.h>
#include <mediagen/record_builder.h>

#include <platform/image/codec.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

const std::filesystem::path &configIni()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "fuzz_camera_picture_CONFIG.INI";
        mediagen::writeFile(p.string(), mediagen::calibrationIni(mediagen::buildRecord()));
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    tavrix::CameraPictureBytes bytes;
    bytes.buffer.assign(data + 1, data + size);
    const int length = static_cast<int>(bytes.buffer.size());
    switch (mode & 3) {
    case 0: bytes.frameSize = length; break;
    case 1: bytes.frameSize = length - 1; break;
    case 2: bytes.frameSize = length + 1; break;
    default: bytes.frameSize = -1; break;
    }
    const std::uint64_t type = (mode & 4) ? tavrix::MarkCameraPhoto : tavrix::MarkCameraVideo;
    if (auto picture = tavrix::cameraThumbnailFrom(bytes, type, configIni())) {
        if (picture->pixels.size() != picture->stride() * static_cast<size_t>(picture->height))
            __builtin_trap();
    }
    if (auto png = platform::decodeImage(bytes.buffer.data(), bytes.buffer.size())) {
        if (png->width > platform::kMaxImageSide || png->height > platform::kMaxImageSide)
            __builtin_trap();
    }
    return 0;
}
