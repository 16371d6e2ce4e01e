// One OpenGL ES 2 program from a vertex and a fragment shader read from the resources folder
// (shaders/<name>.vsh and shaders/<name>.fsh under platform::Paths::resources()). Attributes are
// bound by name in the order they are added (the index is the location) and take effect at link.
// Needs a current GL context for its whole life; not thread-safe.
#pragma once

#include <GLES2/gl2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class SPHGLProgram {
public:
    static constexpr std::size_t NSNotFound = static_cast<std::size_t>(-1);

    /// Reads both sources, compiles them ("Failed to compile fragment shader" is logged when the
    /// fragment shader does not compile, a missing source included) and attaches them. Never
    /// fails: a broken program fails at link(). `fragmentPrelude` (lines such as "#define X 1\n")
    /// goes before the fragment shader's source, so one file can give several variants.
    SPHGLProgram(const std::string &vertexShaderFilename, const std::string &fragmentShaderFilename,
                 const std::string &fragmentPrelude = {});
    ~SPHGLProgram();
    SPHGLProgram(const SPHGLProgram &) = delete;
    SPHGLProgram &operator=(const SPHGLProgram &) = delete;

    /// Appends `name` and binds its location (its index); a repeated name does nothing.
    void addAttribute(const std::string &name);
    /// The name's index, NSNotFound when absent.
    std::size_t attributeIndex(const std::string &name) const;
    /// The program's uniform location, -1 without such an active uniform.
    GLint uniformIndex(const std::string &name) const;
    /// True when linked; then both shaders are deleted. A failed link keeps them attached.
    bool link();
    void use();
    void validate();

    GLuint program() const { return program_; }
    GLuint vertShader() const { return vertShader_; }
    GLuint fragShader() const { return fragShader_; }

    /// Compiles `source` into a new shader of `type`; false without a source (no shader made)
    /// or when the compile fails ("Shader compile log:\n..." logged).
    static bool compileShader(GLuint *shader, GLenum type, const std::optional<std::string> &source);

private:
    std::vector<std::string> attributes_;
    std::vector<std::string> uniforms_;  // never filled
    GLuint vertShader_ = 0, fragShader_ = 0;
    GLuint program_ = 0;
};

}  // namespace tavrix
