// The drawing half of a panorama screen: the GL program (and its two one-lens variants), one
// vertex array with four buffers holding the current model, the texture of the current picture
// or the luma and chroma textures of the last video frame, and the per-frame draw of the model
// into one viewport or two side by side.
//
// It knows nothing of gestures, sensors, mark data or widgets: the screen (BaseGLController)
// decides which model is current and where the camera looks, and hands both in. Every method
// runs on the main thread with the screen's GL context current.
#pragma once

#include <viewer/gl_mode.h>
#include <viewer/shape_model.h>
#include <viewer/sph_gl_program.h>

#include <platform/gl/mat4.h>
#include <platform/image/image.h>

#include <GLES2/gl2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tavrix {

/// How a picture reaches GL: the real upload, or a stand-in in tests that run without a context.
struct ImageUploadSeam {
    /// Makes a texture from the picture; 0 and the GL error code on failure.
    std::function<GLuint(const platform::Image &, unsigned *glError)> upload;
    /// Deletes a texture made by upload.
    std::function<void(GLuint)> release;
};

class PanoramaRenderer {
public:
    PanoramaRenderer() = default;
    ~PanoramaRenderer() = default;
    PanoramaRenderer(const PanoramaRenderer &) = delete;
    PanoramaRenderer &operator=(const PanoramaRenderer &) = delete;

    /// 0 pictures as images, 1 bi-planar video frames (RenderTypeImage, RenderTypeVideo).
    void setRenderType(int renderType) { renderType_ = renderType; }
    /// The GL state, the vertex array and its buffers, the programs; video frames are taken
    /// from here on in the video render type.
    void setup();
    void buildProgram();
    /// Loads `model` (null: none) into the buffers and groups its triangles by the lenses they need.
    void bindModel(const ShapeModel *model);

    /// Makes the picture the current texture; false (the previous picture stays) on failure.
    bool uploadImage(const platform::Image &image);
    /// Uploads a bi-planar frame as the luma and chroma textures; false when it is not drawn
    /// (not the video render type, or planes smaller than their sizes say).
    bool uploadFrame(const platform::Nv12Frame &frame);
    void setImageUploadSeam(ImageUploadSeam seam) { uploadSeam_ = std::move(seam); }

    /// Where the frame goes: the framebuffer's origin of the view, its scale, and the view's size
    /// and bottom padding in points.
    struct Viewport {
        int x0 = 0, y0 = 0;
        double scale = 1.0;
        double width = 0, height = 0;
        float paddingBottom = 0;
    };
    /// The frame: the GL state, a clear, and `model` drawn with the camera (twice, the right eye
    /// turned by 5 degrees, in glasses mode; not at all without a model, with an unknown mode, or
    /// without the vertex array that setup() makes and tearDown() deletes).
    void drawFrame(const ShapeModel *model, int glMode, const platform::gl::Mat4 &projection,
                   const platform::gl::Mat4 &modelView, const Viewport &viewport, bool fileConverted);
    /// One draw of `model` with the current matrix and picture.
    void drawModel(const ShapeModel &model, bool fileConverted);
    /// Makes the blending program current (if it linked).
    void useProgram();

    /// Deletes every GL object; a later setup() starts afresh.
    void tearDown();

    /// See BaseGLController::setReferenceDrawing.
    void setReferenceDrawing(bool reference) { referenceDrawing_ = reference; }
    SPHGLProgram *program() const { return program_.get(); }
    const platform::gl::Mat4 &modelViewProjectionMatrix() const { return modelViewProjectionMatrix_; }
    GLuint imageTexture() const { return texture_; }
    GLuint lumaTexture() const { return lumaTexture_; }
    GLuint chromaTexture() const { return chromaTexture_; }

private:
    // The current model's triangles in index order, grouped by the lenses their fragments need.
    struct DrawRun {
        int first = 0, count = 0;  // in indices
        int lenses = 3;            // 1 lens A, 2 lens B, 3 both
    };
    void drawRun(const DrawRun &run, bool fileConverted);
    void uploadPlane(GLuint *texture, GLenum unit, GLenum format, int width, int height, int bytesPerPixel,
                     const uint8_t *data, int stride);

    int renderType_ = 0;
    // GL objects (0: none).
    GLuint vertexArrayID_ = 0, vertexBufferID_ = 0, vertexTexCoordID_ = 0, vertexTexCoordIDB_ = 0, indexArrayID_ = 0;
    GLint vertexTexCoordAttributeIndex_ = 0, vertexTexCoordAttributeIndexB_ = 0;
    GLint uniformMvp_ = 0, uniformSamplerY_ = 0, uniformSamplerUV_ = 0, uniformColorConversion_ = 0,
          uniformFileConverted_ = 0;
    GLuint texture_ = 0;
    GLuint lumaTexture_ = 0, chromaTexture_ = 0;
    int lumaW_ = 0, lumaH_ = 0, chromaW_ = 0, chromaH_ = 0;
    bool hasTextureCache_ = false;
    const float *preferredConversion_ = nullptr;
    platform::gl::Mat4 modelViewProjectionMatrix_;
    std::unique_ptr<SPHGLProgram> program_;  // blends the two lenses
    // The same shaders reading one lens only (see Shader.fsh): [0] lens A, [1] lens B.
    struct OneLensProgram {
        std::unique_ptr<SPHGLProgram> program;
        GLint mvp = -1, samplerY = -1, samplerUV = -1, colorConversion = -1;
    };
    OneLensProgram oneLens_[2];
    std::vector<DrawRun> drawRuns_;
    bool textureOpaque_ = false;  // every alpha of the picture is 255 (known only for our own upload)
    bool referenceDrawing_ = false;
    ImageUploadSeam uploadSeam_;
};

}  // namespace tavrix
