// game.toml: [widescreen] top-level keys and signed-x bounds, the culling
// tables of [widescreen.cull], and the bg2d/backdrop/dome tables.
#include <algorithm>

#include "config/toml_read.h"

using namespace cfgtoml;

void cfg_read_widescreen(GameConfig &g, const toml::value &root, const std::string &file) {
    const toml::value *wsp = get(root, "widescreen");
    if (!wsp) return;
    const toml::value &ws = *wsp;
    opt_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", g.sprite_tag_funcs);
    opt_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr", g.sprite_anchor_addr);
    if (!g.sprite_tag_funcs.empty() && g.sprite_anchor_addr == 0) {
        fail("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", file);
    }
    opt_bool(ws, "hud_sprt_squash", g.hud_sprt_squash);
    opt_bool(ws, "auto_ui_squash", g.auto_ui_squash);
    if (const toml::value *v = get(ws, "auto_ui_anchor")) {
        const std::string &s = str(*v);
        if (s == "edges") g.auto_ui_anchor_in_place = false;
        else if (s == "in_place") g.auto_ui_anchor_in_place = true;
        else fail("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", file, s);
    }
    if (const toml::value *v = get(ws, "auto_ui_size")) {
        const std::string &s = str(*v);
        if (s == "original") g.auto_ui_size_proportional = false;
        else if (s == "proportional") g.auto_ui_size_proportional = true;
        else fail("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", file, s);
    }
    opt_bool(ws, "full_2d", g.full_2d);
    opt_bool(ws, "gte_game_mode", g.gte_game_mode);
    opt_bool(ws, "precise_nclip", g.precise_nclip);
    const toml::value *ga = get(ws, "gameplay_state_addr");
    const toml::value *gv = get(ws, "gameplay_state_values");
    if ((ga != nullptr) != (gv != nullptr)) {
        fail("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", file);
    }
    if (ga) {
        g.gameplay_state_addr = hex(*ga, "widescreen.gameplay_state_addr");
        g.gameplay_state_values = hex_list(*gv, "widescreen.gameplay_state_values");
        if (g.gameplay_state_values.empty()) fail("{}: [widescreen] gameplay_state_values must not be empty", file);
    }
    opt_bool(ws, "native_wide", g.native_wide);
    opt_bool(ws, "nw_hud_corners", g.nw_hud_corners);
    const toml::value *lo = get(ws, "nw_left_hud_packet_lo");
    const toml::value *hi = get(ws, "nw_left_hud_packet_hi");
    if ((lo != nullptr) != (hi != nullptr)) {
        fail("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", file);
    }
    if (lo) {
        g.nw_left_hud_packet_lo = hex(*lo, "widescreen.nw_left_hud_packet_lo");
        g.nw_left_hud_packet_hi = hex(*hi, "widescreen.nw_left_hud_packet_hi");
        if (!(g.nw_left_hud_packet_lo < g.nw_left_hud_packet_hi)) {
            fail("{}: [widescreen] nw_left_hud_packet range is empty or reversed", file);
        }
    }
    opt_bool(ws, "nw_backdrop", g.nw_backdrop);
    opt_bool(ws, "clear_reveal", g.clear_reveal);
    opt_bool(ws, "nw_flat_backdrop", g.nw_flat_backdrop);
    opt_bool(ws, "nw_phase_backdrop", g.nw_phase_backdrop);
    opt_bool(ws, "nw_textured_edges", g.nw_textured_edges);
    if (const toml::value *v = get(ws, "nw_textured_edge_scale")) {
        int64_t s = integer(*v);
        if (s != 0 && (s < 100 || s > 400)) {
            fail("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", file);
        }
        g.nw_textured_edge_scale = static_cast<uint32_t>(s);
    }
    opt_bool(ws, "nw_full_mirror", g.nw_full_mirror);
    if (const toml::value *v = get(ws, "signed_x_bound")) {
        for (const toml::value &e : v->as_array()) {
            SignedXBoundSite s;
            s.address = hex(req(e, "address"), "widescreen.signed_x_bound.address");
            s.expected = hex(req(e, "expected"), "widescreen.signed_x_bound.expected");
            uint32_t op = opcode(s.expected);
            if (op != 15) {
                if (op != 9 && op != 13) fail("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", file);
                if (rs(s.expected) != 0) fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", file);
                if (rt(s.expected) == 0) fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", file);
                if ((s.expected & 0xFFFF) == 0) {
                    fail("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge", file);
                }
            }
            for (const SignedXBoundSite &o : g.signed_x_bounds) {
                if (phys(o.address) == phys(s.address)) {
                    fail("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", file, s.address);
                }
            }
            g.signed_x_bounds.push_back(s);
        }
    }
    opt_bool(ws, "offer", g.offer);
    opt_bool(ws, "offer_ultrawide", g.offer_ultrawide);
    opt_bool(ws, "adaptive_view", g.adaptive_view);
}

// ---- [widescreen.cull] ------------------------------------------------

static bool is_slt_family(uint32_t w) {
    uint32_t op = opcode(w);
    return op == 10 || op == 11 || (op == 0 && (funct(w) == 42 || funct(w) == 43));
}

// Three values of a fixed-size key; hex texts or non-negative integers.
static void read_three(const toml::value &t, const char *key, const std::string &file, bool hex_values,
                       uint32_t out[3]) {
    const toml::array &a = req(t, key).as_array();
    if (a.size() != 3) fail("{}: [widescreen.cull.aspect_cone] {} must contain exactly three values", file, key);
    for (int i = 0; i < 3; i++) {
        if (hex_values) {
            out[i] = hex(a[i], std::string("widescreen.cull.aspect_cone.") + key);
        } else {
            int64_t v = integer(a[i]);
            if (v < 0) fail("{}: [widescreen.cull.aspect_cone] {} values must be non-negative", file, key);
            out[i] = static_cast<uint32_t>(v);
        }
    }
}

// Optional integer whose value of another TOML type is ignored.
static int64_t lenient_int(const toml::value &t, const char *key, int64_t fallback) {
    const toml::value *v = get(t, key);
    return (v && v->is_integer()) ? v->as_integer() : fallback;
}

static void read_aspect_cone(GameConfig &g, const toml::value &t, const std::string &file) {
    AspectConeConfig &c = g.aspect_cone;
    c.forward_addr = hex(req(t, "forward_addr"), "widescreen.cull.aspect_cone.forward_addr");
    c.object_type_offset = static_cast<uint32_t>(integer(req(t, "object_type_offset")));
    c.object_reg = static_cast<uint32_t>(integer(req(t, "object_reg")));
    c.x_reg = static_cast<uint32_t>(integer(req(t, "x_reg")));
    c.z_reg = static_cast<uint32_t>(integer(req(t, "z_reg")));
    c.y_reg = static_cast<uint32_t>(integer(req(t, "y_reg")));
    c.hysteresis_pixels = static_cast<uint32_t>(lenient_int(t, "hysteresis_pixels", 0));
    c.queue_reserve = static_cast<uint32_t>(lenient_int(t, "queue_reserve", 0));
    const char *cone = "[widescreen.cull.aspect_cone]";
    if (c.object_type_offset > 65535) fail("{}: {} object_type_offset must be in [0, 65535]", file, cone);
    if (c.object_reg > 31 || c.x_reg > 31 || c.z_reg > 31 || c.y_reg > 31) {
        fail("{}: {} register indices must be in [0, 31]", file, cone);
    }
    if (c.hysteresis_pixels > 256 || c.queue_reserve > 256) {
        fail("{}: {} hysteresis_pixels and queue_reserve must be in [0, 256]", file, cone);
    }
    if (c.forward_addr & 1) fail("{}: {} forward_addr must be halfword-aligned", file, cone);
    if (has(t, "forward_offsets")) {
        uint32_t fo[3];
        read_three(t, "forward_offsets", file, false, fo);
        uint32_t sorted[3] = {fo[0], fo[1], fo[2]};
        std::sort(sorted, sorted + 3);
        if (sorted[0] != 0 || sorted[1] != 2 || sorted[2] != 4) {
            fail("{}: {} forward_offsets must be a permutation of [0, 2, 4] for X, Z, Y (Y is world vertical)", file,
                 cone);
        }
        std::copy(fo, fo + 3, c.forward_offsets);
    }
    read_three(t, "queue_count_addrs", file, true, c.queue_count_addrs);
    read_three(t, "queue_capacities", file, false, c.queue_capacities);
    read_three(t, "queue_type_masks", file, true, c.queue_type_masks);
    for (int q = 0; q < 3; q++) {
        if (c.queue_count_addrs[q] & 1) fail("{}: {} queue_count_addrs values must be halfword-aligned", file, cone);
        if (c.queue_capacities[q] < 1 || c.queue_capacities[q] > 32767) {
            fail("{}: {} queue_capacities values must be in [1, 32767]", file, cone);
        }
        if (c.queue_reserve >= c.queue_capacities[q]) {
            fail("{}: {} queue_reserve must be smaller than every queue capacity", file, cone);
        }
        for (int p = 0; p < q; p++) {
            if (c.queue_type_masks[q] & c.queue_type_masks[p]) fail("{}: {} queue_type_masks must not overlap", file, cone);
        }
    }
    const toml::value *sites = get(t, "sites");
    if (!sites || sites->as_array().empty()) {
        fail("{}: {} requires at least one [[...sites]] entry", file, cone);
    }
    for (const toml::value &e : sites->as_array()) {
        AspectConeSite s;
        s.address = hex(req(e, "address"), "widescreen.cull.aspect_cone.sites.address");
        s.expected = hex(req(e, "expected"), "widescreen.cull.aspect_cone.sites.expected");
        int64_t threshold;
        if (opcode(s.expected) == 0 && funct(s.expected) == 0x2A && shamt(s.expected) == 0) {
            threshold = -1;
        } else if (opcode(s.expected) == 10) {
            threshold = s.expected & 0xFFFF;
        } else {
            fail("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", file);
        }
        threshold = lenient_int(e, "cosine_threshold", threshold);
        if (threshold < 1 || threshold > 1023) {
            fail("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)",
                 file);
        }
        s.cosine_threshold = static_cast<int32_t>(threshold);
        struct {
            const char *key;
            uint32_t cone_value;
            int32_t *dst;
        } regs[4] = {{"object_reg", c.object_reg, &s.object_reg},
                     {"x_reg", c.x_reg, &s.x_reg},
                     {"z_reg", c.z_reg, &s.z_reg},
                     {"y_reg", c.y_reg, &s.y_reg}};
        for (auto &r : regs) {
            uint32_t v = r.cone_value;
            if (const toml::value *rv = get(e, r.key)) v = static_cast<uint32_t>(integer(*rv));
            if (v > 31) fail("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", file, r.key);
            *r.dst = static_cast<int32_t>(v);
        }
        if (const toml::value *qg = get(e, "queue_guard"); qg && qg->is_boolean()) s.queue_guard = qg->as_boolean();
        if (s.address & 3) fail("{}: aspect-cone address 0x{:08X} is not instruction-aligned", file, s.address);
        for (const AspectConeSite &o : c.sites) {
            if (phys(o.address) == phys(s.address)) fail("{}: duplicate aspect-cone address 0x{:08X}", file, s.address);
        }
        c.sites.push_back(s);
    }
}

void cfg_read_widescreen_cull(GameConfig &g, const toml::value &root, const std::string &file) {
    const toml::value *ws = get(root, "widescreen");
    if (!ws) return;
    const toml::value *cullp = get(*ws, "cull");
    if (!cullp) return;
    const toml::value &cull = *cullp;

    struct {
        const char *key;
        std::vector<uint32_t> *dst;
    } lists[] = {
        {"bias_sites", &g.bias_sites},           {"bias_lower_sites", &g.bias_lower_sites},
        {"range_sites", &g.range_sites},         {"a1_sites", &g.a1_sites},
        {"screen_x_sites", &g.screen_x_sites},   {"slti_sites", &g.slti_sites},
        {"slti_lower_sites", &g.slti_lower_sites}, {"bltz_sites", &g.bltz_sites},
        {"negsub_sites", &g.negsub_sites},       {"vxrange_sites", &g.vxrange_sites},
        {"depth_sites", &g.depth_sites},         {"plane_nx_sites", &g.plane_nx_sites},
        {"xclip_load_sites", &g.xclip_load_sites}, {"nclip_keep_sites", &g.nclip_keep_sites},
        {"nclip_exact_sites", &g.nclip_exact_sites}, {"branch_keep_sites", &g.branch_keep_sites},
        {"bgez_sites", &g.bgez_sites},           {"clip_edge_x_load_sites", &g.clip_edge_x_load_sites},
    };
    for (auto &l : lists) opt_hex_list(cull, l.key, std::string("widescreen.cull.") + l.key, *l.dst);

    if (const toml::value *v = get(cull, "clip_edge_width")) {
        int64_t w = integer(*v);
        if (w < 1 || w > 1024) fail("{}: [widescreen.cull] clip_edge_width must be 1..1024", file);
        g.clip_edge_width = static_cast<uint32_t>(w);
    }

    if (const toml::value *v = get(cull, "masked_reject")) {
        for (const toml::value &e : v->as_array()) {
            MaskedRejectSite s;
            s.address = hex(req(e, "address"), "widescreen.cull.masked_reject.address");
            s.expected = hex(req(e, "expected"), "widescreen.cull.masked_reject.expected");
            s.reject_mask = hex(req(e, "reject_mask"), "widescreen.cull.masked_reject.reject_mask");
            uint32_t op = opcode(s.expected);
            bool ok = (s.address & 3) == 0 && (op == 5 || op == 1) && rt(s.expected) == 0 && rs(s.expected) != 0 &&
                      s.reject_mask != 0;
            if (!ok) fail("masked_reject needs aligned BNE reg,zero or BLTZ reg and nonzero reject_mask");
            for (const MaskedRejectSite &o : g.cull_masked_reject) {
                if (phys(o.address) == phys(s.address)) fail("duplicate masked_reject address");
            }
            g.cull_masked_reject.push_back(s);
            if (g.cull_masked_reject.size() > 256) fail("masked_reject supports at most 256 sites");
        }
    }

    if (const toml::value *v = get(cull, "packed_x")) {
        for (const toml::value &e : v->as_array()) {
            PackedXSite s;
            s.address = hex(req(e, "address"), "widescreen.cull.packed_x.address");
            s.expected = hex(req(e, "expected"), "widescreen.cull.packed_x.expected");
            bool ok = (s.address & 3) == 0 && opcode(s.expected) == 0 && (s.expected & 0x7FF) == 0x2B &&
                      rd(s.expected) != 0 && rs(s.expected) != 0 && rt(s.expected) != 0;
            if (!ok) fail("packed_x needs aligned SLTU rd,rs,rt with nonzero registers");
            for (const PackedXSite &o : g.cull_packed_x) {
                if (phys(o.address) == phys(s.address)) fail("duplicate packed_x address");
            }
            g.cull_packed_x.push_back(s);
            if (g.cull_packed_x.size() > 256) fail("packed_x supports at most 256 sites");
        }
    }

    if (const toml::value *v = get(cull, "keep")) {
        for (const toml::value &e : v->as_array()) {
            CullKeepSite s;
            s.address = hex(req(e, "address"), "widescreen.cull.keep.address");
            s.expected = hex(req(e, "expected"), "widescreen.cull.keep.expected");
            int64_t result = integer(req(e, "result"));
            if (!is_slt_family(s.expected)) fail("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", file);
            if (result != 0 && result != 1) fail("{}: [[widescreen.cull.keep]] result must be 0 or 1", file);
            s.result = static_cast<uint32_t>(result);
            for (const CullKeepSite &o : g.cull_keep) {
                if (phys(o.address) == phys(s.address)) {
                    fail("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", file, s.address);
                }
            }
            g.cull_keep.push_back(s);
        }
    }

    if (const toml::value *v = get(cull, "sxy")) {
        std::vector<uint32_t> used;
        for (const toml::value &e : v->as_array()) {
            g.cull_sxy.push_back(cfg_read_cull_sxy(e, file, used));
            if (g.cull_sxy.size() > 64) fail("{}: [[widescreen.cull.sxy]] supports at most 64 sites", file);
        }
    }

    if (const toml::value *v = get(cull, "scale")) {
        for (const toml::value &e : v->as_array()) {
            CullScaleSite s;
            s.address = hex(req(e, "address"), "widescreen.cull.scale.address");
            s.expected = hex(req(e, "expected"), "widescreen.cull.scale.expected");
            const std::string &operand = str(req(e, "operand"));
            int64_t half = integer(req(e, "half_extent"));
            if (operand != "rs" && operand != "rt") fail("{}: [[widescreen.cull.scale]] operand must be rs or rt", file);
            if (half < 1 || half > 1024) fail("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", file);
            if (!(opcode(s.expected) == 0 && (funct(s.expected) == 42 || funct(s.expected) == 43))) {
                fail("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", file);
            }
            s.operand = operand == "rs" ? 0 : 1;
            s.half_extent = static_cast<uint32_t>(half);
            for (const CullScaleSite &o : g.cull_scale) {
                if (phys(o.address) == phys(s.address)) {
                    fail("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", file, s.address);
                }
            }
            g.cull_scale.push_back(s);
        }
    }

    if (const toml::value *v = get(cull, "angle")) {
        for (const toml::value &e : v->as_array()) {
            CullAngleSite s;
            s.address = hex(req(e, "address"), "widescreen.cull.angle.address");
            s.expected = hex(req(e, "expected"), "widescreen.cull.angle.expected");
            uint32_t op = opcode(s.expected), imm = s.expected & 0xFFFF;
            if (!((op == 8 || op == 9) && rs(s.expected) == 0 && imm >= 1 && imm <= 1023)) {
                fail("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]", file);
            }
            if (s.address & 3) fail("{}: cull-angle address 0x{:08X} is not instruction-aligned", file, s.address);
            for (const CullAngleSite &o : g.cull_angle) {
                if (phys(o.address) == phys(s.address)) fail("{}: duplicate cull-angle address 0x{:08X}", file, s.address);
            }
            g.cull_angle.push_back(s);
        }
    }

    if (const toml::value *v = get(cull, "aspect_cone")) read_aspect_cone(g, *v, file);

    if (const toml::value *v = get(cull, "guard_pixels")) {
        int64_t x = integer(*v);
        if (x < 0 || x > 256) fail("{}: [widescreen.cull] guard_pixels must be in [0, 256]", file);
        g.guard_pixels = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(cull, "activation_guard_pixels")) {
        int64_t x = integer(*v);
        if (x < 0 || x > 256) fail("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", file);
        g.activation_guard_pixels = static_cast<uint32_t>(x);
    }
    if (const toml::value *v = get(cull, "screen_w_imms")) {
        g.screen_w_imms = hex_list(*v, "widescreen.cull.screen_w_imms");
    }
    if (const toml::value *v = get(cull, "screen_h_imms")) {
        g.screen_h_imms = hex_list(*v, "widescreen.cull.screen_h_imms");
    }
    opt_bool(cull, "auto_screen_x", g.auto_screen_x);
    opt_bool(cull, "auto_backdrop", g.auto_backdrop);
}

// ---- bg2d, backdrop, dome ----------------------------------------------

void cfg_read_widescreen_tables(GameConfig &g, const toml::value &root) {
    g.bg2d = Bg2dConfig{};
    const toml::value *ws = get(root, "widescreen");
    if (!ws) return;
    if (const toml::value *bp = get(*ws, "bg2d")) {
        const toml::value &b = *bp;
        Bg2dConfig &c = g.bg2d;
        struct {
            const char *key;
            uint32_t *dst;
        } hexes[] = {{"count_site", &c.count_site},         {"startcol_site", &c.startcol_site},
                     {"startx_site", &c.startx_site},       {"stream_left_site", &c.stream_left_site},
                     {"stream_right_site", &c.stream_right_site}, {"bufbase_site", &c.bufbase_site},
                     {"cap_site", &c.cap_site},             {"layer_base", &c.layer_base},
                     {"ring_base", &c.ring_base},           {"map_size_addr", &c.map_size_addr},
                     {"layer_stride_addr", &c.layer_stride_addr}, {"block_map_ptr", &c.block_map_ptr},
                     {"tile_map_ptr", &c.tile_map_ptr}};
        for (auto &h : hexes) opt_hex(b, h.key, std::string("widescreen.bg2d.") + h.key, *h.dst);
        struct {
            const char *key;
            uint32_t *dst;
        } counts[] = {{"ring_cols", &c.ring_cols},
                      {"layer_count", &c.layer_count},
                      {"layer_struct_stride", &c.layer_struct_stride},
                      {"packet_cap", &c.packet_cap}};
        for (auto &n : counts) {
            if (const toml::value *v = get(b, n.key)) {
                int64_t x = integer(*v);
                if (x < 1 || x > 0xFFFFFFFFll) fail("widescreen.bg2d.{} must be a positive 32-bit integer", n.key);
                *n.dst = static_cast<uint32_t>(x);
            }
        }
        if (c.ring_cols & (c.ring_cols - 1)) fail("widescreen.bg2d.ring_cols must be a power of two");
        opt_hex(b, "init_func", "widescreen.bg2d.init_func", c.init_func);
    }
    if (const toml::value *bd = get(*ws, "backdrop")) {
        opt_hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites", g.backdrop_x_sites);
        opt_hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", g.backdrop_unsquash_funcs);
    }
    if (const toml::value *dm = get(*ws, "dome")) {
        opt_hex_list(*dm, "call_sites", "widescreen.dome.call_sites", g.dome_call_sites);
    }
}

uint32_t cfg_clip_edge_width(const GameConfig &g) {
    if (g.clip_edge_width != 0) return g.clip_edge_width;
    return g.screen_w_imms.empty() ? 320u : g.screen_w_imms[0];
}
