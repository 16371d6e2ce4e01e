// The headless context: EGL's surfaceless Mesa platform with a pbuffer.
#include <platform/gl/gl_context.h>

#include <platform/gl/gl_functions.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>

namespace platform::gl {

struct GlContext::Egl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

std::unique_ptr<GlContext> GlContext::create(int width, int height, std::string *error)
{
    // On every failure path the unique_ptr ctx goes out of scope, so the destructor releases
    // whatever EGL objects were already created; *error is only written when a pointer was given.
    auto fail = [&](const std::string &why) -> std::unique_ptr<GlContext> {
        if (error)
            *error = why;
        return nullptr;
    };
    // Each side must lie in 1..16384.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return fail("bad context size");
    // The platform-display entry point is an extension, looked up at run time; without it no
    // surfaceless display can be requested.
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay)
        return fail("no eglGetPlatformDisplayEXT");
    std::unique_ptr<GlContext> ctx(new GlContext);
    ctx->egl_ = std::make_unique<Egl>();
    // egl fields start at their EGL "none" values, so the destructor can tell how far creation
    // got.
    Egl &egl = *ctx->egl_;
    egl.display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // A display obtained but not initialised still reaches the destructor's cleanup path, with no
    // surface or context to destroy.
    if (egl.display == EGL_NO_DISPLAY || !eglInitialize(egl.display, &major, &minor))
        return fail("no surfaceless EGL display");
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                       EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 16,
                                       EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // At most one configuration is requested; count < 1 means nothing matched the attributes.
    if (!eglChooseConfig(egl.display, configAttributes, &config, 1, &count) || count < 1)
        return fail("no RGBA8 + depth 16 ES2 configuration");
    eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    egl.context = eglCreateContext(egl.display, config, EGL_NO_CONTEXT, contextAttributes);
    if (egl.context == EGL_NO_CONTEXT)
        return fail("eglCreateContext failed");
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    egl.surface = eglCreatePbufferSurface(egl.display, config, surfaceAttributes);
    if (egl.surface == EGL_NO_SURFACE)
        return fail("eglCreatePbufferSurface failed");
    // The size is stored before makeCurrent because readPixels reads width_ and height_.
    ctx->width_ = width;
    ctx->height_ = height;
    if (!ctx->makeCurrent())
        return fail("eglMakeCurrent failed");
    std::string missing;
    // loadExtensions reads GL_EXTENSIONS through glGetString, so it has to run after the context
    // is current.
    if (!loadExtensions(&missing))
        return fail("the context lacks " + missing);
    return ctx;
}

GlContext::~GlContext()
{
    if (!egl_ || egl_->display == EGL_NO_DISPLAY)
        return;
    // The context is unbound before the surface and context are destroyed.
    eglMakeCurrent(egl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (egl_->surface != EGL_NO_SURFACE)
        eglDestroySurface(egl_->display, egl_->surface);
    if (egl_->context != EGL_NO_CONTEXT)
        eglDestroyContext(egl_->display, egl_->context);
    eglReleaseThread();
    // The display stays initialised: Mesa shares it process-wide and other contexts may live on it.
}

bool GlContext::makeCurrent()
{
    // egl_ must be set, which create does before its first call to this.
    return eglMakeCurrent(egl_->display, egl_->surface, egl_->surface, egl_->context) == EGL_TRUE;
}

Image GlContext::readPixels() const
{
    // GL returns the bottom row first and the image stores the top row first, so rows are flipped
    // while copying: with height 3, image row 0 takes raw row 2.
    Image image(width_, height_);
    std::vector<uint8_t> raw(image.pixels.size());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // With 4-byte RGBA pixels, an alignment of 4 never pads a row.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
    for (int y = 0; y < height_; ++y)
        std::memcpy(image.row(y), raw.data() + static_cast<std::size_t>(height_ - 1 - y) * image.stride(), image.stride());
    return image;
}

std::string GlContext::renderer() const
{
    const char *name = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
    // glGetString may return null, for example when no context is current; that case becomes an
    // empty string.
    return name ? name : "";
}

}  // namespace platform::gl
