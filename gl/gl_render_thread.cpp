// The recording "opengl" table, the replay of its records on the render
// thread, and the renderer's control of that thread: start, stop, the named
// hand-over of the context and the per-frame step that gives it back.
//
// VRAM copies while the render thread runs: the GPU core writes CPU
// transfers straight into its own array, so that array stays the main
// thread's copy; the render thread works on a copy of its own, fed by the
// pixels carried in upload records. At a hand-over the main thread's array
// becomes current again; when the thread resumes, it is copied over the
// render thread's one.
#include "gl/gl_render_thread.h"
#include "gl/gl_options.h"

#include "gl/gl_backend.h"
#include "gl/gl_context.h"
#include "gl/gl_fg.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/gl_timer.h"
#include "gl/render_ring.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
enum RecordType : uint16_t {
    R_SEMI = 1,
    R_MASK = 2,
    R_WINDOW = 3,
    R_MODULATION = 4,
    R_PRECISE_XY = 5,
    R_VERTEX_W = 6,
    R_FILL = 7,
    R_COPY = 8,
    R_FLAT_TRI = 9,
    R_SHADED_TRI = 10,
    R_TEX_TRI = 11,
    R_SHADED_TEX_TRI = 12,
    R_FLAT_RECT = 13,
    R_TEX_RECT = 14,
    R_TEX_RECT_UV = 15,
    R_FLAT_LINE = 16,
    R_SHADED_LINE = 17,
    R_POKE = 18,
    R_UPLOAD = 19,
    R_DRAW_AREA = 20,
    R_DRAW_OFFSET = 21,
    R_WIDE_EXTENT = 22,
    R_WIDE_VIEW = 23,
    R_WIDE_SELECT = 24,
    R_WIDE_END = 25,
    R_WIDE_ROWS = 26,
    R_WIDE_MARGINS = 27,
    R_WIDE_COPY = 42,
    R_PRECISE_DEPTH = 39,
    R_VRAM_NOTIFY = 40,
    R_DITHER = 41,
};

constexpr uint64_t RING_BYTES = 0x2000000; // 32 MiB
// The widescreen layer's state for the render thread (three words).
constexpr uint16_t R_WIDE_STATE = 33;
int wide_state_last[3] = {0, 0, 0};
bool wide_state_sent = false;
uint64_t wide_state_records = 0;

uint16_t *render_copy = nullptr; // the render thread's VRAM copy
uint16_t *main_copy = nullptr;   // the GPU core's array
// Main-thread copies of state the render thread owns while it runs.
int rec_draw[4] = {0, 0, 1023, 511};
int rec_scale = 1;
uint64_t hd_reports_recorded = 0; // HD texture reports sent through the ring
int (*present_thread_stats)(char *, size_t) = nullptr;

GlPresentSources present_sources;
int (*present_executor)(int, const GlRecordedPresent &) = nullptr;
void (*suspend_executor)(int) = nullptr;
constexpr uint16_t R_INTERP_SUSPEND = 30;
std::atomic<uint64_t> presents_recorded{0}, presents_stale{0};
bool previous_present_skipped = false; // render thread only

// Present record layout: an 80-byte header, then the slot images in order.
struct PresentHeader {
    uint32_t osd_changed;
    uint32_t mask;
    int32_t width[4];
    int32_t height[4];
    float slot2_fraction;
    uint32_t args[8];
    int32_t argc;
};
static_assert(sizeof(PresentHeader) == 80, "present record header is 80 bytes");

void replay_present(const RenderRingRecord *h, const void *payload) {
    if (h->payload_bytes < sizeof(PresentHeader))
        return;
    PresentHeader hdr;
    std::memcpy(&hdr, payload, sizeof hdr);
    GlRecordedPresent p{};
    p.osd_changed = int(hdr.osd_changed);
    p.mask = hdr.mask;
    p.slot2_fraction = hdr.slot2_fraction;
    p.argc = std::clamp(int(hdr.argc), 0, 8);
    std::memcpy(p.args, hdr.args, sizeof p.args);
    const uint8_t *img = static_cast<const uint8_t *>(payload) + sizeof hdr;
    const uint8_t *end = static_cast<const uint8_t *>(payload) + h->payload_bytes;
    for (int i = 0; i < 4; i++) {
        if (!(hdr.mask >> i & 1))
            continue;
        const uint64_t bytes = uint64_t(uint32_t(hdr.width[i])) * uint64_t(uint32_t(hdr.height[i])) * 4;
        if (hdr.width[i] <= 0 || hdr.height[i] <= 0 || bytes > uint64_t(end - img)) {
            p.mask &= ~(1u << i);
            continue;
        }
        p.width[i] = hdr.width[i];
        p.height[i] = hdr.height[i];
        p.pixels[i] = reinterpret_cast<const uint32_t *>(img);
        img += bytes;
    }
    // Two frames behind: every other present in a row is dropped.
    p.stale = rb_frames_pending() >= 2 && !previous_present_skipped;
    const int shown = present_executor ? present_executor(h->type, p) : 0;
    previous_present_skipped = !shown;
    if (!shown)
        presents_stale.fetch_add(1, std::memory_order_relaxed);
}

int32_t fbits(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}
float ffrom(int32_t v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

template <size_t N> void record(uint16_t type, const int32_t (&words)[N], uint16_t arg = 0) {
    void *p = rb_ring_alloc(type, arg, uint32_t(N * 4));
    if (!p)
        return; // refused: the operation is dropped
    std::memcpy(p, words, N * 4);
    rb_ring_publish();
}

// A drawing record carries the tag of the packet it draws, taken now: the
// render thread draws it as the direct table would have.
template <size_t N> void record_draw(uint16_t type, const int32_t (&words)[N]) {
    record(type, words, uint16_t(gl_packet_wide_tag()));
}

// The HD texture tracking reads the copy that is current too: the render
// thread's while it replays, the main thread's while that one holds the
// context.
void make_current_copy(uint16_t *copy) {
    gl_state.vram_shadow = copy;
    sw_set_current_vram(copy);
    if (rb_hdtex_hooks.set_vram)
        rb_hdtex_hooks.set_vram(copy);
}

void on_context(void *, int take) {
    if (!take && gl_fg_hooks().before_release)
        gl_fg_hooks().before_release();
    if (take) {
        gl_context_make_current(gl_state.context);
    } else {
        if (rb_on_render_thread())
            gl_rt_timing_discard();
        gl_context_release_current(gl_state.context);
    }
}

void execute(const RenderRingRecord *h, const void *payload);

void replay(void *, const RenderRingRecord *h, const void *payload) {
    if (gl_frame_generation_get() && gl_fg_hooks().capture)
        gl_fg_hooks().capture(h->type, h->arg, payload, h->payload_bytes);
    execute(h, payload);
}

uint64_t on_timer(void *, uint64_t now_ns) {
    return gl_fg_hooks().timer ? gl_fg_hooks().timer(now_ns) : 0;
}
} // namespace

// One record through the executors (also the frame generator's redraw).
void gl_fg_replay_record(uint16_t type, const void *payload, uint32_t bytes) {
    // Payload sizes of the operations a stored frame may replay.
    static constexpr uint8_t kWords[42] = {0, 2, 2, 1, 4, 7, 4, 5, 0, 7, 9, 15, 19, 5, 9, 11, 5, 6, 0, 0, 4,
                                           2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 1};
    if (!payload || type >= 42 || kWords[type] == 0 || bytes < uint32_t(kWords[type]) * 4)
        return;
    RenderRingRecord h{};
    h.type = type;
    h.payload_bytes = bytes;
    execute(&h, payload);
}

namespace {
void execute(const RenderRingRecord *h, const void *payload) {
    const int32_t *w = static_cast<const int32_t *>(payload);
    if (h->type == GL_RECORD_FRAME_TICK) {
        gl_rt_frame_tick();
        return;
    }
    gl_rt_timing_record();
    // The packet tag holds for the drawing record it came with only.
    const bool tagged = (h->type >= R_FLAT_TRI && h->type <= R_SHADED_LINE) || h->type == 28;
    gl_wide_replay_tag(tagged ? h->arg : 0);
    switch (h->type) {
    case R_SEMI: rb_gl_set_semi_transparency(w[0], w[1]); break;
    case R_MASK: rb_gl_set_mask_bits(w[0], w[1]); break;
    case R_WINDOW: rb_gl_set_texture_window(uint32_t(w[0])); break;
    case R_MODULATION: rb_gl_set_modulation(w[0], w[1], w[2], w[3]); break;
    case R_PRECISE_XY: rb_gl_set_precise_xy(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case R_VERTEX_W: rb_gl_set_vertex_w(w[0], ffrom(w[1]), ffrom(w[2]), ffrom(w[3])); break;
    case R_FILL: rb_gl_fill(w[0], w[1], w[2], w[3], uint16_t(w[4])); break;
    case R_COPY: rb_gl_copy(w[0], w[1], w[2], w[3], w[4], w[5]); break;
    case R_FLAT_TRI: rb_gl_draw_flat_triangle(w[0], w[1], w[2], w[3], w[4], w[5], uint16_t(w[6])); break;
    case R_SHADED_TRI:
        rb_gl_draw_shaded_triangle(w[0], w[1], uint32_t(w[2]), w[3], w[4], uint32_t(w[5]), w[6], w[7],
                                   uint32_t(w[8]));
        break;
    case R_TEX_TRI:
        rb_gl_draw_textured_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                     w[12], w[13], w[14]);
        break;
    case R_SHADED_TEX_TRI:
        rb_gl_draw_shaded_textured_triangle(w[0], w[1], w[2], w[3], uint32_t(w[4]), w[5], w[6], w[7], w[8],
                                            uint32_t(w[9]), w[10], w[11], w[12], w[13], uint32_t(w[14]), w[15],
                                            w[16], w[17], w[18]);
        break;
    case R_FLAT_RECT: rb_gl_draw_flat_rect(w[0], w[1], w[2], w[3], uint16_t(w[4])); break;
    case R_TEX_RECT: rb_gl_draw_textured_rect(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]); break;
    case R_TEX_RECT_UV:
        rb_gl_draw_textured_rect_uv(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]);
        break;
    case R_FLAT_LINE: rb_gl_draw_flat_line(w[0], w[1], w[2], w[3], uint32_t(w[4])); break;
    case R_SHADED_LINE: rb_gl_draw_shaded_line(w[0], w[1], uint32_t(w[2]), w[3], w[4], uint32_t(w[5])); break;
    case R_POKE: rb_gl_poke(w[0], w[1], uint16_t(w[2])); break;
    case R_UPLOAD: {
        const int ww = w[2], hh = w[3];
        const uint16_t *pixels = reinterpret_cast<const uint16_t *>(w + 4);
        rb_gl_upload(w[0], w[1], ww, hh, (ww > 0 && hh > 0) ? pixels : nullptr);
        break;
    }
    case R_DRAW_AREA: rb_gl_set_draw_area(w[0], w[1], w[2], w[3]); break;
    case R_DRAW_OFFSET: rb_gl_set_draw_offset(w[0], w[1]); break;
    case R_PRECISE_DEPTH: rb_gl_set_precise_depth(w[0], ffrom(w[1]), ffrom(w[2]), ffrom(w[3])); break;
    case R_DITHER: rb_gl_set_dither(w[0]); break;
    case R_VRAM_NOTIFY: gl_hd_upload(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    case R_WIDE_EXTENT: gl_wide_set_extent(w[0], w[1]); break;
    case R_WIDE_VIEW: gl_wide_set_view(w[0], w[1], w[2], w[3]); break;
    case R_WIDE_STATE:
        if (h->payload_bytes >= 12)
            gl_wide_state_replay(w);
        break;
    case R_WIDE_SELECT: gl_wide_select(w[0]); break;
    case R_WIDE_END: gl_wide_deselect(); break;
    case R_WIDE_ROWS: gl_wide_clear_rows(w[0], w[1], w[2], uint16_t(w[3])); break;
    case R_WIDE_MARGINS: gl_wide_clear_margins(w[0], w[1], w[2], uint16_t(w[3]), w[4]); break;
    case 28: gl_projected_oversize_replay(payload, h->payload_bytes); break;
    case 29: gl_wide_fill_note_replay(payload, h->payload_bytes); break;
    case R_INTERP_SUSPEND:
        if (suspend_executor) suspend_executor(w[0]);
        break;
    case R_WIDE_COPY:
        gl_wide_copy_rect(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11]);
        break;
    case GL_RECORD_PRESENT:
    case GL_RECORD_PRESENT_WIDE: replay_present(h, payload); break;
    case GL_RECORD_DYNRES_STEP:
        if (h->payload_bytes >= 24)
            gl_dynres_replay(w);
        break;
    default: break;
    }
}

// The main thread's copy receives every upload too, as the software
// rasteriser's upload writes it (rows and columns wrap at the edges).
void main_copy_upload(int x, int y, int w, int h, const uint16_t *src) {
    if (!src || w < 1 || h < 1 || !main_copy)
        return;
    for (int j = 0; j < h; j++) {
        uint16_t *row = main_copy + (size_t((y + j) & 511) << 10);
        const uint16_t *s = src + size_t(j) * size_t(w);
        for (int i = 0; i < w; i++)
            row[(x + i) & 1023] = s[i];
    }
}

// ---- recording table -------------------------------------------------------

int32_t c16(uint32_t v) { return int32_t(v & 0xFFFF); }

void rec_init(uint16_t *vram) {
    if (gl_use_render_thread())
        gl_render_sync("init");
    gl_state.hd_upload_active = 0;
    rb_gl_init(vram);
    if (gl_state.hd_mode_deferred)
        gl_set_hd_texture_mode(1);
}

// HD texture reports follow the records they describe on the render thread,
// where the tracking reads the render thread's VRAM copy.
void rec_vram_write_notify(int kind, int a, int b, int c, int d, int e, int f) {
    if (!gl_use_render_thread())
        return rb_hdtex_report_now(kind, a, b, c, d, e, f);
    record(R_VRAM_NOTIFY, {kind, a, b, c, d, e, f});
    hd_reports_recorded++;
}

// The bracket of a CPU-to-VRAM transfer: in HD texture mode the transfer
// runs on the main thread against its own VRAM copy, and a switch of the
// mode asked for during it is made at its end.
void rec_hd_upload(int begin) {
    GlRendererState &g = gl_state;
    g.hd_upload_active = begin ? 1 : 0;
    if (begin) {
        if (g.hd_texture_mode)
            gl_render_sync("hd_upload");
    } else if (g.hd_mode_deferred) {
        gl_set_hd_texture_mode(1);
    }
}

void rec_set_scale(int scale) {
    gl_render_sync("set_scale");
    rb_gl_set_scale(scale);
}

int rec_get_scale() {
    if (gl_use_render_thread())
        return rec_scale;
    return rb_gl_get_scale();
}

int rec_texture_filter(int mode) {
    gl_render_sync("texture_filter");
    return rb_gl_texture_filter(mode);
}

void rec_semi(int enabled, int mode) {
    if (!gl_use_render_thread())
        return rb_gl_set_semi_transparency(enabled, mode);
    record(R_SEMI, {enabled, mode});
}

void rec_mask(int set_mask, int check_mask) {
    if (!gl_use_render_thread())
        return rb_gl_set_mask_bits(set_mask, check_mask);
    record(R_MASK, {set_mask, check_mask});
}

void rec_window(uint32_t word) {
    if (!gl_use_render_thread())
        return rb_gl_set_texture_window(word);
    record(R_WINDOW, {int32_t(word)});
}

void rec_modulation(int r, int g, int b, int raw) {
    if (!gl_use_render_thread())
        return rb_gl_set_modulation(r, g, b, raw);
    record(R_MODULATION, {r, g, b, raw});
}

void rec_precise_xy(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    if (!gl_use_render_thread())
        return rb_gl_set_precise_xy(on, x0, y0, x1, y1, x2, y2);
    record(R_PRECISE_XY, {on, x0, y0, x1, y1, x2, y2});
}

int rec_vertex_w(int on, float w0, float w1, float w2) {
    if (!gl_use_render_thread())
        return rb_gl_set_vertex_w(on, w0, w1, w2);
    record(R_VERTEX_W, {on, fbits(w0), fbits(w1), fbits(w2)});
    return 0;
}

void rec_dither(int on) {
    if (!gl_use_render_thread())
        return rb_gl_set_dither(on);
    record(R_DITHER, {on ? 1 : 0});
}

void rec_fill(int x, int y, int w, int h, uint16_t c) {
    if (!gl_use_render_thread())
        return rb_gl_fill(x, y, w, h, c);
    record(R_FILL, {x, y, w, h, int32_t(c)});
}

void rec_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (!gl_use_render_thread())
        return rb_gl_copy(sx, sy, dx, dy, w, h);
    record(R_COPY, {sx, sy, dx, dy, w, h});
}

void rec_flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    if (!gl_use_render_thread())
        return rb_gl_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
    record_draw(R_FLAT_TRI, {x0, y0, x1, y1, x2, y2, int32_t(c)});
}

void rec_shaded_tri(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1, int x2, int y2, uint32_t c2) {
    if (!gl_use_render_thread())
        return rb_gl_draw_shaded_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    record_draw(R_SHADED_TRI, {x0, y0, int32_t(c0), x1, y1, int32_t(c1), x2, y2, int32_t(c2)});
}

void rec_tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
                 int cx, int cy, int tpage) {
    if (!gl_use_render_thread())
        return rb_gl_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tpage);
    record_draw(R_TEX_TRI, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, c16(uint32_t(cx)), c16(uint32_t(cy)),
                       c16(uint32_t(tpage))});
}

void rec_shaded_tex_tri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1,
                        int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy, int tpage, int raw) {
    if (!gl_use_render_thread())
        return rb_gl_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx,
                                                   cy, tpage, raw);
    record_draw(R_SHADED_TEX_TRI, {x0, y0, u0, v0, int32_t(c0), x1, y1, u1, v1, int32_t(c1), x2, y2, u2, v2,
                              int32_t(c2), c16(uint32_t(cx)), c16(uint32_t(cy)), c16(uint32_t(tpage)), raw});
}

void rec_flat_rect(int x, int y, int w, int h, uint16_t c) {
    if (!gl_use_render_thread())
        return rb_gl_draw_flat_rect(x, y, w, h, c);
    record_draw(R_FLAT_RECT, {x, y, w, h, int32_t(c)});
}

void rec_tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tpage) {
    if (!gl_use_render_thread())
        return rb_gl_draw_textured_rect(x, y, w, h, u, v, cx, cy, tpage);
    record_draw(R_TEX_RECT, {x, y, w, h, u, v, c16(uint32_t(cx)), c16(uint32_t(cy)), c16(uint32_t(tpage))});
}

void rec_tex_rect_uv(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tpage) {
    if (!gl_use_render_thread())
        return rb_gl_draw_textured_rect_uv(x, y, w, h, u0, v0, u1, v1, cx, cy, tpage);
    record_draw(R_TEX_RECT_UV,
           {x, y, w, h, u0, v0, u1, v1, c16(uint32_t(cx)), c16(uint32_t(cy)), c16(uint32_t(tpage))});
}

void rec_flat_line(int x0, int y0, int x1, int y1, uint32_t c) {
    if (!gl_use_render_thread())
        return rb_gl_draw_flat_line(x0, y0, x1, y1, c);
    record_draw(R_FLAT_LINE, {x0, y0, x1, y1, int32_t(c)});
}

void rec_shaded_line(int x0, int y0, uint32_t c0, int x1, int y1, uint32_t c1) {
    if (!gl_use_render_thread())
        return rb_gl_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    record_draw(R_SHADED_LINE, {x0, y0, int32_t(c0), x1, y1, int32_t(c1)});
}

int rec_render_display(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_render_sync("render_display");
    return rb_gl_render_display(out, stride, x, y, w, h);
}

int rec_render_display_hires(uint32_t *out, int stride, int x, int y, int w, int h) {
    gl_render_sync("render_display_hires");
    return rb_gl_render_display_hires(out, stride, x, y, w, h);
}

void rec_poke(int x, int y, uint16_t p) {
    if (!gl_use_render_thread())
        return rb_gl_poke(x, y, p);
    main_copy_upload(x, y, 1, 1, &p);
    record(R_POKE, {x, y, int32_t(p)});
}

uint16_t rec_vram_read(int x, int y) {
    gl_render_sync("vram_read");
    return rb_gl_vram_read(x, y);
}

void rec_upload(int x, int y, int w, int h, const uint16_t *src) {
    if (!gl_use_render_thread())
        return rb_gl_upload(x, y, w, h, src);
    main_copy_upload(x, y, w, h, src);
    const uint64_t pixels = (w > 0 && h > 0 && src) ? uint64_t(w) * uint64_t(h) : 0;
    const uint64_t bytes = 16 + ((pixels * 2 + 3) & ~uint64_t(3));
    void *p = bytes <= UINT32_MAX ? rb_ring_alloc(R_UPLOAD, 0, uint32_t(bytes)) : nullptr;
    if (!p) {
        gl_render_sync("oversize_upload");
        rb_gl_upload(x, y, w, h, src);
        return;
    }
    int32_t *words = static_cast<int32_t *>(p);
    words[0] = x;
    words[1] = y;
    words[2] = pixels ? w : 0;
    words[3] = pixels ? h : 0;
    if (pixels) {
        std::memcpy(words + 4, src, size_t(pixels) * 2);
        if (pixels & 1)
            reinterpret_cast<uint16_t *>(words + 4)[pixels] = 0;
    }
    rb_ring_publish();
}

void rec_transfer_out(int x, int y, int w, int h, uint16_t *dst) {
    gl_render_sync("vram_transfer_out");
    rb_gl_vram_transfer_out(x, y, w, h, dst);
}

void rec_set_draw_area(int x1, int y1, int x2, int y2) {
    if (!gl_use_render_thread())
        return rb_gl_set_draw_area(x1, y1, x2, y2);
    rec_draw[0] = std::clamp(x1, 0, 1023);
    rec_draw[1] = std::clamp(y1, 0, 511);
    rec_draw[2] = std::clamp(x2, 0, 1023);
    rec_draw[3] = std::clamp(y2, 0, 511);
    record(R_DRAW_AREA, {x1, y1, x2, y2});
}

void rec_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (!gl_use_render_thread())
        return rb_gl_get_draw_area(x1, y1, x2, y2);
    if (x1)
        *x1 = rec_draw[0];
    if (y1)
        *y1 = rec_draw[1];
    if (x2)
        *x2 = rec_draw[2];
    if (y2)
        *y2 = rec_draw[3];
}

void rec_set_draw_offset(int x, int y) {
    if (!gl_use_render_thread())
        return rb_gl_set_draw_offset(x, y);
    record(R_DRAW_OFFSET, {x, y});
}

// Native-wide operations: the main thread keeps its own view of which
// display positions the render thread will have surfaces for.
void rec_wide_extent(int width, int margin) {
    if (!gl_use_render_thread())
        return gl_wide_set_extent(width, margin);
    gl_wide_claim_extent(width, margin);
    record(R_WIDE_EXTENT, {width, margin});
}

void rec_wide_view(int active, int shift, int left, int right) {
    if (!gl_use_render_thread())
        return gl_wide_set_view(active, shift, left, right);
    record(R_WIDE_VIEW, {active, shift, left, right});
}

void rec_wide_select(int x) {
    if (!gl_use_render_thread())
        return gl_wide_select(x);
    gl_wide_claim_set_selected(gl_state.pipeline_active ? gl_wide_claim(x) : 0);
    record(R_WIDE_SELECT, {x});
}

void rec_wide_end() {
    if (!gl_use_render_thread())
        return gl_wide_deselect();
    gl_wide_claim_set_selected(0);
    record(R_WIDE_END, {0});
}

void rec_wide_rows(int x, int y, int h, uint16_t c) {
    if (!gl_use_render_thread())
        return gl_wide_clear_rows(x, y, h, c);
    if (gl_state.pipeline_active && gl_opts.ws_ablate != 1)
        gl_wide_claim(x);
    record(R_WIDE_ROWS, {x, y, h, int32_t(c)});
}

void rec_wide_margins(int x, int y, int h, uint16_t c, int sides) {
    if (!gl_use_render_thread())
        return gl_wide_clear_margins(x, y, h, c, sides);
    if (gl_state.pipeline_active && gl_opts.ws_ablate != 1)
        gl_wide_claim(x);
    record(R_WIDE_MARGINS, {x, y, h, int32_t(c), sides});
}

int rec_render_wide(uint32_t *out, int stride, int x, int y, int h) {
    gl_render_sync("render_wide_display");
    return gl_render_wide_display(out, stride, x, y, h);
}

int rec_wide_dump(uint32_t *out, int capacity, int *w, int *h, int x) {
    gl_render_sync("wide_dump_full");
    return gl_wide_dump_full(out, capacity, w, h, x);
}

void rec_wide_copy(int src_key, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b, int raw,
                   int mode) {
    if (!gl_use_render_thread())
        return gl_wide_copy_rect(src_key, sx, sy, dx, dy, w, h, r, g, b, raw, mode);
    record(R_WIDE_COPY, {src_key, sx, sy, dx, dy, w, h, r, g, b, raw, mode});
}

void rec_precise_depth(int on, float z0, float z1, float z2) {
    if (!gl_use_render_thread())
        return rb_gl_set_precise_depth(on, z0, z1, z2);
    record(R_PRECISE_DEPTH, {on, fbits(z0), fbits(z1), fbits(z2)});
}

int eligible_now() {
    const GlRendererState &g = gl_state;
    return g.context && g.pipeline_active && !gl_settings.dual_raster && !g.latch24 && !gpu_display_is_24bit() &&
           !(g.hd_texture_mode && g.hd_upload_active) && rb_backend_kind() == RB_KIND_OPENGL;
}
} // namespace

const RendererOps gl_record_ops = {
    "opengl",
    rec_init,
    rec_set_scale,
    rec_get_scale,
    rec_texture_filter,
    rb_gl_get_texture_filter,
    rec_semi,
    rec_mask,
    rec_window,
    rec_modulation,
    rec_precise_xy,
    rec_vertex_w,
    rec_dither,
    rec_fill,
    rec_copy,
    rec_flat_tri,
    rec_shaded_tri,
    rec_tex_tri,
    rec_shaded_tex_tri,
    rec_flat_rect,
    rec_tex_rect,
    rec_tex_rect_uv,
    rec_flat_line,
    rec_shaded_line,
    rec_render_display,
    rec_render_display_hires,
    rec_poke,
    rec_vram_read,
    rec_upload,
    rec_transfer_out,
    rec_set_draw_area,
    rec_get_draw_area,
    rec_set_draw_offset,
    rec_wide_extent,
    rec_wide_view,
    rec_wide_select,
    rec_wide_end,
    rec_wide_rows,
    rec_wide_margins,
    rec_render_wide,
    rec_wide_dump,
    rec_precise_depth,
    rec_vram_write_notify,
    rec_hd_upload,
    rec_wide_copy,
};

void gl_set_present_sources(const GlPresentSources &sources) { present_sources = sources; }
void gl_set_present_executor(int (*fn)(int, const GlRecordedPresent &)) { present_executor = fn; }

int gl_record_interpolation_suspend(int on, void (*apply)(int)) {
    if (!gl_use_render_thread())
        return 0;
    suspend_executor = apply;
    record(R_INTERP_SUSPEND, {on ? 1 : 0});
    return 1;
}

int gl_record_present(int type, int argc, const uint32_t *args) {
    if ((type != GL_RECORD_PRESENT && type != GL_RECORD_PRESENT_WIDE) || !gl_use_render_thread())
        return 0;
    PresentHeader hdr{};
    hdr.osd_changed = present_sources.osd_dirty && present_sources.osd_dirty() ? 1 : 0;
    const uint32_t *pixels[4] = {};
    uint64_t bytes = sizeof hdr;
    for (int i = 0; i < 4; i++) {
        int w = 0, h = 0;
        if (!present_sources.image || !present_sources.image(i, &pixels[i], &w, &h) || !pixels[i] || w <= 0 ||
            h <= 0 || w > 8192 || h > 8192)
            continue;
        hdr.mask |= 1u << i;
        hdr.width[i] = w;
        hdr.height[i] = h;
        bytes += uint64_t(w) * uint64_t(h) * 4;
    }
    hdr.slot2_fraction = 0.5f;
    hdr.argc = std::clamp(argc, 0, 8);
    if (args)
        std::memcpy(hdr.args, args, size_t(hdr.argc) * 4);
    void *p = bytes <= UINT32_MAX ? rb_ring_alloc(uint16_t(type), 0, uint32_t(bytes)) : nullptr;
    if (!p)
        return 0;
    uint8_t *out = static_cast<uint8_t *>(p);
    std::memcpy(out, &hdr, sizeof hdr);
    out += sizeof hdr;
    for (int i = 0; i < 4; i++)
        if (hdr.mask >> i & 1) {
            const size_t n = size_t(hdr.width[i]) * size_t(hdr.height[i]) * 4;
            std::memcpy(out, pixels[i], n);
            out += n;
        }
    rb_ring_publish();
    if (present_sources.osd_clear_dirty)
        present_sources.osd_clear_dirty();
    presents_recorded.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

uint64_t gl_render_thread_presents() { return presents_recorded.load(std::memory_order_relaxed); }
uint64_t gl_render_thread_presents_stale() { return presents_stale.load(std::memory_order_relaxed); }

int gl_render_thread_is_current() { return rb_on_render_thread(); }

namespace {
// While native-wide drawing is set up, a change of the widescreen layer's
// state goes to the render thread ahead of the operation being recorded.
// A record the ring refuses is dropped (the next change sends it again).
void note_wide_state() {
    if (gl_wide_claim_width() <= 0)
        return;
    int now[3];
    gl_wide_state_now(now);
    if (wide_state_sent && std::memcmp(now, wide_state_last, sizeof now) == 0)
        return;
    void *p = rb_ring_alloc(R_WIDE_STATE, 0, sizeof now);
    if (!p)
        return;
    std::memcpy(p, now, sizeof now);
    rb_ring_publish();
    std::memcpy(wide_state_last, now, sizeof now);
    wide_state_sent = true;
    wide_state_records++;
}
} // namespace

int gl_render_thread_records() {
    return gl_state.render_thread_mode && rb_thread_active() && !rb_gl_held() && !rb_on_render_thread() ? 1 : 0;
}

int gl_use_render_thread() {
    const int use = gl_render_thread_records();
    if (use)
        note_wide_state();
    return use;
}

uint64_t gl_wide_state_records() { return wide_state_records; }
uint64_t gl_hd_reports_recorded() { return hd_reports_recorded; }
void gl_set_present_thread_stats_source(int (*source)(char *, size_t)) { present_thread_stats = source; }

int gl_render_thread_active() { return gl_state.render_thread_mode; }

int gl_render_thread_allowed() {
    const GlRendererState &g = gl_state;
    return g.context && g.pipeline_active && !g.hires_window_mode && !gl_settings.dual_raster;
}

int gl_render_thread_eligible() { return eligible_now(); }

void gl_record_note_scale(int scale) { rec_scale = scale; }

void gl_record_seed_copies() {
    rec_scale = gl_state.effective_scale;
    rec_draw[0] = gl_state.draw_x1;
    rec_draw[1] = gl_state.draw_y1;
    rec_draw[2] = gl_state.draw_x2;
    rec_draw[3] = gl_state.draw_y2;
    gl_wide_claim_reset();
}

void gl_render_sync(const char *reason) {
    if (!gl_state.render_thread_mode || rb_on_render_thread() || rb_gl_held() || !rb_thread_active())
        return;
    rb_thread_acquire_gl(reason);
    make_current_copy(main_copy);
}

void gl_acquire(const char *reason) { gl_render_sync(reason); }

void gl_hd_upload(int kind, int a, int b, int c, int d, int e, int f) { rb_hdtex_report_now(kind, a, b, c, d, e, f); }

int gl_render_thread_start(int frames_in_flight) {
    GlRendererState &g = gl_state;
    if (g.render_thread_mode)
        return 1;
    if (!g.context || !g.pipeline_active || !g.vram_shadow || !eligible_now())
        return 0;
    render_copy = static_cast<uint16_t *>(std::malloc(1024 * 512 * 2));
    if (!render_copy)
        return 0;
    gl_flush_batches(14975);
    gl_flush_pending();
    main_copy = g.vram_shadow;
    std::memcpy(render_copy, main_copy, 1024 * 512 * 2);
    gl_record_seed_copies();
    gl_wide_state_forget();
    wide_state_sent = false;
    make_current_copy(render_copy);
    previous_present_skipped = false;
    // Frame records start afresh with the thread that captures them.
    if (gl_fg_hooks().reset)
        gl_fg_hooks().reset();
    g.render_thread_mode = 1;
    RenderThreadConfig cfg{};
    cfg.ring_bytes = RING_BYTES;
    cfg.max_frames = std::clamp(frames_in_flight, 1, 8);
    cfg.on_record = replay;
    cfg.on_context = on_context;
    cfg.on_timer = on_timer;
    if (!rb_thread_start(&cfg)) {
        g.render_thread_mode = 0;
        make_current_copy(main_copy);
        std::free(render_copy);
        render_copy = nullptr;
        rb_refresh_ops();
        return 0;
    }
    rb_refresh_ops();
    return 1;
}

void gl_render_thread_stop_restore() {
    GlRendererState &g = gl_state;
    if (!g.render_thread_mode)
        return;
    rb_thread_stop();
    gl_wide_state_forget();
    // Frames whose GPU times are still out are taken now.
    gl_rt_timing_collect();
    make_current_copy(main_copy);
    g.render_thread_mode = 0;
    std::free(render_copy);
    render_copy = nullptr;
    rb_refresh_ops();
}

void gl_render_thread_frame() {
    if (!gl_state.render_thread_mode)
        return;
    if (rb_gl_held()) {
        if (eligible_now()) {
            // Everything the GPU drew is on the GPU; the main copy holds every
            // CPU write and every read-back, so it seeds the render copy.
            std::memcpy(render_copy, main_copy, 1024 * 512 * 2);
            make_current_copy(render_copy);
            gl_record_seed_copies();
            rb_thread_release_gl();
        }
    } else if (!eligible_now()) {
        gl_render_sync("ineligible");
    }
    // The end of the guest frame closes its timing on the render thread.
    if (gl_render_thread_dynres() && !rb_gl_held() && rb_ring_alloc(GL_RECORD_FRAME_TICK, 0, 0))
        rb_ring_publish();
    rb_ring_frame_end();
}

int gl_render_thread_stats_json(char *buffer, size_t size) {
    if (!buffer || size == 0)
        return 0;
    RenderThreadStats s;
    rb_thread_stats(&s);
    size_t len = 0;
    auto put = [&](int n) {
        if (n <= 0)
            return false;
        len += size_t(n);
        return len < size;
    };
    if (!put(std::snprintf(buffer, size,
                           "\"active\":%d,\"held\":%d,\"max_frames\":%d,\"records\":%llu,\"bytes\":%llu,"
                           "\"frames_produced\":%llu,\"frames_consumed\":%llu,\"presents\":%llu,\"presents_stale\":%llu,"
                           "\"acquires\":%llu,\"releases\":%llu,"
                           "\"oversize\":%llu,\"backpressure_waits\":%llu,\"backpressure_ms\":%.3f,"
                           "\"ring_full_waits\":%llu,\"ring_full_ms\":%.3f,\"acquire_ms\":%.3f,"
                           "\"render_busy_ms\":%.3f,\"render_idle_ms\":%.3f,\"ring_high_water\":%llu,\"hd_reports\":%llu,"
                           "\"recent_acquires\":[",
                           gl_state.render_thread_mode, s.held, s.max_frames, (unsigned long long)s.records,
                           (unsigned long long)s.bytes, (unsigned long long)s.frames_produced,
                           (unsigned long long)s.frames_consumed, (unsigned long long)gl_render_thread_presents(),
                           (unsigned long long)gl_render_thread_presents_stale(), (unsigned long long)s.acquires,
                           (unsigned long long)s.releases, (unsigned long long)s.oversize,
                           (unsigned long long)s.backpressure_waits, double(s.backpressure_ns) / 1e6,
                           (unsigned long long)s.ring_full_waits, double(s.ring_full_ns) / 1e6,
                           double(s.acquire_ns) / 1e6, double(s.render_busy_ns) / 1e6,
                           double(s.render_idle_ns) / 1e6, (unsigned long long)s.ring_high_water,
                           (unsigned long long)hd_reports_recorded)))
        return int(len);
    RenderSyncRecord hist[16];
    const int n = rb_thread_sync_history(hist, 16);
    for (int i = 0; i < n; i++)
        if (!put(std::snprintf(buffer + len, size - len, "%s{\"frame\":%llu,\"wait_us\":%.1f,\"reason\":\"%s\"}",
                               i ? "," : "", (unsigned long long)hist[i].frame, double(hist[i].wait_ns) / 1000.0,
                               hist[i].reason)))
            return int(len);
    if (!put(std::snprintf(buffer + len, size - len, "]")))
        return int(len);
    if (present_thread_stats && len + 1 < size) {
        buffer[len] = ',';
        const int n = present_thread_stats(buffer + len + 1, size - len - 1);
        if (n > 0 && len + 1 + size_t(n) < size)
            len += 1 + size_t(n);
        else
            buffer[len] = '\0';
    }
    return int(len);
}
