// A view that a GL screen draws into. The window finds the top screen's GL views each frame,
// tells each where its area lies in the framebuffer and steps its frame driver after clearing and
// before drawing the widgets; the painter leaves the area to it.
#pragma once

#include <platform/gl/frame_driver.h>
#include <platform/ui/view.h>

#include <memory>

namespace platform::ui {

class GlView : public View {
public:
    using View::View;
    const char *kind() const override { return "GlView"; }

    /// The screen's frame loop (the screen owns it; the view only points at it).
    void setFrameDriver(std::weak_ptr<gl::FrameDriver> driver) { driver_ = std::move(driver); }
    std::shared_ptr<gl::FrameDriver> frameDriver() const { return driver_.lock(); }

    /// Lower-left corner of the view's area in framebuffer pixels (GL's viewport origin), set
    /// by the window before each frame; (0, 0) headless.
    int framebufferX() const { return fbX_; }
    int framebufferY() const { return fbY_; }
    void setFramebufferOrigin(int x, int y) { fbX_ = x, fbY_ = y; }
    /// Framebuffer pixels per point of the view, set by the window each frame (it scales the
    /// screen to its size); 0 until then, when the screen's own scale applies.
    double framebufferScale() const { return fbScale_; }
    void setFramebufferScale(double scale) { fbScale_ = scale; }

private:
    std::weak_ptr<gl::FrameDriver> driver_;
    int fbX_ = 0, fbY_ = 0;
    double fbScale_ = 0;
};

}  // namespace platform::ui
