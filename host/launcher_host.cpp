/*
 * Connects the launcher window to the runtime: it describes the game and host to the launcher,
 * seeds the launcher's settings from the start-up values, runs the window and takes the choices
 * back. host_run_launcher drives the whole path, and its result tells start-up whether to go on
 * (-1) or to end with that exit code. The launcher also calls back into the disc, memory card and
 * BIOS functions here. The configuration it gets holds plain pointers into file-level strings and
 * arrays and into the caller's data, so these must outlive the window. The BIOS functions share
 * the executable's folder, which has to be set before they are asked.
 */
#include "host/launcher_host.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/crc32.h"
#include "core/bios/bios_backend.h"
#include "modrt/runtime.h"
#include "modrt/service.h"
#include "replace/xlate.h"
#include "base/globals.h"
#include "base/file_read.h"
#include "base/paths.h"
#include "base/text.h"
#include "media/disc/resolve.h"
#include "config/command_line.h"
#include "config/game_config.h"
#include "config/startup_settings.h"
#include "config/user_settings.h"
#include "host/bios_select.h"
#include "host/disc_select.h"
#include "host/osd.h"
#include "host/regional.h"
#include "host/window.h"
#include "launcher/boot_timing.h"
#include "input/mcd.h"
#include "media/audio/audio_out.h"
#include "launcher/ui/run_window.h"
#include "launcher/ui/window.h"

namespace fs = std::filesystem;

// The text fields of the check may fill their arrays without a terminating zero, so each is
// measured with strnlen and copied through a string that ends properly. The result is cleared
// first, which leaves fields not set here at zero.
void launcher_verdict_from_check(const DiscSelectionCheck &in, LauncherDiscVerdict *out) {
    if (!out) return;
    std::memset(out, 0, sizeof(*out));
    launcher_copy_text(out->serial, sizeof(out->serial), std::string(in.serial, strnlen(in.serial, sizeof(in.serial))).c_str());
    launcher_copy_text(out->region, sizeof(out->region), std::string(in.region, strnlen(in.region, sizeof(in.region))).c_str());
    out->header_ok = in.iso_found;
    out->verdict = in.verdict;
    out->track_count = in.tracks;
    out->tracks_ok = in.netplay_ok;
    launcher_copy_text(out->toc_digest, sizeof(out->toc_digest),
                       std::string(in.toc_fingerprint, strnlen(in.toc_fingerprint, sizeof(in.toc_fingerprint))).c_str());
    launcher_copy_text(out->track_message, sizeof(out->track_message),
                       std::string(in.netplay_message, strnlen(in.netplay_message, sizeof(in.netplay_message))).c_str());
    out->handoff = in.handoff;
}

// Returns 0 and leaves `out` unchanged when the path is empty or the disc cannot be identified. A
// return of 1 means the check ran, not that the disc is the right one: that is in the verdict.
int host_launcher_disc_check(const char *path, LauncherDiscVerdict *out) {
    if (!path || !path[0] || !out) return 0;
    DiscSelectionCheck check;
    std::memset(&check, 0, sizeof(check));
    if (!disc_identify_selected(path, &check)) return 0;
    launcher_verdict_from_check(check, out);
    return 1;
}

namespace {

// The executable's folder the launcher's BIOS checks look in (for the BIOS
// toolchain and the prepared-module cache); set by host_launcher_config,
// main thread only.
std::string g_launcher_exe_dir;

// Names the BIOS file to ask the player for; a plain ".BIN" stands in when the game gives no hint.
const char *bios_hint() { return host_bios_name_hint.empty() ? ".BIN" : host_bios_name_hint.c_str(); }

}  // namespace

void host_launcher_set_exe_dir(const fs::path &exe_dir) { g_launcher_exe_dir = exe_dir.string(); }

// The step is left out in one case: OpenBIOS is built in, no user BIOS backend is registered and
// no toolchain is found beside the executable. There the player has nothing to choose. The answer
// depends on the stored folder, so host_launcher_set_exe_dir must have run.
bool host_launcher_bios_setup_offered() {
    const bool toolchain = !g_launcher_exe_dir.empty() && bios_toolchain_available(g_launcher_exe_dir.c_str());
    return bios_backend_has_user_bios() || !bios_backend_find_openbios() || toolchain;
}

// Returns 0 only for a null `out`; otherwise 1, even for a missing or unfit file, because the
// answer lies in the flags and the message. `usable` means the file can be played now, and
// `needs_prepare` that it must first be compiled by host_launcher_bios_prepare.
int host_validate_bios(const char *path, LauncherBiosCheck *out) {
    if (!out) return 0;
    std::memset(out, 0, sizeof(*out));
    auto say = [&](const char *text) { launcher_copy_text(out->message, sizeof(out->message), text); };
    char buf[256];
    const BiosBackend *openbios = bios_backend_find_openbios();
    if (!path || !path[0]) {
        // The bundled BIOS is meant.
        if (host_openbios_allowed && openbios) {
            out->usable = 1;
            say("Using bundled OpenBIOS.");
        } else if (host_openbios_allowed) {
            out->usable = 1;
            std::snprintf(buf, sizeof buf,
                          "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses "
                          "build-release/ after rebuild.",
                          bios_hint());
            say(buf);
        } else {
            std::snprintf(buf, sizeof buf, "PlayStation BIOS required (%s).", bios_hint());
            say(buf);
        }
        return 1;
    }
    try {
        const char *dir = g_launcher_exe_dir.c_str();
        const bool toolchain = !g_launcher_exe_dir.empty() && bios_toolchain_available(dir);
        // Decided before the file is looked at: with neither a user BIOS backend nor a toolchain
        // no file could be run, so the player gets this message even when the path does not exist.
        if (!toolchain && openbios && !bios_backend_has_user_bios()) {
            say("This build runs only its bundled BIOS; it cannot use another BIOS file. Press \"Use bundled BIOS\" "
                "to play.");
            return 1;
        }
        // The resolver may find the file relative to the program folder. When it finds nothing the
        // path is tried as given, so that the read below can report the exact problem.
        fs::path file = host_bios_resolve_path(path, g_launcher_exe_dir);
        if (file.empty()) file = path;
        std::string data;
        HostFileProblem problem = HostFileProblem::none;
        // Read without blocking and at most one byte past the size, so a
        // larger file reports its own size.
        if (!host_read_regular_file(file, 524288, &data, &problem)) {
            if (problem == HostFileProblem::missing) {
                say("BIOS file not found.");
            } else if (problem == HostFileProblem::too_large) {
                std::error_code ec;
                std::snprintf(buf, sizeof buf, "BIOS must be exactly %lld bytes (got %lld). Use %s.", 524288LL,
                              (long long)fs::file_size(file, ec), bios_hint());
                say(buf);
            } else {
                say("Failed to read BIOS file.");
            }
            return 1;
        }
        // Larger files were already turned away by the read limit of 524288 bytes (512 x 1024), so
        // this catches the shorter ones, for example a 262144-byte file.
        if (data.size() != 524288) {
            std::snprintf(buf, sizeof buf, "BIOS must be exactly %lld bytes (got %lld). Use %s.", 524288LL,
                          (long long)data.size(), bios_hint());
            say(buf);
            return 1;
        }
        const uint32_t crc = host_crc32(data.data(), data.size());
        out->image_identified = 1;
        // An image a backend of this build runs, named by that backend.
        if (const BiosBackend *b = host_bios_image_backend(file, nullptr, nullptr)) {
            const BiosModuleDescriptor *d = b->descriptor;
            if (d && d->bundled)
                std::snprintf(buf, sizeof buf, "The bundled BIOS image (CRC32 %08X), ready.", crc);
            else
                std::snprintf(buf, sizeof buf, "%s (CRC32 %08X), ready.",
                              d && d->image_id && d->image_id[0] ? d->image_id : "A BIOS this build runs", crc);
            say(buf);
            out->usable = 1;
            return 1;
        }
        std::snprintf(buf, sizeof buf, "A 512 KiB BIOS image (CRC32 %08X).", crc);
        say(buf);
        // Without a built-in OpenBIOS an image of the right size is accepted here even though no
        // backend claimed it, and the message gives its checksum so that the player can compare
        // it. The steps below therefore run only in builds that have OpenBIOS.
        if (!openbios) {
            out->usable = 1;
            return 1;
        }
        // The model is looked up only when the toolchain is present, because without it a known
        // image could not be compiled. A null model leads to the refusal at the end.
        const char *model = toolchain ? bios_profile_model(crc, uint32_t(data.size())) : nullptr;
        if (model) {
            // A retail image this build's toolchain can compile a backend
            // for: ready once that was done, else prepared once.
            out->image_identified = 0;
            // The cache is searched with the same folder that the prepare step builds into, so a
            // module prepared once is found at the next check and the file turns from
            // `needs_prepare` to `usable`.
            if (bios_module_cache_exists(file.string().c_str(), dir)) {
                out->usable = 1;
                std::snprintf(buf, sizeof buf, "%s (CRC OK, ready).", model);
            } else {
                out->needs_prepare = 1;
                std::snprintf(buf, sizeof buf,
                              "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every "
                              "launch.",
                              model);
            }
            say(buf);
            return 1;
        }
        std::snprintf(buf, sizeof buf,
                      "This file (CRC32 %08X) is not a BIOS this build can run or prepare. Choose another BIOS file, "
                      "or press \"Use bundled BIOS\".",
                      crc);
        say(buf);
    } catch (const std::exception &e) {
        std::snprintf(buf, sizeof buf, "BIOS check failed: %s", e.what());
        say(buf);
    } catch (...) {
        say("BIOS check failed.");
    }
    return 1;
}

// Returns 1 once the module is built, and 0 on failure. `message` is written only when the build
// itself fails. It resolves the path the same way as host_validate_bios, so both work on the same
// file.
int host_launcher_bios_prepare(const char *bios, char *message, size_t message_size, LauncherProgressFn progress,
                               void *job) {
    if (!bios || !bios[0]) return 0;
    if (progress) progress(job, -1.0f, "Compiling your BIOS for this build\xE2\x80\xA6");
    fs::path file = host_bios_resolve_path(bios, g_launcher_exe_dir);
    if (file.empty()) file = bios;
    char reason[256] = {};
    // Builds the module into the cache beside the executable (and loads
    // it); the run that PLAY starts finds it there.
    if (bios_module_prepare(file.string().c_str(), g_launcher_exe_dir.c_str(), 1, reason, sizeof reason)) return 1;
    std::snprintf(message, message_size, "This BIOS could not be prepared: %s", reason);
    return 0;
}

// Lists the languages that the folder has texts for, in the order the folder lookup returns them,
// with "off" added at the end for the untranslated text. A folder without translations gives an
// empty list and not a lone "off", so no language choice appears for it.
std::vector<LanguageEntry> host_translation_languages(const fs::path &game_folder) {
    // The French name is split into two literals because a hex escape takes in every hex digit
    // that follows, and the letter "a" after \xA7 would be read as part of it.
    static const struct {
        const char *code, *label;
    } names[] = {{"en", "English"},          {"fr", "Fran\xC3\xA7" "ais"}, {"de", "Deutsch"},
                 {"es", "Espa\xC3\xB1ol"}, {"it", "Italiano"},            {"pt", "Portugu\xC3\xAAs"},
                 {"nl", "Nederlands"},       {"pl", "Polski"},              {"ru", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"},
                 {"ko", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"}, {"zh", "\xE4\xB8\xAD\xE6\x96\x87"}};
    std::vector<LanguageEntry> out;
    for (const std::string &code : xlate_folder_languages(game_folder.string())) {
        std::string label = code;
        for (const auto &n : names)
            if (code == n.code) label = n.label;
        // The label still equals the code when the table has no name for it; the code is then
        // shown in capitals, so "sv" becomes "SV". Only ASCII letters change.
        if (label == code)
            for (char &c : label) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        out.push_back({code, label});
    }
    // The game's own text, untranslated.
    if (!out.empty()) out.push_back({"off", "Original text"});
    return out;
}

// Returns 1 with a filled summary, or 0 when an argument is empty or the card layer reports an
// error. In that last case `out` has already been cleared.
int host_memcard_summary(const char *path, LauncherCardSummary *out) {
    if (!path || !path[0] || !out) return 0;
    std::memset(out, 0, sizeof(*out));
    // The card layer reads the file (at most the 128 KiB image; extension
    // bytes after it are a mod's and leave the card formatted). A missing
    // file, a folder or a FIFO is a summary of nothing, still answered.
    McdFileSummary card{};
    if (mcd_file_summary(path, &card) != 0) return 0;
    out->formatted = card.valid;
    out->used_blocks = card.used;
    // The size comes from the destination, so the card layer's flag array must be at least as
    // large as the launcher's.
    std::memcpy(out->block_used, card.used_flags, sizeof out->block_used);
    return 1;
}

namespace {

const char *renderer_names[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
// The order is shared with the seeded and returned `hotkey_pads`, the shortcut defaults and
// host_launcher_valid_hotkey: index 0 is rewind, 1 save states, 2 fast-forward and 3 its toggle.
// Moving a name here means moving it in all of them.
const char *hotkey_names[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
int32_t hotkey_keys[16];
int32_t hotkey_pads[16];
// Kept at file level because the launcher's configuration stores their c_str() pointers. Another
// call of host_launcher_config assigns them again, which can leave an earlier configuration with
// stale pointers.
std::string config_ini, keybinds_ini, icon_path, artwork_dir;
// The one setup operation this host has: preparing a retail BIOS with the
// toolchain beside the executable.
LauncherBuildSupport bios_build_support = [] {
    LauncherBuildSupport b{};
    b.bios_prepare = host_launcher_bios_prepare;
    return b;
}();

}  // namespace

// Fills the four default pad bindings in the order of `hotkey_names`. A game's one-button shortcut
// replaces the default of its own action; the others get the fixed combinations when
// `select_shortcuts` is set, else 0. `direct_index` counts from 1, with 0 for no such shortcut.
void host_launcher_shortcut_defaults(const HostLauncherGame &g, int32_t out[4], int32_t *direct_index) {
    static const int32_t combos[4] = {1272, 2040, 1528, 0};
    static const char *const actions[4] = {"rewind", "save_state_menu", "fast_forward", "fast_forward_toggle"};
    int direct = -1, button = -1;
    if (!g.direct_shortcut.empty()) {
        for (int i = 0; i < 4; i++)
            if (g.direct_shortcut == actions[i]) direct = i;
        // SDL answers -1 for a button name it does not know. That, or a number above 25, drops the
        // shortcut, so the shift below never sees a negative count and its result fits in 32 bits.
        button = int(SDL_GameControllerGetButtonFromString(g.direct_shortcut_button.c_str()));
        if (button < 0 || button > 25) direct = -1;
    }
    // One button is stored as 1000 plus its bit: "leftshoulder" is SDL button 9, so the value is
    // 1000 + 512 = 1512.
    for (int i = 0; i < 4; i++)
        out[i] = i == direct ? int32_t(1000 + (1 << button)) : g.select_shortcuts ? combos[i] : 0;
    if (direct_index) *direct_index = direct + 1;
}

// The name is compared without regard to case. An unknown platform returns 0 and changes nothing;
// a known one sets only the fields below, so the caller should pass a cleared structure.
int host_platform_profile(const char *platform, LauncherHostConfig *out) {
    if (!platform || !out) return 0;
    const std::string name = host_to_lower(platform);
    if (name != "psx" && name != "ps1" && name != "playstation") return 0;
    out->platform_key = "psx";
    out->platform_name = "PLAYSTATION";
    out->media_word = "Disc";
    out->pad_type_offered = 1;
    out->offers_window_size = 1;
    out->offers_renderer_choice = 1;
    out->offers_deadzone_steps = 1;
    out->offers_vsync = 1;
    return 1;
}

// Expects a zeroed `out`, since several fields are set only under a condition. Title, region,
// language names and discs are taken over as pointers from `g`, so the data behind them must stay
// alive as long as the configuration is used.
void host_launcher_config(LauncherHostConfig *out, const HostLauncherGame &g, const fs::path &exe_dir) {
    if (!out) return;
    host_platform_profile("psx", out);
    out->pad_type_free = g.pad_mode_locked ? 0 : 1;
    out->hides_linear_filtering = 1;
    out->hides_smooth_motion = 1;
    config_ini = (exe_dir / "config.ini").string();
    keybinds_ini = (exe_dir / "keybinds.ini").string();
    icon_path = host_icon_path_in(exe_dir);
    // A regional package may lock the disc choice, and keeps its covers in
    // its own artwork folder.
    out->disc_selection_locked = host_regional.disc_locked ? 1 : 0;
    // The file-level string is assigned before its pointer is taken; a null folder tells the
    // launcher that there is no package artwork.
    artwork_dir = host_regional.package_root.empty() ? std::string()
                                                     : (host_regional.package_root / "artwork").string();
    out->artwork_dir = artwork_dir.empty() ? nullptr : artwork_dir.c_str();
    out->config_ini_path = config_ini.c_str();
    out->keybinds_ini_path = keybinds_ini.c_str();
    out->game_title = g.title;
    out->game_region = g.region;
    out->player_count = g.player_count;
    out->default_pad_type = g.pad_mode;
    out->controller_card_hidden = g.device_locked ? 1 : 0;
    out->renderer_names = renderer_names;
    // Two of the three names are offered, which leaves Vulkan out of the list.
    out->renderer_count = 2;
    out->hotkey_action_names = hotkey_names;
    out->hotkey_action_count = 4;
    out->hotkey_default_keys = hotkey_keys;
    out->hotkey_default_pads = hotkey_pads;
    // Writes the defaults into the array that `hotkey_default_pads` already points to, and the
    // number of the one-button action, counted from 1, into the configuration.
    host_launcher_shortcut_defaults(g, hotkey_pads, &out->hotkey_pad_action);
    // Speeds are in tenths: 10 to 50 in steps of 10 offers 1x, 2x, 3x, 4x and 5x.
    // host_launcher_settings_take holds the returned value to the same range.
    out->ff_speed_min_x10 = 10;
    out->ff_speed_max_x10 = 50;
    out->ff_speed_step_x10 = 10;
    out->offers_render_pipeline = g.offer_render_pipeline ? 1 : 0;
    out->quick_controls_enabled = g.quick_controls ? 1 : 0;
    // An empty list is passed as a null pointer with a count of 0, so pointer and count always
    // agree.
    out->language_names = g.language_count > 0 ? g.language_names : nullptr;
    out->language_count = g.language_count > 0 ? g.language_count : 0;
    out->disc_entries = g.disc_count > 0 ? g.discs : nullptr;
    out->disc_entry_count = g.disc_count > 0 ? g.disc_count : 0;
    out->window_icon_path = icon_path.c_str();
    // The BIOS step: offered when a retail backend is registered, or when
    // the BIOS toolchain beside the executable can prepare one once.
    host_launcher_set_exe_dir(exe_dir);
    // Must follow the call that stores the folder, because the toolchain test reads it.
    out->bios_check_enabled = host_launcher_bios_setup_offered() ? 1 : 0;
    if (!g_launcher_exe_dir.empty() && bios_toolchain_available(g_launcher_exe_dir.c_str())) {
        out->build_block_present = 1;
        out->build_support = &bios_build_support;
    }
    out->offers_vrr = 1;
    out->memcard_slot_count = 2;
    // The launcher writes none of the files the runtime reads: the host
    // keeps "bios.cfg" and "disc.cfg" beside the executable itself, with
    // paths inside the program folder relative to it.
    out->skip_path_files = 1;
    out->disc_check_fn = host_launcher_disc_check;
    out->card_summary_fn = host_memcard_summary;
    out->bios_validate_fn = host_validate_bios;
    // The mods pages work on the runtime's catalog once start-up loaded it.
    out->mod_service = mod_state().mods_loaded ? mod_service_table() : nullptr;
}

// Picks the default that replaces an invalid code. Actions 0 to 2 have a fixed combination when
// `select_shortcuts` is on; the toggle, any other number, and every action with it off fall back
// to 0. The table repeats the one in host_launcher_shortcut_defaults and must stay equal to it.
uint32_t host_launcher_valid_hotkey(int action, int64_t code, const HostLauncherRules &rules) {
    static const uint32_t combos[4] = {1272, 2040, 1528, 0};
    const uint32_t fallback = action >= 0 && action < 3 && rules.select_shortcuts ? combos[action] : 0;
    return cfg_valid_hotkey_binding(code, fallback);
}

// The launcher numbers its choices from 1: mode 1 is choice 1, 0 is 2, -1 is 3 and 2 is 4. The two
// functions undo each other for these four modes; any other value becomes 1 in either direction.
int host_vsync_to_launcher(int vsync) { return vsync == 2 ? 4 : vsync == 0 ? 2 : vsync == -1 ? 3 : 1; }
int host_vsync_from_launcher(int c) { return c == 4 ? 2 : c == 2 ? 0 : c == 3 ? -1 : 1; }

// Fills the launcher's settings from the values start-up settled on. The structure is cleared
// first, so whatever is not assigned here reads as zero, such as the language index when no entry
// matches. host_launcher_settings_take is the way back, and a change of units or codes has to be
// made in both.
void host_launcher_settings_seed(LauncherSettings *o, const StartupSettings &s, const fs::path &state_dir,
                                 const HostLauncherRules &rules) {
    std::memset(o, 0, sizeof(*o));
    o->output_method = 2;
    // A width that is not set becomes 960, which gives scale 960 / 320 = 3. The scale is held to 1
    // to 4, so a width of 1920 gives 4 instead of 6, while `window_width` keeps the full value.
    int width = s.window_width > 0 ? s.window_width : 960;
    o->window_scale = std::max(1, std::min(4, width / 320));
    o->fullscreen = s.fullscreen;
    // Cross-multiplying compares the ratios exactly, without division: 1920 x 1080 gives 17280 on
    // both sides and counts as 16:9.
    bool wide = s.aspect_w * 9 == s.aspect_h * 16;
    o->widescreen_a = o->widescreen_b = wide;
    o->audio_enabled = 1;
    o->audio_rate = 44100;
    o->volume = std::clamp(s.volume, 0, 100);
    const std::string &dev = s.controller_device;
    // The codes are 0 for no device, 1 for the keyboard, which an empty name also means, and 2 for
    // a gamepad. A gamepad's own identifier is kept only when the name is not one of the general
    // words.
    o->player_source[0] = dev == "none" ? 0 : (dev.empty() || dev == "keyboard") ? 1 : 2;
    if (o->player_source[0] == 2 && dev != "auto" && dev != "gamepad" && dev != "controller")
        launcher_copy_text(o->player_gamepad_guid[0], sizeof(o->player_gamepad_guid[0]), dev.c_str());
    o->player_source[1] = 0;
    // Converts the raw range of 32767 to percent, rounded to nearest: 8000 gives 816383 / 32767 =
    // 24. Taking it back gives 24 x 32767 / 100 = 7864, which again reads as 24, so repeated saves
    // do not drift.
    o->deadzone[0] = (s.p1_deadzone * 100 + 16383) / 32767;
    o->port_pad_type[0] = rules.pad_locked ? rules.locked_pad_mode : s.pad_mode == 2 ? 2 : 1;
    o->skip_launcher = s.skip_launcher;
    launcher_copy_text(o->player_name, sizeof(o->player_name), s.player_name.c_str());
    // Codes 2, 1 and 0 stand for 21:9, 16:9 and everything else, which host_launcher_settings_take
    // writes back as 4:3.
    o->display_aspect = s.aspect_w * 9 == s.aspect_h * 21 ? 2 : wide ? 1 : 0;
    o->window_width = width;
    // Software is offered as the choice only when the player chose it in
    // settings.toml; Vulkan is not built, OpenGL stands for it.
    o->renderer = s.renderer == 0 && rules.renderer_named ? 0 : 1;
    o->render_thread = s.render_thread;
    o->present_thread = s.present_thread;
    o->smooth_motion = s.frame_generation;
    o->vsync = host_vsync_to_launcher(s.vsync);
    o->frame_interpolation = s.frame_interpolation;
    o->presentation_target = s.frame_interpolation_fps;
    o->hotkey_pads[0] = int32_t(host_launcher_valid_hotkey(0, s.rewind_pad, rules));
    o->hotkey_pads[1] = int32_t(host_launcher_valid_hotkey(1, s.save_state_menu_pad, rules));
    o->hotkey_pads[2] = int32_t(host_launcher_valid_hotkey(2, s.fast_forward_pad, rules));
    o->hotkey_pads[3] = int32_t(host_launcher_valid_hotkey(3, s.fast_forward_toggle_pad, rules));
    // Rounded and not cut off, because a product such as 2.3 x 10 can fall just below the whole
    // number in floating point.
    o->fast_forward_speed_x10 = int32_t(std::lround(s.fast_forward_speed * 10));
    o->fast_forward_toggle = s.fast_forward_toggle;
    o->skip_fmvs = s.auto_skip_fmv;
    o->video_flag = s.turbo_loads;
    // The language: its place in the game's list, else the first.
    if (rules.languages)
        for (size_t i = 0; i < rules.languages->size(); i++)
            if ((*rules.languages)[i].code == s.language) {
                o->language = int32_t(i);
                break;
            }
    // The BIOS is seeded by the launcher run when its BIOS step is offered.
    fs::path c1 = s.memcard_card1.empty() ? state_dir / "card1.mcd" : s.memcard_card1;
    fs::path c2 = s.memcard_card2.empty() ? state_dir / "card2.mcd" : s.memcard_card2;
    launcher_copy_text(o->memcard_path[0], 512, c1.string().c_str());
    launcher_copy_text(o->memcard_path[1], 512, c2.string().c_str());
    // A disabled card is seeded as -1; on the way back only values above 0 count as enabled.
    o->memcard_enabled[0] = s.memcard_enable1 ? 1 : -1;
    o->memcard_enabled[1] = s.memcard_enable2 ? 1 : -1;
    o->disc_selected = s.disc_index;
    o->multitap = s.multitap;
    o->multitap_analog = s.multitap_analog;
    // Stored in hundredths. The limits 0.01 and 8.0 become 1 and 800, the range that
    // host_launcher_settings_take accepts.
    o->fov_scale_x100 = int32_t(std::lround(std::clamp(s.fov_scale, 0.01, 8.0) * 100));
    o->accurate_blending = s.accurate_blending ? 1 : 0;
    o->dithering = std::clamp(s.dithering, 0, 2);
    o->audio_buffer_ms = int32_t(std::clamp<uint32_t>(s.audio_buffer_ms, 30, 500));
}

// Writes the launcher's choices into the player's settings `u`, setting the `has_` flag beside
// each value so that it is recorded as chosen. Only when `play` is set and `s` is given do the
// same values also go into this run's start-up settings. They are copied from `u`, so what is
// saved and what runs agree.
void host_launcher_settings_take(const LauncherSettings &in, UserSettings *u, StartupSettings *s, bool play,
                                 const char *chosen_disc, const HostLauncherRules &rules) {
    if (!u) return;
    // The pad mode: the game's when it locks it, else the launcher's.
    const int pad_mode = rules.pad_locked ? rules.locked_pad_mode : in.port_pad_type[0] == 2 ? 2 : 1;
    u->has_player_mode[0] = true, u->player_mode[0] = pad_mode;
    const bool digital_lock = rules.pad_locked && rules.locked_pad_mode == 2;
    const int languages = rules.languages ? int(rules.languages->size()) : 0;
    // An index outside the list, or no list at all, leaves the stored language as it was.
    if (in.language >= 0 && in.language < languages)
        u->has_language = true, u->language = (*rules.languages)[size_t(in.language)].code;
    if (in.player_name[0]) u->has_player_name = true, u->player_name = in.player_name;
    u->has_fullscreen = true, u->fullscreen = std::max(0, std::min(2, in.fullscreen));
    u->has_skip_launcher = true, u->skip_launcher = in.skip_launcher != 0;
    u->has_aspect_ratio = true;
    u->aspect_ratio_w = in.display_aspect == 1 ? 16 : in.display_aspect == 2 ? 21 : 4;
    u->aspect_ratio_h = in.display_aspect == 1 ? 9 : in.display_aspect == 2 ? 9 : 3;
    const char *dev = in.player_source[0] == 0 ? "none" : in.player_source[0] == 1 ? "keyboard" : "gamepad";
    u->has_player_device[0] = true;
    u->player_device[0] = in.player_source[0] == 2 && in.player_gamepad_guid[0][0] ? in.player_gamepad_guid[0] : dev;
    // Percent back to the raw range, limited first: 100 gives 32767 and 24 gives 7864. The
    // division comes last, since dividing first would lose the fraction.
    int dz = std::max(0, std::min(100, in.deadzone[0])) * 32767 / 100;
    u->has_player_deadzone[0] = true, u->player_deadzone[0] = dz;
    u->has_deadzone = true, u->deadzone = dz;
    u->has_window_width = true, u->window_width = in.window_width;
    u->has_renderer = true, u->renderer = in.renderer ? 1 : 0;
    u->has_render_thread = true, u->render_thread = in.render_thread != 0;
    u->has_present_thread = true, u->present_thread = in.present_thread != 0;
    u->has_frame_generation = true, u->frame_generation = in.smooth_motion != 0;
    // A choice outside 1 to 4 keeps the stored mode; without this test host_vsync_from_launcher
    // would turn it into 1.
    if (in.vsync >= 1 && in.vsync <= 4) u->has_vsync = true, u->vsync = host_vsync_from_launcher(in.vsync);
    u->has_frame_interpolation = true, u->frame_interpolation = in.frame_interpolation != 0;
    u->has_frame_interpolation_fps = true, u->frame_interpolation_fps = in.presentation_target;
    // The launcher stores its bindings as signed values: a code that is not
    // a binding becomes the action's default.
    u->has_rewind_pad = true, u->rewind_pad = host_launcher_valid_hotkey(0, in.hotkey_pads[0], rules);
    u->has_save_state_menu_pad = true;
    u->save_state_menu_pad = host_launcher_valid_hotkey(1, in.hotkey_pads[1], rules);
    u->has_fast_forward_pad = true, u->fast_forward_pad = host_launcher_valid_hotkey(2, in.hotkey_pads[2], rules);
    u->has_fast_forward_toggle_pad = true;
    u->fast_forward_toggle_pad = host_launcher_valid_hotkey(3, in.hotkey_pads[3], rules);
    u->has_fast_forward_speed = true, u->fast_forward_speed = std::max(1.0, std::min(5.0, in.fast_forward_speed_x10 / 10.0));
    u->has_fast_forward_mode = true, u->fast_forward_mode = in.fast_forward_toggle != 0;
    u->has_memcard_enable1 = true, u->memcard_enable1 = in.memcard_enabled[0] > 0;
    u->has_memcard_enable2 = true, u->memcard_enable2 = in.memcard_enabled[1] > 0;
    u->has_multitap = true, u->multitap = in.multitap != 0;
    // A game that locks the pad to mode 2 turns the analog choice off here, whatever the launcher
    // shows.
    u->has_multitap_analog = true, u->multitap_analog = in.multitap_analog != 0 && !digital_lock;
    if (in.fov_scale_x100 >= 1 && in.fov_scale_x100 <= 800) u->has_fov_scale = true, u->fov_scale = in.fov_scale_x100 / 100.0;
    u->has_accurate_blending = true, u->accurate_blending = in.accurate_blending != 0;
    u->has_dithering = true, u->dithering = std::clamp(in.dithering, 0, 2);
    if (in.audio_buffer_ms >= 30 && in.audio_buffer_ms <= 500)
        u->has_audio_buffer_ms = true, u->audio_buffer_ms = uint32_t(in.audio_buffer_ms);
    // A card is recorded only when the player picked one: the card the
    // launcher was shown by default stays unnamed, so it keeps following
    // the state folder (--memcard-dir, [memcard] dir).
    for (int i = 0; i < 2; i++) {
        const char *card = in.memcard_path[i];
        // The text must equal the default path exactly to count as untouched. When settings
        // already name a card its default entry is empty, so the shown path differs from it and is
        // recorded again.
        if (!card[0] || rules.default_cards[i] == card) continue;
        (i == 0 ? u->has_memcard_card1 : u->has_memcard_card2) = true;
        (i == 0 ? u->memcard_card1 : u->memcard_card2) = card;
    }
    // The disc PLAY starts, or one the player browsed to before closing.
    const bool disc_chosen = chosen_disc && chosen_disc[0];
    if (disc_chosen) u->has_disc_path = true, u->disc_path = chosen_disc;
    // Disc numbers count from 1, so 0 means no choice. Closing the launcher without browsing to a
    // disc leaves the stored number alone.
    if ((play || disc_chosen) && in.disc_selected > 0) u->has_disc_selected = true, u->disc_selected = in.disc_selected;
    u->has_volume = true, u->volume = std::clamp(in.volume, 0, 100);
    // When the launcher is merely closed the work ends here: the choices are ready for saving, but
    // this run's settings stay as they were.
    if (!play || !s) return;
    s->volume = u->volume;
    s->fullscreen = u->fullscreen;
    s->skip_launcher = u->skip_launcher;
    s->aspect_w = u->aspect_ratio_w, s->aspect_h = u->aspect_ratio_h;
    s->controller_device = u->player_device[0];
    // One percentage serves both the first player's dead zone and the general one, as in the saved
    // settings above.
    s->p1_deadzone = s->deadzone = dz;
    s->window_width = u->window_width;
    s->renderer = u->renderer;
    s->render_thread = u->render_thread;
    s->present_thread = u->present_thread;
    s->frame_generation = u->frame_generation;
    s->vsync = u->vsync;
    s->frame_interpolation = u->frame_interpolation;
    s->frame_interpolation_fps = u->frame_interpolation_fps;
    s->rewind_pad = u->rewind_pad, s->save_state_menu_pad = u->save_state_menu_pad;
    s->fast_forward_pad = u->fast_forward_pad, s->fast_forward_toggle_pad = u->fast_forward_toggle_pad;
    s->fast_forward_speed = u->fast_forward_speed;
    s->fast_forward_toggle = u->fast_forward_mode;
    s->memcard_enable1 = u->memcard_enable1, s->memcard_enable2 = u->memcard_enable2;
    s->multitap = u->multitap, s->multitap_analog = u->multitap_analog;
    s->pad_mode = pad_mode;
    if (u->has_language) s->language = u->language;
    // These start-up values carry their own flag, which marks them as chosen for the code that
    // reads them afterwards.
    if (u->has_fov_scale) s->fov_scale = u->fov_scale, s->has_fov_scale = true;
    s->has_accurate_blending = true, s->accurate_blending = u->accurate_blending;
    s->has_dithering = true, s->dithering = u->dithering;
    if (u->has_audio_buffer_ms) s->audio_buffer_ms = u->audio_buffer_ms;
    // Relative card paths are the program folder's, as in settings.toml.
    auto card_path = [&](const fs::path &p) { return p.is_relative() && !rules.exe_dir.empty() ? rules.exe_dir / p : p; };
    // Only the copy for this run is made absolute; `u` keeps the path as the launcher gave it.
    if (u->has_memcard_card1) s->memcard_card1 = card_path(u->memcard_card1);
    if (u->has_memcard_card2) s->memcard_card2 = card_path(u->memcard_card2);
    if (chosen_disc && chosen_disc[0]) s->settings_disc = chosen_disc;
    if (in.disc_selected > 0) s->disc_index = in.disc_selected;
}

// Decides in order of strength. Headless or hidden runs never show the launcher, nor does a
// missing, "offscreen" or "dummy" video driver. After that a forced launcher wins over the
// switches and the setting that skip it, and without any of these it is shown.
bool host_launcher_wanted(const CommandLine &cl, const StartupSettings &s, const char *driver) {
    bool desktop = driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    if (host_headless || host_hidden_window || cl.headless || cl.hidden_window || cl.hidden_gl) return false;
    if (!desktop) return false;
    if (cl.launcher_forced) return true;
    return !(cl.no_launcher || cl.env_no_launcher || s.skip_launcher);
}

// Copies a session agreed in the launcher into the run's netplay settings. An inactive record
// returns false and leaves the settings untouched.
bool host_netplay_from_launcher(const NetplaySessionRecord &r, HostNetplaySettings *n) {
    if (!n || !r.active) return false;
    n->enabled = 2;
    n->slot = r.slot;
    n->input_player = r.input_player;
    n->delay = r.input_delay;
    n->prediction = r.prediction;
    n->session_id = r.session_id;
    // The addresses are copied as 64 raw bytes and the last one is set to zero, so a field that is
    // completely filled still ends. The record's fields must be at least 64 bytes long.
    char text[64];
    std::memcpy(text, r.bind_address, sizeof text);
    text[63] = 0;
    host_netplay_set_text(n->bind, text);
    std::memcpy(text, r.peer_address, sizeof text);
    text[63] = 0;
    host_netplay_set_text(n->peer, text);
    n->player_mask = uint32_t(r.player_mask);
    n->host_spectates = r.host_spectates ? 1 : 0;
    n->relay_forced = r.relay_forced ? 1 : 0;
    n->mode = r.rollback_mode ? 1 : 0;
    n->guest_memcard = r.guest_memcard ? 1 : 0;
    // Without a seat map each of the nine entries becomes -1, so no leftover values from the
    // record are used.
    for (int i = 0; i < 9; i++) n->seat_map[i] = r.seat_map_present ? r.seat_map[i] : -1;
    // The seats: the record's own count, else every seated player and the
    // local seat, at least two.
    int seats = r.slot_count > 0 ? r.slot_count : std::max({r.player_count, r.slot + 1, 2});
    n->slot_count = seats;
    n->extra_flag_a = r.extra_flag_a;
    n->extra_flag_b = r.extra_flag_b;
    n->extra_flag_c = r.extra_flag_c;
    n->extra_value = r.extra_value;
    std::printf("quorvanix: launcher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", n->slot,
                n->slot_count, n->player_mask, n->bind, n->peer, n->session_id);
    std::fflush(stdout);
    return true;
}

// Gives the BIOS file the launcher starts with: the one chosen for this run, else the one named in
// bios.cfg. An empty path means that none is named or that it is not an existing regular file.
fs::path host_launcher_bios_seed(const StartupSettings &s, const fs::path &exe_dir) {
    fs::path named = s.bios_chosen && !s.bios_path.empty() ? s.bios_path : host_read_cfg_line_in(exe_dir, "bios.cfg");
    if (named.empty()) return {};
    fs::path p = host_bios_resolve_path(named.string(), exe_dir);
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return {};
    fs::path c = fs::canonical(p, ec);
    // The resolved path is preferred; if the file system cannot produce one, the absolute form is
    // used so that a path is still returned.
    return ec ? fs::absolute(p, ec) : c;
}

namespace {

// The launcher's multitap analog choice goes into game.toml's
// [controller] section, unless the game locks the pad mode.
void write_multitap_analog(const GameConfig *game, const UserSettings &user, const HostLauncherRules &rules) {
    // Must run after host_launcher_settings_take, which sets the flag and the value read here. A
    // failed write is reported and does not stop the launcher's result from being handled.
    if (!game || game->config_path.empty() || rules.pad_locked || !user.has_multitap_analog) return;
    if (!cfg_settings_write_controller(game->config_path, "multitap_analog", user.multitap_analog))
        std::fprintf(stderr, "quorvanix: could not write multitap_analog to %s\n", game->config_path.string().c_str());
}

// The launcher's entry; main thread only.
HostLauncherWindowFn launcher_window_fn = run_window;

}  // namespace

// Replaces the function that opens the launcher window; null puts the real one back.
void host_launcher_set_window_fn(HostLauncherWindowFn fn) { launcher_window_fn = fn ? fn : run_window; }

// Returns -1 when start-up should go on with the game, including when SDL or the window does not
// open, and otherwise the exit code to end with. `s` takes the launcher's choices only on PLAY.
// `chosen_disc` and `session` may be null.
int host_run_launcher(const CommandLine &cl, StartupSettings &s, UserSettings &user, const GameConfig *game,
                      const fs::path &settings_file, const fs::path &exe_dir, const fs::path &state_dir,
                      std::string *chosen_disc, NetplaySessionRecord *session) {
    // Cleared at the start so that every way out except PLAY leaves an inactive session behind.
    if (session) std::memset(session, 0, sizeof *session);
    boot_timing_mark("host:before_sdl_init");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return -1;
    boot_timing_mark("host:after_sdl_init");
    launcher_set_host_sdl(1);

    std::vector<std::string> disc_paths;
    std::vector<LauncherDiscEntry> discs;
    if (game && game->discs.size() >= 2) {
        // All paths are stored before the loop below takes their c_str() pointers. Adding to the
        // vector while pointers are held could move the strings and leave those pointers dangling.
        for (const fs::path &d : game->discs) disc_paths.push_back((d.is_absolute() ? d : exe_dir / d).string());
        for (size_t i = 0; i < disc_paths.size(); i++) discs.push_back({int32_t(i + 1), nullptr, disc_paths[i].c_str()});
    }
    std::string region = game && !game->region.empty() ? game->region
                         : game                        ? host_region_from_serial(game->id)
                                                       : std::string();
    HostLauncherGame g;
    g.title = game && !game->name.empty() ? game->name.c_str() : nullptr;
    g.region = region.c_str();
    g.player_count = game ? game->players : 2;
    g.pad_mode = s.pad_mode;
    g.pad_mode_locked = s.lock_mode;
    g.discs = discs.empty() ? nullptr : discs.data();
    g.disc_count = int(discs.size());
    g.quick_controls = game && game->runtime.quick_controls;
    std::vector<const char *> language_names;
    HostLauncherRules rules;
    // The game's own language list, else the languages its translations
    // folder has texts for (and its original text).
    std::vector<LanguageEntry> translated;
    // Declared outside the block because the name list and `rules.languages` point into it until
    // the launcher's choices are taken. The folder is searched only when the game lists no
    // languages itself.
    if (game && game->runtime.languages.empty() && !game->config_path.empty())
        translated = host_translation_languages(game->config_path.parent_path());
    if (game) {
        const std::vector<LanguageEntry> &list = translated.empty() ? game->runtime.languages : translated;
        for (const LanguageEntry &l : list) language_names.push_back(l.label.c_str());
        rules.languages = &list;
    }
    g.language_names = language_names.empty() ? nullptr : language_names.data();
    g.language_count = int(language_names.size());
    rules.pad_locked = s.lock_mode;
    // When the game locks the pad its own configured mode counts, not the one start-up settled on.
    rules.locked_pad_mode = game && s.lock_mode ? game->runtime.p1_mode : s.pad_mode;
    rules.renderer_named = user.has_renderer;
    rules.select_shortcuts = s.select_shortcuts;
    rules.exe_dir = exe_dir;
    // Set only where no card is named, with the same path that the seeding builds; the two must
    // stay equal or an untouched default would be saved as the player's choice.
    if (s.memcard_card1.empty()) rules.default_cards[0] = (state_dir / "card1.mcd").string();
    if (s.memcard_card2.empty()) rules.default_cards[1] = (state_dir / "card2.mcd").string();
    g.select_shortcuts = s.select_shortcuts;
    g.direct_shortcut = s.direct_shortcut;
    g.direct_shortcut_button = s.direct_shortcut_button;
    LauncherHostConfig host{};
    host_launcher_config(&host, g, exe_dir);
    LauncherSettings settings;
    host_launcher_settings_seed(&settings, s, state_dir, rules);
    // The game's one-button shortcut is what the run binds to its action
    // while the player has not set that action (start-up applies it after
    // the launcher): the row shows it, and saving keeps it.
    if (host.hotkey_pad_action >= 1 && host.hotkey_pad_action <= 4)
        settings.hotkey_pads[host.hotkey_pad_action - 1] = host.hotkey_default_pads[host.hotkey_pad_action - 1];
    // The BIOS step, when offered, starts from the BIOS in effect.
    const bool bios_offered = host_launcher_bios_setup_offered();
    // An empty seed leaves `bios_adopted` at 0, which the launcher_bios helper below reads as the
    // bundled BIOS.
    if (bios_offered) {
        const fs::path seeded = host_launcher_bios_seed(s, exe_dir);
        launcher_copy_text(settings.bios_path, sizeof settings.bios_path, seeded.string().c_str());
        settings.bios_adopted = seeded.empty() ? 0 : 1;
    }

    // The disc start-up would take: --disc, the settings disc, else the
    // game's own listed disc (no prompt here: the launcher is the prompt).
    // A --disc naming a cue sheet or a folder's image is shown as the image
    // start-up would mount, when that exists.
    std::string disc = s.settings_disc.string();
    if (!cl.disc_path.empty()) {
        const fs::path image = disc_resolve_image(cl.disc_path).mount;
        std::error_code ec;
        disc = !image.empty() && fs::exists(image, ec) ? image.string() : cl.disc_path;
    }
    if (disc.empty() && game && !game->discs.empty()) {
        // The stored number counts from 1: disc 2 is entry 1. A number outside the list falls back
        // to the first disc.
        size_t i = s.disc_index >= 1 && size_t(s.disc_index) <= game->discs.size() ? size_t(s.disc_index - 1) : 0;
        fs::path d = game->discs[i];
        disc = (d.is_absolute() ? d : exe_dir / d).string();
    }
    std::string title = (game && !game->name.empty() ? game->name : std::string("PSX")) + " - Launcher";
    char out[1024] = {};
    boot_timing_mark("host:setup_checks_done");
    boot_timing_mark("host:before_run_window");
    // The window edits `settings` in place and writes the disc path into `out`, which was cleared
    // so that an empty string means no disc. Everything `host` points to has to stay alive until
    // this returns.
    int code = launcher_window_fn(title.c_str(), &settings, &host, nullptr, disc.c_str(), out, sizeof(out));
    boot_timing_mark("host:after_run_window");
    // The launcher's BIOS, empty for the bundled one (when it took none).
    auto launcher_bios = [&]() {
        // Stays empty unless a BIOS was adopted. A path that cannot be resolved is kept as it was
        // given, so the player's choice is not lost.
        fs::path bios;
        if (settings.bios_adopted && settings.bios_path[0]) {
            bios = host_bios_resolve_path(settings.bios_path, exe_dir);
            if (bios.empty()) bios = settings.bios_path;
        }
        return bios;
    };
    switch (code) {
    case LAUNCHER_RESULT_CLOSED: {
        // A disc the player browsed to is kept for the next start, as PLAY
        // would keep it; the disc the launcher opened with is left as it was.
        const bool browsed = out[0] && disc != out;
        // Passing no start-up settings and `play` as false limits this to the values that are
        // saved.
        host_launcher_settings_take(settings, &user, nullptr, false, browsed ? out : nullptr, rules);
        write_multitap_analog(game, user, rules);
        // A BIOS the player chose is kept for the next start like every
        // other choice; an untouched BIOS step leaves bios.cfg alone.
        if (bios_offered && settings.bios_adopted)
            host_write_cfg_line_in(exe_dir, "bios.cfg", launcher_bios());
        // Saved last, after all choices are in `user`. A failure is printed and the exit code
        // stays 0.
        if (std::string error; !cfg_settings_write(settings_file, user, &error))
            std::fprintf(stderr, "quorvanix: %s not saved: %s\n", settings_file.filename().string().c_str(),
                         error.c_str());
        std::printf("quorvanix: launcher closed; exiting.\n");
        std::fflush(stdout);
        return 0;
    }
    case LAUNCHER_RESULT_HANDOFF: {
        // The disc belongs to another regional executable of the package:
        // start it with the disc and end with the hand-off's result. (The
        // overlay toolchain worker has not started yet at this point.)
        std::fflush(stdout);
        // SDL is closed before the other executable is started, so that this program's launcher
        // window does not stay open beside it. Nothing chosen in the launcher is saved on this
        // path.
        SDL_Quit();
        const int result = host_regional_handoff();
        if (result != 0)
            std::fprintf(stderr, "quorvanix: the regional hand-off failed: %s\n",
                         host_regional.pending < 0 ? "no disc is waiting for another executable"
                                                   : "the other executable did not start");
        return result;
    }
    case LAUNCHER_RESULT_PLAY:
        // Comes before the BIOS and disc steps because it fills both the saved settings and this
        // run's.
        host_launcher_settings_take(settings, &user, &s, true, out, rules);
        write_multitap_analog(game, user, rules);
        if (bios_offered) {
            const fs::path bios = launcher_bios();
            // An empty path selects the bundled image for the run, and writing it to bios.cfg as
            // well keeps an earlier choice from coming back at the next start.
            s.bios_chosen = !bios.empty();
            s.bios_path = bios.empty() ? fs::path(host_bundled_bios_image_path) : bios;
            host_write_cfg_line_in(exe_dir, "bios.cfg", bios);
            std::printf("quorvanix: launcher BIOS: %s\n", bios.empty() ? "bundled" : bios.string().c_str());
        }
        if (out[0]) {
            // The chosen disc is remembered beside the executable.
            fs::path d = disc_resolve_image(out).mount;
            host_write_cfg_line_in(exe_dir, "disc.cfg", d.empty() ? fs::path(out) : d);
        }
        // A failed save is only reported: the choices are already in `s`, so the game still starts
        // with them.
        if (std::string error; !cfg_settings_write(settings_file, user, &error))
            std::fprintf(stderr, "quorvanix: %s not saved: %s\n", settings_file.filename().string().c_str(),
                         error.c_str());
        if (chosen_disc) *chosen_disc = out;
        // Copied whole, even when the record is inactive; host_netplay_from_launcher checks that
        // before using it.
        if (session) *session = settings.netplay_launch;
        std::printf("quorvanix: launcher: playing %s\n", out[0] ? out : "(no disc)");
        std::fflush(stdout);
        return -1;
    case LAUNCHER_RESULT_RELAUNCH:
        // A restart into a freshly built game only follows a build job,
        // and this host offers none: nothing the launcher chose is applied
        // and start-up goes on with the settings it had.
        std::printf("quorvanix: the launcher asked to restart a new build, which this runtime does not do; "
                    "starting the game directly\n");
        std::fflush(stdout);
        return -1;
    default:
        std::printf("quorvanix: the launcher window did not open; starting the game directly\n");
        std::fflush(stdout);
        return -1;
    }
}
