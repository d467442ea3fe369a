// The launcher's own window: an SDL window with an OpenGL 3.3 core
// context, sized in logical UI units and fitted to the display, and the
// frame loop that draws one Dear ImGui frame per turn.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "launcher/launcher_types.h"
#include "launcher/palette.h"

struct LauncherWindow {
    SDL_Window *window;
    SDL_GLContext gl_context;
    int32_t logical_width, logical_height;
    int32_t pixel_width, pixel_height;
    float ui_scale;
    float input_divisor;
    bool quit_requested;
};

struct LauncherTexture {
    uint32_t id;
    int32_t width, height;
};

bool platform_open(LauncherWindow *win, const char *title, int logical_width, int logical_height);
void launcher_update_scale(LauncherWindow *win);
// A pointer event's positions (motion, buttons, the wheel's pointer) from
// window units into logical UI units: divided by the window's input
// divisor (its pixel/point ratio when the UI is scaled); 1 changes nothing.
void launcher_pointer_to_logical(SDL_Event *event, float divisor);
// Shrinks a requested size to the usable bounds (QOB_FORCE_USABLE_BOUNDS
// or the primary display's).
void launcher_fit_window_to_display(int *width, int *height);
void launcher_fit_window_to_bounds(int usable_w, int usable_h, int *width, int *height);
void launcher_set_window_icon(LauncherWindow *win, const char *path);
void launcher_swap(LauncherWindow *win);
void launcher_window_close(LauncherWindow *win);
int backend_run(LauncherWindow *win, LauncherModel *model, const ThemePalette *palette);
void launcher_set_host_sdl(int host_owns);
bool launcher_owns_sdl();

// Images (GL textures; id 0 means not loaded).
LauncherTexture launcher_texture_from_file(const char *path, int key_tolerance);
LauncherTexture launcher_texture_load(const char *path);
void launcher_texture_free(LauncherTexture *tex);
uint8_t *launcher_image_load_rgba(const char *path, int *width, int *height);
void launcher_image_free(uint8_t *pixels);

// The back buffer as a PNG (rows top first); false when it failed.
bool launcher_shot_png(const char *path, int width, int height);
void launcher_push_key(LauncherWindow *win, SDL_Keycode key);
