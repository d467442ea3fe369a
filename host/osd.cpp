// Toasts, status line, volume bar and their software drawing.
#include "host/osd.h"
#include "host/media_menu.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/font8x8.h"
#include "present/gl_window.h"
#include "state/menu.h"

namespace {

// The largest text image: 64 characters of 16 pixels plus 8 of margin is 1032, and 3 lines of 16
// plus 8 is 56.
constexpr int kTextMaxW = 1032, kTextMaxH = 56;
// The volume image: the bar (32 x 240, its frame 4 pixels wide) in the
// middle of a panel 48 wide, the level's number under it at twice the
// font's size ("100" takes the whole width).
constexpr int kBarW = 48, kBarH = 264;
// The left offset centres the 32-pixel bar in 48: (48 - 32) / 2 = 8. The number starts 4 rows
// below the frame and ends at row 260, inside the 264.
constexpr int kBarLeft = 8, kBarFrameH = 240, kNumberTop = 244;
constexpr uint32_t kBack = 0xFF202020u, kInk = 0xFFFFFFFFu, kBorder = 0xFFE0E0E0u;

uint32_t default_clock() { return SDL_GetTicks(); }
// Every deadline is set and tested through this pointer, so replacing the clock moves them all
// together.
uint32_t (*clock_ms)() = default_clock;

// The one shared state behind the setters, the image getters and the drawing. Setters only mark
// text_changed or bar_rebuild; the pixels are made when an image is next asked for.
struct OsdState {
    char toast[64] = {};
    uint32_t toast_deadline = 0;
    bool toast_active = false;
    bool text_changed = false;
    char status[64] = {};
    bool status_active = false;
    uint32_t text[kTextMaxW * kTextMaxH] = {};
    int text_w = 0, text_h = 0;
    int volume = 100;
    int kept_volume = 100; // what settings.toml holds (or the start value)
    // The level the bar shows. Only host_volume_step copies the volume here, so host_volume_set
    // does not alter a bar on screen.
    int bar_value = 0;
    uint32_t bar_deadline = 0;
    bool bar_active = false;
    bool bar_rebuild = true;
    uint32_t bar[kBarW * kBarH] = {};
    // Set when a layer vanishes: one more frame must be drawn to wipe it from the picture.
    bool after_image = false;
    // Software textures and the renderer they belong to.
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *text_tex = nullptr;
    int text_tex_w = 0, text_tex_h = 0;
    SDL_Texture *bar_tex = nullptr;
    SDL_Texture *menu_tex = nullptr;
    int menu_tex_w = 0, menu_tex_h = 0;
    bool menu_was_shown = false;
    // Where the last software present put the modal picture (output
    // pixels) and the output's size; none before the first one.
    bool menu_placed = false;
    int menu_x = 0, menu_y = 0, menu_w = 0, menu_h = 0, out_w = 0, out_h = 0, image_w = 0, image_h = 0;
} osd;

// Compares by signed difference, so it survives the 32-bit counter wrapping: with deadline
// 0xFFFFFF00 and clock 0x10 the difference is 272, which counts as reached. A deadline must lie
// less than 2^31 ms ahead.
bool reached(uint32_t deadline) { return int32_t(clock_ms() - deadline) >= 0; }

// No timer runs; a toast ends when one of the functions that call this is next used. text_changed
// is set because a status hidden behind the toast must now be drawn in its place.
void expire_toast() {
    if (osd.toast_active && reached(osd.toast_deadline)) {
        osd.toast_active = false;
        osd.toast[0] = '\0';
        osd.after_image = true;
        osd.text_changed = true;
    }
}

void expire_bar() {
    if (osd.bar_active && reached(osd.bar_deadline)) {
        osd.bar_active = false;
        osd.after_image = true;
        osd.bar_rebuild = true;
    }
}

// Draws at most three lines of 64 characters, each font pixel doubled. "AB\nC" gives 2 * 16 + 8 =
// 40 wide and 2 * 16 + 8 = 40 high. Text after a third newline is dropped.
void rasterise(const char *text) {
    const char *lines[3] = {nullptr, nullptr, nullptr};
    int lens[3] = {0, 0, 0};
    int count = 0;
    const char *p = text;
    while (count < 3) {
        const char *nl = std::strchr(p, '\n');
        lines[count] = p;
        int len = nl ? int(nl - p) : int(std::strlen(p));
        lens[count++] = len;
        if (!nl) break;
        p = nl + 1;
    }
    int longest = 0;
    for (int i = 0; i < count; i++) longest = std::max(longest, std::min(lens[i], 64));
    osd.text_w = std::min(longest * 16 + 8, kTextMaxW);
    osd.text_h = std::min(count * 16 + 8, kTextMaxH);
    // Rows are packed at text_w, not at kTextMaxW, so each index here and the upload's pitch must
    // use the current width.
    std::fill(osd.text, osd.text + osd.text_w * osd.text_h, kBack);
    for (int n = 0; n < count; n++)
        for (int k = 0; k < lens[n] && k < 64; k++) {
            const uint8_t *g = host_osd_glyph(static_cast<unsigned char>(lines[n][k]));
            int x0 = 4 + 16 * k, y0 = 4 + 16 * n;
            for (int r = 0; r < 8; r++)
                for (int c = 0; c < 8; c++) {
                    // Bit 0 of a glyph row is its leftmost pixel.
                    if (!(g[r] >> c & 1)) continue;
                    int x = x0 + 2 * c, y = y0 + 2 * r;
                    // Each dot covers two pixels each way, so the second one is tested too; this
                    // keeps the writes inside the buffer.
                    if (x + 1 >= osd.text_w || y + 1 >= osd.text_h) continue;
                    osd.text[y * osd.text_w + x] = osd.text[y * osd.text_w + x + 1] = kInk;
                    osd.text[(y + 1) * osd.text_w + x] = osd.text[(y + 1) * osd.text_w + x + 1] = kInk;
                }
        }
}

void rebuild_bar() {
    std::fill(osd.bar, osd.bar + kBarW * kBarH, kBack);
    for (int y = 0; y < kBarFrameH; y++)
        for (int x = 0; x < 32; x++)
            if (x < 4 || x > 27 || y < 4 || y > 235) osd.bar[y * kBarW + kBarLeft + x] = kBorder;
    int v = osd.bar_value;
    // Rounds to the nearest of the 232 rows inside the frame: 50 gives 11650 / 100 = 116, filling
    // rows 120 to 235. At 0 the height is 0 and the loop below draws nothing.
    int h = v > 100 ? 232 : std::max(0, (v * 232 + 50) / 100);
    for (int y = 236 - h; y <= 235; y++)
        for (int x = 4; x <= 27; x++) osd.bar[y * kBarW + kBarLeft + x] = kInk;
    char number[8];
    std::snprintf(number, sizeof number, "%d", std::clamp(v, 0, 100));
    // Centres the number: "50" is 32 wide and starts at 8, "100" is 48 wide and starts at 0.
    const int len = int(std::strlen(number)), x0 = (kBarW - 16 * len) / 2;
    for (int k = 0; k < len; k++) {
        const uint8_t *g = host_osd_glyph(static_cast<unsigned char>(number[k]));
        for (int r = 0; r < 8; r++)
            for (int c = 0; c < 8; c++) {
                if (!(g[r] >> c & 1)) continue;
                const int x = x0 + 16 * k + 2 * c, y = kNumberTop + 2 * r;
                osd.bar[y * kBarW + x] = osd.bar[y * kBarW + x + 1] = kInk;
                osd.bar[(y + 1) * kBarW + x] = osd.bar[(y + 1) * kBarW + x + 1] = kInk;
            }
    }
    osd.bar_rebuild = false;
}

// Uploads an image into a streaming texture, creating it again when the
// size or the renderer changed; null when that fails.
SDL_Texture *upload(SDL_Renderer *r, SDL_Texture *&tex, int &tw, int &th, const uint32_t *px, int w, int h) {
    // The size of a texture is fixed when it is made, so a new image size needs a new one.
    if (tex && (tw != w || th != h)) {
        SDL_DestroyTexture(tex);
        tex = nullptr;
    }
    if (!tex) {
        tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!tex) return nullptr;
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        tw = w;
        th = h;
    }
    // The pitch is in bytes, four per pixel. Pixels are sent on each call, even when the image has
    // not changed.
    if (SDL_UpdateTexture(tex, nullptr, px, w * 4) != 0) return nullptr;
    return tex;
}

// A texture belongs to the renderer that made it and cannot be used with another, so the cached
// ones go when the renderer changes.
void forget_textures() {
    if (osd.text_tex) SDL_DestroyTexture(osd.text_tex);
    if (osd.bar_tex) SDL_DestroyTexture(osd.bar_tex);
    if (osd.menu_tex) SDL_DestroyTexture(osd.menu_tex);
    osd.text_tex = osd.bar_tex = osd.menu_tex = nullptr;
    osd.text_tex_w = osd.text_tex_h = osd.menu_tex_w = osd.menu_tex_h = 0;
}

}  // namespace

// A new toast replaces the current one, with no queue, and is cut to 63 characters. Null or empty
// text is ignored and does not dismiss a toast; a duration of 0 or less becomes 2000 ms.
void host_osd_toast(const char *text, int duration_ms) {
    if (!text || !*text) return;
    std::snprintf(osd.toast, sizeof osd.toast, "%s", text);
    osd.toast_deadline = clock_ms() + uint32_t(duration_ms > 0 ? duration_ms : 2000);
    osd.toast_active = true;
    osd.text_changed = true;
    osd.after_image = false;
}

void host_osd_set_status(const char *text) {
    if (text && *text) {
        std::snprintf(osd.status, sizeof osd.status, "%s", text);
        osd.status_active = true;
        osd.after_image = false;
    } else {
        // Only a status that was showing leaves something to wipe away.
        if (osd.status_active) osd.after_image = true;
        osd.status[0] = '\0';
        osd.status_active = false;
    }
    osd.text_changed = true;
}

// Each step shows the bar for another 2000 ms, even when the level is already at its limit: 95
// plus 10 stops at 100. kept_volume is untouched, which is how host_volume_unsaved notices the
// change.
int host_volume_step(int delta) {
    osd.volume = std::clamp(osd.volume + delta, 0, 100);
    osd.bar_value = osd.volume;
    osd.bar_deadline = clock_ms() + 2000;
    osd.bar_active = true;
    osd.bar_rebuild = true;
    osd.after_image = false;
    return osd.volume;
}

int host_volume_get() { return osd.volume; }
// Sets both values, so a level loaded at start does not count as unsaved.
void host_volume_set(int volume) { osd.volume = osd.kept_volume = std::clamp(volume, 0, 100); }
bool host_volume_unsaved() { return osd.volume != osd.kept_volume; }
void host_volume_mark_saved() { osd.kept_volume = osd.volume; }

// The caller gets a pointer into the shared buffer, not a copy; the next text change overwrites
// it. Any of the output pointers may be null.
int host_osd_text_image(const uint32_t **pixels, int *width, int *height) {
    expire_toast();
    if (!osd.toast_active && !osd.status_active) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (osd.text_changed) {
        char composed[195];
        // A toast hides the status; the status text is kept and returns when the toast expires.
        std::snprintf(composed, sizeof composed, "%s", osd.toast_active ? osd.toast : osd.status);
        rasterise(composed);
        osd.text_changed = false;
    }
    if (pixels) *pixels = osd.text;
    if (width) *width = osd.text_w;
    if (height) *height = osd.text_h;
    return 1;
}

int host_osd_volume_image(const uint32_t **pixels, int *width, int *height) {
    // The only place the bar expires, so it must go on being asked for its image while it is
    // active.
    expire_bar();
    if (!osd.bar_active) {
        if (pixels) *pixels = nullptr;
        if (width) *width = 0;
        if (height) *height = 0;
        return 0;
    }
    if (osd.bar_rebuild) rebuild_bar();
    if (pixels) *pixels = osd.bar;
    if (width) *width = kBarW;
    if (height) *height = kBarH;
    return 1;
}

int host_osd_image_none(const uint32_t **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

int host_osd_menu_image(const uint32_t **pixels, int *width, int *height) {
    // The disc Game menu while it is open, else the slot picker.
    const int shown = host_media_menu_image(pixels, width, height) || state_menu_image_get(pixels, width, height);
    // The frame under a picker that just closed is drawn once more.
    if (!shown && osd.menu_was_shown) osd.after_image = true;
    // Remembers this call's answer so the next one can spot the change from shown to hidden.
    osd.menu_was_shown = shown != 0;
    return shown;
}

// Expires the toast but not the bar: a bar past its deadline still reports 1 until
// host_osd_volume_image is called and retires it.
int host_osd_dirty() {
    expire_toast();
    if (state_menu_is_shown() || host_game_menu_open()) return 1;
    if (osd.toast_active || osd.status_active || osd.bar_active) return 1;
    return osd.after_image ? 1 : 0;
}

void host_osd_clear_dirty() {
    if (!osd.toast_active && !osd.status_active && !osd.bar_active) osd.after_image = false;
}

void host_osd_draw_sdl(SDL_Renderer *renderer) {
    if (!renderer) return;
    if (osd.renderer != renderer) {
        forget_textures();
        osd.renderer = renderer;
    }
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || ow <= 0 || oh <= 0) {
        SDL_RenderGetLogicalSize(renderer, &ow, &oh);
        if (ow <= 0 || oh <= 0) ow = 640, oh = 480;
    }
    // A whole-number scale keeps the font's pixels even: an output 1080 high gives 2 and a margin
    // of 16, and one 2160 high gives 4.
    int s = std::clamp(oh / 480, 1, 8);
    int margin = 8 * s;
    // The layers are placed in output pixels: the logical mapping is off
    // while they are drawn.
    int lw = 0, lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    // The caller's logical size is kept in lw and lh and put back at the end.
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetViewport(renderer, nullptr);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (host_osd_menu_image(&px, &w, &h)) {
        // The save-state picker: as large as fits at 4:3, centred.
        if (SDL_Texture *t = upload(renderer, osd.menu_tex, osd.menu_tex_w, osd.menu_tex_h, px, w, h)) {
            // Fits the height first, then limits by width. A 640x480 image on 1920x1080 becomes
            // 1440x1080 at x 240; on 600x1080 it becomes 600x450 at y 315.
            int dw = std::min(ow, oh * w / h), dh = dw * h / w;
            SDL_Rect dst{(ow - dw) / 2, (oh - dh) / 2, dw, dh};
            SDL_RenderCopy(renderer, t, nullptr, &dst);
            // The placement is kept so that host_osd_menu_point can turn a click back into image
            // pixels.
            osd.menu_placed = true;
            osd.menu_x = dst.x, osd.menu_y = dst.y, osd.menu_w = dst.w, osd.menu_h = dst.h;
            osd.out_w = ow, osd.out_h = oh, osd.image_w = w, osd.image_h = h;
        }
    }
    if (host_osd_text_image(&px, &w, &h)) {
        if (SDL_Texture *t = upload(renderer, osd.text_tex, osd.text_tex_w, osd.text_tex_h, px, w, h)) {
            SDL_Rect dst{margin, std::max(margin, present_osd_text_top(oh)), s * w, s * h};
            SDL_RenderCopy(renderer, t, nullptr, &dst);
        }
    }
    if (host_osd_volume_image(&px, &w, &h)) {
        // The bar image has one fixed size, so locals are enough for upload's size check.
        int bw = kBarW, bh = kBarH;
        if (SDL_Texture *t = upload(renderer, osd.bar_tex, bw, bh, px, w, h)) {
            int x = ow - kBarW * s - margin;
            // On a narrow output the bar keeps to the left margin instead of starting off screen.
            if (x < margin) x = margin;
            int y = (oh - kBarH * s) / 2;
            if (y < margin) y = margin;
            SDL_Rect dst{x, y, kBarW * s, kBarH * s};
            SDL_RenderCopy(renderer, t, nullptr, &dst);
        }
    }
    // This draw has already painted the frame without the vanished layers, so no further one is
    // owed.
    if (!osd.toast_active && !osd.status_active && !osd.bar_active) osd.after_image = false;
    if (lw > 0 && lh > 0) SDL_RenderSetLogicalSize(renderer, lw, lh);
}

const uint8_t *host_osd_glyph(int ch) { return base_font8x8_glyph(ch); }

const char *host_osd_toast_text() {
    expire_toast();
    return osd.toast;
}
const char *host_osd_status_text() { return osd.status; }

// Null restores the SDL clock. Deadlines already set are not converted, so a switch while a toast
// or bar is showing changes when it ends.
void host_osd_set_clock(uint32_t (*now_ms)()) { clock_ms = now_ms ? now_ms : default_clock; }

// Returns true only for a point on the picture; otherwise ix and iy are left unwritten. In a
// 960x540 window with a 1920x1080 output and the picture 1440 wide at x 240, a click at x 480
// becomes 960, then (960 - 240) * 640 / 1440 = 320.
bool host_osd_menu_point(int x, int y, int window_w, int window_h, int *ix, int *iy) {
    if (window_w <= 0 || window_h <= 0) return false;
    int px = 0, py = 0;
    if (osd.menu_placed && osd.menu_w > 0 && osd.menu_h > 0) {
        // Window units to output pixels (the ratio of a HiDPI window), then
        // into the picture where it was drawn.
        const int64_t ox = int64_t(x) * osd.out_w / window_w, oy = int64_t(y) * osd.out_h / window_h;
        // Tested before the division, which rounds toward zero and would turn a point just outside
        // the left or top edge into pixel 0.
        if (ox < osd.menu_x || oy < osd.menu_y) return false;
        px = int((ox - osd.menu_x) * osd.image_w / osd.menu_w);
        py = int((oy - osd.menu_y) * osd.image_h / osd.menu_h);
    } else {
        // The OpenGL present stretches the picture over the whole window.
        if (x < 0 || y < 0) return false;
        px = int(int64_t(x) * 640 / window_w);
        py = int(int64_t(y) * 480 / window_h);
    }
    const int iw = osd.menu_placed ? osd.image_w : 640, ih = osd.menu_placed ? osd.image_h : 480;
    if (px < 0 || py < 0 || px >= iw || py >= ih) return false;
    if (ix) *ix = px;
    if (iy) *iy = py;
    return true;
}

// Destroys the textures, so it must run while their renderer still exists. A replaced clock stays
// in place.
void host_osd_reset() {
    osd.menu_placed = false;
    forget_textures();
    osd.renderer = nullptr;
    osd.toast[0] = osd.status[0] = '\0';
    osd.toast_active = osd.status_active = osd.bar_active = false;
    osd.text_changed = true;
    osd.bar_rebuild = true;
    osd.after_image = false;
    osd.volume = osd.kept_volume = 100;
}
