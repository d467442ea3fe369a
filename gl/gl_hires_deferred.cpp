// High-resolution window mode's deferred draws: the records of batches
// drawn while tiles or a native-wide surface want them again, their vertex
// pool, the true corners of exact-drawn triangles, and the replay into the
// tiles and the wide surfaces.
#include "gl/gl_hires.h"
#include "gl/gl_hires_internal.h"

#include "gl/gl_depth.h"
#include "gl/gl_exact.h"
#include "gl/gl_state.h"
#include "gl/gl_wide.h"
#include "base/env_switch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// True corners of exact-drawn triangles in the batches (0 untextured, 1
// textured), by vertex.
constexpr int kBatchVerts = 10920;
// The noted flags mark which entries of x and y hold a corner of the batch now being collected,
// and any is set as soon as one does, so a batch without exact triangles skips the scan. The 10920
// entries hold 3640 triangles.
struct Corners {
    float x[kBatchVerts], y[kBatchVerts];
    uint8_t noted[kBatchVerts];
    int any;
};
Corners corners[2];

// Puts the noted true corners into a record's vertices and forgets them.
void restore_corners(int textured, float *v, int count, int fpv) {
    Corners &c = corners[textured];
    if (!c.any)
        return;
    for (int i = 0; i < count && i < kBatchVerts; i++)
        if (c.noted[i]) {
            // With v null the batch made no record, but its flags must still go: left behind, they
            // would move the vertices with the same indices in the next batch.
            if (v) {
                // Only floats 0 and 1 of a vertex, its x and y, are replaced; the others stay as
                // the 1x draw had them.
                v[size_t(i) * size_t(fpv)] = c.x[i];
                v[size_t(i) * size_t(fpv) + 1] = c.y[i];
            }
            c.noted[i] = 0;
        }
    c.any = 0;
}

// Makes room by doubling from 256, so 256 used records and one more give 512. When realloc fails,
// the old array and capacity stay valid. Growth may move the array, so a record pointer must not
// be kept across another append.
bool grow_records(int need) {
    GlHiresState &gh = gl_hires_state;
    if (gh.rec_count + need <= gh.rec_cap)
        return true;
    int cap = gh.rec_cap ? gh.rec_cap : 256;
    while (cap < gh.rec_count + need)
        cap *= 2;
    void *p = std::realloc(gh.recs, sizeof(GlHiresRecord) * size_t(cap));
    if (!p)
        return false;
    gh.recs = static_cast<GlHiresRecord *>(p);
    gh.rec_cap = cap;
    return true;
}

// The same doubling for the vertex pool, counted in floats and starting at 65536. Records hold an
// offset instead of a pointer, so they survive the pool moving.
bool grow_pool(size_t floats) {
    GlHiresState &gh = gl_hires_state;
    if (gh.pool_used + floats <= gh.pool_cap)
        return true;
    size_t cap = gh.pool_cap ? gh.pool_cap : 65536;
    while (cap < gh.pool_used + floats)
        cap *= 2;
    void *p = std::realloc(gh.pool, sizeof(float) * cap);
    if (!p)
        return false;
    gh.pool = static_cast<float *>(p);
    gh.pool_cap = cap;
    return true;
}

// Appends a record with its vertices; null when the list cannot grow (then
// everything deferred so far has been replayed).
GlHiresRecord *append(int kind, const float *verts, int count, int fpv) {
    GlHiresState &gh = gl_hires_state;
    if (count <= 0)
        return nullptr;
    // Both reservations come before any count changes, so a failure leaves no half-made record.
    // The replay then draws what was waiting ahead of whatever the caller draws itself.
    if (!grow_records(1) || !grow_pool(size_t(count) * size_t(fpv))) {
        gl_hires_replay_deferred();
        return nullptr;
    }
    const GlRendererState &g = gl_renderer_state;
    GlHiresRecord &r = gh.recs[gh.rec_count++];
    // The slot may still hold an older record. Clearing it leaves tile and wide_fbo at 0, so the
    // record goes to no target until the caller picks one.
    r = GlHiresRecord{};
    r.kind = uint8_t(kind);
    r.check_mask = uint8_t(g.check_mask ? 1 : 0);
    // The draw area and mask check are saved here because the renderer state may belong to a later
    // batch by the time of the replay.
    r.x0 = g.draw_x1;
    r.y0 = g.draw_y1;
    r.x1 = g.draw_x2;
    r.y1 = g.draw_y2;
    // The offset must be taken before pool_used moves past the new vertices.
    r.offset = gh.pool_used;
    r.count = count;
    std::memcpy(gh.pool + gh.pool_used, verts, sizeof(float) * size_t(count) * size_t(fpv));
    gh.pool_used += size_t(count) * size_t(fpv);
    gh.counters.records++;
    return &r;
}

// Draw area overlaps some tile's columns.
bool area_meets_tiles() {
    GlHiresState &gh = gl_hires_state;
    const GlRendererState &g = gl_renderer_state;
    if (!g.hires_window_mode || gh.count == 0 || g.draw_x1 > g.draw_x2 || g.draw_y1 > g.draw_y2)
        return false;
    // draw_x2 is inclusive and the tile's x1 is not, hence >= on one side and < on the other. For
    // a tile [320, 640), a draw area ending at column 319 misses and one ending at 320 touches it.
    // Rows are left to the replay's clipping.
    for (int i = 0; i < gh.count; i++)
        if (g.draw_x2 >= gh.tiles[i].x0 && g.draw_x1 < gh.tiles[i].x1)
            return true;
    return false;
}

// Tile records are drawn at the window scale: the console's colour planes
// of untextured triangles belong to native scale, and line points move to
// the middle of their larger blocks.
void adapt_untextured_for_tiles(GlHiresRecord &r) {
    // This edits the pool copy, so the caller's own vertices stay as they are.
    float *v = gl_hires_state.pool + r.offset;
    // With a surface scale of 1 and a window scale of 4 the shifts are 0.484375 and 0.109375, so
    // delta is 0.375; added to the tile's shift it gives the 1x shift again.
    const float delta = gl_hires_shift_for(gl_renderer_state.surface_scale) - gl_hires_shift_for(gl_hires_window_scale_now());
    for (int i = 0; i < r.count; i++, v += GL_UNTEX_FLOATS) {
        const uint32_t zero = 0;
        std::memcpy(v + 6 + 3, &zero, sizeof zero);
        if (r.prim == GL_POINTS) {
            v[0] += delta;
            v[1] += delta;
        }
    }
}

// Fills the native-wide fields; false when the batch needs no wide draw.
bool wide_fields(GlHiresRecord &r, const float *verts, int count, int fpv, int tag) {
    GlWideQueueFields f{};
    if (!gl_wide_queue_fields(verts, count, fpv, tag, &f))
        return false;
    // These values are captured when the batch is queued, since the current wide surface, its
    // stretch and its scissor can differ at replay. On a false answer above, the record is
    // untouched.
    r.wide_fbo = f.framebuffer;
    r.wide_xoff = f.x_offset;
    r.wide_width = f.width;
    r.wide_xscale = f.xscale;
    r.wide_xcenter = f.xcenter;
    r.sc_x = f.scissor_x;
    r.sc_y = f.scissor_y;
    r.sc_w = f.scissor_w;
    r.sc_h = f.scissor_h;
    gl_hires_state.counters.wide_records++;
    return true;
}

// Aims both draw programs at one target, because a list can mix textured and untextured records. A
// tile [320, 640) passes xoff -320 and xhalf 160. The textured program is left current, so
// draw_record selects its own.
void set_draw_uniforms(float shift, float xoff, float xhalf) {
    const GlRendererState &g = gl_renderer_state;
    gl_fn.glUseProgram(g.prog_untex);
    gl_fn.glUniform1f(gl_uni.untex_shift, shift);
    gl_fn.glUniform1f(gl_uni.untex_xoff, xoff);
    gl_fn.glUniform1f(gl_uni.untex_xhalf, xhalf);
    // Exact drawing is off for replays: it needs the primitive records of the batch, which later
    // batches have replaced by then.
    gl_fn.glUniform1i(gl_uni.untex_exact, 0);
    gl_fn.glUseProgram(g.prog_tex);
    gl_fn.glUniform1f(gl_uni.tex_shift, shift);
    gl_fn.glUniform1f(gl_uni.tex_xoff, xoff);
    gl_fn.glUniform1f(gl_uni.tex_xhalf, xhalf);
    gl_fn.glUniform1i(gl_uni.tex_exact, 0);
    gl_fn.glUniform1i(gl_uni.tex_vram, 0);
    gl_fn.glUniform1i(gl_uni.tex_palette, 1);
}

void set_stretch_uniforms(float xscale, float xcenter) {
    const GlRendererState &g = gl_renderer_state;
    gl_fn.glUseProgram(g.prog_untex);
    gl_fn.glUniform1f(gl_uni.untex_xscale, xscale);
    gl_fn.glUniform1f(gl_uni.untex_xcenter, xcenter);
    gl_fn.glUseProgram(g.prog_tex);
    gl_fn.glUniform1f(gl_uni.tex_xscale, xscale);
    gl_fn.glUniform1f(gl_uni.tex_xcenter, xcenter);
}

// Draws one record with the bound target and scissor; `depth` false draws
// it untested (native-wide surfaces keep no depths).
void draw_record(const GlHiresRecord &r, int point_size, bool depth) {
    GlHiresState &gh = gl_hires_state;
    const GlRendererState &g = gl_renderer_state;
    const int depth_mode = depth ? r.depth_mode : 0;
    if (r.kind == 1) {
        gl_fn.glUseProgram(g.prog_tex);
        gl_fn.glActiveTexture(GL_TEXTURE2);
        // A record without a replacement texture gets the staging texture on unit 2, which is why
        // a textured replay has to be fenced before that texture is written.
        glBindTexture(GL_TEXTURE_2D, r.hd ? r.hd : g.staging_tex);
        gl_fn.glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, r.palette);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, r.vram);
        gl_fn.glUniform1i(gl_uni.tex_maskset, r.set_mask);
        gl_fn.glBindVertexArray(g.vao_tex);
        // glBufferData replaces the whole store, so each record draws from vertex 0 and draws
        // already issued keep the vertices they were given.
        gl_fn.glBindBuffer(GL_ARRAY_BUFFER, g.vbo_tex);
        gl_fn.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * size_t(r.count) * GL_TEX_FLOATS),
                           gh.pool + r.offset, GL_STREAM_DRAW);
        gl_depth_begin(depth_mode, 1, r.count);
        gl_draw_textured_passes(r.count, r.blend, r.set_mask, r.check_mask);
        gl_depth_end(depth_mode, 1, r.count);
    } else {
        gl_fn.glUseProgram(g.prog_untex);
        gl_fn.glBindVertexArray(g.vao_untex);
        gl_fn.glBindBuffer(GL_ARRAY_BUFFER, g.vbo_untex);
        gl_fn.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * size_t(r.count) * GL_UNTEX_FLOATS),
                           gh.pool + r.offset, GL_STREAM_DRAW);
        // A point stands for one native pixel, so at window scale 4 it must cover 4 by 4 pixels.
        // Native-wide records are triangles only, so this matters just for tiles.
        if (r.prim == GL_POINTS)
            glPointSize(float(point_size));
        gl_draw_untextured_passes(r.blend, r.set_mask, r.check_mask, r.count, r.prim, depth_mode);
    }
}

} // namespace

// ---- deferred records -------------------------------------------------------------------

int gl_wide_queue_switch() {
    static const int on = [] {
        return env_switch_on_now("PSX_GL_WIDE_QUEUE", EnvSwitch::OptOut) ? 1 : 0;
    }();
    return on;
}

int gl_wide_queue_enabled() {
    const GlRendererState &g = gl_renderer_state;
    // Exact native-scale triangles need their batch's primitive records,
    // which the next batch replaces: such draws are not queued.
    return gl_wide_queue_switch() && !g.hires_window_mode && gl_wide_current() && !gl_exact_available();
}

// In window mode the answer is 0 even when a record was made, and for_wide is not consulted.
// Otherwise 1 means the wide draw is queued or not needed, and 0 leaves it to the caller.
int gl_defer_untextured(const float *verts, int count, GLenum prim, int blend_mode, int set_mask, int depth_mode,
                        int for_wide, int tag) {
    const GlRendererState &g = gl_renderer_state;
    if (g.hires_window_mode) {
        if (!area_meets_tiles()) {
            restore_corners(0, nullptr, count, GL_UNTEX_FLOATS);
            return 0;
        }
        GlHiresRecord *r = append(2, verts, count, GL_UNTEX_FLOATS);
        // This follows the copy into the pool because the true corners belong only there; it also
        // runs when append fails, to clear the flags.
        restore_corners(0, r ? gl_hires_state.pool + r->offset : nullptr, count, GL_UNTEX_FLOATS);
        if (!r)
            return 0;
        r->prim = prim;
        r->blend = int8_t(blend_mode);
        r->set_mask = uint8_t(set_mask ? 1 : 0);
        r->depth_mode = uint8_t(depth_mode);
        r->tile = 1;
        // Needs prim already set, since only points are moved.
        adapt_untextured_for_tiles(*r);
        return 0;
    }
    if (!for_wide || prim != GL_TRIANGLES || !gl_wide_queue_enabled())
        return 0;
    // The wide fields are worked out in a local record first, so a batch that needs no wide draw
    // takes no list or pool space.
    GlHiresRecord probe{};
    if (!wide_fields(probe, verts, count, GL_UNTEX_FLOATS, tag))
        return 1; // inside the centre band: the wide surface needs no draw
    GlHiresRecord *r = append(2, verts, count, GL_UNTEX_FLOATS);
    // If the list could not grow, append has already replayed it, so the caller's direct draw
    // still lands after the earlier batches.
    if (!r)
        return 0;
    // Copying the probe over the record wipes what append filled in, so the offset is saved here
    // and kind, count and check_mask are set again below. The draw area stays zero, as wide draws
    // use their own scissor.
    const uint64_t offset = r->offset;
    *r = probe;
    r->kind = 2;
    r->offset = offset;
    r->count = count;
    r->check_mask = uint8_t(g.check_mask ? 1 : 0);
    r->prim = prim;
    r->blend = int8_t(blend_mode);
    r->set_mask = uint8_t(set_mask ? 1 : 0);
    return 1;
}

int gl_defer_textured(const float *verts, int count, int key, int set_mask, int depth_mode, GLuint vram_texture,
                      GLuint palette_texture, GLuint hd_texture, int for_wide, int tag) {
    const GlRendererState &g = gl_renderer_state;
    if (g.hires_window_mode) {
        if (!area_meets_tiles()) {
            restore_corners(1, nullptr, count, GL_TEX_FLOATS);
            return 0;
        }
        GlHiresRecord *r = append(1, verts, count, GL_TEX_FLOATS);
        // The true corners must be in place before the immediate replay that a replacement texture
        // triggers below.
        restore_corners(1, r ? gl_hires_state.pool + r->offset : nullptr, count, GL_TEX_FLOATS);
        if (!r)
            return 0;
        // The batch key travels in blend; its range of -1 to 4 fits the signed byte.
        r->blend = int8_t(key);
        r->set_mask = uint8_t(set_mask ? 1 : 0);
        r->depth_mode = uint8_t(depth_mode);
        // Only texture names are kept, not pixels: the replay samples whatever these textures hold
        // at that moment.
        r->vram = vram_texture;
        r->palette = palette_texture;
        r->hd = hd_texture;
        r->tile = 1;
        // Replacement textures may leave the HD cache before a lazy replay:
        // a record that samples one is drawn now.
        if (hd_texture)
            gl_hires_replay_deferred();
        return 0;
    }
    if (!for_wide || !gl_wide_queue_enabled())
        return 0;
    GlHiresRecord probe{};
    if (!wide_fields(probe, verts, count, GL_TEX_FLOATS, tag))
        return 1;
    GlHiresRecord *r = append(1, verts, count, GL_TEX_FLOATS);
    if (!r)
        return 0;
    const uint64_t offset = r->offset;
    *r = probe;
    r->kind = 1;
    r->offset = offset;
    r->count = count;
    r->check_mask = uint8_t(g.check_mask ? 1 : 0);
    r->blend = int8_t(key);
    r->set_mask = uint8_t(set_mask ? 1 : 0);
    r->vram = vram_texture;
    r->palette = palette_texture;
    r->hd = hd_texture;
    // The cache rule for replacement textures holds here too. The replay must wait until every
    // field is set, and it empties the list, so r is not used afterwards.
    if (hd_texture)
        gl_hires_replay_deferred();
    return 1;
}

// Counts tile records and native-wide records alike.
int gl_hires_pending() { return gl_hires_state.rec_count; }

// Has to run before the batch is handed over, which consumes the notes. A triangle that does not
// fit whole is ignored: the last first accepted is 10917. Without tiles nothing is noted, as no
// record would pick it up.
void gl_hires_note_corners(int textured, int first, const int *x, const int *y) {
    if (!gl_renderer_state.hires_window_mode || gl_hires_state.count == 0 || first < 0 || first + 3 > kBatchVerts)
        return;
    Corners &c = corners[textured ? 1 : 0];
    for (int i = 0; i < 3; i++) {
        c.x[first + i] = float(x[i]);
        c.y[first + i] = float(y[i]);
        c.noted[first + i] = 1;
    }
    c.any = 1;
}

// Works tile by tile, so each framebuffer is bound once, and walks the records in list order
// within a tile, because blending and mask checks depend on that order. Native-wide surfaces
// follow, then the uniforms for normal drawing are put back.
void gl_hires_replay_deferred() {
    GlHiresState &gh = gl_hires_state;
    GlRendererState &g = gl_renderer_state;
    // The replaying flag makes a nested call return at once, so the records being drawn are not
    // drawn again.
    if (gh.rec_count == 0 || gh.replaying || !g.pipeline_active) {
        if (!g.pipeline_active) {
            // With no pipeline there is nothing to draw into, so the records are dropped; their
            // memory stays allocated.
            gh.rec_count = 0;
            gh.pool_used = 0;
        }
        return;
    }
    gh.replaying = 1;
    bool sampled = false;
    const int W = gl_hires_window_scale_now();
    if (g.hires_window_mode && gh.count > 0) {
        gh.counters.replays++;
        for (int i = 0; i < gh.count; i++) {
            const GlHiresTile &t = gh.tiles[i];
            bool bound = false;
            for (int k = 0; k < gh.rec_count; k++) {
                const GlHiresRecord &r = gh.recs[k];
                if (!r.tile)
                    continue;
                // The draw area is cut to the tile's columns and the 512 rows, with + 1 turning
                // its inclusive ends into exclusive ones. For a tile [320, 640) at scale 4 and an
                // area of columns 300..419 and rows 0..239, this gives columns 320 to 420 and rows
                // 0 to 240, and the scissor below is 0, 0, 400, 960.
                const int c0 = std::max(t.x0, r.x0), c1 = std::min(r.x1 + 1, t.x1);
                const int r0 = std::max(r.y0, 0), r1 = std::min(r.y1 + 1, 512);
                if (c0 >= c1 || r0 >= r1)
                    continue;
                // The target is bound at the first record that touches it, so an untouched tile
                // costs no state changes.
                if (!bound) {
                    set_draw_uniforms(gl_hires_shift_for(t.scale), float(-t.x0), float(t.x1 - t.x0) / 2.0f);
                    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
                    glViewport(0, 0, (t.x1 - t.x0) * t.scale, 512 * t.scale);
                    glEnable(GL_SCISSOR_TEST);
                    bound = true;
                }
                glScissor((c0 - t.x0) * t.scale, r0 * t.scale, (c1 - c0) * t.scale, (r1 - r0) * t.scale);
                draw_record(r, t.scale, true);
                sampled = sampled || r.kind == 1;
                gh.counters.replayed_records++;
            }
            if (bound)
                gl_draw_state_reset();
        }
    }
    // Native-wide draws, in order, into their surfaces.
    GLuint target = 0;
    for (int k = 0; k < gh.rec_count; k++) {
        const GlHiresRecord &r = gh.recs[k];
        if (!r.wide_fbo)
            continue;
        // Wide surfaces are drawn at the surface scale, not the window scale the tiles use.
        const int s = std::max(g.surface_scale, 1);
        if (r.wide_fbo != target) {
            target = r.wide_fbo;
            set_draw_uniforms(gl_hires_shift_for(s), float(r.wide_xoff), float(r.wide_width) / 2.0f);
            gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, target);
            glViewport(0, 0, r.wide_width * s, 512 * s);
            glEnable(GL_SCISSOR_TEST);
        }
        // Stretch and x offset are set for each record, since two records for the same surface may
        // carry different ones.
        set_stretch_uniforms(r.wide_xscale, r.wide_xcenter);
        gl_fn.glUseProgram(g.prog_untex);
        gl_fn.glUniform1f(gl_uni.untex_xoff, float(r.wide_xoff));
        gl_fn.glUseProgram(g.prog_tex);
        gl_fn.glUniform1f(gl_uni.tex_xoff, float(r.wide_xoff));
        glEnable(GL_SCISSOR_TEST);
        glScissor(r.sc_x * s, r.sc_y * s, r.sc_w * s, r.sc_h * s);
        draw_record(r, s, false);
        sampled = sampled || r.kind == 1;
    }
    // The stretch uniforms persist in the programs, so later draws would stay stretched without
    // this return to scale 1 and centre 0.
    if (target)
        set_stretch_uniforms(1.0f, 0.0f);
    (void)W;
    // Back to the full VRAM surface: no offset, and half of its 1024 columns.
    set_draw_uniforms(g.shift, 0.0f, 512.0f);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    gl_draw_state_reset();
    // Only the counts are cleared; both arrays keep their capacity for the next batches.
    gh.rec_count = 0;
    gh.pool_used = 0;
    gh.replaying = 0;
    // One fence after the last draw covers the whole replay, and it also covers earlier commands,
    // so it can replace an older fence. A replay of untextured records alone leaves the older one
    // in place.
    if (sampled && gl_fn.glFenceSync) {
        if (gh.sampling_done)
            gl_fn.glDeleteSync(gh.sampling_done);
        gh.sampling_done = gl_fn.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
}

void gl_hires_wait_sampling() {
    GlHiresState &gh = gl_hires_state;
    if (!gh.sampling_done)
        return;
    // The flush bit submits the fence if it is still queued in this context; otherwise the wait
    // could run to its two-second limit for nothing.
    const GLenum r = gl_fn.glClientWaitSync(gh.sampling_done, GL_SYNC_FLUSH_COMMANDS_BIT, 2000000000ull);
    // On a timeout or an error, glFinish waits for everything instead, so the function returns
    // only after the sampling passes have run.
    if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED)
        glFinish();
    // Dropping the fence makes further calls return at once until another replay samples textures.
    gl_fn.glDeleteSync(gh.sampling_done);
    gh.sampling_done = nullptr;
}
