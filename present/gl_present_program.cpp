// The present program: the fragment shader every present draws with, built
// in variants (one per filter mode and chroma switch, so a software
// rasteriser runs only the code it needs), its uniforms, and the full-window
// draws that use it (the picture, a rectangle of a texture, the bezel).
#include "present/gl_present_program.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gl/gl_render_thread.h"
#include "gl/gl_state.h"
#include "present/gl_compose.h"
#include "present/gl_program.h"

namespace {

// The steps run in a fixed order: filter, table lookup or 5-bit expansion, chroma, scanlines,
// gamma; the table wins when both switches are set. MODE 1 keeps texel centres flat and blends
// near edges: at scale 3 band is 0.333, so the blend is one output pixel wide. MODE 2 is
// Catmull-Rom in nine taps, its middle pairs merged by linear filtering. MODE 3 averages up to 8
// by 8 taps over an output pixel's footprint. CHROMA blurs the colour differences with 1-2-1
// weights (sum 16) and keeps the centre's luma. Expansion turns k = 16 into 132 and k = 31 into
// 255.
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
uniform sampler3D u_colour_lut;
uniform int u_colour;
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
    if (u_colour != 0) {
        // The screen-colour model: the 5-bit channels (held as k * 8) looked
        // up in the model's table, values between the steps interpolated.
        vec3 k = clamp(c * (255.0 / 8.0), 0.0, 31.0);
        c = texture(u_colour_lut, (k + 0.5) / 32.0).rgb;
    } else if (u_expand != 0) {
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

// build_variant fills this by position, so the field order must match its list of
// glGetUniformLocation calls; a swap would still compile and send values to the wrong uniforms.
struct Locations {
    GLint tex, uv_rect, sharp, tex_size, sharp_scale, chroma, scanline, strength, lines, sl_scale, gamma;
    GLint clamp_rect, expand, colour_lut, colour;
};

// The present program is built in variants, one per filter mode and
// chroma switch, so a software rasteriser runs only the code it needs.
struct Variant {
    // 0 means not built. A failed build leaves it 0 too, so the next use tries again.
    GLuint program = 0;
    Locations loc{};
};

// What the draws use: the variant in use, the built variants, and the
// scanline, bezel and 5-bit expansion settings.
struct ProgramState {
    GLuint program = 0;  // the variant in use
    Locations loc{};
    // Indexed by filter mode 0..3, then chroma 0 or 1; an entry is built when it is first used.
    Variant variant[4][2];
    int scanlines = 0;
    float scanline_strength = 0.5f;
    GLuint bezel = 0;
    GLuint bezel_own = 0;  // the texture gl_set_bezel made (deleted by the next)
    int expand_draw = 0;  // this draw samples the surface
    // The screen-colour model's table: the triplets to upload (empty: raw
    // colours), whether they changed since the upload, and the 3D texture.
    std::vector<uint8_t> colour_rgb;
    bool colour_dirty = false;
    GLuint colour_tex = 0;
};
// The setters and the draws all work on this one state without a lock; gl_set_scanlines and
// gl_set_bezel call gl_render_sync before they touch it.
ProgramState prg;

// Builds a variant once and keeps it. The arguments index the array unchecked, so they must
// already be in range, as use_variant makes them.
bool build_variant(int mode, int chroma) {
    Variant &v = prg.variant[mode][chroma];
    if (v.program) return true;
    // GLSL wants #version ahead of everything else, so the version and the two defines are put in
    // front of the shared source.
    std::string src = "#version 330\n#define MODE " + std::to_string(mode) + "\n#define CHROMA " +
                      std::to_string(chroma) + "\n" + kPresentFragment;
    std::string err;
    v.program = present_gl_program(kPresentFullscreenVertex, src.c_str(), &err);
    if (!v.program) {
        fprintf(stderr, "quorvanix: present program did not build: %s\n", err.c_str());
        return false;
    }
    GLuint p = v.program;
    // A uniform the compiler dropped from this variant gets location -1, which glUniform calls
    // ignore, so the draws can set the same uniforms on every variant.
    v.loc = Locations{gl_fn.glGetUniformLocation(p, "u_tex"),        gl_fn.glGetUniformLocation(p, "u_uv_rect"),
                      gl_fn.glGetUniformLocation(p, "u_sharp"),      gl_fn.glGetUniformLocation(p, "u_tex_size"),
                      gl_fn.glGetUniformLocation(p, "u_sharp_scale"), gl_fn.glGetUniformLocation(p, "u_chroma"),
                      gl_fn.glGetUniformLocation(p, "u_scanline"),
                      gl_fn.glGetUniformLocation(p, "u_scanline_strength"),
                      gl_fn.glGetUniformLocation(p, "u_scanline_lines"),
                      gl_fn.glGetUniformLocation(p, "u_scanline_scale"), gl_fn.glGetUniformLocation(p, "u_gamma"),
                      gl_fn.glGetUniformLocation(p, "u_clamp_rect"), gl_fn.glGetUniformLocation(p, "u_expand"),
                      gl_fn.glGetUniformLocation(p, "u_colour_lut"), gl_fn.glGetUniformLocation(p, "u_colour")};
    return true;
}

// Makes the variant current (program in use and its locations).
bool use_variant(int mode, int chroma) {
    // A mode outside 1..3 becomes the plain filter: 7 or -1 gives 0.
    mode = (mode >= 1 && mode <= 3) ? mode : 0;
    chroma = chroma ? 1 : 0;
    // On failure the previous program and locations stay in place, and callers must give up their
    // draw.
    if (!build_variant(mode, chroma)) return false;
    prg.program = prg.variant[mode][chroma].program;
    prg.loc = prg.variant[mode][chroma].loc;
    // Uniform calls act on the program in use, so this comes before them. Values also stay with
    // each program: what was set on one variant is not seen by another and remains for that
    // variant's next draw.
    gl_fn.glUseProgram(prg.program);
    // The colour table's sampler has its own unit: two samplers of
    // different kinds on one unit make every draw fail.
    gl_fn.glUniform1i(prg.loc.colour_lut, 1);
    return true;
}

}  // namespace

int gl_present_program_init() {
    // The plain variant stands for the whole program here; the others compile at the first draw
    // that asks for them.
    if (prg.variant[0][0].program) return 1;
    return use_variant(0, 0) ? 1 : 0;
}

// Clears ids without GL calls. The scanline settings and the colour triplets live in CPU memory
// and survive; a bezel has to be set again.
void gl_present_program_forget() {
    prg.program = 0;
    for (auto &row : prg.variant)
        for (Variant &v : row) v = Variant{};
    prg.bezel = 0;
    prg.bezel_own = 0;
    // The texture went with the context; the table is uploaded again.
    prg.colour_tex = 0;
    prg.colour_dirty = !prg.colour_rgb.empty();
}

// Takes 32 x 32 x 32 triplets (98304 bytes) and copies them; null turns the model off. Red varies
// fastest, then green, then blue, as the upload and the shader's lookup expect: r 1, g 2, b 3 is
// triplet 1 + 64 + 3072 = 3137. No GL call is made here; colour_uniforms uploads at the next
// surface draw.
void gl_present_set_colour_table(const uint8_t *rgb) {
    if (rgb) prg.colour_rgb.assign(rgb, rgb + 32768 * 3);
    else prg.colour_rgb.clear();
    prg.colour_dirty = true;
}

int gl_present_colour_table_on() { return prg.colour_rgb.empty() ? 0 : 1; }

void gl_set_scanlines(int on, float strength) {
    gl_render_sync("set_scanlines");
    prg.scanlines = on ? 1 : 0;
    prg.scanline_strength = std::clamp(strength, 0.0f, 1.0f);
}

// The texture is borrowed: gl_set_bezel deletes only the one it made itself. 0 turns the bezel
// off.
void gl_present_set_bezel(GLuint texture) { prg.bezel = texture; }

int gl_set_bezel(const uint8_t *rgba, int width, int height) {
    gl_render_sync("set_bezel");
    // Without a context there is nothing to delete the texture from, so its id is just dropped
    // below.
    if (prg.bezel_own && gl_renderer_state.context) glDeleteTextures(1, &prg.bezel_own);
    // Must run before bezel_own is cleared. A borrowed texture differs from bezel_own and so stays
    // in use.
    if (prg.bezel == prg.bezel_own) prg.bezel = 0;
    prg.bezel_own = 0;
    // Null pixels or an empty size mean "remove the bezel", which counts as success.
    if (!rgba || width <= 0 || height <= 0) return 1;
    // The old own bezel is already gone at this point, so a return of 0 leaves none of its own
    // behind.
    if (!gl_renderer_state.context || !gl_renderer_state.pipeline_active) return 0;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (!tex) return 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    // GL's default minifying filter reads mipmaps, and a texture with level 0 alone would then be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    prg.bezel = prg.bezel_own = tex;
    return 1;
}
// The flag holds until it is set again; gl_present_blit reads it but does not clear it. The bezel
// and gl_present_blit_rect draw with expansion off whatever it says.
void gl_present_blit_expand(int on) { prg.expand_draw = on ? 1 : 0; }
// Returns the switch; the strength is reported even while scanlines are off, and a null pointer
// skips it.
int gl_present_scanlines(float *strength) {
    if (strength) *strength = prg.scanline_strength;
    return prg.scanlines;
}

void gl_present_draw_bezel(int ww, int wh) {
    if (!prg.bezel || ww <= 0 || wh <= 0) return;
    // The bezel fills the window behind the letterboxed picture.
    gl_present_bind_window();
    glViewport(0, 0, ww, wh);
    if (!use_variant(0, 0)) return;
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, prg.bezel);
    // The plain variant is shared with the picture draws and keeps their uniform values, so each
    // effect is switched off explicitly here.
    gl_fn.glUniform1i(prg.loc.tex, 0);
    gl_fn.glUniform1i(prg.loc.sharp, 0);
    gl_fn.glUniform1i(prg.loc.chroma, 0);
    gl_fn.glUniform1f(prg.loc.gamma, 1.0f);
    gl_fn.glUniform1i(prg.loc.scanline, 0);
    gl_fn.glUniform4f(prg.loc.uv_rect, 0, 0, 1, 1);
    gl_fn.glUniform4f(prg.loc.clamp_rect, 0, 0, 1, 1);
    gl_fn.glUniform1i(prg.loc.expand, 0);
    gl_fn.glUniform1i(prg.loc.colour, 0);
    // A core profile context refuses to draw without a vertex array bound, even though this
    // triangle has no vertex buffers.
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}

// Can switch the program, always to a variant without chroma, so call it before setting the
// scanline, rectangle, expansion and colour uniforms; set earlier, they could land on a different
// variant.
void gl_present_sharp_uniforms(int mode, float tex_w, float tex_h, float dest_w, float dest_h) {
    // Sizes under one would make useless divisors for the scale below, so they fall back to the
    // plain filter.
    if (mode == 0 || tex_w < 1 || tex_h < 1 || dest_w < 1 || dest_h < 1) mode = 0;
    GLuint before = prg.program;
    if (!use_variant(mode, 0)) return;
    if (prg.program != before) {
        // The new variant starts with the settings every present makes.
        gl_fn.glUniform1i(prg.loc.tex, 0);
        gl_fn.glUniform1f(prg.loc.gamma, 1.0f);
        gl_fn.glUniform1i(prg.loc.chroma, 0);
    }
    gl_fn.glUniform1i(prg.loc.sharp, mode);
    if (mode == 0) return;
    gl_fn.glUniform2f(prg.loc.tex_size, tex_w, tex_h);
    // Output pixels per texel: 960 over 320 gives 3; values below 1 mean the picture shrinks.
    gl_fn.glUniform2f(prg.loc.sharp_scale, dest_w / tex_w, dest_h / tex_h);
}

// Writes to the variant in use, so use_variant must come first. The scale fades the effect in: 240
// source rows on 240 output rows give 1 and no lines, 360 give 1.5 and half strength, 480 or more
// the full strength.
void gl_scanline_uniforms(float lines, float source_h, float dest_h) {
    bool on = prg.scanlines && lines > 0 && source_h > 0 && dest_h > 0;
    gl_fn.glUniform1i(prg.loc.scanline, on ? 1 : 0);
    gl_fn.glUniform1f(prg.loc.strength, prg.scanline_strength);
    gl_fn.glUniform1f(prg.loc.lines, on ? lines : 0.0f);
    gl_fn.glUniform1f(prg.loc.sl_scale, on ? dest_h / source_h : 0.0f);
}

namespace {

// The colour model for the draw being set up: on (texture unit 1) when
// `surface` and a table is set, uploading it first when it changed.
void colour_uniforms(bool surface) {
    const bool on = surface && !prg.colour_rgb.empty();
    // A missing texture also forces the upload, which covers the first use and a lost context.
    if (on && (prg.colour_dirty || !prg.colour_tex)) {
        if (!prg.colour_tex) glGenTextures(1, &prg.colour_tex);
        // Work on unit 1 leaves the picture bound on unit 0 untouched.
        gl_fn.glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_3D, prg.colour_tex);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A row length left by another upload would make GL read the tightly packed table with the
        // wrong stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl_fn.glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB8, 32, 32, 32, 0, GL_RGB, GL_UNSIGNED_BYTE, prg.colour_rgb.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        prg.colour_dirty = false;
    }
    if (on) {
        gl_fn.glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_3D, prg.colour_tex);
        // Later 2D binds expect unit 0 to be active.
        gl_fn.glActiveTexture(GL_TEXTURE0);
    }
    gl_fn.glUniform1i(prg.loc.colour, on ? 1 : 0);
}

}  // namespace

// Rectangle and texture sizes are in source pixels; scale is the number of texels per source
// pixel, so the real texture is scale times larger.
void gl_present_blit(GLuint texture, float tex_w, float tex_h, float sx, float sy, float sw, float sh, int linear,
                     int vx, int vy, int vw, int vh, int top_down, int gamma, float scale) {
    // Averaging starts when over 1.25 texels fall on an output pixel along either axis. With sw
    // 320 and scale 4, 1280 texels on 960 pixels are 1.33 and average; on 1100 they are 1.16 and
    // do not.
    bool area = scale >= 2 && sw > 0 && sh > 0 && vw > 0 && vh > 0 &&
                ((sw * scale) / float(vw) > 1.25f || (sh * scale) / float(vh) > 1.25f);
    gl_present_bind_window();
    glViewport(vx, vy, vw, vh);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The averaging taps land between texels and rely on linear filtering. The filter is stored in
    // the texture and stays after this draw.
    GLint filter = (linear || area) ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    if (!use_variant(area ? 3 : 0, 0)) return;
    gl_fn.glUniform1i(prg.loc.tex, 0);
    gl_fn.glUniform1f(prg.loc.gamma, 1.0f);  // every present draws without gamma correction
    (void)gamma;
    gl_fn.glUniform1i(prg.loc.chroma, 0);
    // The sizes passed cancel to vw / (sw * scale) output pixels per texel: 320 source pixels at
    // scale 4 on 640 pixels give 0.5, a footprint of two texels.
    if (area)
        gl_present_sharp_uniforms(3, scale * tex_w, scale * tex_h, float(vw) / (sw * scale) * (scale * tex_w),
                                  float(vh) / (sh * scale) * (scale * tex_h));
    else
        gl_fn.glUniform1i(prg.loc.sharp, 0);
    // v_uv.y spans the whole texture, so tex_h lines give one beam per source row wherever the
    // rectangle starts.
    if (top_down) gl_scanline_uniforms(tex_h, sh, float(vh));
    else gl_scanline_uniforms(0, 0, 0);
    // The viewport spans the whole source rectangle, so every source pixel
    // covers the same share of it; samples are clamped half a texel inside.
    float inset = scale >= 2 ? 0.5f / scale : 0.5f;
    float u0 = (sx + inset) / tex_w, u1 = (sx + sw - inset) / tex_w;
    float vt = (sy + inset) / tex_h, vb = (sy + sh - inset) / tex_h;
    float m0 = sx / tex_w, m1 = (sx + sw) / tex_w, mt = sy / tex_h, mb = (sy + sh) / tex_h;
    gl_fn.glUniform1i(prg.loc.expand, prg.expand_draw);
    colour_uniforms(true);
    if (top_down) {
        gl_fn.glUniform4f(prg.loc.uv_rect, m0, mt, m1, mb);
        gl_fn.glUniform4f(prg.loc.clamp_rect, u0, vt, u1, vb);
    } else {
        // Swapping top and bottom flips the picture; the clamp corners may be swapped too, since
        // box() sorts them.
        gl_fn.glUniform4f(prg.loc.uv_rect, m0, mb, m1, mt);
        gl_fn.glUniform4f(prg.loc.clamp_rect, u0, vb, u1, vt);
    }
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}

// Unlike gl_present_blit this sets no filter, so the texture's own applies; sharp modes 1 to 3
// count on linear filtering.
void gl_present_blit_rect(GLuint texture, float u0, float vt, float u1, float vb, int vx, int vy, int vw, int vh,
                          int sharp_mode, float src_w, float src_h, float lines, int chroma) {
    gl_present_bind_window();
    glViewport(vx, vy, vw, vh);
    gl_fn.glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (!use_variant(sharp_mode, chroma)) return;
    gl_fn.glUniform1i(prg.loc.tex, 0);
    gl_fn.glUniform1f(prg.loc.gamma, 1.0f);
    gl_fn.glUniform1i(prg.loc.chroma, chroma ? 1 : 0);
    if (chroma) gl_fn.glUniform2f(prg.loc.tex_size, src_w, src_h);
    if (sharp_mode > 0) {
        gl_fn.glUniform1i(prg.loc.sharp, sharp_mode);
        // The shader multiplies texture coordinates by this size to find texels, so it must be
        // that of the whole texture, and nonzero for the division below.
        gl_fn.glUniform2f(prg.loc.tex_size, src_w, src_h);
        gl_fn.glUniform2f(prg.loc.sharp_scale, float(vw) / src_w, float(vh) / src_h);
    } else {
        gl_fn.glUniform1i(prg.loc.sharp, 0);
    }
    gl_scanline_uniforms(lines, src_h, float(vh));
    // (u0, vt)..(u1, vb) is the clamp box, half a texel inside the picture;
    // the viewport spans the picture itself.
    const float hu = src_w > 0 ? (u1 >= u0 ? 0.5f : -0.5f) / src_w : 0.0f;
    const float hv = src_h > 0 ? (vb >= vt ? 0.5f : -0.5f) / src_h : 0.0f;
    gl_fn.glUniform1i(prg.loc.expand, 0);
    // Table and expansion are for surface texels; both are turned off here because the variant may
    // still hold them from an earlier gl_present_blit.
    colour_uniforms(false);
    gl_fn.glUniform4f(prg.loc.clamp_rect, u0, vt, u1, vb);
    gl_fn.glUniform4f(prg.loc.uv_rect, u0 - hu, vt - hv, u1 + hu, vb + hv);
    gl_fn.glBindVertexArray(present_gl_empty_vao());
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_fn.glBindVertexArray(0);
    gl_fn.glUseProgram(0);
}
