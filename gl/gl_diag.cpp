// Renderer diagnostics: readers over the renderer's state record, the 1x
// surface reads used to check coherence, the frame timing history, the
// scale and dynamic-resolution reports and frame generation's statistics.
#include "gl/gl_diag.h"

#include "base/record.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "gl/gl_dynres_ops.h"
#include "gl/gl_hires.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gpu/core/gpu.h"

// ---- coherence and batches ----

void gl_diag(int *gpu_newer, int pending[5], int pack[5]) {
    // The render thread may still be changing this state, so it is drained before the first field
    // is read.
    gl_render_sync("diag");
    const GlRendererState &g = gl_renderer_state;
    if (gpu_newer) *gpu_newer = g.gpu_newer ? 1 : 0;
    if (pending) {
        std::memset(pending, 0, 5 * sizeof(int));
        // The count is held to the queue's capacity, so the walk below stays inside the array; the
        // clamped value is also what gets reported.
        const int n = std::clamp(g.upload_count, 0, GL_UPLOAD_QUEUE_MAX);
        pending[0] = n;
        for (int i = 0; i < n; ++i) {
            const GlRect &r = g.upload_queue[i];
            // The first rectangle seeds the box, since the zeros left by memset would otherwise
            // win every minimum. Rectangles 100,20..163,35 and 300,10..331,90 give {2, 100, 10,
            // 331, 90}.
            if (i == 0) {
                pending[1] = r.x0, pending[2] = r.y0, pending[3] = r.x1, pending[4] = r.y1;
                continue;
            }
            pending[1] = std::min(pending[1], r.x0);
            pending[2] = std::min(pending[2], r.y0);
            pending[3] = std::max(pending[3], r.x1);
            pending[4] = std::max(pending[4], r.y1);
        }
    }
    if (pack) {
        const GlRect &r = g.index_refresh;
        pack[0] = r.valid ? 1 : 0;
        // The coordinates of an invalid rectangle are reported as zeros, so stale corners are not
        // mistaken for a pending refresh.
        pack[1] = r.valid ? r.x0 : 0;
        pack[2] = r.valid ? r.y0 : 0;
        pack[3] = r.valid ? r.x1 : 0;
        pack[4] = r.valid ? r.y1 : 0;
    }
}

void gl_batch_diag(uint64_t out[9]) {
    if (!out) return;
    gl_render_sync("batch_diag");
    out[0] = gl_renderer_state.textured_flushes;
    // Split causes in their order: texture source, semi key, set-mask flag,
    // filter mode, wide tag, texture window, full batch, depth or bloom.
    for (int i = 0; i < 8; ++i) out[1 + i] = gl_renderer_state.split_counts[i];
}

int gl_batch_sites(int which, int32_t *sites, uint64_t *counts, int capacity) {
    gl_render_sync("batch_sites");
    const GlSiteSlot *table = gl_renderer_state.sites[which != 0 ? 1 : 0];
    int n = 0;
    // Empty slots are skipped, so output position n can lag behind slot i. A result equal to
    // `capacity` may mean that further occupied slots were left out, and a capacity of 0 or less
    // gives 0.
    for (int i = 0; i < 128 && n < capacity; ++i) {
        if (table[i].count == 0) continue;
        if (sites) sites[n] = int32_t(table[i].site);
        if (counts) counts[n] = table[i].count;
        ++n;
    }
    return n;
}

// ---- surface reads ----

namespace {

constexpr int kSiteDiag = 40;  // flush site of the diagnostic reads
constexpr int kCohDiff = 11;  // coherency event of a whole-VRAM comparison

// Gates the reads below, which need a live context and the index framebuffer. Ask only after
// gl_render_sync, as the render thread may change these fields.
bool surfaces_ready() {
    const GlRendererState &g = gl_renderer_state;
    return g.pipeline_active && g.context && g.index_fbo;
}

// Brings the 1x index texture up to date over the inclusive rectangle.
void refresh_index(int x0, int y0, int x1, int y1) {
    GlRendererState &g = gl_renderer_state;
    // Queued work goes out before the index texture is refreshed; otherwise the read would miss
    // draws and uploads that are still waiting.
    gl_flush_pending();
    gl_flush_batches(kSiteDiag);
    x0 = std::clamp(x0, 0, 1023), x1 = std::clamp(x1, 0, 1023);
    y0 = std::clamp(y0, 0, 511), y1 = std::clamp(y1, 0, 511);
    // Grows the shared refresh rectangle instead of replacing it, so an area already waiting for a
    // refresh is kept and handled by the same call.
    if (x0 <= x1 && y0 <= y1) gl_rect_grow(&g.index_refresh, x0, y0, x1, y1);
    gl_refresh_index_texture();
}

// Expects refresh_index to have covered the rectangle first, and room for w * h words in `out`.
// The read framebuffer is left at 0, not at its earlier binding.
void read_index(int x, int y, int w, int h, uint16_t *out) {
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, gl_renderer_state.index_fbo);
    // Rows must be packed without gaps. With an alignment of 4, a row of 3 words (6 bytes) would
    // be padded to 8, shifting later rows and running past a buffer of w * h words. The value 4
    // put back afterwards is OpenGL's default.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

int gl_read_fbo_peek(int x, int y, int w, int h, uint16_t *out) {
    // Compared as differences so that no sum of two large values overflows.
    if (!out || x < 0 || y < 0 || w <= 0 || h <= 0 || x >= 1024 || y >= 512 || w > 1024 - x || h > 512 - y)
        return 0;
    gl_render_sync("fbo_peek");
    if (!surfaces_ready()) return 0;
    // The width and height become inclusive corners here: x = 1000 with w = 24 ends at 1023.
    refresh_index(x, y, x + w - 1, y + h - 1);
    gl_coh_record(GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    read_index(x, y, w, h, out);
    return 1;
}

int gl_read_vram_diff(GlVramDiff *out) {
    if (!out) return 0;
    gl_render_sync("vram_diff");
    if (!surfaces_ready() || !gl_vram_shadow) return 0;
    // The copy takes 1 MiB (1024 * 512 words of 2 bytes), and the nothrow form turns a failed
    // allocation into a 0 result. `out` is cleared only after the last early return, so a 0 leaves
    // its old contents in place.
    std::unique_ptr<uint16_t[]> gpu(new (std::nothrow) uint16_t[1024 * 512]);
    if (!gpu) return 0;
    refresh_index(0, 0, 1023, 511);
    gl_coh_record(kCohDiff, 0, 0, 1023, 511);
    read_index(0, 0, 1024, 512, gpu.get());
    const uint16_t *cpu = gl_vram_shadow;
    std::memset(out, 0, sizeof *out);
    // An empty box: the minimums start one past the last column and row and the maximums at -1, so
    // the first mismatch replaces all four.
    out->bbox[0] = 1024, out->bbox[1] = 512, out->bbox[2] = -1, out->bbox[3] = -1;
    int samples = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 1024; ++x) {
            const size_t i = size_t(y) * 1024 + size_t(x);
            if (gpu[i] == cpu[i]) continue;
            const uint32_t k = ++out->mismatches;
            out->bbox[0] = std::min(out->bbox[0], x);
            out->bbox[1] = std::min(out->bbox[1], y);
            out->bbox[2] = std::max(out->bbox[2], x);
            out->bbox[3] = std::max(out->bbox[3], y);
            // k counts mismatches from 1, so the first one is always sampled and then every 977th
            // after it. The eighth and last sample is mismatch 6840 (1 + 7 * 977), which spreads
            // the samples beyond the first damaged rows.
            if (samples < 8 && k % 977 == 1) {
                out->sample_xy[samples][0] = x;
                out->sample_xy[samples][1] = y;
                out->sample_value[samples][0] = gpu[i];
                out->sample_value[samples][1] = cpu[i];
                ++samples;
            }
        }
    }
    // The extra one separates success from failure: 0 means no comparison was made, 1 that no
    // pixel differed, and 9 that all the sample slots are filled.
    return samples + 1;
}

// ---- frame timing history ----

namespace {

// The newest frame timing records and the textured share of primitives.
struct GlPerfHistory {
    // A ring: record number s lives in slot s % GL_PERF_HISTORY.
    GlPerfRecord records[GL_PERF_HISTORY] = {};
    // Records appended since the last reset, not the number held; it keeps growing after the ring
    // is full and is also the number of the next record.
    uint64_t total = 0;
    // Unlike the ring, this sum and its count cover every frame noted since the reset, not just
    // the newest 256.
    double prim_split_sum = 0;
    uint64_t prim_split_count = 0;
};
// Guards `perf_history` (appended by the thread that draws, read and reset by the
// main thread); taken only around copies into or out of it.
std::mutex perf_mutex;
GlPerfHistory perf_history;

}  // namespace

void gl_perf_history_append(const GlPerfRecord &record) {
    std::lock_guard<std::mutex> lock(perf_mutex);
    // Once the ring is full this overwrites the oldest record: the 257th goes into slot 0.
    perf_history.records[perf_history.total % GL_PERF_HISTORY] = record;
    ++perf_history.total;
}

void gl_perf_history_reset() {
    std::lock_guard<std::mutex> lock(perf_mutex);
    // The textured-share sum and count sit in the same struct, so they start over together with
    // the records.
    record_reset(perf_history);
}

int gl_perf_aggregate(int kind, double out[18]) {
    if (!out) return 0;
    std::memset(out, 0, 18 * sizeof(double));
    // Drain before taking the lock. The thread that draws needs perf_mutex to append, so waiting
    // for it with the mutex held could deadlock.
    gl_render_sync("perf_aggregate");
    std::lock_guard<std::mutex> lock(perf_mutex);
    const uint64_t held = std::min<uint64_t>(perf_history.total, GL_PERF_HISTORY);
    double sum[18] = {};
    double max_total = 0, max_scene = 0, max_present = 0, max_wide = 0;
    int n = 0;
    // Walks record numbers from oldest to newest. With 300 appended, s runs from 44 to 299, which
    // visits slots 44..255 and then 0..43.
    for (uint64_t s = perf_history.total - held; s < perf_history.total; ++s) {
        const GlPerfRecord &r = perf_history.records[s % GL_PERF_HISTORY];
        // The filter works inside the window of held records, so n can be well below 256; older
        // records of the same kind are already overwritten.
        if (kind >= 0 && r.kind != kind) continue;
        const double total = r.interval_ms;
        sum[1] += total;
        // Clamped for each record, so this mean can differ from mean total minus mean present.
        // Intervals of 16 and 5 ms with presents of 4 and 8 ms give (12 + 0) / 2 = 6, not 10.5 - 6
        // = 4.5.
        sum[3] += std::max(0.0, total - r.present_cpu_ms);
        sum[4] += r.present_cpu_ms;
        sum[5] += r.frame_gpu_ms;
        sum[7] += r.present_gpu_ms;
        sum[9] += r.prims;
        sum[10] += r.wide_gpu_ms;
        sum[12] += r.wide_draws;
        sum[13] += r.tex_flush_ms;
        sum[14] += r.wide_op_ms;
        sum[15] += r.tex_flushes;
        sum[16] += r.wide_selects;
        sum[17] += r.wide_allocs;
        max_total = std::max(max_total, total);
        max_scene = std::max(max_scene, r.frame_gpu_ms);
        max_present = std::max(max_present, r.present_gpu_ms);
        max_wide = std::max(max_wide, r.wide_gpu_ms);
        ++n;
    }
    if (n == 0) return 0;
    // Entries 2, 6, 8 and 11 have no sum and come out as 0 here; the maximums must therefore be
    // stored after this loop. Entry 0 is skipped because it holds the count.
    for (int i = 1; i < 18; ++i) out[i] = sum[i] / n;
    out[0] = n;
    out[2] = max_total;
    out[6] = max_scene;
    out[8] = max_present;
    out[11] = max_wide;
    return n;
}

uint64_t gl_perf_prim_split(double *fraction) {
    gl_render_sync("perf_prim_split");
    std::lock_guard<std::mutex> lock(perf_mutex);
    const GlPerfHistory &h = perf_history;
    // With no frame counted yet the share is reported as 0, which avoids dividing zero by zero.
    if (fraction) *fraction = h.prim_split_count ? h.prim_split_sum / double(h.prim_split_count) : 0.0;
    return h.prim_split_count;
}

void gl_perf_prim_split_note(double textured_fraction) {
    std::lock_guard<std::mutex> lock(perf_mutex);
    perf_history.prim_split_sum += textured_fraction;
    ++perf_history.prim_split_count;
}

// ---- scale ----

int gl_scale_info(GlScaleInfo *out) {
    if (!out) return 0;
    gl_render_sync("scale_info");
    std::memset(out, 0, sizeof *out);
    const GlRendererState &g = gl_renderer_state;
    // With the pipeline down, sizes and the effective scale read as 0, while the requested scale
    // and the limits are still reported.
    const int up = g.pipeline_active ? 1 : 0;
    out->requested_scale = gl_settings.requested_scale;
    out->effective_scale = up ? g.effective_scale : 0;
    // The largest scale the GPU limit and the memory budget allow.
    int n = 32;
    while (n > 1 && ((g.gpu_limit > 0 && (g.gpu_limit < n * 1024 || g.gpu_limit < n * 512)) ||
                     (g.budget_bytes > 0 && g.budget_bytes < uint64_t(n) * uint64_t(n) * 4ull * 1048576ull)))
        --n;
    if (g.gpu_limit > 0 && g.gpu_limit / 512 > n) n = std::min(g.gpu_limit / 512, 32);
    out->max_scale = n;
    out->max_dim = g.gpu_limit;
    out->clamp_reason = g.clamp_bits;
    out->alloc_retries = g.alloc_retries;
    out->budget_mib = int(g.budget_bytes / 1048576ull);
    out->fbo_w = up ? 1024 * g.surface_scale : 0;
    out->fbo_h = up ? 512 * g.surface_scale : 0;
    // Without a context or a window the drawable size keeps the zeros from the memset.
    if (g.context && g.window) SDL_GL_GetDrawableSize(g.window, &out->drawable_w, &out->drawable_h);
    out->hr_scale = up && g.hires_window_mode ? g.effective_scale : 0;
    out->windowed = g.hires_window_mode ? 1 : 0;
    // The first window that holds the display area, else the first one.
    const int tiles = up ? gl_hires_tile_count() : 0;
    if (tiles > 0) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        const int dx = d.x & 1023;
        // The display start is wrapped into VRAM's 1024 columns, and the span is made at least one
        // column wide and cut at the right edge: start 1000 with width 320 looks for 1000..1024.
        const GlHiresTile *t = gl_hires_window_find(dx, std::min(dx + std::max(d.width, 1), 1024));
        if (!t) t = gl_hires_tile(0);
        out->hires_window_x = t->x0;
        out->hires_window_w = t->x1 - t->x0;
        out->hires_fbo_w = (t->x1 - t->x0) * t->scale;
        out->hires_fbo_h = 512 * t->scale;
        uint64_t bytes = 0;
        for (int i = 0; i < tiles; i++) {
            const GlHiresTile *k = gl_hires_tile(i);
            // Each window is counted at eight bytes per scaled pixel: 320 columns at scale 4 give
            // 1280 * 2048 * 8 bytes, or 20 MiB. Working in 64 bits keeps large scales from
            // overflowing, and rounding down to MiB happens once, on the total.
            bytes += uint64_t(k->x1 - k->x0) * uint64_t(k->scale) * 512ull * uint64_t(k->scale) * 8ull;
        }
        out->hires_window_mib = int(bytes >> 20);
    }
    out->hires_window_grows = up ? int(gl_hires_counters().allocations) : 0;
    out->hires_window_tiles = tiles;
    out->dynres_ceiling = up ? g.dynres_ceiling : 0;
    return up;
}

// ---- dynamic resolution ----

namespace {

std::atomic_flag dynres_spin = ATOMIC_FLAG_INIT;
// The statistics of internal-scale changes, guarded by dynres_spin: taken
// by the thread that steps and by the readers of the snapshot.
GlDynresSnapshot dynres_last{};

void dynres_spin_take() {
    // Acquire pairs with the release in dynres_spin_release, so the next holder sees all earlier
    // writes to the snapshot. The lock is not recursive: taking it twice on one thread spins
    // forever, so hold it only for short copies and increments.
    while (dynres_spin.test_and_set(std::memory_order_acquire)) {
    }
}
void dynres_spin_release() { dynres_spin.clear(std::memory_order_release); }

}  // namespace

void gl_dynres_note_step(const GlDynresStepRecord &step) {
    dynres_spin_take();
    // The fields of the last step are overwritten together under one hold of the lock, so a reader
    // never gets a mix of two steps; the counters further down accumulate instead.
    dynres_last.from = step.from;
    dynres_last.to = step.to;
    dynres_last.rects = step.rects;
    dynres_last.step_ms = step.total_ms;
    dynres_last.drain_ms = step.drain_ms;
    dynres_last.copy_ms = step.copy_ms;
    dynres_last.back_ms = step.back_ms;
    dynres_last.wide_ms = step.wide_ms;
    ++dynres_last.steps;
    // A negative count is taken as 0, because converting -1 to uint64_t would add a huge number to
    // the total.
    dynres_last.replaced += uint64_t(step.replaced > 0 ? step.replaced : 0);
    dynres_last.wide_replaced += uint64_t(step.wide_replaced > 0 ? step.wide_replaced : 0);
    dynres_spin_release();
}

void gl_dynres_note_refused() {
    dynres_spin_take();
    ++dynres_last.refused;
    dynres_spin_release();
}

void gl_dynres_note_deferred() {
    dynres_spin_take();
    ++dynres_last.deferred;
    dynres_spin_release();
}

void gl_dynres_snapshot(GlDynresSnapshot *out) {
    if (!out) return;
    dynres_spin_take();
    *out = dynres_last;
    dynres_spin_release();
    const GlRendererState &g = gl_renderer_state;
    // The note functions never set level, ceiling or pending, so these three are filled from the
    // current state after the copy, outside the lock.
    out->level = g.pipeline_active ? g.surface_scale : 0;
    out->ceiling = gl_settings.dynres_allowed && g.pipeline_active ? g.dynres_ceiling : 0;
    // While the render thread records, a level is its own to apply.
    out->pending = gl_render_thread_records() ? 0 : gl_dynres_pending();
}

// ---- frame generation ----

namespace {
// Atomic, so that a formatter can be registered on one thread while another asks for the
// statistics.
std::atomic<int (*)(char *, int)> fg_stats_source{nullptr};
}  // namespace

void gl_set_fg_stats_source(int (*format)(char *buffer, int size)) { fg_stats_source.store(format); }

int fg_stats_json(char *buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    // Loaded once, so the null test and the call use the same pointer even if the source is
    // changed in between.
    int (*format)(char *, int) = fg_stats_source.load();
    return format ? format(buffer, size) : 0;
}

// ---- HD movies ----

namespace {
// Emulation thread: registered at start-up, read by the debug command.
int (*fmv_hd_stats_source)(char *, size_t) = nullptr;
}  // namespace

void gl_set_fmv_hd_stats_source(int (*format)(char *buffer, size_t size)) { fmv_hd_stats_source = format; }

int gl_fmv_hd_debug_json(char *buffer, size_t size) {
    gl_render_sync("fmv_hd_debug_json");
    if (!buffer || size == 0) return -1;
    // Emptied before the source is consulted, so a caller that ignores the -1 for a missing source
    // still finds a terminated string. A null or zero-sized buffer also gives -1, where
    // fg_stats_json returns 0.
    buffer[0] = '\0';
    return fmv_hd_stats_source ? fmv_hd_stats_source(buffer, size) : -1;
}
