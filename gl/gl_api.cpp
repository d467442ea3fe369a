// Resolution of the GL entry points by name, and the framebuffer-binding
// wrapper that routes "the window" to the present slot when asked.
#include "gl/gl_api.h"

#include <cstring>
#include <string>

GlEntryPoints gl_fn = {};
void *(*gl_proc_lookup)(const char *name) = nullptr;
PFNGLBINDFRAMEBUFFERPROC gl_bind_framebuffer_driver = nullptr;
GLuint (*gl_window_framebuffer_hook)() = nullptr;

namespace {
std::string missing_names;

void APIENTRY bind_framebuffer_routed(GLenum target, GLuint framebuffer) {
    if (framebuffer == 0 && gl_window_framebuffer_hook) {
        const GLuint slot = gl_window_framebuffer_hook();
        if (slot != 0)
            framebuffer = slot;
    }
    if (gl_bind_framebuffer_driver)
        gl_bind_framebuffer_driver(target, framebuffer);
}

template <typename T> T lookup(const char *name) {
    return gl_proc_lookup ? reinterpret_cast<T>(gl_proc_lookup(name)) : nullptr;
}
} // namespace

int gl_load_entry_points() {
    // A second resolution must not save the wrapper as the driver's entry.
    const bool wrapped = gl_bind_framebuffer_driver != nullptr;
    PFNGLBINDFRAMEBUFFERPROC saved = gl_bind_framebuffer_driver;
    missing_names.clear();
    int ok = 1;
#define QV_GL_REQUIRED(type, name)                                                                 \
    gl_fn.name = lookup<type>(#name);                                                              \
    if (!gl_fn.name) {                                                                             \
        ok = 0;                                                                                    \
        if (!missing_names.empty())                                                                \
            missing_names += ' ';                                                                  \
        missing_names += #name;                                                                    \
    }
    QV_GL_REQUIRED_ENTRIES(QV_GL_REQUIRED)
#undef QV_GL_REQUIRED
#define QV_GL_OPTIONAL(type, name) gl_fn.name = lookup<type>(#name);
    QV_GL_OPTIONAL_ENTRIES(QV_GL_OPTIONAL)
#undef QV_GL_OPTIONAL
    if (!wrapped)
        gl_bind_framebuffer_driver = gl_fn.glBindFramebuffer;
    else if (gl_fn.glBindFramebuffer == nullptr)
        gl_bind_framebuffer_driver = saved;
    else
        gl_bind_framebuffer_driver = gl_fn.glBindFramebuffer;
    gl_fn.glBindFramebuffer = bind_framebuffer_routed;
    return ok;
}

const char *gl_missing_entry_points() { return missing_names.c_str(); }
