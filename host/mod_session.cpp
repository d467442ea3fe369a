// Mod session start, display aspect by mod, and the plugin audit.
#include "host/mod_session.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/exec/func_hooks.h"
#include "core/exec/load_accel.h"
#include "core/exec/interp_sites.h"
#include "core/machine/bus.h"
#include "core/machine/extra_memory.h"
#include "core/machine/runtime_switches.h"
#include "gl/gl_diag.h"
#include "gl/gl_texture_banks.h"
#include "gpu/backend/renderer.h"
#include "gpu/core/gpu.h"
#include "gte/engine/gte.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"
#include "gte/widescreen/ws_projection.h"
#include "input/mcd.h"
#include "input/mouse_capture.h"
#include "input/hooks.h"
#include "input/hotkeys.h"
#include "host/hd_textures.h"
#include "modpkg/plugins.h"
#include "present/vr_diag.h"
#include "modrt/context.h"
#include "modrt/hooks.h"
#include "modrt/controls.h"
#include "modrt/netplay.h"
#include "modrt/runtime.h"
#include "modrt/texture_banks.h"
#include "modrt/title_profile.h"
#include "state/state.h"

namespace fs = std::filesystem;

HostDisplayAspect host_display_aspect;
int32_t host_mod_forced_pad_mode = -1;
int host_soft_hud_squash_setting = 0;
std::string host_mod_vsync_off_feature;

namespace {

// The built-in widescreen plugin: the package that declares it chooses the
// display aspect of the session from its "aspect" option.
void widescreen_activate() {
    const ModRuntime &rt = mod_state();
    for (const PlanPlugin &p : rt.committed_plan.plugins) {
        if (p.plugin_id != kHostWidescreenPlugin) continue;
        const std::string aspect =
            pkg_plan_option_value(rt.committed_plan, rt.package_manager, p.package_id, p.feature_id, "aspect");
        if (aspect == "21:9") host_mod_fixed_aspect(21, 9);
        else host_mod_fixed_aspect(16, 9);
        return;
    }
}

// The first enabled feature of the committed plan whose manifest declares
// vsync = "off".
std::string vsync_off_feature(const ModRuntime &rt) {
    if (!rt.plan_committed || !rt.committed_plan.resolved) return {};
    for (const PlanPackage &p : rt.committed_plan.packages) {
        const PackageManifest *m = pkg_plan_manifest(rt.package_manager.catalog, p);
        if (!m) continue;
        auto sel = rt.committed_plan.selections.find(m->id);
        if (sel == rt.committed_plan.selections.end()) continue;
        for (const PackageFeature &f : m->features)
            if (f.vsync_off && pkg_feature_effective(*m, sel->second, f)) return m->id + "/" + f.id;
    }
    return {};
}

// The built-in HD texture plugin: the package's "pack" folder becomes the
// session's texture pack, with its replacements shown unless the feature's
// "replacements" option is "false"; that option also changes live.
void hd_textures_activate() {
    const PlanPlugin *p = mod_current_plugin();
    if (!p) return;
    const ModRuntime &rt = mod_state();
    std::string pack;
    for (const PlanResource &r : rt.committed_plan.resources)
        if (r.package_id == p->package_id && r.feature_id == p->feature_id && r.resource_id == "pack") {
            pack = pkg_path_utf8(r.path);
            break;
        }
    if (pack.empty()) {
        std::fprintf(stderr, "quorvanix: texture pack of %s/%s: no pack folder selected\n", p->package_id.c_str(),
                     p->feature_id.c_str());
        return;
    }
    const bool shown = mod_session_option_value(p->package_id, p->feature_id, "replacements") != "false";
    if (!host_hd_textures_set_mod_pack(pack, shown))
        std::fprintf(stderr, "quorvanix: texture pack of %s/%s not used: this session already has the pack of "
                             "another mod\n",
                     p->package_id.c_str(), p->feature_id.c_str());
    else
        std::printf("quorvanix: mod %s/%s uses texture pack %s%s\n", p->package_id.c_str(), p->feature_id.c_str(),
                    pack.c_str(), shown ? "" : " (replacements off)");
}

int hd_textures_option(const std::string &option, const std::string &value) {
    if (option != "replacements" || (value != "true" && value != "false")) return 0;
    return host_hd_textures_show_replacements(value == "true") ? 1 : 0;
}

}  // namespace

// A bank is drawn only by the OpenGL renderer; elsewhere it is refused
// (and the GPU leaves its triangle out).
static int select_texture_bank(uint32_t bank) {
    if (rb_backend_kind() != RB_KIND_OPENGL) return bank == 0 ? 1 : 0;
    return gl_select_texture_bank(bank);
}

void host_mod_connect_texture_banks() {
    gpu_hooks.mod_packet_bank = mod_packet_texture_bank;
    gpu_hooks.mod_packet_trailer = mod_packet_trailer;
    gpu_hooks.select_texture_bank = select_texture_bank;
    gl_set_texture_bank_source(mod_texture_bank_pixels);
    gl_set_texture_bank_draw_rule(mod_texture_bank_draw_allowed);
    gl_set_texture_bank_dual_rule(
        [] { return mod_title_profile_active() && mod_title_profile_needs_texture_banks() ? 1 : 0; });
    ModTextureBankRenderer renderer;
    renderer.forget_range = gl_forget_texture_bank_range;
    mod_texture_banks_set_renderer(renderer);
}

void host_mod_register_plugins() {
    host_mod_connect_texture_banks();
    // The plan's plugins do their per-frame work at every VBlank.
    gpu_hooks.mod_vblank_tick = mod_frame_tick;
    ModPlugin &p = pkg_plugin_registry()[kHostWidescreenPlugin];
    p.activate = widescreen_activate;
    p.present = true;
    ModPlugin &t = pkg_plugin_registry()[kHostHdTexturesPlugin];
    t.activate = hd_textures_activate;
    t.reset = [] { host_hd_textures_forget_mod_pack(); };
    t.present = true;
    mod_live_option_handlers()[kHostHdTexturesPlugin] = hd_textures_option;
}

namespace {

// Session starts of this process: the first one runs on the machine as
// start-up left it, later ones undo what the previous session's mods
// changed there. Main thread only.
int g_session_starts = 0;

}  // namespace

bool host_mod_session_start(bool netplay) {
    // Everything a mod may change goes back to the start-up configuration
    // before this session's plan is armed.
    // The pad: no forced mode, no mod controller source, pad transform or
    // controller policy.
    host_mod_forced_pad_mode = -1;
    mod_controller_source_clear();
    mod_pad_transform_clear();
    mod_controller_policy_install(nullptr, 1, 0);
    // No direct gamepad shortcut and no buttons kept from the game: the
    // front end sets this game's own once the session has started.
    input_direct_shortcuts_reset();
    // Render-pass statistics (with the dropped device writes) and the
    // stereo and frame-trace state start over, the trace switches read again.
    gl_render_pass_reset();
    present_stereo_reset();
    // Save states are allowed again.
    state_set_game_mode_block(0);
    // The audio-buffer override, the debug server's configured switch, the
    // internal-scale override, the extended memory-card callbacks and the
    // mouse capture.
    rt_audio_override_set(0);
    dbg_server_set_configured(0);
    rt_internal_scale_override_clear();
    mcd_set_extension_callbacks(nullptr, nullptr);
    input_mouse_reset();
    // A later session starts from 2 MiB of guest RAM, whatever the last
    // one asked for.
    if (g_session_starts++ > 0) mem_select_2mb_ram();
    // The display aspect: not adaptive, limit 16:9, no aspect chosen.
    host_display_aspect.adaptive = false;
    host_display_aspect.chosen = false;
    host_display_aspect.limit_w = 16;
    host_display_aspect.limit_h = 9;
    // What the last session's plugins left in the input, geometry and
    // widescreen hooks goes before this session's arm.
    input_hook_set_frame_capture(nullptr, nullptr);
    gte_hook_lists_reset();
    pgxp_mod_request_clear();
    ws_set_veto_callback(nullptr);
    ws_set_projection_correction(0);
    ws_set_soft_hud_squash(host_soft_hud_squash_setting);
    // The backdrop margin a developer command or the last session set.
    mod_ws_backdrop_auto(0);
    // No draw-distance clamp and no load acceleration opened for a mod: the
    // guest cycle scale's mod gate closes (with the gated setting the
    // multiplier is 1 until something opens it again).
    draw_clamp_arm(0);
    cpu_cycle_scale_mod_allow(0);
    // The runtime's shared start-up block.
    rt_shared_state_clear();
    // Extra guest memory and the texture banks start empty each session;
    // when either cannot be reset (a render pass holds it) the session does
    // not start on what the last one left.
    if (!mem_extra_reset(1) || !mod_texture_banks_reset(1)) {
        std::fprintf(stderr, "quorvanix: cannot reset enhancement resources at session start\n");
        return false;
    }
    // The widescreen layer leaves its extra widening to the agreed mods of
    // a netplay session that carries some; the selector state starts clear
    // and knows whether this is a netplay session.
    {
        const NetplayModPlan &agreed = host_netplay_mod_plan();
        ws_set_disable_extra(netplay && agreed.active && agreed.entry_count > 0 ? 1 : 0);
    }
    rt_immediates_session(netplay ? 1 : 0);
    // The committed plan arms the immediate-site list; its executable patches
    // wait for the game's entry point. Then its built-in plugins choose.
    mod_session_arm();
    if (const char *error = mod_arm_error()) {
        std::fprintf(stderr, "quorvanix: %s\n", error);
        return false;
    }
    // Enhancements that rewrite the guest's immediates differ per machine;
    // a match cannot carry them.
    if (!rt_immediates_offline_ok()) {
        std::fprintf(stderr, "quorvanix: immediate-selector enhancements are offline-only\n");
        return false;
    }
    host_mod_vsync_off_feature = vsync_off_feature(mod_state());
    {
        // Texture banks are drawn while a mod plan runs.
        const ModRuntime &rt = mod_state();
        mod_texture_banks_set_enabled(rt.mods_loaded && rt.plan_committed && rt.committed_plan.resolved ? 1 : 0);
    }
    cpu_func_override_arm();
    // States of a session whose content differs from the game without mods
    // are kept apart by the scope in their file names.
    std::string scope, why;
    if (!mod_savestate_scope(&scope, &why) || !state_set_mods_token(scope.c_str())) {
        state_set_mods_token("invalid");
        if (why.empty()) why = "invalid scope " + scope;
        std::fprintf(stderr, "quorvanix: cannot establish save-state scope: %s\n", why.c_str());
        return false;
    }
    // A netplay session cannot carry memory cards beyond the console's own.
    if (netplay && mcd_extension_active()) {
        std::fprintf(stderr, "quorvanix: selected mod uses extended memory cards, which are unsupported in netplay\n");
        return false;
    }
    return true;
}

void host_mod_session_reset_count() { g_session_starts = 0; }

bool host_mod_fixed_aspect(uint32_t w, uint32_t h) {
    if (w == 0 || h == 0 || w >= 100 || h >= 100 || uint64_t(w) * 3 < uint64_t(h) * 4) {
        std::fprintf(stderr, "quorvanix: mod rejected invalid display aspect %u:%u\n", w, h);
        return false;
    }
    host_display_aspect.fixed_w = w;
    host_display_aspect.fixed_h = h;
    host_display_aspect.adaptive = false;
    host_display_aspect.chosen = true;
    std::printf("quorvanix: mod selected fixed display aspect %u:%u\n", w, h);
    return true;
}

bool host_mod_window_aspect(int *w, int *h) {
    if (!host_display_aspect.chosen) return false;
    *w = int(host_display_aspect.fixed_w);
    *h = int(host_display_aspect.fixed_h);
    return true;
}

bool host_mod_adaptive_aspect(uint32_t w, uint32_t h) {
    HostDisplayAspect &a = host_display_aspect;
    if (w == 0 && h == 0) {
        a.adaptive = true;
        a.limit_w = a.limit_h = 0;
        std::printf("quorvanix: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    int(a.fixed_w), int(a.fixed_h));
        return true;
    }
    if (w >= 1 && w <= 99 && h >= 1 && h <= 99 && uint64_t(w) * 3 >= uint64_t(h) * 4) {
        a.adaptive = true;
        a.limit_w = w;
        a.limit_h = h;
        std::printf("quorvanix: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                    int(a.fixed_w), int(a.fixed_h), w, h);
        return true;
    }
    std::fprintf(stderr, "quorvanix: mod rejected invalid adaptive display aspect %u:%u\n", w, h);
    return false;
}

bool host_mod_apply_display_aspect(bool netplay, const std::string &viewport, const std::string &aspect) {
    int code = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3 : aspect == "fixed" ? 4 : 0;
    if (!netplay || viewport != "vertical_split" || code == 0) return false;
    switch (code) {
    case 1: host_mod_fixed_aspect(16, 9); break;
    case 2: host_mod_fixed_aspect(21, 9); break;
    case 3:
        host_mod_fixed_aspect(16, 9);
        host_mod_adaptive_aspect(21, 9);
        break;
    default: {
        const HostDisplayAspect &a = host_display_aspect;
        bool wide = uint64_t(a.fixed_w) * 9 == uint64_t(a.fixed_h) * 21;
        host_mod_fixed_aspect(wide ? 21 : 16, 9);
    }
    }
    return true;
}

bool host_apply_netplay_mods(const fs::path &disc, bool mods_on, std::string *why) {
    // A title profile picks its loading mode from the widescreen target
    // aspect when no host plan carries one.
    return mod_apply_netplay_mods(disc, mods_on, why, ws_settings.aspect_w, ws_settings.aspect_h);
}

int host_mod_plugin_audit(const std::vector<std::string> &paths) {
    std::vector<fs::path> folders(paths.begin(), paths.end());
    bool pass = false;
    std::string report = pkg_audit_report_text(pkg_audit_plugins(folders), folders.size(), &pass);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    return pass ? 0 : 1;
}
