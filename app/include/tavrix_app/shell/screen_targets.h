// One-method inputs of screens made by storyboard name: the shell and the camera side reach the
// screens above them (viewer, media, export) through these interfaces only, and the live view
// sets the shell's camera settings screen through the last one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrix {

/// What a panorama screen draws: still pictures or decoded video frames.
enum RenderType : int {
    RenderTypeImage = 0,
    RenderTypeVideo = 1,
};

/// Screens that must know what they will draw before their view loads.
class RenderTypeTarget {
public:
    virtual ~RenderTypeTarget() = default;
    virtual void setRenderType(int renderType) = 0;
};

/// Screens that show or export one local file: its path (a "file://" URL is also taken).
class LocalFileTarget {
public:
    virtual ~LocalFileTarget() = default;
    virtual void setLocalFileURL(const std::string &url) = 0;
};

/// Screens that read a media item's record buffer (PANO_MARK_DATA_LENGTH bytes, or fewer when
/// the item holds fewer); the screen keeps its own copy.
class MarkBufferTarget {
public:
    virtual ~MarkBufferTarget() = default;
    virtual void setMarkBufferData(const std::vector<std::uint8_t> &data) = 0;
};

/// The camera settings screen's one input from the live view, which makes it by storyboard
/// name: whether the time-lapse rows are shown.
class TimelapseSettingTarget {
public:
    virtual ~TimelapseSettingTarget() = default;
    virtual void setIsTimelapseOn(bool on) = 0;
};

} // namespace tavrix
