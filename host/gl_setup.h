// The OpenGL renderer in the run: brought up once at start-up when the
// renderer choice is OpenGL (on the game window's own context, or offscreen
// for a hidden context), stepped at each guest frame (the render thread's
// hand-over), presenting into the window, and torn down at exit.
#pragma once
#include <cstdint>

struct SDL_Window;
struct GpuDisplayInfo;
struct StartupSettings;
struct GameRuntimeConfig;
struct DynresReadings;
struct PresentPacing;

// Whether the settings ask for the render thread, and how many frames it may
// run behind the guest.
extern bool &host_gl_render_thread_wanted;
extern int &host_gl_frames_in_flight;
// Forgets the run's plans and the bring-up's outcome (tests; the renderer
// itself is shut down by host_gl_shutdown).
void host_gl_setup_reset();

// Frame generation for the run: the settled request and method (0 redraw,
// 1 reprojection); PSX_FRAME_GEN and PSX_FRAME_GEN_METHOD replace them. It
// is switched on once the render thread runs.
void host_gl_frame_generation_plan(bool on, int method);

// Creates the renderer's context (offscreen, EGL surfaceless) and its
// pipeline at the given internal scale, once per run. 1 when the OpenGL
// tables can be selected; 0 after one line saying why OpenGL is unavailable.
int host_gl_bring_up(int scale);
// The widescreen layer's native-wide answers (surface option, backdrop
// tags, stretch settings, projection-correction draws) reach the OpenGL
// renderer; the bring-up and the window attach call it.
void host_gl_connect_native_wide();
// Undo host_gl_connect_native_wide (a test that connected it, at its end).
void host_gl_disconnect_native_wide();

// Windowed OpenGL. The video decision plans it when OpenGL is wanted in a
// window (internal scale and texture filter to apply once it is up); the
// window front end asks for the window flags before creating the game
// window and attaches the renderer to the window right after.
void host_gl_window_plan(int scale, int texture_filter);
bool host_gl_window_planned();
// The picture settings of the window (post effects, scanlines, temporal
// blending, the present thread) from the settled start-up values and the
// game's video section (may be null); `aa_override` >= 0 replaces the
// game's post anti-aliasing mode. Applied once the window is attached.
// Dynamic resolution for the window: whether it is wanted, the minimum
// resolution setting (lines, 1 native, -1/-2 the display, -(100+N) for Nx)
// and the guest's reference lines. The controller starts with the window.
void host_gl_dynres_plan(bool on, int32_t min_setting, int32_t reference_lines);
// After a live change of the internal scale or of the dynamic flag: sets
// dynamic resolution up again over the new scale, switches it on for the
// dynamic setting, or off when neither the plan nor the flag wants it.
void host_gl_dynres_live(bool dynamic, bool was_dynamic, bool rescaled);
void host_gl_window_effects(const StartupSettings &s, const GameRuntimeConfig *rt, int aa_override);
// The renderer's precision features from the game's [video] values and
// PSX_PGXP_DEPTH, PSX_PGXP_COLOR, PSX_PGXP_SEAM, PSX_PGXP_DEPTH_THRESHOLD.
void host_gl_precision_settings(const GameRuntimeConfig *rt);
// SDL_WINDOW_OPENGL (after requesting the context attributes) when planned,
// else 0.
uint32_t host_gl_window_flags();
// Creates the context on the window and selects the OpenGL tables; frames
// are then composed into the window. 1 on success; 0 after one line saying
// why the run keeps the software renderer and present.
int host_gl_window_attach(SDL_Window *window, int aspect_w, int aspect_h);
// The rest of the window front end on the OpenGL path (present
// availability, the window line, the cadence log); 0 like the front end.
int host_gl_window_opened(int w, int h, bool hidden);
// 1 while frames reach the window through OpenGL.
int host_gl_window_presents();
// The present step of a guest frame in an OpenGL window: the display area
// of the renderer's surface, or the CPU-built picture of a 24-bit display
// (pixels 0xFFRRGGBB, w x h, `lines` shown), or black for a display that is
// off. 1 when a frame was drawn (0: nothing changed, nothing presented).
int host_gl_present_display(const GpuDisplayInfo &info, bool linear);
void host_gl_present_pixels(const uint32_t *pixels, int w, int h, int lines, bool depth24);
void host_gl_present_blank();

// The guest-frame step: starts the render thread once when wanted, then
// hands a taken context back and ends the frame in the render ring.
void host_gl_frame_step();
// The dynamic-resolution controller's step of this guest frame (OpenGL only),
// after the self-check's present anchor.
void host_gl_dynres_step();
// The display rate frame generation fills: with variable refresh (vsync
// mode 2) the panel's highest refresh when known, else its current one
// (60 when unknown).
double host_fg_display_rate(const PresentPacing &pacing);
// Brings the CPU copy of VRAM up to date for a present built on the CPU.
void host_gl_sync_for_present();
// Stops the render thread and closes the context.
void host_gl_shutdown();

// A state load replaced the machine: the window's presents draw again and
// no frame from before the load is held or blended.
void host_gl_after_load();

// What dynamic resolution measures of this guest frame: the pacing period
// and waits, presentation's blend waits, swaps and blended presents, the
// hold conditions (boot, fast forward, movies or no display, an overlay
// compile, the window size, a pending state-load hold, which it takes) and
// the render thread's totals.
void host_gl_dynres_readings(DynresReadings *out);

// The pacing record's view of the renderer as it runs: whether the OpenGL
// renderer presents the window's frames and whether its render thread runs
// (the driver-vsync trust reads them). Called each frame and before the
// vsync is applied.
void host_pacing_note_renderer();
