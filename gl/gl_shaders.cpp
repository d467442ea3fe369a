// Drawing programs. Positions are native VRAM pixels mapped onto the whole
// surface, so one vertex set draws at every internal scale. Colours are kept
// as 5-bit values k stored k*8/255 (exact in an 8-bit surface); the alpha
// channel is the console's mask bit. Texturing and modulation run in integer
// arithmetic against the 1x VRAM index texture so page, CLUT and window
// arithmetic is exact at any scale.
#include "gl/gl_shaders.h"

#define QV_GLSL_HEADER "#version 330 core\n"

// Shared position rule of the two draw programs: the optional horizontal
// stretch, then VRAM pixels to normalised coordinates. u_shift moves the
// geometry so that GL's pixel-centre sampling lands on the console's integer
// sampling points.
#define QV_GLSL_POSITION                                                                           \
    "uniform float u_shift;\n"                                                                     \
    "uniform float u_xscale;\n"                                                                    \
    "uniform float u_xcenter;\n"                                                                   \
    "uniform float u_xoff;\n"                                                                      \
    "uniform float u_xhalf;\n"                                                                     \
    "vec4 vram_position(vec2 p) {\n"                                                               \
    "    float x = p.x;\n"                                                                         \
    "    if (u_xscale < 0.0) {\n"                                                                  \
    "        float s = -u_xscale;\n"                                                               \
    "        float h = u_xhalf / s;\n"                                                             \
    "        float l = u_xcenter - h, r = u_xcenter + h;\n"                                        \
    "        if (x < l) x = l + (x - l) * s;\n"                                                    \
    "        else if (x > r) x = r + (x - r) * s;\n"                                               \
    "    } else {\n"                                                                               \
    "        x = (x - u_xcenter) * u_xscale + u_xcenter;\n"                                        \
    "    }\n"                                                                                      \
    "    return vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n" \
    "}\n"

// Dither offsets by position in each 4x4 block, and the 5-bit result in the
// surface's basis.
#define QV_GLSL_COLOUR                                                                             \
    "uniform int u_accurate;\n"                                                                    \
    "uniform int u_dither;\n"                                                                      \
    "const int dither_table[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n" \
    "int dither_at(vec2 native) {\n"                                                               \
    "    ivec2 cell = (u_dither == 2 ? ivec2(floor(gl_FragCoord.xy)) : ivec2(floor(native))) & 3;\n" \
    "    return dither_table[cell.y * 4 + cell.x];\n"                                              \
    "}\n"                                                                                          \
    "vec3 basis(ivec3 k) {\n"                                                                      \
    "    return u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;\n"                     \
    "}\n"

const char *const gl_vs_untextured = QV_GLSL_HEADER QV_GLSL_POSITION R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(location = 2) in uvec4 a_plane_base;
layout(location = 3) in uvec3 a_plane_dx;
layout(location = 4) in uvec3 a_plane_dy;
noperspective out vec3 v_col;
noperspective out vec2 v_native;
flat out int v_mask;
flat out int v_dither;
flat out uvec4 v_plane_base;
flat out uvec3 v_plane_dx;
flat out uvec3 v_plane_dy;
void main() {
    v_plane_base = a_plane_base;
    v_plane_dx = a_plane_dx;
    v_plane_dy = a_plane_dy;
    float a = a_col.a;
    int mask = 0;
    int dith = 0;
    if (a >= 0.0) {
        float code = floor(a / 2.0);
        mask = int(a - 2.0 * code + 0.5);
        if (code >= 131072.0) dith = 1;
    } else if (a < -1.5) {
        uint b = floatBitsToUint(-a);
        mask = int(b & 1u);
        dith = int((b >> 2) & 1u);
    }
    v_col = a_col.rgb;
    v_native = a_pos;
    v_mask = mask;
    v_dither = dith;
    gl_Position = vram_position(a_pos);
}
)";

const char *const gl_fs_untextured = QV_GLSL_HEADER QV_GLSL_COLOUR R"(
noperspective in vec3 v_col;
noperspective in vec2 v_native;
flat in int v_mask;
flat in int v_dither;
flat in uvec4 v_plane_base;
flat in uvec3 v_plane_dx;
flat in uvec3 v_plane_dy;
out vec4 frag;
void main() {
    ivec3 c8;
    if (v_plane_base.w != 0u) {
        // At native scale the console's own colour planes: 16.16 fixed
        // point at the integer pixel, in 32-bit modular arithmetic.
        uvec2 p = uvec2(ivec2(floor(v_native)));
        uvec3 a = v_plane_base.xyz + v_plane_dx * p.x + v_plane_dy * p.y;
        c8 = clamp(ivec3(a) >> 16, 0, 255);
    } else {
        c8 = ivec3(floor(v_col * 255.0));
    }
    if (u_dither != 0 && v_dither != 0) c8 += ivec3(dither_at(v_native));
    ivec3 k = clamp(c8, 0, 255) >> 3;
    frag = vec4(basis(k), float(v_mask));
}
)";

const char *const gl_vs_textured = QV_GLSL_HEADER QV_GLSL_POSITION R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
noperspective out vec2 v_uv;
noperspective out vec3 v_col;
noperspective out vec2 v_native;
flat out ivec2 v_page;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_dither;
flat out int v_twin;
void main() {
    v_uv = a_uv;
    v_col = a_col.rgb;
    v_native = a_pos;
    v_page = ivec2(a_tpage + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_depth = int(a_depth + 0.5);
    v_raw = int(a_raw + 0.5);
    v_limits = ivec4(floor(a_limits + 0.5));
    int semi = int(a_semi + 0.5);
    v_dither = semi >= 8 ? 1 : 0;
    v_semi = semi & 7;
    v_twin = int(a_twin + 0.5);
    gl_Position = vram_position(a_pos);
}
)";

const char *const gl_fs_textured = QV_GLSL_HEADER QV_GLSL_COLOUR R"(
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform int u_semimode;
uniform int u_semipass;
uniform int u_maskset;
noperspective in vec2 v_uv;
noperspective in vec3 v_col;
noperspective in vec2 v_native;
flat in ivec2 v_page;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_dither;
flat in int v_twin;
out vec4 frag;
out vec4 blend_factor;

uint vram_word(usampler2D s, int x, int y) {
    return texelFetch(s, ivec2(x & 1023, y & 511), 0).r;
}

uint fetch(ivec2 uv) {
    int u = uv.x & 255;
    int v = uv.y & 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31;
    int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if (mx != 0 || my != 0) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    if (v_depth == 0) {
        uint word = vram_word(u_vram, v_page.x + (u >> 2), v_page.y + v);
        int index = int((word >> uint((u & 3) * 4)) & 15u);
        return vram_word(u_palette, v_clut.x + index, v_clut.y);
    }
    if (v_depth == 1) {
        uint word = vram_word(u_vram, v_page.x + (u >> 1), v_page.y + v);
        int index = int((word >> uint((u & 1) * 8)) & 255u);
        return vram_word(u_palette, v_clut.x + index, v_clut.y);
    }
    return vram_word(u_vram, v_page.x + u, v_page.y + v);
}

void main() {
    uint t = fetch(ivec2(floor(v_uv)));
    if (t == 0u) discard;
    bool stp = (t & 0x8000u) != 0u;
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    ivec3 k = ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u));
    if (v_raw == 0) {
        ivec3 m = ivec3(floor(v_col * 255.0));
        ivec3 c8 = (k * m) >> 4;
        if (u_dither != 0 && v_dither != 0) c8 += ivec3(dither_at(v_native));
        k = clamp(c8, 0, 255) >> 3;
    }
    vec3 colour = basis(k);
    float factor = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp) {
        if (v_semi == 1) {
            factor = 0.5;
            colour *= 0.5;
        } else {
            factor = 1.0;
            if (v_semi == 4) colour = basis(k >> 2);
        }
    }
    frag = vec4(colour, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)";

const char *const gl_vs_upload = QV_GLSL_HEADER R"(
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char *const gl_fs_upload = QV_GLSL_HEADER R"(
uniform sampler2D u_src;
uniform int u_src_div;
uniform ivec2 u_src_off;
uniform int u_stp_pass;
uniform int u_maskset;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) / u_src_div + u_src_off, 0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

const char *const gl_vs_fullscreen = QV_GLSL_HEADER R"(
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char *const gl_fs_readback = QV_GLSL_HEADER R"(
uniform sampler2D u_hr;
uniform int u_scale;
out uint value;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_scale, 0);
    uvec3 k = uvec3(c.rgb * 255.0 + 0.5) >> 3;
    value = k.r | (k.g << 5) | (k.b << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

const char *const gl_fs_stencil_from_alpha = QV_GLSL_HEADER R"(
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) - u_off, 0);
    if (c.a < 0.5) discard;
    frag = vec4(0.0);
}
)";

const char *const gl_fs_downsample = QV_GLSL_HEADER R"(
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_s, 0);
}
)";

const char *const gl_fs_upsample = QV_GLSL_HEADER R"(
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) / u_s, 0);
}
)";

const char *const gl_fs_resample = QV_GLSL_HEADER R"(
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(floor(gl_FragCoord.xy)) - u_off;
    ivec2 p = u_src_off + (d / u_new) * u_old + ((d % u_new) * u_old) / u_new;
    frag = texelFetch(u_src, p, 0);
}
)";
