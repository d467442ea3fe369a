/*
 * Puts the guest picture, from the scaled surface or from a native-wide one, into the window and
 * decides when a present can be skipped because nothing visible changed. A compose call tests the
 * skip rule, works out the viewport, prepares the window and offers the picture to temporal
 * blending; if blending does not take it, the call blits, probes and finishes the present itself.
 * It then clears the presented dirty tiles and remembers the rectangle, which is what the next
 * skip test compares against. All of this state lives in one unlocked object, so the entry points
 * that call gl_render_sync do so before they touch it. The 4:3 path draws nothing until a surface
 * has been set.
 */
#include "present/gl_compose.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/globals.h"
#include "core/machine/cpu_context.h"
#include "gl/gl_context.h"
#include "gl/gl_hires.h"
#include "gl/gl_present_wide.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_timer.h"
#include "gte/widescreen/ws.h"
#include "present/gl_blend.h"
#include "present/gl_entry.h"
#include "present/gl_postfx.h"
#include "present/gl_present_thread.h"
#include "present/gl_present_program.h"
#include "present/gl_program.h"
#include "present/pacing.h"
#include "present/present_ring.h"
#include "present/present_thread.h"
#include "present/telemetry.h"
#include "base/env_switch.h"

// A null hook counts as "nothing changed", so the skip rule works without either of these two
// installed.
int (*gl_present_osd_state_hook)() = nullptr;
int (*gl_present_refresh_matched_hook)() = nullptr;
int gl_present_interpolation_on = 0;
void (*gl_present_finish_hook)() = nullptr;

namespace {

// Everything remembered between presents. The last_* fields describe the previous picture and
// matter only together with last_kind: in a native-wide present last_w holds the wide width, not
// the 4:3 one.
struct ComposeState {
    PresentSurface surface;
    void (*window_size)(int *, int *) = nullptr;
    int aspect_num = 4, aspect_den = 3;
    // Null selects default_window_size. An installed source also lets the compose functions run
    // without a main GL context.
    int expand5 = 0;  // the surface holds 5-bit channels as k * 8
    // -1 matches neither compose path, so the next present cannot be skipped.
    int last_kind = -1;
    int last_x = 0, last_y = 0, last_w = 0, last_h = 0;
    // Forced presents still to come. Skipping needs this at zero; drawn or blended presents lower
    // it, skipped and repeated ones do not.
    int countdown = 0;
    uint64_t presents = 0, skipped = 0;
    // One word per row of 16x16 tiles, bit n being tile column n: 512 / 16 gives 32 rows and 1024
    // / 16 gives 64 bits.
    uint64_t tiles[32] = {};
    GLuint probe_fbo = 0;  // the source a kind-0 probe samples
    int probe_scale = 1;
    // The post-load probe's counters since its last read: presents skipped
    // as unchanged, presents drawn, and VRAM tiles newly marked dirty.
    uint64_t probe_skips = 0, probe_presents = 0, probe_dirty = 0;
};
ComposeState cmp;

// Without a context or window the size stays 0 x 0, which the compose functions take as having
// nowhere to draw.
void default_window_size(int *w, int *h) {
    *w = *h = 0;
    if (!gl_main_context) return;
    SDL_Window *win = gl_context_window(gl_main_context);
    if (win) SDL_GL_GetDrawableSize(win, w, h);
}

// Clips an inclusive rectangle to VRAM tiles; false when empty.
bool tile_span(int x0, int y0, int x1, int y1, int *tx0, int *ty0, int *tx1, int *ty1) {
    // Emptiness has to be tested before clamping: an inverted span such as 1030..1025 would clamp
    // to 1023..1023 and pass for one valid column.
    if (x1 < x0 || y1 < y0) return false;
    x0 = std::clamp(x0, 0, 1023);
    x1 = std::clamp(x1, 0, 1023);
    y0 = std::clamp(y0, 0, 511);
    y1 = std::clamp(y1, 0, 511);
    *tx0 = x0 >> 4;
    *tx1 = x1 >> 4;
    *ty0 = y0 >> 4;
    *ty1 = y1 >> 4;
    return true;
}
// Bits tx0..tx1 inclusive. For 2..4, hi is 0b11111 and lo is 0b11, leaving 0b11100. Column 63 is
// handled apart because shifting a 64-bit value by 64 is undefined. Expects the clamped, ordered
// columns that tile_span gives.
uint64_t tile_mask(int tx0, int tx1) {
    uint64_t hi = tx1 >= 63 ? ~0ull : ((1ull << (tx1 + 1)) - 1);
    uint64_t lo = (1ull << tx0) - 1;
    return hi & ~lo;
}

// An installed hook replaces the swap entirely; the two never both run for one present.
void finish_present() {
    if (gl_present_finish_hook) {
        gl_present_finish_hook();
        return;
    }
    gl_present_swap();
}

// The present statistics around a composition. The widescreen packet
// counters are latched per guest frame on the main thread (the render
// thread replays frames the guest has already left).
void stats_open() {
    if (!gl_render_thread_is_current()) ws_counters_latch();
    gl_present_stats_begin();
}
void stats_close(int kind) { gl_present_stats_end(kind); }

void count_present() {
    cmp.presents++;
    cmp.probe_presents++;
}

void count_skip() {
    cmp.skipped++;
    cmp.probe_skips++;
}

}  // namespace

void gl_present_set_surface(const PresentSurface &surface) { cmp.surface = surface; }
int gl_present_surface_scale() { return cmp.surface.scale; }
void gl_present_finish() { finish_present(); }

void gl_present_set_window_size_source(void (*fn)(int *, int *)) { cmp.window_size = fn; }
void gl_present_window_size(int *w, int *h) { (cmp.window_size ? cmp.window_size : default_window_size)(w, h); }

// Waits for the render thread before changing the pair that compositions read. One bad value
// discards both, so 16:0 becomes 4:3 and not 16:3.
void gl_set_display_aspect(int num, int den) {
    gl_render_sync("set_display_aspect");
    const bool valid = num > 0 && den > 0;
    cmp.aspect_num = valid ? num : 4;
    cmp.aspect_den = valid ? den : 3;
}
void gl_present_display_aspect(int *num, int *den) {
    *num = cmp.aspect_num;
    *den = cmp.aspect_den;
}
void gl_present_set_expand5(int on) { cmp.expand5 = on ? 1 : 0; }
int gl_present_expand5() { return cmp.expand5; }

// Tries the full window width first and falls back to the full height when the result is too tall.
// At 4:3 in 1920x1080, the width asks for 1440 rows, more than 1080, so the picture becomes
// 1440x1080 at x = 240, y = 0. In 1280x1024 the width fits: 1280x960 at y = 32.
PresentViewport gl_present_viewport(int ww, int wh, bool letterbox_4_3, int a, int b) {
    if (letterbox_4_3) {
        a = 4;
        b = 3;
    }
    // Protects the divisions below from a zero or negative aspect passed by a caller.
    if (a <= 0 || b <= 0) {
        a = 4;
        b = 3;
    }
    PresentViewport v;
    v.w = ww;
    // The product is formed in 64 bits so that a large aspect term cannot overflow int; the
    // division truncates.
    v.h = int(int64_t(ww) * b / a);
    if (v.h > wh) {
        v.h = wh;
        v.w = int(int64_t(wh) * a / b);
    }
    v.x = (ww - v.w) / 2;
    v.y = (wh - v.h) / 2;
    return v;
}

void gl_tiles_mark(int x0, int y0, int x1, int y1, int set) {
    int tx0, ty0, tx1, ty1;
    if (!tile_span(x0, y0, x1, y1, &tx0, &ty0, &tx1, &ty1)) return;
    uint64_t m = tile_mask(tx0, tx1);
    for (int r = ty0; r <= ty1; r++) {
        // Counts only tiles going from clean to dirty, so it must run before the row is updated.
        // With m = 0b1110 and a row of 0b0110, one tile is added; marking the same area again adds
        // none.
        if (set) cmp.probe_dirty += uint64_t(__builtin_popcountll(m & ~cmp.tiles[r]));
        cmp.tiles[r] = set ? (cmp.tiles[r] | m) : (cmp.tiles[r] & ~m);
    }
}

int gl_tiles_any(int x0, int y0, int x1, int y1) {
    int tx0, ty0, tx1, ty1;
    if (!tile_span(x0, y0, x1, y1, &tx0, &ty0, &tx1, &ty1)) return 0;
    uint64_t m = tile_mask(tx0, tx1);
    for (int r = ty0; r <= ty1; r++)
        if (cmp.tiles[r] & m) return 1;
    return 0;
}

int gl_present_init() {
    // The render thread's statistics name the present thread's too.
    gl_set_present_thread_stats_source(gl_present_thread_stats_json);
    // Captures in high-resolution window mode fit this window and aspect.
    gl_capture_window_size = gl_present_window_size;
    gl_capture_display_aspect = gl_present_display_aspect;
    return gl_present_program_init();
}

// Only GL object ids and what depends on them are dropped. The display aspect, the window size
// source, the expand setting and the dirty tiles survive, and the empty surface makes
// gl_present_compose return early until a new one is set.
void gl_present_forget() {
    gl_present_program_forget();
    cmp.surface = PresentSurface{};
    cmp.last_kind = -1;
    present_gl_forget_vao();
    gl_postfx_forget();
    gl_blend_forget();
    gl_present_entry_forget();
}

// The countdown keeps several presents from being skipped, not just the next one; the cleared kind
// also stops a match with the picture from before the invalidation.
void gl_present_invalidate() {
    cmp.countdown = 8;
    cmp.last_kind = -1;
}

void gl_invalidate_present_after_load() {
    gl_present_invalidate();
    // The probe counts presents of the loaded machine only.
    cmp.probe_skips = cmp.probe_presents = cmp.probe_dirty = 0;
    gl_blend_reset();
    gl_present_drop_held();
}

// Storing a kind other than 0 or 1 also makes the next compose call draw, since each path skips
// only after a present of its own kind.
void gl_present_note_present(int kind) {
    count_present();
    if (cmp.countdown > 0) cmp.countdown--;
    cmp.last_kind = kind;
}

void gl_present_note_repeat() { count_present(); }

PresentComposeStats gl_present_compose_stats() { return {cmp.presents, cmp.skipped, cmp.last_kind, cmp.countdown}; }

// Converts an allocation larger than the current level into units of that level. With 1024 units
// allocated at 4 but drawn at 2, the texture is 4096 texels wide, which is 2048 units at 2 texels
// each. Without this, texture coordinates would be scaled to the wrong extent. A level below 1
// returns the units unchanged, which also avoids dividing by zero.
float gl_present_texture_extent(float units, int allocated, int level) {
    if (level >= 1 && allocated > level) return units * float(allocated) / float(level);
    return units;
}

namespace {

// Saturates, so that an out-of-range coordinate does not wrap to a plausible but false value in
// the record.
int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The present record of a drawn present; with the probe switch on it
// carries the GL error, the window's pixel at the viewport centre and, for
// the scaled surface, the surface's pixel at the display centre.
void append_present_record(int kind, int x, int y, int w, int h, int vx, int vy, int vw, int vh) {
    PresentRecord r{};
    r.frame = uint32_t(host_frame_counter);
    r.time_ms = uint32_t(SDL_GetTicks64());
    r.kind = uint8_t(kind);
    r.display[0] = clamp16(x);
    r.display[1] = clamp16(y);
    r.display[2] = clamp16(w);
    r.display[3] = clamp16(h);
    r.view[0] = clamp16(vx);
    r.view[1] = clamp16(vy);
    r.view[2] = clamp16(vw);
    r.view[3] = clamp16(vh);
    if (present_probe_enabled()) {
        // Read before the pixel readbacks below, so an error they raise is not reported as this
        // present's. glGetError also clears the flag it returns.
        r.gl_error = uint16_t(glGetError());
        uint8_t px[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (vw > 0 && vh > 0) {
            // Framebuffer 0 is the window (the present slot while the
            // present thread runs); GL rows count from the bottom, as the
            // viewport's do.
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadPixels(vx + vw / 2, vy + vh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            std::memcpy(r.rgb, px, 3);
        }
        if (kind == 0 && cmp.probe_fbo && w > 0 && h > 0) {
            // Display coordinates are in VRAM pixels and the surface holds sc texels for each: x =
            // 0, w = 320 at scale 4 samples column 640.
            const int sc = std::max(cmp.probe_scale, 1);
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, cmp.probe_fbo);
            glReadPixels((x + w / 2) * sc, (y + h / 2) * sc, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            std::memcpy(r.source_rgb, px, 3);
            r.source_sampled = 1;
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        // Puts back GL's default pack alignment for later readbacks.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    present_record_append(r);
}

}  // namespace

void gl_present_probe(int kind, int x, int y, int w, int h, int vx, int vy, int vw, int vh) {
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    // Negative sizes are raised to zero before the cast, which would otherwise turn them into huge
    // unsigned numbers.
    present_geometry_record(2, uint32_t(std::max(cmp.surface.scale, 1)), uint32_t(std::max(w, 0)),
                            uint32_t(std::max(h, 0)), uint32_t(std::max(ww, 0)), uint32_t(std::max(wh, 0)),
                            uint32_t(std::max(vw, 0)), uint32_t(std::max(vh, 0)));
    // Runs before the record is appended, so the window pixel sampled there already includes the
    // post effects.
    if ((kind == 0 || kind == 1 || kind == 4) && gl_postfx_any_enabled())
        gl_postfx_run_chain(kind != 4, 1, vx, vy, vw, vh);
    append_present_record(kind, x, y, w, h, vx, vy, vw, vh);
}

void gl_present_compose(int x, int y, int w, int h, int linear, int letterbox_4_3) {
    if (!gl_main_context && !cmp.window_size) return;
    if (!cmp.surface.texture) return;
    // The tile functions take inclusive corners, hence the - 1. A zero width or height gives an
    // inverted rectangle, which they treat as empty.
    int x1 = x + w - 1, y1 = y + h - 1;
    // Both hooks are called ahead of the skip test, so they are asked on every present that gets
    // this far and not only when the other conditions hold.
    bool osd_changed = gl_present_osd_state_hook && gl_present_osd_state_hook();
    bool refresh = gl_present_refresh_matched_hook && gl_present_refresh_matched_hook();
    // Skips only if the previous present was also of kind 0 with the same rectangle, no tile under
    // it was written since, and nothing else forces a draw. Interpolation rules skipping out
    // because it needs every present to reach the capture below.
    if (cmp.countdown <= 0 && cmp.last_kind == 0 && cmp.last_x == x && cmp.last_y == y && cmp.last_w == w && cmp.last_h == h &&
        !gl_tiles_any(x, y, x1, y1) && !osd_changed && !refresh && !gl_present_interpolation_on) {
        count_skip();
        // Packs the position as x in the low 16 bits and y above them: (320, 240) becomes 240 *
        // 65536 + 320 = 15728960.
        present_gpu_timeline_push(kTimelinePresentSkip, 2, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
        // A skipped present still opens and closes the statistics, so it appears there like a
        // drawn one.
        stats_open();
        stats_close(0);
        return;
    }
    stats_open();
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    // Nothing was shown, so the tiles stay dirty and the remembered rectangle is left alone; the
    // statistics opened above still have to be closed.
    if (ww <= 0 || wh <= 0) {
        stats_close(0);
        return;
    }
    PresentViewport v = gl_present_viewport(ww, wh, letterbox_4_3 != 0, cmp.aspect_num, cmp.aspect_den);
    gl_present_bind_window();
    // State left over from drawing the guest picture would clip or mix the clear and the blit. The
    // scissor matters even for the clear, which it would limit.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glViewport(0, 0, ww, wh);
    // The clear is needed only when the picture leaves part of the window uncovered, where old
    // pixels would otherwise remain.
    bool bars = v.x > 0 || v.y > 0 || v.w < ww || v.h < wh;
    if (bars) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // After the clear, which would erase it, and before the picture, which has to cover its
    // middle.
    if (bars) gl_present_draw_bezel(ww, wh);
    // Source columns within the surface (a high-resolution tile starts at
    // its own first column).
    const int sx = x - cmp.surface.origin_x;
    // Both nonzero results, a new picture and a repeated one, take this branch; zero falls through
    // to the ordinary blit. The dirty state is passed in here, so the tiles may be cleared only
    // afterwards.
    if (const int captured = gl_blend_capture(cmp.surface.framebuffer, sx, y, w, h, linear, letterbox_4_3, 0, x, y,
                                              gl_tiles_any(x, y, x1, y1))) {
        // The blend path presents the cross-faded frames itself; the
        // displayed area is what a held frame shows.
        gl_capture_hold_frame(captured, cmp.surface.framebuffer, std::max(cmp.surface.scale, 1), sx, y, w, h,
                              letterbox_4_3, linear, cmp.expand5);
        gl_blend_cadence_tick();
        stats_close(0);
        gl_tiles_mark(x, y, x1, y1, 0);
        if (cmp.countdown > 0) cmp.countdown--;
        cmp.last_kind = 0;
        cmp.last_x = x;
        cmp.last_y = y;
        cmp.last_w = w;
        cmp.last_h = h;
        return;
    }
    int scale = std::max(cmp.surface.scale, 1);
    float tex_w = gl_present_texture_extent(float(cmp.surface.units_w), cmp.surface.allocated_scale, scale);
    float tex_h = gl_present_texture_extent(512.0f, cmp.surface.allocated_scale, scale);
    // Switched on for this one blit and off again after it, because the setting would otherwise
    // carry over to blits of other surfaces.
    gl_present_blit_expand(cmp.expand5);
    gl_present_blit(cmp.surface.texture, tex_w, tex_h, float(sx), float(y), float(w), float(h), linear, v.x, v.y, v.w,
                    v.h, 1, 1, float(scale));
    gl_present_blit_expand(0);
    // The mask and depth of the post effects come from the surface shown.
    const int alloc = std::max(cmp.surface.allocated_scale, scale);
    if (gl_postfx_any_enabled())
        gl_postfx_set_mask_source(gl_postfx_depth_stencil_of(cmp.surface.framebuffer), cmp.surface.units_w * alloc,
                                  512 * alloc);
    gl_postfx_set_sources(cmp.surface.framebuffer, sx * scale, y * scale, w * scale, h * scale);
    // Set only around the probe call and zeroed after it, so that no later record samples a
    // framebuffer that may be gone by then.
    cmp.probe_fbo = cmp.surface.framebuffer;
    cmp.probe_scale = scale;
    gl_present_probe(0, x, y, w, h, v.x, v.y, v.w, v.h);
    cmp.probe_fbo = 0;
    present_gpu_timeline_push(kTimelinePresent, 2, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
    // Has to come before the finish, since a swap leaves the back buffer's contents undefined.
    gl_capture_last_present();
    present_latency_mark(2);
    finish_present();
    present_latency_mark(3);
    count_present();
    stats_close(0);
    // Cleared only once the picture has been shown. The early returns above leave the marks in
    // place, so a change that was not displayed still forces a later draw.
    gl_tiles_mark(x, y, x1, y1, 0);
    if (cmp.countdown > 0) cmp.countdown--;
    cmp.last_kind = 0;
    cmp.last_x = x;
    cmp.last_y = y;
    cmp.last_w = w;
    cmp.last_h = h;
    gl_coh_record(GL_COH_PRESENT, x, y, x1, y1);
}

namespace {
// Declared ahead because both public entry points below use it. Returns 1 when the picture was
// shown or skipped as unchanged, and 0 when the window has no size.
int compose_wide_view(const GlWidePresentView &view, void (*copy_center)(unsigned, int, int, int), int x, int y,
                      int h, int linear);
}  // namespace

int gl_present_compose_wide(int x, int y, int h, int linear) {
    if (!gl_main_context && !cmp.window_size) return 0;
    const GlWidePresentSource &src = gl_wide_present_source();
    GlWidePresentView view;
    // The view is filled by the lookup and read only if that succeeds. Every failure returns
    // before any present state changes, so the caller can still present the 4:3 picture.
    if (!src.lookup || !src.lookup(x, &view) || !view.texture || view.wide_width <= 0 || h <= 0) return 0;
    // The end row is exclusive: y = 16, h = 240 passes 16..256, and rows outside VRAM are cut off.
    if (src.track_rows) src.track_rows(x, std::max(y, 0), std::min(y + h, 512));
    return compose_wide_view(view, src.copy_center, x, y, h, linear);
}

int gl_present_compose_wide_view(const GlWidePresentView &view, int x, int y, int h, int linear) {
    if (!gl_main_context && !cmp.window_size) return 0;
    if (!view.texture || view.wide_width <= 0 || h <= 0) return 0;
    // A null copy function leaves the given picture's centre as it is, even when the view is
    // marked fast.
    return compose_wide_view(view, nullptr, x, y, h, linear);
}

namespace {
int compose_wide_view(const GlWidePresentView &view, void (*copy_center)(unsigned, int, int, int), int x, int y,
                      int h, int linear) {
    const int wide = view.wide_width;
    // Native-wide pictures span whole VRAM rows: any write to those rows
    // may show.
    const int row0 = std::clamp(y, 0, 511), row1 = std::clamp(y + h - 1, 0, 511);
    const bool osd_changed = gl_present_osd_state_hook && gl_present_osd_state_hook();
    const bool refresh = gl_present_refresh_matched_hook && gl_present_refresh_matched_hook();
    // The same rule as the 4:3 path, but for kind 1, the wide width and all 1024 columns of the
    // rows.
    if (cmp.countdown <= 0 && cmp.last_kind == 1 && cmp.last_x == x && cmp.last_y == y && cmp.last_w == wide && cmp.last_h == h &&
        !gl_tiles_any(0, row0, 1023, row1) && !osd_changed && !refresh && !gl_present_interpolation_on) {
        count_skip();
        present_gpu_timeline_push(kTimelinePresentSkip, 1, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
        stats_open();
        stats_close(1);
        return 1;
    }
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    // Returns before the statistics are opened, so there is nothing to close here.
    if (ww <= 0 || wh <= 0) return 0;
    stats_open();
    const PresentViewport v = gl_present_viewport(ww, wh, false, cmp.aspect_num, cmp.aspect_den);
    // The centre must be in the wide surface before blending or the blit reads it, and the window
    // is bound afterwards so that the drawing below goes there.
    if (view.fast && copy_center) copy_center(view.framebuffer, x, y, h);
    gl_present_bind_window();
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glViewport(0, 0, ww, wh);
    if (v.x > 0 || v.y > 0 || v.w < ww || v.h < wh) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const int scale = std::max(view.scale, 1);
    // Shared by the blended and the direct path, so both leave the same state for the next skip
    // test. It clears the very rows that test looks at.
    auto remember = [&] {
        gl_tiles_mark(0, row0, 1023, row1, 0);
        if (cmp.countdown > 0) cmp.countdown--;
        cmp.last_kind = 1;
        cmp.last_x = x;
        cmp.last_y = y;
        cmp.last_w = wide;
        cmp.last_h = h;
    };
    // Reads from column 0 because the wide picture starts at its surface's left edge; the guest's
    // display position is passed separately as x, y.
    if (const int captured = gl_blend_capture_scaled(view.framebuffer, scale, 0, y, wide, h, linear, 0, 1, x, y,
                                                     gl_tiles_any(0, row0, 1023, row1))) {
        gl_capture_hold_frame(captured, view.framebuffer, scale, 0, y, wide, h, 0, linear, view.accurate);
        gl_blend_cadence_tick();
        stats_close(1);
        remember();
        return 1;
    }
    const float tex_w = gl_present_texture_extent(float(wide), view.allocated_scale, scale);
    const float tex_h = gl_present_texture_extent(512.0f, view.allocated_scale, scale);
    gl_present_blit_expand(view.accurate ? 1 : 0);
    gl_present_blit(view.texture, tex_w, tex_h, 0.0f, float(y), float(wide), float(h), linear, v.x, v.y, v.w, v.h, 1,
                    1, float(scale));
    gl_present_blit_expand(0);
    // Post-effect inputs: the wide surface for the whole picture. On the
    // fast path the centre band was copied in colour only from the 4:3
    // surface, so its mask and depth come from there.
    const int wide_alloc = std::max(view.allocated_scale, scale);
    const bool postfx = gl_postfx_any_enabled() != 0;
    if (postfx)
        gl_postfx_set_mask_source(gl_postfx_depth_stencil_of(view.framebuffer), wide * wide_alloc,
                                  512 * wide_alloc);
    gl_postfx_set_sources(view.framebuffer, 0, y * scale, wide * scale, h * scale);
    const int margin = view.margin;
    // Needs a real margin on both sides, a band left between them and a 4:3 surface to take the
    // centre from.
    if (postfx && view.fast && margin > 0 && 2 * margin < wide && cmp.surface.framebuffer) {
        const int vscale = std::max(cmp.surface.scale, 1);
        const int valloc = std::max(cmp.surface.allocated_scale, vscale);
        // The band is also limited to the VRAM columns right of x. With wide = 426 and margin = 53
        // it is 320 at x = 0, covering about 0.124 to 0.876 of the picture; at x = 800 only 224
        // columns remain and it ends at about 0.650.
        const int band = std::min(wide - 2 * margin, 1024 - std::clamp(x, 0, 1023));
        gl_postfx_set_center_source(cmp.surface.framebuffer, gl_postfx_depth_stencil_of(cmp.surface.framebuffer),
                                    1024 * valloc, 512 * valloc, x * vscale, y * vscale, band * vscale, h * vscale,
                                    float(margin) / float(wide), float(margin + band) / float(wide));
    }
    gl_present_probe(1, x, y, wide, h, v.x, v.y, v.w, v.h);
    present_gpu_timeline_push(kTimelinePresent, 1, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
    gl_capture_last_present();
    present_latency_mark(2);
    finish_present();
    present_latency_mark(3);
    count_present();
    stats_close(1);
    remember();
    gl_coh_record(GL_COH_PRESENT, 0, y, wide - 1, y + h - 1);
    return 1;
}
}  // namespace

void gl_present_probe_reset() {
    gl_render_sync("present_probe_reset");
    cmp.probe_skips = cmp.probe_presents = cmp.probe_dirty = 0;
}

// Only counters whose output is given are zeroed, so a caller that reads one does not lose the
// others. The countdown is reported but never changed here.
int gl_present_probe_take(uint64_t *skips, uint64_t *presents, uint64_t *dirty, int *countdown) {
    gl_render_sync("present_probe_take");
    if (skips) {
        *skips = cmp.probe_skips;
        cmp.probe_skips = 0;
    }
    if (presents) {
        *presents = cmp.probe_presents;
        cmp.probe_presents = 0;
    }
    if (dirty) {
        *dirty = cmp.probe_dirty;
        cmp.probe_dirty = 0;
    }
    if (countdown) *countdown = cmp.countdown;
    return cmp.countdown;
}

// Looks in two places: the tiles kept here, then those the renderer still holds. Checking the
// first alone would miss writes made since the last present.
int gl_present_rect_dirty(int x, int y, int w, int h) {
    gl_render_sync("present_rect_dirty");
    if (w <= 0 || h <= 0) return 0;
    const GlRendererState &g = gl_renderer_state;
    // A surface is not required while the pipeline is active, because the renderer's own tiles can
    // still answer.
    if (!g.pipeline_active && !cmp.surface.texture) return 0;
    if (gl_tiles_any(x, y, x + w - 1, y + h - 1)) return 1;
    // Writes since the last present are still the renderer's until the next
    // present moves them here.
    if (!g.pipeline_active) return 0;
    // The renderer's rows are tested with the same tile layout and mask as the ones kept here.
    // Nothing is cleared, so asking does not affect the next present.
    int tx0, ty0, tx1, ty1;
    if (!tile_span(x, y, x + w - 1, y + h - 1, &tx0, &ty0, &tx1, &ty1)) return 0;
    const uint64_t m = tile_mask(tx0, tx1);
    for (int r = ty0; r <= ty1; r++)
        if (g.tiles[r] & m) return 1;
    return 0;
}
