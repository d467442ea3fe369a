// OpenGL contexts: an SDL2 window context for desktop runs, or an EGL
// surfaceless context (Mesa) for --headless-opengl and tests. Both ask for
// OpenGL 3.3 core. A context is current on at most one thread at a time; the
// renderer hands its context between the main thread and the render thread,
// and presentation may create a second context that shares objects with it.
#pragma once
#include <cstddef>
#include <cstdint>

struct SDL_Window;
struct GlContext;

enum GlContextKind { GL_CONTEXT_SDL = 1, GL_CONTEXT_EGL_SURFACELESS = 2 };

// Creates a context. window != null: an SDL context for that window (the
// window must have been created with SDL_WINDOW_OPENGL after
// gl_request_sdl_attributes). window == null: an EGL surfaceless context.
// On failure returns null and writes the reason into err.
GlContext *gl_context_open(SDL_Window *window, char *err, size_t err_size);
// A second context sharing objects with parent (same window or surfaceless);
// null on failure. parent must be current on the calling thread for SDL.
GlContext *gl_context_open_shared(GlContext *parent, char *err, size_t err_size);
void gl_context_close(GlContext *ctx);
// Makes ctx current on the calling thread (1 ok, 0 failed).
int gl_context_make_current(GlContext *ctx);
// Why the last call on ctx's kind of context failed: SDL's error text for a
// window context, the EGL error for a surfaceless one ("?" for none).
const char *gl_context_error(const GlContext *ctx);
// Releases whatever context is current on the calling thread (after glFlush).
void gl_context_release_current(GlContext *ctx);
int gl_context_kind(const GlContext *ctx);
SDL_Window *gl_context_window(const GlContext *ctx);
// Swap interval: 1 ok, 0 refused (always 1 for a surfaceless context, which
// has no window to pace).
int gl_context_set_swap_interval(GlContext *ctx, int interval);
// The interval ctx last accepted: 1 with it in *interval, 0 when none was
// set on it yet.
int gl_context_swap_interval(const GlContext *ctx, int *interval);
// Shows the back buffer of a window context; nothing for surfaceless.
void gl_context_swap(GlContext *ctx);
// Whether EGL surfaceless can be tried on this machine (library present).
int gl_egl_surfaceless_available();

// Asks SDL for OpenGL 3.3 core, double buffering and an 8-bit stencil.
// Start-up calls it before creating a window with SDL_WINDOW_OPENGL.
void gl_request_sdl_attributes();

// The renderer's context: created once by gl_context_create (null before,
// and again after a failed creation or teardown).
extern GlContext *gl_main_context;

// Hook presentation may set to build its programs and textures right after
// the entry points are resolved; a 0 answer fails the creation.
extern int (*gl_present_programs_init)();

// Creates the renderer's context for window (null: EGL surfaceless), makes it
// current, resolves the entry points, runs the presentation hook and builds
// the VRAM pipeline. 1 when OpenGL is up; 0 (after one line saying why) when
// the caller must use the software renderer.
int gl_context_create(SDL_Window *window);
// Tears the renderer down and closes the context; stops the render thread
// first. Presentation stops its present thread before calling it.
void gl_shutdown();
