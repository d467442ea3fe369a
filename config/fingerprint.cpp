#include "config/fingerprint.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// FNV-1a, 32-bit state.
struct Fnv {
    uint32_t state = 0x811C9DC5u;
    void byte(uint8_t b) { state = (state ^ b) * 0x01000193u; }
    void tag(const char *t) {
        for (size_t i = 0, n = std::strlen(t); i <= n; i++) byte(static_cast<uint8_t>(t[i]));
    }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; i++) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void flag(bool v) { u32(v ? 1 : 0); }
    void count(size_t n) { u32(static_cast<uint32_t>(n)); }
    void phys(uint32_t a) { u32(a & 0x1FFFFFFFu); }
    // Tag, then the values sorted with duplicates dropped, counted.
    void list(const char *t, std::vector<uint32_t> v) {
        tag(t);
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        count(v.size());
        for (uint32_t x : v) u32(x);
    }
};

uint32_t ph(uint32_t a) { return a & 0x1FFFFFFFu; }

template <typename T, typename Key>
std::vector<T> sorted(const std::vector<T> &v, Key key) {
    std::vector<T> c = v;
    std::sort(c.begin(), c.end(), [&](const T &a, const T &b) { return key(a) < key(b); });
    return c;
}

}  // namespace

uint32_t cfg_overlay_config_fingerprint(const GameConfig &g) {
    Fnv h;
    h.tag("quorvanix-overlay-config-v1");
    h.list("sprite_tag_funcs", g.sprite_tag_funcs);
    h.list("mod_function_entry_funcs", g.mod_function_entry_funcs);
    if (!g.cull_packed_x.empty()) {
        h.tag("cull_packed_x");
        h.count(g.cull_packed_x.size());
        for (const PackedXSite &s : sorted(g.cull_packed_x, [](const PackedXSite &s) { return ph(s.address); })) {
            h.phys(s.address);
            h.u32(s.expected);
        }
    }
    if (!g.cull_masked_reject.empty()) {
        h.tag("cull_masked_reject");
        h.count(g.cull_masked_reject.size());
        for (const MaskedRejectSite &s :
             sorted(g.cull_masked_reject, [](const MaskedRejectSite &s) { return ph(s.address); })) {
            h.phys(s.address);
            h.u32(s.expected);
            h.u32(s.reject_mask);
        }
    }
    if (!g.mod_instruction_sites.empty()) h.list("mod_instruction_sites", g.mod_instruction_sites);
    if (!g.mod_immediate_sites.empty()) {
        h.tag("mod_immediate_sites");
        h.count(g.mod_immediate_sites.size());
        for (const ModImmediateSite &s : sorted(g.mod_immediate_sites, [](const ModImmediateSite &s) {
                 return std::make_tuple(ph(s.address), s.expected);
             })) {
            h.phys(s.address);
            h.u32(s.expected);
            h.u32(static_cast<uint32_t>(s.group));
            h.count(s.values.size());
            for (uint16_t v : s.values) h.u32(v);
        }
    }
    h.list("cull_bias", g.bias_sites);
    if (!g.bias_lower_sites.empty()) h.list("cull_bias_lower", g.bias_lower_sites);
    h.list("cull_range", g.range_sites);
    h.list("cull_a1", g.a1_sites);
    h.list("cull_screen_x", g.screen_x_sites);
    h.list("cull_slti", g.slti_sites);
    h.list("cull_slti_lower", g.slti_lower_sites);
    h.list("cull_bltz", g.bltz_sites);
    h.list("cull_negsub", g.negsub_sites);
    h.list("cull_vxrange", g.vxrange_sites);
    h.list("cull_depth", g.depth_sites);
    h.list("cull_plane_nx", g.plane_nx_sites);
    h.list("cull_xclip_load", g.xclip_load_sites);
    h.list("cull_nclip_keep", g.nclip_keep_sites);
    h.list("cull_nclip_exact", g.nclip_exact_sites);
    h.list("cull_branch_keep", g.branch_keep_sites);
    h.list("cull_w_imms", g.screen_w_imms);
    h.list("cull_h_imms", g.screen_h_imms);
    h.list("backdrop_x", g.backdrop_x_sites);
    h.list("backdrop_unsquash", g.backdrop_unsquash_funcs);
    if (!g.bgez_sites.empty()) h.list("cull_bgez", g.bgez_sites);
    if (!g.clip_edge_x_load_sites.empty()) {
        h.list("cull_clip_edge_x_load", g.clip_edge_x_load_sites);
        h.u32(cfg_clip_edge_width(g));
    }
    if (!g.local_viewport_width_sites.empty()) h.list("local_viewport_width", g.local_viewport_width_sites);

    h.tag("flags");
    h.flag(g.auto_screen_x);
    h.flag(g.auto_backdrop);
    h.u32(g.bg2d.init_func);
    h.u32(g.guard_pixels);
    h.u32(g.activation_guard_pixels);

    h.tag("signed_x_bounds");
    h.count(g.signed_x_bounds.size());
    for (const SignedXBoundSite &s : sorted(g.signed_x_bounds, [](const SignedXBoundSite &s) {
             return std::make_tuple(s.address, s.expected);
         })) {
        h.u32(s.address);
        h.u32(s.expected);
    }
    h.tag("cull_keep");
    h.count(g.cull_keep.size());
    for (const CullKeepSite &s : sorted(g.cull_keep, [](const CullKeepSite &s) {
             return std::make_tuple(s.address, s.expected, s.result);
         })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(s.result);
    }
    if (!g.cull_sxy.empty()) {
        h.tag("cull_sxy");
        h.count(g.cull_sxy.size());
        for (const CullSxySite &s : sorted(g.cull_sxy, [](const CullSxySite &s) {
                 return s.fold_addresses.empty() ? 0u : s.fold_addresses[0];
             })) {
            h.u32(s.vertex_count);
            for (uint32_t i = 0; i < s.vertex_count && i < s.fold_addresses.size() && i < s.fold_expected.size() &&
                                 i < s.vertex_regs.size();
                 i++) {
                h.u32(s.fold_addresses[i]);
                h.u32(s.fold_expected[i]);
                h.u32(s.vertex_regs[i]);
            }
            h.u32(s.consumer_address);
            h.u32(s.consumer_expected);
        }
    }
    if (!g.cull_scale.empty()) {
        h.tag("cull_scale");
        h.count(g.cull_scale.size());
        for (const CullScaleSite &s : sorted(g.cull_scale, [](const CullScaleSite &s) { return s.address; })) {
            h.u32(s.address);
            h.u32(s.expected);
            h.u32(s.operand);
            h.u32(s.half_extent);
        }
    }
    h.tag("cull_angle");
    h.count(g.cull_angle.size());
    for (const CullAngleSite &s :
         sorted(g.cull_angle, [](const CullAngleSite &s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
    }

    const AspectConeConfig &c = g.aspect_cone;
    h.tag("aspect_cone");
    h.count(c.sites.size());
    for (const AspectConeSite &s :
         sorted(c.sites, [](const AspectConeSite &s) { return std::make_tuple(s.address, s.expected); })) {
        h.u32(s.address);
        h.u32(s.expected);
        h.u32(static_cast<uint32_t>(s.cosine_threshold));
        h.u32(static_cast<uint32_t>(s.object_reg));
        h.u32(static_cast<uint32_t>(s.x_reg));
        h.u32(static_cast<uint32_t>(s.z_reg));
        h.u32(static_cast<uint32_t>(s.y_reg));
        h.flag(s.queue_guard);
    }
    h.u32(c.forward_addr);
    if (!(c.forward_offsets[0] == 0 && c.forward_offsets[1] == 2 && c.forward_offsets[2] == 4)) {
        for (uint8_t m : {0x53, 0x49, 0x58, 0x41}) h.byte(m);
        for (uint32_t o : c.forward_offsets) h.u32(o);
    }
    for (uint32_t v : {c.object_type_offset, c.object_reg, c.x_reg, c.z_reg, c.y_reg, c.hysteresis_pixels,
                       c.queue_reserve}) {
        h.u32(v);
    }
    for (uint32_t v : c.queue_count_addrs) h.u32(v);
    for (uint32_t v : c.queue_capacities) h.u32(v);
    for (uint32_t v : c.queue_type_masks) h.u32(v);

    h.tag("instruction_patches");
    h.count(g.instruction_patches.size());
    for (const RecompilerPatch &p : sorted(g.instruction_patches, [](const RecompilerPatch &p) {
             return std::make_tuple(ph(p.address), p.expected, p.replacement);
         })) {
        h.phys(p.address);
        h.u32(p.expected);
        h.u32(p.replacement);
    }

    h.tag("load_charge_batch");
    h.flag(g.load_charge_batch);
    std::vector<uint32_t> funcs = g.load_charge_batch_funcs;
    std::sort(funcs.begin(), funcs.end());
    h.count(funcs.size());
    for (uint32_t f : funcs) h.u32(f);
    return h.state;
}
