// The replay of the recording table's records on the render thread and the
// renderer's control of that thread: start, stop, the named hand-over of the
// context and the per-frame step that gives it back. The recording table
// itself is in gl/gl_render_record.cpp.
//
// VRAM copies while the render thread runs: the GPU core writes CPU
// transfers straight into its own array, so that array stays the main
// thread's copy; the render thread works on a copy of its own, fed by the
// pixels carried in upload records. At a hand-over the main thread's array
// becomes current again; when the thread resumes, it is copied over the
// render thread's one.
#include "gl/gl_render_thread.h"
#include "gl/gl_render_thread_internal.h"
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

using namespace gl_record_impl;

// Both threads use this one instance: the main thread fills it while recording, the render thread
// reads it in replay. The two present counters are atomics.
GlRenderThreadState gl_render_thread_state;

namespace {

// A full VRAM upload carries 16 + 1024 * 512 * 2 = 1048592 payload bytes, so fewer than 32 of them
// fit at once.
constexpr uint64_t RING_BYTES = 0x2000000; // 32 MiB

// Rebuilds what gl_record_present packed: the header, then the images of the set mask bits back to
// back in slot order. The pixel pointers lead into the payload itself, so the executor may use
// them only as long as that payload lasts.
void replay_present(const RenderRingRecord *h, const void *payload) {
    GlRenderThreadState &rt = gl_render_thread_state;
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
        // For positive int sizes this product stays below 2^64, so it cannot wrap before it is
        // compared with the bytes left. A 640 x 480 image needs 1228800.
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
    p.stale = rb_frames_pending() >= 2 && !rt.previous_present_skipped;
    // Without an executor the present counts as not shown. A present that was not shown keeps the
    // next one from being marked stale, so a lasting backlog cannot mark them all: with three
    // frames pending, a dropped present is followed by one with stale unset.
    const int shown = rt.present_executor ? rt.present_executor(h->type, p) : 0;
    rt.previous_present_skipped = !shown;
    if (!shown)
        rt.presents_stale.fetch_add(1, std::memory_order_relaxed);
}

// The HD texture tracking reads the copy that is current too: the render
// thread's while it replays, the main thread's while that one holds the
// context.
void make_current_copy(uint16_t *copy) {
    // The three readers switch together; one left behind would go on reading the other thread's
    // pixels.
    gl_vram_shadow = copy;
    sw_set_current_vram(copy);
    if (rb_hdtex_hooks.set_vram)
        rb_hdtex_hooks.set_vram(copy);
}

// An OpenGL context is current on one thread at a time, so the holder releases it before the other
// takes it. The before_release hook runs first, while the context is still current here.
void on_context(void *, int take) {
    if (!take && gl_fg_hooks().before_release)
        gl_fg_hooks().before_release();
    if (take) {
        gl_context_make_current(gl_renderer_state.context);
    } else {
        // Only a release made by the render thread discards timings; one made by the main thread
        // leaves them alone.
        if (rb_on_render_thread())
            gl_rt_timing_discard();
        gl_context_release_current(gl_renderer_state.context);
    }
}

void execute(const RenderRingRecord *h, const void *payload);

// Capture sees the record before it takes effect. Redraws of stored frames enter through
// gl_fg_replay_record, which calls execute directly, so they are not captured a second time.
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
                                           2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 4, 0, 1};
    // The type is bounded before it indexes the table, and a zero entry refuses the operation. An
    // entry of 19 words asks for at least 76 bytes, which keeps the unchecked word reads in
    // execute inside the payload.
    if (!payload || type >= 42 || kWords[type] == 0 || bytes < uint32_t(kWords[type]) * 4)
        return;
    // The record's arg is not among the parameters, so a redraw runs without the packet tag the
    // recorded operation had.
    RenderRingRecord h{};
    h.type = type;
    h.payload_bytes = bytes;
    execute(&h, payload);
}

namespace {
// Each case reads its words in the order the matching rec_ function wrote them, and most do so
// without looking at payload_bytes. A changed argument list therefore has to change on both sides,
// and in the word table above if the operation is listed there.
void execute(const RenderRingRecord *h, const void *payload) {
    GlRenderThreadState &rt = gl_render_thread_state;
    const int32_t *w = static_cast<const int32_t *>(payload);
    // The tick is recorded with an empty payload, so no word may be read for it. It returns early,
    // leaving the per-record timing and the packet tag untouched.
    if (h->type == GL_RECORD_FRAME_TICK) {
        gl_rt_frame_tick();
        return;
    }
    gl_rt_timing_record();
    // The packet tag holds for the drawing record it came with only.
    const bool tagged = (h->type >= R_FLAT_TRI && h->type <= R_SHADED_LINE) || h->type == 28;
    // The range test above relies on the drawing types being numbered in one run from R_FLAT_TRI
    // to R_SHADED_LINE; another type placed between them would pass its arg on as a tag.
    gl_wide_replay_tag(tagged ? h->arg : 0);
    switch (h->type) {
    case R_SEMI: rb_gl_set_semi_transparency(w[0], w[1]); break;
    case R_MASK: rb_gl_set_mask_bits(w[0], w[1]); break;
    case R_WINDOW: rb_gl_set_texture_window(uint32_t(w[0])); break;
    case R_MODULATION: rb_gl_set_modulation(w[0], w[1], w[2], w[3]); break;
    case R_PRECISE_XY: rb_gl_set_precise_xy(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); break;
    // Floats were packed into integer words with fbits and must come back through ffrom; a plain
    // cast would convert the integer's value instead.
    case R_VERTEX_W: rb_gl_set_vertex_w(w[0], ffrom(w[1]), ffrom(w[2]), ffrom(w[3])); break;
    case R_FILL: rb_gl_fill(w[0], w[1], w[2], w[3], uint16_t(w[4])); break;
    case R_COPY: rb_gl_copy(w[0], w[1], w[2], w[3], w[4], w[5]); break;
    case R_FLAT_TRI: rb_gl_draw_flat_triangle(w[0], w[1], w[2], w[3], w[4], w[5], uint16_t(w[6])); break;
    case R_SHADED_TRI:
        rb_gl_draw_shaded_triangle(w[0], w[1], uint32_t(w[2]), w[3], w[4], uint32_t(w[5]), w[6], w[7],
                                   uint32_t(w[8]));
        break;
    case R_TEX_TRI:
        // The last three words were cut to 16 bits by c16 when recorded, so a cx of -1 arrives
        // here as 65535.
        rb_gl_draw_textured_triangle(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11],
                                     w[12], w[13], w[14]);
        break;
    case R_SHADED_TEX_TRI:
        // Three vertices of five words each (x, y, u, v, colour), then cx, cy, tpage and raw: 3 *
        // 5 + 4 = 19 words.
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
    // Four words of position and size come before the pixels, which are padded to a whole word: a
    // 3 x 1 upload has 6 pixel bytes, padded to 8, and a 24-byte payload. An upload without pixels
    // was recorded with size 0 x 0 and gets a null source, as nothing follows the four words.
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
        // The state is three ints, as note_wide_state sends it; a shorter payload is ignored.
        if (h->payload_bytes >= 12)
            gl_wide_state_replay(w);
        break;
    case R_WIDE_SELECT: gl_wide_select(w[0]); break;
    case R_WIDE_END: gl_wide_deselect(); break;
    case R_WIDE_ROWS: gl_wide_clear_rows(w[0], w[1], w[2], uint16_t(w[3])); break;
    case R_WIDE_MARGINS: gl_wide_clear_margins(w[0], w[1], w[2], uint16_t(w[3]), w[4]); break;
    // This and the next type hand over the raw payload with its size, so no word of theirs is read
    // here.
    case 28: gl_projected_oversize_replay(payload, h->payload_bytes); break;
    case 29: gl_wide_fill_note_replay(payload, h->payload_bytes); break;
    case R_INTERP_SUSPEND:
        // gl_record_interpolation_suspend stores the callback before it queues the record.
        if (rt.suspend_executor) rt.suspend_executor(w[0]);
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

// Decides at each frame end whether the render thread may have the context. An HD texture transfer
// in progress rules it out, because that transfer works on the main thread's VRAM copy and the
// context must stay there until it ends.
int eligible_now() {
    const GlRendererState &g = gl_renderer_state;
    return g.context && g.pipeline_active && !gl_settings.dual_raster && !g.latch24 && !gpu_display_is_24bit() &&
           !(g.hd_texture_mode && g.hd_upload_active) && rb_backend_kind() == RB_KIND_OPENGL;
}
} // namespace

// The function runs where the present record is replayed and gets the record type; it returns
// nonzero when it showed the frame, and 0 counts the present as stale.
void gl_set_present_executor(int (*fn)(int, const GlRecordedPresent &)) {
    gl_render_thread_state.present_executor = fn;
}

uint64_t gl_render_thread_presents() {
    return gl_render_thread_state.presents_recorded.load(std::memory_order_relaxed);
}
uint64_t gl_render_thread_presents_stale() {
    return gl_render_thread_state.presents_stale.load(std::memory_order_relaxed);
}

int gl_render_thread_is_current() { return rb_on_render_thread(); }

// The source's text is appended after a comma to the output of gl_render_thread_stats_json, so it
// must be further members without a leading comma.
void gl_set_present_thread_stats_source(int (*source)(char *, size_t)) {
    gl_render_thread_state.present_thread_stats = source;
}

// Stays 1 while the main thread holds the context; gl_render_thread_records tells whether
// operations are being recorded at the moment.
int gl_render_thread_active() { return gl_renderer_state.render_thread_mode; }

// Not the same test as eligible_now: the high-resolution window mode counts only here, while a
// 24-bit display or a running HD transfer counts only there. During a movie this can be 1 and
// eligibility 0.
int gl_render_thread_allowed() {
    const GlRendererState &g = gl_renderer_state;
    return g.context && g.pipeline_active && !g.hires_window_mode && !gl_settings.dual_raster;
}

int gl_render_thread_eligible() { return eligible_now(); }

// Takes the context for the main thread and keeps it until gl_render_thread_frame gives it back.
// After one VRAM read, the remaining operations of that frame run directly instead of being
// recorded. Further calls return at once, as do calls from the render thread itself.
void gl_render_sync(const char *reason) {
    if (!gl_renderer_state.render_thread_mode || rb_on_render_thread() || rb_gl_held() || !rb_thread_active())
        return;
    rb_thread_acquire_gl(reason);
    // Only after the acquire: until then the render thread may still be replaying through these
    // same pointers.
    make_current_copy(gl_render_thread_state.main_copy);
}

void gl_acquire(const char *reason) { gl_render_sync(reason); }

void gl_hd_upload(int kind, int a, int b, int c, int d, int e, int f) { rb_hdtex_report_now(kind, a, b, c, d, e, f); }

// Returns 1 when the thread runs, also if it already did, and 0 when it cannot start; the main
// copy is then current and the mode off.
int gl_render_thread_start(int frames_in_flight) {
    GlRenderThreadState &rt = gl_render_thread_state;
    GlRendererState &g = gl_renderer_state;
    if (g.render_thread_mode)
        return 1;
    if (!g.context || !g.pipeline_active || !gl_vram_shadow || !eligible_now())
        return 0;
    rt.render_copy = static_cast<uint16_t *>(std::malloc(1024 * 512 * 2));
    if (!rt.render_copy)
        return 0;
    // Outstanding drawing is finished before the VRAM copies part, while no render thread exists
    // yet.
    gl_flush_batches(14975);
    gl_flush_pending();
    // Must be read before make_current_copy points gl_vram_shadow at the new array, or both names
    // would mean the same memory.
    rt.main_copy = gl_vram_shadow;
    std::memcpy(rt.render_copy, rt.main_copy, 1024 * 512 * 2);
    // Scale and drawing area queries answer from these copies as soon as recording begins, so they
    // are filled beforehand.
    gl_record_seed_copies();
    gl_wide_state_forget();
    // Makes the first recorded operation with a wide extent send the widescreen state, even if it
    // equals the last one sent in an earlier run.
    rt.wide_state_sent = false;
    make_current_copy(rt.render_copy);
    rt.previous_present_skipped = false;
    // Frame records start afresh with the thread that captures them.
    if (gl_fg_hooks().reset)
        gl_fg_hooks().reset();
    g.render_thread_mode = 1;
    RenderThreadConfig cfg{};
    cfg.ring_bytes = RING_BYTES;
    // A request of 0 becomes 1 and one of 12 becomes 8.
    cfg.max_frames = std::clamp(frames_in_flight, 1, 8);
    cfg.on_record = replay;
    cfg.on_context = on_context;
    cfg.on_timer = on_timer;
    // On failure the steps are undone in an order that leaves no pointer to freed memory: the main
    // copy becomes current first, then the render copy is freed.
    if (!rb_thread_start(&cfg)) {
        g.render_thread_mode = 0;
        make_current_copy(rt.main_copy);
        std::free(rt.render_copy);
        rt.render_copy = nullptr;
        rb_refresh_ops();
        return 0;
    }
    // Called once render_thread_mode has its final value, here as well as on the failure path and
    // at stop.
    rb_refresh_ops();
    return 1;
}

void gl_render_thread_stop_restore() {
    GlRenderThreadState &rt = gl_render_thread_state;
    GlRendererState &g = gl_renderer_state;
    if (!g.render_thread_mode)
        return;
    // The thread is stopped before anything it replays into is taken away.
    rb_thread_stop();
    gl_wide_state_forget();
    // Frames whose GPU times are still out are taken now.
    gl_rt_timing_collect();
    // Must come before the free: the rasteriser and the HD texture layer may still point at the
    // render copy.
    make_current_copy(rt.main_copy);
    g.render_thread_mode = 0;
    std::free(rt.render_copy);
    rt.render_copy = nullptr;
    rb_refresh_ops();
}

// Runs at the end of each guest frame on the main thread. A held context goes back once the state
// is eligible; one not held is taken when it is not. When a movie starts, the context is taken and
// stays here through its frames, and the first eligible frame end returns it.
void gl_render_thread_frame() {
    GlRenderThreadState &rt = gl_render_thread_state;
    if (!gl_renderer_state.render_thread_mode)
        return;
    if (rb_gl_held()) {
        if (eligible_now()) {
            // Everything the GPU drew is on the GPU; the main copy holds every
            // CPU write and every read-back, so it seeds the render copy.
            std::memcpy(rt.render_copy, rt.main_copy, 1024 * 512 * 2);
            make_current_copy(rt.render_copy);
            // Operations run directly during the hold may have changed the scale and drawing area,
            // so the recorded copies are taken again. This comes before the release, after which
            // the render thread may start replaying at once.
            gl_record_seed_copies();
            rb_thread_release_gl();
        }
    } else if (!eligible_now()) {
        gl_render_sync("ineligible");
    }
    // The end of the guest frame closes its timing on the render thread.
    if ((gl_render_thread_dynres() || gl_frame_generation_get()) && !rb_gl_held() &&
        rb_ring_alloc(GL_RECORD_FRAME_TICK, 0, 0))
        rb_ring_publish();
    // Comes after the tick, so that the tick belongs to the frame being closed. It runs whether or
    // not the context is held.
    rb_ring_frame_end();
}

// Writes the members of a JSON object without the enclosing braces, which the caller has to
// supply.
int gl_render_thread_stats_json(char *buffer, size_t size) {
    GlRenderThreadState &rt = gl_render_thread_state;
    if (!buffer || size == 0)
        return 0;
    RenderThreadStats s;
    rb_thread_stats(&s);
    size_t len = 0;
    // snprintf returns the length the text needs, so len below size means that the text and its
    // terminator fitted. With size 100, 99 characters pass and 100 stop the output.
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
                           gl_renderer_state.render_thread_mode, s.held, s.max_frames, (unsigned long long)s.records,
                           (unsigned long long)s.bytes, (unsigned long long)s.frames_produced,
                           (unsigned long long)s.frames_consumed, (unsigned long long)gl_render_thread_presents(),
                           (unsigned long long)gl_render_thread_presents_stale(), (unsigned long long)s.acquires,
                           (unsigned long long)s.releases, (unsigned long long)s.oversize,
                           (unsigned long long)s.backpressure_waits, double(s.backpressure_ns) / 1e6,
                           (unsigned long long)s.ring_full_waits, double(s.ring_full_ns) / 1e6,
                           double(s.acquire_ns) / 1e6, double(s.render_busy_ns) / 1e6,
                           double(s.render_idle_ns) / 1e6, (unsigned long long)s.ring_high_water,
                           (unsigned long long)rt.hd_reports_recorded)))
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
    if (rt.present_thread_stats && len + 1 < size) {
        // The comma goes in first and is overwritten with a terminator if the source adds nothing
        // or too much, which leaves the earlier text intact. With size 100 and len 60 the source
        // gets 39 bytes, and at most 38 characters are accepted.
        buffer[len] = ',';
        const int n = rt.present_thread_stats(buffer + len + 1, size - len - 1);
        if (n > 0 && len + 1 + size_t(n) < size)
            len += 1 + size_t(n);
        else
            buffer[len] = '\0';
    }
    return int(len);
}
