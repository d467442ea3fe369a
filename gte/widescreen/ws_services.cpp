// The widescreen layer's place in the core's service table and in the GPU's
// and the GTE's seams.
#include "core/machine/services.h"
#include "gpu/core/gpu.h"
#include "gpu/soft/soft_raster.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"

namespace ws_core {
// These ws_core functions are declared here by hand so that the service table below can point at
// them. A parameter list has to match its definition, many of which are in ws_sites.cpp: C++ takes
// a changed list for another overload, and the program then fails to link.
int site_listed(uint32_t list, uint32_t pc);
int bias_neg_site(uint32_t pc);
int bias_offset();
int32_t clip_edge_value(int32_t v, int32_t limit);
int compare_detect_enabled();
int compare_immediate_listed(uint32_t imm);
int cull_angle_site(uint32_t pc, uint32_t insn, uint32_t *out);
int32_t hook_clip_edge(int32_t edge);
int32_t hook_range(int32_t bound);
int32_t hook_screen_x(int32_t x);
int32_t hook_squash_x(int32_t x);
int32_t hook_widen_x(int32_t x);
int32_t plane_nx_scale(int32_t v);
int signed_x_bound_site(uint32_t pc, uint32_t insn);
int squash_store_site(uint32_t pc);
int half_width_site(uint32_t pc);
int32_t half_width_scale(int32_t v);
uint32_t and_mask_site(uint32_t pc, uint32_t insn, uint32_t (*fetch)(uint32_t));
uint32_t and_mask_hook(uint32_t other, uint32_t vertex);
int site_list_match(const uint32_t *words, uint32_t count);
int compare_site_at(const uint32_t *words, uint32_t count, uint32_t index);
int depth_hooks_active();
int32_t depth_hook(int32_t value, int far_side, int32_t delta, int caller_records);
}  // namespace ws_core

int ws_core_aspect_cone_match(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t computed, uint32_t *out);

namespace {
// Gives the GTE the same decision ws_view_update uses for the wide surface, so squeeze and surface
// follow one gate.
int squash_bypassed() { return ws_bypassed(); }
int squash_sprite(int *x, int *y, int w, int *h) { return ws_squash_sprite(x, y, w, h); }
}  // namespace

// Plugs the widescreen rules into three seams: the core's service table, the GTE hooks and the GPU
// hooks. The assignments store fixed function addresses, so settings can change later without
// installing again; the rules read ws_settings when they are called.
void ws_install_services() {
    CoreServices &s = core_services;
    // The enumerator becomes a plain index into the map inside site_listed, which answers 0 for an
    // index past its end.
    s.ws_site_listed = [](WsSiteList l, uint32_t pc) { return ws_core::site_listed(uint32_t(l), pc); };
    s.ws_bltz_widened = ws_bltz_widened;
    s.ws_bgez_widened = ws_bgez_widened;
    s.ws_bias_neg_site = ws_core::bias_neg_site;
    // The bias is ws_activation_width, the extra width plus the activation guard, and 0 while
    // nothing is widened.
    s.ws_bias_offset = ws_core::bias_offset;
    s.ws_clip_edge_limit = ws_clip_edge_width;
    // The value is compared with the limit for equality, so the limit has to be the configured
    // width that the entry above returns.
    s.ws_clip_edge_value = ws_core::clip_edge_value;
    s.ws_compare_detect_enabled = ws_core::compare_detect_enabled;
    s.ws_compare_immediate_listed = ws_core::compare_immediate_listed;
    s.ws_cull_angle_site = ws_core::cull_angle_site;
    s.ws_cull_keep_site = ws_keep_site_result;
    s.ws_cull_scale_site = ws_scale_site_compare;
    s.ws_packed_x_site = ws_packed_x_compare;
    // The masked-reject rule decides first and its result is passed on as the branch decision. At
    // an unlisted site, or with no extra width, it hands back the taken flag it was given.
    s.ws_hook_masked_reject = [](uint32_t pc, uint32_t insn, uint32_t rs, int taken) {
        return ws_hook_nclip_branch(pc, insn, int32_t(rs), ws_masked_reject_branch(pc, insn, rs, taken));
    };
    s.ws_extra_width = ws_extra_width;
    // Despite the similar name this is not the clip_edge_value rule: it moves a signed bound
    // outwards by the extra width, whatever its size, and leaves zero alone.
    s.ws_hook_clip_edge = ws_core::hook_clip_edge;
    s.ws_hook_range = ws_core::hook_range;
    s.ws_hook_reject_mask = ws_hook_reject_mask;
    s.ws_hook_scale_ratio = ws_hook_scale_ratio;
    s.ws_hook_aspect_cone = ws_hook_aspect_cone;
    s.ws_hook_screen_x = ws_core::hook_screen_x;
    s.ws_hook_squash_x = ws_core::hook_squash_x;
    s.ws_hook_sprite_tag = ws_hook_sprite_tag;
    s.ws_hook_widen_x = ws_core::hook_widen_x;
    s.ws_plane_nx_scale = ws_core::plane_nx_scale;
    s.ws_lt_minus_extra = ws_slti_lower_widened;
    s.ws_lt_plus_extra = ws_slti_widened;
    // This test sign-extends the low 16 bits of the register before widening, while the vxrange
    // test below reduces the shifted sum to 16 bits.
    s.ws_range_lt = ws_sltiu_screen_x;
    s.ws_vxrange_lt = ws_sltiu_vxrange;
    // Here the screen X sits in the upper half of the register, so the extra width is shifted up
    // by 16 before the compare.
    s.ws_screen_x_lt = ws_bltz_packed_widened;
    s.ws_screen_x_ltu = ws_sltu_screen_x;
    s.ws_screen_x_lui = ws_lui_screen_x;
    s.ws_signed_x_bound_site = ws_core::signed_x_bound_site;
    s.ws_squash_store_site = ws_core::squash_store_site;
    s.ws_aspect_cone_match = ws_core_aspect_cone_match;
    s.ws_hud_squash_ot_walk = ws_hud_squash_ot_walk;
    s.ws_packet_header_check = ws_hud_note_node_header;
    s.ws_packet_begin = ws_hud_note_node_words;
    s.ws_half_width_site = ws_core::half_width_site;
    s.ws_half_width_scale = ws_core::half_width_scale;
    s.ws_and_mask_site = ws_core::and_mask_site;
    s.ws_and_mask_hook = ws_core::and_mask_hook;
    s.ws_site_list_match = ws_core::site_list_match;
    s.ws_compare_site_at = ws_core::compare_site_at;
    s.ws_depth_hooks_active = ws_core::depth_hooks_active;
    s.ws_depth_hook = ws_core::depth_hook;
    s.ws_backdrop_record = ws_backdrop_record;

    // Feeds the per-frame vertex counts from which the gate tells 3D scenes from flat ones;
    // without this hook the busy and heavy stamps would stay old.
    gte_hooks.note_vertices = ws_note_gte_vertices;
    gte_hooks.squash_bypassed = squash_bypassed;
    // In the split-screen layout this is half the display width, not the full width.
    gpu_hooks.ws_base_width = ws_base_width;
    gpu_hooks.ws_squash_sprite = squash_sprite;
    gpu_hooks.ws_squash_polygon = ws_squash_polygon;
    gpu_hooks.ws_squash_quad = ws_squash_quad;
    gpu_hooks.ws_squash_rect = ws_squash_rect;
    gpu_hooks.ws_rect_tag_anchor = ws_rect_tag_anchor;
    gpu_hooks.ws_squash_x = ws_squash_x;
    gpu_hooks.ws_rect_offset = ws_rect_offset;
    gpu_hooks.ws_polygon_offset = ws_polygon_offset;
    gpu_hooks.ws_packet_tag_recent = ws_packet_tag_recent;
    gpu_hooks.ws_packet_x_extent = ws_packet_x_extent;
    gpu_hooks.ws_note_packet = ws_note_packet;
    gpu_hooks.ws_view_update = ws_view_update;
    gpu_hooks.ws_draw_area_margin = ws_draw_area_margin;
    gpu_hooks.ws_view_shift = [] {
        // No initialiser is needed, because ws_draw_offset_adjust resets the whole view before
        // filling in the margins.
        WsView v;
        ws_draw_offset_adjust(&v);
        return int(v.view_shift);
    };
    gpu_hooks.ws_wide_fill_echo = ws_wide_fill_echo;
    gpu_hooks.ws_quad_background = ws_quad_background;
    gpu_hooks.ws_full_width_margin = ws_full_width_margin;
    gpu_hooks.ws_display_switched_off = ws_display_switched_off;
    gpu_hooks.ws_reset_evidence = ws_reset_evidence;
    // The software rasteriser asks which draws are backdrops to stretch.
    sw_ws_packet_tagged = ws_stretch_tag_probe;
    gpu_hooks.ws_game_state_allows = ws_game_state_allows;
    gpu_hooks.ws_note_draw_area = ws_note_draw_area;
    gpu_hooks.ws_split_flags_take = ws_split_flags_take;
    gpu_hooks.ws_hud_duplicate = ws_hud_duplicate;
    gpu_hooks.ws_set_hud_pass = ws_set_hud_pass;
    gpu_hooks.ws_center_divider = ws_center_divider;
    ws_projection_install();
}
