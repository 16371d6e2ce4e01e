// The GL layer: Mat4's exact values against the GLKit-style formulas, and the headless context
// (Mesa's surfaceless EGL) with what the renderer needs of it, read back top row first.
#include <platform/gl/gl_context.h>
#include <platform/gl/gl_functions.h>
#include <platform/gl/mat4.h>

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <cmath>

using platform::gl::GlContext;
using platform::gl::Mat4;

namespace {

constexpr float kPi = 3.14159265358979f;

void expectMatrix(const Mat4 &m, const std::array<float, 16> &expected)
{
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], expected[i], 1e-6f) << "element " << i;
}

}  // namespace

// Catches a transposed or wrongly scaled projection (column-major, cotangent over aspect).
TEST(Mat4, ExactValues)
{
    float n = 0.1f, f = 100.0f;
    expectMatrix(Mat4::perspective(kPi / 2, 2.0f, n, f),
                 {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, (f + n) / (n - f), -1, 0, 0, 2 * f * n / (n - f), 0});
    expectMatrix(Mat4::translation(1, 2, 3), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
    float c = std::cos(0.3f), s = std::sin(0.3f);
    expectMatrix(Mat4::rotationX(0.3f), {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1});
    expectMatrix(Mat4::rotationY(0.3f), {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1});
}

// Catches a product taken in the wrong order: (T x R) applies R first, then T.
TEST(Mat4, ProductAppliesRightFactorFirst)
{
    struct Case {
        const char *name;
        Mat4 m;
        std::array<float, 4> in, out;
    };
    const Case cases[] = {
        {"Rx(90) turns +Y to +Z", Mat4::rotationX(kPi / 2), {0, 1, 0, 0}, {0, 0, 1, 0}},
        {"Ry(90) turns +X to -Z", Mat4::rotationY(kPi / 2), {1, 0, 0, 0}, {0, 0, -1, 0}},
        {"T x Ry: turn, then move", Mat4::translation(0, 0, -2) * Mat4::rotationY(kPi / 2), {1, 0, 0, 1}, {0, 0, -3, 1}},
        {"Ry x T: move, then turn", Mat4::rotationY(kPi / 2) * Mat4::translation(0, 0, -2), {1, 0, 0, 1}, {-2, 0, -1, 1}},
        {"identity", Mat4::identity() * Mat4::identity(), {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = platform::gl::transform(c.m, c.in);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(r[i], c.out[i], 1e-5f);
    }
}

// Catches a context without what the renderer needs, or pixels read back bottom row first.
TEST(GlContext, HeadlessContextDrawsAndReadsTopRowFirst)
{
    std::string error;
    auto ctx = GlContext::create(64, 32, &error);
    ASSERT_TRUE(ctx) << error;
    EXPECT_FALSE(ctx->renderer().empty());
    GLint maxTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    EXPECT_GE(maxTexture, 4096);
    GLint depthBits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    EXPECT_GE(depthBits, 16);
    std::string missing;
    EXPECT_TRUE(platform::gl::loadExtensions(&missing)) << missing;
    GLuint vao = 0;
    platform::gl::genVertexArrays(1, &vao);
    EXPECT_NE(vao, 0u);
    platform::gl::deleteVertexArrays(1, &vao);

    // Red everywhere, then green in the top half only (GL's y runs upward).
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 16, 64, 16);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    platform::Image image = ctx->readPixels();
    ASSERT_EQ(image.width, 64);
    ASSERT_EQ(image.height, 32);
    EXPECT_EQ(image.row(0)[0], 0);
    EXPECT_EQ(image.row(0)[1], 255);
    EXPECT_EQ(image.row(31)[0], 255);
    EXPECT_EQ(image.row(31)[1], 0);
}

// Catches a size the driver cannot make accepted silently.
TEST(GlContext, RefusesImpossibleSizes)
{
    std::string error;
    EXPECT_FALSE(GlContext::create(0, 10, &error));
    EXPECT_FALSE(error.empty());
}
