// The shader program loader against a real driver: attribute locations by order, a repeated name,
// a missing or broken shader (the messages, the failed link, the lookups afterwards), shaders
// deleted after a good link; and the project's own shaders compiling and linking.
#include "viewer_fixture.h"

#include <fstream>

using namespace viewertest;
using tavrix::SPHGLProgram;

namespace {

struct Program : ViewerFixture {
    // A resources folder of our own holding shaders/<name>.
    void useShaders(const std::map<std::string, std::string> &files)
    {
        auto dir = temp.path / "res" / "shaders";
        std::filesystem::create_directories(dir);
        for (const auto &[name, text] : files)
            std::ofstream(dir / name) << text;
        platform::Paths::setResources(temp.path / "res");
    }
};

const char *kVertex = "attribute vec4 a_position; attribute vec2 a_UV; attribute vec2 b_UV;\n"
                      "uniform mat4 m; varying vec2 v;\n"
                      "void main() { v = a_UV + b_UV; gl_Position = m * a_position; }\n";
const char *kFragment = "precision mediump float; varying vec2 v; uniform float k;\n"
                        "void main() { gl_FragColor = vec4(v, k, 1.0); }\n";

}  // namespace

// Catches locations that do not follow the order of addAttribute, a repeated name taking a new
// slot, and shaders kept after a good link.
TEST_F(Program, LocationsFollowOrderAndLinkDeletesShaders)
{
    useShaders({{"T.vsh", kVertex}, {"T.fsh", kFragment}});
    SPHGLProgram p("T", "T");
    p.addAttribute("a_position");
    p.addAttribute("a_UV");
    p.addAttribute("a_position");  // repeated: keeps its first location
    p.addAttribute("b_UV");
    ASSERT_TRUE(p.link());
    EXPECT_EQ(glGetAttribLocation(p.program(), "a_position"), 0);
    EXPECT_EQ(glGetAttribLocation(p.program(), "a_UV"), 1);
    EXPECT_EQ(glGetAttribLocation(p.program(), "b_UV"), 2);
    EXPECT_EQ(p.attributeIndex("a_position"), 0u);
    EXPECT_EQ(p.attributeIndex("b_UV"), 2u);
    EXPECT_EQ(p.attributeIndex("c_UV"), SPHGLProgram::NSNotFound);
    EXPECT_EQ(p.vertShader(), 0u);
    EXPECT_EQ(p.fragShader(), 0u);
    EXPECT_GE(p.uniformIndex("k"), 0);
    EXPECT_EQ(p.uniformIndex("nothing"), -1);
}

// Catches a missing fragment resource that goes unreported or a link that passes without it.
TEST_F(Program, MissingFragmentShader)
{
    useShaders({{"T.vsh", kVertex}});
    SPHGLProgram p("T", "Missing");
    p.addAttribute("a_position");
    p.addAttribute("a_UV");
    EXPECT_TRUE(logged("Failed to compile fragment shader"));
    EXPECT_EQ(p.fragShader(), 0u);
    EXPECT_FALSE(p.link());
    EXPECT_EQ(p.uniformIndex("k"), -1);
    EXPECT_EQ(p.attributeIndex("a_UV"), 1u);  // from the list, not the program
    EXPECT_NE(p.vertShader(), 0u);             // a failed link keeps the shaders
}

// Catches a compile error without its log, or one whose log is dropped.
TEST_F(Program, BrokenShaderLogsItsCompileLog)
{
    useShaders({{"T.vsh", kVertex}, {"B.fsh", "precision mediump float; void main() { gl_FragColor = nope; }\n"}});
    SPHGLProgram p("T", "B");
    EXPECT_TRUE(logged("Shader compile log:\n"));
    EXPECT_TRUE(logged("Failed to compile fragment shader"));
    EXPECT_FALSE(p.link());
    GLuint shader = 0;
    EXPECT_FALSE(SPHGLProgram::compileShader(&shader, GL_VERTEX_SHADER, std::nullopt));
    EXPECT_EQ(shader, 0u);  // no source: no shader made
}

// Catches the product's shaders failing on the driver, or their inputs named otherwise.
TEST_F(Program, ProductShadersLink)
{
    for (const char *fragment : {"Shader", "ShaderVideo"}) {
        SCOPED_TRACE(fragment);
        SPHGLProgram p("Shader", fragment);
        p.addAttribute("a_position");
        p.addAttribute("a_UV");
        p.addAttribute("b_UV");
        ASSERT_TRUE(p.link());
        EXPECT_GE(p.uniformIndex("u_modelViewProjectionMatrix"), 0);
        EXPECT_GE(p.uniformIndex("isFileConverted"), 0);
        if (std::string(fragment) == "ShaderVideo") {
            EXPECT_GE(p.uniformIndex("SamplerY"), 0);
            EXPECT_GE(p.uniformIndex("SamplerUV"), 0);
            EXPECT_GE(p.uniformIndex("colorConversionMatrix"), 0);
        } else {
            EXPECT_GE(p.uniformIndex("u_Sampler"), 0);
        }
    }
}
