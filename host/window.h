// The game window and what belongs to it: SDL set-up, the window size at
// the display aspect, fullscreen modes, the audio output through the sound
// services, the software present's renderer, and the panel refresh that
// pacing follows. Main thread only.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

struct SDL_Window;

extern SDL_Window *host_window;
// Whether the game's window has the input focus (true without a window:
// headless runs and tests take input as focused).
bool host_window_focused();

// Fullscreen mode (0 windowed, 1 desktop, 2 exclusive) and the windowed
// geometry saved when leaving windowed mode.
struct HostFullscreenState {
    int mode = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    bool bordered = true;
    bool resizable = true;
    bool cursor_visible = true;
};
extern HostFullscreenState host_fullscreen_state;
extern int host_fullscreen_preferred;  // 0 means 1 (desktop)

// What the windowed front end is built from.
struct HostWindowPlan {
    std::string title;
    int width_setting = 0;  // 0 or less: automatic
    int aspect_w = 4, aspect_h = 3;
    int fullscreen = 0;
    int vsync = 1;          // -1 adaptive, 0 off, 1 on, 2 variable refresh
    bool antialiasing = false;
    bool hidden = false;    // --hidden-window: created, never shown
    bool legacy_audio = false;
    int scale = 1;          // software present scale
    std::string argv0;      // finds the window icon beside the executable
};

// Starts SDL video for a run that wants a window. False (after printing one
// line) when no display can be opened: the run then goes on headless.
bool host_display_probe();

// The window size for a width setting (0 or less: automatic) at the aspect
// an:ad on a display whose usable bounds are uw x uh (bounds_known false:
// unknown).
void host_window_size(int width_setting, bool bounds_known, int uw, int uh, int an, int ad, int *w, int *h);

// Headless front end: the audio hooks and the line saying so. With
// hidden_gl (--headless-opengl) the OpenGL renderer must be the active
// backend: otherwise the refusal is printed and 1 returned (start-up ends);
// there is no software fallback for that run.
int host_front_end_headless(bool hidden_gl);
// The windowed front end: hints, SDL video, audio, window, fullscreen,
// refresh pacing, the software present's renderer, texture and staging
// buffer. 0 on success; 1 when start-up must end (the message is printed).
int host_front_end_open(const HostWindowPlan &plan);
// Destroys the renderer and the window and stops SDL's subsystems.
void host_front_end_close();

// The window icon: "quorvanix.png" in the executable folder's "assets",
// then in the executable folder, then in its parent's "assets"; the first
// that exists, else empty. host_icon_path finds it once per process.
std::string host_icon_path_in(const std::filesystem::path &exe_dir);
const char *host_icon_path(const char *argv0);
// Sets the icon file as the window's icon; false when there is no window,
// or the file is missing, empty or not a picture (the window keeps its icon).
bool host_set_window_icon(SDL_Window *window, const char *argv0);
bool host_set_window_icon_from(SDL_Window *window, const std::string &path);

// Switches the window to a fullscreen mode; 0 on success, -1 on failure.
int host_set_fullscreen_mode(SDL_Window *window, HostFullscreenState *state, int mode);

// Re-reads the panel refresh of the window's display (at most once a
// second unless query_now, or at once when the display changed) and
// re-decides the pacing period and the swap interval.
void host_refresh_pacing(int apply_always, int query_now);
// Follows the guest's video standard: pacing period 20 ms for PAL, 1000 /
// 59.94 ms for NTSC.
void host_video_standard_pacing();
// The swap interval the driver should use (the vsync policy).
int host_driver_vsync_mode();
// 1 when the frame end must wait on the wall-clock pacer.
int host_needs_pacing_wait();

// The display aspect the window shows and what the widescreen layer was
// last told. The display aspect starts at the start-up setting; a mod's
// adaptive aspect makes it follow the window.
struct HostAspectState {
    int display_w = 4, display_h = 3;
    int applied_mode = -1;  // -1 not applied, 0 plain 4:3, 1 GTE squash, 2 native-wide
    int applied_w = 0, applied_h = 0;
    bool native_wide = true;  // ws_nw
    // The presentation can show a native-wide picture (the software present
    // in a window does); without it a wide aspect squashes the geometry.
    bool present_wide = false;
    bool game_started = false;  // the game-started latch of the frame end
    // The game file's widescreen sprite anchor and HUD squash option.
    uint32_t ws_anchor = 0;
    int ws_hud = 0;
    // The settled field-of-view scale (game file, then settings.toml, then
    // PSX_GTE_FOV_SCALE), handed to the geometry engine while the game runs.
    double fov_scale = 1.0;
};
extern HostAspectState host_aspect;

// The aspect a w x h window asks for under the adaptive aspect with the
// range rw:rh (0:0: fit the window): 4:3 unless the window is wider than
// 4:3 by more than a pixel; then the range when the window is at least as
// wide as it, else the window's own aspect reduced.
void host_adaptive_aspect(int w, int h, int rw, int rh, int *out_w, int *out_h);
// Every frame: with the adaptive aspect and a window, follows the window's
// size; a change reaches the software present's logical size.
void host_window_aspect_refresh();
// Every frame once the game started: tells the geometry engine and the
// widescreen layer the mode and aspect when they changed; after a reset of
// the guest, back to 4:3.
void host_apply_display_aspect();
// The game-started latch was set this frame: the next apply applies again.
void host_aspect_game_started();
