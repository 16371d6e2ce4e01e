// Preview stream parameters: they build the camera's stream path ("/H264?W=..&H=..&BR=..").
#pragma once

#include <cstdint>
#include <memory>
#include <string>

/// A stream's width and height in pixels.
class StreamSize {
public:
    constexpr StreamSize(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    uint32_t getWidth() const { return width_; }
    void setWidth(uint32_t w) { width_ = w; }
    uint32_t getHeight() const { return height_; }
    void setHeight(uint32_t h) { height_ = h; }

private:
    uint32_t width_;
    uint32_t height_;
};

/// The predefined preview sizes.
inline constexpr StreamSize WCAM_STREAM_SIZE_1920x1080{1920, 1080};
inline constexpr StreamSize WCAM_STREAM_SIZE_1280x720{1280, 720};
inline constexpr StreamSize WCAM_STREAM_SIZE_640x480{640, 480};
inline constexpr StreamSize WCAM_STREAM_SIZE_640x360{640, 360};
inline constexpr StreamSize WCAM_STREAM_SIZE_320x240{320, 240};

class WcamStreamParam {
public:
    /// The stream path. Rounds width and height up to multiples of 8 and writes them back.
    virtual std::string getURL() = 0;
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual ~WcamStreamParam() = default;
};

class WcamH264StreamParam : public WcamStreamParam {
public:
    WcamH264StreamParam(int width, int height, int bitrate);
    std::string getURL() override;
    /// 0: the stream's own parameter sets give its size.
    int getWidth() override { return 0; }
    int getHeight() override { return 0; }

private:
    int32_t bitrate_;
    std::unique_ptr<StreamSize> size_;
};

class WcamMJPGStreamParam : public WcamStreamParam {
public:
    WcamMJPGStreamParam(int width, int height, int bitrate, int quality);
    std::string getURL() override;
    /// The size record's values (rounded once getURL ran).
    int getWidth() override;
    int getHeight() override;

private:
    int32_t quality_;
    int32_t bitrate_;
    std::unique_ptr<StreamSize> size_;
};
