// The effects compiled into the program: their preset texts and fragment
// shaders. The shader bodies get the common prefix (version, v_uv, o and
// the chain's uniforms) and their sampler and uniform declarations when a
// pass is compiled.
#include <cstring>

#include "present/pfx.h"

namespace {

const char kBloomPreset[] = R"(pfx 1
# Glow from 3D and additive primitives only: the mask limits both the
# bright pass and the composite. Generated frames reuse the real frame's
# bright and blur passes and run only the masked composite over their own
# picture. No pass copies the full-size image.
pass bright
shader builtin:bloom_bright
input u_tex source_down
input u_mask mask
scale 0.25
format rgba16f
uniform u_thr 0.55
generated reuse
pass h1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 1 0
pass v1
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 1
pass h2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 2 0
pass v2
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 2
pass h3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 3 0
pass v3
shader builtin:blur
input u_tex previous
scale 0.25
format rgba16f
generated reuse
uniform u_dir 0 3
pass composite
shader builtin:bloom_composite
input u_bloom previous
input u_mask mask
blend screen
uniform u_strength 1.0
)";

const char kFxaaPreset[] = R"(pfx 1
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 0
)";

const char kFxaaHqPreset[] = R"(pfx 1
pass fxaa
shader builtin:fxaa
input u_tex source
uniform u_quality 1
)";

const char kBloomBright[] = R"(
void main() {
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(-d.x, -d.y)).r + texture(u_mask, v_uv + vec2(d.x, -d.y)).r +
                      texture(u_mask, v_uv + vec2(-d.x, d.y)).r + texture(u_mask, v_uv + vec2(d.x, d.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 1e-5);
    float w = max(s, l - u_thr) / max(l, 1e-4);
    o = vec4(c * w, 1.0);
}
)";

const char kBlur[] = R"(
void main() {
    vec2 st = u_dir * u_rcp;
    vec3 c = texture(u_tex, v_uv).rgb * 0.2270270;
    c += (texture(u_tex, v_uv + st * 1.3846154).rgb + texture(u_tex, v_uv - st * 1.3846154).rgb) * 0.3162162;
    c += (texture(u_tex, v_uv + st * 3.2307692).rgb + texture(u_tex, v_uv - st * 3.2307692).rgb) * 0.0702703;
    o = vec4(c, 1.0);
}
)";

const char kBloomComposite[] = R"(
void main() {
    float m = texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r;
    if (m < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

const char kFxaa[] = R"(
float luma_of(vec2 uv) { return dot(texture(u_tex, uv).rgb, vec3(0.299, 0.587, 0.114)); }
void main() {
    vec2 px = u_rcp;
    vec3 rgb_m = texture(u_tex, v_uv).rgb;
    float lm = dot(rgb_m, vec3(0.299, 0.587, 0.114));
    float ln = luma_of(v_uv + vec2(0.0, px.y));
    float ls = luma_of(v_uv - vec2(0.0, px.y));
    float le = luma_of(v_uv + vec2(px.x, 0.0));
    float lw = luma_of(v_uv - vec2(px.x, 0.0));
    float lmax = max(lm, max(max(ln, ls), max(le, lw)));
    float lmin = min(lm, min(min(ln, ls), min(le, lw)));
    float range = lmax - lmin;
    bool hq = u_quality > 0.5;
    float thr = hq ? 0.0417 : 0.0625;
    if (range < max(thr, 0.125 * lmax)) { o = vec4(rgb_m, 1.0); return; }
    float lne = luma_of(v_uv + vec2(px.x, px.y));
    float lnw = luma_of(v_uv + vec2(-px.x, px.y));
    float lse = luma_of(v_uv + vec2(px.x, -px.y));
    float lsw = luma_of(v_uv + vec2(-px.x, -px.y));
    float edge_h = abs(lnw + lne - 2.0 * ln) + 2.0 * abs(lw + le - 2.0 * lm) + abs(lsw + lse - 2.0 * ls);
    float edge_v = abs(lnw + lsw - 2.0 * lw) + 2.0 * abs(ln + ls - 2.0 * lm) + abs(lne + lse - 2.0 * le);
    bool horz = edge_h >= edge_v;
    float l1 = horz ? ls : lw;
    float l2 = horz ? ln : le;
    float g1 = abs(l1 - lm), g2 = abs(l2 - lm);
    float step_len = horz ? px.y : px.x;
    float local_luma, grad;
    if (g1 >= g2) { step_len = -step_len; local_luma = 0.5 * (l1 + lm); grad = 0.25 * g1; }
    else { local_luma = 0.5 * (l2 + lm); grad = 0.25 * g2; }
    vec2 uv = v_uv;
    if (horz) uv.y += 0.5 * step_len; else uv.x += 0.5 * step_len;
    vec2 off = horz ? vec2(px.x, 0.0) : vec2(0.0, px.y);
    vec2 uv1 = uv - off, uv2 = uv + off;
    float e1 = luma_of(uv1) - local_luma, e2 = luma_of(uv2) - local_luma;
    bool r1 = abs(e1) >= grad, r2 = abs(e2) >= grad;
    int steps = hq ? 12 : 8;
    for (int i = 1; i < steps && !(r1 && r2); i++) {
        float mul = i < 4 ? 1.5 : (i < 7 ? 2.0 : 4.0);
        if (!r1) { uv1 -= off * mul; e1 = luma_of(uv1) - local_luma; r1 = abs(e1) >= grad; }
        if (!r2) { uv2 += off * mul; e2 = luma_of(uv2) - local_luma; r2 = abs(e2) >= grad; }
    }
    float d1 = horz ? (v_uv.x - uv1.x) : (v_uv.y - uv1.y);
    float d2 = horz ? (uv2.x - v_uv.x) : (uv2.y - v_uv.y);
    bool near1 = d1 < d2;
    float edge_off = -min(d1, d2) / max(d1 + d2, 1e-8) + 0.5;
    bool centre_smaller = lm < local_luma;
    bool good = ((near1 ? e1 : e2) < 0.0) != centre_smaller;
    float final_off = good ? edge_off : 0.0;
    float avg = (2.0 * (ln + ls + le + lw) + lne + lnw + lse + lsw) / 12.0;
    float sub = smoothstep(0.0, 1.0, clamp(abs(avg - lm) / range, 0.0, 1.0));
    final_off = max(final_off, 0.75 * sub * sub);
    vec2 fuv = v_uv;
    if (horz) fuv.y += final_off * step_len; else fuv.x += final_off * step_len;
    o = vec4(texture(u_tex, fuv).rgb, 1.0);
}
)";

struct Named {
    const char *name;
    const char *text;
};
const Named kPresets[] = {{"bloom", kBloomPreset}, {"fxaa", kFxaaPreset}, {"fxaa_hq", kFxaaHqPreset}};
const Named kShaders[] = {{"builtin:fxaa", kFxaa},
                          {"builtin:bloom_bright", kBloomBright},
                          {"builtin:blur", kBlur},
                          {"builtin:bloom_composite", kBloomComposite}};

}  // namespace

const char *pfx_builtin_preset_text(const char *name) {
    for (const Named &n : kPresets)
        if (strcmp(n.name, name) == 0) return n.text;
    return nullptr;
}

const char *pfx_builtin_shader(const char *ref) {
    for (const Named &n : kShaders)
        if (strcmp(n.name, ref) == 0) return n.text;
    return nullptr;
}
