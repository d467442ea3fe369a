// Coherence between the CPU copy of VRAM and the GPU surfaces: the queue of
// CPU rectangles waiting for upload, the index texture that follows the
// scaled surface, read-backs into the CPU copy, the coherency event ring with
// its present-dirty tiles, and the 24-bit display latch.
#include "core/machine/cpu_context.h"
#include "gl/gl_hires.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "base/env_switch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// Edges are inclusive on both sides, so a rectangle equal to outer counts as contained.
bool contains(const GlRect &outer, int x0, int y0, int x1, int y1) {
    return x0 >= outer.x0 && x1 <= outer.x1 && y0 >= outer.y0 && y1 <= outer.y1;
}

// x1 and y1 are exclusive here, while GlRect edges are inclusive, so callers pass the last column
// and row plus one. Positions stay in VRAM pixels even when the target is the scaled surface.
void draw_quad(int x0, int y0, int x1, int y1) {
    const float q[12] = {float(x0), float(y0), float(x1), float(y0), float(x0), float(y1),
                         float(x1), float(y0), float(x0), float(y1), float(x1), float(y1)};
    gl_fn.glBindVertexArray(gl_renderer_state.vao_quad);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, gl_renderer_state.vbo_quad);
    gl_fn.glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}
} // namespace

void gl_rect_grow(GlRect *r, int x0, int y0, int x1, int y1) {
    if (!r->valid) {
        *r = GlRect{x0, y0, x1, y1, 1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

namespace {
int pbo_switch = -1; // -1 not read yet
int pbo_forced = -1; // set by a test
} // namespace

// A forced value wins over the environment. The environment is read on the first unforced call and
// then kept, so changing the variable later has no effect.
int gl_pbo_upload_on() {
    if (pbo_forced >= 0)
        return pbo_forced;
    if (pbo_switch < 0) {
        pbo_switch = env_switch_on_now("PSX_GL_PBO_UPLOAD", EnvSwitch::OptIn) ? 1 : 0;
    }
    return pbo_switch;
}

// A negative value lifts the forcing and brings the environment's answer back; other values are
// reduced to 0 or 1.
void gl_set_pbo_upload(int on) { pbo_forced = on < 0 ? -1 : (on ? 1 : 0); }

// True when the GPU surface may hold pixels the CPU copy lacks. In dual raster, HD texture mode or
// under the 24-bit latch the CPU copy counts as current, so GPU writes never mark it stale and
// gl_vram_readback leaves it alone.
int gl_gpu_authority() { return !gl_settings.dual_raster && !gl_renderer_state.hd_texture_mode && !gl_renderer_state.latch24; }

// A GPU write of the inclusive rectangle (already inside VRAM): the index
// texture must follow it and, with GPU authority, the CPU copy is stale there.
void gl_mark_gpu_write(int x0, int y0, int x1, int y1) {
    gl_rect_grow(&gl_renderer_state.index_refresh, x0, y0, x1, y1);
    if (gl_gpu_authority()) {
        gl_rect_grow(&gl_renderer_state.readback, x0, y0, x1, y1);
        gl_renderer_state.gpu_newer = 1;
    }
}

void gl_coh_record(int kind, int x0, int y0, int x1, int y1) {
    GlRendererState &g = gl_renderer_state;
    // coh_count only grows and its low bits choose the slot, so GL_COH_RING must be a power of
    // two; the oldest event is overwritten once the ring is full.
    GlCohEvent &e = g.coh[g.coh_count & (GL_COH_RING - 1)];
    e.frame = uint32_t(host_frame_counter);
    e.kind = uint16_t(kind);
    // The event keeps the coordinates as passed, cut to 16 bits; the clipping further down serves
    // the tile marks only.
    e.x0 = uint16_t(x0);
    e.y0 = uint16_t(y0);
    e.x1 = uint16_t(x1);
    e.y1 = uint16_t(y1);
    g.coh_count++;
    // Only kinds that change the displayed picture dirty the tiles; index refreshes and read-backs
    // are just logged.
    if (kind == GL_COH_UPLOAD || kind == GL_COH_FILL || kind == GL_COH_COPY_DST || kind == GL_COH_PRIM) {
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, 1023);
        y1 = std::min(y1, 511);
        // gl_mark_draw can pass an empty rectangle for a primitive outside the draw area; it is
        // logged but marks no tile.
        if (x0 > x1 || y0 > y1)
            return;
        const int c0 = x0 / 16, c1 = x1 / 16;
        // Sets bits c0 to c1. Columns 20..50 give c0 = 1 and c1 = 3, so 0b1111 without 0b0001
        // leaves 0b1110. Column 63 has its own case because shifting a 64-bit value by 64 is
        // undefined.
        const uint64_t bits = (c1 == 63 ? ~0ull : ((1ull << (c1 + 1)) - 1)) & ~((1ull << c0) - 1);
        for (int row = y0 / 16; row <= y1 / 16; row++)
            g.tiles[row] |= bits;
        // Counts marking events, not tiles.
        g.tile_marks++;
    }
}

// Adds an inclusive rectangle, clipped to VRAM, and merges it only where the union is itself a
// rectangle. The first match ends the search, so entries may still overlap; that costs a repeated
// upload but not correctness, since pixels are fetched from the CPU copy at flush time.
void gl_queue_vram_upload_rect(int x0, int y0, int x1, int y1) {
    GlRendererState &g = gl_renderer_state;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1)
        return;
    for (int i = 0; i < g.upload_count; i++) {
        GlRect &e = g.upload_queue[i];
        if (contains(e, x0, y0, x1, y1))
            return;
        if (x0 <= e.x0 && x1 >= e.x1 && y0 <= e.y0 && y1 >= e.y1) {
            e = GlRect{x0, y0, x1, y1, 1};
            return;
        }
        // Same rows, with columns that overlap or touch: 0..15 and 16..31 join to 0..31 because 15
        // + 1 >= 16.
        if (y0 == e.y0 && y1 == e.y1 && e.x1 + 1 >= x0 && x1 >= e.x0 - 1) {
            e.x0 = std::min(e.x0, x0);
            e.x1 = std::max(e.x1, x1);
            return;
        }
        // The same join for equal columns and touching or overlapping rows.
        if (x0 == e.x0 && x1 == e.x1 && e.y1 + 1 >= y0 && y1 >= e.y0 - 1) {
            e.y0 = std::min(e.y0, y0);
            e.y1 = std::max(e.y1, y1);
            return;
        }
    }
    // With the pipeline up, the flush has to make room for the append below. Without it nothing
    // can be uploaded yet, so the queue collapses into one bounding box; the extra pixels it
    // covers are merely uploaded from the CPU copy as well.
    if (g.upload_count == GL_UPLOAD_QUEUE_MAX) {
        if (g.pipeline_active) {
            gl_flush_pending();
        } else {
            GlRect all = g.upload_queue[0];
            for (int i = 1; i < g.upload_count; i++)
                gl_rect_grow(&all, g.upload_queue[i].x0, g.upload_queue[i].y0, g.upload_queue[i].x1,
                             g.upload_queue[i].y1);
            gl_rect_grow(&all, x0, y0, x1, y1);
            g.upload_queue[0] = all;
            g.upload_count = 1;
            return;
        }
    }
    g.upload_queue[g.upload_count++] = GlRect{x0, y0, x1, y1, 1};
}

// Splits an area that wraps round the VRAM edges into up to four rectangles. With x = 1000 and w =
// 100, 24 columns fit, giving 1000..1023 and 0..75.
void gl_queue_vram_upload(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0)
        return;
    x &= 1023;
    y &= 511;
    // Capping at the VRAM size keeps the wrapped part from overlapping the part it continues.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w_in = std::min(w, 1024 - x), h_in = std::min(h, 512 - y);
    const int w_wrap = w - w_in, h_wrap = h - h_in;
    gl_queue_vram_upload_rect(x, y, x + w_in - 1, y + h_in - 1);
    if (w_wrap > 0)
        gl_queue_vram_upload_rect(0, y, w_wrap - 1, y + h_in - 1);
    if (h_wrap > 0)
        gl_queue_vram_upload_rect(x, 0, x + w_in - 1, h_wrap - 1);
    if (w_wrap > 0 && h_wrap > 0)
        gl_queue_vram_upload_rect(0, 0, w_wrap - 1, h_wrap - 1);
}

namespace {
const EnvSwitch upload_perf_switch{"PSX_RUNTIME_PERF_DIAG", EnvSwitch::OptIn};
// The upload statistics; added by whichever thread flushes, read by the
// host's cadence line on the main thread.
std::atomic<uint64_t> upload_perf[6];
}  // namespace

int gl_upload_perf_on() { return upload_perf_switch.on() ? 1 : 0; }

// Relaxed order is enough because the six totals are independent counters; a reader may see some
// of one flush's additions before the others.
void gl_upload_perf_add(const GlUploadPerf &d) {
    const uint64_t v[6] = {d.calls, d.rects, d.pixels, d.convert_ns, d.upload_ns, d.draw_ns};
    for (int i = 0; i < 6; i++) upload_perf[i].fetch_add(v[i], std::memory_order_relaxed);
}

void gl_upload_perf_read(uint64_t out[6]) {
    if (!out) return;
    for (int i = 0; i < 6; i++) out[i] = upload_perf[i].load(std::memory_order_relaxed);
}

// Resets the switch along with the totals.
void gl_upload_perf_reset() {
    for (auto &w : upload_perf) w.store(0, std::memory_order_relaxed);
    upload_perf_switch.reset();
}

// Moves the queued CPU rectangles onto the GPU: staging and index textures
// first, then the scaled surface with colour, mask alpha and stencil bit 0.
void gl_upload_flush() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || g.upload_count == 0)
        return;
    // Deferred draws sample the staging and index textures as they are now.
    gl_hires_replay_deferred();
    gl_hires_wait_sampling();
    GlRect rects[GL_UPLOAD_QUEUE_MAX];
    // The list is copied out and the queue emptied before the GL work. The copy is needed to the
    // end: the staging loop, the draw loop and gl_hires_upload all walk it.
    const int n = g.upload_count;
    std::memcpy(rects, g.upload_queue, sizeof(GlRect) * size_t(n));
    g.upload_count = 0;
    const uint16_t *src = gl_vram_shadow;
    const bool timed = gl_upload_perf_on();
    GlUploadPerf perf{};
    uint64_t t = timed ? gl_now_ns() : 0;
    // The time since the last mark goes to `into`.
    auto lap = [&](uint64_t &into) {
        const uint64_t now = gl_now_ns();
        into += now - t;
        t = now;
    };
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < n; i++) {
        const GlRect &r = rects[i];
        gl_coh_record(GL_COH_UPLOAD, r.x0, r.y0, r.x1, r.y1);
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        if (timed) {
            perf.pixels += uint64_t(w) * uint64_t(h);
            t = gl_now_ns();
        }
        // Every rectangle starts again at the head of the staging buffer. That works because
        // glTexSubImage2D has taken the client memory by the time it returns.
        uint32_t *out = g.staging;
        for (int y = r.y0; y <= r.y1; y++) {
            const uint16_t *row = src + size_t(y) * 1024 + size_t(r.x0);
            for (int x = 0; x < w; x++) {
                // Each 5-bit channel moves to the top of its byte, red lowest, and bit 15 becomes
                // full alpha: 0x801F turns into 0xFF0000F8.
                const uint32_t p = row[x];
                *out++ = ((p & 31) << 3) | (((p >> 5) & 31) << 11) | (((p >> 10) & 31) << 19) |
                         ((p & 0x8000) ? 0xFF000000u : 0u);
            }
        }
        if (timed) lap(perf.convert_ns);
        // The converted pixels are packed w to a row, so the row length must be 0 here.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, g.staging_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g.staging);
        // The index texture takes the raw 16-bit words straight from the CPU copy, whose rows are
        // 1024 pixels apart whatever the width of the rectangle.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glBindTexture(GL_TEXTURE_2D, g.index_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        src + size_t(r.y0) * 1024 + size_t(r.x0));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (timed) lap(perf.upload_ns);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    const int s = g.surface_scale;
    gl_bind_scaled_target(0);
    glDisable(GL_BLEND);
    gl_fn.glUseProgram(g.prog_upload);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.staging_tex);
    gl_fn.glUniform1i(gl_uni.up_src, 0);
    gl_fn.glUniform1i(gl_uni.up_maskset, 0);
    gl_fn.glUniform1i(gl_uni.up_src_div, s);
    gl_fn.glUniform2i(gl_uni.up_src_off, 0, 0);
    glEnable(GL_STENCIL_TEST);
    // Only stencil bit 0 may be written; the other bits keep their values.
    glStencilMask(1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    // Each rectangle is drawn twice because the stencil reference is fixed for a draw call: the
    // first pass writes 0 to the mask bit and the second writes 1, with up_stp_pass telling the
    // program which one is running.
    for (int i = 0; i < n; i++) {
        const GlRect &r = rects[i];
        // The scissor is in surface texels, hence the factor s, while the quad stays in VRAM
        // pixels.
        glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
        glStencilFunc(GL_ALWAYS, 0, 1);
        gl_fn.glUniform1i(gl_uni.up_stp_pass, 1);
        draw_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
        glStencilFunc(GL_ALWAYS, 1, 1);
        gl_fn.glUniform1i(gl_uni.up_stp_pass, 2);
        draw_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_reset();
    if (timed) {
        lap(perf.draw_ns);
        perf.calls = 1;
        perf.rects = uint64_t(n);
        gl_upload_perf_add(perf);
    }
    gl_hires_upload(rects, n);
}

// Brings the index texture up to date over the area written since the last refresh. While
// generating is set it returns with the area still pending, so a later call picks it up.
void gl_refresh_index_texture() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !g.index_refresh.valid || g.generating)
        return;
    // Deferred draws sample the index texture as it is now.
    gl_hires_replay_deferred();
    gl_hires_wait_sampling();
    const GlRect r = g.index_refresh;
    g.index_refresh.valid = 0;
    gl_coh_record(GL_COH_INDEX, r.x0, r.y0, r.x1, r.y1);
    // In HD texture mode the CPU copy is the current one, so the words come from there; otherwise
    // they are made from the scaled surface by the draw below.
    if (g.hd_texture_mode) {
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        const uint16_t *first = gl_vram_shadow + size_t(r.y0) * 1024 + size_t(r.x0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glBindTexture(GL_TEXTURE_2D, g.index_tex);
        if (gl_pbo_upload_on() && !g.unpack_pbo)
            gl_fn.glGenBuffers(1, &g.unpack_pbo);
        // If no buffer could be created, the upload falls back to client memory.
        if (gl_pbo_upload_on() && g.unpack_pbo) {
            // From the rectangle's first pixel to its last, in VRAM order.
            const size_t bytes = (size_t(h - 1) * 1024 + size_t(w)) * 2;
            gl_fn.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, g.unpack_pbo);
            // The last row is counted only up to the rectangle's width: 16 x 2 pixels take (1024 +
            // 16) * 2 = 2080 bytes. Whole rows counted from first would run past the end of VRAM
            // for a rectangle at the bottom with x0 above 0.
            gl_fn.glBufferData(GL_PIXEL_UNPACK_BUFFER, GLsizeiptr(bytes), first, GL_STREAM_DRAW);
            // With an unpack buffer bound, the null pointer means offset 0 in that buffer.
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
            // Must be unbound, or later uploads would have their client pointers taken as buffer
            // offsets.
            gl_fn.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.index_fbo);
    // The target has one texel per VRAM pixel whatever the surface scale, so viewport and scissor
    // are unscaled.
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    gl_fn.glUseProgram(g.prog_readback);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scaled_tex);
    gl_fn.glUniform1i(gl_uni.rb_hr, 0);
    gl_fn.glUniform1i(gl_uni.rb_scale, g.surface_scale);
    // No vertex data is supplied; the program makes its own positions and the scissor confines the
    // result to the rectangle.
    gl_fn.glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_reset();
}

void gl_vram_readback() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !g.gpu_newer || gl_render_thread_is_current())
        return;
    // Here the CPU copy is the current one, so the stale marks are dropped without reading; a read
    // would overwrite good pixels.
    if (!gl_gpu_authority()) {
        g.gpu_newer = 0;
        g.readback.valid = 0;
        return;
    }
    // The order matters: queued CPU writes and pending batches must reach the surface before the
    // index texture is remade from it, and the read below takes its pixels from the index texture.
    // Reading earlier would put old pixels over newer CPU writes.
    gl_flush_pending();
    gl_flush_batches(1);
    gl_refresh_index_texture();
    // GPU data marked newer without a known area means all of VRAM.
    GlRect r = g.readback;
    if (!r.valid)
        r = GlRect{0, 0, 1023, 511, 1};
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.index_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A pack row length of 1024 puts each row at its own place in the CPU copy and leaves the
    // columns beside the rectangle untouched.
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glReadPixels(r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gl_vram_shadow + size_t(r.y0) * 1024 + size_t(r.x0));
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    g.gpu_newer = 0;
    g.readback.valid = 0;
    gl_coh_record(GL_COH_READBACK, r.x0, r.y0, r.x1, r.y1);
}

// Notes the area a primitive may touch: the bounding box of its vertices, cut to the draw area and
// then to VRAM. A box of columns 10..50 in a draw area of 0..31 marks 10..31. At least one vertex
// is required, as xs[0] and ys[0] are read unconditionally.
void gl_mark_draw(const int *xs, const int *ys, int count, int precise) {
    GlRendererState &g = gl_renderer_state;
    g.prims_frame++;
    g.prims_total++;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < count; i++) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    // Precise vertices get one more column and row, so the marked area errs on the large side.
    if (precise) {
        x1++;
        y1++;
    }
    const int ax0 = std::max(x0, g.draw_x1), ax1 = std::min(x1, g.draw_x2);
    const int ay0 = std::max(y0, g.draw_y1), ay1 = std::min(y1, g.draw_y2);
    const int cx0 = std::max(ax0, 0), cx1 = std::min(ax1, 1023), cy0 = std::max(ay0, 0), cy1 = std::min(ay1, 511);
    // Stored even when nothing is left after clipping; valid is then 0.
    g.last_mark = GlRect{cx0, cy0, cx1, cy1, cx0 <= cx1 && cy0 <= cy1};
    if (cx0 <= cx1 && cy0 <= cy1) {
        gl_rect_grow(&g.index_refresh, cx0, cy0, cx1, cy1);
        if (g.effective_scale > 1)
            gl_rect_grow(&g.stencil_rebuild, cx0, cy0, cx1, cy1);
        if (gl_gpu_authority()) {
            gl_rect_grow(&g.readback, cx0, cy0, cx1, cy1);
            g.gpu_newer = 1;
        }
    }
    gl_coh_record(GL_COH_PRIM, ax0, ay0, ax1, ay1);
}

// Collects the VRAM area shown in 24-bit mode, for gl_display24_restage to clear once the mode
// ends.
void gl_display24_note() {
    if (gl_render_thread_is_current() || !gpu_display_is_24bit())
        return;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int x0 = info.x & 1023;
    // A 24-bit pixel takes one and a half VRAM words, rounded up: 320 pixels span (960 + 1) >> 1 =
    // 480 columns.
    const int width24 = std::max((info.width * 3 + 1) >> 1, 8);
    const int x1 = std::min(x0 + width24 - 1, 1023);
    const int y0 = info.y & 511;
    const int y1 = std::min(y0 + std::max(info.height, 1) - 1, 511);
    gl_rect_grow(&gl_renderer_state.display24, x0, y0, x1, y1);
}

// Blanks the area that held 24-bit data in the scaled surface, the index texture and the
// high-resolution tiles. The mark at the end makes the CPU copy follow when the GPU has authority.
void gl_display24_restage() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !g.display24.valid)
        return;
    gl_flush_batches(2);
    // The region is cleared in the index texture too: deferred draws first.
    gl_hires_replay_deferred();
    gl_hires_wait_sampling();
    const GlRect r = g.display24;
    const int s = g.surface_scale;
    gl_bind_scaled_target(0);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    // glClear obeys the scissor, which keeps the rest of the surface intact.
    glScissor(r.x0 * s, r.y0 * s, (r.x1 - r.x0 + 1) * s, (r.y1 - r.y0 + 1) * s);
    glClearColor(0, 0, 0, 0);
    // glClear also obeys the stencil mask, so all eight bits are opened to clear more than the
    // mask bit.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, g.index_fbo);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    // The index texture holds integers, which glClear cannot clear; the unsigned buffer clear is
    // used where the driver offers it.
    const GLuint zero[4] = {0, 0, 0, 0};
    if (gl_fn.glClearBufferuiv)
        gl_fn.glClearBufferuiv(GL_COLOR, 0, zero);
    gl_draw_state_reset();
    gl_hires_clear(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, 0.0f, 0.0f, 0.0f, 0.0f, 0);
    gl_mark_gpu_write(r.x0, r.y0, r.x1, r.y1);
    gl_coh_record(GL_COH_FILL, r.x0, r.y0, r.x1, r.y1);
    g.display24.valid = 0;
}

void gl_restage_vram_after_savestate() {
    gl_render_sync("restage_vram_after_savestate");
    if (rb_hdtex_hooks.rescan_vram)
        rb_hdtex_hooks.rescan_vram();
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !gl_vram_shadow)
        return;
    // Waiting rectangles are dropped because the whole of VRAM is queued next.
    g.upload_count = 0;
    g.display24.valid = 0;
    g.latch24 = 0;
    gl_queue_vram_upload(0, 0, 1024, 512);
    gl_flush_pending();
    // The latch is set again only after the upload, so the surface is filled even when the display
    // is in 24-bit mode.
    if (!gl_render_thread_is_current() && gpu_display_is_24bit()) {
        g.latch24 = 1;
        gl_display24_note();
    }
    if (gl_settings.dual_raster || g.hd_texture_mode) {
        g.gpu_newer = 0;
        g.readback.valid = 0;
    }
}

void (*gl_present_state_reset_hook)() = nullptr;

// Acts only when the display changes between 24-bit and 15-bit mode; calls in between do nothing.
void gl_invalidate_present() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active)
        return;
    const bool is24 = !gl_render_thread_is_current() && gpu_display_is_24bit();
    if (is24 && !g.latch24) {
        // Must run before the latch is set: with latch24 on, gl_gpu_authority is false and the
        // read-back would drop its marks without fetching the pixels.
        gl_vram_readback();
        g.upload_count = 0;
        g.display24.valid = 0;
        g.latch24 = 1;
    } else if (!is24 && g.latch24) {
        // Cleared first so that gl_gpu_authority can hold again when the restage below marks its
        // area as written by the GPU.
        g.latch24 = 0;
        gl_display24_restage();
        // Comes after the restage, so queued CPU pixels land on the blanked area instead of being
        // wiped by it.
        gl_flush_pending();
        gpu_display24_width_clear();
        if (g.render_thread_mode && !gl_render_thread_is_current())
            gl_render_sync("invalidate_present");
        // Every tile is marked dirty, so the next presentation takes the whole picture again.
        std::memset(g.tiles, 0xFF, sizeof g.tiles);
        if (gl_present_state_reset_hook)
            gl_present_state_reset_hook();
    }
}

// Works on the bound target in its own texels. The caller must first have copied the colour of
// this area to the origin of the scratch texture; st_off carries the shift between the two.
void gl_stencil_bit_from_scratch(int x, int y, int w, int h) {
    GlRendererState &g = gl_renderer_state;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    // Clear bit 0, then set it where alpha holds the mask bit.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    // Colour writes are off, so the draw can change nothing but the stencil.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    gl_fn.glUseProgram(g.prog_stencil);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
    gl_fn.glUniform1i(gl_uni.st_src, 0);
    gl_fn.glUniform2i(gl_uni.st_off, x, y);
    gl_fn.glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // A uniform stays with its program, so the offset is returned to zero for the next user.
    gl_fn.glUniform2i(gl_uni.st_off, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_reset();
}

// Stencil bit 0 rebuilt from the colour alpha (the mask bit) wherever
// primitives wrote alpha without the stencil, before the mask test relies on it.
void gl_rebuild_mask_stencil() {
    GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active)
        return;
    if (g.stencil_consistent && !g.stencil_rebuild.valid)
        return;
    // Without a consistent stencil the noted area is not enough, and the whole of VRAM is rebuilt.
    GlRect r = g.stencil_consistent ? g.stencil_rebuild : GlRect{0, 0, 1023, 511, 1};
    gl_flush_batches(3);
    const int s = g.surface_scale;
    const int w = (r.x1 - r.x0 + 1) * s, h = (r.y1 - r.y0 + 1) * s;
    // On failure the marks stay set, so the next call tries again.
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, w, h, "copy/stencil scratch", &g.scratch_reported))
        return;
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
    // A blit is clipped by the scissor, which still holds some earlier area.
    glDisable(GL_SCISSOR_TEST);
    // The colour goes through a scratch texture because sampling a texture attached to the current
    // target is undefined in OpenGL. At scale 4, columns 10..19 copy texels 40..79.
    gl_fn.glBlitFramebuffer(r.x0 * s, r.y0 * s, r.x0 * s + w, r.y0 * s + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_bind_scaled_target(0);
    gl_stencil_bit_from_scratch(r.x0 * s, r.y0 * s, w, h);
    gl_hires_stencil_rebuild(r.x0, r.y0, r.x1, r.y1);
    // The native-wide surfaces keep their mask bits the same way.
    gl_wide_stencil_rebuild_all();
    g.stencil_consistent = 1;
    g.stencil_rebuild.valid = 0;
}

void gl_mask_stencil_rebuild() { gl_rebuild_mask_stencil(); }

uint64_t gl_coh_total() { return gl_renderer_state.coh_count; }

// Sequences count from 0, and only the last GL_COH_RING events can be read: with GL_COH_RING + 3
// recorded, the oldest is 3. A null out just tests whether the event is still held.
bool gl_coh_get(uint64_t sequence, GlCohEvent *out) {
    const GlRendererState &g = gl_renderer_state;
    if (sequence >= g.coh_count || g.coh_count - sequence > uint64_t(GL_COH_RING)) return false;
    if (out) *out = g.coh[sequence & (GL_COH_RING - 1)];
    return true;
}
