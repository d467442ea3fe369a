// Drawing programs. Positions are native VRAM pixels mapped onto the whole
// surface, so one vertex set draws at every internal scale. Colours are kept
// as 5-bit values k stored k*8/255 (exact in an 8-bit surface); the alpha
// channel is the console's mask bit. Texturing and modulation run in integer
// arithmetic against the 1x VRAM index texture so page, CLUT and window
// arithmetic is exact at any scale.
#include "gl/gl_shaders.h"

// GLSL wants the version directive before anything but white space and comments, so each program
// below starts with this macro, and the compiler joins the adjacent string literals into one
// source. The closing newline matters: in the programs that continue with a macro, the first
// uniform declaration would otherwise sit on the version line itself. A define meant to switch
// parts of a program has to go after this line and before the first test of it, as QV_NEAREST_ONLY
// does.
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

// Depth of a vertex from its GTE screen Z: 0 (near) without one; u_zbias
// pulls a depth-tested colour pass nearer than the depths stored for it.
#define QV_GLSL_DEPTH                                                                              \
    "uniform float u_zbias;\n"                                                                    \
    "float vertex_depth(float sz) {\n"                                                            \
    "    if (sz <= 0.5) return 0.0;\n"                                                            \
    "    float z = sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0);\n"                        \
    "    return 1.0 - 512.0 / (max(z, 1.0) + 256.0);\n"                                           \
    "}\n"

// Dither offsets by position in each 4x4 block (on a native-wide surface
// the block follows the surface's own columns), and the 5-bit result in the
// surface's basis.
#define QV_GLSL_COLOUR                                                                             \
    "uniform int u_accurate;\n"                                                                    \
    "uniform int u_dither;\n"                                                                      \
    "uniform float u_xoff;\n"                                                                      \
    "const int dither_table[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);\n" \
    "int dither_at(vec2 native) {\n"                                                               \
    "    ivec2 cell = (u_dither == 2 ? ivec2(floor(gl_FragCoord.xy))\n"                               \
    "                               : ivec2(floor(native)) + ivec2(int(u_xoff), 0)) & 3;\n"        \
    "    return dither_table[cell.y * 4 + cell.x];\n"                                              \
    "}\n"                                                                                          \
    "vec3 basis(ivec3 k) {\n"                                                                      \
    "    return u_accurate != 0 ? vec3(k) * (8.0 / 255.0) : vec3(k) / 31.0;\n"                     \
    "}\n"


// Exact triangles at native scale: a record of nine uvec4 per primitive
// (rows, three 32.32 edges with their first rows, the sorted vertices'
// attributes), see gl_exact.cpp. edge_at evaluates (base + step * n) >> 32
// with 32-bit pieces; n is a row count, below 2^16.
#define QV_GLSL_EXACT                                                                              \
    "uniform usamplerBuffer u_records;\n"                                                          \
    "uniform int u_exact;\n"                                                                       \
    "int edge_at(uvec4 e, int n) {\n"                                                              \
    "    uint k = uint(n);\n"                                                                      \
    "    uint p0 = (e.w & 0xFFFFu) * k;\n"                                                         \
    "    uint p1 = (e.w >> 16) * k;\n"                                                             \
    "    uint low = p0 + (p1 << 16);\n"                                                            \
    "    uint high = e.z * k + (p1 >> 16) + (low < p0 ? 1u : 0u);\n"                               \
    "    uint lo = e.y + low;\n"                                                                   \
    "    return int(e.x + high + (lo < e.y ? 1u : 0u));\n"                                         \
    "}\n"                                                                                          \
    "bool exact_ends(int id, uvec4 h, ivec2 p, out int xa, out int xb) {\n"                        \
    "    int y0 = int(h.x), y1 = int(h.y), y2 = int(h.z);\n"                                       \
    "    xa = 0; xb = 0;\n"                                                                        \
    "    if (p.y < y0 || p.y >= y2) return false;\n"                                               \
    "    uvec4 ya = texelFetch(u_records, id + 4);\n"                                              \
    "    xa = edge_at(texelFetch(u_records, id + 1), p.y - int(ya.x));\n"                          \
    "    xb = p.y < y1 ? edge_at(texelFetch(u_records, id + 2), p.y - int(ya.y))\n"                \
    "                  : edge_at(texelFetch(u_records, id + 3), p.y - int(ya.z));\n"               \
    "    return p.x >= min(xa, xb) && p.x < max(xa, xb);\n"                                        \
    "}\n"

// The console's colour walk of Gouraud-shaded untextured triangles at native
// scale (record words 19 and 26..28, see gl_exact.cpp): per row the edges'
// 5-bit colours a + (b - a) * t in single precision, truncated, then across
// the span. walk_lerp gives trunc(a + D * (n / d)) with every operation
// rounded as single precision rounds it, in integers (GLSL's division is
// not exactly rounded), as gl_exact_walk_lerp does.
#define QV_GLSL_WALK                                                                               \
    "uint round24(uint x) {\n"                                                                     \
    "    int sh = 0;\n"                                                                            \
    "    for (int i = 0; i < 8 && (x >> uint(sh)) >= (1u << 24); i++) sh++;\n"                     \
    "    if (sh == 0) return x;\n"                                                                 \
    "    uint keep = x >> uint(sh);\n"                                                             \
    "    uint rem = x & ((1u << uint(sh)) - 1u), mid = 1u << uint(sh - 1);\n"                      \
    "    if (rem > mid || (rem == mid && (keep & 1u) != 0u)) keep++;\n"                            \
    "    return keep << uint(sh);\n"                                                               \
    "}\n"                                                                                          \
    "int walk_lerp(int a, int dab, int n, int d) {\n"                                              \
    "    if (n == 0 || dab == 0) return a;\n"                                                      \
    "    int sgn = 1;\n"                                                                           \
    "    if (a == 0 && dab < 0) { sgn = -1; dab = -dab; }\n"                                       \
    "    int num = a * d + dab * n, whole = num / d;\n"                                            \
    "    if (whole * d != num) return sgn * whole;\n"                                              \
    "    uint q = 1u << 23; int s = 23;\n"                                                         \
    "    if (n != d) {\n"                                                                          \
    "        uint r = uint(n), du = uint(d);\n"                                                    \
    "        q = 0u; s = 0;\n"                                                                     \
    "        for (int i = 0; i < 64 && q < (1u << 23); i++) {\n"                                   \
    "            r <<= 1; s++; q <<= 1;\n"                                                         \
    "            if (r >= du) { r -= du; q |= 1u; }\n"                                             \
    "        }\n"                                                                                  \
    "        r <<= 1;\n"                                                                           \
    "        bool guard = r >= du;\n"                                                              \
    "        if (guard) r -= du;\n"                                                                \
    "        if (guard && (r != 0u || (q & 1u) != 0u)) q++;\n"                                     \
    "    }\n"                                                                                      \
    "    uint p = round24(uint(abs(dab)) * q);\n"                                                  \
    "    for (int i = 0; i < 64 && s > 0 && (p & 1u) == 0u; i++) { p >>= 1; s--; }\n"             \
    "    if (a == 0) return s >= 32 ? 0 : sgn * int(p >> uint(s));\n"                              \
    "    int sum = a * (1 << s) + (dab < 0 ? -int(p) : int(p));\n"                                 \
    "    if (sum <= 0) return 0;\n"                                                                \
    "    return int(round24(uint(sum)) >> uint(s));\n"                                             \
    "}\n"                                                                                          \
    "ivec3 unpack5(uint c) { return ivec3(int(c & 31u), int((c >> 5) & 31u), int((c >> 10) & 31u)); }\n" \
    "ivec3 walk_colour(int id, uvec4 h, ivec2 p, int xa, int xb) {\n"                              \
    "    uvec4 r6 = texelFetch(u_records, id + 6), r7 = texelFetch(u_records, id + 7);\n"          \
    "    ivec3 c0 = unpack5(r6.z), c1 = unpack5(r6.w), c2 = unpack5(r7.x);\n"                      \
    "    int y0 = int(h.x), y1 = int(h.y), y2 = int(h.z);\n"                                       \
    "    p.x = clamp(p.x, min(xa, xb), max(max(xa, xb) - 1, min(xa, xb)));\n"                      \
    "    bool above = p.y < y1;\n"                                                                 \
    "    ivec3 sa = above ? c0 : c1, sb = above ? c1 : c2;\n"                                      \
    "    int sn = above ? p.y - y0 : p.y - y1, sd = max(above ? y1 - y0 : y2 - y1, 1);\n"          \
    "    int left = min(xa, xb), right = max(xa, xb);\n"                                           \
    "    ivec3 k;\n"                                                                               \
    "    for (int ch = 0; ch < 3; ch++) {\n"                                                       \
    "        int el = walk_lerp(c0[ch], c2[ch] - c0[ch], p.y - y0, y2 - y0);\n"                    \
    "        int es = walk_lerp(sa[ch], sb[ch] - sa[ch], sn, sd);\n"                               \
    "        int lc = xb < xa ? es : el, rc = xb < xa ? el : es;\n"                                \
    "        k[ch] = clamp(lc + walk_lerp(0, rc - lc, p.x - left, max(right - left, 1)), 0, 31);\n" \
    "    }\n"                                                                                      \
    "    return k;\n"                                                                              \
    "}\n"

// The colour's alpha is a packed word, read by its range. From 0 upwards it holds mask + 2 * (SZ +
// 65536 * perspective colour + 131072 * dither), with SZ a whole number up to 65535. For mask 1,
// SZ 1000 and both flags it is 1 + 2 * 197608 = 395217: halving and flooring gives 197608, the
// remainder 1 is the mask, and taking off 131072 and then 65536 leaves 1000. The largest such
// value, 524287, is below 2^24, so a float carries it exactly.
const char *const gl_vs_untextured = QV_GLSL_HEADER QV_GLSL_POSITION QV_GLSL_DEPTH R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(location = 2) in uvec4 a_plane_base;
layout(location = 3) in uvec3 a_plane_dx;
layout(location = 4) in uvec3 a_plane_dy;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_native;
flat out int v_mask;
flat out int v_dither;
flat out int v_cp;
flat out int v_3d;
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
    int cp = 0;
    float sz = 0.0;
    bool clear = false;
    if (a >= 0.0) {
        float code = floor(a / 2.0);
        mask = int(a - 2.0 * code + 0.5);
        if (code >= 131072.0) {
            dith = 1;
            code -= 131072.0;
        }
        if (code >= 65536.0) {
            cp = 1;
            code -= 65536.0;
        }
        sz = code;
    } else if (a < -1.5) {
        uint b = floatBitsToUint(-a);
        mask = int(b & 1u);
        cp = int((b >> 1) & 1u);
        dith = int((b >> 2) & 1u);
        sz = uintBitsToFloat(b & ~7u) - 2.0;
    } else {
        clear = true;
    }
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
    v_native = a_pos;
    v_mask = mask;
    v_dither = dith;
    v_3d = sz > 0.5 ? 1 : 0;
    // Perspective colour: the clip w follows the screen Z, so the smooth
    // copy of the colour is weighted by 1/SZ; the divide leaves the position.
    v_cp = cp != 0 && sz > 0.5 ? 1 : 0;
    gl_Position = vram_position(a_pos);
    gl_Position.z = clear ? 1.0 : vertex_depth(sz);
    if (v_cp != 0) gl_Position *= sz / 1024.0;
}
)";

// With u_exact set, gl_PrimitiveID * 9 finds the record, and that ID counts from 0 in the draw.
// The buffer must therefore hold nine texels for each primitive in drawing order, also for one
// that needs no exact treatment: it keeps its slot, with zero in w of texel 0 (no coverage test)
// and in w of texel 4 (no colour walk). Leaving one out would give the primitives after it their
// neighbour's edges and colours.
const char *const gl_fs_untextured = QV_GLSL_HEADER QV_GLSL_COLOUR QV_GLSL_EXACT QV_GLSL_WALK R"(
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_native;
flat in int v_mask;
flat in int v_dither;
flat in int v_cp;
flat in int v_3d;
flat in uvec4 v_plane_base;
flat in uvec3 v_plane_dx;
flat in uvec3 v_plane_dy;
uniform int u_bcls;
uniform int u_badd;
out vec4 frag;
void main() {
    bool walked = false;
    ivec3 walk = ivec3(0);
    if (u_exact != 0) {
        int id = gl_PrimitiveID * 9;
        uvec4 h = texelFetch(u_records, id);
        int xa, xb;
        if (h.w != 0u && !exact_ends(id, h, ivec2(floor(v_native)), xa, xb)) discard;
        if (texelFetch(u_records, id + 4).w != 0u) {
            // The walk's pixel on the surface it was recorded for; a pixel
            // GL covers past the walk's rows or ends takes the nearest one.
            float s = float(max(int(texelFetch(u_records, id + 8).w), 1));
            ivec2 p = ivec2(floor(v_native * s));
            p.y = clamp(p.y, int(h.x), max(int(h.z) - 1, int(h.x)));
            exact_ends(id, h, p, xa, xb);
            walk = walk_colour(id, h, p, xa, xb);
            walked = true;
        }
    }
    // Bloom-source stencil passes write no colour: 1 marks 3D and additive
    // fragments (the rest drop out), 2 clears the mark under every fragment.
    if (u_bcls != 0) {
        if (u_bcls == 1 && v_3d == 0 && u_badd == 0) discard;
        frag = vec4(0.0);
        return;
    }
    ivec3 c8;
    if (walked) {
        // The console's 5-bit colour; dithering, when on, works from it.
        c8 = walk * 8;
    } else if (v_plane_base.w != 0u) {
        // At native scale the console's own colour planes: 16.16 fixed
        // point at the integer pixel, in 32-bit modular arithmetic.
        uvec2 p = uvec2(ivec2(floor(v_native)));
        uvec3 a = v_plane_base.xyz + v_plane_dx * p.x + v_plane_dy * p.y;
        c8 = clamp(ivec3(a) >> 16, 0, 255);
    } else {
        c8 = ivec3(floor((v_cp != 0 ? v_col_p : v_col) * 255.0));
    }
    if (u_dither != 0 && v_dither != 0) c8 += ivec3(dither_at(v_native));
    ivec3 k = clamp(c8, 0, 255) >> 3;
    frag = vec4(basis(k), float(v_mask));
}
)";

// The precision word in the colour's alpha has the opposite sign convention to gl_vs_untextured.
// Here the plain form is negative and the bit-packed form positive, so the two vertex writers
// cannot share an encoder. An alpha of -66536 means SZ 1000 with perspective colour: 66536 is at
// least 65536, which sets the flag and leaves 1000. Above 1.5 the float is SZ + 2 with the flag in
// bit 1. Values from -0.5 to 1.5, among them an ordinary alpha of 0 or 1, mean no depth.
const char *const gl_vs_textured = QV_GLSL_HEADER QV_GLSL_POSITION QV_GLSL_DEPTH R"(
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
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
noperspective out vec2 v_uv_a;
smooth out vec2 v_uv_p;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
noperspective out vec2 v_native;
flat out int v_flags; // 1 perspective weights, 2 perspective colour, 4 3D vertex
flat out ivec2 v_page;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_dither;
flat out int v_twin;
flat out int v_filter;
flat out int v_rect;
flat out int v_lod;
flat out vec4 v_hd_source;
flat out int v_hd_mode;
void main() {
    v_hd_source = a_hd_source;
    v_hd_mode = int(a_hd_mode + 0.5);
    v_uv_a = a_uv;
    v_uv_p = a_uv;
    v_filter = int(a_filter + 0.5) & 15;
    v_rect = (int(a_filter + 0.5) >> 5) & 1;
    v_lod = (int(a_filter + 0.5) >> 4) & 1;
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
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
    // Precision depth: -(SZ + 65536 with perspective colour) for SZ up to
    // 65535, larger ones bit-packed.
    float a = a_col.a, sz = 0.0;
    int cp = 0;
    if (a < -0.5) {
        sz = -a;
        if (sz >= 65536.0) {
            sz -= 65536.0;
            cp = 1;
        }
    } else if (a > 1.5) {
        uint b = floatBitsToUint(a);
        cp = int((b >> 1) & 1u);
        sz = uintBitsToFloat(b & ~7u) - 2.0;
    }
    gl_Position.z = vertex_depth(sz);
    // The clip w carries the perspective weight (1/q), or for perspective
    // colour alone the screen Z; the smooth copies of the coordinates and
    // colour are then interpolated perspective-correctly while the divide
    // leaves the position where it was.
    bool persp_colour = cp != 0 && (a_q > 0.0 || sz > 0.5);
    v_flags = (a_q > 0.0 ? 1 : 0) | (persp_colour ? 2 : 0) | (sz > 0.5 ? 4 : 0);
    if (a_q > 0.0) gl_Position *= 1.0 / a_q;
    else if (persp_colour) gl_Position *= sz / 1024.0;
}
)";

// The textured fragment program. Built a second time with QV_NEAREST_ONLY
// defined after the version line, it is a variant for batches whose texels
// are all taken nearest, without replacement images or level of detail
// (gl_tex_nearest.cpp).
const char *const gl_fs_textured = QV_GLSL_HEADER QV_GLSL_COLOUR QV_GLSL_EXACT R"(
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform int u_semimode;
uniform int u_semipass;
uniform int u_maskset;
noperspective in vec2 v_uv_a;
smooth in vec2 v_uv_p;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
noperspective in vec2 v_native;
flat in int v_flags; // 1 perspective weights, 2 perspective colour, 4 3D vertex
flat in ivec2 v_page;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_dither;
flat in int v_twin;
flat in int v_filter;
flat in int v_rect;
flat in int v_lod;
uniform int u_aniso;
flat in vec4 v_hd_source;
flat in int v_hd_mode;
uniform float u_shift;
uniform sampler2D u_hd_texture;
uniform int u_bcls;
out vec4 frag;
out vec4 blend_factor;
// The texture coordinate at the fragment: perspective-correct for triangles
// with perspective weights, else along the screen. Set first in main().
vec2 v_uv;

// Single-precision steps of the console's attribute walk in integers, as
// gl_exact.cpp's gl_sf_* compute them: a value is ivec2(m, e), m * 2^e with
// m = 0 or 2^23 <= |m| < 2^24, each step rounded to nearest, ties to even.
int sf_msb(uint x) {
    int b = int((floatBitsToUint(float(x)) >> 23) & 255u) - 127;
    if (b > 31 || (x >> uint(b)) == 0u) b--;
    return b;
}
ivec2 sf_norm(uint mag, int e, bool neg) {
    if (mag == 0u) return ivec2(0);
    int b = sf_msb(mag);
    if (b > 23) {
        int sh = b - 23;
        uint keep = mag >> uint(sh);
        uint rem = mag & ((1u << uint(sh)) - 1u), half_ = 1u << uint(sh - 1);
        if (rem > half_ || (rem == half_ && (keep & 1u) != 0u)) keep++;
        e += sh;
        if (keep == (1u << 24)) { keep >>= 1; e++; }
        mag = keep;
    } else if (b < 23) {
        mag <<= uint(23 - b);
        e -= 23 - b;
    }
    return ivec2(neg ? -int(mag) : int(mag), e);
}
// A whole number below 2^24 converts exactly: its mantissa and exponent are
// the float's own.
ivec2 sf_int(int i) {
    uint b = floatBitsToUint(float(i));
    int m = int((b & 0x7FFFFFu) | 0x800000u);
    return i == 0 ? ivec2(0) : ivec2(i < 0 ? -m : m, int((b >> 23) & 255u) - 150);
}
ivec2 sf_div(int n, int d) {
    if (n <= 0 || d <= 0) return ivec2(0);
    uint du = uint(d);
    int sh = sf_msb(du) - sf_msb(uint(n));
    uint num = uint(n) << uint(sh);
    if (num < du) { num <<= 1; sh++; }
    // num / du lies in [1, 2): its 25 leading bits are q = floor(num 2^24 /
    // du). GLSL's quotient comes within a few units of it; the remainder,
    // small, is exact in 32-bit modular arithmetic and puts q right.
    uint q = uint(float(num) / float(du) * 16777216.0);
    int r = int((num << 24) - q * du);
    for (int i = 0; i < 16 && r < 0; i++) { q--; r += d; }
    for (int i = 0; i < 16 && r >= d; i++) { q++; r -= d; }
    uint m = q >> 1;
    int e = -23 - sh;
    if ((q & 1u) != 0u && (r != 0 || (m & 1u) != 0u)) m++;
    if (m == (1u << 24)) { m >>= 1; e++; }
    return ivec2(int(m), e);
}
ivec2 sf_mul(ivec2 a, ivec2 b) {
    if (a.x == 0 || b.x == 0) return ivec2(0);
    uint ma = uint(abs(a.x)), mb = uint(abs(b.x));
    uint a1 = ma >> 12, a0 = ma & 0xFFFu, b1 = mb >> 12, b0 = mb & 0xFFFu;
    uint mid = a1 * b0 + a0 * b1;
    uint lo = a0 * b0 + ((mid & 0xFFFu) << 12);
    uint hi = a1 * b1 + (mid >> 12) + (lo >> 24);
    lo &= 0xFFFFFFu;
    uint keep, rem, half_;
    int e = a.y + b.y;
    if (hi >= (1u << 23)) {
        keep = hi; rem = lo; half_ = 1u << 23; e += 24;
    } else {
        keep = (hi << 1) | (lo >> 23); rem = lo & 0x7FFFFFu; half_ = 1u << 22; e += 23;
    }
    if (rem > half_ || (rem == half_ && (keep & 1u) != 0u)) keep++;
    if (keep == (1u << 24)) { keep >>= 1; e++; }
    return ivec2((a.x < 0) != (b.x < 0) ? -int(keep) : int(keep), e);
}
ivec2 sf_add(ivec2 a, ivec2 b) {
    if (b.x == 0) return a;
    if (a.x == 0) return b;
    uint ma = uint(abs(a.x)), mb = uint(abs(b.x));
    if (b.y > a.y || (b.y == a.y && mb > ma)) {
        ivec2 t = a; a = b; b = t;
        uint tm = ma; ma = mb; mb = tm;
    }
    int diff = a.y - b.y;
    uint big = ma << 6, full = mb << 6, small = 1u;
    if (diff < 31) {
        small = full >> uint(diff);
        if ((small << uint(diff)) != full) small |= 1u;
    }
    bool same = (a.x < 0) == (b.x < 0);
    return sf_norm(same ? big + small : big - small, a.y - 6, a.x < 0);
}
int sf_trunc(ivec2 a) {
    uint m = uint(abs(a.x));
    uint r;
    if (a.y >= 0) r = a.y >= 8 ? 0x7FFFFFFFu : m << uint(a.y);
    else r = a.y <= -24 ? 0u : m >> uint(-a.y);
    return a.x < 0 ? -int(r) : int(r);
}
// The walk of one attribute with vertex values c (sorted by row): along the
// long edge at tl, the short edge (vertices sa to sb) at ts, then across the
// span at tx from the left edge's value; truncated.
int walk_attr(ivec3 c, int sa, int sb, bool short_left, ivec2 tl, ivec2 ts, ivec2 tx) {
    if (c.x == c.y && c.x == c.z) return c.x;
    ivec2 el = sf_add(sf_int(c.x), sf_mul(sf_int(c.z - c.x), tl));
    ivec2 es = sf_add(sf_int(c[sa]), sf_mul(sf_int(c[sb] - c[sa]), ts));
    ivec2 l = short_left ? es : el, r = short_left ? el : es;
    return sf_trunc(sf_add(l, sf_mul(sf_add(r, ivec2(-l.x, l.y)), tx)));
}
// A textured record's texel coordinates and 5-bit modulation at pixel p,
// which the record covers, on the row whose edges lie at xa and xb.
void exact_attributes(int id, uvec4 h, ivec2 p, int xa, int xb, out ivec2 uv, out ivec3 k) {
    int y0 = int(h.x), y1 = int(h.y), y2 = int(h.z);
    int left = min(xa, xb), right = max(xa, xb);
    bool above = p.y < y1;
    int sa = above ? 0 : 1, sb = above ? 1 : 2;
    ivec2 tl = sf_div(p.y - y0, y2 - y0);
    ivec2 ts = above ? sf_div(p.y - y0, max(y1 - y0, 1)) : sf_div(p.y - y1, max(y2 - y1, 1));
    ivec2 tx = sf_div(p.x - left, max(right - left, 1));
    bool sl = xb < xa;
    uvec4 r5 = texelFetch(u_records, id + 5), r6 = texelFetch(u_records, id + 6);
    uvec4 r7 = texelFetch(u_records, id + 7);
    uvec3 t = uvec3(r5.x, r5.y, r5.z);
    uv.x = walk_attr(ivec3(t & 255u), sa, sb, sl, tl, ts, tx) & 255;
    uv.y = walk_attr(ivec3((t >> 8) & 255u), sa, sb, sl, tl, ts, tx) & 255;
    uvec3 c = uvec3(r6.z, r6.w, r7.x);
    // The colours walk only when they differ and modulate: the loop, unlike
    // a branch, is skipped whole on a software rasteriser when no fragment
    // of the batch takes it.
    k = ivec3(int(c.x & 31u), int((c.x >> 5) & 31u), int((c.x >> 10) & 31u));
    int channels = (c.x == c.y && c.x == c.z) || v_raw != 0 ? 0 : 3;
    for (int ch = 0; ch < channels; ch++)
        k[ch] = clamp(walk_attr(ivec3((c >> uint(5 * ch)) & 31u), sa, sb, sl, tl, ts, tx), 0, 31);
}

uint vram_word(usampler2D s, int x, int y) {
    return texelFetch(s, ivec2(x & 1023, y & 511), 0).r;
}

uint fetch_at(ivec2 uv, bool bounded) {
    int u = uv.x & 255;
    int v = uv.y & 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31;
    int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if (mx != 0 || my != 0) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else if (bounded) {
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

uint fetch(ivec2 uv) { return fetch_at(uv, true); }

// Texels for the filters: like fetch(), but without a texture window the
// position is clamped to the sampling bounds before it wraps, so a
// footprint left of u = 0 never picks up u = 255.
uint fetch_stable(ivec2 p) {
    if ((v_twin & 1023) == 0) p = clamp(p, v_limits.xy, v_limits.zw);
    return fetch(p);
}

vec3 channels(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)); }

// Bilinear of four texels around uv (texel centres at +0.5) in which only
// opaque texels (and, with `match`, only those whose STP bit is `want`)
// count; the weight that counted goes to `w`.
vec3 bilinear(vec2 uv, bool stable, bool match, bool want, out float w, out float stp_w) {
    vec2 f = uv - floor(uv) - 0.5;
    ivec2 b = ivec2(floor(uv));
    ivec2 s = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
    vec2 a = abs(f);
    ivec2 offs[4] = ivec2[4](ivec2(0, 0), ivec2(s.x, 0), ivec2(0, s.y), s);
    float ws[4] = float[4]((1.0 - a.x) * (1.0 - a.y), a.x * (1.0 - a.y), (1.0 - a.x) * a.y, a.x * a.y);
    vec3 sum = vec3(0.0);
    w = 0.0;
    stp_w = 0.0;
    for (int i = 0; i < 4; i++) {
        uint t = stable ? fetch_stable(b + offs[i]) : fetch(b + offs[i]);
        bool ts = (t & 0x8000u) != 0u;
        if (t == 0u || (match && ts != want)) continue;
        sum += channels(t) * ws[i];
        w += ws[i];
        if (ts) stp_w += ws[i];
    }
    return sum;
}

float yuv_distance(uint a, uint b) {
    vec3 d = (channels(a) - channels(b)) * 8.0;
    float y = 0.299 * d.r + 0.587 * d.g + 0.114 * d.b;
    float u = -0.169 * d.r - 0.331 * d.g + 0.5 * d.b;
    float v = 0.5 * d.r - 0.419 * d.g - 0.081 * d.b;
    float r = 48.0 * abs(y) + 7.0 * abs(u) + 6.0 * abs(v);
    if ((a == 0u) != (b == 0u)) r += 64.0;
    return r;
}

// The texel colour (5-bit channels, fractional when filtered) and its STP
// bit at the fragment; false for a transparent fragment.
bool sample_texture(out vec3 k, out bool stp) {
    vec2 uv = v_uv;
#ifndef QV_NEAREST_ONLY
    int mode = v_filter;
    if (mode != 0 && v_rect != 0) {
        // Rectangles carry their coordinates at the fragment's corner; the
        // filters sample at its centre (u_shift = 0.5 / scale - 1 / 64).
        float scale = 0.5 / (u_shift + 0.015625);
        uv += (dFdx(v_uv) + dFdy(v_uv)) * scale * u_shift;
    }
    if (mode == 1) {
        uint base = fetch(ivec2(floor(uv)));
        if (base == 0u) return false;
        float w, sw;
        vec3 sum = bilinear(uv, false, false, false, w, sw);
        k = sum / w;
        stp = sw / w >= 0.5;
        return true;
    }
    if (mode == 2) {
        uint base = fetch_stable(ivec2(floor(uv)));
        if (base == 0u) return false;
        stp = (base & 0x8000u) != 0u;
        vec2 dx = dFdx(uv), dy = dFdy(uv);
        float lx = length(dx), ly = length(dy);
        if (lx > 8.0) dx *= 8.0 / lx;
        if (ly > 8.0) dy *= 8.0 / ly;
        int nx = clamp(int(ceil(lx)), 1, 4), ny = clamp(int(ceil(ly)), 1, 4);
        vec3 sum = vec3(0.0);
        float total = 0.0;
        for (int j = 0; j < ny; j++)
            for (int i = 0; i < nx; i++) {
                vec2 p = uv + dx * ((float(i) + 0.5) / float(nx) - 0.5) + dy * ((float(j) + 0.5) / float(ny) - 0.5);
                float w, sw;
                sum += bilinear(p, true, true, stp, w, sw);
                total += w;
            }
        k = total > 0.0 ? sum / total : channels(base);
        return true;
    }
    if (mode == 3) {
        ivec2 b = ivec2(floor(uv));
        uint e = fetch_stable(b);
        if (e == 0u) return false;
        stp = (e & 0x8000u) != 0u;
        k = channels(e);
        vec2 fp = abs(dFdx(uv)) + abs(dFdy(uv));
        if (fp.x >= 0.5 || fp.y >= 0.5) return true;
        vec2 fr = uv - floor(uv);
        ivec2 s = ivec2(fr.x < 0.5 ? -1 : 1, fr.y < 0.5 ? -1 : 1);
        vec2 l = 0.5 + abs(fr - 0.5);
        uint f = fetch_stable(b + ivec2(s.x, 0));
        uint h = fetch_stable(b + ivec2(0, s.y));
        if (e == f || e == h) return true;
        uint i = fetch_stable(b + s);
        uint bb = fetch_stable(b + ivec2(0, -1) * s);
        uint c = fetch_stable(b + ivec2(1, -1) * s);
        uint d = fetch_stable(b + ivec2(-1, 0) * s);
        uint g = fetch_stable(b + ivec2(-1, 1) * s);
        uint f4 = fetch_stable(b + ivec2(2, 0) * s);
        uint i4 = fetch_stable(b + ivec2(2, 1) * s);
        uint h5 = fetch_stable(b + ivec2(0, 2) * s);
        uint i5 = fetch_stable(b + ivec2(1, 2) * s);
        float we = yuv_distance(e, c) + yuv_distance(e, g) + yuv_distance(i, h5) + yuv_distance(i, f4) +
                   4.0 * yuv_distance(h, f);
        float wi = yuv_distance(h, d) + yuv_distance(h, i5) + yuv_distance(f, i4) + yuv_distance(f, bb) +
                   4.0 * yuv_distance(e, i);
        if (we < wi) {
            uint t = yuv_distance(e, f) <= yuv_distance(e, h) ? f : h;
            if (t != 0u) {
                float a = clamp((l.x + l.y - 1.5) / max(fp.x + fp.y, 0.001) + 0.5, 0.0, 1.0);
                k = mix(k, channels(t), a);
            }
        }
        return true;
    }
#endif
    uint t = fetch(ivec2(floor(uv)));
    if (t == 0u) return false;
    stp = (t & 0x8000u) != 0u;
    k = channels(t);
    return true;
}

// Level-of-detail sampling for 3D surfaces seen at a slant or from afar:
// up to u_aniso taps along the longer screen-space footprint axis, each the
// mean of a k x k box of stable texels with the base texel's STP bit.
void texture_lod(inout vec3 k, bool stp, vec2 dx, vec2 dy) {
    vec2 uv = v_uv;
    float lx = length(dx), ly = length(dy);
    float major = max(lx, ly), minor = max(min(lx, ly), 1.0);
    if (major <= 1.0) return;
    vec2 axis = lx >= ly ? dx : dy;
    int n = clamp(int(ceil(major / minor)), 1, max(u_aniso, 1));
    float box = max(minor, major / float(n));
    int kk = clamp(int(ceil(box)), 1, 8);
    while (kk > 1 && n * kk * kk > 64) kk--;
    vec3 sum = vec3(0.0);
    int counted = 0;
    for (int t = 0; t < n; t++) {
        vec2 centre = uv + axis * ((float(t) + 0.5) / float(n) - 0.5);
        for (int j = 0; j < kk; j++)
            for (int i = 0; i < kk; i++) {
                vec2 p = centre + box * (vec2(float(i), float(j)) + 0.5) / float(kk) - box * 0.5;
                uint texel = fetch_stable(ivec2(floor(p)));
                if (texel == 0u || ((texel & 0x8000u) != 0u) != stp) continue;
                sum += channels(texel);
                counted++;
            }
    }
    if (counted > 0) k = sum / float(counted);
}

// ---- HD replacement ---------------------------------------------------------
// The texel position as the fetch resolves it (wrapped, windowed or clamped
// to the bounds), with the fraction that places the sample inside the texel;
// a coordinate clamped upwards sits at the texel's start, one clamped
// downwards at its end.
vec2 hd_texel_position(vec2 uv) {
    ivec2 p = ivec2(floor(uv));
    vec2 f = uv - floor(uv);
    int u = p.x & 255, v = p.y & 255;
    int mx = v_twin & 31, my = (v_twin >> 5) & 31;
    int ox = (v_twin >> 10) & 31, oy = (v_twin >> 15) & 31;
    if (mx != 0 || my != 0) {
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    } else {
        if (u < v_limits.x) { u = v_limits.x; f.x = 0.0; }
        if (u > v_limits.z) { u = v_limits.z; f.x = 0.999; }
        if (v < v_limits.y) { v = v_limits.y; f.y = 0.0; }
        if (v > v_limits.w) { v = v_limits.w; f.y = 0.999; }
    }
    return vec2(float(u), float(v)) + f;
}

vec4 hd_nearest(vec2 t) {
    ivec2 size = textureSize(u_hd_texture, 0);
    ivec2 q = clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1);
    return texelFetch(u_hd_texture, q, 0);
}

// The replacement's colour (5-bit channels, fractional) and STP bit at the
// fragment; false for a transparent fragment.
bool sample_hd(out vec3 k, out bool stp) {
    vec2 extent = max(v_hd_source.zw, vec2(1.0));
    vec2 t = (hd_texel_position(v_uv) - v_hd_source.xy) / extent;
    vec2 size = vec2(textureSize(u_hd_texture, 0));
    vec4 c;
    stp = false;
    if (v_hd_mode == 5) {
        // Indexed: red is a CLUT index resolved through the live palette,
        // taken over the fragment's footprint.
        vec2 dx = dFdx(t) * size, dy = dFdy(t) * size;
        int n = clamp(int(ceil(max(length(dx), length(dy)))), 1, 4);
        vec3 sum = vec3(0.0);
        int opaque = 0;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                vec2 tt = t + (dFdx(t) * ((float(i) + 0.5) / float(n) - 0.5) +
                               dFdy(t) * ((float(j) + 0.5) / float(n) - 0.5));
                vec4 h = hd_nearest(tt);
                if (h.a < 0.5) continue;
                uint tex = vram_word(u_palette, v_clut.x + int(h.r * 255.0 + 0.5), v_clut.y);
                if (tex == 0u) continue;
                if (opaque == 0) stp = (tex & 0x8000u) != 0u;
                sum += channels(tex);
                opaque++;
            }
        if (opaque * 2 < n * n) return false;
        k = sum / float(opaque);
        return true;
    }
    bool inside = all(greaterThanEqual(v_uv, vec2(0.0))) && all(lessThan(v_uv, vec2(256.0)));
    if ((v_filter & 15) != 0 && (v_twin & 1023) == 0 && inside) {
        vec2 half_texel = 0.5 / size;
        vec2 lo = (vec2(v_limits.xy) - v_hd_source.xy) / extent + half_texel;
        vec2 hi = (vec2(v_limits.zw) + 1.0 - v_hd_source.xy) / extent - half_texel;
        vec2 tc = clamp((v_uv - v_hd_source.xy) / extent, min(lo, hi), max(lo, hi));
        c = textureGrad(u_hd_texture, tc, dFdx(v_uv) / extent, dFdy(v_uv) / extent);
    } else {
        c = hd_nearest(t);
    }
    if (v_hd_mode == 1) {
        if (c.a <= 0.0) return false;
        uint base = fetch(ivec2(floor(v_uv)));
        if (base == 0u) return false;
        stp = (base & 0x8000u) != 0u;
    } else if (v_hd_mode == 2) {
        if (c.a < 128.0 / 255.0) return false;
    } else if (v_hd_mode == 4) {
        if (c.a <= 0.0) return false;
        stp = c.a < 1.0;
    } else {
        stp = c.a <= 242.0 / 255.0;
        if (all(equal(c, vec4(0.0)))) return false;
        if (!stp && all(equal(c.rgb, vec3(0.0)))) return false;
    }
    k = c.rgb * 31.0;
    return true;
}

void main() {
    v_uv = (v_flags & 1) != 0 ? v_uv_p : v_uv_a;
    vec3 kf;
    bool stp;
    bool exact = false;
#ifndef QV_NEAREST_ONLY
    // Footprint of the fragment, taken before any fragment of the quad drops out.
    vec2 uv_dx = vec2(0.0), uv_dy = vec2(0.0);
    if (v_lod != 0) {
        uv_dx = dFdx(v_uv);
        uv_dy = dFdy(v_uv);
    }
#endif
    vec3 exact_col = vec3(0.0);
    if (u_exact != 0) {
        int id = gl_PrimitiveID * 9;
        uvec4 h = texelFetch(u_records, id);
        if (h.w != 0u) {
            ivec2 p = ivec2(floor(v_native));
            int xa, xb;
            if (!exact_ends(id, h, p, xa, xb)) discard;
            ivec2 uv;
            ivec3 k5;
            exact_attributes(id, h, p, xa, xb, uv, k5);
            // The exact coordinates need no clamp to the sampling bounds.
            uint t = fetch_at(uv, false);
            if (t == 0u) discard;
            stp = (t & 0x8000u) != 0u;
            kf = channels(t);
            exact_col = vec3(k5 * 8);
            exact = true;
        }
    }
#ifdef QV_NEAREST_ONLY
    // Never true (the anisotropy is 1..16): keeps the uniforms of the full
    // program active here too, so both programs place them alike.
    if (u_aniso < 0 && textureSize(u_hd_texture, 0).x < 0) discard;
#else
    if (v_hd_mode != 0) {
        if (!sample_hd(kf, stp)) discard;
    } else
#endif
    if (!exact) {
        if (!sample_texture(kf, stp)) discard;
#ifndef QV_NEAREST_ONLY
        if (v_lod != 0) texture_lod(kf, stp, uv_dx, uv_dy);
#endif
    }
    // Bloom-source stencil passes write no colour: 1 marks the texels of 3D
    // triangles and the STP texels of additive modes (1 and 3), 2 clears the
    // mark except under STP texels of semi-transparent primitives.
    if (u_bcls != 0) {
        bool additive = stp && (v_semi == 2 || v_semi == 4);
        if (u_bcls == 1 && (v_flags & 4) == 0 && !additive) discard;
        if (u_bcls == 2 && stp && v_semi != 0) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    ivec3 k;
    if (v_raw == 0) {
        // The modulation in 5-bit units (16 = unchanged): t m / 16, at most
        // 31; dithering, when on, works from that 5-bit colour.
        vec3 m = exact ? exact_col : floor(((v_flags & 2) != 0 ? v_col_p : v_col) * 255.0);
        vec3 m5 = vec3(ivec3(m) >> 3);
        ivec3 c8 = min(ivec3(floor(kf * m5 / 16.0)), ivec3(31)) * 8;
        if (u_dither != 0 && v_dither != 0) c8 += ivec3(dither_at(v_native));
        k = clamp(c8, 0, 255) >> 3;
    } else {
        k = ivec3(floor(kf + 0.5));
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

// This is vram_position without the stretch, fixed to a surface 1024 by 512 native pixels large: x
// = 512 maps to 0 and x = 1024 to 1, whatever the internal scale. It hands nothing to the fragment
// stage, so the rectangle drawn just decides which pixels are touched, and the source texel has to
// be worked out from gl_FragCoord, as gl_fs_upload does. Moving the rectangle without changing the
// source offset therefore shows another part of the source.
const char *const gl_vs_upload = QV_GLSL_HEADER R"(
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The target pixel is divided by u_src_div first and the offset added afterwards, so u_src_off
// counts in source texels. With a divisor of 4 and an offset of (-40, 0), target pixel (205, 42)
// reads (51, 10) and then (11, 10). gl_FragCoord counts from the target's own corner, not from the
// rectangle's. The divisor must be at least 1, and the rectangle must not reach past the source,
// because texelFetch does not clamp or wrap.
const char *const gl_fs_upload = QV_GLSL_HEADER R"(
uniform sampler2D u_src;
uniform int u_src_div;
uniform ivec2 u_src_off;
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_quantise;
out vec4 frag;
void main() {
    vec4 c = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) / u_src_div + u_src_off, 0);
    // Blending leaves values between the 5-bit steps k * 8 / 255; the
    // console keeps whole steps, rounded down.
    if (u_quantise != 0) c.rgb = floor(c.rgb * (255.0 / 8.0) + 0.001) * (8.0 / 255.0);
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Vertices 0, 1 and 2 get p = (0, 0), (2, 0) and (0, 2), in clip space (-1, -1), (3, -1) and (-1,
// 3): one triangle that covers the whole viewport without an inner diagonal. The draw needs three
// vertices starting at 0, since gl_VertexID includes the first index, and no attributes, though a
// core profile still wants a vertex array object bound. The area written is set by the viewport
// and scissor.
const char *const gl_vs_fullscreen = QV_GLSL_HEADER R"(
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// One target pixel stands for a block of u_scale by u_scale surface pixels and takes the block's
// first one: at scale 4, pixel (10, 5) reads (40, 20). Nothing is averaged, since a mean of
// neighbouring colours or mask bits could be a word that was never drawn. Detail in the rest of
// the block does not reach the result.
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

// The stencil is written by the fixed pipeline for the fragments that remain; the discard keeps
// pixels with a clear mask bit from having theirs changed by a passing fragment. The threshold of
// 0.5 is the one gl_fs_upload and gl_fs_readback use, so they agree on which pixels are masked.
// u_off is subtracted, unlike the upload's offset: with (90, 40), target pixel (100, 50) reads
// (10, 10). The zero colour would overwrite the picture unless colour writes are masked off.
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

// It picks the first pixel of each block as gl_fs_readback does, at the same position, but passes
// the colour on without packing it, so the target stays an ordinary colour surface. At u_s = 2,
// pixel (3, 4) reads (6, 8). Both programs must keep to the same pixel of the block, or the
// reduced picture and the words read back would differ.
const char *const gl_fs_downsample = QV_GLSL_HEADER R"(
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_s, 0);
}
)";

// Integer division repeats a source texel over a block of u_s by u_s pixels: at 3, columns 6, 7
// and 8 read column 2. The lack of filtering matters for alpha as well, since a blended mask bit
// could land on either side of the 0.5 threshold. Enlarging with this and reducing with
// gl_fs_downsample at the same factor gives the source back; the other order keeps just the first
// pixel of a block. u_s must not be 0.
const char *const gl_fs_upsample = QV_GLSL_HEADER R"(
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() {
    frag = texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)) / u_s, 0);
}
)";

// The pixel is split into its native pixel, d / u_new, and the place within it, and both are
// carried over to the old scale. From scale 2 to 3, columns 6, 7 and 8 belong to native pixel 2
// and read columns 4, 4 and 5. The inner part stays below u_old, so a pixel does not read from the
// next native pixel's block, and equal scales give a plain copy.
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
