/*
 * Builds the launcher's model from the stored settings, the host's configuration and a proposed
 * disc, then holds the small rules by which pages change and label single settings.
 * launcher_model_init must run first: it cleans the host's limits and brings the stored values
 * into range, and the later setters and labels lean on both. The pages' functions work on
 * model->settings, and a few values (dead zone, multitap, player device) are also kept in
 * model->bindings and have to change in both places. launcher_model_save hands the settings back
 * at the end. Public functions that take a model accept null and then do nothing or return an
 * empty, zero or false result.
 */
#include "launcher/model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "launcher/content.h"
#include "launcher/page_rules.h"
#include "launcher/lobby.h"
#include "launcher/status.h"

// Copies at most size - 1 bytes and ends the text with a zero, so a long source is cut: "hello"
// into 4 bytes gives "hel". A null source counts as empty text, which callers use to clear a
// field; a null or zero-sized target is left alone. Source and target must not overlap, because of
// the memcpy.
void launcher_copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

namespace {

// The numbers run from 0 to 23 in table order. psx_row states the length 24 by hand, so adding or
// removing a control means changing it there too.
const LauncherControl psx_controls[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},           {"Right", 3},           {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},         {"L1", 8},              {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},            {"R3", 13},             {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17},  {"L-Stick Left", 18},   {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22},  {"R-Stick Right", 23},
};
const LauncherPadType psx_pad_types[] = {{1, "Auto", 24}};
const char *const psx_dashboard[] = {"game", "controller", "save", nullptr};
const char *const psx_settings[] = {"video", "audio", "input", "system", nullptr};
const char *const psx_controller[] = {"controller_config", nullptr};
// Unlike the three page lists above, this one has no closing nullptr: its length is the 4 that
// follows psx_patterns in psx_row, and the two must change together.
const char *const psx_patterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};

const LauncherPlatform psx_row = {
    "psx", "PLAYSTATION", "psx", "Disc", psx_controls, 24, "pad.tga", "pad_analog.tga", "pad_digital.tga", 8,
    psx_pad_types, 1, 2, 1, 0x3FC391, psx_dashboard, psx_settings, psx_controller, psx_patterns, 4,
    "PlayStation disc images", 1, "brand_psx.tga",
};

// Needs lo <= hi. Callers with a count pass count - 1 as hi, so they check first that the count is
// above zero.
int model_clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The widths the settings may hold, in the order launcher_cycle_window_size steps through them.
// launcher_model_init replaces any other stored width when the host offers the choice.
const int window_widths[] = {960, 1280, 1600, 1920};

}  // namespace

const LauncherPlatform *launcher_psx_platform() { return &psx_row; }

// Only the PlayStation row exists, so it is the table's first row as well.
const LauncherPlatform *launcher_platform_lookup(const LauncherHostConfig *host) {
    (void)host;
    // Not null whatever the host is, which is why launcher_model_init reads model->platform
    // without a check.
    return &psx_row;
}

bool launcher_is_psx_model(const LauncherModel *model) {
    return model && model->platform && std::strcmp(model->platform->key, "psx") == 0;
}

// The order of the steps matters. The host's record is copied and repaired first, since the
// settings checks use its limits; the disc set is counted before a disc is selected from it; the
// platform is set before player count and pad types are checked against it. With a null host the
// model's copy stays all zero, so the later tests on model->host take their "not offered" branch.
void launcher_model_init(LauncherModel *model, const LauncherSettings *settings_in, const LauncherHostConfig *host,
                         const char *disc_path) {
    if (!model) return;
    // Zero the whole record, then give the binding part its own defaults.
    std::memset(static_cast<void *>(model), 0, sizeof(*model));
    // The memset also wiped whatever defaults the binding record gives itself, so it is
    // constructed again in place. Swapping the two steps would lose those defaults.
    new (&model->bindings) LauncherBindingModel();

    model->game_title = "Unknown Game";
    model->game_region = "";
    model->media_word = "ROM";
    model->player_count = 2;
    model->hotkey_pad_action = -1;
    if (host) {
        // A plain copy of the record: the texts and tables it points to are still the host's and
        // have to outlive the model.
        model->host = *host;
        LauncherHostConfig &h = model->host;
        if (h.game_title) model->game_title = h.game_title;
        if (h.game_region) model->game_region = h.game_region;
        if (h.media_word) model->media_word = h.media_word;
        int pc = h.player_count;
        // 0 means the host gave no number and becomes 2; a negative count becomes 1 and anything
        // above 8 becomes 8.
        model->player_count = pc == 0 ? 2 : pc < 0 ? 1 : pc > 8 ? 8 : pc;
        h.default_pad_type = model_clampi(h.default_pad_type, 0, 2);
        h.hotkey_action_count = model_clampi(h.hotkey_action_count, 0, LAUNCHER_SHORTCUTS_MAX);
        // The host counts actions from 1, the model from 0, with -1 for none. With 5 actions, 3
        // becomes 2, while 0 and 6 both give -1. The action count must already be clamped here.
        model->hotkey_pad_action = (h.hotkey_pad_action >= 1 && h.hotkey_pad_action <= h.hotkey_action_count)
                                       ? h.hotkey_pad_action - 1
                                       : -1;
        // The minimum is repaired before the maximum is raised to it, so the range used on the
        // stored speed below is not empty: a minimum of 0 and a maximum of 1 end as 2 and 2.
        if (h.ff_speed_min_x10 < 1) h.ff_speed_min_x10 = 2;
        if (h.ff_speed_max_x10 < h.ff_speed_min_x10) h.ff_speed_max_x10 = h.ff_speed_min_x10;
        if (h.ff_speed_step_x10 < 1 || h.ff_speed_step_x10 > 1000) h.ff_speed_step_x10 = 1;
        model->netplay_available = h.netplay_enabled && h.netplay_service;
        // The comma joins both assignments under the one if, so pattern list and count are dropped
        // together.
        if (h.content_filter_count < 1) h.content_filter_patterns = nullptr, h.content_filter_count = 0;
        // The disc set: the leading entries with a path, at most eight.
        int n = 0;
        // Counting stops at the first entry without a path, even if later ones have one: paths A,
        // B, empty, D give a set of 2.
        if (h.disc_entries) {
            int limit = std::min(h.disc_entry_count, LAUNCHER_DISC_MAX);
            while (n < limit && h.disc_entries[n].path && h.disc_entries[n].path[0]) n++;
        }
        model->disc_entries = n > 0 ? h.disc_entries : nullptr;
        model->disc_set_count = n;
        if (h.memcard_slot_count < 0) h.memcard_slot_count = 0;
    }
    // Without stored settings the record stays zeroed and the checks below turn it into usable
    // values.
    if (settings_in) model->settings = *settings_in;
    LauncherSettings &s = model->settings;

    // (The netplay choice is checked against the host's choices with the
    // netplay pages' defaults, below.)
    if (model->disc_set_count <= 0) {
        model->selected_disc = -1;
    } else {
        // The setting counts discs from 1 and selected_disc from 0; 0 or less picks the first. In
        // a set of 4, a stored 3 gives index 2 and a stored 9 gives index 3.
        model->selected_disc = s.disc_selected <= 0 ? 0 : model_clampi(s.disc_selected, 1, model->disc_set_count) - 1;
    }

    // Settings checks.
    s.fast_forward_toggle = s.fast_forward_toggle ? 1 : 0;
    // Only with a host, because without one both limits are zero and the stored speed would be
    // forced to 0.
    if (host) {
        if (s.fast_forward_speed_x10 < model->host.ff_speed_min_x10) s.fast_forward_speed_x10 = model->host.ff_speed_min_x10;
        if (s.fast_forward_speed_x10 > model->host.ff_speed_max_x10) s.fast_forward_speed_x10 = model->host.ff_speed_max_x10;
    }

    // Shortcut defaults.
    int hk = host ? model->host.hotkey_action_count : 0;
    // Both default tables are needed, or neither is used. A stored 0 counts as not set and takes
    // the host's default; other stored shortcuts are kept.
    if (host && model->host.hotkey_default_keys && model->host.hotkey_default_pads) {
        for (int i = 0; i < hk; i++) {
            model->hotkey_defaults[0][i] = model->host.hotkey_default_keys[i];
            model->hotkey_defaults[1][i] = model->host.hotkey_default_pads[i];
            if (!s.hotkey_keys[i]) s.hotkey_keys[i] = model->hotkey_defaults[0][i];
            if (!s.hotkey_pads[i]) s.hotkey_pads[i] = model->hotkey_defaults[1][i];
        }
    } else {
        // With no host defaults, the shortcuts as loaded become the defaults.
        std::memcpy(model->hotkey_defaults[0], s.hotkey_keys, sizeof(s.hotkey_keys));
        std::memcpy(model->hotkey_defaults[1], s.hotkey_pads, sizeof(s.hotkey_pads));
    }

    std::memset(&s.netplay_launch, 0, sizeof(s.netplay_launch));
    // This copy is what launcher_restore_settings puts back. It is taken from the host's defaults,
    // not from the player's settings, and without it a restore does nothing.
    if (host && model->host.settings_defaults) {
        model->host_settings_snapshot = *model->host.settings_defaults;
        model->has_host_settings_snapshot = true;
    }
    for (int c = 0; c < 2; c++) s.memcard_enabled[c] = s.memcard_enabled[c] >= 0 ? 1 : 0;

    model->platform = launcher_platform_lookup(host);
    if (model->platform->max_players > 0)
        model->player_count = model->player_count <= 0 ? 1 : std::min(model->player_count, model->platform->max_players);

    // Pad types: the PlayStation row has one type, "Auto".
    if (model->host.pad_type_offered) {
        // When players may choose freely, a stored type stays if the platform lists it and
        // otherwise becomes the platform's first type. When they may not, all eight ports take the
        // host's default.
        for (int p = 0; p < 8; p++) {
            if (model->host.pad_type_free) {
                bool listed = false;
                for (int t = 0; t < model->platform->pad_type_count; t++)
                    if (model->platform->pad_types[t].id == s.port_pad_type[p]) listed = true;
                if (!listed) s.port_pad_type[p] = model->platform->pad_types[0].id;
            } else {
                s.port_pad_type[p] = model->host.default_pad_type;
            }
        }
    }

    // Value checks.
    s.display_aspect = model_clampi(s.display_aspect, 0, 2);
    if (model->host.language_count > 0 && model->host.language_names)
        s.language = model_clampi(s.language, 0, model->host.language_count - 1);
    else
        s.language = 0;
    if (model->host.offers_window_size &&
        std::find(std::begin(window_widths), std::end(window_widths), s.window_width) == std::end(window_widths))
        s.window_width = 960;
    // Value 4 (VRR) is valid only while the host offers it: a stored 4 without that offer falls
    // back to 1, "On".
    if (model->host.offers_vsync && (s.vsync < 1 || s.vsync > (model->host.offers_vrr ? 4 : 3))) s.vsync = 1;
    if (model->host.offers_deadzone_steps) {
        int d = s.deadzone[0];
        // Limits to 0..50 and rounds down to a step of 5, so 47 becomes 45 and 63 becomes 50. The
        // first player's value is then given to the second as well.
        d = d < 0 ? 0 : d > 50 ? 50 : d - d % 5;
        s.deadzone[0] = s.deadzone[1] = d;
    }
    if (model->host.offers_renderer_choice) {
        if (model->host.renderer_ids) {
            // The stored identifier chooses the renderer.
            int found = 0;
            // The identifier outranks the stored index, so a choice survives a reordered list. No
            // match leaves 0, the first renderer, and the name is rewritten below so that index
            // and identifier agree.
            for (int i = 0; i < model->host.renderer_count; i++)
                if (model->host.renderer_ids[i] && std::strcmp(model->host.renderer_ids[i], s.renderer_name) == 0) {
                    found = i;
                    break;
                }
            s.renderer = found;
            launcher_copy_text(s.renderer_name, sizeof s.renderer_name,
                               model->host.renderer_count > 0 ? model->host.renderer_ids[found] : "");
        } else if (model->host.renderer_names && model->host.renderer_count > 0) {
            // With names only, an index inside the list is kept. One outside it goes to the first
            // name containing "OpenGL", or to 0 if there is none.
            if (s.renderer < 0 || s.renderer >= model->host.renderer_count) {
                int first = 0;
                for (int i = 0; i < model->host.renderer_count; i++)
                    if (model->host.renderer_names[i] && std::strstr(model->host.renderer_names[i], "OpenGL")) {
                        first = i;
                        break;
                    }
                s.renderer = first;
            }
        } else {
            // Without any list there are two choices, 0 "Software" and 1 "OpenGL", as
            // launcher_renderer_label names them.
            s.renderer = s.renderer ? 1 : 0;
        }
    }

    // Players and the binding part.
    model->bindings.game_players = model->player_count;
    model->bindings.multitap = s.multitap ? 1 : 0;
    for (int p = 0; p < 8; p++) {
        model->bindings.players[p].device_kind = model_clampi(s.player_source[p], 0, 2);
        model->bindings.players[p].deadzone = model_clampi(s.deadzone[p], 0, 100);
        launcher_copy_text(model->bindings.players[p].identity, sizeof(model->bindings.players[p].identity),
                           s.player_gamepad_guid[p]);
        // Settings number pads from 1 with 0 for none; player_pad_id counts from 0 with -1 for
        // none. A stored 1 becomes id 0.
        model->player_pad_id[p] = s.player_pad_number[p] > 0 ? s.player_pad_number[p] - 1 : -1;
    }

    // The start path: the proposed disc, else the path files.
    model->disc_selection_locked = model->host.disc_selection_locked != 0;
    char start[LAUNCHER_PATH_MAX];
    // A null disc_path becomes empty text here. If the search below finds nothing, the proposed
    // path stays as it is.
    launcher_copy_text(start, sizeof(start), disc_path);
    if (!model->disc_selection_locked) {
        char found[LAUNCHER_PATH_MAX];
        if (launcher_find_start_path(host, start, found, sizeof(found))) launcher_copy_text(start, sizeof(start), found);
    }
    // A locked selection still takes its one path once.
    bool locked = model->disc_selection_locked;
    model->disc_selection_locked = false;
    launcher_set_content(model, start);
    model->disc_selection_locked = locked;
    launcher_card_summary_refresh(model, 0);
    launcher_card_summary_refresh(model, 1);

    // Assigned directly instead of through launcher_set_view, so the host gets no view notice
    // during setup.
    model->view = LAUNCHER_VIEW_DASHBOARD;
    model->setup_complete = true;
    model->toolchain_ok = true;
    model->toolchain_download = true;
    model->job_progress = -1;
    launcher_bios_validate(model);
    // The netplay pages' defaults last: a return from a match opens the browser.
    lobby_model_init(model);
}

void launcher_model_save(LauncherModel *model, LauncherSettings *settings_out) {
    if (!model || !settings_out) return;
    // Has to come before the copy: anything the pull changes in the settings would otherwise be
    // missing from settings_out.
    launcher_bindings_pull(model);
    *settings_out = model->settings;
}

// Steps to the next width and wraps, 1920 to 960. A width not in the table goes to 1280, as if 960
// had been the current one.
void launcher_cycle_window_size(LauncherModel *model) {
    if (!model) return;
    int &w = model->settings.window_width;
    const int *it = std::find(std::begin(window_widths), std::end(window_widths), w);
    if (it == std::end(window_widths))
        w = 1280;
    else
        w = (it + 1 == std::end(window_widths)) ? window_widths[0] : *(it + 1);
}

void launcher_window_size_label(const LauncherModel *model, char *out, size_t size) {
    if (!out || !size) return;
    if (!model) {
        out[0] = 0;
        return;
    }
    int w = model->settings.window_width > 0 ? model->settings.window_width : 960;
    int a = model->settings.display_aspect;
    // The height follows from width and aspect in whole numbers, rounded down: 1280 gives 960 at
    // 4:3 (aspect 0), 720 at 16:9 (1) and 548 at 21:9 (2).
    int h = a == 1 ? w * 9 / 16 : a == 2 ? w * 9 / 21 : w * 3 / 4;
    std::snprintf(out, size, "%d \xC3\x97 %d", w, h);
}

void launcher_set_fullscreen(LauncherModel *model, int value) {
    if (model) model->settings.fullscreen = model_clampi(value, 0, 2);
}

const char *launcher_fullscreen_label(const LauncherModel *model) {
    if (!model) return "";
    int v = model->settings.fullscreen;
    return v <= 0 ? "Off" : v == 1 ? "Borderless" : "Exclusive";
}

// With identifiers the host's count is final, and zero means no rows. Without them a missing count
// means the two built-in renderers, hence 2.
int launcher_renderer_rows(const LauncherModel *model) {
    if (!model) return 0;
    if (model->host.renderer_ids) return model->host.renderer_count > 0 ? model->host.renderer_count : 0;
    return model->host.renderer_count > 0 ? model->host.renderer_count : 2;
}

void launcher_set_renderer(LauncherModel *model, int index) {
    if (!model) return;
    const int rows = launcher_renderer_rows(model);
    if (rows <= 0) return;
    model->settings.renderer = model_clampi(index, 0, rows - 1);
    // Without identifiers, id is null and the copy empties renderer_name, so no old identifier
    // stays beside the new index.
    const char *id = model->host.renderer_ids ? model->host.renderer_ids[model->settings.renderer] : nullptr;
    launcher_copy_text(model->settings.renderer_name, sizeof model->settings.renderer_name, id);
}

// With identifiers an index outside the list gives empty text; with names alone it is clamped, so
// index 9 of 3 shows the last name.
const char *launcher_renderer_label(const LauncherModel *model, int index) {
    if (!model) return "";
    if (model->host.renderer_ids) {
        // The name when there is one, else the identifier.
        if (index < 0 || index >= model->host.renderer_count) return "";
        const char *n = model->host.renderer_names ? model->host.renderer_names[index] : nullptr;
        if (n && n[0]) return n;
        return model->host.renderer_ids[index] ? model->host.renderer_ids[index] : "";
    }
    if (model->host.renderer_names && model->host.renderer_count > 0) {
        int i = model_clampi(index, 0, model->host.renderer_count - 1);
        return model->host.renderer_names[i] ? model->host.renderer_names[i] : "";
    }
    return index ? "OpenGL" : "Software";
}

// A value out of range is ignored, not clamped, so asking for VRR on a host without it leaves the
// setting as it was.
void launcher_set_vsync(LauncherModel *model, int value) {
    if (!model) return;
    if (value >= 1 && value <= (model->host.offers_vrr ? 4 : 3)) model->settings.vsync = value;
}

// Only "Off" (2) turns to "On" (1); every other mode turns to "Off". Starting from "Adaptive", two
// calls end at "On", not back at "Adaptive".
void launcher_toggle_vsync(LauncherModel *model) {
    if (model) model->settings.vsync = model->settings.vsync == 2 ? 1 : 2;
}

void launcher_toggle_spu_quality(LauncherModel *model) {
    if (model && model->host.offers_spu_quality) model->settings.spu_high_quality = model->settings.spu_high_quality ? 0 : 1;
}

void launcher_toggle_skip_fmvs(LauncherModel *model) {
    if (model && model->host.offers_skip_fmvs) model->settings.skip_fmvs = model->settings.skip_fmvs ? 0 : 1;
}

void launcher_toggle_assist_tools(LauncherModel *model) {
    if (model && model->host.offers_assist_tools)
        model->settings.assist_tools_enabled = model->settings.assist_tools_enabled ? 0 : 1;
}

const char *launcher_vsync_label(const LauncherModel *model) {
    if (!model) return "";
    switch (model->settings.vsync) {
    case 2: return "Off";
    case 3: return "Adaptive";
    case 4: return "VRR";
    default: return "On";
    }
}

void launcher_add_volume(LauncherModel *model, int step) {
    if (model) model->settings.volume = model_clampi(model->settings.volume + step, 0, 100);
}

void launcher_cycle_audio_rate(LauncherModel *model) {
    if (!model) return;
    static const int rates[] = {32040, 32000, 44100, 48000};
    int &r = model->settings.audio_rate;
    const int *it = std::find(std::begin(rates), std::end(rates), r);
    // The order is 32040, 32000, 44100, 48000 and round again. A rate outside the table goes to
    // 32000.
    r = it == std::end(rates) ? 32000 : (it + 1 == std::end(rates) ? rates[0] : *(it + 1));
}

void launcher_audio_rate_label(const LauncherModel *model, char *out, size_t size) {
    if (out && size) std::snprintf(out, size, "%d Hz", model ? model->settings.audio_rate : 0);
}

void launcher_set_audio_device(LauncherModel *model, const char *name) {
    if (model) launcher_copy_text(model->settings.audio_device, sizeof model->settings.audio_device, name);
}

const char *launcher_audio_device_label(const LauncherModel *model) {
    if (!model) return "";
    // An empty device name stands for the system's default, so launcher_set_audio_device with null
    // or "" returns to it.
    return model->settings.audio_device[0] ? model->settings.audio_device : "(system default)";
}

void launcher_next_language(LauncherModel *model) {
    if (!model || model->host.language_count <= 0) return;
    model->settings.language = (model->settings.language + 1) % model->host.language_count;
}

const char *launcher_language_label(const LauncherModel *model) {
    if (!model || !model->host.language_names || model->host.language_count <= 0) return "";
    // The index is clamped for display only; the setting itself is not changed.
    const char *n = model->host.language_names[model_clampi(model->settings.language, 0, model->host.language_count - 1)];
    return n ? n : "";
}

void launcher_set_deadzone(LauncherModel *model, int player, int value) {
    if (!model) return;
    int p = model_clampi(player, 0, 7);
    model->settings.deadzone[p] = model_clampi(value, 0, 100);
    // The binding record holds its own copy of the dead zone and is given the clamped value, so
    // the two stay equal.
    model->bindings.players[p].deadzone = model->settings.deadzone[p];
}

// The number of players in use now, not the game's maximum: a four-player PlayStation game gives 2
// until multitap is on, then 4.
int launcher_model_player_count(const LauncherModel *model) {
    if (!model) return 0;
    int n = model_clampi(model->player_count, 1, 8);
    if (launcher_is_psx_model(model) && n >= 3 && !model->bindings.multitap) n = 2;
    return n;
}

// Choosing a gamepad records its number, id, name and guid; any other kind clears all four, so
// nothing of the former pad is left behind. The binding record is updated last, because it is
// given the name and guid just stored in the model.
void launcher_model_set_player_device(LauncherModel *model, int player, int kind, int pad_id, const char *name,
                                      const char *guid) {
    if (!model) return;
    int p = model_clampi(player, 0, 7);
    LauncherSettings &s = model->settings;
    s.player_source[p] = model_clampi(kind, 0, 2);
    if (s.player_source[p] == LAUNCHER_DEVICE_GAMEPAD) {
        s.player_pad_number[p] = launcher_pad_number_from_id(pad_id);
        model->player_pad_id[p] = pad_id;
        launcher_copy_text(model->player_gamepad_name[p], 64, name && name[0] ? name : "Gamepad");
        launcher_copy_text(s.player_gamepad_guid[p], 40, guid);
    } else {
        s.player_pad_number[p] = 0;
        model->player_pad_id[p] = -1;
        model->player_gamepad_name[p][0] = 0;
        s.player_gamepad_guid[p][0] = 0;
    }
    // Keep the binding part's record of the player in step.
    // The store numbers connected pads from 1 (instance id + 1, 0 none).
    launcher_set_player_device(&model->bindings, p, s.player_source[p], launcher_pad_number_from_id(pad_id),
                               model->player_gamepad_name[p], s.player_gamepad_guid[p]);
}

const char *launcher_player_device_label(const LauncherModel *model, int player) {
    if (!model) return "";
    int p = model_clampi(player, 0, 7);
    int kind = model->settings.player_source[p];
    if (kind < 0) return "None";
    if (kind >= 2) {
        const char *n = model->player_gamepad_name[p];
        if (n[0] && std::strcmp(n, "Gamepad") != 0) return n;
        if (model->settings.player_gamepad_guid[p][0]) return model->settings.player_gamepad_guid[p];
        return "Gamepad";
    }
    return kind == 1 ? "Keyboard" : "None";
}

bool launcher_multitap_offered(const LauncherModel *model) {
    return launcher_is_psx_model(model) && model->player_count > 2;
}

bool launcher_multitap_on(const LauncherModel *model) {
    return launcher_multitap_offered(model) && model->bindings.multitap;
}

// Does not ask whether multitap is switched on; launcher_multitap_on does that. This one asks
// whether the game takes more than two players and the pad type is either free or not fixed to 2,
// and it gates the analog setting.
bool launcher_multitap_active(const LauncherModel *model) {
    if (!launcher_is_psx_model(model) || model->player_count <= 2) return false;
    return model->host.pad_type_free || model->host.default_pad_type != 2;
}

bool launcher_multitap_analog_on(const LauncherModel *model) {
    return launcher_multitap_active(model) && model->settings.multitap_analog != 0;
}

void launcher_toggle_multitap_analog(LauncherModel *model) {
    if (launcher_multitap_active(model)) model->settings.multitap_analog = model->settings.multitap_analog ? 0 : 1;
}

void launcher_toggle_multitap(LauncherModel *model) {
    if (!launcher_is_psx_model(model) || model->player_count < 3) return;
    model->bindings.multitap = model->bindings.multitap ? 0 : 1;
    model->settings.multitap = model->bindings.multitap;
    // Switching off leaves two players, so a tab beyond them moves to the last one left: with tab
    // 4 open, visible is 2 and the tab becomes 1.
    int visible = model->bindings.multitap ? std::min(model->player_count, 8) : 2;
    if (model->player_tab >= visible) model->player_tab = visible - 1;
}

void launcher_set_player_tab(LauncherModel *model, int player) {
    if (!model) return;
    model->view = LAUNCHER_VIEW_CONTROLLER;
    model->player_tab = model_clampi(player, 0, 7);
}

// Tells the host once when the player enters the netplay views (3, 7, 8, 9) and once on the return
// to view 0. Other views in between send nothing: 3, 8, 5, 0 gives notice (1, 3) and then (0, 0).
// The flag changes before each call and remembers which notice is due next. A view outside 0..9 is
// ignored.
void launcher_set_view(LauncherModel *model, int view) {
    if (!model || view < 0 || view > 9) return;
    bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
    if (model->netplay_available && netplay_view && !model->view_notice_sent) {
        model->view_notice_sent = true;
        if (model->host.view_notice_fn) model->host.view_notice_fn(1, view);
    } else if (view == 0 && model->view_notice_sent) {
        model->view_notice_sent = false;
        if (model->host.view_notice_fn) model->host.view_notice_fn(0, 0);
    }
    // A connection asked for from the lobby browser is dropped when the
    // player leaves it.
    if (model->view == LAUNCHER_VIEW_NETPLAY && view != LAUNCHER_VIEW_NETPLAY) model->lobby.lobby_connect_requested = false;
    model->view = view;
}

// Switching the setting off takes effect at once. Switching it on only opens the question, and the
// setting changes in launcher_skip_confirm.
void launcher_skip_checkbox(LauncherModel *model) {
    if (!model) return;
    if (model->settings.skip_launcher)
        model->settings.skip_launcher = 0;
    else
        model->skip_confirm_open = true;
}

void launcher_skip_confirm(LauncherModel *model) {
    if (!model) return;
    model->settings.skip_launcher = 1;
    model->skip_confirm_open = false;
}

void launcher_skip_cancel(LauncherModel *model) {
    if (model) model->skip_confirm_open = false;
}

void launcher_restore_settings(LauncherModel *model) {
    if (!model || !model->has_host_settings_snapshot) return;
    // The question promises that the chosen content and the cards stay: the
    // BIOS, the disc of a set and both memory cards survive the restore.
    const LauncherSettings kept = model->settings;
    // Replaces every setting at once, so the fields to be kept must be copied out beforehand and
    // written back one by one. A new setting that should survive a restore needs its own line
    // below.
    model->settings = model->host_settings_snapshot;
    std::memcpy(model->settings.bios_path, kept.bios_path, sizeof(kept.bios_path));
    model->settings.bios_adopted = kept.bios_adopted;
    std::memcpy(model->settings.memcard_path, kept.memcard_path, sizeof(kept.memcard_path));
    std::memcpy(model->settings.memcard_enabled, kept.memcard_enabled, sizeof(kept.memcard_enabled));
    model->settings.disc_selected = kept.disc_selected;
    model->restore_confirm_open = false;
}

// Lists the labels an option can show by stepping a copy of the model until a label repeats, and
// returns how many were visited, at most 64. With launcher_toggle_vsync and launcher_vsync_label,
// starting at "Adaptive", it visits "Adaptive", "Off", "On", then meets "Off" again and returns 3.
int launcher_option_labels(LauncherModel *model, LauncherOptionAdvance advance, LauncherOptionLabel label,
                           LauncherOptionVisit visit, float *user) {
    if (!model || !advance || !label || !visit) return 0;
    // A scratch copy, so the real model never changes.
    static std::unique_ptr<LauncherModel> scratch;
    if (!scratch) scratch = std::make_unique<LauncherModel>();
    // A copy of the bytes: pointers in the scratch model lead to the same data as the real one, so
    // advance may change only values held in the record itself. The scratch is shared by all
    // calls, so the callbacks must not call this function again.
    std::memcpy(static_cast<void *>(scratch.get()), model, sizeof(LauncherModel));
    char seen[64][64];
    int n = 0;
    while (n < 64) {
        char cur[64];
        // The label is copied because it may point into the scratch model, which advance changes.
        // Only the first 63 bytes are kept, so two labels alike that far count as a repeat.
        launcher_copy_text(cur, sizeof(cur), label(scratch.get()));
        bool repeat = false;
        for (int i = 0; i < n; i++)
            if (std::strcmp(seen[i], cur) == 0) repeat = true;
        if (repeat) break;
        std::memcpy(seen[n], cur, sizeof(cur));
        visit(cur, user);
        n++;
        advance(scratch.get());
    }
    return n;
}
