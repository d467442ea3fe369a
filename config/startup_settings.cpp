/*
 * Settles the start-up values in one StartupSettings record, layer over layer, and collects report
 * lines in it instead of printing them. The game stage writes first; the user stage then places
 * the player's values and reads what the game left, such as select_shortcuts and direct_shortcut;
 * the command-line stage goes last so its values win. Environment switches are read at several
 * points inside the first two stages, and where a switch stands decides what it can override.
 */
#include "config/startup_settings.h"
#include "base/text.h"
#include "base/env_switch.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// One-rule: unset leaves `value`; set means on exactly when it starts with '1'.
void one_rule(const char *v, bool &value) {
    // A null pointer means unset and keeps the configured value. The first character decides: "1"
    // and "10" switch on, while "0", "true" and a set but empty variable switch off.
    if (v) value = v[0] == '1';
}

// Int-rule: C atoi of a set variable.
bool int_rule(const char *v, int *out) {
    // Unset leaves `out` unwritten, so callers read it only after a true result. A set variable
    // counts even when it holds no number: atoi turns "abc" into 0 and the result is still true.
    if (!v) return false;
    *out = std::atoi(v);
    return true;
}

// Fallback for a refused pad binding: kind 0 is rewind, 1 the save-state menu, 2 fast forward.
// `kind` indexes the table unchecked, so callers must stay within 0..2. The numbers repeat the
// initial values in StartupSettings and have to change together with them.
uint32_t default_hotkey(int kind, bool select_shortcuts) {
    static const uint32_t defaults[3] = {1272, 2040, 1528};
    return select_shortcuts ? defaults[kind] : 0;
}

}  // namespace

// The value arrives as 64 bits so that the range test sees it before it is narrowed: -1 or
// 4294967296 gets the fallback instead of wrapping to another code. 26 is kept, 27 is not.
uint32_t cfg_valid_hotkey_binding(int64_t v, uint32_t fallback) {
    if (v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || (v >= 1001 && v <= UINT32_MAX)) {
        return static_cast<uint32_t>(v);
    }
    return fallback;
}

bool cfg_parse_fov_scale(const char *text, double *out) {
    if (!text || !*text) return false;
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') end++;
    // strtod also reads "inf" and "nan", so the number has to be finite as well as in range. Text
    // left after the white space refuses the whole value: "1.5 " passes, "1.5x" does not.
    if (*end != '\0' || !std::isfinite(v) || !(v > 0.0 && v <= 8.0)) return false;
    *out = v;
    return true;
}

void cfg_startup_apply_game(StartupSettings *s, const GameConfig &g, CfgEnvGetter get_env) {
    if (!get_env) get_env = env_raw;
    const GameRuntimeConfig &rc = g.runtime;
    s->game_name = g.name;
    s->game_id = g.id;
    s->entry_pc = g.entry_pc;
    if (rc.has_memcard_dir) s->state_dir = rc.memcard_dir;
    if (rc.has_window_title) s->window_title = rc.window_title;
    s->debug_port = rc.has_debug_port ? rc.debug_port : kDefaultDebugPort;
    s->audio_buffer_ms = rc.buffer_ms;
    s->accurate_blending = rc.accurate_blending;
    s->dithering = int(rc.dithering);
    s->language = rc.language;

    // The has_ flags are tested, not the values, so a key set to false is reported too. With both
    // present `keys` reads "turbo_loads / offer_turbo_loads".
    if (rc.has_turbo_loads || rc.has_offer_turbo_loads) {
        std::string keys = rc.has_turbo_loads ? "turbo_loads" : "";
        if (rc.has_offer_turbo_loads) keys += std::string(keys.empty() ? "" : " / ") + "offer_turbo_loads";
        s->out_lines.push_back(fmt::format(
            "quorvanix: game.toml [runtime] {} is DEPRECATED and ignored; load acceleration is off unless the player "
            "enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.",
            keys));
    }
    if (rc.turbo_audio_sink) s->out_lines.push_back("quorvanix: turbo_audio_sink enabled (opt-in)");

    // The game's value goes in first and the environment over it. The raw pointer is kept because
    // the report marks an override whenever the variable is set, even if it repeats the game's
    // choice.
    s->idle_skip = rc.idle_skip;
    const char *idle_env = get_env("PSX_IDLE_SKIP");
    one_rule(idle_env, s->idle_skip);
    s->idle_skip_store_counters = rc.idle_skip_store_counters;
    const char *idle_ext_env = get_env("PSX_IDLE_SKIP_EXT");
    one_rule(idle_ext_env, s->idle_skip_store_counters);
    s->out_lines.push_back(fmt::format("quorvanix: idle_skip {}{}", s->idle_skip ? "enabled" : "disabled",
                                       idle_env ? " (environment override)" : ""));
    if (s->idle_skip && s->idle_skip_store_counters) {
        size_t n = rc.idle_skip_store_counter_sites.size();
        s->out_lines.push_back(fmt::format("quorvanix: idle_skip store-counter loops on{}, {} audited site(s){}",
                                           idle_ext_env ? " (environment override)" : "", n,
                                           n == 0 ? " -- none listed, so nothing is skipped" : ""));
    }
    s->precise_slice = false;
    one_rule(get_env("PSX_PRECISE_SLICE"), s->precise_slice);

    if (rc.window_width > 0) s->window_width = static_cast<int>(rc.window_width);
    s->renderer = static_cast<int>(rc.renderer);
    s->aspect_w = rc.aspect_width;
    s->aspect_h = rc.aspect_height;
    s->low_latency_input = rc.low_latency_input;
    s->render_thread = rc.render_thread;
    s->present_thread = rc.present_thread;
    s->frame_generation = rc.frame_generation;

    s->guest_cycle_scale_batch = rc.guest_cycle_scale_batch;
    one_rule(get_env("PSX_GCS_BATCH"), s->guest_cycle_scale_batch);
    s->guest_cycle_scale = rc.guest_cycle_scale;
    int env_scale;
    // The order of the tests matters, as env_scale holds nothing when the variable is unset. "0"
    // and "abc" both read as 0 and leave the game's scale; "4" replaces it.
    if (int_rule(get_env("PSX_GUEST_CYCLE_SCALE"), &env_scale) && env_scale > 0) {
        s->guest_cycle_scale = static_cast<uint32_t>(env_scale);
    }
    if (s->guest_cycle_scale != 1) {
        s->err_lines.push_back(fmt::format(
            "[timing] guest_cycle_scale {}{}{} (instructions charge 1/{} of their guest cycles; VBlank/timers/CD/SPU/DMA "
            "unchanged)",
            s->guest_cycle_scale, rc.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
            rc.guest_cycle_scale_gated ? ", mod gate" : "", s->guest_cycle_scale));
    }

    s->vsync = rc.vsync;
    s->frame_interpolation = rc.frame_interpolation;
    s->frame_interpolation_fps = rc.frame_interpolation_fps;
    s->auto_skip_fmv = rc.auto_skip_fmv;

    s->jogcon_force_feedback = rc.experimental_jogcon_force_feedback;
    s->jogcon_force_feedback_invert = rc.experimental_jogcon_force_feedback_invert;
    if (rc.experimental_jogcon_force_feedback) {
        s->out_lines.push_back(
            "quorvanix: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player setting "
            "overrides)");
    }
    s->select_shortcuts = rc.select_shortcuts;
    s->direct_shortcut = rc.direct_shortcut;
    s->direct_shortcut_button = rc.direct_shortcut_button;
    // Clears the three default pad codes when the game turns its shortcuts off. default_hotkey
    // follows the same flag, so a player's invalid code becomes 0 too, while a valid one still
    // binds in the user stage.
    if (!rc.select_shortcuts) s->rewind_pad = s->save_state_menu_pad = s->fast_forward_pad = 0;
    s->pad_mode = rc.p1_mode;
    if (rc.has_p1_device) s->controller_device = rc.p1_device;
    s->lock_mode = rc.lock_mode;
    if (rc.has_deadzone) s->p1_deadzone = s->deadzone = static_cast<int>(rc.deadzone);
    if (rc.has_multitap) s->multitap = rc.multitap;
    s->multitap_analog = rc.multitap_analog;

    s->fast_boot = rc.fast_boot;
    s->bios_hle = rc.bios_hle;
    s->bios_hle_keep_intro = rc.bios_hle_keep_intro;

    // Overlay code lies above the game's text by default.
    const uint32_t load = g.load_address & 0x1FFFFFFFu;
    // The mask drops the top three address bits, so the cached and uncached MIPS addresses of one
    // place compare equal. A load address of 0x80020000 with 0x1000 bytes of text gives load
    // 0x20000 and text_end 0x21000.
    const uint32_t text_end = (g.load_address + g.text_size) & 0x1FFFFFFFu;
    s->overlay_region_floor = text_end > 0x10000u ? text_end : 0;
    // Derived before the overrides below, which move the floor and leave this value alone. The
    // example above gives 0x20000; a game loaded at 0x80010000 gets 0, because the load address
    // has to lie above 0x10000.
    s->text_image_lo = (load > 0x10000u && load < s->overlay_region_floor) ? load : 0;
    if (rc.has_overlay_region_floor && (rc.overlay_region_floor & 0x1FFFFFFFu) > 0xFFFFu) {
        s->overlay_region_floor = rc.overlay_region_floor & 0x1FFFFFFFu;
    }
    if (const char *v = get_env("PSX_OVERLAY_REGION_FLOOR")) {
        const std::optional<int64_t> n = env_parse_number(v);
        // Text that does not parse counts as 0, falls under the limit and keeps the floor settled
        // so far. A parsed 0x80030000 is masked to 0x30000 and taken.
        const uint32_t f = n ? static_cast<uint32_t>(*n) & 0x1FFFFFFFu : 0;
        if (f > 0xFFFFu) s->overlay_region_floor = f;
    }
    s->out_lines.push_back(fmt::format("quorvanix: overlay_region_floor = 0x{:05X} (game text end), text_image_lo = 0x{:05X}",
                                       s->overlay_region_floor, s->text_image_lo));
}

// Needs the game stage's results in the record. The order inside matters: player values, then the
// game's mode lock, then the resets of mod-owned values, then the last environment switches, so
// that a later step has the final word. A null `game` means no disc list and no mode lock.
void cfg_startup_apply_user(StartupSettings *s, const UserSettings &u, const GameConfig *game, const fs::path &exe_dir,
                            const CommandLine &cl, CfgEnvGetter get_env) {
    if (!get_env) get_env = env_raw;
    for (const std::string &p : u.problems) s->out_lines.push_back("quorvanix: " + p);
    if (u.has_renderer) {
        s->renderer = u.renderer;
        if (u.renderer == 2) {
            s->renderer = 1;
            s->out_lines.push_back(
                "quorvanix: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                "OpenGL.");
        }
    }
    s->skip_launcher = u.has_skip_launcher && u.skip_launcher;
    if (u.has_player_name && !u.player_name.empty()) s->player_name = u.player_name;
    if (u.has_lobby_url && !u.lobby_url.empty()) s->lobby_url = u.lobby_url;
    if (u.has_window_width) s->window_width = u.window_width;
    if (u.has_internal_resolution) s->internal_resolution = u.internal_resolution;
    if (u.has_fov_scale) {
        // Same limits as cfg_parse_fov_scale, for a number already parsed. A refused value leaves
        // both fov_scale and has_fov_scale as they were.
        if (std::isfinite(u.fov_scale) && u.fov_scale > 0.0 && u.fov_scale <= 8.0) {
            s->fov_scale = u.fov_scale;
            s->has_fov_scale = true;
        } else {
            s->out_lines.push_back(
                fmt::format("quorvanix: settings.toml [video] fov_scale {:g} ignored (must be > 0 and <= 8)", u.fov_scale));
        }
    }
    if (const char *v = get_env("PSX_GTE_FOV_SCALE")) {
        double f;
        if (cfg_parse_fov_scale(v, &f)) {
            s->fov_scale = f;
            s->has_fov_scale = true;
        } else {
            s->out_lines.push_back(
                fmt::format("quorvanix: PSX_GTE_FOV_SCALE=\"{}\" ignored (must be a number > 0 and <= 8)", v));
        }
    }
    if (u.has_audio_buffer_ms) s->audio_buffer_ms = u.audio_buffer_ms;
    if (u.has_volume) s->volume = u.volume;
    // The has_ flags in the record show that the player chose; the value alone can't, because the
    // game stage writes it too.
    if (u.has_accurate_blending) s->has_accurate_blending = true, s->accurate_blending = u.accurate_blending;
    if (u.has_dithering) s->has_dithering = true, s->dithering = u.dithering;
    if (u.has_auto_skip_fmv) s->auto_skip_fmv = u.auto_skip_fmv;
    if (u.has_turbo_loads && u.turbo_loads) {
        s->out_lines.push_back(
            "quorvanix: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
            "(host pacing)\" mod instead. The stale key is dropped on the next settings save.");
    }
    if (u.has_fast_boot) s->fast_boot = u.fast_boot;
    if (u.has_bios_hle) s->bios_hle = u.bios_hle;
    if (u.has_fullscreen) s->fullscreen = u.fullscreen;
    if (u.has_aspect_ratio) {
        s->aspect_w = u.aspect_ratio_w;
        s->aspect_h = u.aspect_ratio_h;
    }
    // A refused code becomes the action's default, not the previous value: with shortcuts on, a
    // rewind_pad of 50 gives 1272, with them off 0. A stored 0 is valid and stays 0.
    if (u.has_rewind_pad) s->rewind_pad = cfg_valid_hotkey_binding(u.rewind_pad, default_hotkey(0, s->select_shortcuts));
    if (u.has_save_state_menu_pad) {
        s->save_state_menu_pad = cfg_valid_hotkey_binding(u.save_state_menu_pad, default_hotkey(1, s->select_shortcuts));
    }
    if (u.has_fast_forward_pad) {
        s->fast_forward_pad = cfg_valid_hotkey_binding(u.fast_forward_pad, default_hotkey(2, s->select_shortcuts));
    }
    if (u.has_fast_forward_toggle_pad) s->fast_forward_toggle_pad = cfg_valid_hotkey_binding(u.fast_forward_toggle_pad, 0);
    {
        // The presence of the key decides, not its code: a player who sets rewind_pad to 0 also
        // drops a direct shortcut for rewind.
        const std::string &d = s->direct_shortcut;
        if ((d == "rewind" && u.has_rewind_pad) || (d == "save_state_menu" && u.has_save_state_menu_pad) ||
            (d == "fast_forward" && u.has_fast_forward_pad) ||
            (d == "fast_forward_toggle" && u.has_fast_forward_toggle_pad))
            s->direct_shortcut.clear();
    }
    {
        // Two pad shortcuts on one binding: only one of them can act on it.
        const struct {
            const char *key;
            bool given;
            uint32_t code;
        } pads[] = {{"rewind_pad", u.has_rewind_pad, s->rewind_pad},
                    {"save_state_menu_pad", u.has_save_state_menu_pad, s->save_state_menu_pad},
                    {"fast_forward_pad", u.has_fast_forward_pad, s->fast_forward_pad},
                    {"fast_forward_toggle_pad", u.has_fast_forward_toggle_pad, s->fast_forward_toggle_pad}};
        // Compares the codes pairwise after the fallbacks are settled, so an untouched default
        // takes part: with shortcuts on, rewind_pad = 2040 alone clashes with the save-state menu.
        // Code 0 means unbound and is skipped, and a pair is reported only if the player gave at
        // least one side. Both bindings stay in the record.
        for (size_t a = 0; a < std::size(pads); a++)
            for (size_t b = a + 1; b < std::size(pads); b++)
                if (pads[a].code != 0 && pads[a].code == pads[b].code && (pads[a].given || pads[b].given))
                    s->out_lines.push_back(fmt::format(
                        "quorvanix: settings.toml [hotkeys] {} and {} are both {}; only one of them will act on it",
                        pads[a].key, pads[b].key, pads[a].code));
    }
    if (u.has_fast_forward_speed) s->fast_forward_speed = host_clamp_fast_forward_speed(u.fast_forward_speed);
    if (u.has_fast_forward_mode) s->fast_forward_toggle = u.fast_forward_mode;

    if (u.has_bios_path && !u.bios_path.empty() && !cl.bios_chosen) {
        s->bios_path = cfg_resolve_path(exe_dir, u.bios_path);
        s->bios_chosen = true;
    }
    const bool disc_on_cli = !cl.disc_path.empty();
    if (u.has_disc_path && !disc_on_cli) s->settings_disc = cfg_resolve_path(exe_dir, u.disc_path);
    const size_t ndiscs = game ? game->discs.size() : 0;
    if (u.has_disc_selected && ndiscs > 0) {
        int n = static_cast<int>(ndiscs);
        // Limits the 1-based number to the list: with three discs 0 becomes 1 and 7 becomes 3. The
        // subscript into `discs` below relies on this.
        s->disc_index = u.disc_selected < 1 ? 1 : (u.disc_selected > n ? n : u.disc_selected);
    }
    // With two or more discs, path and number are brought together. An explicit disc_selected
    // replaces the settings path; otherwise the path is looked up in the game's list to find its
    // number, and an unlisted path leaves disc_index alone.
    if (!disc_on_cli && ndiscs >= 2) {
        if (u.has_disc_selected) {
            s->settings_disc = game->discs[static_cast<size_t>(s->disc_index - 1)];
        } else if (!s->settings_disc.empty()) {
            fs::path want = s->settings_disc.lexically_normal();
            for (size_t i = 0; i < ndiscs; i++) {
                // Compares path text without touching the disk: "discs/./a.cue" matches
                // "discs/a.cue", but a symbolic link to the same file does not.
                if (game->discs[i].lexically_normal() == want) {
                    s->disc_index = static_cast<int>(i + 1);
                    break;
                }
            }
        }
    }
    if (u.has_memcard_dir) s->state_dir = cfg_resolve_path(exe_dir, u.memcard_dir);
    if (u.has_memcard_card1) s->memcard_card1 = cfg_resolve_path(exe_dir, u.memcard_card1);
    if (u.has_memcard_card2) s->memcard_card2 = cfg_resolve_path(exe_dir, u.memcard_card2);
    if (u.has_memcard_enable1) s->memcard_enable1 = u.memcard_enable1;
    if (u.has_memcard_enable2) s->memcard_enable2 = u.memcard_enable2;
    if (u.has_multitap) s->multitap = u.multitap;
    if (u.has_jogcon_force_feedback) {
        s->has_jogcon_force_feedback = true;
        s->jogcon_force_feedback = u.jogcon_force_feedback;
    }
    if (u.has_multitap_analog) s->multitap_analog = u.multitap_analog;
    if (u.has_language) s->language = u.language;
    if (u.has_player_device[0]) s->controller_device = u.player_device[0];
    if (u.has_player_mode[0]) s->pad_mode = u.player_mode[0];
    if (u.has_player_deadzone[0]) s->p1_deadzone = u.player_deadzone[0];
    if (u.has_deadzone) s->deadzone = u.deadzone;
    if (u.has_low_latency_input) s->low_latency_input = u.low_latency_input;
    if (u.has_render_thread) s->render_thread = u.render_thread;
    if (u.has_present_thread) s->present_thread = u.present_thread;
    if (u.has_frame_generation) s->frame_generation = u.frame_generation;
    if (u.has_vsync) s->vsync = u.vsync;
    if (u.has_frame_interpolation) s->frame_interpolation = u.frame_interpolation;
    if (u.has_frame_interpolation_fps) s->frame_interpolation_fps = u.frame_interpolation_fps;

    // The title's mode lock wins over the player's pad mode.
    if (game && game->runtime.lock_mode) {
        // Overwrites the player's mode, so it has to come after it. Mode 2 is digital and takes
        // the multitap's analog setting down with it.
        s->pad_mode = game->runtime.p1_mode;
        if (s->pad_mode == 2) s->multitap_analog = false;
    }
    if (s->auto_skip_fmv) {
        s->out_lines.push_back("quorvanix: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value");
        s->auto_skip_fmv = false;
    }
    if (s->turbo_loads) {
        s->out_lines.push_back("quorvanix: Turbo loads is mod-owned on PSX; ignoring the legacy value");
        s->turbo_loads = false;
    }
    // Has to stand before the environment switches below, which can then turn on again what is
    // cleared here.
    if (s->frame_interpolation || s->frame_interpolation_fps != 0) {
        s->out_lines.push_back(
            "quorvanix: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value");
        s->frame_interpolation = false;
        s->frame_interpolation_fps = 0;
    }
    // Compares the two numbers, not their ratio: 16:9 is clamped, and so is 8:6 although its shape
    // is the same.
    if (s->aspect_w != 4 || s->aspect_h != 3) {
        s->out_lines.push_back(fmt::format("quorvanix: widescreen is mod-owned on PSX; clamping display aspect {}:{} -> 4:3",
                                           s->aspect_w, s->aspect_h));
        s->aspect_w = 4;
        s->aspect_h = 3;
    }
    int v;
    // Unlike one_rule, any non-zero integer turns this on: "2" means on, while "yes" reads as 0
    // and means off.
    if (int_rule(get_env("PSX_LOW_LATENCY_INPUT"), &v)) s->low_latency_input = v != 0;
    if (int_rule(get_env("PSX_VSYNC"), &v)) s->vsync = v;
    if (int_rule(get_env("PSX_SMOOTH_60FPS"), &v)) s->smooth_60fps = v != 0;
    if (int_rule(get_env("PSX_FRAME_INTERPOLATION"), &v)) s->frame_interpolation = v != 0;
    // Takes 0 or 90 and above; 60 is ignored and the rate stays at the 0 left by the reset above.
    if (int_rule(get_env("PSX_FRAME_INTERPOLATION_FPS"), &v) && (v == 0 || v > 89)) s->frame_interpolation_fps = v;
}

void cfg_startup_apply_command_line(StartupSettings *s, const CommandLine &cl, const fs::path &exe_dir) {
    if (cl.has_debug_port && cl.debug_port >= 0) s->debug_port = cl.debug_port;
    if (cl.renderer_cli >= 0) s->renderer = cl.renderer_cli;
    if (cl.has_window_title) s->window_title = cl.window_title;
    if (!cl.memcard_dir.empty()) {
        // The cards live in that folder too, whatever settings.toml names.
        s->state_dir = cfg_resolve_path(exe_dir, cl.memcard_dir).lexically_normal();
        s->memcard_card1.clear();
        s->memcard_card2.clear();
    }
    if (cl.bios_chosen) {
        s->bios_path = cl.bios_path;  // as given: relative to the working folder
        s->bios_chosen = true;
    }
}

// Zero is a real choice and does not fall through; a negative value does. Player 1 at -1 with a
// general 5000 gives 5000, both negative give 3277, and 40000 is cut to 32767.
int cfg_port1_deadzone(const StartupSettings &s) {
    const int d = s.p1_deadzone >= 0 ? s.p1_deadzone : s.deadzone >= 0 ? s.deadzone : 3277;
    return d < 0 ? 0 : d > 32767 ? 32767 : d;
}
