// The mod session at each boot and the display aspect mods may choose.
// The session start resets the mod-driven host state and arms the plan the
// mod runtime committed.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct HostDisplayAspect {
    uint32_t fixed_w = 4, fixed_h = 3;
    bool adaptive = false;
    uint32_t limit_w = 16, limit_h = 9;  // 0:0 fits the window without a limit
    bool chosen = false;  // this session accepted a fixed aspect
};
extern HostDisplayAspect host_display_aspect;

// Forced pad mode of port 1 chosen by a mod (-1: none).
extern int32_t host_mod_forced_pad_mode;
// The host's own soft HUD squash (game.toml's widescreen setting), which
// every session start gives back to the widescreen layer.
extern int host_soft_hud_squash_setting;

// The built-in plugins the host provides to mod packages: the widescreen
// plugin sets the session's fixed display aspect (16:9, or 21:9 by option).
constexpr const char *kHostWidescreenPlugin = "quorvanix.widescreen";
// The HD texture plugin loads the package's "pack" folder as the session's
// texture pack (OpenGL renderer) and takes "replacements" changes live.
constexpr const char *kHostHdTexturesPlugin = "psx.hd-textures";
void host_mod_register_plugins();
// Connects the mod runtime's texture banks with the GPU's triangle path and
// the OpenGL renderer (done by host_mod_register_plugins).
void host_mod_connect_texture_banks();

// Resets the mod-driven state (pad source, transform and policy, save-state
// block, scale override, extended cards, mouse capture, RAM size on later
// starts, display aspect, plugin hooks, extra memory and texture banks),
// arms the committed plan and fixes the save-state scope. False, after its
// message, when the session cannot start.
bool host_mod_session_start(bool netplay);
// Forgets how many sessions this process started (tests).
void host_mod_session_reset_count();
// The first feature of the committed plan that is on and declares that it
// needs VSync off ("package/feature"), empty when none does; set by the
// session start. Start-up then runs the session with VSync off, whatever the
// player chose, as the launcher's locked VSync row says.
extern std::string host_mod_vsync_off_feature;
bool host_mod_fixed_aspect(uint32_t w, uint32_t h);
bool host_mod_adaptive_aspect(uint32_t w, uint32_t h);
// The aspect the start-up window opens at when this session chose one:
// true with the fixed aspect (the adaptive aspect starts from it too).
bool host_mod_window_aspect(int *w, int *h);
// The netplay split-screen viewport aspect (`viewport` is game.toml's
// local_viewport, `aspect` its local_viewport_aspect); widescreen stays
// off otherwise. Returns whether widescreen was switched on.
bool host_mod_apply_display_aspect(bool netplay, const std::string &viewport, const std::string &aspect);

// Before a netplay game: the session's mods agreed with the host's plan
// when `mods_on` (the game's content negotiation), else a vanilla session
// with every mod cleared.
bool host_apply_netplay_mods(const std::filesystem::path &disc, bool mods_on, std::string *why);

// --audit-mod-plugins: reads every manifest.toml below the folders, prints
// the audit of the built-in plugin registry and returns the exit code (0
// PASS, 1 FAIL).
int host_mod_plugin_audit(const std::vector<std::string> &paths);
