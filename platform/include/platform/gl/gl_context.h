// A headless OpenGL ES 2 context for tests and benchmarks: Mesa's surfaceless EGL platform (no
// display server), an RGBA8 pbuffer with a 16-bit depth buffer, made current on the caller's
// thread. The application draws in the window's own context instead.
#pragma once

#include <platform/image/image.h>

#include <memory>
#include <string>

namespace platform::gl {

class GlContext {
public:
    /// Makes a width x height context and makes it current on this thread. Null (with `error`
    /// set) when EGL has no surfaceless display, no matching configuration, or the context lacks
    /// what the renderer needs (see missingRendererExtensions()).
    static std::unique_ptr<GlContext> create(int width, int height, std::string *error = nullptr);
    ~GlContext();
    GlContext(const GlContext &) = delete;
    GlContext &operator=(const GlContext &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    /// Makes the context current on the calling thread again.
    bool makeCurrent();
    /// The default framebuffer's pixels, top row first (GL reads bottom-up; the rows are turned).
    Image readPixels() const;
    /// GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
    std::string renderer() const;

private:
    GlContext() = default;
    struct Egl;
    std::unique_ptr<Egl> egl_;
    int width_ = 0, height_ = 0;
};

}  // namespace platform::gl
