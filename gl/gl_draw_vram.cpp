// The GPU's VRAM operations on the OpenGL surfaces: fills, copies and the
// read-back of a rectangle at the surface scale.
#include "gl/gl_batch_key.h"
#include "gl/gl_depth.h"
#include "gl/gl_draw_internal.h"
#include "gl/gl_state.h"
#include "gl/gl_texture_banks.h"
#include "gl/gl_exact.h"
#include "gl/gl_wide.h"
#include "gl/gl_wide_project.h"
#include "gl/gl_hd_cache.h"
#include "gl/gl_hires.h"
#include "gl/gl_options.h"
#include "gl/gl_render_thread.h"
#include "gpu/backend/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace gl_draw_impl;

namespace {

// Fills, copies and reads back VRAM rectangles given in 1x pixels, multiplying by the surface
// scale just before the GL calls. Batches and then pending work are flushed before the scaled
// surface is touched, so earlier drawing lands first. Fills and copies wrap at the 1024x512 edges
// and are cut into pieces that do not; the read refuses such rectangles instead. Fill and copy
// also keep stencil bit 0 in step with the mask bit held in alpha. A 5-bit colour component
// becomes k*8/255 with accurate blending, so 31 gives 248/255, and k/31 otherwise, so 31 gives
// 1.0.
float colour_basis(int k) { return gl_settings.accurate_blending ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; }

} // namespace

// The position wraps and the size is capped at the whole VRAM; a size below 1 returns before
// anything is flushed. glClear ignores the stencil test, so a mask test does not hold a fill back.
void gl_fill_rect(int x, int y, int w, int h, uint16_t colour15) {
    GlRendererState &g = gl_renderer_state;
    if (w < 1 || h < 1)
        return;
    gl_flush_batches(SITE_FILL);
    gl_flush_pending();
    gl_bind_scaled_target(0);
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    struct Piece {
        int x, y, w, h;
    } pieces[4];
    // Up to four pieces: the part before the edges, the part past the right edge, the part past
    // the bottom and the corner past both. With x = 1000 and w = 100 the first is 24 columns at
    // 1000 and the second 76 columns at 0.
    int n = 0;
    pieces[n++] = {x, y, std::min(w, 1024 - x), std::min(h, 512 - y)};
    if (x + w > 1024)
        pieces[n++] = {0, y, x + w - 1024, std::min(h, 512 - y)};
    if (y + h > 512)
        pieces[n++] = {x, 0, std::min(w, 1024 - x), y + h - 512};
    if (x + w > 1024 && y + h > 512)
        pieces[n++] = {0, 0, x + w - 1024, y + h - 512};
    const int s = g.surface_scale;
    glClearColor(colour_basis(colour15 & 31), colour_basis((colour15 >> 5) & 31), colour_basis((colour15 >> 10) & 31),
                 0.0f);
    glClearStencil(0);
    // The stencil write mask applies to glClear too, so every bit is opened: the mask bit and the
    // bloom mark in bit 1 both go to 0 along with the alpha.
    glStencilMask(0xFF);
    for (int i = 0; i < n; i++) {
        const Piece &p = pieces[i];
        glScissor(p.x * s, p.y * s, p.w * s, p.h * s);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_mark_gpu_write(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
    }
    gl_draw_state_reset();
    for (int i = 0; i < n; i++)
        gl_hires_clear(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, colour_basis(colour15 & 31),
                       colour_basis((colour15 >> 5) & 31), colour_basis((colour15 >> 10) & 31), 0.0f, 0);
    gl_coh_record(GL_COH_FILL, x, y, x + w - 1, y + h - 1);
}

// VRAM-to-VRAM copy with the console's addressing: source and destination
// wrap at the VRAM edges, and rows are copied in order, so a copy onto rows
// below an overlapping source repeats the rows it has already written. Each
// band of rows is read whole into the scratch before any of it is written.
void gl_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    GlRendererState &g = gl_renderer_state;
    if (w <= 0 || h <= 0)
        return;
    gl_flush_batches(SITE_COPY);
    gl_flush_pending();
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int s = g.surface_scale;
    // Rows from the source down to the destination, modulo 512. With sy = 0, dy = 16 and h = 64
    // the band is 16 rows, so the second band reads what the first one wrote. With sy = 16 and dy
    // = 0 the shift is 496, not below h, and one band covers the whole copy.
    const int shift = (dy - sy) & 511;
    const int band = (shift > 0 && shift < h) ? shift : h;
    // The scratch holds one band at the surface scale. If it cannot be had, the copy is dropped
    // and VRAM stays as it was.
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, w * s, band * s, "copy/stencil scratch",
                        &g.scratch_reported))
        return;
    prepare_mask_test();
    // Column pieces where neither the source nor the destination wraps.
    int cuts[4] = {0, w, w, w};
    // With sx = 1000, dx = 1010 and w = 100 the cuts are 0, 14, 24 and 100: the destination wraps
    // after 14 columns and the source after 24. Two wraps at most give three columns, and three
    // rows likewise, hence nine pieces.
    int ncut = 1;
    for (int c : {1024 - sx, 1024 - dx})
        if (c > 0 && c < w)
            cuts[ncut++] = c;
    std::sort(cuts, cuts + ncut);
    cuts[ncut] = w;
    struct Piece {
        int i0, r0, cols, rows;
    };
    for (int b0 = 0; b0 < h; b0 += band) {
        const int bh = std::min(band, h - b0);
        Piece pieces[9];
        int np = 0;
        int rcuts[4] = {0, bh, bh, bh};
        int nr = 1;
        for (int c : {(512 - ((sy + b0) & 511)), (512 - ((dy + b0) & 511))})
            if (c > 0 && c < bh)
                rcuts[nr++] = c;
        // The cuts must be in order before neighbours are paired. When source and destination wrap
        // at the same place the cut appears twice, and the empty piece between is skipped below.
        std::sort(rcuts, rcuts + nr);
        rcuts[nr] = bh;
        for (int ri = 0; ri < nr; ri++) {
            if (rcuts[ri + 1] <= rcuts[ri])
                continue;
            for (int ci = 0; ci < ncut; ci++) {
                if (cuts[ci + 1] <= cuts[ci])
                    continue;
                pieces[np++] = Piece{cuts[ci], rcuts[ri], cuts[ci + 1] - cuts[ci], rcuts[ri + 1] - rcuts[ri]};
            }
        }
        // The tiles first, while the 1x source is still unchanged.
        for (int k = 0; k < np; k++) {
            const Piece &p = pieces[k];
            gl_hires_copy((sx + p.i0) & 1023, (sy + b0 + p.r0) & 511, (dx + p.i0) & 1023, (dy + b0 + p.r0) & 511,
                          p.cols, p.rows);
        }
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
        // Blits obey the scissor test, and a scissor left from drawing would clip what reaches the
        // scratch.
        glDisable(GL_SCISSOR_TEST);
        for (int k = 0; k < np; k++) {
            const Piece &p = pieces[k];
            const int x = (sx + p.i0) & 1023, y = (sy + b0 + p.r0) & 511;
            gl_fn.glBlitFramebuffer(x * s, y * s, (x + p.cols) * s, (y + p.rows) * s, p.i0 * s, p.r0 * s,
                                    (p.i0 + p.cols) * s, (p.r0 + p.rows) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl_bind_scaled_target(0);
        glDisable(GL_BLEND);
        gl_fn.glUseProgram(g.prog_upload);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, g.scratch_tex);
        gl_fn.glUniform1i(gl_uni.up_src, 0);
        gl_fn.glUniform1i(gl_uni.up_src_div, 1);
        gl_fn.glUniform1i(gl_uni.up_maskset, g.set_mask);
        for (int k = 0; k < np; k++) {
            const Piece &p = pieces[k];
            const int x = (dx + p.i0) & 1023, y = (dy + b0 + p.r0) & 511;
            glScissor(x * s, y * s, p.cols * s, p.rows * s);
            // Takes a destination pixel to its place in the scratch, where pieces lie at their
            // offset inside the band. A piece with i0 = 14 landing at x = 0 needs +14 * s.
            gl_fn.glUniform2i(gl_uni.up_src_off, (p.i0 - x) * s, (p.r0 - y) * s);
            gl_mask_stencil(g.set_mask, g.check_mask);
            gl_fn.glUniform1i(gl_uni.up_stp_pass, 1);
            draw_quad_verts(x, y, x + p.cols, y + p.rows);
            // The second pass leaves stencil 1 wherever it draws, whatever set_mask says. Under
            // the mask test the reference is 0, so GL_REPLACE would write 0; GL_INVERT turns the
            // tested 0 into 1.
            glStencilMask(1);
            if (g.check_mask) {
                glStencilFunc(GL_EQUAL, 0, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            } else {
                glStencilFunc(GL_ALWAYS, 1, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            }
            gl_fn.glUniform1i(gl_uni.up_stp_pass, 2);
            draw_quad_verts(x, y, x + p.cols, y + p.rows);
            gl_mark_gpu_write(x, y, x + p.cols - 1, y + p.rows - 1);
            gl_coh_record(GL_COH_COPY_SRC, (sx + p.i0) & 1023, (sy + b0 + p.r0) & 511,
                          ((sx + p.i0) & 1023) + p.cols - 1, ((sy + b0 + p.r0) & 511) + p.rows - 1);
            gl_coh_record(GL_COH_COPY_DST, x, y, x + p.cols - 1, y + p.rows - 1);
        }
        // Uniforms stay with the program, so the forced mask bit is taken off again for its other
        // users.
        gl_fn.glUniform1i(gl_uni.up_maskset, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_draw_state_reset();
    }
}

// Returns the number of pixels written, or 0 when refused, with the output sizes already zeroed.
int gl_read_scaled_rect(int x, int y, int w, int h, uint32_t *dst, int stride_bytes, int capacity, int *out_w,
                        int *out_h) {
    GlRendererState &g = gl_renderer_state;
    if (out_w)
        *out_w = 0;
    if (out_h)
        *out_h = 0;
    if (!g.pipeline_active || !g.context || !dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 ||
        y + h > 512)
        return 0;
    // The displayed area at the window scale lives in the tiles.
    if (g.hires_window_mode)
        return gl_hires_read_rect(x, y, w, h, dst, stride_bytes, capacity, out_w, out_h);
    const int s = g.surface_scale;
    const int W = w * s, H = h * s;
    // Capacity counts pixels, and the last row needs just W of them. For 320x240 at scale 2 with a
    // stride of 2560 bytes that is 640 * 479 + 640 = 307200. The 64-bit product keeps a large
    // stride from overflowing.
    if (stride_bytes % 4 != 0 || stride_bytes < W * 4 || capacity < 0 ||
        int64_t(stride_bytes / 4) * (H - 1) + W > int64_t(capacity))
        return 0;
    gl_flush_batches(SITE_READ);
    gl_flush_pending();
    return gl_read_opaque_rect(g.scaled_fbo, x * s, y * s, W, H, dst, stride_bytes, out_w, out_h);
}

int gl_read_opaque_rect(uint32_t fbo, int px, int py, int W, int H, uint32_t *dst, int stride_bytes, int *out_w,
                        int *out_h) {
    // The caller's read state is put back afterwards; a bound pixel-pack
    // buffer would take the pixels instead of dst, so none is bound for the
    // read.
    GLint saved_fbo = 0, saved_pack = 0, saved_row = 0, saved_align = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved_fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &saved_pack);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &saved_row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &saved_align);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    if (saved_pack)
        gl_fn.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // GL counts the row length in pixels, hence the division by four.
    glPixelStorei(GL_PACK_ROW_LENGTH, stride_bytes / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(px, py, W, H, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, saved_row);
    glPixelStorei(GL_PACK_ALIGNMENT, saved_align);
    if (saved_pack)
        gl_fn.glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(saved_pack));
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved_fbo));
    // Alpha carries the mask bit, not opacity, so it is forced to 255. Padding between W and the
    // stride is left untouched.
    for (int row = 0; row < H; row++)
        for (int col = 0; col < W; col++)
            dst[size_t(row) * size_t(stride_bytes / 4) + size_t(col)] |= 0xFF000000u;
    if (out_w)
        *out_w = W;
    if (out_h)
        *out_h = H;
    return W * H;
}
