// Composition into the game window on the renderer's own context.
#include "present/gl_window.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <vector>

#include "base/png.h"
#include "gl/gl_api.h"
#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_dynres_ops.h"
#include "gl/gl_options.h"
#include "gl/gl_present_wide.h"
#include "gl/gl_wide.h"
#include "gl/gl_render_thread.h"
#include "present/gl_blend.h"
#include "present/gl_compose.h"
#include "present/gl_entry.h"
#include "present/fg_generate.h"
#include "gl/gl_fg.h"
#include "gte/widescreen/ws.h"
#include "present/gl_postfx.h"
#include "present/gl_present_thread.h"
#include "present/shot_burst.h"
#include "present/sw_present.h"
#include "present/telemetry.h"

namespace {

struct State {
    PresentGlWindowHooks hooks;
    int active = 0;
    GLuint overlay_tex = 0;
    int overlay_w = 0, overlay_h = 0;
    std::vector<uint8_t> readback;
    std::atomic<uint64_t> shots{0};
    uint64_t real_frames = 0;  // real frames presented (burst file names); presenting thread
    // The present being replayed on the render thread: its overlay images
    // and OSD-changed flag stand in for the hooks.
    const GlRecordedPresent *recorded = nullptr;
    PresentGlEffects effects;
    int blending = 0;
    int last_skipped = 0;  // the last display-area present found nothing changed
};
State s;

// The recorded present whose overlays stand in for the hooks: the one
// being replayed, or while a generated frame is shown the real one it
// was made beside.
const GlRecordedPresent *recorded_now() { return s.recorded ? s.recorded : fg_gl_kept_present(); }

int osd_changed() {
    if (recorded_now()) return recorded_now()->osd_changed;
    return s.hooks.osd_dirty ? s.hooks.osd_dirty() : 0;
}

// Overlay images by slot for recorded presents: 0 text, 1 volume, 3 a
// modal picture (drawn first, centred).
int osd_image(int slot, const uint32_t **px, int *w, int *h) {
    if (slot == 0 && s.hooks.text) return s.hooks.text(px, w, h);
    if (slot == 1 && s.hooks.volume) return s.hooks.volume(px, w, h);
    if (slot == 3 && s.hooks.menu) return s.hooks.menu(px, w, h);
    return 0;
}

bool overlay_image(int slot, const uint32_t **px, int *w, int *h) {
    if (const GlRecordedPresent *r = recorded_now()) {
        if (!(r->mask >> slot & 1)) return false;
        *px = r->pixels[slot];
        *w = r->width[slot];
        *h = r->height[slot];
        return true;
    }
    return osd_image(slot, px, w, h) != 0;
}

int programs_init() { return gl_present_init(); }

void upload_overlay(const uint32_t *px, int w, int h);

// One overlay image, s times its size with its top-left corner at (x, y)
// from the window's top-left; cut to the window and squeezed, not cropped.
void draw_overlay(const uint32_t *px, int w, int h, int x, int y, int k, int ww, int wh) {
    if (!px || w <= 0 || h <= 0) return;
    int dw = w * k, dh = h * k;
    if (x + dw > ww) dw = ww - x;
    if (y + dh > wh) dh = wh - y;
    if (dw < 1 || dh < 1) return;
    upload_overlay(px, w, h);
    // GL's viewport origin is the bottom-left corner.
    gl_present_blit_rect(s.overlay_tex, 0.5f / float(w), 0.5f / float(h), 1.0f - 0.5f / float(w),
                         1.0f - 0.5f / float(h), x, wh - y - dh, dw, dh, 0, float(w), float(h), 0, 0);
}

// The overlay texture holding an image (reallocated when its size changed).
void upload_overlay(const uint32_t *px, int w, int h) {
    gl_fn.glActiveTexture(GL_TEXTURE0);
    if (!s.overlay_tex) glGenTextures(1, &s.overlay_tex);
    glBindTexture(GL_TEXTURE_2D, s.overlay_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (w == s.overlay_w && h == s.overlay_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        s.overlay_w = w;
        s.overlay_h = h;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// A modal picture (the save-state picker) over the whole window, stretched.
void draw_stretched(const uint32_t *px, int w, int h, int ww, int wh) {
    if (!px || w <= 0 || h <= 0 || ww <= 0 || wh <= 0) return;
    upload_overlay(px, w, h);
    gl_present_blit_rect(s.overlay_tex, 0.5f / float(w), 0.5f / float(h), 1.0f - 0.5f / float(w),
                         1.0f - 0.5f / float(h), 0, 0, ww, wh, 0, float(w), float(h), 0, 0);
}

void draw_overlays(int ww, int wh) {
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    int k = std::clamp(wh / 480, 1, 8);
    int m = 8 * k;
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (overlay_image(3, &px, &w, &h)) draw_stretched(px, w, h, ww, wh);
    if (overlay_image(0, &px, &w, &h)) draw_overlay(px, w, h, m, std::max(m, present_osd_text_top(wh)), k, ww, wh);
    if (overlay_image(1, &px, &w, &h)) {
        int x = ww > w * k + m ? ww - w * k - m : m;
        int y = wh > h * k ? (wh - h * k) / 2 : m;
        draw_overlay(px, w, h, x, y, k, ww, wh);
    }
    // A recorded present's flag was cleared when it was recorded.
    if (!recorded_now() && s.hooks.osd_clear_dirty) s.hooks.osd_clear_dirty();
}

bool write_png(const std::string &path, int w, int h, const std::string &rgb) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = host_png_write(f, reinterpret_cast<const uint8_t *>(rgb.data()), uint32_t(w), uint32_t(h), 3);
    return std::fclose(f) == 0 && ok;
}

// One frame of a running burst, read from the window as it will be shown.
void burst_frame(bool generated) {
    int w = 0, h = 0;
    std::string rgb;
    const bool got = present_gl_window_read(&w, &h, &rgb);
    bool ok = false;
    if (present_shot_burst_add(got ? reinterpret_cast<const uint8_t *>(rgb.data()) : nullptr, w, h,
                               generated ? 'g' : 'r', s.real_frames, &ok)) {
        present_screenshot_served(ok);
        s.shots.fetch_add(1);
    }
}

// A pending screenshot of what the window will show: a single one is served
// by this real present (never by a generated frame), or with
// PSX_PRESENT_SHOT_GENERATED waits for a generated in-between frame; with PSX_PRESENT_SHOT_BURST the request starts a burst of
// the following presents, real and generated. On the render thread a
// request is served by the present it was requested with (an earlier one
// may still be composing when the request is made).
void serve_screenshot(bool generated) {
    if (present_shot_burst_running()) {
        burst_frame(generated);
        return;
    }
    const bool shot_here = !s.recorded || s.recorded->argc < 7 || s.recorded->args[6] != 0;
    if (!shot_here) return;
    if (present_shot_burst_length() > 0) {
        int ww = 0, wh = 0;
        gl_present_window_size(&ww, &wh);
        std::string path;
        if (!present_screenshot_take(&path)) return;
        if (ww <= 0 || wh <= 0) {
            present_screenshot_served(false);
            return;
        }
        present_shot_burst_start(path, ww, wh);
        burst_frame(generated);
        return;
    }
    // A single screenshot is of a real frame unless generated frames are
    // asked for: an in-between frame of an earlier plan shown while the
    // request waits for its own present does not serve it.
    std::string path;
    if (generated != (present_shot_generated_only() != 0) || !present_screenshot_take(&path)) return;
    int w = 0, h = 0;
    std::string rgb;
    bool ok = present_gl_window_read(&w, &h, &rgb) && write_png(path, w, h, rgb);
    present_screenshot_served(ok);
    s.shots.fetch_add(1);
}

// The present finish of the window: overlays, a pending screenshot of what
// the window will show, then the swap (or the present thread's hand-off).
void finish() {
    int ww = 0, wh = 0;
    gl_present_window_size(&ww, &wh);
    if (ww > 0 && wh > 0) {
        draw_overlays(ww, wh);
        if (s.hooks.after_overlays) s.hooks.after_overlays(ww, wh);
    }
    const bool generated = fg_gl_presenting_generated() != 0;
    if (!generated) s.real_frames++;
    serve_screenshot(generated);
    // Frame generation shows a held frame after its in-between frames; one
    // that cannot be held is swapped now.
    if (fg_gl_holding() && fg_gl_hold_store()) return;
    gl_present_swap();
}

}  // namespace

void present_gl_window_swap() { gl_present_swap(); }

namespace {

bool refresh_surface(int x = 0, int w = 0) {
    GlSurfaceView view{};
    uint64_t tiles[32] = {};
    if (!gl_surface_for_present_area(&view, tiles, x, w)) return false;
    PresentSurface surface;
    surface.texture = view.texture;
    surface.framebuffer = view.framebuffer;
    surface.scale = view.scale;
    surface.allocated_scale = view.allocated_scale;
    surface.origin_x = view.origin_x;
    surface.units_w = view.units_w;
    gl_present_set_surface(surface);
    gl_present_set_expand5(view.accurate);
    for (int r = 0; r < 32; r++)
        if (tiles[r]) {
            // Whole rows of marked tiles: mark each run of set bits.
            uint64_t bits = tiles[r];
            while (bits) {
                int t0 = __builtin_ctzll(bits);
                int t1 = t0;
                while (t1 + 1 < 64 && (bits >> (t1 + 1) & 1)) t1++;
                gl_tiles_mark(t0 * 16, r * 16, t1 * 16 + 15, r * 16 + 15, 1);
                bits &= t1 >= 63 ? 0 : ~0ull << (t1 + 1);
            }
        }
    return true;
}

// 1 when a frame was drawn, 0 when nothing could have changed. A pending
// dynamic-resolution level is applied after the present, on the thread
// that holds the context.
int display_now(int x, int y, int w, int h, int linear, int letterbox_4_3) {
    if (!refresh_surface(x, w)) return 0;
    // A screenshot is read from the frame being drawn: never skip it.
    if (present_screenshot_pending() || present_shot_burst_running()) gl_present_invalidate();
    PresentComposeStats before = gl_present_compose_stats();
    gl_present_compose(x, y, w, h, linear, letterbox_4_3);
    PresentComposeStats after = gl_present_compose_stats();
    gl_dynres_apply_pending();
    return after.skipped == before.skipped ? 1 : 0;
}

// The native-wide display of display x: -1 when no wide surface matches
// (nothing drawn), else as display_now.
int display_wide_now(int x, int y, int h, int linear) {
    if (!refresh_surface()) return -1;
    if (present_screenshot_pending() || present_shot_burst_running()) gl_present_invalidate();
    PresentComposeStats before = gl_present_compose_stats();
    if (!gl_present_compose_wide(x, y, h, linear)) return -1;
    PresentComposeStats after = gl_present_compose_stats();
    gl_dynres_apply_pending();
    return after.skipped == before.skipped ? 1 : 0;
}

// A present replayed on the render thread. A stale one (the thread is two
// frames behind) is dropped unless a screenshot waits for it. A wide
// present whose surface is gone by then shows the 4:3 display instead.
int compose_recorded(int type, const GlRecordedPresent &p) {
    s.recorded = &p;
    const int a0 = int(p.args[0]), a1 = int(p.args[1]), a2 = int(p.args[2]), a3 = int(p.args[3]);
    const int a4 = int(p.args[4]), a5 = int(p.args[5]);
    if (type == GL_RECORD_PRESENT)
        display_now(a0, a1, a2, a3, a4, a5);
    else if (display_wide_now(a0, a1, a2, a3) < 0 && a4 > 0)
        display_now(p.argc >= 8 ? int(p.args[7]) : a0, a1, a4, a2, a3, a5);
    s.recorded = nullptr;
    return 1;
}

// The renderer's native-wide surfaces as the wide compose's source: batches
// drawn and the centre band refreshed by the native-wide layer itself.
int wide_lookup(int display_x, GlWidePresentView *out) {
    GlWideView v{};
    if (!gl_wide_view_for_present(display_x, &v) || !v.texture || v.wide_width <= 0) return 0;
    *out = GlWidePresentView{};
    out->texture = v.texture;
    out->framebuffer = v.framebuffer;
    out->wide_width = v.wide_width;
    out->margin = v.margin;
    out->scale = std::max(v.scale, 1);
    out->allocated_scale = v.wide_width > 0 ? std::max(v.width / v.wide_width, 1) : out->scale;
    out->accurate = gl_present_expand5();
    // On the fast path the layer refreshed the centre band from the 4:3
    // surface (colours only) while it made the view.
    out->fast = gl_wide_fast_active();
    return 1;
}

void install_wide_source(bool on) {
    const GlWidePresentSource &cur = gl_wide_present_source();
    if (on) {
        // A source installed by someone else (tests, the software surfaces)
        // stays.
        if (cur.lookup) return;
        GlWidePresentSource src;
        src.lookup = wide_lookup;
        gl_set_wide_present_source(src);
    } else if (cur.lookup == wide_lookup) {
        gl_set_wide_present_source(GlWidePresentSource{});
    }
}

// A pending screenshot that the next real present serves: a single one
// under PSX_PRESENT_SHOT_GENERATED waits for a generated frame instead, so
// it must not end frame generation's plans.
bool shot_waits_for_real() {
    return present_screenshot_pending() && (present_shot_burst_length() > 0 || !present_shot_generated_only());
}

int compose_normal(const GlRecordedPresent &p) { return compose_recorded(GL_RECORD_PRESENT, p); }
int compose_wide(const GlRecordedPresent &p) { return compose_recorded(GL_RECORD_PRESENT_WIDE, p); }

int execute_recorded(int type, const GlRecordedPresent &p) {
    if (!s.active || p.argc < 6 || (type != GL_RECORD_PRESENT && type != GL_RECORD_PRESENT_WIDE)) return 0;
    // Frame generation sees every present of the display area or of a
    // native-wide surface (flips and repeats) and may take it over: hold it
    // behind in-between frames, or swallow a repeat. A screenshot waits for
    // this very present: it goes to the window as it is, after a held frame.
    const bool wide = type == GL_RECORD_PRESENT_WIDE;
    const bool shot = wide ? shot_waits_for_real() : p.argc >= 7 && p.args[6] != 0;
    if (gl_frame_generation_get()) {
        if (shot) fg_gl_end_plan();
        else if (fg_gl_present(p, wide ? 1 : 0, wide ? compose_wide : compose_normal)) return 1;
    }
    if (p.stale && !(type == GL_RECORD_PRESENT ? shot : present_screenshot_pending())) return 0;
    return compose_recorded(type, p);
}

// Temporal blending towards the present rate (the panel's refresh when no
// rate is asked for); the operation says whether it runs.
void apply_blending() {
    const PresentGlEffects &e = s.effects;
    const double host_hz = e.panel_hz > 0 ? e.panel_hz : 60.0;
    gl_set_interpolation(e.interpolation, host_hz, e.present_rate, e.guest_rate, std::clamp(e.interpolation_mode, 0, 2));
    s.blending = gl_present_interpolation_on ? 1 : 0;
}

void apply_effects() {
    const PresentGlEffects &e = s.effects;
    gl_set_bloom(e.bloom);
    gl_post_aa(e.aa_mode);
    gl_post_shader(e.post_shader.empty() ? nullptr : e.post_shader.c_str());
    gl_set_scanlines(e.scanlines, e.scanline_strength);
    apply_blending();
    if (gl_postfx_any_enabled())
        std::printf("quorvanix: post effects:%s%s%s%s\n", gl_bloom_strength() > 0 ? " bloom" : "",
                    gl_post_shader_path()[0] ? " preset" : "", gl_post_aa_get() == 1 ? " fxaa" : "",
                    gl_post_aa_get() == 2 ? " fxaa_hq" : "");
}

}  // namespace

void present_gl_window_set_effects(const PresentGlEffects &effects) {
    s.effects = effects;
    if (s.active) apply_effects();
}

const PresentGlEffects &present_gl_window_effects() { return s.effects; }

void present_gl_window_set_scanlines(int on, float strength) {
    s.effects.scanlines = on ? 1 : 0;
    s.effects.scanline_strength = strength;
    if (s.active) gl_set_scanlines(s.effects.scanlines, strength);
}

void present_gl_window_set_rates(double guest_rate, double panel_hz) {
    // The guest rate comes from the pacing period in milliseconds each
    // frame: a difference below a thousandth of a hertz is the same rate
    // (59.94 against 1000 / 16.6834), not a new one to apply and announce.
    if (std::fabs(guest_rate - s.effects.guest_rate) < 1e-3 && std::fabs(panel_hz - s.effects.panel_hz) < 1e-3) return;
    s.effects.guest_rate = guest_rate;
    s.effects.panel_hz = panel_hz;
    if (s.active && s.effects.interpolation) apply_blending();
}

int present_gl_window_blending() { return s.active && s.blending ? 1 : 0; }

void present_gl_window_refresh_blending() {
    if (s.active && s.effects.interpolation) apply_blending();
}

void present_gl_window_set_hooks(const PresentGlWindowHooks &hooks) {
    s.hooks = hooks;
    GlPresentSources sources;
    sources.image = osd_image;
    sources.osd_dirty = hooks.osd_dirty;
    sources.osd_clear_dirty = hooks.osd_clear_dirty;
    gl_set_present_sources(sources);
}

void present_gl_window_prepare() { gl_present_programs_init = programs_init; }

namespace {
// The movie is over: its last frame is no longer the one to hold or blend
// from, and the next frame is drawn in full.
void reset_after_movie() {
    gl_present_invalidate();
    gl_blend_reset();
    gl_present_drop_held();
}
}  // namespace

void present_gl_window_attach(int on) {
    if (on) {
        s.active = 1;
        gl_present_finish_hook = finish;
        gl_present_osd_state_hook = osd_changed;
        gl_present_state_reset_hook = reset_after_movie;
        gl_set_present_executor(execute_recorded);
        fg_gl_install();
        gl_present_invalidate();
        install_wide_source(true);
        apply_effects();
        gl_set_present_thread(s.effects.present_thread, s.effects.present_slots);
        int slots = 0;
        if (gl_present_thread_wanted(&slots) && gl_main_context) gl_present_thread_start(gl_main_context, slots);
        return;
    }
    gl_present_thread_stop();
    install_wide_source(false);
    if (s.blending) {
        BlendStats b = gl_blend_stats();
        std::printf("quorvanix: temporal blending: %llu captures, %llu blended presents\n",
                    (unsigned long long)b.captures, (unsigned long long)b.presents);
    }
    s.active = 0;
    s.blending = 0;
    gl_set_present_executor(nullptr);
    if (gl_present_finish_hook == finish) gl_present_finish_hook = nullptr;
    if (gl_present_osd_state_hook == osd_changed) gl_present_osd_state_hook = nullptr;
    if (gl_present_state_reset_hook == reset_after_movie) gl_present_state_reset_hook = nullptr;
    gl_present_set_expand5(0);
    s.overlay_tex = 0;
    s.overlay_w = s.overlay_h = 0;
    gl_present_forget();
}

int present_gl_window_active() { return s.active; }

namespace {
// A present handed to the render thread: the frame's widescreen packet
// counters are latched here on the main thread, since the render thread's
// composition does not latch them.
int record_and_latch(int type, int argc, const uint32_t *args) {
    if (!gl_record_present(type, argc, args)) return 0;
    ws_counters_latch();
    return 1;
}
}  // namespace

int gl_present_display(int x, int y, int w, int h, int linear, int letterbox_4_3) {
    if (!s.active) return 0;
    gl_present_fmv_reset_match();
    s.last_skipped = 0;
    if (gl_use_render_thread()) {
        // The render thread composes and swaps; the guest runs on.
        // The last word says a screenshot waits for this present.
        const uint32_t args[7] = {uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h), uint32_t(linear),
                                  uint32_t(letterbox_4_3), shot_waits_for_real() ? 1u : 0u};
        if (record_and_latch(GL_RECORD_PRESENT, 7, args)) return 1;
        gl_render_sync("present_oversize");
    }
    const int drawn = display_now(x, y, w, h, linear, letterbox_4_3);
    s.last_skipped = drawn ? 0 : 1;
    return drawn;
}

int gl_present_wide_display(int x, int y, int h, int linear, int width_4_3, int x_4_3) {
    if (!s.active) return 0;
    const GlWidePresentSource &src = gl_wide_present_source();
    if (!src.lookup) return 0;
    gl_present_fmv_reset_match();
    s.last_skipped = 0;
    if (gl_use_render_thread()) {
        // Without a way to ask, the render thread decides (and falls back).
        if (src.has && !src.has(x)) return 0;
        // Recorded with the 4:3 display area (width, then x in the last
        // word), so the render thread can fall back; a pending screenshot
        // may be served by it as by any wide present.
        const uint32_t args[8] = {uint32_t(x), uint32_t(y), uint32_t(h), uint32_t(linear), uint32_t(width_4_3), 0, 1,
                                  uint32_t(x_4_3 < 0 ? x : x_4_3)};
        if (record_and_latch(GL_RECORD_PRESENT_WIDE, 8, args)) return 1;
        gl_render_sync("present_oversize");
    }
    const int r = display_wide_now(x, y, h, linear);
    if (r < 0) return 0;
    s.last_skipped = r ? 0 : 1;
    return 1;
}

int present_gl_window_last_skipped() { return s.last_skipped; }

void present_gl_window_pixels(const uint32_t *pixels, int w, int h, int lines, int letterbox_4_3, int depth24,
                              const GlMovieStreamInfo *stream) {
    if (!s.active || !pixels || w <= 0 || h <= 0) return;
    gl_render_sync("present");
    // A 24-bit display is a movie frame, shown with the movie filter.
    gl_present_set_movie(gl_fmv_filter_get(), 0, depth24);
    gl_present(pixels, w, std::clamp(lines, 1, h), depth24 ? 1 : 0, letterbox_4_3, 0, stream);
    // Whatever the surface shows next must be drawn again.
    gl_present_invalidate();
}

void present_gl_window_blank() {
    if (!s.active) return;
    gl_render_sync("present_blank");
    gl_present_blank();
    gl_present_invalidate();
}

int present_gl_window_hold_last() {
    if (!s.active) return 0;
    gl_render_sync("present_hold_last");
    // The same picture again: no blend towards it, and the next real frame
    // is drawn in full.
    gl_set_interpolation_suspended(1);
    const int shown = gl_present_hold_last();
    if (!shown) gl_present_blank();
    gl_present_invalidate();
    return shown;
}

bool present_gl_window_read(int *width, int *height, std::string *rgb) {
    int ww = 0, wh = 0;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0 || !rgb) return false;
    const size_t row = size_t(ww) * 3;
    s.readback.resize(row * size_t(wh));
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, ww, wh, GL_RGB, GL_UNSIGNED_BYTE, s.readback.data());
    rgb->resize(row * size_t(wh));
    // GL rows run bottom-up.
    for (int y = 0; y < wh; y++)
        std::copy_n(s.readback.data() + size_t(wh - 1 - y) * row, row, rgb->begin() + std::ptrdiff_t(size_t(y) * row));
    *width = ww;
    *height = wh;
    return true;
}

uint64_t present_gl_window_shots() { return s.shots.load(); }
