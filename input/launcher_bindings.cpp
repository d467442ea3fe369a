// Binding operations of the launcher's controller, hotkey and shortcut
// pages over keybinds.ini, input.ini and config.ini.
#include "input/launcher_bindings.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "input/ini_edit.h"
#include "input/launcher_keys.h"
#include "input/launcher_kinds.h"
#include "input/pad_binds.h"
#include "input/runtime_kinds.h"

namespace {

// Carries each edit of the launcher's binding pages to the store behind it and then rebuilds the
// texts in the model from that store. On a "psx" model, keys live in the launcher_keys tables and
// pad sources in the input.ini beside the keybinding file; for other models most operations hand
// over to the kinds_ functions. bindings_load_all sets the two global paths that the rest relies
// on, so it has to run first. Numbers called `player` count from 1, while the model's array and
// the key tables count from 0.
const PadBindLayout *const layout = &pad_binds_ps1_layout;

// "Gamepad" counts as a placeholder, not a name, so callers go on to the stored name or to
// bindings_fallback_name.
bool usable(const char *name) { return name && *name && std::strcmp(name, "Gamepad") != 0; }

// N is taken from the destination array, so a longer text is cut to fit: a 64-byte field keeps 63
// bytes and the terminator. Going through "%s" keeps a percent sign in a controller's name from
// being read as a format.
template <size_t N>
void set_binding_text(char (&out)[N], const std::string &text) {
    std::snprintf(out, N, "%s", text.c_str());
}

// The model's player for a 1-based number on a "psx" model, else null.
LauncherPlayer *player_of(LauncherBindingModel *m, int player) {
    // Null also for a model of another kind. The public functions rely on this: after handing such
    // a model to kinds_, they stop at the null and leave the PS1 stores alone.
    if (!launcher_is_psx(m) || player < 1 || player > LAUNCHER_PLAYERS) return nullptr;
    return &m->players[player - 1];
}

bool is_pad_player(const LauncherPlayer &p) { return p.device_kind == LAUNCHER_DEVICE_GAMEPAD; }

// Worked out anew on each call, so it follows launcher_binding_path when bindings_load_all changes
// it.
std::string ini_path() { return bindings_input_ini_path(); }

std::string stored_name(const char *identity) {
    char name[64];
    pad_binds_name(layout, ini_path().c_str(), identity, name, sizeof name);
    return name;
}

// Another gamepad player (not `self`) holds this identity.
bool identity_taken(const LauncherBindingModel *m, int self, const char *identity, int below = LAUNCHER_PLAYERS) {
    // `below` limits the search to players 0..below-1. bindings_persist_gamepads passes its own
    // index, so a pad held by a later player still counts as free there; bindings_sync_gamepads
    // uses the default and looks at every slot.
    for (int i = 0; i < below; ++i)
        if (i != self && is_pad_player(m->players[i]) && std::strcmp(m->players[i].identity, identity) == 0)
            return true;
    return false;
}

const LauncherGamepad *connected(const LauncherGamepad *list, int count, const char *identity) {
    // An empty identity matches nothing, so a player without one is not tied to a pad that reports
    // none. The result points into the caller's list and is valid no longer than that list.
    for (int i = 0; list && i < count; ++i)
        if (identity[0] && strcasecmp(list[i].identity, identity) == 0) return &list[i];
    return nullptr;
}

// Fills columns 0 and 1, the primary and secondary key. launcher_keys_get gives 0 for a player
// beyond LAUNCHER_KEY_PLAYERS, so such a player shows "(unbound)" throughout.
void rebuild_key_texts(LauncherBindingModel *m, int index) {
    LauncherPlayer &p = m->players[index];
    for (int c = 0; c < LAUNCHER_CONTROLS; ++c)
        for (int slot = 0; slot < 2; ++slot)
            set_binding_text(p.binds[c][slot], bindings_key_name(launcher_keys_get(launcher_binding_path, index, c, slot)));
}

// Column 2 is the pad source, which hangs on the controller's identity and not on the player
// number: two players with the same identity show the same sources.
void rebuild_pad_text(LauncherBindingModel *m, int index, int control) {
    char text[LAUNCHER_TEXT];
    pad_binds_source_text(layout, ini_path().c_str(), m->players[index].identity, control, text, sizeof text);
    set_binding_text(m->players[index].binds[control][2], text);
}

}  // namespace

// Codes 1..511 are SDL scancodes and 513..517 mouse buttons, so 514 gives "Mouse2". 512, negative
// codes, codes above 517 and scancodes without a name all read "(unbound)". This is display text;
// the file uses launcher_key_file_name, which writes "None".
std::string bindings_key_name(int code) {
    if (code == 0) return "(unbound)";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char *n = code > 0 && code < 512 ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return n && *n ? n : "(unbound)";
}

std::string bindings_fallback_name(const char *identity) {
    if (!identity || !*identity) return "Controller";
    size_t len = std::strlen(identity);
    // An identity of exactly 8 characters already takes the ellipsis form; one of 7 is shown
    // whole. "0123456789abcdef" ends as "89abcdef".
    if (len < 8) return std::string("Controller ") + identity;
    return std::string("Controller \xE2\x80\xA6") + (identity + len - 8);
}

std::string bindings_input_ini_path() { return ini_sibling_path(launcher_binding_path.c_str(), "input.ini"); }

void bindings_load_all(LauncherBindingModel *m, const char *config_path, const char *binding_path) {
    if (!m) return;
    // Both paths are set before anything is loaded, because the key, pad and hotkey loaders below
    // read them.
    launcher_config_path = config_path && *config_path ? config_path : "config.ini";
    const RuntimeKind kind = runtime_kind_of(m->runtime ? m->runtime->platform_key : nullptr);
    // The runtime kind only chooses the fallback name; a non-empty binding_path wins for every
    // kind.
    const char *default_binding = kind == RUNTIME_KIND_D   ? "settings.ini"
                                  : kind == RUNTIME_KIND_E ? "runtime_prefs.ini"
                                                           : "keybinds.ini";
    launcher_binding_path = binding_path && *binding_path ? binding_path : default_binding;
    kinds_load_all(m);
    if (launcher_is_psx(m)) {
        // launcher_keys_load returns at once while its tables count as loaded, so without this a
        // second call with another path would keep the first file's keys.
        launcher_keys_forget();
        launcher_keys_load(launcher_binding_path);
        pad_binds_reload(layout, ini_path().c_str());
        for (LauncherPlayer &p : m->players) {
            // Only pad players that have an identity but no usable name get one here; a name
            // already in the model stays.
            if (!is_pad_player(p) || !p.identity[0] || usable(p.name)) continue;
            std::string n = stored_name(p.identity);
            set_binding_text(p.name, usable(n.c_str()) ? n : bindings_fallback_name(p.identity));
        }
    }
    // Comes after the stores are loaded, since the texts are built from them. It runs for the
    // other kinds too, where each call goes on to kinds_refresh_player.
    for (int player = 1; player <= LAUNCHER_PLAYERS; ++player) bindings_refresh_player(m, player);
    hotkeys_load(m);
}

void input_bindings_refresh_players(LauncherBindingModel *m) {
    for (int player = 1; player <= LAUNCHER_PLAYERS; ++player) bindings_refresh_player(m, player);
}

void bindings_refresh_player(LauncherBindingModel *m, int player) {
    if (m && !launcher_is_psx(m)) kinds_refresh_player(m, player);
    if (!player_of(m, player)) return;
    rebuild_key_texts(m, player - 1);
    for (int c = 0; c < LAUNCHER_CONTROLS; ++c) rebuild_pad_text(m, player - 1, c);
}

// Unlike its neighbours this takes a 0-based index, clamped to 0..7, and so passes index + 1 to
// the refresh. The stored name replaces the model's only when it is usable, while the dead zone is
// always taken from the store.
void bindings_gamepad_selected(LauncherBindingModel *m, int index) {
    if (m && !launcher_is_psx(m)) kinds_gamepad_selected(m, index);
    if (!launcher_is_psx(m)) return;
    index = index < 0 ? 0 : index > 7 ? 7 : index;
    LauncherPlayer &p = m->players[index];
    if (!is_pad_player(p) || !p.identity[0]) return;
    std::string n = stored_name(p.identity);
    if (usable(n.c_str())) set_binding_text(p.name, n);
    p.deadzone = pad_binds_deadzone(layout, ini_path().c_str(), p.identity);
    bindings_refresh_player(m, index + 1);
}

void bindings_forget_gamepad(LauncherBindingModel *m, int player) {
    if (m && !launcher_is_psx(m)) kinds_forget_gamepad(m, player);
    LauncherPlayer *p = player_of(m, player);
    if (!p || !p->identity[0]) return;
    // A copy, because the loop below may reset the very player whose identity p points to.
    std::string id = p->identity;
    pad_binds_forget(layout, ini_path().c_str(), id.c_str());
    // Every player holding this controller goes back to the keyboard, not only the one asked for,
    // which is why all players are refreshed afterwards.
    for (int i = 0; i < LAUNCHER_PLAYERS; ++i)
        if (is_pad_player(m->players[i]) && id == m->players[i].identity)
            launcher_set_player_device(m, i, LAUNCHER_DEVICE_KEYBOARD, 0, nullptr, nullptr);
    input_bindings_refresh_players(m);
}

void bindings_rename_gamepad(LauncherBindingModel *m, int player, const char *name) {
    if (m && !launcher_is_psx(m)) kinds_rename_gamepad(m, player, name);
    LauncherPlayer *p = player_of(m, player);
    if (!p || !p->identity[0] || !name || !*name) return;
    pad_binds_rename(layout, ini_path().c_str(), p->identity, name);
    // The store is given the whole name; the model keeps its first 63 bytes.
    set_binding_text(p->name, std::string(name).substr(0, 63));
}

// Changes the model's names only and writes no profile. The stored name comes first, then the
// fallback built from the identity.
void bindings_fill_gamepad_names(LauncherBindingModel *m) {
    if (!launcher_is_psx(m)) return;
    for (LauncherPlayer &p : m->players) {
        if (!is_pad_player(p) || !p.identity[0] || usable(p.name)) continue;
        std::string n = stored_name(p.identity);
        set_binding_text(p.name, usable(n.c_str()) ? n : bindings_fallback_name(p.identity));
    }
}

void bindings_save_gamepad_profile(LauncherBindingModel *m, int player) {
    if (m && !launcher_is_psx(m)) kinds_save_gamepad_profile(m, player);
    LauncherPlayer *p = player_of(m, player);
    if (!p || !is_pad_player(*p) || !p->identity[0]) return;
    std::string name = usable(p->name) ? std::string(p->name) : bindings_fallback_name(p->identity);
    // Read back and handed on unchanged, so that saving the profile does not turn a reported name
    // into a custom one or the reverse.
    int custom = pad_binds_name_custom(layout, ini_path().c_str(), p->identity);
    // Held to 0..100: 130 is saved as 100 and -5 as 0. The model's own value is not altered.
    int dz = p->deadzone < 0 ? 0 : p->deadzone > 100 ? 100 : p->deadzone;
    pad_binds_save_profile(layout, ini_path().c_str(), p->identity, name.c_str(), custom, dz);
    set_binding_text(p->name, name);
    bindings_refresh_player(m, player);
}

void bindings_save_keyboard(LauncherBindingModel *m, int player) {
    if (!player_of(m, player)) return;
    // Writes the tables of all players, since the file is always produced whole; only this
    // player's texts are rebuilt.
    launcher_keys_save(launcher_binding_path);
    bindings_refresh_player(m, player);
}

void bindings_reset_player(LauncherBindingModel *m, int player) {
    if (m && !launcher_is_psx(m)) kinds_reset_player(m, player);
    LauncherPlayer *p = player_of(m, player);
    if (!p) return;
    // The identity decides what is reset, not the device kind: with one, the controller's entry is
    // reset and the keys stay; without one, the player's keys are.
    if (!p->identity[0]) {
        if (player <= LAUNCHER_KEY_PLAYERS) launcher_keys_reset_player(launcher_binding_path, player - 1);
    } else {
        pad_binds_reset_entry(layout, ini_path().c_str(), p->identity);
    }
    bindings_refresh_player(m, player);
}

void bindings_set_key(LauncherBindingModel *m, int player, int control, int slot, int code) {
    if (!player_of(m, player) || control < 0 || control >= LAUNCHER_CONTROLS) return;
    launcher_keys_set(launcher_binding_path, player - 1, control, slot, code);
    // All key texts of the player are rebuilt because launcher_keys_set may also clear the
    // control's other slot when it held the same code.
    rebuild_key_texts(m, player - 1);
}

void bindings_set_key_any_kind(LauncherBindingModel *m, int player, int control, int code) {
    // Slot 0 is the primary key; the secondary stays unless it held the same code.
    if (launcher_is_psx(m)) bindings_set_key(m, player, control, 0, code);
    else if (m) kinds_set_key(m, player, control, code);
}

void bindings_set_pad_slot(LauncherBindingModel *m, int player, int control, int slot, int type, int index, int sign) {
    // A PS1 control has one pad source, so other slots are ignored here; the other kinds receive
    // the slot number.
    if (launcher_is_psx(m) && slot == 0) bindings_set_pad(m, player, control, type, index, sign);
    else if (m && !launcher_is_psx(m)) kinds_set_pad(m, player, control, slot, type, index, sign);
}

void bindings_set_pad(LauncherBindingModel *m, int player, int control, int type, int index, int sign) {
    if (m && !launcher_is_psx(m)) kinds_set_pad(m, player, control, 0, type, index, sign);
    LauncherPlayer *p = player_of(m, player);
    // Pad bindings are stored by identity, so a player without one has no entry to write to.
    if (!p || control < 0 || control >= LAUNCHER_CONTROLS || !p->identity[0]) return;
    std::string path = ini_path();
    pad_binds_bind(layout, path.c_str(), p->identity, control, type, index, sign);
    pad_binds_touch(layout, path.c_str(), p->identity, p->name, -1);
    rebuild_pad_text(m, player - 1, control);
}

int bindings_remembered_gamepad_count(LauncherBindingModel *m) {
    return launcher_is_psx(m) ? pad_binds_count(layout, ini_path().c_str()) : 0;
}

int bindings_remembered_gamepad(LauncherBindingModel *m, int index, char identity[40], char name[64]) {
    if (!launcher_is_psx(m)) return 0;
    // The sizes are written out because array parameters are pointers here, and sizeof would give
    // the size of a pointer.
    return pad_binds_entry_at(layout, ini_path().c_str(), index, identity, 40, name, 64);
}

int bindings_gamepad_name_custom(LauncherBindingModel *m, const char *identity) {
    if (!launcher_is_psx(m) || !identity || !*identity) return 0;
    return pad_binds_name_custom(layout, ini_path().c_str(), identity);
}

void bindings_sync_gamepads(LauncherBindingModel *m, const LauncherGamepad *list, int count) {
    if (!m) return;
    if (!launcher_is_psx(m)) {
        kinds_sync_gamepads(m, list, count);
        return;
    }
    std::string path = ini_path();
    // Covers only the players the model counts as present, whereas bindings_persist_gamepads goes
    // through all slots.
    int players = launcher_player_count(m);
    for (int i = 0; i < players; ++i) {
        LauncherPlayer &p = m->players[i];
        if (!is_pad_player(p)) continue;
        if (!p.identity[0]) {
            if (count > 0 && list) {
                // Falls back to the first pad when every one is taken. With pads A and B, player 1
                // on A and player 2 on B, player 3 is given A as well.
                int pick = 0;
                for (int k = 0; k < count; ++k)
                    if (list[k].identity[0] && !identity_taken(m, i, list[k].identity)) {
                        pick = k;
                        break;
                    }
                launcher_set_player_device(m, i, LAUNCHER_DEVICE_GAMEPAD, list[pick].joystick_id, list[pick].name,
                                           list[pick].identity);
            } else {
                char id[40], name[64];
                // Nothing is connected, so the first remembered controller that no other player
                // holds is taken, with joystick id 0. If there is none, the identity stays empty
                // and the player is skipped below.
                for (int k = 0; pad_binds_entry_at(layout, path.c_str(), k, id, sizeof id, name, sizeof name); ++k) {
                    if (identity_taken(m, i, id)) continue;
                    std::string stored = stored_name(id);
                    std::string use = usable(stored.c_str()) ? stored : bindings_fallback_name(id);
                    launcher_set_player_device(m, i, LAUNCHER_DEVICE_GAMEPAD, 0, use.c_str(), id);
                    break;
                }
            }
            if (!p.identity[0]) continue;
        }
        const LauncherGamepad *c = connected(list, count, p.identity);
        bool custom = pad_binds_name_custom(layout, path.c_str(), p.identity) != 0;
        if (!c) {
            // The identity stays while the pad is away, so the same player gets it back when it is
            // connected again; only the joystick id is dropped.
            p.joystick_id = 0;
            std::string stored = stored_name(p.identity);
            if (usable(stored.c_str())) set_binding_text(p.name, stored);
            else if (!usable(p.name)) set_binding_text(p.name, bindings_fallback_name(p.identity));
            continue;
        }
        p.joystick_id = c->joystick_id;
        // A custom name beats the one the device reports.
        if (custom) {
            std::string stored = stored_name(p.identity);
            if (!stored.empty()) set_binding_text(p.name, stored);
        } else if (usable(c->name)) {
            // The store is touched only when the reported name differs, so a repeated sync with
            // the same pads does not write the name again.
            if (std::strcmp(c->name, p.name) != 0) {
                set_binding_text(p.name, c->name);
                pad_binds_touch(layout, path.c_str(), p.identity, c->name, -1);
            }
        }
    }
}

void bindings_persist_gamepads(LauncherBindingModel *m, const LauncherGamepad *list, int count) {
    if (!launcher_is_psx(m)) return;
    std::string path = ini_path();
    for (int i = 0; i < LAUNCHER_PLAYERS; ++i) {
        LauncherPlayer &p = m->players[i];
        if (!is_pad_player(p)) continue;
        if (!p.identity[0] && count > 0 && list) {
            int pick = 0;
            // Only earlier players block a pad here. If player 2 holds A and player 1 has no
            // identity, player 1 is given A, where bindings_sync_gamepads would pick a free B.
            for (int k = 0; k < count; ++k)
                if (!identity_taken(m, i, list[k].identity, i)) {
                    pick = k;
                    break;
                }
            launcher_set_player_device(m, i, LAUNCHER_DEVICE_GAMEPAD, list[pick].joystick_id, list[pick].name,
                                       list[pick].identity);
        }
        if (!p.identity[0]) continue;
        int custom = pad_binds_name_custom(layout, path.c_str(), p.identity);
        std::string name;
        // Order of preference: a custom name is kept from the store; otherwise the connected
        // device's name, then the model's, then the fallback.
        if (custom) {
            name = stored_name(p.identity);
            if (name.empty()) name = bindings_fallback_name(p.identity);
        } else {
            name = usable(p.name) ? std::string(p.name) : bindings_fallback_name(p.identity);
            const LauncherGamepad *c = connected(list, count, p.identity);
            if (c && c->name[0]) {
                name = c->name;
                set_binding_text(p.name, name);
                p.joystick_id = c->joystick_id;
            }
        }
        int dz = p.deadzone < 0 ? 0 : p.deadzone > 100 ? 100 : p.deadzone;
        pad_binds_save_profile(layout, path.c_str(), p.identity, name.c_str(), custom, dz);
    }
}
