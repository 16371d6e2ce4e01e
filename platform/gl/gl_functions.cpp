// The OES entry points, looked up from the current context's loader.
#include <platform/gl/gl_functions.h>

#include <EGL/egl.h>

#include <atomic>
#include <cstring>

namespace platform::gl {
namespace {

void *eglLoader(const char *name)
{
    // This is the default loader, used when loadExtensions is given none.
    return reinterpret_cast<void *>(eglGetProcAddress(name));
}

// The three entry points are stored atomically: loadExtensions writes them, and the wrappers below
// read them, possibly from other threads.
std::atomic<PFNGLGENVERTEXARRAYSOESPROC> gGen{nullptr};
std::atomic<PFNGLBINDVERTEXARRAYOESPROC> gBind{nullptr};
std::atomic<PFNGLDELETEVERTEXARRAYSOESPROC> gDelete{nullptr};

// Only whole space-separated names match. "GL_OES_x" is not found inside "GL_OES_x_y", because the
// character after a match must be a space or the end of the list. A null list counts as absent.
bool hasExtension(const char *list, const char *name)
{
    if (!list)
        return false;
    std::size_t n = std::strlen(name);
    for (const char *p = list; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0'))
            return true;
    return false;
}

}  // namespace

bool loadExtensions(std::string *missing, ProcAddressLoader loader)
{
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    std::string absent;
    // Absent names are joined with single spaces, for example "GL_OES_vertex_array_object
    // GL_OES_element_index_uint".
    for (const char *name : {"GL_OES_vertex_array_object", "GL_OES_element_index_uint"})
        if (!hasExtension(extensions, name))
            absent += (absent.empty() ? "" : " ") + std::string(name);
    if (!loader)
        loader = &eglLoader;
    // The pointers are loaded even when an extension is absent; a later successful call replaces
    // them.
    gGen = reinterpret_cast<PFNGLGENVERTEXARRAYSOESPROC>(loader("glGenVertexArraysOES"));
    gBind = reinterpret_cast<PFNGLBINDVERTEXARRAYOESPROC>(loader("glBindVertexArrayOES"));
    gDelete = reinterpret_cast<PFNGLDELETEVERTEXARRAYSOESPROC>(loader("glDeleteVertexArraysOES"));
    // When every extension is listed but an entry point fails to load, the report names
    // glGenVertexArraysOES.
    if (absent.empty() && (!gGen || !gBind || !gDelete))
        absent = "glGenVertexArraysOES";
    if (missing)
        *missing = absent;
    return absent.empty();
}

void genVertexArrays(GLsizei n, GLuint *arrays)
{
    // Each wrapper does nothing until loadExtensions has stored a non-null pointer.
    if (auto f = gGen.load())
        f(n, arrays);
}

void bindVertexArray(GLuint array)
{
    if (auto f = gBind.load())
        f(array);
}

void deleteVertexArrays(GLsizei n, const GLuint *arrays)
{
    if (auto f = gDelete.load())
        f(n, arrays);
}

}  // namespace platform::gl
