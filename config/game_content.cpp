// game.toml: [netplay], [recompiler] with its patches and function lists,
// [video] offer_vulkan, [data_shards] and [load_accel.vsync_query].
#include <algorithm>

#include "config/toml_read.h"
#include "base/text.h"

namespace fs = std::filesystem;
using namespace cfgtoml;


static bool main_ram(uint32_t a) { return phys(a) <= 0x7FFFFFu; }

void cfg_read_netplay(GameConfig &g, const toml::value &np) {
    opt_bool(np, "content_negotiation", g.content_negotiation);
    opt_bool(np, "require_cue", g.netplay_require_cue);
    if (const toml::value *v = get(np, "required_tracks")) g.netplay_required_tracks = low32(*v);
    if (const toml::value *v = get(np, "required_leadout_lba")) {
        g.netplay_required_leadout_lba = low32(*v);
        g.netplay_has_required_leadout_lba = true;
    }
    if (const toml::value *v = get(np, "required_disc_fp")) g.netplay_required_disc_fp = host_to_lower(str(*v));
    if (const toml::value *v = get(np, "required_disc_fps")) {
        for (const toml::value &e : v->as_array()) g.netplay_required_disc_fps.push_back(host_to_lower(str(e)));
    }
    if (const toml::value *v = get(np, "local_viewport")) {
        g.local_viewport = host_to_lower(str(*v));
        if (!g.local_viewport.empty() && g.local_viewport != "vertical_split") {
            fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", g.local_viewport);
        }
    }
    if (const toml::value *v = get(np, "local_viewport_aspect")) {
        g.local_viewport_aspect = host_to_lower(str(*v));
        const std::string &a = g.local_viewport_aspect;
        if (!a.empty()) {
            if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive") {
                fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'",
                     a);
            }
            if (g.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
        }
    }
    // The width sites are read in the table's order (before the renderer)
    // and checked once the renderer is known.
    std::vector<uint32_t> width_sites;
    if (const toml::value *v = get(np, "local_viewport_width_sites"))
        width_sites = hex_list(*v, "netplay.local_viewport_width_sites");
    if (const toml::value *v = get(np, "local_viewport_renderer")) {
        g.local_viewport_renderer = host_to_lower(str(*v));
        const std::string &r = g.local_viewport_renderer;
        if (r != "native_wide" && r != "projection") {
            fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r);
        }
        if (g.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    {
        std::vector<uint32_t> &sites = width_sites;
        if (!sites.empty()) {
            if (g.local_viewport_renderer != "projection") {
                fail("[netplay] local_viewport_width_sites requires projection renderer");
            }
            if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
            for (size_t i = 0; i < sites.size(); i++) {
                if ((sites[i] & 3) || !main_ram(sites[i])) {
                    fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
                }
                for (size_t j = 0; j < i; j++) {
                    if (phys(sites[j]) == phys(sites[i])) fail("[netplay] duplicate local_viewport_width_sites address");
                }
            }
        }
        g.local_viewport_width_sites = std::move(sites);
    }
    const toml::value *sa = get(np, "local_viewport_state_addr");
    const toml::value *sv = get(np, "local_viewport_state_values");
    if ((sa != nullptr) != (sv != nullptr)) {
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    }
    if (sa) {
        if (g.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        g.local_viewport_state_addr = hex(*sa, "netplay.local_viewport_state_addr");
        g.local_viewport_state_values = hex_list(*sv, "netplay.local_viewport_state_values");
        if (g.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

void cfg_read_recompiler(GameConfig &g, const toml::value &root, const std::string &file,
                         const std::string &exe_value) {
    const toml::value *rc = get(root, "recompiler");
    if (!rc) fail("{}: missing [recompiler] block", file);
    const toml::value *seeds = get(*rc, "seeds");
    if (!seeds) fail("{}: [recompiler] missing 'seeds' field", file);
    g.seeds = g.project_root / fs::path(str(*seeds));
    if (const toml::value *v = get(*rc, "bios_thunks")) g.bios_thunks = g.project_root / fs::path(str(*v));
    if (const toml::value *v = get(*rc, "bios_config")) g.bios_config = g.project_root / fs::path(str(*v));
    g.out_dir = g.project_root / fs::path("generated");
    if (const toml::value *v = get(*rc, "out_dir")) g.out_dir = g.project_root / fs::path(str(*v));
    opt_bool(*rc, "strict", g.strict);
    if (const toml::value *v = get(*rc, "discovery")) {
        g.discovery = str(*v);
        if (g.discovery != "whole-image" && g.discovery != "reachable") {
            fail("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", file);
        }
    }
    if (const toml::value *v = get(*rc, "out_stem")) {
        g.out_stem = str(*v);
    } else {
        g.out_stem = cfg_strip_exe_extension(fs::path(exe_value).filename().string());
    }
    if (const toml::value *v = get(*rc, "patch")) {
        for (const toml::value &e : v->as_array()) {
            RecompilerPatch p;
            p.id = str(req(e, "id"));
            p.address = hex(req(e, "address"), "recompiler.patch.address");
            p.expected = hex(req(e, "expected"), "recompiler.patch.expected");
            p.replacement = hex(req(e, "replacement"), "recompiler.patch.replacement");
            opt_str(e, "note", p.note);
            if (p.id.empty()) fail("recompiler.patch.id must not be empty");
            if (p.address & 3) {
                fail("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", file, p.id, p.address);
            }
            for (const RecompilerPatch &q : g.instruction_patches) {
                if (q.id == p.id) fail("{}: duplicate [[recompiler.patch]] id '{}'", file, p.id);
            }
            for (const RecompilerPatch &q : g.instruction_patches) {
                if (phys(q.address) == phys(p.address)) {
                    fail("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                         file, phys(p.address));
                }
            }
            g.instruction_patches.push_back(std::move(p));
        }
    }
}

void cfg_read_function_lists(GameConfig &g, const toml::value &root) {
    if (const toml::value *video = get(root, "video")) opt_bool(*video, "offer_vulkan", g.offer_vulkan);
    if (const toml::value *ds = get(root, "data_shards")) {
        opt_hex_list(*ds, "funcs", "data_shards.funcs", g.data_shard_funcs);
    }
    const toml::value &rc = req(root, "recompiler");
    if (const toml::value *v = get(rc, "mod_instruction_sites")) {
        for (uint32_t a : hex_list(*v, "recompiler.mod_instruction_sites")) {
            if ((a & 3) || a >= 0xC0000000u || !main_ram(a)) fail("mod instruction site must be aligned main RAM");
            g.mod_instruction_sites.push_back(a);
        }
    }
    if (const toml::value *v = get(rc, "forced_slices")) {
        for (uint32_t a : hex_list(*v, "recompiler.forced_slices")) {
            if ((a & 3) || a >= 0xC0000000u || !main_ram(a)) fail("forced slice block must be aligned main RAM");
            g.forced_slice_blocks.push_back(a);
        }
    }
    opt_hex_list(rc, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs", g.mod_function_entry_funcs);
    opt_hex_list(rc, "hot_funcs", "recompiler.hot_funcs", g.hot_funcs);
    opt_bool(rc, "load_charge_batch", g.load_charge_batch);
    opt_hex_list(rc, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs", g.load_charge_batch_funcs);
    if (g.load_charge_batch && g.load_charge_batch_funcs.empty()) g.load_charge_batch_funcs = g.hot_funcs;
}

void cfg_read_vsync_query(GameConfig &g, const toml::value &root, const std::string &file) {
    const toml::value *la = get(root, "load_accel");
    if (!la) return;
    const toml::value *vq = get(*la, "vsync_query");
    if (!vq) return;
    static const char *const keys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                        "timer1_cache_addr"};
    int present = 0;
    for (const char *k : keys) present += has(*vq, k) ? 1 : 0;
    if (present == 0) return;
    if (present < 5) {
        fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
             "timer1_cache_addr must be set together",
             file);
    }
    uint32_t *dst[5] = {&g.vsync_query.func, &g.vsync_query.counter_addr, &g.vsync_query.gpustat_ptr_addr,
                        &g.vsync_query.timer1_ptr_addr, &g.vsync_query.timer1_cache_addr};
    for (int i = 0; i < 5; i++) {
        *dst[i] = hex(req(*vq, keys[i]), std::string("load_accel.vsync_query.") + keys[i]);
    }
    opt_hex_list(*vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites", g.event_horizon_sites);
    opt_hex_list(*vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites",
                 g.event_horizon_extra_sites);
    opt_bool(*vq, "event_horizon_any", g.event_horizon_any);
}
