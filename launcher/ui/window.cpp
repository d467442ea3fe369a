/*
 * Owns the launcher's SDL window and OpenGL context and runs its frame loop. platform_open must
 * succeed before backend_run, which turns SDL events into UI input, draws the pages, steps the
 * test script, swaps and finally returns the result code; launcher_window_close then releases the
 * window. Sizes come in three units, window units, pixels and logical units, and
 * launcher_update_scale keeps them in step in LauncherWindow. The script's functions push ordinary
 * SDL events into the queue, so scripted input takes the same path through the loop as a user's.
 * Images are decoded to RGBA in memory first and then become textures or the window icon.
 */
#include "launcher/ui/window.h"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_read.h"
#include "base/png.h"
#include "input/launcher_bindings.h"
#include "launcher/binding_option.h"
#include "launcher/boot_timing.h"
#include "launcher/card_manager.h"
#include "launcher/jobs.h"
#include "launcher/mod_client.h"
#include "launcher/page_rules.h"
#include "launcher/moderation.h"
#include "launcher/script.h"
#include "launcher/status.h"
#include "launcher/text_file.h"
#include "launcher/ui/emoji_freetype.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/pages.h"
#include "launcher/ui/screen.h"
#include "base/env_switch.h"

namespace {

// Main thread only, like the whole launcher window.
int host_owns_sdl = 0;
// Set by the first controller button the loop sees and cleared at the start of each backend_run;
// until then a pad does not navigate the UI.
bool gamepad_nav_seen = false;

// Fills `r` with the desktop area a window may use and returns false when SDL cannot tell. The
// environment can replace it: "1280x720" gives that size at 0,0, while "1280" alone or a size
// below 1 is ignored and SDL is asked.
bool usable_bounds(SDL_Rect *r, int display) {
    if (const char *f = env_raw("QOB_FORCE_USABLE_BOUNDS")) {
        int w = 0, h = 0;
        if (std::sscanf(f, "%dx%d", &w, &h) == 2 && w >= 1 && h >= 1) {
            *r = {0, 0, w, h};
            return true;
        }
    }
    return SDL_GetDisplayUsableBounds(display, r) == 0;
}

// What the test script asks of the window: SDL events for the launcher
// window, a new size, a screenshot.
struct ScriptTarget {
    // Borrowed from backend_run; the functions below receive this struct as their `u` pointer.
    LauncherWindow *win;
};

// SDL copies the event into its queue, so callers can change and push the same variable again.
void push(SDL_Event &e) { SDL_PushEvent(&e); }

// An unknown name returns false and sends nothing.
bool script_key(void *u, const char *name) {
    auto *t = static_cast<ScriptTarget *>(u);
    SDL_Keycode k = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (k == SDLK_UNKNOWN) return false;
    launcher_push_key(t->win, k);
    return true;
}

// Takes window units, not logical ones, because the loop divides pointer events by input_divisor
// when it reads them. The motion goes first, so the pointer is in place before the button goes
// down.
void script_click_button(void *u, float x, float y, Uint8 button) {
    auto *t = static_cast<ScriptTarget *>(u);
    Uint32 id = SDL_GetWindowID(t->win->window);
    // Moves the real pointer too, as the UI backend also polls SDL for its position.
    SDL_WarpMouseInWindow(t->win->window, int(x), int(y));
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = int(x);
    e.motion.y = int(y);
    push(e);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = button;
    e.button.state = SDL_PRESSED;
    e.button.clicks = 1;
    e.button.x = int(x);
    e.button.y = int(y);
    push(e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    push(e);
}

// The whole text travels in one event, whose buffer in SDL holds 32 bytes with the terminator.
void script_text(void *u, const char *text) {
    auto *t = static_cast<ScriptTarget *>(u);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(t->win->window);
    launcher_copy_text(e.text.text, sizeof(e.text.text), text);
    push(e);
}

// Press and release are queued together. Controller events carry no window, so the target is not
// needed.
void script_pad_button(void *, int button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = 42;
    e.cbutton.button = Uint8(button);
    e.cbutton.state = SDL_PRESSED;
    push(e);
    e.type = SDL_CONTROLLERBUTTONUP;
    e.cbutton.state = SDL_RELEASED;
    push(e);
}

// One event sets the position and none brings it back; a script that wants the axis at rest has to
// send 0 itself.
void script_pad_axis(void *, int axis, int value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = 42;
    e.caxis.axis = Uint8(axis);
    e.caxis.value = Sint16(value);
    push(e);
}

void script_size(void *u, int w, int h) {
    auto *t = static_cast<ScriptTarget *>(u);
    SDL_SetWindowSize(t->win->window, w, h);
    // Measured at once, so a press or screenshot before the next frame works with the new size.
    launcher_update_scale(t->win);
}

// Reads the current framebuffer. The loop steps the script after drawing and before the swap, so
// the picture is the frame just drawn.
bool script_shot(void *u, const char *path) {
    auto *t = static_cast<ScriptTarget *>(u);
    return launcher_shot_png(path, t->win->pixel_width, t->win->pixel_height);
}

void script_click(void *u, float x, float y) { script_click_button(u, x, y, SDL_BUTTON_LEFT); }

// Finds the control where the last frame drew it and returns false if it was not there. Its centre
// is in logical units, so it is multiplied by input_divisor: with a divisor of 2, a centre at 100
// is clicked at 200, and the loop divides that back to 100.
bool script_press(void *u, const char *label) {
    auto *t = static_cast<ScriptTarget *>(u);
    float x = 0, y = 0;
    if (!launcher_ui_item_center(label, &x, &y)) return false;
    script_click(u, x * t->win->input_divisor, y * t->win->input_divisor);
    return true;
}

bool script_right_press(void *u, const char *label) {
    auto *t = static_cast<ScriptTarget *>(u);
    float x = 0, y = 0;
    if (!launcher_ui_item_center(label, &x, &y)) return false;
    script_click_button(u, x * t->win->input_divisor, y * t->win->input_divisor, SDL_BUTTON_RIGHT);
    return true;
}

// Puts the pointer over the control first, since the wheel scrolls what lies under it. Positive
// notches scroll down.
bool script_wheel(void *u, const char *label, int notches) {
    auto *t = static_cast<ScriptTarget *>(u);
    float x = 0, y = 0;
    if (!launcher_ui_item_center(label, &x, &y)) return false;
    Uint32 id = SDL_GetWindowID(t->win->window);
    SDL_WarpMouseInWindow(t->win->window, int(x * t->win->input_divisor), int(y * t->win->input_divisor));
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = int(x * t->win->input_divisor);
    e.motion.y = int(y * t->win->input_divisor);
    push(e);
    // One event a notch, as a wheel sends them (the UI library counts
    // events, not their amounts); bounded by what the event queue holds.
    const int n = std::min(std::abs(notches), 30000);
    for (int i = 0; i < n; i++) {
        // The wheel event's own pointer position stays 0,0, which the loop reads as unknown, so
        // the position from the motion event above holds.
        e = {};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.windowID = id;
        e.wheel.y = notches > 0 ? -1 : 1;
        e.wheel.preciseY = float(e.wheel.y);
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        push(e);
    }
    return true;
}

}  // namespace

// Has to be set before the window is opened or closed, since both decide by it whether SDL_Quit
// may run.
void launcher_set_host_sdl(int host_owns) { host_owns_sdl = host_owns ? 1 : 0; }
bool launcher_owns_sdl() { return !host_owns_sdl; }

// Makes a window that is too large fit the bounds less 64 each way, scaling both sides by one
// factor. 2432x1000 in 1280x720 has 1216x656 to fit: the factor is min(0.5, 0.656) = 0.5, which
// gives 1216x500, and the minimum height raises that to 1216x600. A size that already fits, or is
// not positive, is left as it is.
void launcher_fit_window_to_bounds(int uw, int uh, int *width, int *height) {
    // From 65 up, at least 1 remains after the margin of 64.
    if (!width || !height || *width <= 0 || *height <= 0 || uw < 65 || uh < 65) return;
    int sw = uw - 64, sh = uh - 64;
    int w = *width, h = *height;
    if (w <= sw && h <= sh) return;
    double f = std::min(double(sw) / w, double(sh) / h);
    if (!(f > 0 && f < 1)) return;
    int nh = int(h * f), nw = int(w * f);
    // The minimums of 600 and 820 apply only where the bounds have room for them with the margin:
    // 600 + 64 = 664 and 820 + 64 = 884.
    if (uh >= 664 && nh < 600) nh = 600;
    if (uw >= 884 && nw < 820) nw = 820;
    *width = std::min(nw, sw);
    *height = std::min(nh, sh);
}

void launcher_fit_window_to_display(int *width, int *height) {
    SDL_Rect r;
    // Display 0 is asked because platform_open calls this before there is a window. Without bounds
    // the size stays as given.
    if (!usable_bounds(&r, 0)) return;
    launcher_fit_window_to_bounds(r.w, r.h, width, height);
}

// Derives every size and factor of the window anew; call it after anything that may resize the
// window. On a display with 800 window units and 1600 pixels the scale is 2, the logical width 800
// and the divisor 1. With 1600 of both and a forced scale of 2, the logical width is 800 and the
// divisor 2.
void launcher_update_scale(LauncherWindow *win) {
    if (!win || !win->window) return;
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(win->window, &ww, &wh);
    SDL_GL_GetDrawableSize(win->window, &pw, &ph);
    win->pixel_width = pw;
    win->pixel_height = ph;
    float scale = 1;
    float ddpi = 0;
    // The DPI value itself is not used: a display that reports one lets the ratio of pixels to
    // window units set the scale, else it stays 1.
    if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(win->window), &ddpi, nullptr, nullptr) == 0 && ddpi > 0)
        scale = pw > ww && ww > 0 ? float(pw) / float(ww) : 1.0f;
    if (scale <= 0) scale = 1;
    if (const char *f = env_raw("QOB_FORCE_SCALE")) {
        float v = float(std::atof(f));
        // Text that is no number reads as 0 and is ignored, like any value outside the range above
        // 1 up to 4.
        if (v > 1 && v <= 4) scale = v;
    }
    win->ui_scale = scale;
    win->logical_width = ww;
    win->logical_height = wh;
    // Here window units are pixels, so the logical size has to be made smaller by the scale.
    if (scale > 1 && ww == pw) {
        win->logical_width = int(pw / scale);
        win->logical_height = int(ph / scale);
    }
    // A logical width of 0 would divide by zero, so the divisor is then 1.
    win->input_divisor = win->logical_width > 0 ? float(ww) / float(win->logical_width) : 1.0f;
}

// Rewrites the event in place, so it must run once per event and before anything reads the
// position. With a divisor of 2, x = 150 becomes 75. A divisor of 1, zero, negative or NaN changes
// nothing.
void launcher_pointer_to_logical(SDL_Event *e, float divisor) {
    if (!e || divisor == 1 || !(divisor > 0)) return;
    if (e->type == SDL_MOUSEMOTION) {
        e->motion.x = int(e->motion.x / divisor);
        e->motion.y = int(e->motion.y / divisor);
        e->motion.xrel = int(e->motion.xrel / divisor);
        e->motion.yrel = int(e->motion.yrel / divisor);
    } else if (e->type == SDL_MOUSEBUTTONDOWN || e->type == SDL_MOUSEBUTTONUP) {
        e->button.x = int(e->button.x / divisor);
        e->button.y = int(e->button.y / divisor);
    } else if (e->type == SDL_MOUSEWHEEL) {
        // The wheel's pointer position is in window units like the others';
        // its amount is in steps and stays as it is.
        e->wheel.mouseX = int(e->wheel.mouseX / divisor);
        e->wheel.mouseY = int(e->wheel.mouseY / divisor);
    }
}

// Opens the window and makes its context current. `win` is zeroed first, and a window whose
// context fails is destroyed again, so after a false return it holds neither.
bool platform_open(LauncherWindow *win, const char *title, int lw, int lh) {
    if (!win) return false;
    std::memset(win, 0, sizeof(*win));
    boot_timing_mark("vek:platform_open:begin");
    SDL_SetMainReady();
    // Hints for the controller drivers have to be set before the subsystem starts.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
    // SDL applies these attributes when it creates the window, so they come first. The 3.3 core
    // context matches the "#version 330" that backend_run gives the UI's renderer.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Both variables are needed to hide the window; a script alone runs in a visible one.
    if (env_raw("QOB_SCRIPT") && env_raw("QOB_TEST_HIDDEN")) flags |= SDL_WINDOW_HIDDEN;
    int w = lw, h = lh;
    launcher_fit_window_to_display(&w, &h);
    win->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!win->window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        // SDL_Quit would also shut down the subsystems of a host that runs SDL itself.
        if (!host_owns_sdl) SDL_Quit();
        return false;
    }
    win->gl_context = SDL_GL_CreateContext(win->window);
    if (!win->gl_context) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(win->window);
        win->window = nullptr;
        if (!host_owns_sdl) SDL_Quit();
        return false;
    }
    SDL_GL_MakeCurrent(win->window, win->gl_context);
    // Works on the current context, hence after MakeCurrent. Swaps then wait for the display,
    // which paces the loop.
    SDL_GL_SetSwapInterval(1);
    launcher_update_scale(win);
    SDL_Rect r;
    if (usable_bounds(&r, SDL_GetWindowDisplayIndex(win->window)) && win->ui_scale != 1) {
        // The scale is known only once the window exists, so the size is corrected now: at 1.5,
        // 800x600 is asked for as 1200x900, with each side capped to the usable bounds.
        int ww = int(w * win->ui_scale), wh = int(h * win->ui_scale);
        SDL_SetWindowSize(win->window, std::min(ww, r.w), std::min(wh, r.h));
        SDL_SetWindowPosition(win->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    // Measured again because the resize may have changed all the sizes.
    launcher_update_scale(win);
    boot_timing_mark("vek:platform_open:window+gl_ready");
    return true;
}

// Returns 4 bytes a pixel, which the caller must free with launcher_image_free, or null on
// failure. The sizes are written on success alone, and either pointer may be null.
uint8_t *launcher_image_load_rgba(const char *path, int *width, int *height) {
    if (!path || !path[0]) return nullptr;
    std::string data;
    // Images are read whole through the regular-file check, within the
    // cover size limit, and decoded from memory.
    if (!host_read_regular_file(path, 33554432ull, &data)) return nullptr;
    int w = 0, h = 0, n = 0;
    // The size is read from the header first, so an image with huge dimensions is refused before
    // memory is taken for its pixels.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc *>(data.data()), int(data.size()), &w, &h, &n))
        return nullptr;
    // The limit is on the 64-bit product, 4096 x 4096 pixels, so 8192x2048 passes as well.
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > 16777216ull) return nullptr;
    // The 4 asks for RGBA whatever the file holds; `n` receives the file's own channel count.
    uint8_t *px = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(data.data()), int(data.size()), &w, &h, &n, 4);
    if (!px) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return px;
}

void launcher_image_free(uint8_t *pixels) { stbi_image_free(pixels); }

// Needs a current OpenGL context. An id of 0 in the result means failure; otherwise the caller
// owns the texture. A tolerance of 0 or more makes pixels close to the top-left pixel's colour
// transparent, and a negative one keeps the image's alpha.
LauncherTexture launcher_texture_from_file(const char *path, int tolerance) {
    LauncherTexture t{};
    int w = 0, h = 0;
    uint8_t *px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return t;
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    if (max > 0 && (w > max || h > max)) {
        launcher_image_free(px);
        return t;
    }
    if (tolerance >= 0) {
        // The key is the first pixel, read in place; the loop writes alpha alone, so its colour
        // stays valid throughout. All three channels must be near: with a key value of 200 and a
        // tolerance of 10, a channel matches from 190 to 210.
        const uint8_t *k = px;
        for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
            uint8_t *p = px + i * 4;
            if (std::abs(p[0] - k[0]) <= tolerance && std::abs(p[1] - k[1]) <= tolerance &&
                std::abs(p[2] - k[2]) <= tolerance)
                p[3] = 0;
        }
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The default filter expects mipmaps. None are uploaded, so without this the texture would be
    // incomplete and not show.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
    glBindTexture(GL_TEXTURE_2D, 0);
    // OpenGL has taken its own copy by now.
    launcher_image_free(px);
    t.id = id;
    t.width = w;
    t.height = h;
    return t;
}

LauncherTexture launcher_texture_load(const char *path) { return launcher_texture_from_file(path, -1); }

// Zeroing the id makes a second call harmless and marks the texture as absent for the code that
// tests it.
void launcher_texture_free(LauncherTexture *tex) {
    if (!tex || !tex->id) return;
    GLuint id = tex->id;
    glDeleteTextures(1, &id);
    tex->id = 0;
}

void launcher_set_window_icon(LauncherWindow *win, const char *path) {
    if (!win || !win->window || !path || !path[0]) return;
    int w = 0, h = 0;
    uint8_t *px = launcher_image_load_rgba(path, &w, &h);
    if (!px) return;
    // The surface uses `px` directly without copying it, so the pixels are freed after the
    // surface.
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (s) {
        SDL_SetWindowIcon(win->window, s);
        SDL_FreeSurface(s);
    }
    launcher_image_free(px);
}

// Saves the lower-left width by height pixels of the framebuffer as an RGB file. Sizes that are
// not positive return false before anything is read.
bool launcher_shot_png(const char *path, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4), rgb(size_t(width) * size_t(height) * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // OpenGL's first row is the bottom one and the file's is the top one, so rows are
            // flipped: of 3 rows, output row 0 takes row 2. Alpha is dropped.
            const uint8_t *s = &rgba[(size_t(height - 1 - y) * width + x) * 4];
            uint8_t *d = &rgb[(size_t(y) * width + x) * 3];
            d[0] = s[0], d[1] = s[1], d[2] = s[2];
        }
    FILE *f = path ? std::fopen(path, "wb") : nullptr;
    bool ok = f && host_png_write(f, rgb.data(), uint32_t(width), uint32_t(height), 3);
    // Buffered data may be written only on close, so a failed close counts as a failed screenshot.
    if (f && std::fclose(f) != 0) ok = false;
    if (ok)
        std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    else
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path ? path : "");
    return ok;
}

// Queues a press and its release together; the loop holds the release back for one turn. Without a
// window the events carry window id 0.
void launcher_push_key(LauncherWindow *win, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = win && win->window ? SDL_GetWindowID(win->window) : 0;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

void launcher_swap(LauncherWindow *win) {
    if (win && win->window) SDL_GL_SwapWindow(win->window);
}

// The context goes before the window it was made for. The pointers are cleared so that neither is
// destroyed twice.
void launcher_window_close(LauncherWindow *win) {
    if (!win) return;
    if (win->gl_context) SDL_GL_DeleteContext(win->gl_context);
    if (win->window) SDL_DestroyWindow(win->window);
    win->gl_context = nullptr;
    win->window = nullptr;
    if (!host_owns_sdl) SDL_Quit();
}

// Runs the UI until a page sets result_code or the window is asked to close, then takes down what
// it set up, except the window and context. It returns 0 if a job is still running, 2 for a plain
// close, 1 for a close over a running game, and otherwise the page's code.
int backend_run(LauncherWindow *win, LauncherModel *model, const ThemePalette *palette) {
    boot_timing_mark("vek:backend_run:begin");
    // A mod option's capture armed in an earlier run would take this run's
    // first clicks and keys.
    ui_bind_capture_drop();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    gamepad_nav_seen = false;
    ImGui_ImplSDL2_InitForOpenGL(win->window, win->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    boot_timing_mark("vek:imgui_gl_ready");

    // The moderation list lives beside the executable, loaded once per loop.
    std::string base_dir = launcher_exe_dir();
    // A lone "/" is kept, as it is the root folder.
    if (base_dir.size() > 1 && base_dir.back() == '/') base_dir.pop_back();
    moderation_load(base_dir.c_str());
    LauncherImages images;
    // Textures need the OpenGL context, and they are freed below before the renderer shuts down.
    launcher_images_load(&images, model);
    launcher_emoji_freetype_start(launcher_font_path(LAUNCHER_FONT_EMOJI).c_str());
    boot_timing_mark("vek:textures_loaded");

    std::string fonts[4] = {launcher_font_path(LAUNCHER_FONT_MAIN), launcher_font_path(LAUNCHER_FONT_JAPANESE),
                            launcher_font_path(LAUNCHER_FONT_SYMBOLS), launcher_font_path(LAUNCHER_FONT_EMOJI)};
    LauncherScript script;
    launcher_script_load(&script);
    // The controller pages' test commands exist only for a script to use.
    if (script.script_active) ui_controller_script_commands();
    ScriptTarget target{win};
    // Holds the address of `target`, so both must live as long as the loop.
    LauncherScriptOps ops{&target, script_key, script_click, script_text, script_pad_button, script_pad_axis,
                          script_size, script_shot, script_press, script_wheel, script_right_press};

    long smoke_limit = 0, smoke_count = 0;
    // 0 means no limit. With 3, three frames are drawn and the fourth turn asks to quit.
    smoke_limit = long(env_number("QOB_SMOKE_FRAMES", 0));
    // No real scale is negative, so the first frame is certain to build the fonts.
    float fonts_scale = -1;
    bool first_swap = false;
    // Key releases that came in the same turn as their press wait for the
    // next turn: the UI library only sees keys held at the frame's start.
    std::vector<SDL_Event> held_releases;
    bool have_mouse = false;
    float mouse_x = 0, mouse_y = 0;

    // A running job keeps the loop going even after a close or a result, so its work is not cut
    // off.
    while ((model->result_code == 0 && !win->quit_requested) || model->job_running) {
        if (smoke_limit > 0 && ++smoke_count > smoke_limit) {
            win->quit_requested = true;
            if (!model->job_running) break;
        }
        std::vector<SDL_Event> later;
        launcher_emoji_typed_text_clear();
        // The mod service's feature list is read afresh each frame (once:
        // what a frame's pages hold of it stays put until the next).
        ui_mod_features_changed();
        // Replayed before new events are read, so a release still comes ahead of a later press of
        // the same key.
        for (SDL_Event &e : held_releases) ImGui_ImplSDL2_ProcessEvent(&e);
        held_releases.clear();
        std::vector<SDL_Keycode> pressed;
        SDL_Event e;
        // Waits up to 16 ms for the first event and then drains the queue without waiting, so
        // frames keep coming when there is no input.
        bool got = SDL_WaitEventTimeout(&e, 16) != 0;
        while (got) {
            launcher_pointer_to_logical(&e, win->input_divisor);
            if (e.type == SDL_QUIT ||
                (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                 e.window.windowID == SDL_GetWindowID(win->window)))
                win->quit_requested = true;
            // A mod option's input capture first, then the players' bindings.
            bool consumed = ui_bind_capture_event(&e) || bindings_capture_event(&model->bindings, &e);
            if (!consumed) {
                if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) gamepad_nav_seen = true;
                if (e.type == SDL_MOUSEMOTION) {
                    have_mouse = true;
                    mouse_x = float(e.motion.x);
                    mouse_y = float(e.motion.y);
                } else if (e.type == SDL_MOUSEWHEEL && (e.wheel.mouseX != 0 || e.wheel.mouseY != 0)) {
                    // The wheel scrolls the panel under the pointer: its event
                    // says where the pointer is.
                    have_mouse = true;
                    mouse_x = float(e.wheel.mouseX);
                    mouse_y = float(e.wheel.mouseY);
                }
                if (e.type == SDL_KEYDOWN) pressed.push_back(e.key.keysym.sym);
                bool same_turn = false;
                if (e.type == SDL_KEYUP)
                    for (SDL_Keycode k : pressed) same_turn |= k == e.key.keysym.sym;
                // Typed text with characters above U+FFFF (emoji) goes to the
                // focused field past the UI library's 16-bit characters.
                if (e.type == SDL_TEXTINPUT && launcher_emoji_take_typed_text(e.text.text)) {
                    // The focused field inserts it this frame.
                } else if (same_turn)
                    held_releases.push_back(e);
                else
                    ImGui_ImplSDL2_ProcessEvent(&e);
            }
            got = SDL_PollEvent(&e) != 0;
        }
        // A close while a memory-card draft has unsaved changes waits for the
        // card manager's question about them.
        if (win->quit_requested && ui_card_manager_has_unsaved()) {
            // Withdrawn for now; the card manager sets close_launcher later if the close is to go
            // ahead.
            win->quit_requested = false;
            ui_card_request_pending(CARD_PENDING_CLOSE_LAUNCHER, 0, "");
        }

        launcher_update_scale(win);
        // Fonts are rebuilt before the UI frame begins, because its atlas must not change while a
        // frame is being built.
        if (win->ui_scale != fonts_scale || launcher_fonts_dirty()) {
            bool first = fonts_scale < 0;
            launcher_fonts_rebuild(palette, win->ui_scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(),
                                   fonts[3].c_str());
            fonts_scale = win->ui_scale;
            if (first) boot_timing_mark("vek:fonts_built");
        }

        LauncherGamepad pads[LAUNCHER_MAX_GAMEPADS];
        int pad_count = launcher_list_gamepads(pads, LAUNCHER_MAX_GAMEPADS);
        bindings_sync_gamepads(&model->bindings, pads, pad_count);
        launcher_bindings_pull(model);
        ui_capture_frame_step(model);

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // Off while a binding is being captured, so the button pressed for it does not also move
        // the focus.
        bool nav_pad = gamepad_nav_seen && !model->bindings.capture_active && !model->bindings.hotkey_capture;
        if (nav_pad)
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else
            io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        if (win->logical_width > 0 && win->logical_height > 0) {
            // Replaces the size the backend has just set, so it stands between the backend's
            // NewFrame and ImGui's. The scale leads back to pixels: 800 logical units at 2 fill
            // 1600.
            io.DisplaySize = ImVec2(float(win->logical_width), float(win->logical_height));
            io.DisplayFramebufferScale = ImVec2(win->ui_scale, win->ui_scale);
        }
        // The backend polls SDL's own pointer state, which injected motion
        // events do not change and which lags behind a warp (and without
        // pointer focus it leaves the position unknown): the last motion
        // event says where the pointer is.
        if (have_mouse) io.MousePos = ImVec2(mouse_x, mouse_y);
        ImGui::NewFrame();
        launcher_main_screen(model, palette, &images, float(win->logical_width), float(win->logical_height));
        ui_card_manager_window(model, palette);
        ImGui::Render();

        glViewport(0, 0, win->pixel_width, win->pixel_height);
        const float *c0 = palette->colors[0];
        glClearColor(c0[0], c0[1], c0[2], c0[3]);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

        // With a job running the script gets its idle step, which can ask to quit; otherwise it
        // gets the full step with the model.
        if (model->job_running) {
            if (launcher_script_step_idle(&script, &ops)) win->quit_requested = true;
        } else {
            launcher_script_step(&script, &ops, model);
        }
        launcher_job_start_pending(model);
        launcher_swap(win);
        ui_card_dialog_pump();
        if (ui_card_manager().close_launcher) {
            // Cleared as it is read, so one answer closes the launcher once.
            ui_card_manager().close_launcher = false;
            win->quit_requested = true;
        }
        if (!first_swap) {
            first_swap = true;
            boot_timing_mark("vek:first_swap");
        }
    }

    boot_timing_mark("vek:action_requested");
    ui_card_manager_shutdown();
    LauncherGamepad pads[LAUNCHER_MAX_GAMEPADS];
    // Listed before the pads are closed, since saving the bindings at the end still needs them.
    int pad_count = launcher_list_gamepads(pads, LAUNCHER_MAX_GAMEPADS);
    launcher_close_gamepads();
    boot_timing_mark("vek:input_closed");
    launcher_images_free(&images);
    // Undone in reverse order of the setup: renderer, SDL backend, then the UI context they both
    // belong to.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    boot_timing_mark("vek:backend_closed");
    // Closed over a running game: the game goes on, after the checks its
    // new choices need (their refusals are left in mod_status).
    if (win->quit_requested && model->result_code == 0 && model->host.game_running) {
        launcher_resume_check(model);
        model->result_code = 1;
    }
    // Comes after the running-game case, whose 1 must not turn into 2.
    if (win->quit_requested && model->result_code == 0) model->result_code = 2;
    if (model->job_running) model->result_code = 0;
    // The pads are saved with the bindings for results 1 and 3; a plain close leaves what was
    // stored before.
    if (model->result_code == 1 || model->result_code == 3) bindings_persist_gamepads(&model->bindings, pads, pad_count);
    return model->result_code;
}
