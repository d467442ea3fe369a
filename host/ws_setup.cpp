// game.toml's widescreen and patch-site tables to the geometry engine and
// the core, checked before anything is armed.
#include "host/ws_setup.h"
#include "host/window.h"
#include "host/mod_session.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "config/game_config.h"
#include "core/machine/bus.h"
#include "core/exec/interp_sites.h"
#include "core/machine/cpu_context.h"
#include "gl/gl_wide.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "media/mdec/mdec.h"
#include "present/gl_compose.h"
#include "present/gl_window.h"
#include "present/sw_present.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

namespace {

// The game executable's text as the console loads it, for the
// expected-instruction checks; empty when the file cannot be read, with the
// reason in `why`.
struct Image {
    // The load address from the EXE header. Both lookups drop its top three bits, so it may name
    // any mirrored view of RAM: 0x80010000 and 0x00010000 give the same offsets.
    uint32_t base = 0;
    std::vector<uint8_t> text;
    std::string why;

    // True when the whole instruction at `address` lies inside the loaded text. With base
    // 0x80010000 and 0x800 bytes of text, 0x800107FC passes (0x7FC + 4 = 0x800) and 0x80010800
    // does not. Testing p >= b first keeps the unsigned subtraction from wrapping, and an empty
    // image holds no address.
    bool holds(uint32_t address) const {
        const uint32_t p = address & 0x1FFFFFFF, b = base & 0x1FFFFFFF;
        return !text.empty() && (p & 3) == 0 && p >= b && p - b + 4 <= text.size();
    }
    // Does no bounds check of its own, so holds(address) must have returned true first. The memcpy
    // avoids an unaligned read from the byte buffer.
    uint32_t word(uint32_t address) const {
        uint32_t v;
        std::memcpy(&v, text.data() + ((address & 0x1FFFFFFF) - (base & 0x1FFFFFFF)), 4);
        return v;
    }
};

// Sets `why` to the reason for the next possible failure before each step, so an early return
// already carries the right text. It is cleared last, so an empty `why` means that base and text
// are complete. The caller carries on after a failure, with an image that holds nothing.
Image load_image(const GameConfig &g) {
    Image img;
    img.why = "no executable is named";
    if (g.exe_path.empty()) return img;
    img.why = "cannot read " + g.exe_path.string();
    std::ifstream in(g.exe_path, std::ios::binary);
    if (!in) return img;
    img.why = g.exe_path.string() + " is not a PS-X EXE";
    // The header takes 0x800 bytes and the text follows directly, so after this read the stream
    // stands at the first instruction.
    uint8_t header[0x800];
    if (!in.read(reinterpret_cast<char *>(header), sizeof header)) return img;
    if (std::memcmp(header, "PS-X EXE", 8) != 0) return img;
    uint32_t t_addr, t_size;
    // Both fields are copied without swapping bytes, which relies on a little-endian host. The
    // size comes from the file, so it is bounded before it sizes the buffer: zero, more than 8 MiB
    // or a part of a word is turned away.
    std::memcpy(&t_addr, header + 0x18, 4);
    std::memcpy(&t_size, header + 0x1C, 4);
    // An image never exceeds main RAM; anything larger is not a usable EXE.
    if (t_size == 0 || t_size > 0x800000 || (t_size & 3)) return img;
    img.text.resize(t_size);
    if (!in.read(reinterpret_cast<char *>(img.text.data()), t_size)) {
        // After a short read the rest of the buffer is still zeros. Emptying it makes holds()
        // false for every address, so no site is compared with bytes that were not read.
        img.text.clear();
        return img;
    }
    img.base = t_addr;
    img.why.clear();
    return img;
}

// game.toml names an instruction it expects at some site.
bool names_expected_words(const GameConfig &g) {
    // These are the tables that go through word_ok(). A new table with expected instructions has
    // to be added here as well, or an unreadable executable would leave its skipped comparison
    // unreported. Plain address lists are left out because they carry nothing to compare.
    return !g.signed_x_bounds.empty() || !g.cull_keep.empty() || !g.cull_packed_x.empty() ||
           !g.cull_masked_reject.empty() || !g.cull_scale.empty() || !g.cull_angle.empty() ||
           !g.aspect_cone.sites.empty() || !g.cull_sxy.empty() || !g.draw_distance_clamps.empty() ||
           !g.mod_immediate_sites.empty();
}

// Judges entries one at a time and keeps the count that host_apply_widescreen_config returns. A
// refusal does not end the run: the caller leaves the entry out of what it hands on and goes to
// the next. The image is held by reference and must outlive the checker; `report` may be null.
struct Checker {
    const Image &image;
    std::string *report;
    int refused = 0;

    void refuse(const char *table, uint32_t address, const std::string &why) {
        char line[256];
        std::snprintf(line, sizeof line, "game.toml: %s: site 0x%08X %s; the site stays off", table, address, why.c_str());
        std::fprintf(stderr, "quorvanix: %s\n", line);
        if (report) *report += std::string(line) + "\n";
        refused++;
    }
    bool address_ok(const char *table, uint32_t address) {
        // The range test ignores the top three bits, so 0x80012340 and 0xA0012340 are both judged
        // as 0x00012340. The same masking would fold addresses from 0xC0000000 up into RAM, so
        // those are refused by their full value.
        const uint32_t p = address & 0x1FFFFFFF;
        if ((address & 3) != 0 || p >= mem_ram_size_bytes || (address >= 0xC0000000u)) {
            refuse(table, address, "is not a word address in main RAM");
            return false;
        }
        return true;
    }
    bool word_ok(const char *table, uint32_t address, uint32_t expected) {
        if (!address_ok(table, address)) return false;
        // An address outside the loaded text passes without a comparison, because the executable
        // has no instruction to hold against it. That covers an image that could not be read too.
        // The address test runs first, so a bad address yields one refusal and not two.
        if (image.holds(address) && image.word(address) != expected) {
            char why[96];
            std::snprintf(why, sizeof why, "holds 0x%08X in the executable, not the expected 0x%08X",
                          image.word(address), expected);
            refuse(table, address, why);
            return false;
        }
        return true;
    }
    bool guest_halfword(const char *key, uint32_t address) { return guest_data(key, address, 2); }
    bool guest_word(const char *key, uint32_t address) { return guest_data(key, address, 4); }
    // For data rather than instruction sites, so the scratchpad (0x1F800000 to 0x1F8003FF) counts
    // as well as main RAM. `size` must be a power of two for the mask to work: 0x1F8003FE passes
    // with 2 and fails with 4. The alignment also keeps a value that starts in the scratchpad from
    // running past its end.
    bool guest_data(const char *key, uint32_t address, uint32_t size) {
        const uint32_t p = address & 0x1FFFFFFF;
        const bool ram = p < mem_ram_size_bytes, scratch = p >= 0x1F800000u && p < 0x1F800400u;
        if ((address & (size - 1)) == 0 && address < 0xC0000000u && (ram || scratch)) return true;
        char line[256];
        std::snprintf(line, sizeof line,
                      "game.toml: %s: 0x%08X is not a %s address in main RAM or the scratchpad; it stays off", key,
                      address, size == 4 ? "word" : "halfword");
        std::fprintf(stderr, "quorvanix: %s\n", line);
        if (report) *report += std::string(line) + "\n";
        refused++;
        return false;
    }
    // The background probe follows these tables through guest memory; a
    // layer count beyond the linked-layer byte's range would have it loop
    // for hours.
    bool bg2d_ok(const Bg2dConfig &b) {
        // Goes on after a bad entry, so one run reports them all. A single bad entry still makes
        // the result false, and the caller then hands over neither the layout nor the map
        // pointers. An address of 0 counts as not given and is not checked.
        bool ok = true;
        const struct {
            const char *key;
            uint32_t address;
        } tables[] = {{"widescreen.bg2d.layer_base", b.layer_base},
                      {"widescreen.bg2d.ring_base", b.ring_base},
                      {"widescreen.bg2d.map_size_addr", b.map_size_addr},
                      {"widescreen.bg2d.layer_stride_addr", b.layer_stride_addr}};
        for (const auto &t : tables)
            if (t.address != 0 && !guest_halfword(t.key, t.address)) ok = false;
        // The map pointers are whole words the probe follows.
        if (b.block_map_ptr != 0 && !guest_word("widescreen.bg2d.block_map_ptr", b.block_map_ptr)) ok = false;
        if (b.tile_map_ptr != 0 && !guest_word("widescreen.bg2d.tile_map_ptr", b.tile_map_ptr)) ok = false;
        if (b.layer_count > 128) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "game.toml: widescreen.bg2d.layer_count: %u layers is more than 128; the background probe "
                          "stays off",
                          b.layer_count);
            std::fprintf(stderr, "quorvanix: %s\n", line);
            if (report) *report += std::string(line) + "\n";
            refused++;
            ok = false;
        }
        return ok;
    }
    // Keeps the order of the input and any duplicates, dropping just the refused addresses. These
    // lists name no instruction, so the executable is not consulted.
    std::vector<uint32_t> list(const char *table, const std::vector<uint32_t> &in) {
        std::vector<uint32_t> out;
        for (uint32_t a : in)
            if (address_ok(table, a)) out.push_back(a);
        return out;
    }
};

int count(const std::vector<uint32_t> &v) { return int(v.size()); }

}  // namespace

// The order of steps matters. The session reset comes first so that it cannot undo the settings
// made below, and the anchor is settled before the tag functions and the gate message that depend
// on it. `g` is not const because precision values forced by switches are written back into it.
int host_apply_widescreen_config(GameConfig &g, std::string *report, bool netplay) {
    // What a developer command or an earlier session switched goes back to
    // its start-up value first. No mod in this build asks for a netplay
    // session at 4:3, so the extra width stays available.
    ws_session_reset(0);

    const Image image = load_image(g);
    Checker c{image, report};
    if (!image.why.empty() && names_expected_words(g)) {
        // The instructions are still compared with guest memory when the
        // sites run; only the early refusal is missing.
        const std::string line =
            "game.toml: the sites' expected instructions were not checked against the executable: " + image.why;
        std::fprintf(stderr, "quorvanix: %s\n", line.c_str());
        if (report) *report += line + "\n";
    }

    // Settings. The display aspect step decides mode and aspect later; the
    // anchor and the HUD option are kept with the settings now.
    // The anchor word is read whenever a sprite is tagged: it must be a
    // halfword of main RAM or the scratchpad.
    uint32_t anchor = g.sprite_anchor_addr;
    // A refused anchor becomes 0 and start-up goes on. The zero carries through: it empties the
    // tag function table, does not count as a gameplay signal, and is the value host_aspect keeps.
    if (anchor != 0 && !c.guest_halfword("sprite_anchor_addr", anchor)) anchor = 0;
    ws_configure(4, 3, anchor, g.hud_sprt_squash ? 1 : 0, 0);
    // The HUD builders tag their primitives on entry, in every execution path.
    const std::vector<uint32_t> tag_funcs = c.list("sprite_tag_funcs", g.sprite_tag_funcs);
    // Tagging depends on the anchor, so without one the core gets an empty table even when the
    // list has valid addresses. The list has been checked by then, so its bad entries are reported
    // and counted either way.
    cpu_ws_tag_funcs_set(anchor ? tag_funcs.data() : nullptr, anchor ? count(tag_funcs) : 0);
    ws_set_auto_ui(g.auto_ui_squash);
    ws_set_auto_ui_in_place(g.auto_ui_anchor_in_place);
    host_soft_hud_squash_setting = g.auto_ui_size_proportional ? 1 : 0;
    ws_set_soft_hud_squash(host_soft_hud_squash_setting);
    host_aspect.ws_anchor = anchor;
    host_aspect.ws_hud = g.hud_sprt_squash ? 1 : 0;
    host_aspect.native_wide = g.native_wide;
    ws_set_nw_backdrop(g.nw_backdrop);
    ws_set_clear_reveal(g.clear_reveal);
    ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
    ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
    ws_set_nw_textured_edges(g.nw_textured_edges, int(g.nw_textured_edge_scale));
    // The OpenGL renderer draws the 4:3 centre once and copies it into the
    // wide surface, unless the game asks for every draw mirrored in full.
    gl_set_wide_fast(g.nw_full_mirror ? 0 : 1);
    // Movies stay 4:3: the gate asks the movie decoder when it last decoded.
    ws_set_movie_probe(mdec_active_within);
    // The background probe's layout, once the game file names its tables.
    ws_set_bg2d_map_pointers(0, 0);
    // Both base addresses are needed for the probe. When either is 0 the check is not reached, so
    // a game that does not describe its background gets no refusals. The map pointers were set to
    // 0 just before, and stay so unless the whole description passes.
    if (g.bg2d.layer_base && g.bg2d.ring_base && c.bg2d_ok(g.bg2d)) {
        gpu_set_freshfix_layout(g.bg2d.layer_base, g.bg2d.ring_base, g.bg2d.map_size_addr, g.bg2d.layer_stride_addr,
                                g.bg2d.ring_cols, g.bg2d.layer_count, g.bg2d.layer_struct_stride, g.bg2d.packet_cap);
        ws_set_bg2d_map_pointers(g.bg2d.block_map_ptr, g.bg2d.tile_map_ptr);
    }
    ws_set_full_2d(g.full_2d);
    ws_set_gte_game_mode(g.gte_game_mode);
    ws_set_precise_nclip(g.precise_nclip);
    ws_set_gameplay_gate(g.gameplay_state_addr, g.gameplay_state_values.data(), count(g.gameplay_state_values));
    {
        // A wide aspect the session chose is drawn only while the gate sees
        // the game's scenes; without any of these it never opens.
        const HostDisplayAspect &a = host_display_aspect;
        // Wider than 4:3, tested with cross products to avoid division: 16:9 gives 48 > 36, while
        // 4:3 gives 12 > 12 and is not wide. The 64-bit products leave room for large terms.
        const bool wide = a.chosen && uint64_t(a.fixed_w) * 3 > uint64_t(a.fixed_h) * 4;
        // Uses the anchor and tag list as they stand after checking, so a refused anchor or a list
        // with no valid address is no signal. A state address counts when there is also a value to
        // compare it with. The result drives a message; it changes no setting and adds nothing to
        // the refused count.
        const bool gameplay_signal = (g.gameplay_state_addr != 0 && !g.gameplay_state_values.empty()) || g.full_2d ||
                                     g.gte_game_mode || (anchor != 0 && !tag_funcs.empty()) ||
                                     g.local_viewport == "vertical_split";
        if (wide && !gameplay_signal) {
            char line[320];
            std::snprintf(line, sizeof line,
                          "game.toml: [widescreen] names no way to tell the game's scenes from its menus "
                          "(gte_game_mode, full_2d, gameplay_state_addr or sprite_tag_funcs); the %u:%u display "
                          "shows the 4:3 picture",
                          a.fixed_w, a.fixed_h);
            std::printf("quorvanix: %s\n", line);
            if (report) *report += std::string(line) + "\n";
        }
    }
    ws_set_nw_hud_corners(g.nw_hud_corners);
    ws_set_nw_left_hud_packets(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);

    // Pair tables: address and expected instruction.
    {
        // Parallel arrays: index i describes the same site in each. Values are pushed together and
        // after the check, so a refusal leaves no gap: if the second of three sites is refused,
        // the third lands at index 1 in both arrays. The setter is called even when no site is
        // left, with a count of 0.
        std::vector<uint32_t> a, e;
        for (const SignedXBoundSite &s : g.signed_x_bounds)
            if (c.word_ok("[[widescreen.signed_x_bound]]", s.address, s.expected)) {
                a.push_back(s.address);
                e.push_back(s.expected);
            }
        ws_set_signed_x_bounds(a.data(), e.data(), count(a));
    }

    // Sorted pc lists.
    const std::vector<uint32_t> bias = c.list("bias_sites", g.bias_sites), slti = c.list("slti_sites", g.slti_sites),
                                range = c.list("range_sites", g.range_sites);
    ws_set_bias_sites(bias.data(), count(bias), slti.data(), count(slti), range.data(), count(range));
    // Lists that differ just in name and setter, so one loop can check them and hand them over.
    // `list` refers into `g` and is not a copy. `load` is a plain function pointer, so a setter
    // with other parameters, such as the branch sites' three lists, needs its own call.
    struct One {
        const char *name;
        const std::vector<uint32_t> &list;
        void (*load)(const uint32_t *, int);
    } ones[] = {
        {"slti_lower_sites", g.slti_lower_sites, ws_set_slti_lower_sites},
        {"negsub_sites", g.negsub_sites, ws_set_negsub_sites},
        {"vxrange_sites", g.vxrange_sites, ws_set_vxrange_sites},
        {"depth_sites", g.depth_sites, ws_set_depth_sites},
        {"plane_nx_sites", g.plane_nx_sites, ws_set_plane_nx_sites},
        {"xclip_load_sites", g.xclip_load_sites, ws_set_xclip_load_sites},
        {"screen_x_sites", g.screen_x_sites, ws_set_screen_x_sites},
    };
    for (const One &o : ones) {
        const std::vector<uint32_t> v = c.list(o.name, o.list);
        o.load(v.data(), count(v));
    }
    const std::vector<uint32_t> lower = c.list("bias_lower_sites", g.bias_lower_sites);
    ws_set_bias_lower_sites(lower.data(), count(lower));
    const std::vector<uint32_t> bltz = c.list("bltz_sites", g.bltz_sites), bgez = c.list("bgez_sites", g.bgez_sites),
                                keep = c.list("branch_keep_sites", g.branch_keep_sites);
    ws_set_branch_sites(bltz.data(), count(bltz), bgez.data(), count(bgez), keep.data(), count(keep));
    const std::vector<uint32_t> edge = c.list("clip_edge_x_load_sites", g.clip_edge_x_load_sites);
    ws_set_clip_edge_sites(edge.data(), count(edge), int(cfg_clip_edge_width(g)));

    {
        std::vector<uint32_t> a, e, r;
        for (const CullKeepSite &s : g.cull_keep)
            if (c.word_ok("[[widescreen.cull.keep]]", s.address, s.expected)) {
                a.push_back(s.address);
                e.push_back(s.expected);
                r.push_back(s.result);
            }
        ws_set_keep_sites(a.data(), e.data(), r.data(), count(a));
    }
    {
        std::vector<uint32_t> a, e;
        for (const PackedXSite &s : g.cull_packed_x)
            if (c.word_ok("widescreen.cull.packed_x", s.address, s.expected)) {
                a.push_back(s.address);
                e.push_back(s.expected);
            }
        ws_set_packed_x_sites(a.data(), e.data(), count(a));
    }
    {
        std::vector<uint32_t> a, e, m;
        for (const MaskedRejectSite &s : g.cull_masked_reject)
            if (c.word_ok("widescreen.cull.masked_reject", s.address, s.expected)) {
                a.push_back(s.address);
                e.push_back(s.expected);
                m.push_back(s.reject_mask);
            }
        ws_set_masked_reject_sites(a.data(), e.data(), m.data(), count(a));
    }
    {
        std::vector<uint32_t> a, e, o, h;
        for (const CullScaleSite &s : g.cull_scale)
            if (c.word_ok("[[widescreen.cull.scale]]", s.address, s.expected)) {
                a.push_back(s.address);
                e.push_back(s.expected);
                o.push_back(s.operand);
                h.push_back(s.half_extent);
            }
        ws_set_scale_sites(a.data(), e.data(), o.data(), h.data(), count(a));
    }
    {
        std::vector<uint32_t> a, e;
        for (const CullAngleSite &s : g.cull_angle)
            if (c.word_ok("[[widescreen.cull.angle]]", s.address, s.expected)) {
                a.push_back(s.address);
                e.push_back(s.expected);
            }
        ws_set_angle_sites(a.data(), e.data(), count(a));
    }

    {
        const AspectConeConfig &k = g.aspect_cone;
        // One struct per site here instead of parallel arrays. The initialiser below is
        // positional, so its order has to follow the field order of WsConeSite.
        std::vector<WsConeSite> sites;
        for (const AspectConeSite &a : k.sites)
            if (c.word_ok("[[widescreen.cull.aspect_cone.sites]]", a.address, a.expected))
                sites.push_back({a.address, a.expected, a.cosine_threshold, uint32_t(a.object_reg), uint32_t(a.x_reg),
                                 uint32_t(a.z_reg), uint32_t(a.y_reg), a.queue_guard});
        ws_set_aspect_cone(sites.data(), int(sites.size()), k.forward_addr, k.forward_offsets, k.object_type_offset,
                           int(k.hysteresis_pixels), int(k.queue_reserve), k.queue_count_addrs, k.queue_capacities,
                           k.queue_type_masks);
    }

    // Vertex fold groups: each fold and the consumer must hold their words.
    {
        // `kinds`, `ca` and `ce` hold one entry per group, while `va`, `ve` and `vr` hold four.
        // Vertex i of the accepted group k is therefore at index 4 * k + i.
        std::vector<uint32_t> kinds, va, ve, vr, ca, ce;
        for (const CullSxySite &x : g.cull_sxy) {
            const uint32_t n = x.vertex_count;
            // The lengths are tested before any indexing, because the file's lists may be shorter
            // than its vertex count. A group is taken whole or left out whole, and checking stops
            // at the first word that does not match, so one group adds at most one refusal.
            bool ok = (n == 3 || n == 4) && x.fold_addresses.size() >= n && x.fold_expected.size() >= n &&
                      x.vertex_regs.size() >= n;
            for (uint32_t i = 0; ok && i < n; i++)
                ok = c.word_ok("[[widescreen.cull.sxy]]", x.fold_addresses[i], x.fold_expected[i]);
            ok = ok && c.word_ok("[[widescreen.cull.sxy]]", x.consumer_address, x.consumer_expected);
            if (!ok) continue;
            kinds.push_back(n);
            // A group of three still fills four slots, the last with zeros. Without the padding,
            // the vertices of the group after it would sit one slot too early for the fixed step
            // of four.
            for (uint32_t i = 0; i < 4; i++) {
                va.push_back(i < n ? x.fold_addresses[i] : 0);
                ve.push_back(i < n ? x.fold_expected[i] : 0);
                vr.push_back(i < n ? x.vertex_regs[i] : 0);
            }
            ca.push_back(x.consumer_address);
            ce.push_back(x.consumer_expected);
        }
        ws_set_sxy_sites(kinds.data(), va.data(), ve.data(), vr.data(), ca.data(), ce.data(), count(kinds));
    }
    const std::vector<uint32_t> backdrop_x = c.list("widescreen.backdrop.x_sites", g.backdrop_x_sites);
    ws_set_backdrop_x_sites(backdrop_x.data(), count(backdrop_x));
    // Calls whose projections the X-squash leaves alone, named by the JAL.
    const std::vector<uint32_t> unsquash = c.list("widescreen.backdrop.unsquash_funcs", g.backdrop_unsquash_funcs);
    gte_set_unsquash_sites(unsquash.data(), count(unsquash));
    // The calls whose far vertices the dome widens (all when none listed).
    const std::vector<uint32_t> dome = c.list("widescreen.dome.call_sites", g.dome_call_sites);
    gte_set_dome_sites(dome.data(), count(dome));
    const std::vector<uint32_t> view_width = c.list("local_viewport_width_sites", g.local_viewport_width_sites);
    ws_set_local_view_width_sites(view_width.data(), count(view_width));
    // The split-screen views: how they draw, and the guest word that says
    // the game shows them (read every time the gate is asked).
    ws_set_vsplit_native(g.local_viewport == "vertical_split" && g.local_viewport_renderer != "projection");
    uint32_t view_state = g.local_viewport_state_addr;
    // Needs a whole word, so 0x80012342 is refused here although the halfword test for the sprite
    // anchor would accept it. A refused address reaches the gate as 0.
    if (view_state != 0 && !c.guest_word("local_viewport_state_addr", view_state)) view_state = 0;
    ws_set_local_view_gate(view_state, g.local_viewport_state_values.data(), count(g.local_viewport_state_values));
    ws_set_auto_sites(g.auto_screen_x, g.auto_backdrop);

    // The core's patch-site lists.
    {
        std::vector<CoreClampSite> k;
        for (const DrawDistanceClamp &d : g.draw_distance_clamps)
            if (c.word_ok("[[draw_distance.clamp]]", d.address, d.expected)) k.push_back({d.address, d.expected, d.reg, d.max});
        draw_clamp_load(k.data(), int(k.size()));
    }
    {
        std::vector<CoreImmediateSite> k;
        for (const ModImmediateSite &m : g.mod_immediate_sites) {
            if (!c.word_ok("[[mod_immediate.sites]]", m.address, m.expected)) continue;
            // Value-initialised, so the value slots that the copy below does not reach stay 0.
            CoreImmediateSite s{};
            s.address = m.address;
            s.expected = m.expected;
            s.group = uint32_t(m.group);
            // At most 15 values are taken: a site with 20 keeps its first 15, and one with 4 has a
            // count of 4. The copy loop runs to this capped count, not to the length of the file's
            // list.
            s.count = uint32_t(std::min<size_t>(m.values.size(), 15));
            for (uint32_t i = 0; i < s.count; i++) s.values[i] = m.values[i];
            k.push_back(s);
        }
        mod_immediate_load(k.data(), int(k.size()));
    }

    if (!g.screen_w_imms.empty() || !g.screen_h_imms.empty())
        ws_set_screen_imms(g.screen_w_imms.data(), count(g.screen_w_imms), g.screen_h_imms.data(),
                           count(g.screen_h_imms));
    ws_set_guard_pixels(int(g.guard_pixels));
    ws_set_activation_guard(int(g.activation_guard_pixels));

    // Precision options of [video].
    PgxpOptionInput in{};
    GameRuntimeConfig &rt = g.runtime;
    in.geometry = rt.geometry_correction;
    in.perspective = rt.perspective_texturing;
    in.cpu_mode = rt.pgxp_cpu_mode;
    in.tolerance = float(rt.pgxp_tolerance);
    in.has_tolerance = rt.has_pgxp_tolerance;
    in.position_fallback = rt.pgxp_position_fallback;
    in.has_position_fallback = rt.has_pgxp_position_fallback;
    in.preserve_projection = rt.pgxp_preserve_projection;
    in.mod_only = rt.pgxp_mod_only;
    in.netplay = netplay;
    int env[3];
    // Besides returning what is in effect, the call fills `env` for geometry, perspective and CPU
    // mode, in that order. A negative entry means that no switch forced the value; 0 forces it off
    // and anything above forces it on.
    const PgxpOptionResult applied = pgxp_load_options(in, env);
    // Built from the applied result and not from the settings, so the printed line names what is
    // in effect.
    const std::string geometry = host_geometry_report(applied, rt.pgxp_mod_only, rb_get_scale());
    if (!geometry.empty()) std::printf("%s\n", geometry.c_str());
    // A switch-forced value shows as the setting.
    if (env[0] >= 0) rt.geometry_correction = env[0] != 0;
    if (env[1] >= 0) rt.perspective_texturing = env[1] != 0;
    if (env[2] >= 0) rt.pgxp_cpu_mode = env[2] != 0;
    // The precision diagnostics stamp their records with the guest pc of
    // the store under way and the frame number.
    pgxp_set_stamp_sources(&last_store_pc, &host_frame_counter);
    return c.refused;
}

std::string host_geometry_report(const PgxpOptionResult &r, bool pgxp_mod, int multiplier) {
    // Precise culling by itself gives no line: with geometry and perspective both off the result
    // is empty, and the caller prints nothing.
    if (!r.geometry && !r.perspective) return {};
    std::string t = "quorvanix: geometry correction ";
    t += r.geometry ? "on" : "off";
    t += ", perspective texturing ";
    t += r.perspective ? "on" : "off";
    if (r.culling) t += ", precise culling";
    if (pgxp_mod) t += " (PGXP mod)";
    // The hint depends on geometry correction, so perspective texturing alone at 1x does not bring
    // it up.
    if (r.geometry && multiplier < 2) t += " (needs an internal resolution of 2x or more to be visible)";
    return t;
}

std::string host_widescreen_report(int aspect_w, int aspect_h, bool native_wide, bool sprite_tags, bool hud_squash) {
    // Cross products recognise 4:3 in unreduced form too: 8:6 gives 24 on both sides and returns
    // an empty string, as does a term of zero or less.
    if (aspect_w <= 0 || aspect_h <= 0 || aspect_w * 3 == aspect_h * 4) return {};
    std::string t = "quorvanix: widescreen " + std::to_string(aspect_w) + ":" + std::to_string(aspect_h) + " (";
    t += native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present";
    if (sprite_tags) t += " + sprite tags";
    if (hud_squash) t += " + HUD squash";
    t += "; engages at game entry)";
    return t;
}

// The session is asked before anything here is stored, so a refusal leaves host_aspect, the
// presentation and the window as they were. The adaptive case returns early because
// host_window_aspect_refresh() follows the window's size from then on.
int host_display_aspect_set(int num, int den, int adaptive) {
    if (num <= 0 || den <= 0) return 0;
    if (adaptive) return host_mod_adaptive_aspect(uint32_t(num), uint32_t(den)) ? 1 : 0;
    if (!host_mod_fixed_aspect(uint32_t(num), uint32_t(den))) return 0;
    host_aspect.display_w = num;
    host_aspect.display_h = den;
    if (present_gl_window_active()) gl_set_display_aspect(num, den);
    else present_sw_set_aspect(num, den);
    if (host_window) {
        // The window keeps its scale (multiples of 480 lines) and takes the
        // new aspect's width.
        int w = 0, h = 0;
        SDL_GetWindowSize(host_window, &w, &h);
        // Rounds the height to the nearest multiple of 480, halves upward: 700 gives 1 and 720
        // gives 2. A window lower than 240 lines would give 0, so the result is held at 1 or more.
        const int scale = std::max(1, (h + 240) / 480);
        // Multiplies before dividing to keep the precision: 16:9 at scale 2 gives 16 * 2 * 480 / 9
        // = 1706, for a window of 1706 x 960.
        SDL_SetWindowSize(host_window, num * scale * 480 / den, scale * 480);
    }
    // -1 marks the mode as not applied, so the call below hands it over again instead of finding
    // it unchanged.
    host_aspect.applied_mode = -1;
    host_apply_display_aspect();
    return 1;
}
