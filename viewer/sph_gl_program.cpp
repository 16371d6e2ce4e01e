// The shader program loader.
#include <viewer/sph_gl_program.h>

#include <platform/log.h>
#include <platform/paths.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace tavrix {
namespace {

std::optional<std::string> readResource(const std::string &name, const char *type)
{
    // The file is read from resources/shaders/<name>.<type>; a missing file gives nullopt.
    std::ifstream in(platform::Paths::resources() / "shaders" / (name + "." + type), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

SPHGLProgram::SPHGLProgram(const std::string &vertexShaderFilename, const std::string &fragmentShaderFilename,
                           const std::string &fragmentPrelude)
{
    // The program is created first so that addAttribute can bind locations before link.
    program_ = glCreateProgram();
    compileShader(&vertShader_, GL_VERTEX_SHADER, readResource(vertexShaderFilename, "vsh"));
    std::optional<std::string> fragment = readResource(fragmentShaderFilename, "fsh");
    // The prelude is put in front only when the fragment file exists.
    if (fragment)
        fragment->insert(0, fragmentPrelude);
    if (!compileShader(&fragShader_, GL_FRAGMENT_SHADER, fragment))
        platform::logLine("Failed to compile fragment shader");
    // A shader whose compile failed still has a handle, so it is attached, and link then reports
    // the failure.
    if (vertShader_)
        glAttachShader(program_, vertShader_);
    if (fragShader_)
        glAttachShader(program_, fragShader_);
}

SPHGLProgram::~SPHGLProgram()
{
    if (vertShader_)
        glDeleteShader(vertShader_);
    if (fragShader_)
        glDeleteShader(fragShader_);
    if (program_)
        glDeleteProgram(program_);
}

bool SPHGLProgram::compileShader(GLuint *shader, GLenum type, const std::optional<std::string> &source)
{
    // Without source, no shader is created and the handle is left as it was.
    if (!source)
        return false;
    *shader = glCreateShader(type);
    const char *text = source->c_str();
    glShaderSource(*shader, 1, &text, nullptr);
    glCompileShader(*shader);
    GLint status = 0;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    if (status == GL_FALSE) {
        GLint length = 0;
        glGetShaderiv(*shader, GL_INFO_LOG_LENGTH, &length);
        // The log length counts the terminating null; the resize trims the string at the first
        // null.
        if (length >= 1) {
            std::string log(static_cast<std::size_t>(length), '\0');
            glGetShaderInfoLog(*shader, length, nullptr, log.data());
            log.resize(std::strlen(log.c_str()));
            platform::logLine("Shader compile log:\n%s", log.c_str());
        }
        return false;
    }
    return true;
}

void SPHGLProgram::addAttribute(const std::string &name)
{
    // A duplicate name is ignored and keeps its first location.
    if (attributeIndex(name) != NSNotFound)
        return;
    attributes_.push_back(name);
    // The location equals the position in the list, so the first attribute gets 0. Under GL it
    // takes effect only at the next link.
    glBindAttribLocation(program_, static_cast<GLuint>(attributes_.size() - 1), name.c_str());
}

std::size_t SPHGLProgram::attributeIndex(const std::string &name) const
{
    for (std::size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i] == name)
            return i;
    return NSNotFound;
}

GLint SPHGLProgram::uniformIndex(const std::string &name) const
{
    // GL returns -1 for a name that is not an active uniform.
    return glGetUniformLocation(program_, name.c_str());
}

bool SPHGLProgram::link()
{
    glLinkProgram(program_);
    GLint status = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &status);
    // On failure the shaders are kept, and the destructor deletes them.
    if (status == GL_FALSE)
        return false;
    // The linked program no longer needs them; zeroing the handles stops the destructor from
    // deleting them twice.
    for (GLuint *shader : {&vertShader_, &fragShader_})
        if (*shader) {
            glDeleteShader(*shader);
            *shader = 0;
        }
    return true;
}

void SPHGLProgram::use()
{
    glUseProgram(program_);
}

void SPHGLProgram::validate()
{
    glValidateProgram(program_);
    GLint length = 0;
    glGetProgramiv(program_, GL_INFO_LOG_LENGTH, &length);
    if (length >= 1) {
        std::string log(static_cast<std::size_t>(length), '\0');
        glGetProgramInfoLog(program_, length, nullptr, log.data());
    }
}

}  // namespace tavrix
