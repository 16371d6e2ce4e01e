// MediaVideoFormat: the internal record of a running stream's video format. Its two codec data
// areas are arrays inside the record, so plain copies are correct.
#pragma once

#include <cstdint>
#include <string>

namespace wcam {

class MediaVideoFormat {
public:
    static constexpr int kCsdCapacity = 255;

    MediaVideoFormat();

    void setCodecName(const std::string &name) { codecName_ = name; }
    void setMediumName(const std::string &name) { mediumName_ = name; }
    const std::string &getCodecName() const { return codecName_; }
    const std::string &getMediumName() const { return mediumName_; }
    int getCodec() const { return codec_; }
    void setCodec(int v) { codec_ = v; }
    int getWidth() const { return width_; }
    void setWidth(int v) { width_ = v; }
    int getHeight() const { return height_; }
    void setHeight(int v) { height_ = v; }
    int getFps() const { return fps_; }
    void setFps(int v) { fps_ = v; }
    int getCsd0Size() const { return csd0Size_; }
    int getCsd1Size() const { return csd1Size_; }
    const uint8_t *getCsd0() const { return csd0_; }
    const uint8_t *getCsd1() const { return csd1_; }

    /// Copies `len` bytes: 0; WCAM_ERR_BUFFER_TOO_SMALL for len >= 256 or len < 0;
    /// WCAM_ERR_INVALID_ARGUMENT for null data with len > 0. Nothing changes on failure.
    int setCsd0(const uint8_t *data, int len);
    int setCsd1(const uint8_t *data, int len);

private:
    std::string codecName_;
    std::string mediumName_;
    int32_t codec_ = 144;
    int32_t width_ = -1;
    int32_t height_ = -1;
    int32_t fps_ = 30;
    int32_t csd0Size_ = 0;
    uint8_t csd0_[kCsdCapacity] = {};
    int32_t csd1Size_ = 0;
    uint8_t csd1_[kCsdCapacity] = {};
};

}  // namespace wcam
