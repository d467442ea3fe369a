// Native-wide surfaces: the surface set and its limits, the operations the
// GPU backend asks for (select, clear, copy, read back), the fast path that
// fills the centre band from the 4:3 surface, the aspect clamp and the
// recording side's claims. The draw path into the surfaces is in
// gl/gl_wide_draw.cpp.
#include "gl/gl_wide.h"
#include "gl/gl_wide_internal.h"
#include "gl/gl_options.h"
#include "gl/gl_timer.h"

#include "gl/gl_hires.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "base/clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

// Shared by both threads in two halves. The claim_ fields are the recording side's forecast, while
// W, M, the slots and current describe the real GL surfaces. W and M are native pixels, and a
// surface at scale s is W * s by 512 * s texels.
GlWideState gl_wide_state;

namespace {

// Holds null callbacks until gl_wide_set_probes installs them, and a null callback reads as 0
// through probe().
GlWideProbes probes{};

int probe(int (*fn)()) { return fn ? fn() : 0; }

// The widescreen layer's state as the main thread recorded it last (the
// untagged option, the widescreen width, the surface option): the render
// thread answers from it instead of asking the layer, which the main thread
// changes meanwhile.
struct RecordedState {
    // While this is 0 the render thread also asks the probes directly.
    int valid;
    // Same order as the index of gl_wide_layer_state and the output of gl_wide_state_now.
    int v[3];
};
RecordedState recorded{};

// The answers about the packet being drawn exist only while the main thread
// decodes it: a recorded draw carries them in its tag word (bit 0 the tag
// was taken, bit 1 the packet was tagged recently, bits 2-3 its class),
// which the render thread publishes for the record it replays.
int replay_tag = 0; // render thread only

float basis(int k) { return gl_settings.accurate_blending ? float(k) * 8.0f / 255.0f : float(k) / 31.0f; }

// Red is in the lowest five bits, and bit 15, the mask bit, goes to alpha and stencil alike so the
// two agree after a clear. For example 0x801F sets full red, alpha 1 and stencil 1.
void clear_colour15(uint16_t c) {
    glClearColor(basis(c & 31), basis((c >> 5) & 31), basis((c >> 10) & 31), (c & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((c & 0x8000) ? 1 : 0);
}

// Free slots are skipped by their zero framebuffer. The scale is not compared, so a hit may have
// been made at another internal scale and callers that care must check it.
GlWideSlot *slot_keyed(int x) {
    for (GlWideSlot &s : gl_wide_state.slot)
        if (s.fbo && s.key == x)
            return &s;
    return nullptr;
}

// Needs a current context. The slot ends up free, with key -1, and can be filled again at once.
void slot_delete(GlWideSlot &s) {
    if (s.fbo)
        gl_fn.glDeleteFramebuffers(1, &s.fbo);
    if (s.tex)
        glDeleteTextures(1, &s.tex);
    if (s.rb)
        gl_fn.glDeleteRenderbuffers(1, &s.rb);
    s = GlWideSlot{0, 0, 0, -1, 0};
}

// The larger of the internal scale and the dynamic-resolution ceiling.
int limit_scale() { return std::max({gl_renderer_state.surface_scale, gl_renderer_state.dynres_ceiling, 1}); }

// Tests against the dynamic-resolution ceiling, not just the present scale, so a width accepted
// now still fits when the scale rises. With W 640, scale 8 and a limit of 4096, the 512 rows just
// fit (4096) but the 5120 columns do not. A limit of 0 or less means no limit, and the 64-bit
// products cannot overflow.
bool fits_limit(int W) {
    const int s = limit_scale();
    const int limit = gl_renderer_state.gpu_limit;
    return !(limit > 0 && (int64_t(W) * s > limit || int64_t(512) * s > limit));
}

// Callers run this before they change the selection, view or extent, or touch a surface directly,
// so that work queued earlier lands first and under the old settings.
void flush_all() {
    constexpr int kSiteWide = 40;
    gl_flush_batches(kSiteWide);
    gl_hires_replay_deferred();
}

// Builds the four corners of a triangle strip from gl_VertexID alone, so no vertex buffer is
// bound. u_rect holds left, top, right and bottom in native pixels. Row 0 maps to -1, which keeps
// surface rows in VRAM order without a flip.
const char *const kCopyVs = "#version 330 core\n"
                            "uniform vec4 u_rect;\n"
                            "uniform vec2 u_size;\n"
                            "void main() {\n"
                            "    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
                            "    vec2 p = mix(u_rect.xy, u_rect.zw, c);\n"
                            "    gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);\n"
                            "}\n";

// Copies texels of another wide surface: black texels with a clear mask bit
// are left out; the rest are taken at whole 5-bit steps, modulated like a
// textured primitive unless raw, and always carry the mask bit.
const char *const kCopyFs = "#version 330 core\n"
                            "uniform sampler2D u_src;\n"
                            "uniform float u_dst_scale;\n"
                            "uniform vec2 u_src_delta;\n"
                            "uniform vec3 u_mod;\n"
                            "uniform int u_raw;\n"
                            "uniform int u_accurate;\n"
                            "out vec4 frag;\n"
                            "void main() {\n"
                            "    vec2 n = floor(gl_FragCoord.xy) / u_dst_scale + u_src_delta;\n"
                            "    float ss = float(textureSize(u_src, 0).y) / 512.0;\n"
                            "    vec4 t = texelFetch(u_src, ivec2(floor(n * ss)), 0);\n"
                            "    ivec3 k = ivec3(floor(t.rgb * 255.0 + 0.5)) >> 3;\n"
                            "    if (t.a < 0.5 && k == ivec3(0)) discard;\n"
                            "    if (u_raw == 0) k = min((k * (ivec3(u_mod) >> 3)) >> 4, ivec3(31));\n"
                            "    vec3 c = u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;\n"
                            "    frag = vec4(c, 1.0);\n"
                            "}\n";

// Links on the first copy and caches the uniform locations. A failed link leaves prog_copy at 0,
// so the copy is skipped and the next one tries again.
bool copy_program() {
    GlWideState &gw = gl_wide_state;
    if (gw.prog_copy)
        return true;
    gw.prog_copy = gl_link_program(kCopyVs, kCopyFs, 0);
    if (!gw.prog_copy)
        return false;
    // The lambda can name gw without capturing it because gw is a reference bound to a
    // namespace-scope object.
    auto loc = [](const char *n) { return gl_fn.glGetUniformLocation(gw.prog_copy, n); };
    gw.u_rect = loc("u_rect");
    gw.u_size = loc("u_size");
    gw.u_src = loc("u_src");
    gw.u_dst_scale = loc("u_dst_scale");
    gw.u_src_delta = loc("u_src_delta");
    gw.u_mod = loc("u_mod");
    gw.u_raw = loc("u_raw");
    gw.u_accurate = loc("u_accurate");
    return true;
}

// Rows of the current draw area on the surface (native pixels).
void draw_rows(int *y0, int *rows) {
    // Both edges are inclusive, and bottom may lie past the last row.
    const int top = gl_renderer_state.draw_y1, bottom = gl_renderer_state.draw_y2;
    *y0 = std::max(top, 0);
    // Rows above 0 or below 511 are cut off: -8 to 239 gives y0 0 and 240 rows, 16 to 255 gives
    // 240 rows, and 500 to 600 gives 12. An area whose bottom is above its top ends up as 0 rows.
    int n;
    if (bottom + 1 > 512)
        n = 512 - *y0;
    else
        n = top < 0 ? bottom + 1 : bottom - top + 1;
    *rows = std::max(n, 0);
}

} // namespace

int gl_wide_surface_scale() { return std::max(gl_renderer_state.surface_scale, 1); }

// The recorded options 0 and 2 were reduced to 0 or 1 by gl_wide_state_now, while the direct path
// returns whatever the probe gave, so test those two only against zero.
int gl_wide_layer_state(int which) {
    if (recorded.valid && gl_render_thread_is_current())
        return recorded.v[which];
    switch (which) {
    case 0: return probe(probes.untagged_option);
    case 1: return probe(probes.wide_width);
    default: return probe(probes.surface_option);
    }
}

// On the render thread the answer is unpacked from the replayed tag word: 9 is binary 1001, which
// means taken with class 2. A word without bit 0 reads as untagged.
int gl_wide_packet_tagged() {
    if (gl_render_thread_is_current())
        return (replay_tag & 1) ? (replay_tag >> 2) & 3 : 0;
    return probe(probes.packet_tagged);
}

// The render thread reads bit 1 of the same word, so a tag of 3 answers 1 and a tag of 1 answers
// 0.
int gl_wide_packet_tag_recent() {
    if (gl_render_thread_is_current())
        return (replay_tag & 1) ? (replay_tag >> 1) & 1 : 0;
    return probe(probes.packet_tag_recent);
}

void gl_wide_draw_rows(int *y0, int *rows) { draw_rows(y0, rows); }

void gl_wide_set_probes(const GlWideProbes &p) { probes = p; }

// Asks the probes directly and never the recorded copy, so it belongs on the thread that may query
// the widescreen layer. gl_wide_state_replay takes three values in this same order.
void gl_wide_state_now(int out[3]) {
    out[0] = probe(probes.untagged_option) ? 1 : 0;
    out[1] = probe(probes.wide_width);
    out[2] = probe(probes.surface_option) ? 1 : 0;
}

// From here on gl_wide_layer_state answers the render thread from these values, until
// gl_wide_state_forget.
void gl_wide_state_replay(const int32_t *values) {
    recorded.valid = 1;
    for (int i = 0; i < 3; i++)
        recorded.v[i] = values[i];
}

void gl_wide_state_forget() { recorded = RecordedState{}; }

// The outputs are written either way and are zeros when nothing has been recorded; the return
// value tells the two cases apart.
int gl_wide_recorded_state(int out[3]) {
    for (int i = 0; i < 3; i++)
        out[i] = recorded.v[i];
    return recorded.valid;
}

int gl_wide_claim_width() { return gl_wide_state.claim_W; }

// Makes the word that gl_wide_replay_tag later publishes. It is 0 when no extent is claimed or the
// stretch is off, which makes both packet questions answer 0 on replay.
int gl_packet_wide_tag() {
    GlWideState &gw = gl_wide_state;
    if (gw.claim_W <= 0 || !gw.stretch_on)
        return 0;
    // Only one of the two answers is stored: the class in tag mode (class 2 gives 1 | 8 = 9),
    // otherwise the recent flag (1 or 3). The answer left out replays as 0.
    if (gw.tag_mode)
        return 1 | (probe(probes.packet_tagged) & 3) << 2;
    return 1 | (probe(probes.packet_tag_recent) ? 2 : 0);
}

void gl_wide_replay_tag(int tag) { replay_tag = tag; }

// ---- surfaces ----------------------------------------------------------------

int gl_wide_surface_alloc(int s, GLuint *texture, GLuint *renderbuffer, GLuint *framebuffer) {
    GlWideState &gw = gl_wide_state;
    // Counts attempts, so failed allocations are included.
    gw.counters.allocations++;
    // Old errors are cleared first so that the glGetError below speaks only for this allocation.
    gl_drain_errors();
    const int w = gw.W * s, h = 512 * s;
    *texture = gl_texture_create(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glGenRenderbuffers(1, renderbuffer);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
    gl_fn.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    gl_fn.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    *framebuffer = 0;
    // Running out of memory for the texture or renderbuffer storage shows up only as a GL error,
    // so it is checked before a framebuffer is built on them.
    bool ok = glGetError() == GL_NO_ERROR && gl_fbo_create(framebuffer, *texture, *renderbuffer);
    if (ok) {
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
        // glClear obeys the scissor and the stencil mask, so both are opened to make the clear
        // reach the whole surface.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClearStencil(0);
        glStencilMask(0xFF);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return 1;
    }
    // On failure everything is released and the three names are zeroed, so a slot passed in by
    // gl_wide_surface_for stays free.
    if (*framebuffer)
        gl_fn.glDeleteFramebuffers(1, framebuffer);
    glDeleteTextures(1, texture);
    gl_fn.glDeleteRenderbuffers(1, renderbuffer);
    *texture = *renderbuffer = *framebuffer = 0;
    return 0;
}

// Finds or makes the surface for a display x and returns its framebuffer, or 0 when there is none.
// It may allocate and leaves framebuffer 0 bound when it does, so callers bind their target
// afterwards.
GLuint gl_wide_surface_for(int x) {
    GlWideState &gw = gl_wide_state;
    if (gw.W <= 0 || !gl_renderer_state.pipeline_active)
        return 0;
    // A generated frame knows only its own target.
    if (gw.redirect_fbo)
        return x == gw.redirect_x ? gw.redirect_fbo : 0;
    const int s = gl_wide_surface_scale();
    // A surface of another scale is thrown away with its picture and a blank one takes its place.
    // To keep the picture, gl_wide_rescale must run before this lookup does.
    if (GlWideSlot *sl = slot_keyed(x)) {
        if (sl->scale == s)
            return sl->fbo;
        slot_delete(*sl); // made at another internal scale: made again below
    }
    if (!fits_limit(gw.W)) {
        gw.counters.refused++;
        // The message is printed once; gl_wide_set_extent rearms it when the width changes or is
        // turned off.
        if (!gw.limit_reported) {
            gw.limit_reported = 1;
            const int ls = limit_scale();
            std::printf("quorvanix: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        gw.W * ls, 512 * ls, ls, gl_renderer_state.gpu_limit);
        }
        return 0;
    }
    // Takes the first free slot. Nothing is evicted, so once every slot is taken a new display x
    // is refused until the surfaces are freed.
    for (GlWideSlot &sl : gw.slot) {
        if (sl.fbo)
            continue;
        if (!gl_wide_surface_alloc(s, &sl.tex, &sl.rb, &sl.fbo))
            return 0;
        sl.key = x;
        sl.scale = s;
        return sl.fbo;
    }
    gw.counters.refused++;
    return 0;
}

// Unlike gl_wide_surface_for this never allocates, and a surface left at an old scale counts as
// not found. Either output may be null.
int gl_wide_surface_find(int x, GLuint *texture, GLuint *framebuffer) {
    const GlWideState &gw = gl_wide_state;
    if (gw.W <= 0 || !gl_renderer_state.pipeline_active)
        return 0;
    const GlWideSlot *sl = slot_keyed(x);
    if (!sl || sl->scale != gl_wide_surface_scale())
        return 0;
    if (texture)
        *texture = sl->tex;
    if (framebuffer)
        *framebuffer = sl->fbo;
    return 1;
}

// A zero framebuffer ends the redirection and resets the other two fields with it.
void gl_wide_redirect(GLuint fbo, int x, int whole) {
    GlWideState &gw = gl_wide_state;
    gw.redirect_fbo = fbo;
    gw.redirect_x = fbo ? x : -1;
    gw.redirect_whole = fbo && whole ? 1 : 0;
}

// Zero must be turned away first, because free slots hold a zero framebuffer and would match.
int gl_wide_slot_of(GLuint fbo) {
    if (!fbo)
        return -1;
    for (int i = 0; i < 4; i++)
        if (gl_wide_state.slot[i].fbo == fbo)
            return i;
    return -1;
}

// Deferred work is replayed while its targets still exist. Without a context the names are only
// dropped, since no GL call can be made. The extent and the claims stay as they are.
void gl_wide_surfaces_free() {
    GlWideState &gw = gl_wide_state;
    if (gl_renderer_state.context)
        gl_hires_replay_deferred();
    if (gl_renderer_state.context)
        for (GlWideSlot &s : gw.slot)
            slot_delete(s);
    else
        for (GlWideSlot &s : gw.slot)
            s = GlWideSlot{0, 0, 0, -1, 0};
    gw.current = 0;
    gw.current_x = -1;
}

// Redraws each surface made at s_old into a new one at s_new and returns how many were replaced.
// Slots at other scales are left alone.
int gl_wide_rescale(int s_old, int s_new) {
    GlWideState &gw = gl_wide_state;
    GlRendererState &g = gl_renderer_state;
    if (gw.W <= 0 || s_old == s_new || !g.prog_resample)
        return 0;
    gl_hires_replay_deferred();
    int replaced = 0;
    for (GlWideSlot &sl : gw.slot) {
        if (!sl.fbo || sl.scale != s_old)
            continue;
        GlWideSlot fresh{0, 0, 0, sl.key, s_new};
        // When the new surface cannot be made the old one goes too, and the selection is cleared
        // if it pointed there, so current never names a deleted framebuffer.
        if (!gl_wide_surface_alloc(s_new, &fresh.tex, &fresh.rb, &fresh.fbo)) {
            if (gw.current == sl.fbo) {
                gw.current = 0;
                gw.current_x = -1;
            }
            slot_delete(sl);
            continue;
        }
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fresh.fbo);
        glViewport(0, 0, gw.W * s_new, 512 * s_new);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        gl_fn.glUseProgram(g.prog_resample);
        gl_fn.glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, sl.tex);
        gl_fn.glUniform1i(gl_uni.rs_src, 0);
        gl_fn.glUniform1i(gl_uni.rs_old, s_old);
        gl_fn.glUniform1i(gl_uni.rs_new, s_new);
        gl_fn.glUniform2i(gl_uni.rs_off, 0, 0);
        gl_fn.glUniform2i(gl_uni.rs_src_off, 0, 0);
        gl_fn.glBindVertexArray(g.vao_empty);
        // Three vertices without any attributes; the resample program derives their positions
        // itself.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_draw_state_reset();
        // Must come before slot_delete, which zeroes the framebuffer name compared here.
        if (gw.current == sl.fbo)
            gw.current = fresh.fbo;
        slot_delete(sl);
        sl = fresh;
        replaced++;
    }
    return replaced;
}

// With delete_objects 0 the names are dropped without a GL call, for a context that is already
// lost. W and M survive, so surfaces are made again on demand.
void gl_wide_forget(int delete_objects) {
    GlWideState &gw = gl_wide_state;
    if (delete_objects) {
        gl_wide_surfaces_free();
        if (gw.prog_copy)
            gl_fn.glDeleteProgram(gw.prog_copy);
    }
    for (GlWideSlot &s : gw.slot)
        s = GlWideSlot{0, 0, 0, -1, 0};
    gw.prog_copy = 0;
    gw.current = 0;
    gw.current_x = -1;
    gw.redirect_fbo = 0;
    gw.redirect_x = -1;
    gw.redirect_whole = 0;
}

// ---- geometry and selection ----------------------------------------------------

void gl_wide_set_extent(int width, int margin) {
    GlWideState &gw = gl_wide_state;
    if (!gl_renderer_state.pipeline_active)
        return;
    const int64_t t0 = host_clock_us();
    // Queued draws were made for the old extent and must reach the old surfaces before these are
    // freed.
    flush_all();
    if (width <= 0) {
        gl_wide_surfaces_free();
        gw.W = gw.M = 0;
        gw.limit_reported = 0;
    } else {
        // A change of margin alone keeps the surfaces and their contents, since only the width
        // sets their size.
        if (width != gw.W) {
            gl_wide_surfaces_free();
            gw.limit_reported = 0;
        }
        gw.W = width;
        gw.M = std::max(margin, 0);
    }
    // The elapsed time is held at 0 or above, so a clock that steps back cannot wrap the unsigned
    // counter.
    gw.counters.extent_us += uint64_t(std::max<int64_t>(host_clock_us() - t0, 0));
}

// An inactive view is stored as all zeros, so turning it off twice compares equal whatever
// arguments came along. Negative insets count as 0.
void gl_wide_set_view(int active, int shift, int clip_left, int clip_right) {
    GlWideState &gw = gl_wide_state;
    const int a = active ? 1 : 0, sh = active ? shift : 0;
    const int l = active ? std::max(clip_left, 0) : 0, r = active ? std::max(clip_right, 0) : 0;
    // An unchanged view changes nothing, so it flushes nothing.
    if (a == gw.view_active && sh == gw.shift && l == gw.inset_l && r == gw.inset_r)
        return;
    // Work still queued belongs to the old shift and insets, so it goes out before they change.
    if (gl_renderer_state.pipeline_active)
        flush_all();
    gw.view_active = a;
    gw.shift = sh;
    gw.inset_l = l;
    gw.inset_r = r;
}

void gl_wide_view_get(int out[4]) {
    const GlWideState &gw = gl_wide_state;
    out[0] = gw.view_active;
    out[1] = gw.shift;
    out[2] = gw.inset_l;
    out[3] = gw.inset_r;
}

// May allocate the surface. When it is refused nothing is selected, and current_x is -1 exactly
// when current is 0.
void gl_wide_select(int display_x) {
    GlWideState &gw = gl_wide_state;
    if (!gl_renderer_state.pipeline_active) {
        gw.current = 0;
        gw.current_x = -1;
        return;
    }
    gw.counters.selections++;
    flush_all();
    gw.current = gl_wide_surface_for(display_x);
    gw.current_x = gw.current ? display_x : -1;
}

void gl_wide_deselect() {
    GlWideState &gw = gl_wide_state;
    if (gl_renderer_state.pipeline_active)
        flush_all();
    gw.current = 0;
    gw.current_x = -1;
}

int gl_wide_current() { return gl_wide_state.current != 0 && gl_wide_state.W > 0; }
int gl_wide_current_x() { return gl_wide_state.current ? gl_wide_state.current_x : -1; }
int gl_wide_margin() { return gl_wide_state.M; }

// Brings the selection up to date before it is used: if its slot was freed or has another scale,
// the surface is looked up again by current_x. A redirect target lives in no slot and is therefore
// left alone.
void gl_wide_prepare() {
    GlWideState &gw = gl_wide_state;
    if (!gw.current || (gw.redirect_fbo && gw.current == gw.redirect_fbo))
        return;
    const int i = gl_wide_slot_of(gw.current);
    if (i < 0 || gw.slot[i].scale != gl_wide_surface_scale()) {
        gl_hires_replay_deferred();
        gw.current = gl_wide_surface_for(gw.current_x);
        if (!gw.current)
            gw.current_x = -1;
    }
}

int gl_wide_draw_active() {
    const GlRendererState &g = gl_renderer_state;
    // While recording for a render thread, the real selection lags behind the recorded one and
    // belongs to the other thread, so the claimed selection is used instead.
    const int selected = gl_use_render_thread() && !gl_render_thread_is_current() ? gl_wide_state.claim_selected
                                                                                  : gl_wide_current();
    return g.pipeline_active && selected && !gl_settings.dual_raster && !g.hd_texture_mode && !g.latch24;
}

int gl_wide_width() { return gl_wide_state.W; }

// Added to a VRAM x this gives the native column on the surface. With margin 53, shift 0 and
// current_x 320, the offset is -267 and VRAM x 320 lands on column 53.
int gl_wide_x_offset() { return gl_wide_state.M + gl_wide_state.shift - gl_wide_state.current_x; }

// ---- clears --------------------------------------------------------------------

namespace {
// Rows come in native pixels but columns already scaled. The row range is clamped to the surface:
// y -16 and h 32 at scale 2 clear rows 0 to 32.
void clear_columns(GLuint fbo, int y, int h, int x0, int x1, uint16_t colour) {
    const int s = gl_wide_surface_scale();
    const int r0 = std::clamp(y * s, 0, 512 * s), r1 = std::clamp((y + h) * s, 0, 512 * s);
    if (r1 <= r0 || x1 <= x0)
        return;
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, gl_wide_state.W * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    // The scissor is what bounds the clear, as glClear ignores the viewport.
    glScissor(x0, r0, x1 - x0, r1 - r0);
    clear_colour15(colour);
    // glClear obeys the write masks, so a mask left by an earlier draw would keep part of the
    // colour or the stencil.
    glStencilMask(0xFF);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
} // namespace

// Works on the surface of display_x, making it if needed, and leaves the selection alone. Flushing
// first keeps earlier draws from landing on top of the clear.
void gl_wide_clear_rows(int display_x, int y, int h, uint16_t colour) {
    GlWideState &gw = gl_wide_state;
    if (!gl_renderer_state.pipeline_active || gl_opts.ws_ablate == 1)
        return;
    gw.counters.clears++;
    flush_all();
    const GLuint fbo = gl_wide_surface_for(display_x);
    if (!fbo)
        return;
    clear_columns(fbo, y, h, 0, gw.W * gl_wide_surface_scale(), colour);
}

void gl_wide_clear_margins(int display_x, int y, int h, uint16_t colour, int sides) {
    GlWideState &gw = gl_wide_state;
    if (!gl_renderer_state.pipeline_active || gw.M <= 0 || gl_opts.ws_ablate == 1)
        return;
    gw.counters.clears++;
    flush_all();
    const GLuint fbo = gl_wide_surface_for(display_x);
    if (!fbo)
        return;
    // With W 426, margin 53 and scale 2 the left band is columns 0 to 106 and the right one 746 to
    // 852. Margins that would meet in the middle leave no centre, so nothing is cleared.
    const int s = gl_wide_surface_scale(), e = gw.M * s, w = gw.W * s;
    if (2 * e >= w)
        return;
    // Bit 0 of sides selects the left margin and bit 1 the right.
    if (sides & 1)
        clear_columns(fbo, y, h, 0, e, colour);
    if (sides & 2)
        clear_columns(fbo, y, h, w - e, w, colour);
}

// ---- copies between surfaces and from the 4:3 surface -----------------------------

void gl_wide_copy_rect(int src_display_x, int src_x, int src_y, int dst_x, int dst_y, int w, int h, int mod_r,
                       int mod_g, int mod_b, int raw, int semi_mode) {
    GlWideState &gw = gl_wide_state;
    if (!gl_renderer_state.pipeline_active || !gw.current || w <= 0 || h <= 0 || gw.W <= 0)
        return;
    flush_all();
    // The source is only looked up, never made. Copying a surface onto itself is refused because
    // sampling the texture being drawn to is undefined in GL.
    const GlWideSlot *src = slot_keyed(src_display_x);
    if (!src || src->fbo == gw.current || !copy_program())
        return;
    const int s = gl_wide_surface_scale();
    gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, gw.current);
    glViewport(0, 0, gw.W * s, 512 * s);
    // Keeps the copy inside the view's left and right insets.
    gl_wide_scissor(gw.inset_l, gw.W - gw.inset_r - gw.inset_l);
    // With the stencil test off the copy ignores mask bits already in the target and writes no
    // stencil, which is why the stencil can disagree with alpha afterwards.
    glDisable(GL_STENCIL_TEST);
    // The same mapping as gl_wide_x_offset, applied to dst_x.
    const int x0 = gw.shift + gw.M + dst_x - gw.current_x;
    gl_fn.glUseProgram(gw.prog_copy);
    gl_fn.glUniform4f(gw.u_rect, float(x0), float(dst_y), float(x0 + w), float(dst_y + h));
    gl_fn.glUniform2f(gw.u_size, float(gw.W), 512.0f);
    gl_fn.glUniform1f(gw.u_dst_scale, float(s));
    // The shader adds this to a destination position to find the source. Margin and shift are part
    // of both positions and cancel out. With src_x 330 on display 320 and dst_x 20 on display 0
    // the delta is -10: column 20 past the margin reads column 10.
    gl_fn.glUniform2f(gw.u_src_delta, float(src_x + gw.current_x - src_display_x - dst_x), float(src_y - dst_y));
    // A factor of 128 leaves a texel unchanged (k * 16 >> 4), and larger ones brighten it: 255
    // turns 20 into 38, which is held at 31.
    gl_fn.glUniform3f(gw.u_mod, float(mod_r & 255), float(mod_g & 255), float(mod_b & 255));
    gl_fn.glUniform1i(gw.u_raw, raw ? 1 : 0);
    gl_fn.glUniform1i(gw.u_accurate, gl_settings.accurate_blending);
    gl_fn.glUniform1i(gw.u_src, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src->tex);
    // A negative mode means an opaque copy.
    if (semi_mode < 0)
        glDisable(GL_BLEND);
    else
        gl_set_blend_mode(semi_mode);
    gl_fn.glBindVertexArray(gl_renderer_state.vao_empty);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_reset();
    // The copied texels all carry the mask bit.
    if (gl_renderer_state.check_mask)
        gl_renderer_state.stencil_consistent = 0;
}

void gl_set_wide_fast(int on) {
    // The render thread reads this option through gl_wide_fast_active, so the two are synchronised
    // before it changes.
    gl_render_sync("set_wide_fast");
    gl_wide_state.fast_option = on ? 1 : 0;
}
int gl_wide_fast_get() { return gl_wide_state.fast_option; }

// The fast path applies only while the widescreen width is 0 or less and the surface option is
// off.
int gl_wide_fast_active() {
    return gl_wide_state.fast_option && gl_wide_layer_state(1) <= 0 && !gl_wide_layer_state(2) ? 1 : 0;
}

// The last two arguments are ignored: the copy covers all 512 rows.
void gl_wide_copy_center(GLuint fbo, int display_x, int, int) {
    gl_wide_copy_center_from(gl_renderer_state.scaled_fbo, fbo, display_x);
}

void gl_wide_copy_center_from(GLuint source, GLuint fbo, int display_x) {
    GlWideState &gw = gl_wide_state;
    // The band between the margins, in native pixels. An active view rules the copy out below,
    // because the blit puts the band at the margin without any shift or insets.
    const int c = gw.W - 2 * gw.M;
    if (!gl_wide_fast_active() || gw.view_active || gw.W <= 0 || c <= 0 || !fbo || !source)
        return;
    gl_hires_replay_deferred();
    const int s = gl_wide_surface_scale();
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    // Blits obey the scissor of the draw framebuffer, so it is switched off.
    glDisable(GL_SCISSOR_TEST);
    // Columns past the VRAM's right edge are left as they are.
    const int cols = std::min(c, 1024 - display_x);
    // For display_x 960 and a band of 320 only the 64 columns up to 1024 are copied. Source and
    // target have the same scale, so texels map one to one.
    if (cols > 0)
        gl_fn.glBlitFramebuffer(display_x * s, 0, (display_x + cols) * s, 512 * s, gw.M * s, 0, (gw.M + cols) * s,
                                512 * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The stencil under the copied band no longer mirrors its alpha.
    gl_renderer_state.stencil_consistent = 0;
}

// ---- read-backs -------------------------------------------------------------------

namespace {
// Reads whole surface rows and returns the number of pixels written, or 0 when the temporary
// buffer cannot be allocated. The caller guarantees that pixels holds rows lines of row_bytes
// each.
int read_rows(const GlWideSlot &sl, uint32_t *pixels, int row_bytes, int first, int rows) {
    const int w = gl_wide_state.W * sl.scale;
    std::vector<uint32_t> tmp;
    try {
        tmp.resize(size_t(w) * size_t(rows));
    } catch (...) {
        return 0;
    }
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, sl.fbo);
    // The temporary buffer is packed to exactly w pixels a row, so a row length left over from
    // another read would put the rows in the wrong place.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, first, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, tmp.data());
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < rows; r++) {
        uint32_t *d = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(row_bytes) * size_t(r));
        const uint32_t *src = tmp.data() + size_t(r) * size_t(w);
        // The surface's alpha carries the mask bit, so it is replaced with full opacity for the
        // reader.
        for (int i = 0; i < w; i++)
            d[i] = src[i] | 0xFF000000u;
    }
    return w * rows;
}

// Finds an existing surface and finishes it for reading: queued draws go out first, then the
// centre is refilled from the 4:3 surface if the fast path applies. It never allocates. Callers
// take sizes from the slot's own scale.
GlWideSlot *ready_slot(int display_x) {
    const GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || !g.context || gl_wide_state.W <= 0)
        return nullptr;
    GlWideSlot *sl = slot_keyed(display_x);
    if (!sl)
        return nullptr;
    flush_all();
    gl_flush_pending();
    gl_wide_copy_center(sl->fbo, display_x, 0, 512);
    return sl;
}
} // namespace

int gl_render_wide_display(uint32_t *pixels, int row_bytes, int display_x, int y, int h) {
    if (!pixels || h <= 0)
        return 0;
    GlWideSlot *sl = ready_slot(display_x);
    if (!sl)
        return 0;
    const int s = sl->scale, w = gl_wide_state.W * s;
    // A line shorter than the surface would make rows overlap and the last one run past the
    // buffer.
    if (row_bytes < w * 4)
        return 0;
    const int first = std::max(y * s, 0);
    // Rows past the bottom are cut: y 480 and h 64 at scale 2 start at row 960 and yield 64 rows,
    // not 128.
    const int rows = std::min(h * s, 512 * s - first);
    if (rows <= 0)
        return 0;
    glFinish();
    return read_rows(*sl, pixels, row_bytes, first, rows);
}

// The size outputs are zeroed first and filled only on success, so a failed dump reports 0 by 0.
// Capacity is counted in pixels, not bytes.
int gl_wide_dump_full(uint32_t *pixels, int capacity, int *width, int *height, int display_x) {
    if (width)
        *width = 0;
    if (height)
        *height = 0;
    if (!pixels)
        return 0;
    GlWideSlot *sl = ready_slot(display_x);
    if (!sl)
        return 0;
    const int s = sl->scale, w = gl_wide_state.W * s;
    int rows = 512 * s;
    // A small buffer gets whole rows only: 100000 pixels at a width of 852 give 117 rows.
    if (capacity > 0 && int64_t(capacity) < int64_t(w) * rows)
        rows = capacity / w;
    if (capacity <= 0 || rows <= 0)
        return 0;
    glFinish();
    const int n = read_rows(*sl, pixels, w * 4, 0, rows);
    if (n && width)
        *width = w;
    if (n && height)
        *height = rows;
    return n;
}

// The names are lent, not handed over: they stay valid until the slot is freed or rescaled, so
// fetch the view again for each use.
int gl_wide_view_for_present(int display_x, GlWideView *out) {
    GlWideState &gw = gl_wide_state;
    if (!out)
        return 0;
    GlWideSlot *sl = ready_slot(display_x);
    if (!sl)
        return 0;
    out->texture = sl->tex;
    out->framebuffer = sl->fbo;
    out->scale = sl->scale;
    out->width = gw.W * sl->scale;
    out->height = 512 * sl->scale;
    out->wide_width = gw.W;
    out->margin = gw.M;
    return 1;
}

// ---- aspect clamp -------------------------------------------------------------------------

int gl_wide_aspect_clamp(int a, int *num, int *den) {
    const GlRendererState &g = gl_renderer_state;
    if (!g.pipeline_active || g.gpu_limit <= 0 || a <= 0 || !num || !den)
        return 0;
    const int s = std::max({g.surface_scale, g.dynres_ceiling, 1});
    // If even the 512 rows do not fit, a widest of 1 forces the fallback to 4:3.
    const int widest = int64_t(512) * s > g.gpu_limit ? 1 : g.gpu_limit / s;
    int64_t want = a;
    // Each side grows by (3 * num - 4 * den) * a / (8 * den), rounded to nearest by adding half
    // the divisor. For a 320 and 16:9 that is 53 a side, so want is 426. Ratios of 4:3 or narrower
    // keep want at a.
    if (*num > 0 && *den > 0 && int64_t(3) * *num > int64_t(4) * *den)
        want = a + 2 * (((int64_t(3) * *num - int64_t(4) * *den) * a + 4 * int64_t(*den)) / (8 * int64_t(*den)));
    if (want <= widest)
        return 0;
    // One column is held back because rounding to even margins can add one. With a 640, 16:9,
    // limit 4096 and scale 6, widest is 682 and t is 681, which reduces to 227:160; that ratio
    // asks for exactly 682 columns.
    const int t = widest - 1;
    if (t > a) {
        const int64_t n = int64_t(4) * t, d = int64_t(3) * a, k = std::gcd(n, d);
        *num = int(n / k);
        *den = int(d / k);
    } else {
        *num = 4;
        *den = 3;
    }
    return 1;
}

// ---- the recording side ----------------------------------------------------------------------

int gl_wide_claim(int x) {
    GlWideState &gw = gl_wide_state;
    for (int k : gw.claim_keys)
        if (k == x)
            return 1;
    if (gw.claim_W <= 0 || !fits_limit(gw.claim_W))
        return 0;
    for (int &k : gw.claim_keys)
        if (k < 0) {
            // Negative marks a free entry, so a claimed x must be 0 or more.
            k = x;
            return 1;
        }
    return 0;
}

void gl_wide_claim_extent(int width, int margin) {
    GlWideState &gw = gl_wide_state;
    // A new or no extent drops every surface on the render thread, the
    // selected one included.
    if (width <= 0 || width != gw.claim_W) {
        // Mirrors gl_wide_set_extent, which frees the surfaces in the same cases; a change of
        // margin alone keeps the claims.
        for (int &k : gw.claim_keys)
            k = -1;
        gw.claim_selected = 0;
    }
    gw.claim_W = std::max(width, 0);
    gw.claim_M = width > 0 ? margin : 0;
}

int gl_wide_claim_margin() { return gl_wide_state.claim_M; }

// Copies the real state into the claims so that recording starts from what exists. It reads fields
// the render thread writes, so it must not run while that thread is replaying.
void gl_wide_claim_reset() {
    GlWideState &gw = gl_wide_state;
    gw.claim_W = gw.W;
    gw.claim_M = gw.W > 0 ? gw.M : 0;
    for (int i = 0; i < 4; i++)
        gw.claim_keys[i] = gw.slot[i].fbo ? gw.slot[i].key : -1;
    gw.claim_selected = gw.current != 0;
}

int gl_wide_claim_selected() { return gl_wide_state.claim_selected; }
void gl_wide_claim_set_selected(int on) { gl_wide_state.claim_selected = on ? 1 : 0; }

GlWideCounters gl_wide_counters() { return gl_wide_state.counters; }
