// The dual-fisheye photos the benchmarks work on: mediagen's pattern seen through a calibration's
// two lenses, encoded 4:2:0 by the project's own encoder (the same kind of file a camera takes).
#pragma once

#include <mediagen/container_writer.h>
#include <mediagen/fisheye_renderer.h>
#include <pano/jpgcodec.h>
#include <pano/warp_map.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace benchphoto {

// The photo's JPEG at `quality`, without Exif; empty when it cannot be made. The encoder writes to a
// file: `scratch` is that file, removed afterwards.
inline mediagen::Bytes encodeFisheyeJpeg(const PanoCalibration &calibration, int w, int h, int32_t quality,
                                         const std::string &scratch)
{
    const mediagen::Bytes yuv = mediagen::renderDualFisheye(calibration, w, h, PANO_PIXEL_YUV420);
    if (yuv.size() < size_t(w) * size_t(h) * 3 / 2)
        return {};
    FILE *f = std::fopen(scratch.c_str(), "wb");
    JpgCodecEncodeStream stream{};
    stream.output = f;
    stream.width = w;
    stream.height = h;
    stream.inputFormat = JPGCODEC_IN_YUV420P;
    JpgCodecEncoder *e = nullptr;
    if (!f || jpgcodec_encoder_create(&e, &stream) != 0) {
        if (f)
            std::fclose(f);
        return {};
    }
    jpgcodec_encoder_set_param(e, JPGCODEC_ENC_QUALITY, &quality, 4);
    const size_t ys = size_t(w) * size_t(h);
    uint8_t *base = const_cast<uint8_t *>(yuv.data());
    JpgCodecPlanes planes{{base, base + ys, base + ys + ys / 4}};
    const int32_t strides[3] = {w, w / 2, w / 2};
    jpgcodec_encoder_write_rows(e, &planes, strides, 0, h);
    jpgcodec_encoder_finish(e);
    jpgcodec_encoder_destroy(e);
    std::fclose(f);
    const auto jpeg = mediagen::readFile(scratch);
    std::filesystem::remove(scratch);
    return jpeg ? *jpeg : mediagen::Bytes{};
}

}  // namespace benchphoto
