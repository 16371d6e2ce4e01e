// OpenGL ES 2 extension entry points the renderer needs beyond the core API: vertex array objects
// (GL_OES_vertex_array_object). They come from the current context's loader: eglGetProcAddress
// for the headless context, SDL_GL_GetProcAddress in the window (GLX under Xvfb).
#pragma once

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <string>

namespace platform::gl {

/// Looks up an entry point by name in the current context's loader; null when absent.
using ProcAddressLoader = void *(*)(const char *name);

/// Loads the entry points for the current context from `loader` (the window passes SDL's; null:
/// EGL's). Returns false (and names what is missing in `missing`) when the context lacks
/// GL_OES_vertex_array_object or GL_OES_element_index_uint.
bool loadExtensions(std::string *missing = nullptr, ProcAddressLoader loader = nullptr);

// The vertex array entry points; valid after loadExtensions() returned true.
void genVertexArrays(GLsizei n, GLuint *arrays);
void bindVertexArray(GLuint array);
void deleteVertexArrays(GLsizei n, const GLuint *arrays);

}  // namespace platform::gl
