// High-resolution window mode: the decision, the tile table, and the fills,
// copies, uploads, stencil rebuilds and read-backs applied to the tiles. The
// deferred draw records and their replay are in gl/gl_hires_deferred.cpp.
// See gl_hires.h.
#include "gl/gl_hires.h"
#include "gl/gl_hires_internal.h"

#include "gl/gl_exact.h"
#include "gl/gl_shaders.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "base/env_switch.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps strips of VRAM columns as GL surfaces at the window scale, beside the full-VRAM surface.
// gl_hires_decide turns the mode on, gl_hires_pipeline_init makes the scratch and the upload
// program, and gl_hires_window_for finds or builds the tile a display needs. Clears, copies,
// uploads and stencil rebuilds are repeated on the tiles they touch, after replaying the deferred
// draws so that pixels change in draw order. Everything works on gl_hires_state, where the first
// count entries of tiles are live. A tile pointer handed out points into that table, so it is
// stale once tiles are allocated or dropped.
GlHiresState gl_hires_state;

namespace {

// Positions are VRAM units. For a tile over columns 320 to 640, u_xoff is -320 and u_xhalf is 160,
// so, shift aside, column 320 lands at -1 and column 640 at +1; the 512 rows use the fixed 256.
const char *const kUploadVs = "#version 330 core\n"
                              "layout(location = 0) in vec2 a_pos;\n"
                              "uniform float u_shift;\n"
                              "uniform float u_xoff;\n"
                              "uniform float u_xhalf;\n"
                              "void main() {\n"
                              "    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0,\n"
                              "                       (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"
                              "}\n";

// The 4096 is 512 rows times 8 bytes: 4 for RGBA8 colour and 4 for depth-stencil. At scale 4, 320
// columns cost 16 * 320 * 4096 bytes, which is 20 MiB.
uint64_t tile_bytes(int scale, int x0, int x1) { return uint64_t(scale) * uint64_t(scale) * uint64_t(x1 - x0) * 4096ull; }

// Copes with a half-built tile, since zero names are skipped, and zeroes the entry so a second
// call does nothing. It does not take the entry out of the table; the caller adjusts count.
void delete_tile(GlHiresTile &t) {
    if (t.framebuffer)
        gl_fn.glDeleteFramebuffers(1, &t.framebuffer);
    if (t.renderbuffer)
        gl_fn.glDeleteRenderbuffers(1, &t.renderbuffer);
    if (t.texture)
        glDeleteTextures(1, &t.texture);
    t = GlHiresTile{};
}

// prog_up being 0 means not linked yet, so a failed link is tried again at the next call.
bool ensure_upload_program() {
    GlHiresState &gh = gl_hires_state;
    if (gh.prog_up)
        return true;
    gh.prog_up = gl_link_program(kUploadVs, gl_fs_upload, 0);
    if (!gh.prog_up)
        return false;
    // The lambda can name gh without capturing it because gh is a reference bound to an object of
    // static storage.
    auto loc = [](const char *n) { return gl_fn.glGetUniformLocation(gh.prog_up, n); };
    gh.up_shift = loc("u_shift");
    gh.up_xoff = loc("u_xoff");
    gh.up_xhalf = loc("u_xhalf");
    gh.up_src = loc("u_src");
    gh.up_maskset = loc("u_maskset");
    gh.up_src_div = loc("u_src_div");
    gh.up_src_off = loc("u_src_off");
    gh.up_stp_pass = loc("u_stp_pass");
    gh.up_quantise = loc("u_quantise");
    return true;
}

// Corners are in VRAM units with exclusive right and bottom edges. The caller must already have
// the program, its uniforms, the framebuffer and the scissor in place.
void draw_quad(int x0, int y0, int x1, int y1) {
    const GlRendererState &g = gl_renderer_state;
    const float q[12] = {float(x0), float(y0), float(x1), float(y0), float(x0), float(y1),
                         float(x1), float(y0), float(x0), float(y1), float(x1), float(y1)};
    gl_fn.glBindVertexArray(g.vao_quad);
    gl_fn.glBindBuffer(GL_ARRAY_BUFFER, g.vbo_quad);
    gl_fn.glBufferData(GL_ARRAY_BUFFER, sizeof q, q, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Binds a tile for the upload program (source on unit 0).
bool bind_tile_for_upload(const GlHiresTile &t, GLuint source, int maskset, int src_div, int off_x, int off_y) {
    // On success the scissor test is on, but its rectangle, the stencil setup and u_stp_pass are
    // left to the caller. On failure no GL state of the tile has been touched.
    GlHiresState &gh = gl_hires_state;
    if (!ensure_upload_program())
        return false;
    const int W = t.scale;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    gl_fn.glUseProgram(gh.prog_up);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, source);
    gl_fn.glUniform1i(gh.up_src, 0);
    gl_fn.glUniform1i(gh.up_maskset, maskset);
    gl_fn.glUniform1i(gh.up_src_div, src_div);
    gl_fn.glUniform2i(gh.up_src_off, off_x, off_y);
    gl_fn.glUniform1i(gh.up_quantise, 0);
    gl_fn.glUniform1f(gh.up_shift, gl_hires_shift_for(W));
    gl_fn.glUniform1f(gh.up_xoff, float(-t.x0));
    gl_fn.glUniform1f(gh.up_xhalf, float(t.x1 - t.x0) / 2.0f);
    return true;
}

// Stencil bit 0 of a tile from its alpha over tile pixels (px, py, pw, ph),
// through the renderer's copy scratch in pieces.
void tile_stencil_from_alpha(const GlHiresTile &t, int px, int py, int pw, int ph) {
    // The alpha goes through a scratch texture because GL leaves it undefined to sample a texture
    // attached to the framebuffer being drawn to. If the scratch cannot be made large enough, the
    // stencil stays as it was.
    GlRendererState &g = gl_renderer_state;
    // Pieces are at most 2048 pixels a side, or the GPU limit if that is lower. A strip 5120
    // pixels wide goes in pieces of 2048, 2048 and 1024.
    const int cap = g.gpu_limit > 0 ? std::min(g.gpu_limit, 2048) : 2048;
    const int piece_w = std::min(pw, cap), piece_h = std::min(ph, cap);
    if (piece_w <= 0 || piece_h <= 0)
        return;
    if (!gl_scratch_fit(g.scratch_tex, &g.scratch_w, &g.scratch_h, piece_w, piece_h, "copy/stencil scratch",
                        &g.scratch_reported))
        return;
    for (int y = py; y < py + ph; y += piece_h)
        for (int x = px; x < px + pw; x += piece_w) {
            const int w = std::min(piece_w, px + pw - x), h = std::min(piece_h, py + ph - y);
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
            gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.scratch_fbo);
            // Blits are clipped by the scissor rectangle, so one left over from a draw would cut
            // the piece short.
            glDisable(GL_SCISSOR_TEST);
            gl_fn.glBlitFramebuffer(x, y, x + w, y + h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // The blit left the draw binding on the scratch, so the tile and its viewport are
            // bound again for each piece before the stencil is drawn.
            gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
            glViewport(0, 0, (t.x1 - t.x0) * t.scale, 512 * t.scale);
            gl_stencil_bit_from_scratch(x, y, w, h);
        }
}

} // namespace

// ---- decision -------------------------------------------------------------------

int gl_hires_switch_from(const char *text) {
    // Looks at the first character only: "1" forces the mode, "0" forbids it, and null, empty or
    // other text gives -1, which lets gl_hires_decide choose.
    if (text && text[0] == '1')
        return 1;
    if (text && text[0] == '0')
        return 0;
    return -1;
}

// Steps down from the request, held to 1 to 32, until a 512-row tile fits the GPU limit and a
// 320-column tile fits the budget; 1310720 is 320 * 4096, as in tile_bytes. With a 64 MiB budget,
// 7 passes (49 units of the 51.2 available) and 8 does not. A limit or budget of 0 is not checked,
// and 1 is returned even if it does not fit.
int gl_hires_window_scale(int requested, int gpu_limit, uint64_t budget_bytes) {
    int w = std::clamp(requested, 1, 32);
    while (w > 1) {
        const bool fits = gpu_limit <= 0 || (w * 512 <= gpu_limit && w * 320 <= gpu_limit);
        const bool budget = budget_bytes == 0 || uint64_t(w) * uint64_t(w) * 1310720ull <= budget_bytes;
        if (fits && budget)
            break;
        w--;
    }
    return w;
}

// Here n is the scale the full-VRAM surface can reach. Left to itself the mode is taken only when
// a window tile would beat n; forced on, it still needs a scale above 1. When it returns 0 the
// renderer's scale fields are untouched, so the caller's own choice stands.
int gl_hires_decide(int requested, int n) {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    const int mode = gl_hires_switch_from(env_raw("PSX_GL_HIRES_WINDOW"));
    const int w = gl_hires_window_scale(requested, g.gpu_limit, g.budget_bytes);
    // Only forgets the entries; no GL object is deleted here.
    gh.count = 0;
    gh.counters.failure_reported = 0;
    if (mode == 0 || w <= 1 || !(mode == 1 || w > n))
        return 0;
    std::printf("quorvanix: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture %d, budget "
                "%llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution window)\n",
                requested, n, g.gpu_limit, (unsigned long long)(g.budget_bytes / 1048576ull), w);
    g.hires_window_mode = 1;
    g.effective_scale = w;
    // Set when the window scale had to fall below what was asked for.
    g.clamp_bits = w < requested ? 1 : 0;
    g.surface_scale = 1;
    return 1;
}

// The counts go to zero but the recs and pool buffers stay allocated for reuse; gl_hires_forget is
// what frees them.
void gl_hires_pipeline_init() {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    gh.count = 0;
    gh.rec_count = 0;
    gh.pool_used = 0;
    gh.counters = GlHiresCounters{};
    gh.scratch_w = gh.scratch_h = 0;
    gh.scratch_reported = 0;
    if (!g.hires_window_mode)
        return;
    gh.scratch_tex = gl_texture_create(GL_RGBA8, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The size is recorded only once the framebuffer is complete. On failure everything goes back
    // to 0, and a zero scratch_fbo makes gl_hires_copy return at once.
    if (gl_fbo_create(&gh.scratch_fbo, gh.scratch_tex, 0)) {
        gh.scratch_w = gh.scratch_h = 64;
    } else {
        if (gh.scratch_fbo)
            gl_fn.glDeleteFramebuffers(1, &gh.scratch_fbo);
        glDeleteTextures(1, &gh.scratch_tex);
        gh.scratch_fbo = gh.scratch_tex = 0;
    }
    // The result is not needed here, because bind_tile_for_upload calls this again before each
    // use.
    ensure_upload_program();
}

// With delete_objects 0 no GL call is made and the names are simply dropped, which suits a context
// that is already gone. Deferred records are discarded, not replayed; recs and pool must come from
// the malloc family, as they are released with free.
void gl_hires_forget(int delete_objects) {
    GlHiresState &gh = gl_hires_state;
    if (delete_objects && gh.sampling_done && gl_fn.glDeleteSync)
        gl_fn.glDeleteSync(gh.sampling_done);
    if (delete_objects) {
        for (int i = 0; i < gh.count; i++)
            delete_tile(gh.tiles[i]);
        if (gh.scratch_fbo)
            gl_fn.glDeleteFramebuffers(1, &gh.scratch_fbo);
        if (gh.scratch_tex)
            glDeleteTextures(1, &gh.scratch_tex);
        if (gh.prog_up && gl_fn.glDeleteProgram)
            gl_fn.glDeleteProgram(gh.prog_up);
    }
    std::free(gh.recs);
    std::free(gh.pool);
    gh = GlHiresState{};
}

// ---- tiles ------------------------------------------------------------------------

int gl_hires_tile_count() { return gl_hires_state.count; }

// Deferred draws are replayed before the tiles go. Clearing failure_reported lets the next
// allocation failure print its message again.
void gl_hires_drop_tiles() {
    GlHiresState &gh = gl_hires_state;
    if (gl_renderer_state.context) {
        gl_hires_replay_deferred();
        for (int i = 0; i < gh.count; i++)
            delete_tile(gh.tiles[i]);
    }
    gh.count = 0;
    gh.counters.failure_reported = 0;
}

const GlHiresTile *gl_hires_tile(int index) {
    GlHiresState &gh = gl_hires_state;
    return index >= 0 && index < gh.count ? &gh.tiles[index] : nullptr;
}

// A tile must hold the whole range; one that overlaps it partly does not count. With overlapping
// tiles the earliest in the table wins.
const GlHiresTile *gl_hires_window_find(int x0, int x1) {
    GlHiresState &gh = gl_hires_state;
    for (int i = 0; i < gh.count; i++)
        if (gh.tiles[i].x0 <= x0 && gh.tiles[i].x1 >= x1)
            return &gh.tiles[i];
    return nullptr;
}

// Builds a tile over columns x0 to x1 and, only once it is complete, deletes the tiles whose bits
// are set in replace_mask. A null return leaves the table and its tiles as they were, so callers
// can try another layout. The result is the last entry of the table.
const GlHiresTile *gl_hires_window_alloc(int x0, int x1, unsigned replace_mask) {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    const int W = gl_hires_window_scale_now();
    if (x1 <= x0 || x0 < 0 || x1 > 1024 || !g.pipeline_active)
        return nullptr;
    const int width = (x1 - x0) * W, height = 512 * W;
    // Replaced tiles are left out of the sum, while those that stay are counted at the scale they
    // were made with.
    uint64_t memory = tile_bytes(W, x0, x1);
    int staying = 0;
    for (int i = 0; i < gh.count; i++)
        if (!(replace_mask >> i & 1)) {
            staying++;
            memory += tile_bytes(gh.tiles[i].scale, gh.tiles[i].x0, gh.tiles[i].x1);
        }
    // Leaves one slot free for the new tile.
    if (staying > GL_HIRES_MAX_TILES - 1)
        return nullptr;
    if (g.gpu_limit > 0 && (g.gpu_limit < width || g.gpu_limit < height))
        return nullptr;
    if (g.budget_bytes != 0 && g.budget_bytes < memory)
        return nullptr;

    // Errors left by earlier calls are emptied first, so that the glGetError check below speaks
    // for this allocation alone.
    gl_drain_errors();
    GlHiresTile t{};
    t.x0 = x0;
    t.x1 = x1;
    t.scale = W;
    t.texture = gl_texture_create(GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glGenRenderbuffers(1, &t.renderbuffer);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, t.renderbuffer);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR;
    ok = ok && gl_fbo_create(&t.framebuffer, t.texture, t.renderbuffer);
    if (!ok) {
        delete_tile(t);
        gl_drain_errors();
        if (!gh.counters.failure_reported) {
            gh.counters.failure_reported = 1;
            std::printf("quorvanix: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        width, height);
        }
        return nullptr;
    }
    // Depth far, stencil clear; then the picture: the 1x surface stretched,
    // and whatever the old tiles hold at their own scale.
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    // Both the clear and the blits below obey the scissor, so it has to be off for them to reach
    // the whole tile.
    glDisable(GL_SCISSOR_TEST);
    // A stencil clear is limited by the write mask, and other code here leaves that mask at 1.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int s = std::max(g.surface_scale, 1);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.framebuffer);
    gl_fn.glBlitFramebuffer(x0 * s, 0, x1 * s, 512 * s, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Drawn over the stretched surface so finer detail survives. With a new tile from column 256
    // at scale 4 and an old one over 320 to 640 at scale 2, source pixels 0 to 640 go to 256 to
    // 1536. This must run before the replaced tiles are deleted.
    for (int i = 0; i < gh.count; i++) {
        const GlHiresTile &o = gh.tiles[i];
        const int a = std::max(x0, o.x0), b = std::min(x1, o.x1);
        if (a >= b)
            continue;
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, o.framebuffer);
        gl_fn.glBlitFramebuffer((a - o.x0) * o.scale, 0, (b - o.x0) * o.scale, 512 * o.scale, (a - x0) * W, 0,
                                (b - x0) * W, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Replaced tiles go; the order of the others stays.
    int n = 0;
    // Compacts in place: n never passes i, so no entry is overwritten before it has been read.
    for (int i = 0; i < gh.count; i++) {
        if (replace_mask >> i & 1)
            delete_tile(gh.tiles[i]);
        else
            gh.tiles[n++] = gh.tiles[i];
    }
    gh.tiles[n++] = t;
    gh.count = n;
    gh.counters.allocations++;
    // Has to follow the blits, since the stencil is worked out from the alpha they brought in.
    tile_stencil_from_alpha(gh.tiles[n - 1], 0, 0, width, height);
    gl_draw_state_reset();
    std::printf("quorvanix: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, W,
                width, height, (unsigned long long)(uint64_t(W) * uint64_t(W) * uint64_t(x1 - x0) / 256ull), n,
                n == 1 ? "" : "s");
    return &gh.tiles[n - 1];
}

// Tries layouts from one shared tile down to a separate one, and returns null when none fits.
// Example at scale 4 with a 48 MiB budget: a tile over 0 to 320 exists and 640 to 960 is asked
// for. One tile over 0 to 960 needs 60 MiB and fails, nothing overlaps, and a separate tile brings
// the total to 40 MiB and fits.
const GlHiresTile *gl_hires_window_for(int x0, int x1) {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || !g.pipeline_active || gl_hires_window_scale_now() < 2)
        return nullptr;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, 1024);
    if (x1 <= x0)
        return nullptr;
    // Comes before the search so that a returned tile is up to date and a new one copies finished
    // pixels.
    gl_hires_replay_deferred();
    if (const GlHiresTile *t = gl_hires_window_find(x0, x1))
        return t;
    // Widens the range to multiples of 64 columns, so 330 to 650 becomes 320 to 704 and small
    // moves of the display can reuse the tile.
    const int a = x0 & ~63, b = std::min((x1 + 63) & ~63, 1024);
    const unsigned all = (1u << gh.count) - 1u;
    // 1: one tile over everything.
    int lo = a, hi = b;
    for (int i = 0; i < gh.count; i++) {
        lo = std::min(lo, gh.tiles[i].x0);
        hi = std::max(hi, gh.tiles[i].x1);
    }
    if (const GlHiresTile *t = gl_hires_window_alloc(lo, hi, all))
        return t;
    // 2: merge with the tiles it overlaps.
    unsigned overlap = 0;
    lo = a;
    hi = b;
    for (int i = 0; i < gh.count; i++)
        if (gh.tiles[i].x0 < b && gh.tiles[i].x1 > a) {
            overlap |= 1u << i;
            lo = std::min(lo, gh.tiles[i].x0);
            hi = std::max(hi, gh.tiles[i].x1);
        }
    // When every tile overlaps, this would be the layout that just failed, so it is skipped.
    if (overlap != 0 && overlap != all)
        if (const GlHiresTile *t = gl_hires_window_alloc(lo, hi, overlap))
            return t;
    // 3: a tile of its own.
    if (gh.count > 0)
        if (const GlHiresTile *t = gl_hires_window_alloc(a, b, 0))
            return t;
    // Shares its flag with gl_hires_window_alloc, so a failure already printed there is not
    // reported twice.
    if (!gh.counters.failure_reported) {
        gh.counters.failure_reported = 1;
        std::printf("quorvanix: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    a, b, gl_hires_window_scale_now(), gh.count, gh.count == 1 ? "" : "s", g.gpu_limit,
                    (unsigned long long)(g.budget_bytes / 1048576ull));
    }
    return nullptr;
}

// ---- operations on the tiles ------------------------------------------------------------

void gl_hires_clear(int x, int y, int w, int h, float r, float gr, float b, float a, int stencil) {
    GlHiresState &gh = gl_hires_state;
    const GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || gh.count == 0 || w <= 0 || h <= 0)
        return;
    gl_hires_replay_deferred();
    for (int i = 0; i < gh.count; i++) {
        const GlHiresTile &t = gh.tiles[i];
        const int c0 = std::max(x, t.x0), c1 = std::min(x + w, t.x1);
        if (c0 >= c1)
            continue;
        const int W = t.scale;
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
        glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
        glEnable(GL_SCISSOR_TEST);
        glScissor((c0 - t.x0) * W, y * W, (c1 - c0) * W, h * W);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(r, gr, b, a);
        glStencilMask(0xFF);
        glClearStencil(stencil);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    gh.counters.clears++;
    gl_draw_state_reset();
}

// Each chunk is gathered into the scratch at window scale and then drawn into the tiles, so source
// and destination may overlap, even inside one tile.
void gl_hires_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || gh.count == 0 || w <= 0 || h <= 0 || !gh.scratch_fbo)
        return;
    gl_hires_replay_deferred();
    // Destination columns inside tiles.
    int lo = 1024, hi = 0;
    for (int i = 0; i < gh.count; i++) {
        const int a = std::max(dst_x, gh.tiles[i].x0), b = std::min(dst_x + w, gh.tiles[i].x1);
        if (a < b) {
            lo = std::min(lo, a);
            hi = std::max(hi, b);
        }
    }
    if (lo >= hi)
        return;
    gh.counters.copies++;
    const int W = gl_hires_window_scale_now();
    // Chunks are counted in VRAM columns so the scratch stays within the GPU limit: at 4096 and
    // scale 6, 682 columns make 4092 pixels.
    const int chunk = g.gpu_limit > 0 ? std::max(g.gpu_limit / W, 1) : hi - lo;
    const int delta = src_x - dst_x;
    const bool rightwards = src_x >= dst_x;
    const int s = std::max(g.surface_scale, 1);
    for (int k = 0; k < hi - lo; k += chunk) {
        const int n = std::min(chunk, hi - lo - k);
        // The order keeps a chunk from overwriting source columns not yet read. Copying 40 columns
        // from 100 to 110 in chunks of 20 writes 130 to 150 first, then 110 to 130 from the still
        // unchanged 100 to 120.
        const int p = rightwards ? lo + k : hi - k - n, q = p + n;
        if (!gl_scratch_fit(gh.scratch_tex, &gh.scratch_w, &gh.scratch_h, n * W, h * W,
                            "high-resolution copy scratch", &gh.scratch_reported))
            return;
        // The source at the window scale: the 1x surface stretched, then
        // the tiles' own pixels where they hold the source columns.
        gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, g.scaled_fbo);
        gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gh.scratch_fbo);
        // Needed for every chunk, because bind_tile_for_upload turned the scissor test on during
        // the one before.
        glDisable(GL_SCISSOR_TEST);
        gl_fn.glBlitFramebuffer((p + delta) * s, src_y * s, (q + delta) * s, (src_y + h) * s, 0, 0, n * W, h * W,
                                GL_COLOR_BUFFER_BIT, GL_NEAREST);
        for (int i = 0; i < gh.count; i++) {
            const GlHiresTile &t = gh.tiles[i];
            const int a = std::max(p + delta, t.x0), b = std::min(q + delta, t.x1);
            if (a >= b)
                continue;
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
            gl_fn.glBlitFramebuffer((a - t.x0) * t.scale, src_y * t.scale, (b - t.x0) * t.scale,
                                    (src_y + h) * t.scale, (a - p - delta) * W, 0, (b - p - delta) * W, h * W,
                                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Into every tile that holds destination columns: texels without
        // the mask bit under the mask test, then those with it.
        for (int i = 0; i < gh.count; i++) {
            const GlHiresTile &t = gh.tiles[i];
            const int a = std::max(p, t.x0), b = std::min(q, t.x1);
            if (a >= b)
                continue;
            // With a divisor of 1 the offset makes tile pixel (p - x0) * W, dst_y * W read the
            // scratch's first texel.
            if (!bind_tile_for_upload(t, gh.scratch_tex, g.set_mask, 1, -(p - t.x0) * W, -dst_y * W))
                return;
            // Uses W rather than the tile's own scale, so it relies on the tile having been made
            // at the current window scale.
            glScissor((a - t.x0) * W, dst_y * W, (b - a) * W, h * W);
            gl_mask_stencil(g.set_mask, g.check_mask);
            gl_fn.glUniform1i(gh.up_stp_pass, 1);
            draw_quad(a, dst_y, b, dst_y + h);
            glStencilMask(1);
            if (g.check_mask) {
                glStencilFunc(GL_EQUAL, 0, 1);
                // The test needs a reference of 0, so GL_REPLACE would store 0; with a write mask
                // of 1, inverting turns the 0 that passed into 1.
                glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            } else {
                glStencilFunc(GL_ALWAYS, 1, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            }
            gl_fn.glUniform1i(gh.up_stp_pass, 2);
            draw_quad(a, dst_y, b, dst_y + h);
            glBindTexture(GL_TEXTURE_2D, 0);
            gl_draw_state_reset();
        }
    }
}

// Copies the staging texture into the tiles without a mask test, since an upload overwrites
// regardless. The rectangles have inclusive right and bottom edges, hence the + 1 throughout.
void gl_hires_upload(const GlRect *rects, int count) {
    GlHiresState &gh = gl_hires_state;
    const GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || gh.count == 0 || count <= 0)
        return;
    gl_hires_replay_deferred();
    gh.counters.uploads++;
    for (int i = 0; i < gh.count; i++) {
        const GlHiresTile &t = gh.tiles[i];
        bool bound = false;
        for (int k = 0; k < count; k++) {
            const GlRect &r = rects[k];
            const int a = std::max(r.x0, t.x0), b = std::min(r.x1 + 1, t.x1);
            if (a >= b)
                continue;
            if (!bound) {
                // Bound once per tile, and only if some rectangle touches it. The divisor and
                // offset turn tile pixels back into VRAM columns: in a tile from 320 at scale 4,
                // pixel 40 reads column 40 / 4 + 320 = 330.
                if (!bind_tile_for_upload(t, g.staging_tex, 0, t.scale, t.x0, 0))
                    return;
                glEnable(GL_STENCIL_TEST);
                glStencilMask(1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
                bound = true;
            }
            glScissor((a - t.x0) * t.scale, r.y0 * t.scale, (b - a) * t.scale, (r.y1 - r.y0 + 1) * t.scale);
            // Texels without the mask bit store stencil 0 and those with it store 1. The reference
            // is set again for each rectangle because the second pass changed it.
            glStencilFunc(GL_ALWAYS, 0, 1);
            gl_fn.glUniform1i(gh.up_stp_pass, 1);
            draw_quad(a, r.y0, b, r.y1 + 1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            gl_fn.glUniform1i(gh.up_stp_pass, 2);
            draw_quad(a, r.y0, b, r.y1 + 1);
        }
        if (bound) {
            glBindTexture(GL_TEXTURE_2D, 0);
            gl_draw_state_reset();
        }
    }
}

// Bounds are inclusive and are clamped to VRAM; an empty range does nothing beyond the replay.
void gl_hires_stencil_rebuild(int x0, int y0, int x1, int y1) {
    GlHiresState &gh = gl_hires_state;
    const GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || gh.count == 0)
        return;
    gl_hires_replay_deferred();
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1)
        return;
    for (int i = 0; i < gh.count; i++) {
        const GlHiresTile &t = gh.tiles[i];
        const int a = std::max(x0, t.x0), b = std::min(x1 + 1, t.x1);
        if (a >= b)
            continue;
        tile_stencil_from_alpha(t, (a - t.x0) * t.scale, y0 * t.scale, (b - a) * t.scale, (y1 - y0 + 1) * t.scale);
    }
    gl_draw_state_reset();
}

// ---- reading and presenting ------------------------------------------------------------

int gl_hires_read_rect(int x, int y, int w, int h, uint32_t *dst, int stride_bytes, int capacity, int *out_w,
                       int *out_h) {
    const GlRendererState &g = gl_renderer_state;
    if (out_w)
        *out_w = 0;
    if (out_h)
        *out_h = 0;
    if (!g.pipeline_active || !g.context || !dst || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 ||
        y + h > 512)
        return 0;
    // Everything still queued must land in the tiles before they are read.
    gl_flush_batches(8);
    gl_flush_pending();
    gl_hires_replay_deferred();
    const GlHiresTile *t = gl_hires_window_find(x, x + w);
    if (!t)
        return 0;
    const int s = t->scale;
    const int W = w * s, H = h * s;
    // The capacity counts 32-bit pixels, and the last row needs no stride padding. A 320 by 240
    // area at scale 4 with a 5120-byte stride needs 1280 * 959 + 1280 = 1228800.
    if (stride_bytes % 4 != 0 || stride_bytes < W * 4 || capacity < 0 ||
        int64_t(stride_bytes / 4) * (H - 1) + W > int64_t(capacity))
        return 0;
    return gl_read_opaque_rect(t->framebuffer, (x - t->x0) * s, y * s, W, H, dst, stride_bytes, out_w, out_h);
}

// When set, replaces the SDL drawable size as the window size in gl_capture_size.
void (*gl_capture_window_size)(int *w, int *h) = nullptr;
// Asked only when the capture is not held to 4:3; a result that is zero or negative falls back to
// 4:3.
void (*gl_capture_display_aspect)(int *num, int *den) = nullptr;

// Limits a capture to the picture area of the window, and never enlarges it. For 1280 by 960 in a
// 1280 by 720 window at 4:3, the full width would need 960 rows, so it becomes 960 by 720. Outside
// the mode, or with an unknown window size, w and h pass through.
void gl_capture_size(int w, int h, int letterbox_4_3, int *out_w, int *out_h) {
    const GlRendererState &g = gl_renderer_state;
    int cw = w, ch = h;
    int ww = 0, wh = 0;
    if (g.hires_window_mode) {
        if (gl_capture_window_size)
            gl_capture_window_size(&ww, &wh);
        else if (g.window)
            SDL_GL_GetDrawableSize(g.window, &ww, &wh);
    }
    if (g.hires_window_mode && ww > 0 && wh > 0) {
        int fw, fh;
        int num = 4, den = 3;
        if (!letterbox_4_3 && gl_capture_display_aspect)
            gl_capture_display_aspect(&num, &den);
        if (num <= 0 || den <= 0)
            num = 4, den = 3;
        fw = ww;
        fh = int(int64_t(ww) * den / num);
        if (fh > wh) {
            fh = wh;
            fw = int(int64_t(wh) * num / den);
        }
        // Areas are compared in 64 bits so that large sizes do not overflow.
        if (int64_t(fw) * fh < int64_t(w) * h) {
            cw = fw;
            ch = fh;
        }
    }
    if (out_w)
        *out_w = cw;
    if (out_h)
        *out_h = ch;
}

// Returns 1 only when the scale now in use is exactly the one requested, so a request that was
// reduced gives 0 even though the change took effect.
int gl_hires_set_scale(int scale) {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || !g.pipeline_active)
        return 0;
    const int W = gl_hires_window_scale(scale, g.gpu_limit, g.budget_bytes);
    if (W == g.effective_scale)
        return W == scale;
    // Queued draws are finished at the old scale, before the tiles they belong to are remade.
    gl_flush_batches(8);
    gl_flush_pending();
    gl_hires_replay_deferred();
    // Must come before the loop, as gl_hires_window_alloc takes its scale from the current setting
    // and not from a parameter.
    g.effective_scale = W;
    // Each tile made again at the new scale from its own picture; one that
    // does not fit is dropped and comes back from 1x when next presented.
    const int n = gh.count;
    // Entry 0 is always the next to handle, because a remade tile goes to the end and a dropped
    // one is closed up. A, B, C becomes B, C, A, then C, A, B, then A, B, C; if B fails, C is at
    // the front just the same. The number of rounds is fixed beforehand since count may shrink.
    for (int k = 0; k < n; k++) {
        const GlHiresTile old = gh.tiles[0];
        if (W < 2 || !gl_hires_window_alloc(old.x0, old.x1, 1u)) {
            delete_tile(gh.tiles[0]);
            for (int i = 1; i < gh.count; i++)
                gh.tiles[i - 1] = gh.tiles[i];
            gh.count--;
        }
    }
    // This is the renderer's own table, not the tile table handled above.
    std::memset(g.tiles, 0xFF, sizeof g.tiles);
    return W == scale;
}

GlHiresCounters gl_hires_counters() { return gl_hires_state.counters; }
