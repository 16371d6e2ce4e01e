// WcamAudioFormat and WcamVideoFormat: the formats of a running stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

/// Audio format: codec (144 unknown), frequency in Hz, channels, bits per sample.
class WcamAudioFormat {
public:
    WcamAudioFormat() = default;
    WcamAudioFormat(const WcamAudioFormat &) = default;
    WcamAudioFormat &operator=(const WcamAudioFormat &) = default;

    int getCodec() const { return codec; }
    void setCodec(int v) { codec = v; }
    int getFrequency() const { return frequency; }
    void setFrequency(int v) { frequency = v; }
    int getNChannels() const { return nChannels; }
    void setNChannels(int v) { nChannels = v; }
    int getSampleBits() const { return sampleBits; }
    void setSampleBits(int v) { sampleBits = v; }

    int32_t codec = 144;
    int32_t frequency = 0;
    int32_t nChannels = 0;
    int32_t sampleBits = 0;
};

/// Video format. Each object owns two codec-specific data areas of exactly kCsdCapacity bytes
/// (for H.264: start code + SPS, start code + PPS); copies are deep and never share an area.
class WcamVideoFormat {
public:
    static constexpr int kCsdCapacity = 255;
    static constexpr int kCodecH264 = 41;
    static constexpr int kCodecMjpeg = 64;

    WcamVideoFormat();
    /// From the camera's packed streaming word: bit 31 MJPEG (else H.264), bits 19-30 width,
    /// bits 8-18 height, bits 0-7 bitrate in units of 100000.
    explicit WcamVideoFormat(unsigned int packed);
    WcamVideoFormat(const WcamVideoFormat &other);
    WcamVideoFormat &operator=(const WcamVideoFormat &other);
    ~WcamVideoFormat();

    std::string getMineType() const { return mineType_; }
    void setMineType(const std::string &type) { mineType_ = type; }
    int getCodec() const { return codec_; }
    void setCodec(int v) { codec_ = v; }
    int getVideoW() const { return videoW_; }
    void setVideoW(int v) { videoW_ = v; }
    int getVideoH() const { return videoH_; }
    void setVideoH(int v) { videoH_ = v; }
    unsigned getBitrate() const { return bitrate_; }
    void setBitrate(unsigned v) { bitrate_ = v; }
    int getDurationUs() const { return durationUs_; }
    int getMaxInputSize() const { return maxInputSize_; }
    unsigned getFps() const { return fps_; }
    void setFps(unsigned v) { fps_ = v; }

    /// Copies `len` bytes and stores `len` as the size: 0, or WCAM_ERR_BUFFER_TOO_SMALL
    /// for 256 bytes or more (or a negative length / null data with a length), format unchanged.
    int setCsd_0(const uint8_t *data, int len);
    int setCsd_1(const uint8_t *data, int len);
    const uint8_t *getCsd_0() const { return csd0_.get(); }
    const uint8_t *getCsd_1() const { return csd1_.get(); }
    int getCsd_0_size() const { return csd0Size_; }
    int getCsd_1_size() const { return csd1Size_; }

private:
    std::string mineType_;
    int32_t codec_ = 144;
    int32_t videoW_ = 0;
    int32_t videoH_ = 0;
    uint32_t bitrate_ = 50000;
    int32_t durationUs_ = 35000000;
    int32_t maxInputSize_ = 410528;
    int32_t csd0Size_ = 0;
    int32_t csd1Size_ = 0;
    std::unique_ptr<uint8_t[]> csd0_;
    std::unique_ptr<uint8_t[]> csd1_;
    uint32_t fps_ = 30;
};
