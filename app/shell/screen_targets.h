// One-method inputs of screens that live above the application shell (viewer, media, export):
// the shell and the camera side reach those screens through these interfaces only, after making
// them by storyboard name.
#pragma once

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

} // namespace tavrix
