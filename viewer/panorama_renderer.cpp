// The panorama renderer: program, buffers, pictures and the per-frame draw.
#include <viewer/panorama_renderer.h>

#include <tavrix_app/shell/screen_targets.h>

#include <platform/gl/gl_functions.h>
#include <platform/log.h>

#include <algorithm>
#include <cstring>

namespace tavrix {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Read in threes: R = 1.1643 Y + 1.2802 V, G = 1.1643 Y - 0.2148 U - 0.3806 V, B = 1.1643 Y + 2.1280 U.
constexpr float kColorConversion709[9] = {1.1643f, 0.0f, 1.2802f, 1.1643f, -0.2148f, -0.3806f, 1.1643f, 2.1280f, 0.0f};

float radians(double degrees)
{
    return static_cast<float>(degrees * kPi / 180.0);
}

// True when every pixel's alpha is 255: blending such a picture changes nothing.
bool isOpaque(const platform::Image &image)
{
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t *row = image.row(y);
        uint8_t all = 255;
        for (std::size_t i = 3; i < rowBytes; i += 4)
            all &= row[i];
        if (all != 255)
            return false;
    }
    return true;
}

GLuint uploadImageToGl(const platform::Image &image, unsigned *glError)
{
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (image.empty() || image.pixels.size() < image.stride() * static_cast<std::size_t>(image.height) ||
        image.width > maxSize || image.height > maxSize) {
        *glError = GL_INVALID_VALUE;
        return 0;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // No mipmaps: the default mipmapped minification leaves a non-power-of-two texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.pixels.data());
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        glDeleteTextures(1, &texture);
        *glError = error;
        return 0;
    }
    return texture;
}

// The blend weight of lens B at a point whose x (the cosine of its angle from lens 1's axis) is
// given, as the fragment shaders compute it.
double lensBWeight(double x)
{
    return std::clamp((0.208 - x) / 0.416, 0.0, 1.0);
}

// Below this a weight changes no 8-bit colour level by more than a quarter.
constexpr double kNegligibleWeight = 1.0 / 1024.0;

// Which lenses a triangle's fragments need: 1 lens A, 2 lens B, 3 both. The weight is linear in x
// and clamped, and x is interpolated between the corners, so the corners bound it.
int lensesOfTriangle(const float *positions, const uint32_t *corners)
{
    double wMin = 1.0, wMax = 0.0;
    for (int k = 0; k < 3; ++k) {
        double w = lensBWeight(positions[std::size_t(corners[k]) * 3]);
        wMin = std::min(wMin, w);
        wMax = std::max(wMax, w);
    }
    if (wMax <= kNegligibleWeight)
        return 1;
    if (wMin >= 1.0 - kNegligibleWeight)
        return 2;
    return 3;
}

}  // namespace

void PanoramaRenderer::setup()
{
    preferredConversion_ = kColorConversion709;  // the context is the window's (or the test's), current
    buildProgram();
    glEnable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    platform::gl::genVertexArrays(1, &vertexArrayID_);
    glGenBuffers(1, &vertexBufferID_);
    glGenBuffers(1, &vertexTexCoordID_);
    glGenBuffers(1, &vertexTexCoordIDB_);
    glGenBuffers(1, &indexArrayID_);
    if (renderType_ == RenderTypeVideo)
        hasTextureCache_ = true;
}

void PanoramaRenderer::buildProgram()
{
    program_ = std::make_unique<SPHGLProgram>("Shader", renderType_ == RenderTypeVideo ? "ShaderVideo" : "Shader");
    program_->addAttribute("a_position");
    program_->addAttribute("a_UV");
    program_->addAttribute("b_UV");
    if (!program_->link())
        program_.reset();
    auto attribute = [&](const char *name) {
        return program_ ? static_cast<GLint>(program_->attributeIndex(name)) : 0;
    };
    auto uniform = [&](const char *name) { return program_ ? program_->uniformIndex(name) : 0; };
    vertexTexCoordAttributeIndex_ = attribute("a_UV");
    vertexTexCoordAttributeIndexB_ = attribute("b_UV");
    uniformMvp_ = uniform("u_modelViewProjectionMatrix");
    uniformFileConverted_ = uniform("isFileConverted");
    if (renderType_ == RenderTypeVideo) {
        uniformSamplerUV_ = uniform("SamplerUV");
        uniformSamplerY_ = uniform("SamplerY");
        uniformColorConversion_ = uniform("colorConversionMatrix");
    } else {
        (void)uniform("u_Sampler");  // looked up, not kept: it stays on texture unit 0
    }
    // The one-lens variants; without them every triangle is drawn with the blending program.
    for (int lens = 0; lens < 2; ++lens) {
        OneLensProgram &p = oneLens_[lens];
        p = {};
        if (!program_)
            continue;
        p.program = std::make_unique<SPHGLProgram>("Shader", renderType_ == RenderTypeVideo ? "ShaderVideo" : "Shader",
                                                   lens == 0 ? "#define LENSES 1\n" : "#define LENSES 2\n");
        p.program->addAttribute("a_position");
        p.program->addAttribute("a_UV");
        p.program->addAttribute("b_UV");
        if (!p.program->link()) {
            p.program.reset();
            continue;
        }
        p.mvp = p.program->uniformIndex("u_modelViewProjectionMatrix");
        if (renderType_ == RenderTypeVideo) {
            p.samplerY = p.program->uniformIndex("SamplerY");
            p.samplerUV = p.program->uniformIndex("SamplerUV");
            p.colorConversion = p.program->uniformIndex("colorConversionMatrix");
        }
    }
}

void PanoramaRenderer::bindModel(const ShapeModel *m)
{
    if (!vertexArrayID_)
        return;
    platform::gl::bindVertexArray(vertexArrayID_);
    auto upload = [](GLenum target, GLuint buffer, const void *data, std::size_t bytes) {
        glBindBuffer(target, buffer);
        glBufferData(target, static_cast<GLsizeiptr>(bytes), bytes ? data : nullptr, GL_STATIC_DRAW);
    };
    upload(GL_ARRAY_BUFFER, vertexBufferID_, m ? m->modelVertexData.data() : nullptr, m ? m->modelVertexData.size() * 4 : 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    upload(GL_ARRAY_BUFFER, vertexTexCoordID_, m ? m->modelTexcoordData.data() : nullptr,
           m ? m->modelTexcoordData.size() * 4 : 0);
    glEnableVertexAttribArray(static_cast<GLuint>(vertexTexCoordAttributeIndex_));
    glVertexAttribPointer(static_cast<GLuint>(vertexTexCoordAttributeIndex_), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    upload(GL_ARRAY_BUFFER, vertexTexCoordIDB_, m ? m->modelTexcoordDataB.data() : nullptr,
           m ? m->modelTexcoordDataB.size() * 4 : 0);
    glEnableVertexAttribArray(static_cast<GLuint>(vertexTexCoordAttributeIndexB_));
    glVertexAttribPointer(static_cast<GLuint>(vertexTexCoordAttributeIndexB_), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    upload(GL_ELEMENT_ARRAY_BUFFER, indexArrayID_, m ? m->indexData.data() : nullptr, m ? m->indexData.size() * 4 : 0);
    // Group the triangles by the lenses they need, keeping their order. Without a second set of
    // texture coordinates, or with indices the arrays do not hold, everything blends as drawn so far.
    drawRuns_.clear();
    const int indexCount = m ? std::max(0, m->indexCapacity / 4) : 0;
    if (m && indexCount > 0) {
        const std::size_t vertices = m->modelVertexData.size() / 3;
        bool classify = m->modelTexcoordDataB.size() == m->modelTexcoordData.size() &&
                        m->modelTexcoordData.size() / 2 == vertices &&
                        static_cast<std::size_t>(indexCount) <= m->indexData.size() && indexCount % 3 == 0;
        for (int i = 0; classify && i < indexCount; ++i)
            classify = m->indexData[static_cast<std::size_t>(i)] < vertices;
        if (!classify) {
            drawRuns_.push_back({0, indexCount, 3});
        } else {
            for (int t = 0; t < indexCount; t += 3) {
                int lenses = lensesOfTriangle(m->modelVertexData.data(), &m->indexData[static_cast<std::size_t>(t)]);
                if (!drawRuns_.empty() && drawRuns_.back().lenses == lenses)
                    drawRuns_.back().count += 3;
                else
                    drawRuns_.push_back({t, 3, lenses});
            }
        }
    }
    // Leave VAO 0 bound: the widget renderer sets its attribute pointers without a VAO of its own.
    platform::gl::bindVertexArray(0);
}

bool PanoramaRenderer::uploadImage(const platform::Image &image)
{
    unsigned error = 0;
    GLuint texture = uploadSeam_.upload ? uploadSeam_.upload(image, &error) : uploadImageToGl(image, &error);
    if (!texture) {
        platform::logLine("GL Error = %u", error);  // the previous picture stays
        return false;
    }
    textureOpaque_ = !uploadSeam_.upload && isOpaque(image);
    if (texture_) {
        if (uploadSeam_.release)
            uploadSeam_.release(texture_);
        else
            glDeleteTextures(1, &texture_);
    }
    texture_ = texture;
    return true;
}

void PanoramaRenderer::uploadPlane(GLuint *texture, GLenum unit, GLenum format, int width, int height, int bytesPerPixel,
                                   const uint8_t *data, int stride)
{
    glActiveTexture(unit);
    int *knownW = unit == GL_TEXTURE0 ? &lumaW_ : &chromaW_;
    int *knownH = unit == GL_TEXTURE0 ? &lumaH_ : &chromaH_;
    bool fresh = *texture == 0 || *knownW != width || *knownH != height;
    if (*texture == 0)
        glGenTextures(1, texture);
    glBindTexture(GL_TEXTURE_2D, *texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const int rowBytes = width * bytesPerPixel;
    const bool packed = stride == rowBytes;
    if (fresh) {
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE,
                     packed ? data : nullptr);
        *knownW = width;
        *knownH = height;
        if (packed)
            return;
    }
    if (packed) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, data);
        return;
    }
    // ES 2 has no GL_UNPACK_ROW_LENGTH: rows with padding go up one by one.
    for (int y = 0; y < height; ++y)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, width, 1, format, GL_UNSIGNED_BYTE,
                        data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
}

bool PanoramaRenderer::uploadFrame(const platform::Nv12Frame &f)
{
    if (!hasTextureCache_)
        return false;
    const int cw = f.width / 2, ch = f.height / 2;
    // The planes come from a decoder: check they hold what the sizes say before reading them.
    if (f.width < 2 || f.height < 2 || f.strideY < f.width || f.strideUV < 2 * cw ||
        f.planeY.size() < static_cast<std::size_t>(f.strideY) * static_cast<std::size_t>(f.height) ||
        f.planeUV.size() < static_cast<std::size_t>(f.strideUV) * static_cast<std::size_t>(ch)) {
        platform::logLine("video frame %dx%d with strides %d/%d and planes of %zu/%zu bytes: not drawn", f.width,
                          f.height, f.strideY, f.strideUV, f.planeY.size(), f.planeUV.size());
        return false;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // a 1002-byte row is no multiple of 4
    uploadPlane(&lumaTexture_, GL_TEXTURE0, GL_LUMINANCE, f.width, f.height, 1, f.planeY.data(), f.strideY);
    uploadPlane(&chromaTexture_, GL_TEXTURE1, GL_LUMINANCE_ALPHA, cw, ch, 2, f.planeUV.data(), f.strideUV);
    glActiveTexture(GL_TEXTURE0);
    for (const OneLensProgram &p : oneLens_)
        if (p.program) {
            p.program->use();
            glUniformMatrix3fv(p.colorConversion, 1, GL_FALSE, preferredConversion_);
        }
    if (program_) {
        program_->use();
        glUniformMatrix3fv(uniformColorConversion_, 1, GL_FALSE, preferredConversion_);
    }
    return true;
}

void PanoramaRenderer::drawFrame(const ShapeModel *m, int glMode, const platform::gl::Mat4 &projection,
                                 const platform::gl::Mat4 &modelView, const Viewport &viewport, bool fileConverted)
{
    // The state is set every frame: the widgets drawn in between change it.
    if (program_)
        program_->use();
    platform::gl::bindVertexArray(vertexArrayID_);
    // A software rasteriser pays per fragment for the depth test and for blending. The models the
    // renderer builds are spheres of planar cells (a convex solid), and with the front faces
    // culled no two of its fragments meet on one pixel, so the depth test decides nothing there;
    // a fragment of alpha 1 (video, an opaque picture) blends to itself over anything.
    const bool sphere = dynamic_cast<const BallModel *>(m) != nullptr;
    const bool opaque = renderType_ == RenderTypeVideo || textureOpaque_;
    if (referenceDrawing_ || !opaque)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Without the depth test nothing reads the depth buffer this frame, so it is not cleared
    // either: on a software rasteriser that clear costs as much as the colour one. A frame that
    // tests depth again clears it first.
    const bool depthTest = referenceDrawing_ || !sphere;
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(depthTest ? GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT);

    // A renderer torn down (or never set up) has no vertex array, buffers or program to draw
    // with: a draw then would read whatever the driver has bound, and crash in it.
    if (m && vertexArrayID_ && glMode >= GLModeBall && glMode <= GLModePlanet) {
        const double s = viewport.scale;
        int x0 = viewport.x0, y = viewport.y0 + static_cast<int>(viewport.paddingBottom * s);
        int width = static_cast<int>(viewport.width * s), height = static_cast<int>(viewport.height * s);
        if (glMode != GLModeGlasses) {
            glViewport(x0, y, width, height);
            modelViewProjectionMatrix_ = projection * modelView;
            drawModel(*m, fileConverted);
        } else {
            int half = static_cast<int>(viewport.width * s / 2);
            glViewport(x0, y, half, height);
            modelViewProjectionMatrix_ = projection * modelView;
            drawModel(*m, fileConverted);
            glViewport(x0 + half, y, half, height);
            modelViewProjectionMatrix_ = projection * modelView * platform::gl::Mat4::rotationY(radians(5.0));
            drawModel(*m, fileConverted);
        }
    }
    platform::gl::bindVertexArray(0);
}

void PanoramaRenderer::useProgram()
{
    if (program_)
        program_->use();
}

void PanoramaRenderer::drawModel(const ShapeModel &model, bool fileConverted)
{
    if (renderType_ == RenderTypeImage && texture_) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture_);
    } else {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, lumaTexture_);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, chromaTexture_);
        glActiveTexture(GL_TEXTURE0);
    }
    const int indexCount = model.indexCapacity / 4;
    if (referenceDrawing_) {
        drawRun({0, indexCount, 3}, fileConverted);
    } else if (fileConverted) {
        drawRun({0, indexCount, 1}, fileConverted);  // an equirectangular picture: lens A's coordinates only
    } else if (drawRuns_.empty()) {
        drawRun({0, indexCount, 3}, fileConverted);
    } else {
        for (const DrawRun &run : drawRuns_)
            drawRun(run, fileConverted);
    }
    if (program_)
        program_->use();  // the blending program stays current, as after a single draw
}

void PanoramaRenderer::drawRun(const DrawRun &run, bool fileConverted)
{
    const OneLensProgram *one = run.lenses == 1 || run.lenses == 2 ? &oneLens_[run.lenses - 1] : nullptr;
    if (one && one->program) {
        one->program->use();
        glUniformMatrix4fv(one->mvp, 1, GL_FALSE, modelViewProjectionMatrix_.data());
        if (renderType_ != RenderTypeImage || !texture_) {
            glUniform1i(one->samplerY, 0);
            glUniform1i(one->samplerUV, 1);
        }
    } else {
        if (program_)
            program_->use();
        glUniformMatrix4fv(uniformMvp_, 1, GL_FALSE, modelViewProjectionMatrix_.data());
        glUniform1f(uniformFileConverted_, fileConverted ? 1.0f : 0.0f);
        if (renderType_ != RenderTypeImage || !texture_) {
            glUniform1i(uniformSamplerY_, 0);
            glUniform1i(uniformSamplerUV_, 1);
        }
    }
    glDrawElements(GL_TRIANGLES, run.count, GL_UNSIGNED_INT,
                   reinterpret_cast<const void *>(static_cast<uintptr_t>(run.first) * sizeof(uint32_t)));
}

void PanoramaRenderer::tearDown()
{
    for (GLuint *buffer : {&vertexBufferID_, &vertexTexCoordID_, &vertexTexCoordIDB_, &indexArrayID_})
        if (*buffer) {
            glDeleteBuffers(1, buffer);
            *buffer = 0;
        }
    if (vertexArrayID_) {
        platform::gl::deleteVertexArrays(1, &vertexArrayID_);
        vertexArrayID_ = 0;
    }
    program_.reset();
    for (OneLensProgram &p : oneLens_)
        p = {};
    drawRuns_.clear();
    textureOpaque_ = false;
    if (texture_) {
        if (uploadSeam_.release)
            uploadSeam_.release(texture_);
        else
            glDeleteTextures(1, &texture_);
        texture_ = 0;
    }
    for (GLuint *texture : {&lumaTexture_, &chromaTexture_})
        if (*texture) {
            glDeleteTextures(1, texture);
            *texture = 0;
        }
    hasTextureCache_ = false;
}

}  // namespace tavrix
