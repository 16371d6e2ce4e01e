// The video path's colours and uploads: uniform NV12 frames through the renderer's matrix against
// the conversion formulas, and padded planes (strides above the width, rows of odd length) read
// back intact from the luma and chroma textures, also when a second frame of the same size
// replaces the first.
#include "viewer_fixture.h"

#include <platform/gl/gl_functions.h>

using namespace viewertest;
using namespace tavrix;

namespace {

using ColourFixture = ViewerFixtureT<1024, 512>;

uint8_t level(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

std::shared_ptr<platform::Nv12Frame> uniformFrame(int w, int h, uint8_t y, uint8_t cb, uint8_t cr)
{
    auto f = std::make_shared<platform::Nv12Frame>(w, h);
    std::fill(f->planeY.begin(), f->planeY.end(), y);
    for (std::size_t i = 0; i + 1 < f->planeUV.size(); i += 2) {
        f->planeUV[i] = cb;
        f->planeUV[i + 1] = cr;
    }
    return f;
}

// Draws `texture` over a width x height viewport at the origin, nearest sampling: red = the
// luminance, green = the alpha.
void drawTexture(GLuint texture, int width, int height)
{
    static const char *vs = "attribute vec2 p; varying vec2 uv;\n"
                            "void main() { uv = p * 0.5 + 0.5; gl_Position = vec4(p, 0.0, 1.0); }\n";
    static const char *fs = "precision highp float; varying vec2 uv; uniform sampler2D t;\n"
                            "void main() { vec4 c = texture2D(t, uv); gl_FragColor = vec4(c.r, c.a, 0.0, 1.0); }\n";
    GLuint program = glCreateProgram();
    for (auto [type, src] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
        GLuint s = glCreateShader(type);
        glShaderSource(s, 1, &src, nullptr);
        glCompileShader(s);
        glAttachShader(program, s);
        glDeleteShader(s);
    }
    glBindAttribLocation(program, 0, "p");
    glLinkProgram(program);
    glUseProgram(program);
    platform::gl::bindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDeleteProgram(program);
}

}  // namespace

// Catches a transposed matrix, swapped chroma planes, missing video-range offsets, or a frame
// that is not drawn.
TEST_F(ColourFixture, UniformFramesFollowTheConversion)
{
    auto c = makeController(RenderTypeVideo, {1024, 512});
    c->fetchAlbumMarkDataOnBack(std::vector<uint8_t>(8000, 0), 64, 32);
    ASSERT_TRUE(waitResults(*c, 1));
    struct Case {
        uint8_t y, cb, cr;
    };
    const Case cases[] = {{235, 128, 128}, {16, 128, 128}, {82, 90, 240}, {145, 54, 34}, {41, 240, 110}, {180, 16, 16}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << int(k.y) << "," << int(k.cb) << "," << int(k.cr));
        c->displayPixelBuffer(uniformFrame(64, 32, k.y, k.cb, k.cr));
        c->frameDriver()->step();
        platform::Image img = ctx->readPixels();
        const uint8_t *p = img.row(kHeight / 2) + (kWidth / 2) * 4;
        double y = k.y - 16.0, u = k.cb - 127.5, v = k.cr - 127.5;
        EXPECT_NEAR(p[0], level(1.1643 * y + 1.2802 * v), 2);
        EXPECT_NEAR(p[1], level(1.1643 * y - 0.2148 * u - 0.3806 * v), 2);
        EXPECT_NEAR(p[2], level(1.1643 * y + 2.1280 * u), 2);
        EXPECT_EQ(p[3], 255);
    }
    // The named ones: white, black, and the colour a transposed matrix would turn into (164, 247, 99).
    c->displayPixelBuffer(uniformFrame(64, 32, 82, 90, 240));
    c->frameDriver()->step();
    platform::Image shot = ctx->readPixels();
    const uint8_t *p = shot.row(kHeight / 2) + (kWidth / 2) * 4;
    EXPECT_NEAR(p[0], 221, 2);
    EXPECT_NEAR(p[1], 42, 2);
    EXPECT_NEAR(p[2], 0, 2);
}

// Catches rows read at the width instead of the stride, a 4-byte unpack alignment on odd rows,
// and a same-size frame that does not replace the previous one.
TEST_F(ColourFixture, PaddedPlanesUploadIntact)
{
    auto c = makeController(RenderTypeVideo, {1024, 512});
    const int w = 1002, h = 502, strideY = 1024, strideUV = 1010;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto f = std::make_shared<platform::Nv12Frame>(w, h, strideY, strideUV);
        std::fill(f->planeY.begin(), f->planeY.end(), 0xEE);
        std::fill(f->planeUV.begin(), f->planeUV.end(), 0xEE);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f->planeY[static_cast<std::size_t>(y) * strideY + x] = static_cast<uint8_t>(x + 3 * y + 50 * round);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                f->planeUV[static_cast<std::size_t>(y) * strideUV + 2 * x] = static_cast<uint8_t>(5 * x + y + round);
                f->planeUV[static_cast<std::size_t>(y) * strideUV + 2 * x + 1] = static_cast<uint8_t>(255 - x - 7 * round);
            }
        std::weak_ptr<platform::Nv12Frame> weak = f;
        c->displayPixelBuffer(std::move(f));
        EXPECT_TRUE(weak.expired());  // the handed-over reference is dropped after the upload

        drawTexture(c->lumaTexture(), w, h);
        platform::Image img = ctx->readPixels();
        std::size_t bad = 0;
        for (int t = 0; t < h; ++t)
            for (int x = 0; x < w; ++x)
                bad += img.row(kHeight - 1 - t)[x * 4] != static_cast<uint8_t>(x + 3 * t + 50 * round);
        EXPECT_EQ(bad, 0u);

        drawTexture(c->chromaTexture(), w / 2, h / 2);
        img = ctx->readPixels();
        bad = 0;
        for (int t = 0; t < h / 2; ++t)
            for (int x = 0; x < w / 2; ++x) {
                const uint8_t *p = img.row(kHeight - 1 - t) + x * 4;
                bad += p[0] != static_cast<uint8_t>(5 * x + t + round) || p[1] != static_cast<uint8_t>(255 - x - 7 * round);
            }
        EXPECT_EQ(bad, 0u);
    }
}

// Catches a frame whose planes are shorter than its sizes say being read past their end.
TEST_F(ColourFixture, ShortPlanesAreRefused)
{
    auto c = makeController(RenderTypeVideo, {1024, 512});
    auto f = std::make_shared<platform::Nv12Frame>(64, 32);
    f->planeUV.resize(10);
    c->displayPixelBuffer(f);
    EXPECT_EQ(c->lumaTexture(), 0u);
    EXPECT_TRUE(logged("not drawn"));
    // The image render type has no texture cache: nothing is uploaded.
    auto image = makeController(RenderTypeImage, {1024, 512});
    image->displayPixelBuffer(uniformFrame(64, 32, 100, 128, 128));
    EXPECT_EQ(image->lumaTexture(), 0u);
}
