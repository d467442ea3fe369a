// Binding operations of the launcher's pages for the other runtime kinds:
// which file each kind reads and writes, and the texts the pages show.
#include "input/launcher_kinds.h"

#include <cstdio>
#include <string>

#include "input/ini_edit.h"
#include "input/launcher_bindings.h"
#include "input/launcher_keys.h"
#include "input/launcher_model.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds.h"

namespace {

// A null model, or one without a runtime, counts as RUNTIME_GENERIC. That is why kinds_load_all
// can run with a null model: it ends in the default case, which loads the generic keys and never
// touches the model.
RuntimeKind kind_of(const LauncherBindingModel *m) {
    return m && m->runtime ? runtime_kind_of(m->runtime->platform_key) : RUNTIME_GENERIC;
}

// N is deduced from the destination array, so the size can't be passed wrongly, and a plain char
// pointer does not compile. Longer text is cut to N - 1 bytes and always ends in a NUL.
template <size_t N>
void set_kind_text(char (&out)[N], const std::string &text) {
    std::snprintf(out, N, "%s", text.c_str());
}

// The file a kind keeps its keys in: the host's binding path, else the
// kind's own name. The generic file is always keybinds.ini in the working
// directory.
std::string key_file(RuntimeKind k) {
    const char *fallback = k == RUNTIME_KIND_D ? "settings.ini" : k == RUNTIME_KIND_E ? "runtime_prefs.ini" : "keybinds.ini";
    // Only these three kinds follow launcher_binding_path. With that path set to "a.ini", kind D
    // uses "a.ini", while kind F still gets "keybinds.ini".
    if (k == RUNTIME_KIND_C || k == RUNTIME_KIND_D || k == RUNTIME_KIND_E)
        return launcher_binding_path.empty() ? fallback : launcher_binding_path;
    return "keybinds.ini";
}
std::string cfg_file() { return ini_sibling_path(launcher_binding_path.c_str(), "input.cfg"); }
std::string store_file() { return bindings_input_ini_path(); }

// Non-null only for kinds B and F, so the pad_binds calls below must stay inside branches for
// those two kinds.
const PadBindLayout *store_layout(RuntimeKind k) {
    return k == RUNTIME_KIND_B ? &pad_binds_kind_b_layout : k == RUNTIME_KIND_F ? &pad_binds_kind_f_layout : nullptr;
}

// Players each kind's setters accept.
int max_players(RuntimeKind k) {
    // Row limits for the tables as well as for the model: a player number accepted here is used as
    // index player - 1 in both.
    switch (k) {
    case RUNTIME_KIND_C: return GUN_PLAYERS;
    case RUNTIME_KIND_D: return QUAD_PLAYERS;
    case RUNTIME_KIND_E: return 1;
    default: return 8;
    }
}

// The gate for the per-player operations. Players count from 1 here and rows from 0, so player 1
// is players[0]. A null model, the PSX kind or a player beyond the kind's limit gives nullptr, and
// the callers then return without changing a table or a file. For kind E, player 2 is already
// refused.
LauncherPlayer *kind_player_of(LauncherBindingModel *m, int player) {
    if (!m || kind_of(m) == RUNTIME_PSX || player < 1 || player > max_players(kind_of(m))) return nullptr;
    return &m->players[player - 1];
}

// Takes one row from a fresh default table, so the other players' keys stay as they are. It
// changes only memory; the caller has to write the file afterwards.
void generic_reset_row(int row) {
    GenericKeyTable d;
    generic_keys_defaults(&d);
    for (int c = 0; c < GENERIC_CONTROLS; ++c) generic_keys.codes[row][c] = d.codes[row][c];
}

}  // namespace

// Fills the global key tables that kinds_refresh_player later turns into text, so it has to run
// before the first refresh. It does not refresh the players' rows itself.
void kinds_load_all(LauncherBindingModel *m) {
    RuntimeKind k = kind_of(m);
    switch (k) {
    case RUNTIME_PSX: return;
    case RUNTIME_KIND_B:
        cfg_inputs_load(cfg_file());
        pad_binds_reload(store_layout(k), store_file().c_str());
        break;
    case RUNTIME_KIND_C:
        // A host that keeps bindings itself passes the light-gun flags in
        // the model; the file is not read.
        if (m->host_managed_bindings) {
            gun_keys_defaults(&gun_keys);
            gun_keys.mouse_aim = m->lightgun_mouse ? 1 : 0;
            gun_keys.crosshair = m->lightgun_crosshair ? 1 : 0;
        } else {
            gun_keys_load(key_file(k));
            // The flags read from the file go back into the model, so both branches leave gun_keys
            // and the model in agreement.
            m->lightgun_mouse = gun_keys.mouse_aim;
            m->lightgun_crosshair = gun_keys.crosshair;
        }
        // Stops at the smaller of the two counts, so neither the key table nor the model's text
        // array is overrun. The camera texts belong to no player, and kinds_refresh_player leaves
        // them alone.
        for (int a = 0; a < GUN_CAMERA && a < LAUNCHER_CAMERA_KEYS; ++a)
            set_kind_text(m->camera[a], bindings_key_name(gun_keys.camera[a]));
        break;
    case RUNTIME_KIND_D: quad_binds_load(key_file(k)); break;
    case RUNTIME_KIND_E: prefs_keys_load(key_file(k)); break;
    default:
        generic_keys_load(key_file(k));
        // Kind F shares the generic keyboard table but keeps its gamepad sources in the separate
        // store, so it needs both loads.
        if (k == RUNTIME_KIND_F) pad_binds_reload(store_layout(k), store_file().c_str());
        break;
    }
}

// Rebuilds one player's texts from the tables. Column 0 holds the key, column 1 a second binding
// where the kind has one, and column 2 the gamepad source.
void kinds_refresh_player(LauncherBindingModel *m, int player) {
    LauncherPlayer *p = kind_player_of(m, player);
    if (!p) return;
    const RuntimeKind k = kind_of(m);
    const int row = player - 1;
    // Everything is cleared first because each kind fills only some columns and controls. Without
    // this, texts of another kind or of an earlier binding would stay visible.
    for (auto &control : p->binds)
        for (auto &text : control) text[0] = '\0';
    switch (k) {
    case RUNTIME_KIND_B:
        for (int c = 0; c < CFG_INPUTS; ++c) {
            // The key comes from b[0] whatever the player number, so all players of this kind show
            // the same keys. Only the gamepad column depends on the player, through the identity
            // of the pad.
            set_kind_text(p->binds[c][0], cfg_binding_display(cfg_inputs.b[0][c][0]));
            char text[LAUNCHER_TEXT];
            pad_binds_source_text(store_layout(k), store_file().c_str(), p->identity, c, text, sizeof text);
            set_kind_text(p->binds[c][2], text);
        }
        break;
    case RUNTIME_KIND_C:
        for (int c = 0; c < GUN_CONTROLS; ++c) set_kind_text(p->binds[c][0], bindings_key_name(gun_keys.players[row][c]));
        break;
    case RUNTIME_KIND_D:
        for (int c = 0; c < QUAD_CONTROLS; ++c) {
            set_kind_text(p->binds[c][0], bindings_key_name(quad_binds.keys[row][c]));
            set_kind_text(p->binds[c][2], quad_source_text(quad_binds.pads[row][c]));
        }
        break;
    case RUNTIME_KIND_E:
        for (int c = 0; c < PREFS_CONTROLS; ++c)
            for (int s = 0; s < 2; ++s) set_kind_text(p->binds[c][s], bindings_key_name(prefs_keys.codes[c][s]));
        break;
    default: {
        const int page_controls = k == RUNTIME_KIND_F ? 10 : 12;
        for (int c = 0; c < page_controls; ++c)
            set_kind_text(p->binds[c][0], bindings_key_name(generic_keys.codes[row][generic_control_of_page(k, c)]));
        if (k == RUNTIME_KIND_A) {
            // The gamepad map is read from the file on each refresh, not kept in a global table.
            // Its slots have their own order, so gamepad_map_slot_of_page translates each page
            // position.
            std::string slots[GAMEPAD_MAP_SLOTS];
            gamepad_map_read(launcher_config_path, player, slots);
            for (int c = 0; c < 12; ++c) set_kind_text(p->binds[c][2], gamepad_map_display(slots[gamepad_map_slot_of_page(c)]));
        } else if (k == RUNTIME_KIND_F && player == 1) {
            // Two gamepad sources per control: the first in the gamepad
            // column, the alternate in the second column (one key per control).
            for (int c = 0; c < page_controls; ++c) {
                char text[LAUNCHER_TEXT];
                pad_binds_source_text(store_layout(k), store_file().c_str(), p->identity, c, text, sizeof text);
                set_kind_text(p->binds[c][2], text);
                // Entries 0 to 9 are the first sources and 10 to 19 the alternates: control 3
                // shows entry 3 in the gamepad column and entry 13 in the second.
                pad_binds_source_text(store_layout(k), store_file().c_str(), p->identity, c + 10, text, sizeof text);
                set_kind_text(p->binds[c][1], text);
            }
        }
        break;
    }
    }
}

// Stores a key, writes the kind's file and then refreshes the player, so the page shows what the
// table now holds. Code 0 means unbound. A control outside the checked range returns before
// anything is written.
void kinds_set_key(LauncherBindingModel *m, int player, int control, int code) {
    if (!kind_player_of(m, player) || control < 0) return;
    const RuntimeKind k = kind_of(m);
    switch (k) {
    case RUNTIME_KIND_B:
        if (control >= CFG_INPUTS) return;
        // Code 0 gets its own binding type and is not stored as key number 0. The row is b[0] for
        // every player, so a key set for player 3 is also the key of player 1.
        cfg_inputs.b[0][control][0] = code ? CfgBinding{CFG_KEY, code} : CfgBinding{CFG_UNBOUND_WRITTEN, 0};
        cfg_inputs_write(cfg_file());
        break;
    case RUNTIME_KIND_C: gun_keys_set_player(key_file(k), player, control, code); break;
    case RUNTIME_KIND_D:
        if (control >= QUAD_CONTROLS) return;
        quad_binds.keys[player - 1][control] = code;
        quad_binds_write_player(key_file(k), player);
        break;
    case RUNTIME_KIND_E: prefs_keys_set(key_file(k), control, 0, code); break;
    default: {
        // Page positions are not table columns. A negative result means the page control has no
        // generic key, so nothing is stored or written.
        int c = generic_control_of_page(k, control);
        if (c < 0) return;
        generic_keys.codes[player - 1][c] = code;
        generic_keys_write(key_file(k));
        break;
    }
    }
    kinds_refresh_player(m, player);
}

// Type 1 is a button and type 2 an axis whose direction is given by sign; for kinds B and D any
// other type unbinds the control. As in kinds_set_key, the change is written first and the texts
// are rebuilt afterwards.
void kinds_set_pad(LauncherBindingModel *m, int player, int control, int slot, int type, int index, int sign) {
    LauncherPlayer *p = kind_player_of(m, player);
    if (!p || control < 0) return;
    const RuntimeKind k = kind_of(m);
    switch (k) {
    case RUNTIME_KIND_A:
        if (slot == 0) gamepad_map_bind(launcher_config_path, player, control, type, index, sign);
        break;
    case RUNTIME_KIND_B:
        if (slot != 0 || control >= CFG_INPUTS) return;
        // The entry for this pad needs an identity as its key, but the shared b[1] row below is
        // updated with or without one. Type 2, index 3, sign -1 becomes CFG_AXIS_MINUS with index
        // 3.
        if (p->identity[0]) pad_binds_bind(store_layout(k), store_file().c_str(), p->identity, control, type, index, sign);
        cfg_inputs.b[1][control][0] = type == 1   ? CfgBinding{CFG_BUTTON, index}
                                      : type == 2 ? CfgBinding{sign < 0 ? CFG_AXIS_MINUS : CFG_AXIS_PLUS, index}
                                                  : CfgBinding{CFG_UNBOUND_WRITTEN, 0};
        cfg_inputs_write(cfg_file());
        break;
    case RUNTIME_KIND_D:
        if (slot != 0 || control >= QUAD_CONTROLS) return;
        // The sign is reduced to -1 or 1, and a sign of 0 counts as positive. Buttons and unbound
        // sources carry 1.
        quad_binds.pads[player - 1][control] = type == 1   ? QuadSource{1, index, 1}
                                               : type == 2 ? QuadSource{2, index, sign < 0 ? -1 : 1}
                                                           : QuadSource{0, 0, 1};
        quad_binds_write_player(key_file(k), player);
        break;
    case RUNTIME_KIND_F:
        // Slot picks the first source or the alternate, using the same offset as the refresh:
        // control 4 in slot 1 is entry 14. The limits keep a control from running into the other
        // group of ten.
        if (player != 1 || control >= 10 || slot < 0 || slot > 1 || !p->identity[0]) return;
        pad_binds_bind(store_layout(k), store_file().c_str(), p->identity, control + 10 * slot, type, index, sign);
        break;
    default: return;  // kinds C and E bind no gamepad sources
    }
    kinds_refresh_player(m, player);
}

void kinds_reset_player(LauncherBindingModel *m, int player) {
    LauncherPlayer *p = kind_player_of(m, player);
    if (!p) return;
    const RuntimeKind k = kind_of(m);
    switch (k) {
    case RUNTIME_KIND_B:
        // The player's current device decides which half is reset: b[1] for a gamepad, b[0]
        // otherwise. The other half keeps its bindings, and both go into the same file.
        if (p->device_kind == LAUNCHER_DEVICE_GAMEPAD) {
            if (p->identity[0]) pad_binds_reset_entry(store_layout(k), store_file().c_str(), p->identity);
            CfgInputTable d;
            cfg_inputs_defaults(&d);
            for (int c = 0; c < CFG_INPUTS; ++c) cfg_inputs.b[1][c][0] = d.b[1][c][0], cfg_inputs.b[1][c][1] = d.b[1][c][1];
        } else {
            CfgInputTable d;
            cfg_inputs_defaults(&d);
            for (int c = 0; c < CFG_INPUTS; ++c) cfg_inputs.b[0][c][0] = d.b[0][c][0], cfg_inputs.b[0][c][1] = d.b[0][c][1];
        }
        cfg_inputs_write(cfg_file());
        break;
    case RUNTIME_KIND_C: gun_keys_reset_player(key_file(k), player); break;
    case RUNTIME_KIND_D: {
        QuadTable d;
        quad_binds_defaults(&d);
        for (int c = 0; c < QUAD_CONTROLS; ++c) {
            quad_binds.keys[player - 1][c] = d.keys[player - 1][c];
            quad_binds.pads[player - 1][c] = d.pads[player - 1][c];
        }
        quad_binds_write_player(key_file(k), player);
        break;
    }
    case RUNTIME_KIND_E:
        // Replaces the whole table, which is right for one player because this kind accepts no
        // other.
        prefs_keys_defaults(&prefs_keys);
        prefs_keys_write(key_file(k));
        break;
    case RUNTIME_KIND_F:
        if (p->identity[0]) pad_binds_reset_entry(store_layout(k), store_file().c_str(), p->identity);
        break;
    default: {
        generic_reset_row(player - 1);
        generic_keys_write(key_file(k));
        if (k == RUNTIME_KIND_A) {
            std::string slots[GAMEPAD_MAP_SLOTS];
            for (int i = 0; i < GAMEPAD_MAP_SLOTS; ++i) slots[i] = gamepad_map_defaults[i];
            gamepad_map_write(launcher_config_path, player, slots);
        }
        break;
    }
    }
    kinds_refresh_player(m, player);
}

// Takes an index from 0, unlike the neighbouring functions that take a player from 1, hence the
// index + 1 in the calls. The device and identity must already be set on the player.
void kinds_gamepad_selected(LauncherBindingModel *m, int index) {
    if (kind_of(m) != RUNTIME_KIND_A || index < 0 || index > 7) return;
    LauncherPlayer &p = m->players[index];
    if (p.device_kind != LAUNCHER_DEVICE_GAMEPAD || !p.identity[0]) return;
    std::string name;
    gamepad_profile_apply(launcher_config_path, index + 1, p.identity, &p.deadzone, &name);
    // A profile without a name leaves the name the player already shows.
    if (!name.empty()) set_kind_text(p.name, name);
    kinds_refresh_player(m, index + 1);
}

namespace {

// Another gamepad player (of those in the game) holds this connected pad.
bool held_by_other(const LauncherBindingModel *m, int self, int players, int joystick_id) {
    for (int i = 0; i < players; ++i)
        if (i != self && m->players[i].device_kind == LAUNCHER_DEVICE_GAMEPAD && m->players[i].joystick_id == joystick_id)
            return true;
    return false;
}

const LauncherGamepad *by_id(const LauncherGamepad *list, int count, int joystick_id) {
    // Joystick id 0 means no pad, so it never matches an entry, and a null list gives nullptr too.
    for (int k = 0; joystick_id && list && k < count; ++k)
        if (list[k].joystick_id == joystick_id) return &list[k];
    return nullptr;
}

// The display name: the profile's "Name", else the connected pad's own.
void settle_name(LauncherBindingModel *m, int i, const LauncherGamepad *pad) {
    // If the profile has no name and the pad is missing, unnamed or called just "Gamepad", the
    // current name stays.
    LauncherPlayer &p = m->players[i];
    GamepadProfile prof;
    if (gamepad_profile_read(launcher_config_path, p.identity, &prof) && !prof.name.empty()) set_kind_text(p.name, prof.name);
    else if (pad && pad->name[0] && std::string(pad->name) != "Gamepad") set_kind_text(p.name, pad->name);
}

}  // namespace

// Matches kind A's gamepad players to the connected pads. Players are handled in order and each
// assignment is stored at once, so the next player's held_by_other check already sees it: with two
// new players and pads 5 and 6, the first gets 5 and the second 6.
void kinds_sync_gamepads(LauncherBindingModel *m, const LauncherGamepad *list, int count) {
    if (kind_of(m) != RUNTIME_KIND_A) return;
    // A null list means no pads are connected. Players then lose their joystick id but keep their
    // identity, by which a returning pad is found again.
    if (!list) count = 0;
    const int players = launcher_player_count(m);
    for (int i = 0; i < players; ++i) {
        LauncherPlayer &p = m->players[i];
        if (p.device_kind != LAUNCHER_DEVICE_GAMEPAD) continue;
        if (!p.identity[0]) {
            // The first connected pad nobody holds, then its profile.
            for (int k = 0; k < count; ++k) {
                if (!list[k].identity[0] || held_by_other(m, i, players, list[k].joystick_id)) continue;
                launcher_set_player_device(m, i, LAUNCHER_DEVICE_GAMEPAD, list[k].joystick_id, list[k].name,
                                           list[k].identity);
                kinds_gamepad_selected(m, i);  // the profile's list, deadzone and name
                break;
            }
            continue;
        }
        const LauncherGamepad *now = by_id(list, count, p.joystick_id);
        // The identity is compared as well as the id, so a different pad that now has the old id
        // is not taken for the same one.
        if (now && p.identity == std::string(now->identity)) continue;  // still there: nothing to do
        // Gone (or never seen): a connected pad with the same identity that
        // nobody else holds takes its place; identical pads share one.
        const LauncherGamepad *pick = nullptr;
        for (int k = 0; k < count && !pick; ++k)
            if (p.identity == std::string(list[k].identity) && !held_by_other(m, i, players, list[k].joystick_id))
                pick = &list[k];
        const int id = pick ? pick->joystick_id : 0;
        // Also covers a pad that is still missing: both ids are 0 and nothing changes.
        if (id == p.joystick_id) continue;
        p.joystick_id = id;
        // assigned_id is the joystick id plus one, with 0 for none. A pad with id 4 that is
        // unplugged goes to 0 and 0; when it comes back as id 7, the player gets 7 and 8.
        p.assigned_id = id ? id + 1 : 0;
        settle_name(m, i, pick);
    }
}

void kinds_save_gamepad_profile(LauncherBindingModel *m, int player) {
    LauncherPlayer *p = kind_player_of(m, player);
    if (!p || !p->identity[0]) return;
    const RuntimeKind k = kind_of(m);
    if (k == RUNTIME_KIND_A) {
        gamepad_profile_save(launcher_config_path, player, p->identity, p->name, p->deadzone);
    } else if (k == RUNTIME_KIND_B) {
        std::string path = store_file();
        // The custom-name flag is read before the save and handed back to it, so saving the
        // deadzone does not change whether the name counts as custom.
        int custom = pad_binds_name_custom(store_layout(k), path.c_str(), p->identity);
        // Limited to 0..100 for the store: -5 is saved as 0 and 130 as 100. The model's own value
        // is not altered.
        int dz = p->deadzone < 0 ? 0 : p->deadzone > 100 ? 100 : p->deadzone;
        pad_binds_save_profile(store_layout(k), path.c_str(), p->identity,
                               p->name[0] ? p->name : bindings_fallback_name(p->identity).c_str(), custom, dz);
    }
}

void kinds_rename_gamepad(LauncherBindingModel *m, int player, const char *name) {
    LauncherPlayer *p = kind_player_of(m, player);
    if (!p || !p->identity[0] || !name || !*name) return;
    const RuntimeKind k = kind_of(m);
    if (k == RUNTIME_KIND_A) gamepad_profile_rename(launcher_config_path, p->identity, name);
    else if (k == RUNTIME_KIND_B) pad_binds_rename(store_layout(k), store_file().c_str(), p->identity, name);
    else return;
    // Only the shown name is cut to 63 bytes; the profile functions above receive the full name.
    set_kind_text(p->name, std::string(name).substr(0, 63));
}

void kinds_forget_gamepad(LauncherBindingModel *m, int player) {
    LauncherPlayer *p = kind_player_of(m, player);
    if (!p || !p->identity[0]) return;
    const RuntimeKind k = kind_of(m);
    // A copy, because the loop below changes the device of players, this one included, and must go
    // on comparing with the original identity.
    std::string id = p->identity;
    if (k == RUNTIME_KIND_A) gamepad_profile_forget(launcher_config_path, id);
    else if (k == RUNTIME_KIND_B) pad_binds_forget(store_layout(k), store_file().c_str(), id.c_str());
    else return;
    // Every gamepad player with this identity goes back to the keyboard, not only the one the call
    // was made for.
    for (int i = 0; i < LAUNCHER_PLAYERS; ++i)
        if (m->players[i].device_kind == LAUNCHER_DEVICE_GAMEPAD && id == m->players[i].identity)
            launcher_set_player_device(m, i, LAUNCHER_DEVICE_KEYBOARD, 0, nullptr, nullptr);
    for (int i = 1; i <= LAUNCHER_PLAYERS; ++i) kinds_refresh_player(m, i);
}

void bindings_set_camera_key(LauncherBindingModel *m, int action, int code) {
    if (kind_of(m) != RUNTIME_KIND_C || action < 0 || action >= GUN_CAMERA) return;
    gun_keys_set_camera(key_file(RUNTIME_KIND_C), action, code);
    // The text is set here directly because no player refresh covers the camera keys.
    set_kind_text(m->camera[action], bindings_key_name(code));
}

void bindings_reset_camera_keys(LauncherBindingModel *m) {
    if (kind_of(m) != RUNTIME_KIND_C) return;
    // Has to come before the loop, which takes its texts from gun_keys.camera.
    gun_keys_reset_camera(key_file(RUNTIME_KIND_C));
    for (int a = 0; a < GUN_CAMERA; ++a) set_kind_text(m->camera[a], bindings_key_name(gun_keys.camera[a]));
}

void bindings_set_lightgun(LauncherBindingModel *m, bool mouse_aim, bool crosshair) {
    if (kind_of(m) != RUNTIME_KIND_C) return;
    m->lightgun_mouse = mouse_aim ? 1 : 0;
    m->lightgun_crosshair = crosshair ? 1 : 0;
    // With host-managed bindings the flags stay in the model only, and kinds_load_all takes them
    // from there the next time.
    if (!m->host_managed_bindings) gun_keys_set_lightgun(key_file(RUNTIME_KIND_C), mouse_aim, crosshair);
}
