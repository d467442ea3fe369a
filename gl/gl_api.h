// OpenGL entry points. OpenGL 1.1 functions (glGetString, glEnable,
// glTexImage2D, glReadPixels, glDrawArrays, ...) come from the system GL
// library; everything later is resolved by name into gl_fn once a context
// exists and is called as gl_fn.glCreateShader(...).
//
// Every subsystem that issues GL calls (the renderer, presentation) includes
// this header and uses the one table.
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

// Required entries: resolution fails when any of them is missing.
#define QV_GL_REQUIRED_ENTRIES(X)                                                                  \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                       \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                       \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                     \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                         \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                               \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                       \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                       \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                         \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                       \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                           \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                           \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                         \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                             \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                             \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                             \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                             \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                             \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                             \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                                             \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                           \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                           \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                             \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                     \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                 \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                 \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                           \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                           \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                     \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                           \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                           \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                         \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                 \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                     \
    X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                                                           \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                                   \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                 \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                           \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                       \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                   \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                 \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                               \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                         \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                               \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                         \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// Optional entries: each user tests the pointer before calling it.
#define QV_GL_OPTIONAL_ENTRIES(X)                                                                  \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                           \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                           \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                               \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                         \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                       \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                     \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                             \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                                               \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                   \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                                           \
    X(PFNGLVERTEXATTRIBIPOINTERPROC, glVertexAttribIPointer)                                       \
    X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                                                   \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                                                     \
    X(PFNGLDRAWBUFFERSPROC, glDrawBuffers)                                                         \
    X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)                                                   \
    X(PFNGLCLEARBUFFERFVPROC, glClearBufferfv)                                                     \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv)                                                           \
    X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                                               \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                     \
    X(PFNGLTEXBUFFERPROC, glTexBuffer)                                                             \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                                               \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)                                                       \
    X(PFNGLGETUNIFORMIVPROC, glGetUniformiv)

struct GlEntryPoints {
#define QV_GL_MEMBER(type, name) type name;
    QV_GL_REQUIRED_ENTRIES(QV_GL_MEMBER)
    QV_GL_OPTIONAL_ENTRIES(QV_GL_MEMBER)
#undef QV_GL_MEMBER
};

// The one table. Zeroed until gl_load_entry_points fills it.
extern GlEntryPoints gl_fn;

// The name lookup used by gl_load_entry_points; the context layer points it
// at EGL's or SDL's procedure lookup when it makes a context.
extern void *(*gl_proc_lookup)(const char *name);

// Fills gl_fn by name, in table order. 1 when every required entry was
// found. Afterwards gl_fn.glBindFramebuffer is the routing wrapper below (the
// driver's entry is kept in gl_bind_framebuffer_driver), also on a result 0.
int gl_load_entry_points();

// Names of the required entries that the last resolution did not find,
// separated by spaces (empty when all were found).
const char *gl_missing_entry_points();

// The driver's glBindFramebuffer, saved once by the first resolution.
extern PFNGLBINDFRAMEBUFFERPROC gl_bind_framebuffer_driver;

// Binding framebuffer 0 ("the window") goes through this hook when set: a
// non-zero answer is bound instead. Presentation sets it while its present
// thread runs, so that window draws land in the current present slot.
extern GLuint (*gl_window_framebuffer_hook)();
