/*
 * Keeps the last two captured frames in a pair of textures and draws mixes of them to the window
 * at a higher rate than the guest's. A capture copies the picture into the history;
 * gl_blend_cadence_tick then waits for each due time and calls gl_blend_present with the two
 * textures and a weight. Settings, GL names, history and counters share one unlocked instance, so
 * callers must keep to one thread at a time, with the GL context current for captures and
 * presents. A reset empties the history but keeps the textures.
 */
#include "present/gl_blend.h"

#include "gl/gl_hires.h"
#include "gl/gl_render_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/env_switch.h"
#include "gl/gl_state.h"

#include "present/blend_cadence.h"
#include "present/gl_compose.h"
#include "present/gl_program.h"
#include "present/pacing.h"
#include "present/telemetry.h"

namespace {

const char kBlendFragment[] = R"(#version 330
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform float u_gamma;
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_expand;
in vec2 v_uv;
out vec4 o;
// 5-bit channels held as k * 8 / 255, shown as the display shows them.
vec3 expand5(vec3 c) {
    vec3 k = floor(floor(c * 255.0 + 0.5) / 8.0);
    return min((k * 8.0 + floor(k / 4.0)) / 255.0, vec3(1.0));
}
void main() {
    vec3 p = texture(u_prev, v_uv).rgb;
    vec3 c = texture(u_curr, v_uv).rgb;
    if (u_expand != 0) {
        p = expand5(p);
        c = expand5(c);
    }
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(p - c);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec3 col = mix(p, c, a);
    if (u_scanline != 0) {
        float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
        if (gate > 0.0) {
            float ph = fract(v_uv.y * u_scanline_lines);
            col *= 1.0 - u_scanline_strength * gate * (1.0 - sin(3.14159265 * ph));
        }
    }
    if (u_gamma > 0.0 && u_gamma != 1.0) col = pow(max(col, vec3(0.0)), vec3(1.0 / u_gamma));
    o = vec4(col, 1.0);
}
)";

struct State {
    BlendSettings settings;
    GLuint program = 0;
    GLint l_prev = -1, l_curr = -1, l_alpha = -1, l_mode = -1, l_gamma = -1, l_uv = -1, l_scan = -1;
    GLint l_scan_strength = -1, l_scan_lines = -1, l_scan_scale = -1, l_expand = -1;
    int expand = 0;  // the captures hold 5-bit channels as k * 8
    // Two slots used in turn. current and previous index them, and count (0 to 2) tells how many
    // hold a picture.
    GLuint tex[2] = {0, 0}, fbo[2] = {0, 0};
    // Allocated size in texture pixels, after scaling; rect_w and rect_h below keep the unscaled
    // guest size, which the scanlines need.
    int tw = 0, th = 0;
    int count = 0, current = 0, previous = 0;
    int kind = -1, rect_w = 0, rect_h = 0, box43 = 0, linear = 0;
    int last_dx = -1, last_dy = -1;
    BlendFlipCadence flip;
    BlendPresentCadence cadence;
    BlendStats stats{};
    int vr_seen = 0;  // VR readiness at the last capture: a change restarts the history
    // PSX_GL_INTERP_DIAG: the last cadence report (ticks, 0 = none yet) and
    // the counters then.
    double diag_at = 0;
    uint64_t diag_captures = 0, diag_presents = 0;
};
State s;

// An unset hook counts as VR not ready.
bool vr_ready() { return gl_blend_vr_ready && gl_blend_vr_ready(); }

// At most every 5 seconds: captures and presents per second since the last
// report, on stdout.
void cadence_report(double now, double frequency) {
    if (!s.settings.diag || !(frequency > 0)) return;
    // Zero doubles as "no baseline yet": the first call just stores the counters, and a report
    // needs a later call at least 5 seconds on.
    if (s.diag_at == 0) {
        s.diag_at = now;
        s.diag_captures = s.stats.captures;
        s.diag_presents = s.stats.presents;
        return;
    }
    const double seconds = (now - s.diag_at) / frequency;
    if (seconds < 5.0) return;
    std::printf("quorvanix: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                double(s.stats.captures - s.diag_captures) / seconds,
                double(s.stats.presents - s.diag_presents) / seconds);
    std::fflush(stdout);
    s.diag_at = now;
    s.diag_captures = s.stats.captures;
    s.diag_presents = s.stats.presents;
}

// Builds the program on first use. After a failure program stays 0, so the next present tries
// again and gl_blend_present returns 0 meanwhile.
bool ensure_program() {
    if (s.program) return true;
    s.program = present_gl_program(kPresentFullscreenVertex, kBlendFragment, nullptr);
    if (!s.program) return false;
    s.l_prev = gl_fn.glGetUniformLocation(s.program, "u_prev");
    s.l_curr = gl_fn.glGetUniformLocation(s.program, "u_curr");
    s.l_alpha = gl_fn.glGetUniformLocation(s.program, "u_alpha");
    s.l_mode = gl_fn.glGetUniformLocation(s.program, "u_blend_mode");
    s.l_gamma = gl_fn.glGetUniformLocation(s.program, "u_gamma");
    s.l_uv = gl_fn.glGetUniformLocation(s.program, "u_uv_rect");
    s.l_scan = gl_fn.glGetUniformLocation(s.program, "u_scanline");
    s.l_scan_strength = gl_fn.glGetUniformLocation(s.program, "u_scanline_strength");
    s.l_scan_lines = gl_fn.glGetUniformLocation(s.program, "u_scanline_lines");
    s.l_scan_scale = gl_fn.glGetUniformLocation(s.program, "u_scanline_scale");
    s.l_expand = gl_fn.glGetUniformLocation(s.program, "u_expand");
    return true;
}

void alloc_history(int w, int h) {
    for (int i = 0; i < 2; i++) {
        if (!s.tex[i]) glGenTextures(1, &s.tex[i]);
        glBindTexture(GL_TEXTURE_2D, s.tex[i]);
        // This discards the old pixels and leaves the new ones undefined, so the caller sets count
        // to 0 first. Existing texture and framebuffer names are reused.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // The default minifying filter expects mipmaps, and with level 0 alone the texture would
        // be incomplete. gl_blend_present replaces both filters at each draw.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (!s.fbo[i]) gl_fn.glGenFramebuffers(1, &s.fbo[i]);
        gl_fn.glBindFramebuffer(GL_FRAMEBUFFER, s.fbo[i]);
        gl_fn.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex[i], 0);
    }
    s.tw = w;
    s.th = h;
}

// The present rate may not be below the guest rate: 59.94 to 60 passes, 60 to 50 does not. Zero
// rates, as set when blending is turned off, fail too.
bool rates_valid(const BlendSettings &b) {
    return std::isfinite(b.guest_rate) && std::isfinite(b.present_rate) && b.guest_rate >= 1 &&
           b.guest_rate <= b.present_rate && b.present_rate <= 1000;
}

}  // namespace

bool (*gl_blend_vr_ready)() = nullptr;

void gl_blend_configure(const BlendSettings &settings) {
    s.settings = settings;
    s.diag_at = 0;  // the next cadence report counts from the next interval
    // Enabled settings with unusable rates leave this flag at 0, and captures refuse them by the
    // same test.
    gl_present_interpolation_on = settings.enabled && rates_valid(settings) ? 1 : 0;
    gl_blend_reset();
}

const BlendSettings &gl_blend_settings() { return s.settings; }

void gl_set_interpolation(int on, double host_hz, double presents_per_s, double guest_fps, int type) {
    gl_render_sync("set_interpolation");
    if (!(presents_per_s > 0)) presents_per_s = host_hz;
    // Lifting the rate to at least the guest's keeps rates_valid true on slower displays: 50 Hz
    // with a 59.94 fps guest gives 59.94 presents per second.
    const double rate = std::max(presents_per_s, guest_fps);
    const int enable = on && guest_fps >= 1 && guest_fps <= 1000 && rate <= 1000 ? 1 : 0;
    BlendSettings &b = s.settings;
    b.diag = env_switch_on_now("PSX_GL_INTERP_DIAG", EnvSwitch::OptIn) ? 1 : 0;
    // Compared before the fields are overwritten. A new mode or host rate alone keeps the history,
    // since the captured frames still fit.
    const bool changed = enable != b.enabled || guest_fps != b.guest_rate || rate != b.present_rate;
    b.host_hz = host_hz;
    b.enabled = enable;
    b.mode = type == 1 ? 1 : type == 2 ? 2 : 0;
    if (enable) {
        b.present_rate = rate;
        b.guest_rate = guest_fps;
        const char *kind = b.mode == 2 ? "hold, in-between frames from render passes"
                           : b.mode == 1 ? "change-adaptive blend"
                                         : "linear blend";
        // Where the blended presents are made: the render thread once it
        // runs (the host applies blending again when it starts it).
        std::printf("quorvanix: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "%s thread (%s; no motion vectors)\n",
                    rate, guest_fps, gl_render_thread_active() ? "render" : "main", kind);
    } else {
        b.present_rate = 0.0;
        b.guest_rate = 0.0;
        std::printf("quorvanix: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    }
    gl_present_interpolation_on = enable && rates_valid(b) ? 1 : 0;
    if (changed) gl_blend_reset();
}

void gl_set_interpolation_source(int source) {
    gl_render_sync("set_interpolation_source");
    const int flip = source == 1 ? 1 : 0;
    // Repeating the current source keeps the history; a real change restarts it, because the flip
    // cadence gathered under the other source no longer applies.
    if (flip != s.settings.flip_aware) {
        s.settings.flip_aware = flip;
        gl_blend_reset();
    }
    if (s.settings.enabled && flip)
        std::printf("quorvanix: GL temporal blending follows guest frame flips (flip-aware source)\n");
}

// Tells whether blending may run now, not whether frames are ready: it can return 1 with an empty
// history.
int gl_interpolation_active() {
    if (!gl_renderer_state.context || !s.settings.enabled) return 0;
    return s.settings.suspended || vr_ready() ? 0 : 1;
}

void gl_interpolation_diag(int32_t *enabled, int32_t *suspended, int32_t *history, double *host_hz,
                           double *present_rate, uint64_t *swaps) {
    // Callers may pass null for values they do not need.
    if (enabled) *enabled = s.settings.enabled ? 1 : 0;
    if (suspended) *suspended = s.settings.suspended ? 1 : 0;
    if (history) *history = s.count;
    if (host_hz) *host_hz = s.settings.host_hz;
    if (present_rate) *present_rate = s.settings.present_rate;
    if (swaps) *swaps = s.stats.presents;
}

void gl_interpolation_source_diag(int32_t *flip_aware, int32_t *flip_period, uint64_t *captures,
                                  uint64_t *duplicates) {
    if (flip_aware) *flip_aware = s.settings.flip_aware ? 1 : 0;
    if (flip_period) *flip_period = s.flip.per;
    if (captures) *captures = s.stats.captures;
    // Counts up in flip-aware mode alone, as the other mode copies each accepted capture without
    // looking for repeats.
    if (duplicates) *duplicates = s.stats.skipped_repeats;
}

void gl_blend_set_suspended(int on) {
    on = on ? 1 : 0;
    if (s.settings.suspended == on) return;
    // Without this, the first blend after resuming could mix in a picture from before the pause.
    gl_blend_reset();
    s.settings.suspended = on;
}

void gl_set_interpolation_suspended(int on) {
    // While the render thread records, the switch takes its place among the
    // presents it replays.
    if (gl_record_interpolation_suspend(on, gl_blend_set_suspended)) return;
    gl_blend_set_suspended(on);
}

void gl_blend_reset() {
    s.count = 0;
    s.current = s.previous = 0;
    // With kind at -1, the next capture of a real source kind counts as changed and allocates the
    // history anew, even at the same size.
    s.kind = -1;
    s.last_dx = s.last_dy = -1;
    s.flip = BlendFlipCadence{};
    s.cadence = BlendPresentCadence{};
}

// After a single capture both names are the same texture. With count 0 they may be 0 or hold
// outdated pictures, so check count first.
void gl_blend_history(GLuint *older, GLuint *newer, int *count) {
    *older = s.tex[s.previous];
    *newer = s.tex[s.current];
    *count = s.count;
}

void gl_blend_history_size(int *w, int *h) {
    *w = s.tw;
    *h = s.th;
}

BlendStats gl_blend_stats() { return s.stats; }
int gl_blend_flip_period() { return s.flip.per; }

// Clears the GL names without deleting the objects, which suits a context that is already gone;
// with a live one they would leak. The program and textures are created again on next use.
void gl_blend_forget() {
    s.program = 0;
    s.tex[0] = s.tex[1] = s.fbo[0] = s.fbo[1] = 0;
    s.tw = s.th = 0;
    s.stats = BlendStats{};
    s.diag_at = 0;
    s.diag_captures = s.diag_presents = 0;
    gl_blend_reset();
}

int gl_blend_capture(GLuint framebuffer, int x, int y, int w, int h, int linear, int letterbox_4_3, int source_kind,
                     int display_x, int display_y, int dirty) {
    return gl_blend_capture_scaled(framebuffer, gl_present_surface_scale(), x, y, w, h, linear, letterbox_4_3,
                                   source_kind, display_x, display_y, dirty);
}

// Returns 0 when nothing may be captured, 1 for a repeated frame that was skipped, and 2 when a
// new picture entered the history. The rectangle is in guest pixels; surface_scale turns it into
// framebuffer pixels.
int gl_blend_capture_scaled(GLuint framebuffer, int surface_scale, int x, int y, int w, int h, int linear,
                            int letterbox_4_3, int source_kind, int display_x, int display_y, int dirty) {
    const BlendSettings &b = s.settings;
    if (!b.enabled || !rates_valid(b)) return 0;
    const int vr = vr_ready() ? 1 : 0;
    // Checked before the early return below, so the history is dropped on entering VR as well as
    // on leaving it.
    if (vr != s.vr_seen) {
        s.vr_seen = vr;
        gl_blend_reset();
    }
    if (b.suspended || vr || !framebuffer || w <= 0 || h <= 0) return 0;
    int scale = std::max(surface_scale, 1);
    // Never more pixels than the window shows in high-resolution window mode.
    int cw = w * scale, ch = h * scale;
    gl_capture_size(w * scale, h * scale, letterbox_4_3, &cw, &ch);
    const bool resized = cw != w * scale || ch != h * scale;
    bool changed = cw != s.tw || ch != s.th || w != s.rect_w || h != s.rect_h || source_kind != s.kind ||
                   (letterbox_4_3 != 0) != (s.box43 != 0);
    if (b.flip_aware) {
        // A moved display start means the guest flipped buffers, for example from y = 0 to y =
        // 240, even when nothing was marked dirty.
        bool fresh = changed || s.count == 0 || dirty || display_x != s.last_dx || display_y != s.last_dy;
        // Repeats are reported too, before the return, so the cadence can learn how many captures
        // lie between two flips.
        blend_flip_update(&s.flip, fresh);
        if (!fresh) {
            s.stats.skipped_repeats++;
            return 1;
        }
    } else {
        // Without flip tracking each capture counts as new, so the blend covers the full range
        // from 0 to 1.
        s.flip.from = 0;
        s.flip.to = 1;
    }
    s.last_dx = display_x;
    s.last_dy = display_y;
    if (changed) {
        s.count = 0;
        s.current = s.previous = 0;
        s.rect_w = w;
        s.rect_h = h;
        s.kind = source_kind;
        s.box43 = letterbox_4_3 ? 1 : 0;
        alloc_history(cw, ch);
    }
    s.linear = linear;
    s.expand = source_kind == 0 ? gl_present_expand5() : 0;
    // The first capture goes to slot 0 and later ones replace the older picture: 0, 1, 0, 1. The
    // newer one stays intact as the blend's starting point.
    int target = s.count == 0 ? 0 : (s.current ^ 1);
    gl_fn.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo[target]);
    // Equal sizes copy pixel for pixel; linear filtering is used just when the size was changed
    // and the caller asked for it.
    gl_fn.glBlitFramebuffer(x * scale, y * scale, (x + w) * scale, (y + h) * scale, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT,
                            resized && linear ? GL_LINEAR : GL_NEAREST);
    if (s.count > 0) s.previous = s.current;
    else s.previous = target;
    s.count = std::min(s.count + 1, 2);
    s.current = target;
    s.stats.captures++;
    return 2;
}

// Draws the two given textures and returns 1, or 0 when nothing was drawn. They need not be the
// history's own, but the history must hold a capture, because its size, letterbox, filter and
// expansion settings are used here.
int gl_blend_present(GLuint older, GLuint newer, float alpha, int change_adaptive) {
    const BlendSettings &b = s.settings;
    if (!b.enabled || b.suspended || s.count == 0 || vr_ready() || !ensure_program()) return 0;
    int ww, wh;
    gl_present_window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return 0;
    int an, ad;
    gl_present_display_aspect(&an, &ad);
    PresentViewport v = gl_present_viewport(ww, wh, s.box43 != 0, an, ad);
    gl_fn.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, ww, wh);
    // Borders are cleared and decorated while the viewport still spans the whole window; a picture
    // that covers the window skips both.
    if (v.x > 0 || v.y > 0 || v.w < ww || v.h < wh) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_present_draw_bezel(ww, wh);
    }
    glViewport(v.x, v.y, v.w, v.h);
    gl_fn.glUseProgram(s.program);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, older);
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, newer);
    gl_fn.glUniform1i(s.l_prev, 0);
    gl_fn.glUniform1i(s.l_curr, 1);
    gl_fn.glUniform1f(s.l_alpha, alpha);
    gl_fn.glUniform1i(s.l_mode, change_adaptive ? 1 : 0);
    // Filtered as the plain present filters the picture.
    for (int unit = 0; unit < 2; unit++) {
        gl_fn.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        // Filters belong to the texture object, not the unit, so this also changes textures passed
        // in from elsewhere.
        const GLint f = s.linear ? GL_LINEAR : GL_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    }
    // At 1.0 the shader skips its gamma step.
    gl_fn.glUniform1f(s.l_gamma, 1.0f);
    gl_fn.glUniform1i(s.l_expand, s.expand);
    float strength = 0;
    const bool scan = gl_present_scanlines(&strength) && s.rect_h > 0 && v.h > 0;
    gl_fn.glUniform1i(s.l_scan, scan ? 1 : 0);
    gl_fn.glUniform1f(s.l_scan_strength, strength);
    gl_fn.glUniform1f(s.l_scan_lines, float(s.rect_h));
    // Window pixels per guest line: 720 over 240 gives 3 and full-strength scanlines, while 240
    // over 240 gives 1 and none.
    gl_fn.glUniform1f(s.l_scan_scale, s.rect_h > 0 ? float(v.h) / float(s.rect_h) : 0.0f);
    // History textures hold the picture top row first.
    gl_fn.glUniform4f(s.l_uv, 0, 0, 1, 1);
    // A core profile needs a bound vertex array even when the draw reads no vertex data.
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    // Clears unit 1 and ends with unit 0 active, so later code that binds a texture without
    // choosing a unit does not hit unit 1.
    gl_fn.glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    gl_fn.glUseProgram(0);
    gl_present_probe(4, 0, 0, s.rect_w, s.rect_h, v.x, v.y, v.w, v.h);
    gl_present_finish();
    s.stats.presents++;
    return 1;
}

// Shows the blended frames of one guest frame and blocks until its interval ends, so it also paces
// the caller. It runs after a capture, whose flip range feeds the cadence. If the cadence declines
// the update, it returns at once without waiting.
void gl_blend_cadence_tick() {
    const PresentClock &clk = present_clock();
    const BlendSettings &b = s.settings;
    double f = double(clk.frequency);
    double now = double(clk.now());
    if (!present_cadence_update(&s.cadence, now, f, b.guest_rate, b.present_rate, s.flip.from, s.flip.to)) return;
    uint64_t due;
    double alpha;
    // Waits and blended presents are timed: the dynamic-resolution tick
    // leaves them out of the main thread's work.
    auto wait_until = [&](uint64_t until) {
        const uint64_t t = clk.now();
        // A time already past gives no wait, and until - t below cannot wrap around.
        if (until <= t) return;
        clk.sleep_until(until, clk.frequency, until - t);
        const uint64_t after = clk.now();
        present_timing_add_cadence_wait(after > t ? after - t : 0);
    };
    while (present_cadence_next(&s.cadence, now, &due, &alpha)) {
        wait_until(due);
        present_latency_mark(2);
        const uint64_t t0 = clk.now();
        // Mode 2 passes weight 1, so the newer picture is held unmixed; mode 1 turns on the
        // shader's change test.
        gl_blend_present(s.tex[s.previous], s.tex[s.current], b.mode == 2 ? 1.0f : float(alpha), b.mode == 1);
        const uint64_t t1 = clk.now();
        present_timing_add_blend_present(t1 > t0 ? t1 - t0 : 0);
        present_latency_mark(3);
        // Waiting and drawing took time, so the cadence needs a fresh clock reading to choose the
        // next present.
        now = double(clk.now());
    }
    // The last blended present may come before the interval ends; this waits out the rest.
    wait_until(uint64_t(std::llround(s.cadence.end)));
    cadence_report(double(clk.now()), f);
}
