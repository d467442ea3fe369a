// Precision depth testing. The console has no depth buffer; when the
// geometry engine hands the renderer each vertex's screen Z, opaque
// triangles are drawn with a real depth test that mends the game's sorting
// errors. A tested batch first writes its true depths in a colourless draw,
// then its colour pass is tested with depths pulled nearer by a small
// tolerance (so a surface never fails against itself). The depth buffer is
// cleared inside the draw area between scenes. Also the other precision
// render features: seam widening of depth-tested triangles, the perspective
// colour flag and the triangle log.
#include "gl/gl_depth.h"
#include "gl/gl_exact.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "base/env_switch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
enum { SITE_DEPTH_CLEAR = 41 };

// Runs its body once, guarded by a flag in gl_settings. Functions that change these values call it
// first, or a later first run would overwrite what they set. The tolerance of -1 means not read
// yet; gl_depth_begin then fetches it from the environment.
void depth_defaults() {
    GlRendererState &g = gl_renderer_state;
    if (gl_settings.depth_defaults_set)
        return;
    gl_settings.depth_defaults_set = 1;
    gl_settings.depth_threshold = 4096.0f;
    g.depth_tolerance = -1.0f;
    g.depth_clear_pending = 1;
    g.depth_clear_reason = 0;
}

// The two programs have separate bias uniforms, so gl_depth_begin and gl_depth_end must get the
// same textured value, or the bias would stay set on one of them.
GLint zbias_location(int textured) { return textured ? gl_uni.tex_zbias : gl_uni.untex_zbias; }
void features_changed();
} // namespace

// Null, empty or non-numeric text keeps 0.02. Numbers are held to 0 to 0.5: "0.7" gives 0.5 and
// "-1" gives 0. The negated comparison also sends NaN to 0, which a plain t < 0 would let through.
float gl_depth_tolerance_from(const char *text) {
    float t = 0.02f;
    if (text && *text) {
        char *end = nullptr;
        const float v = std::strtof(text, &end);
        if (end != text)
            t = v;
    }
    if (!(t >= 0.0f))
        t = 0.0f;
    return std::min(t, 0.5f);
}

// The environment is read on the first call and the result kept for the process, so changing the
// variable later has no effect.
float gl_depth_near() {
    static const float near = [] {
        const char *e = env_raw("PSX_PGXP_DEPTH_NEAR");
        if (e && *e) {
            char *end = nullptr;
            const float v = std::strtof(e, &end);
            if (end != e)
                return v;
        }
        return 1024.0f;
    }();
    return near;
}

// Besides storing the switch, this drops the per-vertex state gathered under the old setting and
// schedules a clear, so the first tested primitive does not meet old depths. features_changed
// comes last because it reads the new setting.
void gl_set_pgxp_depth(int on) {
    GlRendererState &g = gl_renderer_state;
    gl_named_op("set_pgxp_depth");
    depth_defaults();
    g.depth_clear_pending = 1;
    g.depth_clear_reason = 0;
    g.precise_on = 0;
    g.depth_on = 0;
    g.vertex_w_on = 0;
    gl_settings.pgxp_depth = on ? 1 : 0;
    features_changed();
}

int gl_pgxp_flag_get() { return gl_settings.pgxp_depth; }

void gl_set_pgxp_depth_threshold(float threshold) {
    gl_named_op("set_pgxp_depth_threshold");
    depth_defaults();
    gl_settings.depth_threshold = threshold;
}

// out needs room for all five counters, indexed by clear reason. This file uses 0 for defaults and
// switching, 3 for a jump in depth and 4 for a new frame.
void gl_pgxp_depth_clear_reasons(uint64_t out[5]) {
    gl_named_op("pgxp_depth_clear_reasons");
    std::memcpy(out, gl_renderer_state.depth_clears, sizeof gl_renderer_state.depth_clears);
}

// Only notes the request; gl_depth_primitive carries it out at the next depth-tested primitive.
// Several requests before that merge into one clear, counted under the last reason given.
void gl_depth_request_clear(int reason) {
    GlRendererState &g = gl_renderer_state;
    depth_defaults();
    g.depth_clear_pending = 1;
    g.depth_clear_reason = std::clamp(reason, 0, 4);
}

// Answers 1 only for an opaque (semi below 0), precise triangle whose three depths all reach the
// near limit. With the default 1024, depths 3000, 2000 and 900 give 0, so one close vertex is
// enough to leave the whole triangle untested.
int gl_depth_mode_for(int semi, int precise) {
    const GlRendererState &g = gl_renderer_state;
    if (!gl_settings.pgxp_depth || semi >= 0 || !precise || !g.depth_on)
        return 0;
    return std::min({g.z[0], g.z[1], g.z[2]}) >= gl_depth_near() ? 1 : 0;
}

// Mode 0 does nothing, mode 1 tests a batch and mode 2 overwrites depth for a clear. Mode 1 draws
// the vertices itself for the depth pass, so program and vertex data must be in place before the
// call; the caller's colour draw follows, then gl_depth_end with the same arguments.
void gl_depth_begin(int mode, int textured, int vertex_count) {
    if (mode == 0)
        return;
    glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    GlRendererState &g = gl_renderer_state;
    depth_defaults();
    if (g.depth_tolerance < 0.0f)
        g.depth_tolerance = gl_depth_tolerance_from(env_raw("PSX_PGXP_DEPTH_TOL"));
    // The batch's true depths first, nearest kept, wherever it covers (also
    // where the mask bit keeps its colour out, as the console's sorting
    // would still have it in front); then the colour pass, pulled nearer by
    // the tolerance, shows a primitive only where it is the nearest surface,
    // whether what hides it was drawn before or in this batch.
    gl_fn.glUniform1f(zbias_location(textured), 0.0f);
    // Read back so that both can be restored for the colour pass exactly as the batch had them.
    const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    if (textured)
        gl_fn.glUniform1i(gl_uni.tex_semipass, 0);
    glDrawArrays(GL_TRIANGLES, 0, vertex_count);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (stencil)
        glEnable(GL_STENCIL_TEST);
    if (blend)
        glEnable(GL_BLEND);
    // The colour pass only tests. Were it to write, the pulled depths would replace the true ones
    // and later surfaces would be compared with values that are too near.
    glDepthMask(GL_FALSE);
    gl_fn.glUniform1f(zbias_location(textured), g.depth_tolerance);
}

void gl_depth_end(int mode, int textured, int vertex_count) {
    (void)vertex_count;
    if (mode == 0)
        return;
    // The bias goes back to 0 while the same program is still in use, as glUniform1f acts on the
    // current program.
    if (mode == 1)
        gl_fn.glUniform1f(zbias_location(textured), 0.0f);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    if (mode == 2)
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void gl_depth_clear() {
    GlRendererState &g = gl_renderer_state;
    depth_defaults();
    // Triangles already queued belong to the old scene and have to be drawn against the old depths
    // before those are wiped.
    gl_flush_batches(SITE_DEPTH_CLEAR);
    // One rectangle of far vertices, wider than the draw area; the flush
    // scissors it to exactly the draw area.
    GlUntexturedBatch &b = g.untex;
    b.prim = GL_TRIANGLES;
    b.semi = -1;
    b.set_mask = g.set_mask;
    // Mode 2 makes gl_depth_begin turn colour off and write depth with GL_ALWAYS, so the rectangle
    // replaces stored depths without touching the picture.
    b.depth_mode = 2;
    b.wide_tag = 0;
    b.bloom = 0;
    // draw_x2 and draw_y2 are inclusive, hence the + 1. A draw area of 0 to 319 by 0 to 239 gives
    // x from -1024 to 1344 and y from 0 to 240.
    const float x0 = float(g.draw_x1 - 1024), x1 = float(g.draw_x2 + 1 + 1024);
    const float y0 = float(g.draw_y1), y1 = float(g.draw_y2 + 1);
    const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x0, y1}, {x1, y1}};
    // Slots 0 and 1 are the rectangle's two triangles, which holds only when the batch starts
    // empty; the flush above comes first for that reason too.
    gl_exact_put_none(GL_EXACT_UNTEXTURED, 0);
    gl_exact_put_none(GL_EXACT_UNTEXTURED, 1);
    for (const auto &c : corners) {
        float *v = b.verts + size_t(b.count) * GL_UNTEX_FLOATS;
        std::memset(v, 0, sizeof(float) * GL_UNTEX_FLOATS);
        v[0] = c[0];
        v[1] = c[1];
        v[5] = -1.0f;
        b.count++;
    }
    gl_flush_untextured_batch();
    g.depth_drawn = 0;
    g.depth_clears[std::clamp(g.depth_clear_reason, 0, 4)]++;
    g.depth_clears_total++;
    gl_tri_log_text("C\n");
}

// Call it before the primitive's own vertices are queued, because a clear flushes the batches. A
// mean depth at least one threshold beyond the previous one is taken as a new scene: after 5000,
// with the default 4096, a mean of 9200 passes 9096 and asks for a clear, which is done in this
// same call. A threshold of 0 or less turns the check off.
void gl_depth_primitive() {
    GlRendererState &g = gl_renderer_state;
    depth_defaults();
    const float mean = (g.z[0] + g.z[1] + g.z[2]) * 0.33333334f;
    const float threshold = gl_settings.depth_threshold;
    if (g.depth_prev_seen && threshold > 0.0f && mean >= g.depth_prev_mean + threshold)
        gl_depth_request_clear(3);
    g.depth_prev_mean = mean;
    if (g.depth_clear_pending) {
        g.depth_clear_pending = 0;
        gl_depth_clear();
    }
    g.depth_tested++;
    g.depth_prims_frame++;
    g.depth_prev_seen = 1;
    g.depth_drawn = 1;
}

void gl_depth_frame_start() {
    GlRendererState &g = gl_renderer_state;
    gl_tri_log_flush();
    // A frame without tested primitives requests nothing, so its depth buffer stays as it is.
    if (g.depth_prims_frame) {
        g.depth_prims_frame = 0;
        gl_depth_request_clear(4);
    }
}

namespace {
// Hides three flag bits in the lowest mantissa bits of a depth above 65535. For 70000 the sum is
// 70002, where those bits are worth less than 0.0625 together, so little precision is lost.
// Clearing them can lower the value, but the added 2 keeps the result at 65537 or more.
float packed_depth(float sz, uint32_t flags) {
    uint32_t bits;
    const float v = sz + 2.0f;
    std::memcpy(&bits, &v, 4);
    bits = (bits & ~7u) | flags;
    float out;
    std::memcpy(&out, &bits, 4);
    return out;
}
} // namespace

// Packs several values into one float. Up to 65535 the code is an integer: mask in bit 0, rounded
// depth in bits 1 to 16, perspective in bit 17 and dither in bit 18. Mask 1, dither, perspective
// and depth 1000 give 1 + 262144 + 2 * (1000 + 65536) = 395217. The largest, 524287, is still
// exact in a float. Deeper values use packed_depth, marked by the minus sign.
float gl_depth_code_untextured(int mask, int dither, int has_depth, float sz, int perspective) {
    perspective = perspective ? 1 : 0;
    if (has_depth && sz > 65535.0f)
        return -packed_depth(sz, uint32_t(mask & 1) | uint32_t(perspective << 1) | uint32_t(dither ? 4 : 0));
    float code = float(mask & 1) + (dither ? 262144.0f : 0.0f);
    if (has_depth && sz > 0.0f)
        code += 2.0f * (std::floor(sz + 0.5f) + (perspective ? 65536.0f : 0.0f));
    return code;
}

// The signs are the reverse of the untextured code: 1 means no depth, negative an ordinary depth
// and 65537 or more a packed one. Depth 1000 with perspective gives -66536. The floor of 1 keeps a
// tiny depth such as 0.3 from becoming zero, which would lose the sign.
float gl_depth_code_textured(int has_depth, float sz, int perspective) {
    if (!has_depth || !(sz > 0.0f))
        return 1.0f;
    if (sz > 65535.0f)
        return packed_depth(sz, perspective ? 2u : 0u);
    return -(std::max(std::floor(sz + 0.5f), 1.0f) + (perspective ? 65536.0f : 0.0f));
}

// ---- the other precision render features ----

namespace {
// Kept outside the renderer record: they outlive a lost context like the
// depth switch, and the emulation thread reads the derived flag.
int seam_mode = 0, colour_perspective = 0;
// Set by the post effects, read by the draw path on the render thread.
std::atomic<int> bloom_tagging{0};
// Derived from the four switches by features_changed, which has to run after any of them changes.
// Relaxed order is enough because the flag stands alone and announces no other data.
std::atomic<int> render_features{0};
std::atomic<uint64_t> seam_tris{0};

void features_changed() {
    // Bloom tagging knows 3D primitives by the depths handed over with them.
    render_features.store(gl_settings.pgxp_depth || seam_mode || colour_perspective ||
                                  bloom_tagging.load(std::memory_order_relaxed)
                              ? 1
                              : 0,
                          std::memory_order_relaxed);
}

struct TriLog {
    bool read = false;
    std::string path, on_path;
    FILE *file = nullptr;
} tri_log;

// The log is open exactly while its ".on" file exists.
FILE *tri_log_file() {
    TriLog &t = tri_log;
    if (!t.read) {
        t.read = true;
        if (const char *p = env_raw("PSX_PGXP_TRI_LOG"); p && *p) {
            // The cut to 399 characters comes before ".on" is added, so both names share the same
            // stem.
            t.path.assign(p, std::min<size_t>(std::strlen(p), 399));
            t.on_path = t.path + ".on";
        }
    }
    if (t.path.empty())
        return nullptr;
    // Checked on each call, so logging can be switched while the program runs. Append mode keeps
    // earlier output when the log is reopened.
    const bool on = access(t.on_path.c_str(), F_OK) == 0;
    if (on && !t.file)
        t.file = std::fopen(t.path.c_str(), "a");
    else if (!on && t.file) {
        std::fclose(t.file);
        t.file = nullptr;
    }
    return t.file;
}
} // namespace

void gl_set_pgxp_seam(int mode) {
    gl_named_op("set_pgxp_seam");
    seam_mode = std::clamp(mode, 0, 2);
    features_changed();
}

int gl_pgxp_seam_get() { return seam_mode; }

void gl_set_pgxp_color_perspective(int on) {
    gl_named_op("set_pgxp_color_perspective");
    colour_perspective = on ? 1 : 0;
    features_changed();
}

int gl_pgxp_color_perspective_get() { return colour_perspective; }

void gl_set_bloom_tagging(int on) {
    bloom_tagging.store(on ? 1 : 0, std::memory_order_relaxed);
    features_changed();
}

int gl_bloom_tagging() { return bloom_tagging.load(std::memory_order_relaxed); }

int gl_precise_vertices_wanted() { return render_features.load(std::memory_order_relaxed); }

// Like the tolerance parser, but without an upper limit. Zero, negative and NaN all give 0, for
// which gl_seam_widen does nothing.
float gl_seam_px_from(const char *text) {
    float v = 1.0f;
    if (text && *text) {
        char *end = nullptr;
        const float f = std::strtof(text, &end);
        if (end != text)
            v = f;
    }
    return v > 0.0f ? v : 0.0f;
}

// The width is in unscaled coordinates. Mode 1 keeps it constant in output pixels, so 1 pixel at
// scale 4 is 0.25; mode 2 uses 0.5 at any scale above 1.
float gl_seam_width(int mode, int internal_scale) {
    static const float px = gl_seam_px_from(env_raw("PSX_PGXP_SEAM_PX"));
    if (internal_scale <= 1)
        return 0.0f;
    if (mode == 1)
        return px / float(internal_scale);
    return mode == 2 ? 0.5f : 0.0f;
}

// Moves each edge outward by d and puts the corners where the moved edges meet. x, y and sz are
// changed in place, and bary row i gives moved vertex i in terms of the old triangle, for
// gl_seam_mix to carry other attributes over. On a 0 return none of the arrays has been touched.
int gl_seam_widen(float x[3], float y[3], float sz[3], float d, float bary[3][3]) {
    if (!(d > 0.0f))
        return 0;
    const double x0 = x[0], y0 = y[0];
    const double area2 = (double(x[1]) - x0) * (double(y[2]) - y0) - (double(x[2]) - x0) * (double(y[1]) - y0);
    if (std::fabs(area2) < 0.0001)
        return 0;
    // The sign of the area makes the normals point outward for either winding. In (0,0), (4,0),
    // (0,4) the area term is +16 and the first edge gets the normal (0,-1), away from the third
    // vertex.
    const double s = area2 > 0 ? 1.0 : -1.0;
    double nx[3], ny[3];
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const double dx = double(x[j]) - x[i], dy = double(y[j]) - y[i];
        const double len = std::sqrt(dx * dx + dy * dy);
        if (len < 0.00001)
            return 0;
        nx[i] = s * dy / len;
        ny[i] = -s * dx / len;
    }
    double mx[3], my[3];
    for (int i = 0; i < 3; i++) {
        const int e = (i + 2) % 3; // the edge ending at vertex i, then the one leaving it
        const double ax = nx[e], ay = ny[e], bx = nx[i], by = ny[i];
        // Dividing the summed normals by k puts the corner at distance d from both edges; at a
        // right angle k is 1 and the vertex moves d along each normal. For corners under about 41
        // degrees k drops below 0.25 and the point would shoot far out, so the move is limited to
        // 2 * d.
        const double k = 1.0 + ax * bx + ay * by;
        double vx = ax + bx, vy = ay + by;
        if (k < 0.25) {
            const double len = std::sqrt(vx * vx + vy * vy);
            if (len > 0.000001) {
                vx *= 2.0 / len;
                vy *= 2.0 / len;
            }
        } else {
            vx /= k;
            vy /= k;
        }
        mx[i] = double(x[i]) + d * vx;
        my[i] = double(y[i]) + d * vy;
    }
    // Barycentric coordinates of each moved vertex in the unwidened triangle.
    for (int i = 0; i < 3; i++) {
        // Moved vertices lie outside the old triangle, so weights can be negative or above 1. With
        // the triangle above and d = 0.5, vertex 0 goes to (-0.5,-0.5) and gets 1.25, -0.125,
        // -0.125.
        const double b1 = ((mx[i] - x0) * (double(y[2]) - y0) - (double(x[2]) - x0) * (my[i] - y0)) / area2;
        const double b2 = ((double(x[1]) - x0) * (my[i] - y0) - (mx[i] - x0) * (double(y[1]) - y0)) / area2;
        bary[i][0] = float(1.0 - b1 - b2);
        bary[i][1] = float(b1);
        bary[i][2] = float(b2);
    }
    const bool far = sz[0] > 65535.0f || sz[1] > 65535.0f || sz[2] > 65535.0f;
    // A triangle whose depths all fit in 65535 stays within it, so widening does not push it into
    // the packed depth codes.
    const double top = far ? 2147483648.0 : 65535.0;
    float nz[3];
    // The reciprocal of depth is what varies linearly across the screen, so that is extrapolated.
    // Depths 1000, 2000, 2000 with the weights above give 0.001125, thus about 889. A sum near or
    // below zero has no usable depth, and the vertex keeps its own.
    for (int i = 0; i < 3; i++) {
        double sum = 0;
        for (int k = 0; k < 3; k++)
            sum += double(bary[i][k]) / double(sz[k]);
        nz[i] = sum > 1e-9 ? float(std::clamp(1.0 / sum, 1.0, top)) : sz[i];
    }
    for (int i = 0; i < 3; i++) {
        x[i] = float(mx[i]);
        y[i] = float(my[i]);
        sz[i] = nz[i];
    }
    seam_tris.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// With weights this is a weighted mean, perspective correct when they are reciprocal depths;
// without them, or when their sum vanishes, it is plain linear mixing. Values 100, 20, 20 at 1.25,
// -0.125, -0.125 give 120, so a caller with a limited range must clamp the result.
float gl_seam_mix(const float b[3], const float v[3], const float *weights) {
    if (weights) {
        double num = 0, den = 0;
        for (int k = 0; k < 3; k++) {
            num += double(b[k]) * v[k] * weights[k];
            den += double(b[k]) * weights[k];
        }
        if (den > 1e-12)
            return float(num / den);
    }
    return b[0] * v[0] + b[1] * v[1] + b[2] * v[2];
}

void gl_tri_log_triangle(char kind, int depth_mode, int semi, int precise_depth, const float x[3], const float y[3],
                         const float sz[3]) {
    FILE *f = tri_log_file();
    if (!f)
        return;
    const GlRendererState &g = gl_renderer_state;
    std::fprintf(f, "%c %d %d %d", kind, depth_mode, semi, precise_depth);
    for (int i = 0; i < 3; i++)
        std::fprintf(f, " %.3f %.3f %.1f", double(x[i]), double(y[i]), precise_depth ? double(sz[i]) : 0.0);
    std::fprintf(f, " area %d %d %d %d\n", g.draw_x1, g.draw_y1, g.draw_x2, g.draw_y2);
}

void gl_tri_log_text(const char *text) {
    // Quick way out once the environment is known to name no log. Before the first read the path
    // is empty too, hence the test of read.
    if (tri_log.read && tri_log.path.empty())
        return;
    if (FILE *f = tri_log_file())
        std::fputs(text, f);
}

void gl_tri_log_flush() {
    if (tri_log.file)
        std::fflush(tri_log.file);
}

// Resetting read as well makes the next log call look at the environment again, and closing first
// keeps the file handle from being lost.
void gl_tri_log_forget() {
    if (tri_log.file)
        std::fclose(tri_log.file);
    tri_log = TriLog{};
}

void gl_pgxp_render_stats(GlPgxpRenderStats *out) {
    gl_named_op("pgxp_render_stats");
    const GlRendererState &g = gl_renderer_state;
    out->depth_buffer = gl_settings.pgxp_depth;
    out->depth_tris = g.depth_tested;
    out->depth_clears = g.depth_clears_total;
    out->seam_tris = seam_tris.load(std::memory_order_relaxed);
}
