#include "present/gl_compose.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/globals.h"
#include "core/machine/cpu_context.h"
#include "gl/gl_context.h"
#include "gl/gl_hires.h"
#include "gl/gl_present_wide.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "gl/gl_timer.h"
#include "gte/widescreen/ws.h"
#include "present/gl_blend.h"
#include "present/gl_entry.h"
#include "present/gl_postfx.h"
#include "present/gl_present_thread.h"
#include "present/gl_program.h"
#include "present/pacing.h"
#include "present/present_ring.h"
#include "present/present_thread.h"
#include "present/telemetry.h"
#include "base/env_switch.h"

int (*gl_present_osd_state_hook)() = nullptr;
int (*gl_present_refresh_matched_hook)() = nullptr;
int gl_present_interpolation_on = 0;
void (*gl_present_finish_hook)() = nullptr;

namespace {

const char kPresentFragment[] = R"(
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform int u_sharp;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_chroma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform float u_gamma;
uniform vec4 u_clamp_rect;
uniform int u_expand;
in vec2 v_uv;
out vec4 o;

// Samples stay inside the source rectangle less half a texel, so filtered
// taps never reach what lies beside it.
vec2 box(vec2 uv) { return clamp(uv, min(u_clamp_rect.xy, u_clamp_rect.zw), max(u_clamp_rect.xy, u_clamp_rect.zw)); }

vec3 fetch(vec2 uv) {
#if MODE == 1
    {
        vec2 scale = max(u_sharp_scale, vec2(1.0));
        vec2 t = uv * u_tex_size;
        vec2 cd = fract(t) - 0.5;
        vec2 band = 0.5 - 0.5 / scale;
        vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
        return texture(u_tex, box((floor(t) + f) / u_tex_size)).rgb;
    }
#elif MODE == 2
    {
        vec2 t = uv * u_tex_size - 0.5;
        vec2 tc = floor(t) + 0.5;
        vec2 f = t - floor(t);
        vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
        vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
        vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
        vec2 w3 = f * f * (-0.5 + 0.5 * f);
        vec2 w12 = w1 + w2;
        vec2 t0 = (tc - 1.0) / u_tex_size, t3 = (tc + 2.0) / u_tex_size;
        vec2 t12 = (tc + w2 / w12) / u_tex_size;
        vec3 c = vec3(0.0);
        c += texture(u_tex, box(vec2(t0.x, t0.y))).rgb * w0.x * w0.y;
        c += texture(u_tex, box(vec2(t12.x, t0.y))).rgb * w12.x * w0.y;
        c += texture(u_tex, box(vec2(t3.x, t0.y))).rgb * w3.x * w0.y;
        c += texture(u_tex, box(vec2(t0.x, t12.y))).rgb * w0.x * w12.y;
        c += texture(u_tex, box(vec2(t12.x, t12.y))).rgb * w12.x * w12.y;
        c += texture(u_tex, box(vec2(t3.x, t12.y))).rgb * w3.x * w12.y;
        c += texture(u_tex, box(vec2(t0.x, t3.y))).rgb * w0.x * w3.y;
        c += texture(u_tex, box(vec2(t12.x, t3.y))).rgb * w12.x * w3.y;
        c += texture(u_tex, box(vec2(t3.x, t3.y))).rgb * w3.x * w3.y;
        return c;
    }
#elif MODE == 3
    {
        vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
        ivec2 n = ivec2(clamp(ceil(fp * 0.5), vec2(1.0), vec2(8.0)));
        vec2 stp = fp / vec2(n);
        vec2 t = uv * u_tex_size;
        vec3 c = vec3(0.0);
        for (int j = 0; j < n.y; j++)
            for (int i = 0; i < n.x; i++) {
                vec2 p = t - 0.5 * fp + (vec2(i, j) + 0.5) * stp;
                c += texture(u_tex, box(p / u_tex_size)).rgb;
            }
        return c / float(n.x * n.y);
    }
#else
    return texture(u_tex, box(uv)).rgb;
#endif
}

void main() {
    vec3 c = fetch(v_uv);
    if (u_expand != 0) {
        // 5-bit channels held as k * 8 (blending can leave values between
        // the steps; the read-back truncates them the same way) shown as the
        // display shows them: k << 3 | k >> 2.
        vec3 k = floor(floor(c * 255.0 + 0.5) / 8.0);
        c = min((k * 8.0 + floor(k / 4.0)) / 255.0, vec3(1.0));
    }
#if CHROMA
    if (u_chroma != 0) {
        vec2 px = 1.0 / vec2(textureSize(u_tex, 0));
        float y = dot(c, vec3(0.299, 0.587, 0.114));
        float cb = 0.0, cr = 0.0;
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                vec3 s = texture(u_tex, box(v_uv + vec2(i, j) * px)).rgb;
                float w = float((2 - abs(i)) * (2 - abs(j)));
                float sy = dot(s, vec3(0.299, 0.587, 0.114));
                cb += w * (s.b - sy) / 1.772;
                cr += w * (s.r - sy) / 1.402;
            }
        cb /= 16.0;
        cr /= 16.0;
        c = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
    }
#endif
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float p = fract(v_uv.y * u_scanline_lines);
            float beam = sin(3.14159265 * p);
            c *= 1.0 - u_scanline_strength * gate * (1.0 - beam);
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) c = pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));
    o = vec4(c, 1.0);
}
)";

struct Locations {
    GLint tex, uv_rect, sharp, tex_size, sharp_scale, chroma, scanline, strength, lines, sl_scale, gamma;
    GLint clamp_rect, expand;
};

// The present program is built in variants, one per filter mode and
// chroma switch, so a software rasteriser runs only the code it needs.
struct Variant {
    GLuint program = 0;
    Locations loc{};
};

struct ComposeState {
    GLuint program = 0;  // the variant in use
    Locations loc{};
    Variant variant[4][2];
    PresentSurface surface;
    void (*window_size)(int *, int *) = nullptr;
    int aspect_num = 4, aspect_den = 3;
    int scanlines = 0;
    float scanline_strength = 0.5f;
    GLuint bezel = 0;
    int expand5 = 0;       // the surface holds 5-bit channels as k * 8
    int expand_draw = 0;   // this draw samples the surface
    int last_kind = -1;
    int last_x = 0, last_y = 0, last_w = 0, last_h = 0;
    int countdown = 0;
    uint64_t presents = 0, skipped = 0;
    uint64_t tiles[32] = {};
    GLuint probe_fbo = 0;  // the source a kind-0 probe samples
    int probe_scale = 1;
    // The post-load probe's counters since its last read: presents skipped
    // as unchanged, presents drawn, and VRAM tiles newly marked dirty.
    uint64_t probe_skips = 0, probe_presents = 0, probe_dirty = 0;
};
ComposeState cmp;

void default_window_size(int *w, int *h) {
    *w = *h = 0;
    if (!gl_main_context) return;
    SDL_Window *win = gl_context_window(gl_main_context);
    if (win) SDL_GL_GetDrawableSize(win, w, h);
}

void bind_window_framebuffer() { gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0); }

// Clips an inclusive rectangle to VRAM tiles; false when empty.
bool tile_span(int x0, int y0, int x1, int y1, int *tx0, int *ty0, int *tx1, int *ty1) {
    if (x1 < x0 || y1 < y0) return false;
    x0 = std::clamp(x0, 0, 1023);
    x1 = std::clamp(x1, 0, 1023);
    y0 = std::clamp(y0, 0, 511);
    y1 = std::clamp(y1, 0, 511);
    *tx0 = x0 >> 4;
    *tx1 = x1 >> 4;
    *ty0 = y0 >> 4;
    *ty1 = y1 >> 4;
    return true;
}
uint64_t tile_mask(int tx0, int tx1) {
    uint64_t hi = tx1 >= 63 ? ~0ull : ((1ull << (tx1 + 1)) - 1);
    uint64_t lo = (1ull << tx0) - 1;
    return hi & ~lo;
}

void finish_present() {
    if (gl_present_finish_hook) {
        gl_present_finish_hook();
        return;
    }
    gl_present_swap();
}

// The present statistics around a composition. The widescreen packet
// counters are latched per guest frame on the main thread (the render
// thread replays frames the guest has already left).
void stats_open() {
    if (!gl_render_thread_is_current()) ws_counters_latch();
    gl_present_stats_begin();
}
void stats_close(int kind) { gl_present_stats_end(kind); }

void count_present() {
    cmp.presents++;
    cmp.probe_presents++;
}

void count_skip() {
    cmp.skipped++;
    cmp.probe_skips++;
}

}  // namespace

void gl_present_set_surface(const PresentSurface &surface) { cmp.surface = surface; }
int gl_present_surface_scale() { return cmp.surface.scale; }
void gl_present_finish() { finish_present(); }

namespace {

// The present-gap histogram (PSX_PRESENT_TIMING starting with "1"): whole
// milliseconds between consecutive swaps, the last bucket 63 ms and more.
struct GapHistogram {
    int measured = -1;  // -1 not read yet
    uint64_t buckets[64] = {};
    uint64_t last = 0;
    bool have_last = false;
};
GapHistogram gaps;

bool gaps_on() {
    if (gaps.measured < 0) {
        gaps.measured = env_switch_on_now("PSX_PRESENT_TIMING", EnvSwitch::FirstIs1) ? 1 : 0;
    }
    return gaps.measured == 1;
}

void note_gap(uint64_t now) {
    if (!gaps_on()) return;
    const uint64_t f = present_clock().frequency;
    if (gaps.have_last && f && now >= gaps.last) {
        const uint64_t ms = (now - gaps.last) * 1000 / f;
        gaps.buckets[std::min<uint64_t>(ms, 63)]++;
    }
    gaps.last = now;
    gaps.have_last = true;
}

}  // namespace

void gl_present_swap() {
    const PresentClock &clk = present_clock();
    const uint64_t t0 = clk.now();
    if (gl_present_thread_active()) {
        gl_present_thread_handoff();
    } else {
        if (gl_main_context) gl_context_swap(gl_main_context);
        present_timing_mark(true);
    }
    const uint64_t t1 = clk.now();
    note_gap(t1);
    present_timing_add_swap(t1 > t0 ? t1 - t0 : 0, gl_render_thread_is_current() != 0);
}

int gl_present_gap_json(char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    size_t n = 0;
    auto put = [&](const char *fmt, auto... args) {
        if (n >= size) return;
        int k;
        if constexpr (sizeof...(args) == 0)
            k = std::snprintf(buffer + n, size - n, "%s", fmt);
        else
            k = std::snprintf(buffer + n, size - n, fmt, args...);
        if (k > 0) n = std::min(size - 1, n + size_t(k));
    };
    put("\"measured\":%d,\"gap_ms\":[", gaps_on() ? 1 : 0);
    for (int i = 0; i < 64; i++) put("%s%llu", i ? "," : "", (unsigned long long)gaps.buckets[i]);
    put("]");
    return int(n);
}

void gl_present_gap_reset() { gaps = GapHistogram{}; }
void gl_present_set_window_size_source(void (*fn)(int *, int *)) { cmp.window_size = fn; }
void gl_present_window_size(int *w, int *h) { (cmp.window_size ? cmp.window_size : default_window_size)(w, h); }

void gl_present_set_display_aspect(int num, int den) {
    if (num > 0 && den > 0) {
        cmp.aspect_num = num;
        cmp.aspect_den = den;
    }
}
void gl_present_display_aspect(int *num, int *den) {
    *num = cmp.aspect_num;
    *den = cmp.aspect_den;
}
void gl_present_set_scanlines(int on, float strength) {
    cmp.scanlines = on ? 1 : 0;
    cmp.scanline_strength = std::clamp(strength, 0.0f, 1.0f);
}
void gl_present_set_bezel(GLuint texture) { cmp.bezel = texture; }
void gl_present_set_expand5(int on) { cmp.expand5 = on ? 1 : 0; }
int gl_present_expand5() { return cmp.expand5; }
int gl_present_scanlines(float *strength) {
    if (strength) *strength = cmp.scanline_strength;
    return cmp.scanlines;
}

PresentViewport gl_present_viewport(int ww, int wh, bool letterbox_4_3, int a, int b) {
    if (letterbox_4_3) {
        a = 4;
        b = 3;
    }
    if (a <= 0 || b <= 0) {
        a = 4;
        b = 3;
    }
    PresentViewport v;
    v.w = ww;
    v.h = int(int64_t(ww) * b / a);
    if (v.h > wh) {
        v.h = wh;
        v.w = int(int64_t(wh) * a / b);
    }
    v.x = (ww - v.w) / 2;
    v.y = (wh - v.h) / 2;
    return v;
}

void gl_tiles_mark(int x0, int y0, int x1, int y1, int set) {
    int tx0, ty0, tx1, ty1;
    if (!tile_span(x0, y0, x1, y1, &tx0, &ty0, &tx1, &ty1)) return;
    uint64_t m = tile_mask(tx0, tx1);
    for (int r = ty0; r <= ty1; r++) {
        if (set) cmp.probe_dirty += uint64_t(__builtin_popcountll(m & ~cmp.tiles[r]));
        cmp.tiles[r] = set ? (cmp.tiles[r] | m) : (cmp.tiles[r] & ~m);
    }
}

int gl_tiles_any(int x0, int y0, int x1, int y1) {
    int tx0, ty0, tx1, ty1;
    if (!tile_span(x0, y0, x1, y1, &tx0, &ty0, &tx1, &ty1)) return 0;
    uint64_t m = tile_mask(tx0, tx1);
    for (int r = ty0; r <= ty1; r++)
        if (cmp.tiles[r] & m) return 1;
    return 0;
}

namespace {

bool build_variant(int mode, int chroma) {
    Variant &v = cmp.variant[mode][chroma];
    if (v.program) return true;
    std::string src = "#version 330\n#define MODE " + std::to_string(mode) + "\n#define CHROMA " +
                      std::to_string(chroma) + "\n" + kPresentFragment;
    std::string err;
    v.program = present_gl_program(kPresentFullscreenVertex, src.c_str(), &err);
    if (!v.program) {
        fprintf(stderr, "quorvanix: present program did not build: %s\n", err.c_str());
        return false;
    }
    GLuint p = v.program;
    v.loc = Locations{gl_fn.glGetUniformLocation(p, "u_tex"),        gl_fn.glGetUniformLocation(p, "u_uv_rect"),
                      gl_fn.glGetUniformLocation(p, "u_sharp"),      gl_fn.glGetUniformLocation(p, "u_tex_size"),
                      gl_fn.glGetUniformLocation(p, "u_sharp_scale"), gl_fn.glGetUniformLocation(p, "u_chroma"),
                      gl_fn.glGetUniformLocation(p, "u_scanline"),
                      gl_fn.glGetUniformLocation(p, "u_scanline_strength"),
                      gl_fn.glGetUniformLocation(p, "u_scanline_lines"),
                      gl_fn.glGetUniformLocation(p, "u_scanline_scale"), gl_fn.glGetUniformLocation(p, "u_gamma"),
                      gl_fn.glGetUniformLocation(p, "u_clamp_rect"), gl_fn.glGetUniformLocation(p, "u_expand")};
    return true;
}

// Makes the variant current (program in use and its locations).
bool use_variant(int mode, int chroma) {
    mode = (mode >= 1 && mode <= 3) ? mode : 0;
    chroma = chroma ? 1 : 0;
    if (!build_variant(mode, chroma)) return false;
    cmp.program = cmp.variant[mode][chroma].program;
    cmp.loc = cmp.variant[mode][chroma].loc;
    gl_fn.glUseProgram(cmp.program);
    return true;
}

}  // namespace

int gl_present_init() {
    // The render thread's statistics name the present thread's too.
    gl_set_present_thread_stats_source(gl_present_thread_stats_json);
    // Captures in high-resolution window mode fit this window and aspect.
    gl_capture_window_size = gl_present_window_size;
    gl_capture_display_aspect = gl_present_display_aspect;
    if (cmp.variant[0][0].program) return 1;
    return use_variant(0, 0) ? 1 : 0;
}

void gl_present_forget() {
    cmp.program = 0;
    for (auto &row : cmp.variant)
        for (Variant &v : row) v = Variant{};
    cmp.bezel = 0;
    cmp.surface = PresentSurface{};
    cmp.last_kind = -1;
    present_gl_forget_vao();
    gl_postfx_forget();
    gl_blend_forget();
    gl_present_entry_forget();
}

void gl_present_invalidate() {
    cmp.countdown = 8;
    cmp.last_kind = -1;
}

void gl_invalidate_present_after_load() {
    gl_present_invalidate();
    // The probe counts presents of the loaded machine only.
    cmp.probe_skips = cmp.probe_presents = cmp.probe_dirty = 0;
    gl_blend_reset();
    gl_present_drop_held();
}

void gl_present_blit_expand(int on) { cmp.expand_draw = on ? 1 : 0; }

void gl_present_draw_bezel(int ww, int wh) {
    if (!cmp.bezel || ww <= 0 || wh <= 0) return;
    // The bezel fills the window behind the letterboxed picture.
    bind_window_framebuffer();
    glViewport(0, 0, ww, wh);
    if (!use_variant(0, 0)) return;
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, cmp.bezel);
    gl_fn.glUniform1i(cmp.loc.tex, 0);
    gl_fn.glUniform1i(cmp.loc.sharp, 0);
    gl_fn.glUniform1i(cmp.loc.chroma, 0);
    gl_fn.glUniform1f(cmp.loc.gamma, 1.0f);
    gl_fn.glUniform1i(cmp.loc.scanline, 0);
    gl_fn.glUniform4f(cmp.loc.uv_rect, 0, 0, 1, 1);
    gl_fn.glUniform4f(cmp.loc.clamp_rect, 0, 0, 1, 1);
    gl_fn.glUniform1i(cmp.loc.expand, 0);
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}

void gl_present_note_present(int kind) {
    count_present();
    if (cmp.countdown > 0) cmp.countdown--;
    cmp.last_kind = kind;
}

void gl_present_note_repeat() { count_present(); }

PresentComposeStats gl_present_compose_stats() { return {cmp.presents, cmp.skipped, cmp.last_kind, cmp.countdown}; }

float gl_present_texture_extent(float units, int allocated, int level) {
    if (level >= 1 && allocated > level) return units * float(allocated) / float(level);
    return units;
}

void gl_present_sharp_uniforms(int mode, float tex_w, float tex_h, float dest_w, float dest_h) {
    if (mode == 0 || tex_w < 1 || tex_h < 1 || dest_w < 1 || dest_h < 1) mode = 0;
    GLuint before = cmp.program;
    if (!use_variant(mode, 0)) return;
    if (cmp.program != before) {
        // The new variant starts with the settings every present makes.
        gl_fn.glUniform1i(cmp.loc.tex, 0);
        gl_fn.glUniform1f(cmp.loc.gamma, 1.0f);
        gl_fn.glUniform1i(cmp.loc.chroma, 0);
    }
    gl_fn.glUniform1i(cmp.loc.sharp, mode);
    if (mode == 0) return;
    gl_fn.glUniform2f(cmp.loc.tex_size, tex_w, tex_h);
    gl_fn.glUniform2f(cmp.loc.sharp_scale, dest_w / tex_w, dest_h / tex_h);
}

void gl_scanline_uniforms(float lines, float source_h, float dest_h) {
    bool on = cmp.scanlines && lines > 0 && source_h > 0 && dest_h > 0;
    gl_fn.glUniform1i(cmp.loc.scanline, on ? 1 : 0);
    gl_fn.glUniform1f(cmp.loc.strength, cmp.scanline_strength);
    gl_fn.glUniform1f(cmp.loc.lines, on ? lines : 0.0f);
    gl_fn.glUniform1f(cmp.loc.sl_scale, on ? dest_h / source_h : 0.0f);
}

void gl_present_blit(GLuint texture, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                     int vx, int vy, int vw, int vh, int top_down, int gamma, float scale) {
    bool area = scale >= 2 && sw > 0 && sh > 0 && vw > 0 && vh > 0 &&
                ((sw * scale) / float(vw) > 1.25f || (sh * scale) / float(vh) > 1.25f);
    bind_window_framebuffer();
    glViewport(vx, vy, vw, vh);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint filter = (linear || area) ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (!use_variant(area ? 3 : 0, 0)) return;
    gl_fn.glUniform1i(cmp.loc.tex, 0);
    gl_fn.glUniform1f(cmp.loc.gamma, 1.0f);  // every present draws without gamma correction
    (void)gamma;
    gl_fn.glUniform1i(cmp.loc.chroma, 0);
    if (area)
        gl_present_sharp_uniforms(3, scale * tex_w, scale * tex_h, float(vw) / (sw * scale) * (scale * tex_w),
                                  float(vh) / (sh * scale) * (scale * tex_h));
    else
        gl_fn.glUniform1i(cmp.loc.sharp, 0);
    if (top_down) gl_scanline_uniforms(tex_h, sh, float(vh));
    else gl_scanline_uniforms(0, 0, 0);
    // The viewport spans the whole source rectangle, so every source pixel
    // covers the same share of it; samples are clamped half a texel inside.
    float inset = scale >= 2 ? 0.5f / scale : 0.5f;
    float u0 = (sx + inset) / tex_w, u1 = (sx + sw - inset) / tex_w;
    float vt = (sy + inset) / tex_h, vb = (sy + sh - inset) / tex_h;
    float m0 = sx / tex_w, m1 = (sx + sw) / tex_w, mt = sy / tex_h, mb = (sy + sh) / tex_h;
    gl_fn.glUniform1i(cmp.loc.expand, cmp.expand_draw);
    if (top_down) {
        gl_fn.glUniform4f(cmp.loc.uv_rect, m0, mt, m1, mb);
        gl_fn.glUniform4f(cmp.loc.clamp_rect, u0, vt, u1, vb);
    } else {
        gl_fn.glUniform4f(cmp.loc.uv_rect, m0, mb, m1, mt);
        gl_fn.glUniform4f(cmp.loc.clamp_rect, u0, vb, u1, vt);
    }
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}

void gl_present_blit_rect(GLuint texture, float u0, float vt, float u1, float vb, int vx, int vy, int vw, int vh,
                          int sharp_mode, float src_w, float src_h, float lines, int chroma) {
    bind_window_framebuffer();
    glViewport(vx, vy, vw, vh);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (!use_variant(sharp_mode, chroma)) return;
    gl_fn.glUniform1i(cmp.loc.tex, 0);
    gl_fn.glUniform1f(cmp.loc.gamma, 1.0f);
    gl_fn.glUniform1i(cmp.loc.chroma, chroma ? 1 : 0);
    if (chroma) gl_fn.glUniform2f(cmp.loc.tex_size, src_w, src_h);
    if (sharp_mode > 0) {
        gl_fn.glUniform1i(cmp.loc.sharp, sharp_mode);
        gl_fn.glUniform2f(cmp.loc.tex_size, src_w, src_h);
        gl_fn.glUniform2f(cmp.loc.sharp_scale, float(vw) / src_w, float(vh) / src_h);
    } else {
        gl_fn.glUniform1i(cmp.loc.sharp, 0);
    }
    gl_scanline_uniforms(lines, src_h, float(vh));
    // (u0, vt)..(u1, vb) is the clamp box, half a texel inside the picture;
    // the viewport spans the picture itself.
    const float hu = src_w > 0 ? (u1 >= u0 ? 0.5f : -0.5f) / src_w : 0.0f;
    const float hv = src_h > 0 ? (vb >= vt ? 0.5f : -0.5f) / src_h : 0.0f;
    gl_fn.glUniform1i(cmp.loc.expand, 0);
    gl_fn.glUniform4f(cmp.loc.clamp_rect, u0, vt, u1, vb);
    gl_fn.glUniform4f(cmp.loc.uv_rect, u0 - hu, vt - hv, u1 + hu, vb + hv);
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}

namespace {

int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The present record of a drawn present; with the probe switch on it
// carries the GL error, the window's pixel at the viewport centre and, for
// the scaled surface, the surface's pixel at the display centre.
void append_present_record(int kind, int x, int y, int w, int h, int vx, int vy, int vw, int vh) {
    PresentRecord r{};
    r.frame = uint32_t(host_frame_counter);
    r.time_ms = uint32_t(SDL_GetTicks64());
    r.kind = uint8_t(kind);
    r.display[0] = clamp16(x);
    r.display[1] = clamp16(y);
    r.display[2] = clamp16(w);
    r.display[3] = clamp16(h);
    r.view[0] = clamp16(vx);
    r.view[1] = clamp16(vy);
    r.view[2] = clamp16(vw);
    r.view[3] = clamp16(vh);
    if (present_probe_enabled()) {
        r.gl_error = uint16_t(glGetError());
        uint8_t px[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (vw > 0 && vh > 0) {
            // Framebuffer 0 is the window (the present slot while the
            // present thread runs); GL rows count from the bottom, as the
            // viewport's do.
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            glReadPixels(vx + vw / 2, vy + vh / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            std::memcpy(r.rgb, px, 3);
        }
        if (kind == 0 && cmp.probe_fbo && w > 0 && h > 0) {
            const int sc = std::max(cmp.probe_scale, 1);
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, cmp.probe_fbo);
            glReadPixels((x + w / 2) * sc, (y + h / 2) * sc, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
            std::memcpy(r.source_rgb, px, 3);
            r.source_sampled = 1;
            gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    present_record_append(r);
}

}  // namespace

void gl_present_probe(int kind, int x, int y, int w, int h, int vx, int vy, int vw, int vh) {
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    present_geometry_record(2, uint32_t(std::max(cmp.surface.scale, 1)), uint32_t(std::max(w, 0)),
                            uint32_t(std::max(h, 0)), uint32_t(std::max(ww, 0)), uint32_t(std::max(wh, 0)),
                            uint32_t(std::max(vw, 0)), uint32_t(std::max(vh, 0)));
    if ((kind == 0 || kind == 1 || kind == 4) && gl_postfx_any_enabled())
        gl_postfx_run_chain(kind != 4, 1, vx, vy, vw, vh);
    append_present_record(kind, x, y, w, h, vx, vy, vw, vh);
}

void gl_present_compose(int x, int y, int w, int h, int linear, int letterbox_4_3) {
    if (!gl_main_context && !cmp.window_size) return;
    if (!cmp.surface.texture) return;
    int x1 = x + w - 1, y1 = y + h - 1;
    bool osd_changed = gl_present_osd_state_hook && gl_present_osd_state_hook();
    bool refresh = gl_present_refresh_matched_hook && gl_present_refresh_matched_hook();
    if (cmp.countdown <= 0 && cmp.last_kind == 0 && cmp.last_x == x && cmp.last_y == y && cmp.last_w == w && cmp.last_h == h &&
        !gl_tiles_any(x, y, x1, y1) && !osd_changed && !refresh && !gl_present_interpolation_on) {
        count_skip();
        present_gpu_timeline_push(kTimelinePresentSkip, 2, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
        stats_open();
        stats_close(0);
        return;
    }
    stats_open();
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) {
        stats_close(0);
        return;
    }
    PresentViewport v = gl_present_viewport(ww, wh, letterbox_4_3 != 0, cmp.aspect_num, cmp.aspect_den);
    bind_window_framebuffer();
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glViewport(0, 0, ww, wh);
    bool bars = v.x > 0 || v.y > 0 || v.w < ww || v.h < wh;
    if (bars) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (bars) gl_present_draw_bezel(ww, wh);
    // Source columns within the surface (a high-resolution tile starts at
    // its own first column).
    const int sx = x - cmp.surface.origin_x;
    if (const int captured = gl_blend_capture(cmp.surface.framebuffer, sx, y, w, h, linear, letterbox_4_3, 0, x, y,
                                              gl_tiles_any(x, y, x1, y1))) {
        // The blend path presents the cross-faded frames itself; the
        // displayed area is what a held frame shows.
        gl_capture_hold_frame(captured, cmp.surface.framebuffer, std::max(cmp.surface.scale, 1), sx, y, w, h,
                              letterbox_4_3, linear, cmp.expand5);
        gl_blend_cadence_tick();
        stats_close(0);
        gl_tiles_mark(x, y, x1, y1, 0);
        if (cmp.countdown > 0) cmp.countdown--;
        cmp.last_kind = 0;
        cmp.last_x = x;
        cmp.last_y = y;
        cmp.last_w = w;
        cmp.last_h = h;
        return;
    }
    int scale = std::max(cmp.surface.scale, 1);
    float tex_w = gl_present_texture_extent(float(cmp.surface.units_w), cmp.surface.allocated_scale, scale);
    float tex_h = gl_present_texture_extent(512.0f, cmp.surface.allocated_scale, scale);
    cmp.expand_draw = cmp.expand5;
    gl_present_blit(cmp.surface.texture, tex_w, tex_h, float(sx), float(y), float(w), float(h), linear, v.x, v.y, v.w,
                    v.h, 1, 1, float(scale));
    cmp.expand_draw = 0;
    // The mask and depth of the post effects come from the surface shown.
    const int alloc = std::max(cmp.surface.allocated_scale, scale);
    if (gl_postfx_any_enabled())
        gl_postfx_set_mask_source(gl_postfx_depth_stencil_of(cmp.surface.framebuffer), cmp.surface.units_w * alloc,
                                  512 * alloc);
    gl_postfx_set_sources(cmp.surface.framebuffer, sx * scale, y * scale, w * scale, h * scale);
    cmp.probe_fbo = cmp.surface.framebuffer;
    cmp.probe_scale = scale;
    gl_present_probe(0, x, y, w, h, v.x, v.y, v.w, v.h);
    cmp.probe_fbo = 0;
    present_gpu_timeline_push(kTimelinePresent, 2, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
    gl_capture_last_present();
    present_latency_mark(2);
    finish_present();
    present_latency_mark(3);
    count_present();
    stats_close(0);
    gl_tiles_mark(x, y, x1, y1, 0);
    if (cmp.countdown > 0) cmp.countdown--;
    cmp.last_kind = 0;
    cmp.last_x = x;
    cmp.last_y = y;
    cmp.last_w = w;
    cmp.last_h = h;
    gl_coh_record(GL_COH_PRESENT, x, y, x1, y1);
}

int gl_present_compose_wide(int x, int y, int h, int linear) {
    if (!gl_main_context && !cmp.window_size) return 0;
    const GlWidePresentSource &src = gl_wide_present_source();
    GlWidePresentView view;
    if (!src.lookup || !src.lookup(x, &view) || !view.texture || view.wide_width <= 0 || h <= 0) return 0;
    const int wide = view.wide_width;
    if (src.track_rows) src.track_rows(x, std::max(y, 0), std::min(y + h, 512));
    // Native-wide pictures span whole VRAM rows: any write to those rows
    // may show.
    const int row0 = std::clamp(y, 0, 511), row1 = std::clamp(y + h - 1, 0, 511);
    const bool osd_changed = gl_present_osd_state_hook && gl_present_osd_state_hook();
    const bool refresh = gl_present_refresh_matched_hook && gl_present_refresh_matched_hook();
    if (cmp.countdown <= 0 && cmp.last_kind == 1 && cmp.last_x == x && cmp.last_y == y && cmp.last_w == wide && cmp.last_h == h &&
        !gl_tiles_any(0, row0, 1023, row1) && !osd_changed && !refresh && !gl_present_interpolation_on) {
        count_skip();
        present_gpu_timeline_push(kTimelinePresentSkip, 1, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
        stats_open();
        stats_close(1);
        return 1;
    }
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return 0;
    stats_open();
    const PresentViewport v = gl_present_viewport(ww, wh, false, cmp.aspect_num, cmp.aspect_den);
    if (view.fast && src.copy_center) src.copy_center(view.framebuffer, x, y, h);
    bind_window_framebuffer();
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glViewport(0, 0, ww, wh);
    if (v.x > 0 || v.y > 0 || v.w < ww || v.h < wh) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const int scale = std::max(view.scale, 1);
    auto remember = [&] {
        gl_tiles_mark(0, row0, 1023, row1, 0);
        if (cmp.countdown > 0) cmp.countdown--;
        cmp.last_kind = 1;
        cmp.last_x = x;
        cmp.last_y = y;
        cmp.last_w = wide;
        cmp.last_h = h;
    };
    if (const int captured = gl_blend_capture_scaled(view.framebuffer, scale, 0, y, wide, h, linear, 0, 1, x, y,
                                                     gl_tiles_any(0, row0, 1023, row1))) {
        gl_capture_hold_frame(captured, view.framebuffer, scale, 0, y, wide, h, 0, linear, view.accurate);
        gl_blend_cadence_tick();
        stats_close(1);
        remember();
        return 1;
    }
    const float tex_w = gl_present_texture_extent(float(wide), view.allocated_scale, scale);
    const float tex_h = gl_present_texture_extent(512.0f, view.allocated_scale, scale);
    cmp.expand_draw = view.accurate ? 1 : 0;
    gl_present_blit(view.texture, tex_w, tex_h, 0.0f, float(y), float(wide), float(h), linear, v.x, v.y, v.w, v.h, 1,
                    1, float(scale));
    cmp.expand_draw = 0;
    // Post-effect inputs: the wide surface for the whole picture. On the
    // fast path the centre band was copied in colour only from the 4:3
    // surface, so its mask and depth come from there.
    const int wide_alloc = std::max(view.allocated_scale, scale);
    const bool postfx = gl_postfx_any_enabled() != 0;
    if (postfx)
        gl_postfx_set_mask_source(gl_postfx_depth_stencil_of(view.framebuffer), wide * wide_alloc,
                                  512 * wide_alloc);
    gl_postfx_set_sources(view.framebuffer, 0, y * scale, wide * scale, h * scale);
    const int margin = view.margin;
    if (postfx && view.fast && margin > 0 && 2 * margin < wide && cmp.surface.framebuffer) {
        const int vscale = std::max(cmp.surface.scale, 1);
        const int valloc = std::max(cmp.surface.allocated_scale, vscale);
        const int band = std::min(wide - 2 * margin, 1024 - std::clamp(x, 0, 1023));
        gl_postfx_set_center_source(cmp.surface.framebuffer, gl_postfx_depth_stencil_of(cmp.surface.framebuffer),
                                    1024 * valloc, 512 * valloc, x * vscale, y * vscale, band * vscale, h * vscale,
                                    float(margin) / float(wide), float(margin + band) / float(wide));
    }
    gl_present_probe(1, x, y, wide, h, v.x, v.y, v.w, v.h);
    present_gpu_timeline_push(kTimelinePresent, 1, uint64_t(uint32_t(x) | (uint32_t(y) << 16)));
    gl_capture_last_present();
    present_latency_mark(2);
    finish_present();
    present_latency_mark(3);
    count_present();
    stats_close(1);
    remember();
    gl_coh_record(GL_COH_PRESENT, 0, y, wide - 1, y + h - 1);
    return 1;
}

void gl_present_probe_reset() {
    gl_render_sync("present_probe_reset");
    cmp.probe_skips = cmp.probe_presents = cmp.probe_dirty = 0;
}

int gl_present_probe_take(uint64_t *skips, uint64_t *presents, uint64_t *dirty, int *countdown) {
    gl_render_sync("present_probe_take");
    if (skips) {
        *skips = cmp.probe_skips;
        cmp.probe_skips = 0;
    }
    if (presents) {
        *presents = cmp.probe_presents;
        cmp.probe_presents = 0;
    }
    if (dirty) {
        *dirty = cmp.probe_dirty;
        cmp.probe_dirty = 0;
    }
    if (countdown) *countdown = cmp.countdown;
    return cmp.countdown;
}

int gl_present_rect_dirty(int x, int y, int w, int h) {
    gl_render_sync("present_rect_dirty");
    if (w <= 0 || h <= 0) return 0;
    const GlRendererState &g = gl_state;
    if (!g.pipeline_active && !cmp.surface.texture) return 0;
    if (gl_tiles_any(x, y, x + w - 1, y + h - 1)) return 1;
    // Writes since the last present are still the renderer's until the next
    // present moves them here.
    if (!g.pipeline_active) return 0;
    int tx0, ty0, tx1, ty1;
    if (!tile_span(x, y, x + w - 1, y + h - 1, &tx0, &ty0, &tx1, &ty1)) return 0;
    const uint64_t m = tile_mask(tx0, tx1);
    for (int r = ty0; r <= ty1; r++)
        if (g.tiles[r] & m) return 1;
    return 0;
}
