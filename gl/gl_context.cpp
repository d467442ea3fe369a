// Context layer: SDL2 window contexts and EGL surfaceless contexts, both
// OpenGL 3.3 core, with the procedure lookup that resolves the entry points.
#include "gl/gl_context.h"

#include "gl/gl_api.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

// Both kinds of context share this record: kind tells which half is in use, window and sdl for
// SDL, or display, config and egl for EGL, while the other half stays zero. The window is
// borrowed, so gl_context_close destroys the GL context and this record but leaves the window to
// its owner.
struct GlContext {
    int kind;
    SDL_Window *window;
    SDL_GLContext sdl;
    EGLDisplay display;
    EGLConfig config;
    EGLContext egl;
    int interval_set;  // 1 once an interval was accepted
    int interval;      // the interval last accepted
};

GlContext *gl_main_context = nullptr;
int (*gl_present_programs_init)() = nullptr;

namespace {
// fmt must hold exactly one %s, which takes detail, or "?" when detail is null. Text longer than n
// - 1 characters is cut and still terminated; a null or zero-sized err drops the message.
void set_err(char *err, size_t n, const char *fmt, const char *detail) {
    if (err && n)
        std::snprintf(err, n, fmt, detail ? detail : "?");
}

// Returns string literals, so the text stays valid for as long as a caller keeps it.
const char *egl_error_text(EGLint e) {
    switch (e) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    default: return "EGL error";
    }
}

void *egl_lookup(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }
void *sdl_lookup(const char *name) { return SDL_GL_GetProcAddress(name); }

// One EGL display for the process: initialised on first use, never torn
// down (terminating it would invalidate every context made from it).
std::mutex egl_mutex;
EGLDisplay egl_display = EGL_NO_DISPLAY;
bool egl_tried = false;

// The mutex covers the whole first attempt, so a second thread waits for its outcome instead of
// starting its own. A failure is remembered as well: later calls report it without trying again.
EGLDisplay egl_surfaceless_display(char *err, size_t n) {
    std::lock_guard<std::mutex> lock(egl_mutex);
    if (egl_tried) {
        if (egl_display == EGL_NO_DISPLAY)
            set_err(err, n, "EGL surfaceless display unavailable (%s)", "earlier attempt failed");
        return egl_display;
    }
    // Set before the first step that can fail, so each early return below counts as the one
    // attempt.
    egl_tried = true;
    // Asking without a display yields EGL's client extensions, or null where the EGL library has
    // none to report. Both the null and a list lacking the platform end here, with different
    // details in the message.
    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!exts || !std::strstr(exts, "EGL_MESA_platform_surfaceless")) {
        set_err(err, n, "EGL surfaceless platform not offered (%s)", exts ? "no EGL_MESA_platform_surfaceless" : "no EGL client extensions");
        return EGL_NO_DISPLAY;
    }
    // This entry point belongs to an EGL extension, so it is fetched at run time instead of being
    // linked.
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) {
        set_err(err, n, "EGL surfaceless display unavailable (%s)", "no eglGetPlatformDisplayEXT");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
        set_err(err, n, "EGL surfaceless display unavailable (%s)", egl_error_text(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) {
        set_err(err, n, "EGL initialisation failed (%s)", egl_error_text(eglGetError()));
        return EGL_NO_DISPLAY;
    }
    // Stored only once eglInitialize has succeeded, so a display found in egl_display is ready for
    // use.
    egl_display = d;
    return d;
}

// Shared tail of both open functions: share is EGL_NO_CONTEXT for a first context, or the parent's
// context for one sharing its objects. The new context is not made current here; the caller does
// that with gl_context_make_current.
GlContext *egl_open(EGLContext share, EGLDisplay d, EGLConfig cfg, char *err, size_t n) {
    // The bound API is per-thread state that starts as OpenGL ES, so without this call
    // eglCreateContext would not create a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        set_err(err, n, "EGL has no desktop OpenGL (%s)", egl_error_text(eglGetError()));
        return nullptr;
    }
    const EGLint ctx_attrs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                3,
                                EGL_CONTEXT_MINOR_VERSION,
                                3,
                                EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                EGL_NONE};
    EGLContext c = eglCreateContext(d, cfg, share, ctx_attrs);
    if (c == EGL_NO_CONTEXT) {
        set_err(err, n, "EGL OpenGL 3.3 core context refused (%s)", egl_error_text(eglGetError()));
        return nullptr;
    }
    auto *ctx = new GlContext{};
    ctx->kind = GL_CONTEXT_EGL_SURFACELESS;
    ctx->display = d;
    ctx->config = cfg;
    ctx->egl = c;
    // The lookup pointer is global: the entry points are resolved through whichever kind of
    // context was opened last.
    gl_proc_lookup = egl_lookup;
    return ctx;
}
} // namespace

// Looks at the extension string alone and opens no display, so 1 means worth trying and
// gl_context_open can still fail.
int gl_egl_surfaceless_available() {
    const char *exts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    return exts && std::strstr(exts, "EGL_MESA_platform_surfaceless") ? 1 : 0;
}

void gl_request_sdl_attributes() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// The two paths leave different states: SDL makes its new context current on the calling thread,
// whereas the EGL path leaves the current context as it was. Callers that want one behaviour call
// gl_context_make_current afterwards.
GlContext *gl_context_open(SDL_Window *window, char *err, size_t n) {
    if (err && n)
        err[0] = 0;
    if (window) {
        // Version and profile are not repeated here; they come from the earlier
        // gl_request_sdl_attributes call, whose settings SDL keeps until they are changed.
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GLContext c = SDL_GL_CreateContext(window);
        if (!c) {
            set_err(err, n, "%s", SDL_GetError());
            return nullptr;
        }
        auto *ctx = new GlContext{};
        ctx->kind = GL_CONTEXT_SDL;
        ctx->window = window;
        ctx->sdl = c;
        gl_proc_lookup = sdl_lookup;
        return ctx;
    }
    EGLDisplay d = egl_surfaceless_display(err, n);
    if (d == EGL_NO_DISPLAY)
        return nullptr;
    const EGLint cfg_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig cfg = nullptr;
    EGLint count = 0;
    // eglChooseConfig reports success even when nothing matches, hence the separate test of count.
    if (!eglChooseConfig(d, cfg_attrs, &cfg, 1, &count) || count < 1)
        cfg = nullptr; // a config-less context (EGL_KHR_no_config_context)
    return egl_open(EGL_NO_CONTEXT, d, cfg, err, n);
}

GlContext *gl_context_open_shared(GlContext *parent, char *err, size_t n) {
    if (err && n)
        err[0] = 0;
    if (!parent) {
        set_err(err, n, "%s", "no context to share with");
        return nullptr;
    }
    if (parent->kind == GL_CONTEXT_SDL) {
        SDL_GLContext previous = SDL_GL_GetCurrentContext();
        SDL_Window *previous_window = SDL_GL_GetCurrentWindow();
        // SDL has no parent argument for sharing: it shares with whatever context is current, so
        // the parent has to be current during the creation.
        if (previous != parent->sdl)
            SDL_GL_MakeCurrent(parent->window, parent->sdl);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        SDL_GLContext c = SDL_GL_CreateContext(parent->window);
        // The attribute is global to SDL and would otherwise make later, unrelated contexts share
        // objects too.
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        // SDL makes a new context current; put back what the caller had.
        SDL_GL_MakeCurrent(previous_window, previous);
        // Tested only after the caller's context is back, so success and failure both leave the
        // thread as it was found.
        if (!c) {
            set_err(err, n, "%s", SDL_GetError());
            return nullptr;
        }
        auto *ctx = new GlContext{};
        ctx->kind = GL_CONTEXT_SDL;
        ctx->window = parent->window;
        ctx->sdl = c;
        return ctx;
    }
    // Reusing the parent's display and config matters, as EGL shares objects only between contexts
    // of one display that are compatible.
    return egl_open(parent->egl, parent->display, parent->config, err, n);
}

void gl_context_close(GlContext *ctx) {
    if (!ctx)
        return;
    if (ctx->kind == GL_CONTEXT_SDL) {
        // Unbinds the context first if this thread has it current. The check sees the calling
        // thread alone, so another thread must release the context before it is closed.
        if (SDL_GL_GetCurrentContext() == ctx->sdl)
            SDL_GL_MakeCurrent(ctx->window, nullptr);
        SDL_GL_DeleteContext(ctx->sdl);
    } else {
        if (eglGetCurrentContext() == ctx->egl)
            eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(ctx->display, ctx->egl);
    }
    delete ctx;
}

// SDL answers 0 for success and EGL answers true; both are turned into 1 for success. A null ctx
// counts as failure.
int gl_context_make_current(GlContext *ctx) {
    if (!ctx)
        return 0;
    if (ctx->kind == GL_CONTEXT_SDL)
        return SDL_GL_MakeCurrent(ctx->window, ctx->sdl) == 0 ? 1 : 0;
    return eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx->egl) ? 1 : 0;
}

// Reading the EGL error also resets it, so call this once, directly after the failing call; a
// second call would give "EGL_SUCCESS".
const char *gl_context_error(const GlContext *ctx) {
    if (!ctx)
        return "?";
    if (ctx->kind == GL_CONTEXT_SDL) {
        const char *e = SDL_GetError();
        return e && e[0] ? e : "?";
    }
    return egl_error_text(eglGetError());
}

void gl_context_release_current(GlContext *ctx) {
    if (!ctx)
        return;
    // Has to come before the unbinding, while there is still a context to flush: it submits the
    // queued commands so that a thread or sharing context taking over does not wait on work held
    // back here.
    glFlush();
    if (ctx->kind == GL_CONTEXT_SDL)
        SDL_GL_MakeCurrent(ctx->window, nullptr);
    else
        eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

int gl_context_kind(const GlContext *ctx) { return ctx ? ctx->kind : 0; }
SDL_Window *gl_context_window(const GlContext *ctx) { return ctx ? ctx->window : nullptr; }

int gl_context_set_swap_interval(GlContext *ctx, int interval) {
    if (!ctx)
        return 0;
    // SDL applies the interval to the current context, so ctx should be current here. A refusal
    // returns before the fields change, leaving the last accepted interval in place; a surfaceless
    // context just records the number.
    if (ctx->kind == GL_CONTEXT_SDL && SDL_GL_SetSwapInterval(interval) != 0)
        return 0;
    ctx->interval_set = 1;
    ctx->interval = interval;
    return 1;
}

int gl_context_swap_interval(const GlContext *ctx, int *interval) {
    if (!ctx || !ctx->interval_set)
        return 0;
    if (interval)
        *interval = ctx->interval;
    return 1;
}

void gl_context_swap(GlContext *ctx) {
    if (ctx && ctx->kind == GL_CONTEXT_SDL)
        SDL_GL_SwapWindow(ctx->window);
}

