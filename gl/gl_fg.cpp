// Frame generation's switches, rates and view records on the renderer side,
// and the drawing redirection the generator redraws frames with.
#include "gl/gl_fg.h"

#include "gl/gl_backend.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/render_ring.h"
#include "gpu/soft/soft_raster.h"
#include "base/env_switch.h"
#include "base/record.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Frame generation's switches, rates, view count, the hold a dynamic
// resolution step asks for and the clock tests replace. The switches and
// rates are written by the main thread after the render thread was drained
// and read by the render thread's replay without locks; gl_fg_state_reset
// starts it over.
struct GlFgState {
    // Atomics because the main thread stores and the render thread loads without a lock.
    // gl_frame_generation and gl_frame_generation_method call gl_render_sync before they store,
    // and the fallback stores the method without it.
    std::atomic<int> enabled{0}, forced{0}, method{0};
    // The guest rate keeps 59.94 until gl_set_frame_gen_rates is given a rate above 1; the target
    // rate has no such guard and takes whatever is passed.
    std::atomic<double> target_hz{0.0}, guest_hz{59.94};
    std::atomic<uint64_t> views_queued{0};
    std::atomic<int> reset_requested{0};
    // A time on the gl_fg_now_ns clock; 0 means that no hold was noted.
    std::atomic<uint64_t> hold_until_ns{0};
    // Holds only the pointer, so what is stored must outlive all readers. The code here stores
    // string literals.
    std::atomic<const char *> hold_reason{""};
    std::atomic<int> hold_posted{0};
    // Null selects rb_now_ns; see gl_fg_now_ns.
    std::atomic<uint64_t (*)()> clock_fn{nullptr};
};
GlFgState fg_state;
// The generator's hooks, installed once by presentation: a connection, not
// state, so the reset keeps them.
GlFgHooks hooks;

bool force_switch() {
    return env_switch_on_now("PSX_FRAME_GEN_FORCE", EnvSwitch::FirstIs1);
}
} // namespace

// Copies the whole table, so a hook left null in the new one is switched off. The table is not
// atomic, unlike the state above.
void gl_fg_set_hooks(const GlFgHooks &h) { hooks = h; }
const GlFgHooks &gl_fg_hooks() { return hooks; }

// There is no early return for an unchanged value: calling it again with the same `on` still
// drains the render thread and runs the reset hook.
void gl_frame_generation(int on) {
    gl_render_sync("frame_generation");
    fg_state.enabled.store(on ? 1 : 0);
    // Asked anew on both switching on and switching off, so the forced flag can be 1 while
    // generation is off.
    fg_state.forced.store(force_switch() ? 1 : 0);
    // GL objects can be deleted only while a context exists. The reset hook below runs either way,
    // because captured records must go even when there is nothing to delete.
    if (!on && gl_renderer_state.context && hooks.free_objects)
        hooks.free_objects(1);
    if (hooks.reset)
        hooks.reset();
}

int gl_frame_generation_get() { return fg_state.enabled.load(std::memory_order_relaxed); }
int gl_frame_generation_forced() { return fg_state.forced.load(std::memory_order_relaxed); }

// Any value other than 1 is taken as 0. Unlike the on/off switch, choosing the method already in
// use returns before the reset, so the captured records survive.
void gl_frame_generation_method(int m) {
    gl_render_sync("frame_generation_method");
    m = m == 1 ? 1 : 0;
    if (m == fg_state.method.load())
        return;
    fg_state.method.store(m);
    // Leaving the reprojection frees only its own objects, hence the argument 0; the generator's
    // targets stay for the redraw method.
    if (m != 1 && gl_renderer_state.context && hooks.free_objects)
        hooks.free_objects(0);
    if (hooks.reset)
        hooks.reset();
}

int gl_frame_generation_method_get() { return fg_state.method.load(std::memory_order_relaxed); }
void gl_frame_generation_method_fallback() { fg_state.method.store(0); }

void gl_set_frame_gen_rates(double target, double guest) {
    fg_state.target_hz.store(target);
    if (guest > 1)
        fg_state.guest_hz.store(guest);
}

double gl_fg_target_hz() { return fg_state.target_hz.load(); }
double gl_fg_guest_hz() { return fg_state.guest_hz.load(); }

void gl_fg_request_reset() { fg_state.reset_requested.store(1); }
void gl_fg_state_reset() { record_reset(fg_state); }

// Reads and clears in one step, so a request stored at the same moment is either returned now or
// kept for the next call.
int gl_fg_take_reset_request() { return fg_state.reset_requested.exchange(0); }

uint64_t gl_fg_now_ns() {
    uint64_t (*fn)() = fg_state.clock_fn.load();
    return fn ? fn() : rb_now_ns();
}
void gl_fg_set_clock(uint64_t (*fn)()) { fg_state.clock_fn.store(fn); }

// Publishes the reason and the end time first and the posted flag last. gl_fg_hold_until takes the
// flag first, so a reader that sees 1 also finds the time and reason of that notice.
void fg_note_dynres_event(int kind, double seconds) {
    if (!fg_state.enabled.load())
        return;
    const bool reprojection = fg_state.method.load() == 1;
    if (kind == 1 && reprojection)
        return;
    // Written as a negated comparison so that NaN also becomes 0.1.
    if (!(seconds > 0))
        seconds = 0.1;
    // For example, a step down that asks for 2 s holds for 0.05 s, which is 50,000,000 ns, under
    // reprojection, and for the full 2 s under redraw.
    if (reprojection)
        seconds = std::min(seconds, 0.05);
    fg_state.hold_reason.store(kind == 1 ? "dynres over budget" : "dynres stepped down");
    const uint64_t until = gl_fg_now_ns() + uint64_t(seconds * 1e9);
    uint64_t was = fg_state.hold_until_ns.load();
    // A failed exchange reloads `was`, so the loop ends either when this time is stored or when
    // another thread has stored one at least as late. A shorter notice therefore never cuts a
    // longer hold, though its reason is still the one kept.
    while (until > was && !fg_state.hold_until_ns.compare_exchange_weak(was, until)) {
    }
    fg_state.hold_posted.store(1);
}

void fg_note_dynres_hold(double seconds, const char *reason) {
    // Compares the first 11 characters, exactly "dynres over", so text after them does not matter.
    // A null or different reason counts as a step down, kind 0.
    const bool over = reason && std::strncmp(reason, "dynres over", 11) == 0;
    fg_note_dynres_event(over ? 1 : 0, seconds);
}

// Either pointer may be null. The posted flag is consumed only when `posted` is given, so a caller
// interested in the time alone leaves the notice for the next reader.
uint64_t gl_fg_hold_until(const char **reason, int *posted) {
    if (posted)
        *posted = fg_state.hold_posted.exchange(0);
    if (reason)
        *reason = fg_state.hold_reason.load();
    return fg_state.hold_until_ns.load();
}

void gl_fg_clear_hold() {
    fg_state.hold_until_ns.store(0);
    fg_state.hold_reason.store("");
    fg_state.hold_posted.store(0);
}

// Packs 21 words, 84 bytes in all: identities in 0 to 2, x and y pairs in 3 to 8, the view values
// in 9 to 17 and the projection distances in 18 to 20. A reader of the record depends on this
// order.
void gl_fg_record_view(const uint32_t ident[3], const int32_t view[9], const int32_t h[3], const int xs[3],
                       const int ys[3]) {
    if (!fg_state.enabled.load(std::memory_order_relaxed) || !gl_use_render_thread())
        return;
    // When the ring gives no space the record is dropped, and it is not counted either.
    void *p = rb_ring_alloc(GL_RECORD_FG_VIEW, 0, GL_FG_VIEW_BYTES);
    if (!p)
        return;
    int32_t w[21];
    for (int i = 0; i < 3; i++) {
        w[i] = int32_t(ident[i]);
        w[3 + 2 * i] = xs[i];
        w[4 + 2 * i] = ys[i];
        w[18 + i] = h[i];
    }
    for (int i = 0; i < 9; i++)
        w[9 + i] = view[i];
    // The payload must be complete before the publish below, which hands it to the render thread.
    std::memcpy(p, w, sizeof w);
    rb_ring_publish();
    fg_state.views_queued.fetch_add(1, std::memory_order_relaxed);
}

uint64_t gl_fg_view_records() { return fg_state.views_queued.load(std::memory_order_relaxed); }

// Must be paired with gl_fg_redirect_end on the same GlFgSaved. The state is copied field by
// field, so a renderer field that the executors change needs a line both here and there.
void gl_fg_redirect_begin(GlFgSaved *s, GLuint fbo, GLuint texture) {
    GlRendererState &g = gl_renderer_state;
    // Draws and uploads still waiting belong to the real frame. They have to go out before the
    // target changes, or they would land on the generator's texture.
    gl_flush_batches(14976);
    gl_flush_pending();
    s->semi_enabled = g.semi_enabled;
    s->semi_mode = g.semi_mode;
    s->set_mask = g.set_mask;
    s->check_mask = g.check_mask;
    s->tw_mask_x = g.tw_mask_x;
    s->tw_mask_y = g.tw_mask_y;
    s->tw_off_x = g.tw_off_x;
    s->tw_off_y = g.tw_off_y;
    s->mod_r = g.mod_r;
    s->mod_g = g.mod_g;
    s->mod_b = g.mod_b;
    s->mod_raw = g.mod_raw;
    s->precise_on = g.precise_on;
    std::memcpy(s->px, g.px, sizeof s->px);
    std::memcpy(s->py, g.py, sizeof s->py);
    s->vertex_w_on = g.vertex_w_on;
    std::memcpy(s->w, g.w, sizeof s->w);
    s->depth_on = g.depth_on;
    std::memcpy(s->z, g.z, sizeof s->z);
    s->draw_x1 = g.draw_x1;
    s->draw_y1 = g.draw_y1;
    s->draw_x2 = g.draw_x2;
    s->draw_y2 = g.draw_y2;
    s->draw_off_x = g.draw_off_x;
    s->draw_off_y = g.draw_off_y;
    s->dither = g.dither;
    s->index_refresh = g.index_refresh;
    s->readback = g.readback;
    s->stencil_rebuild = g.stencil_rebuild;
    s->last_mark = g.last_mark;
    s->semi_unquantised = g.semi_unquantised;
    for (int i = 0; i < 2; i++) {
        s->semi_prev[i] = g.semi_prev[i];
        s->semi_last[i] = g.semi_last[i];
    }
    s->gpu_newer = g.gpu_newer;
    s->stencil_consistent = g.stencil_consistent;
    std::memcpy(s->tiles, g.tiles, sizeof s->tiles);
    // The counters are saved as well, so that primitives redrawn for a generated frame do not show
    // up in the real frame's totals.
    s->prims_frame = g.prims_frame;
    s->prims_total = g.prims_total;
    s->tex_prims_total = g.tex_prims_total;
    s->scaled_fbo = g.scaled_fbo;
    s->scaled_tex = g.scaled_tex;
    // The selection is noted before it is dropped; gl_fg_redirect_end selects the same display x
    // again. A negative value means there was none.
    s->wide_x = gl_wide_current_x();
    if (s->wide_x >= 0)
        gl_wide_deselect();
    gl_wide_view_get(s->wide_view);
    int recorded[3] = {0, 0, 0};
    // The result says whether the three answers are real. If not, the end forgets the layer's
    // state instead of replaying zeros.
    s->wide_state_valid = gl_wide_recorded_state(recorded);
    for (int i = 0; i < 3; i++)
        s->wide_state[i] = recorded[i];
    s->active = 1;
    g.scaled_fbo = fbo;
    g.scaled_tex = texture;
    g.generating = 1;
    // The rectangle of unrounded blends starts empty, so that the rounding at the end covers the
    // generated frame's blends and not an area left over from the real surface.
    g.semi_unquantised.valid = 0;
    gl_fg_clear_primitive_flags();
}

void gl_fg_redirect_wide(GLuint fbo, int display_x, int whole) { gl_wide_redirect(fbo, display_x, whole); }

void gl_fg_redirect_end(GlFgSaved *s) {
    // `active` is set by the begin and cleared below, so a second end does nothing.
    if (!s->active)
        return;
    GlRendererState &g = gl_renderer_state;
    // Flushed while scaled_fbo still names the generator's target; after the swap further down,
    // these draws would go to the real surface.
    gl_flush_batches(14977);
    // Blends of the generated frame are rounded on its own target.
    gl_quantise_blended();
    // Whatever the redraw selected is left before the real surfaces return.
    if (gl_wide_current())
        gl_wide_deselect();
    gl_wide_redirect(0, -1, 0);
    gl_wide_set_view(s->wide_view[0], s->wide_view[1], s->wide_view[2], s->wide_view[3]);
    if (s->wide_state_valid)
        gl_wide_state_replay(s->wide_state);
    else
        gl_wide_state_forget();
    g.generating = 0;
    g.scaled_fbo = s->scaled_fbo;
    g.scaled_tex = s->scaled_tex;
    // The executors' own setters bring the software rasteriser's copy of the
    // drawing state back as well.
    rb_gl_set_semi_transparency(s->semi_enabled, s->semi_mode);
    rb_gl_set_mask_bits(s->set_mask, s->check_mask);
    // Packs the four texture window fields at 5 bits each, from bit 0, 5, 10 and 15. Mask x 1,
    // mask y 2, offset x 3 and offset y 4 give 1 + 64 + 3072 + 131072 = 134209.
    const uint32_t window = uint32_t(s->tw_mask_x) | uint32_t(s->tw_mask_y) << 5 | uint32_t(s->tw_off_x) << 10 |
                            uint32_t(s->tw_off_y) << 15;
    rb_gl_set_texture_window(window);
    rb_gl_set_modulation(s->mod_r, s->mod_g, s->mod_b, s->mod_raw);
    rb_gl_set_draw_area(s->draw_x1, s->draw_y1, s->draw_x2, s->draw_y2);
    rb_gl_set_draw_offset(s->draw_off_x, s->draw_off_y);
    rb_gl_set_dither(s->dither);
    if (s->precise_on)
        sw_set_precise_xy(1, int(std::lround(s->px[0] * 65536.0)), int(std::lround(s->py[0] * 65536.0)),
                          int(std::lround(s->px[1] * 65536.0)), int(std::lround(s->py[1] * 65536.0)),
                          int(std::lround(s->px[2] * 65536.0)), int(std::lround(s->py[2] * 65536.0)));
    else
        sw_set_precise_xy(0, 0, 0, 0, 0, 0, 0);
    // The renderer's fields are written directly, after the setters and flushes above, so the
    // saved values win over anything those calls changed on the way.
    g.precise_on = s->precise_on;
    std::memcpy(g.px, s->px, sizeof s->px);
    std::memcpy(g.py, s->py, sizeof s->py);
    g.vertex_w_on = s->vertex_w_on;
    std::memcpy(g.w, s->w, sizeof s->w);
    g.depth_on = s->depth_on;
    std::memcpy(g.z, s->z, sizeof s->z);
    g.index_refresh = s->index_refresh;
    g.readback = s->readback;
    g.stencil_rebuild = s->stencil_rebuild;
    g.last_mark = s->last_mark;
    g.semi_unquantised = s->semi_unquantised;
    for (int i = 0; i < 2; i++) {
        g.semi_prev[i] = s->semi_prev[i];
        g.semi_last[i] = s->semi_last[i];
    }
    g.gpu_newer = s->gpu_newer;
    g.stencil_consistent = s->stencil_consistent;
    std::memcpy(g.tiles, s->tiles, sizeof s->tiles);
    g.prims_frame = s->prims_frame;
    g.prims_total = s->prims_total;
    g.tex_prims_total = s->tex_prims_total;
    // Selected last, once the native-wide view and the real surfaces are back in place.
    if (s->wide_x >= 0)
        gl_wide_select(s->wide_x);
    s->active = 0;
}

// Without this, a precise position, w or depth set for an earlier draw would be applied to the
// next triangle drawn.
void gl_fg_clear_primitive_flags() {
    gl_renderer_state.precise_on = 0;
    gl_renderer_state.vertex_w_on = 0;
    gl_renderer_state.depth_on = 0;
}

// Draws through the same executors as the replay, with the recorded colours and texture
// coordinates and only the positions replaced. It returns 0 before drawing anything if the
// payload, a position, the type or the size does not fit.
int fg_replay_primitive(uint16_t type, const void *payload, uint32_t bytes, const float xs[3], const float ys[3]) {
    static constexpr uint32_t kWords[4] = {7, 9, 15, 19};
    if (!payload)
        return 0;
    // The limit also keeps the 16.16 conversion below in range: 32767 x 65536 = 2147418112 still
    // fits in 32 bits.
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(xs[i]) || !std::isfinite(ys[i]) || std::fabs(xs[i]) > 32767.0f ||
            std::fabs(ys[i]) > 32767.0f)
            return 0;
    if (type == GL_RECORD_PROJECTED) {
        // Homogeneous vertices: the new position times the vertex's own w.
        if (bytes < GL_PROJECTED_BYTES)
            return 0;
        double v[3][8];
        int32_t w[6];
        // Copied rather than cast, so the payload needs no alignment for doubles.
        std::memcpy(v, payload, sizeof v);
        std::memcpy(w, static_cast<const uint8_t *>(payload) + sizeof v, sizeof w);
        for (int i = 0; i < 3; i++) {
            if (!(v[i][2] > 0) || !std::isfinite(v[i][2]))
                return 0;
            // A new x of 100 at w = 2 is stored as 200. A w that is zero, negative or not finite
            // was refused above, since it gives no usable position.
            v[i][0] = double(xs[i]) * v[i][2];
            v[i][1] = double(ys[i]) * v[i][2];
        }
        gl_projected_oversize_direct(v, w[0], w[1], w[2], w[3], w[4], w[5]);
        return 1;
    }
    // The type is tested first, which keeps the index into kWords within 0 to 3.
    if (type < 9 || type > 12 || bytes < kWords[type - 9] * 4)
        return 0;
    int32_t w[19];
    std::memcpy(w, payload, kWords[type - 9] * 4);
    int ix[3], iy[3];
    bool fractional = gl_renderer_state.depth_on != 0;
    for (int i = 0; i < 3; i++) {
        // Rounds to the nearest pixel with halves going up: 10.5 becomes 11 and -10.5 becomes -10.
        ix[i] = int(std::floor(xs[i] + 0.5f));
        iy[i] = int(std::floor(ys[i] + 0.5f));
        // A single vertex off the pixel grid sends the whole triangle's precise positions. Precise
        // depth being on does so too, even at whole positions.
        fractional = fractional || float(ix[i]) != xs[i] || float(iy[i]) != ys[i];
    }
    if (fractional) {
        int32_t p[6];
        for (int i = 0; i < 3; i++) {
            // 16.16 fixed point: 10.5 becomes 688128. It is taken from the unrounded position, so
            // the fraction lost in ix and iy is kept here.
            p[2 * i] = int32_t(std::lround(double(xs[i]) * 65536.0));
            p[2 * i + 1] = int32_t(std::lround(double(ys[i]) * 65536.0));
        }
        rb_gl_set_precise_xy(1, p[0], p[1], p[2], p[3], p[4], p[5]);
    }
    // The recorded positions in `w` are skipped. Each vertex takes 2 words for a flat triangle, 3
    // with a colour, 4 with texture coordinates and 5 with both; the words after the third vertex
    // apply to the whole triangle.
    switch (type) {
    case 9: rb_gl_draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], uint16_t(w[6])); break;
    case 10:
        rb_gl_draw_shaded_triangle(ix[0], iy[0], uint32_t(w[2]), ix[1], iy[1], uint32_t(w[5]), ix[2], iy[2],
                                   uint32_t(w[8]));
        break;
    case 11:
        rb_gl_draw_textured_triangle(ix[0], iy[0], w[2], w[3], ix[1], iy[1], w[6], w[7], ix[2], iy[2], w[10], w[11],
                                     w[12], w[13], w[14]);
        break;
    default:
        rb_gl_draw_shaded_textured_triangle(ix[0], iy[0], w[2], w[3], uint32_t(w[4]), ix[1], iy[1], w[7], w[8],
                                            uint32_t(w[9]), ix[2], iy[2], w[12], w[13], uint32_t(w[14]), w[15],
                                            w[16], w[17], w[18]);
        break;
    }
    return 1;
}
