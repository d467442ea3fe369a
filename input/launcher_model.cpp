// The launcher model's own services: device choice per player, capture
// start and end with the map-all walk, captured codes for hosts that keep
// bindings themselves, and the connected gamepads.
#include "input/launcher_model.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

// Holds the capture state machine of the binding pages and the list of opened SDL controllers. A
// begin function fills the target, slot and input kind; the store functions then accept a code
// only while a capture of the matching kind is active, and launcher_map_all_next moves a walk to
// its next control. The gamepad functions share open_pads, which only launcher_list_gamepads
// fills, so a pad reads as idle with no buttons held until a listing has opened it.
const LauncherRuntimeDesc launcher_psx_runtime = {"psx", 24, 8, 2};

bool launcher_is_psx(const LauncherBindingModel *m) {
    return m && m->runtime && m->runtime->platform_key && std::strcmp(m->runtime->platform_key, "psx") == 0;
}

// The count lies between 1 and 8: a null model or a count of 0 gives 1, and 12 gives 8. On "psx" a
// four-player game gives 2 without the multitap and 4 with it.
int launcher_player_count(const LauncherBindingModel *m) {
    if (!m || m->game_players <= 0) return 1;
    int n = m->game_players > 8 ? 8 : m->game_players;
    if (launcher_is_psx(m) && !m->multitap && n > 2) n = 2;
    return n;
}

void launcher_set_player_device(LauncherBindingModel *m, int player, int kind, int joystick_id, const char *name,
                                const char *identity) {
    if (!m) return;
    player = player < 0 ? 0 : player > 7 ? 7 : player;
    kind = kind < 0 ? 0 : kind > 2 ? 2 : kind;
    LauncherPlayer &p = m->players[player];
    p.device_kind = kind;
    if (kind == LAUNCHER_DEVICE_GAMEPAD) {
        p.joystick_id = joystick_id;
        p.assigned_id = launcher_pad_number_from_id(joystick_id);
        std::snprintf(p.name, sizeof p.name, "%s", name ? name : "Gamepad");
        std::snprintf(p.identity, sizeof p.identity, "%s", identity ? identity : "");
    } else {
        // A keyboard or empty device drops the pad's ids and identity, so start_step cannot take
        // the player for a gamepad player. Deadzone and binding texts stay.
        p.joystick_id = p.assigned_id = 0;
        p.name[0] = p.identity[0] = '\0';
    }
}

// Target, slot and walk step keep their old values; they do no harm because the store functions
// look at capture_active first. Hotkey and camera captures have their own flags and end functions.
void launcher_end_capture(LauncherBindingModel *m) {
    if (!m) return;
    m->capture_active = m->gamepad_capture = m->map_all = m->shortcut_capture = m->wait_for_release = 0;
    m->capture_extra = 0;
}
void launcher_end_hotkey_capture(LauncherBindingModel *m) {
    if (m) m->hotkey_capture = 0;
}
void launcher_end_camera_capture(LauncherBindingModel *m) {
    if (m) m->camera_capture = 0;
}
void launcher_begin_camera_capture(LauncherBindingModel *m, int action) {
    // An action out of range returns before the running captures are ended, so it changes nothing.
    if (!m || action < 0 || action >= LAUNCHER_CAMERA_KEYS) return;
    launcher_end_capture(m);
    launcher_end_hotkey_capture(m);
    m->camera_action = action;
    m->camera_capture = 1;
}

namespace {

// The walk's order after "up", as control indices of the PS1 order.
const int map_all_order[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

// Chooses the input kind anew at each step from the current player's device: a gamepad with a
// remembered identity is captured from the pad, anything else from keyboard and mouse. A player
// tab outside 0..7 counts as player 0.
void start_step(LauncherBindingModel *m, int control) {
    const LauncherPlayer &p = m->players[m->current_player < 0 || m->current_player > 7 ? 0 : m->current_player];
    bool pad = p.device_kind == LAUNCHER_DEVICE_GAMEPAD && p.identity[0];
    m->capture_active = 1;
    m->capture_target = control;
    m->capture_slot = 0;
    m->gamepad_capture = pad ? 1 : 0;
    // The button that bound the previous control may still be down; without the wait it could bind
    // the next one too.
    m->wait_for_release = pad ? 1 : 0;
    m->accept_mouse_buttons = pad ? 0 : 1;
    m->shortcut_capture = 0;
}

}  // namespace

void launcher_begin_capture(LauncherBindingModel *m, int control, int slot, bool gamepad) {
    if (!m) return;
    m->capture_active = 1;
    m->capture_target = control;
    m->capture_slot = slot;
    m->gamepad_capture = gamepad ? 1 : 0;
    // A single capture ends a walk in progress, so launcher_map_all_next does nothing after it.
    m->map_all = 0;
    m->shortcut_capture = 0;
    m->accept_mouse_buttons = gamepad ? 0 : 1;
    // A gamepad capture waits until the pad has been let go once.
    const LauncherPlayer &p = m->players[m->current_player < 0 || m->current_player > 7 ? 0 : m->current_player];
    // A pad already at rest needs no wait, and neither does joystick id 0, which
    // launcher_gamepad_idle reports as idle.
    m->wait_for_release = gamepad && !launcher_gamepad_idle(p.joystick_id) ? 1 : 0;
}

void launcher_begin_map_all(LauncherBindingModel *m) {
    if (!m) return;
    m->map_all = 1;
    m->map_all_step = 0;
    start_step(m, map_all_order[0]);
}

void launcher_map_all_next(LauncherBindingModel *m) {
    if (!m || !m->map_all) return;
    // The step is raised before it is used: from step 3 it becomes 4, which captures control 16;
    // from step 23 it becomes 24, which ends the walk.
    if (++m->map_all_step >= 24) {
        m->map_all = 0;
        m->map_all_step = 0;
        m->capture_active = 0;
        m->gamepad_capture = 0;
        return;
    }
    start_step(m, map_all_order[m->map_all_step]);
}

void launcher_store_captured_key(LauncherBindingModel *m, int code) {
    if (!m || !m->capture_active || m->gamepad_capture) return;
    if (m->shortcut_capture) {
        // A shortcut must lie below both the model's own count and the array size, as
        // shortcut_count may be set to something else.
        if (m->capture_target >= 0 && m->capture_target < m->shortcut_count && m->capture_target < LAUNCHER_SHORTCUTS)
            m->shortcut_keys[m->capture_target] = m->shortcut_keys_page[m->capture_target] = code;
        return;
    }
    // A runtime with fewer than 24 controls narrows the accepted targets; a null runtime or a
    // larger count gives 24, the width of the code table.
    int controls = m->runtime && m->runtime->controls < 24 ? m->runtime->controls : 24;
    int player = m->current_player < 0 || m->current_player > 7 ? 0 : m->current_player;
    if (m->capture_target >= 0 && m->capture_target < controls) m->managed_key_codes[player][m->capture_target] = code;
}

void launcher_store_captured_pad(LauncherBindingModel *m, int code) {
    if (!m || !m->capture_active || !m->gamepad_capture) return;
    if (m->shortcut_capture) {
        // Besides the code, the shortcut's index goes into shortcut_pad_changed, which tells the
        // page to look for a clash.
        if (m->capture_target >= 0 && m->capture_target < m->shortcut_count && m->capture_target < LAUNCHER_SHORTCUTS)
            m->shortcut_pads[m->capture_target] = code, m->shortcut_pad_changed = m->capture_target;
        return;
    }
    int controls = m->runtime && m->runtime->controls < 24 ? m->runtime->controls : 24;
    int player = m->current_player < 0 || m->current_player > 7 ? 0 : m->current_player;
    if (m->capture_target >= 0 && m->capture_target < controls) m->managed_pad_codes[player][m->capture_target] = code;
}

// The select shortcut gets 1000 plus the button's bit, others the button number plus one: button 3
// gives 1008 or 4. The plus one keeps button 0 apart from 0, the answer for a button out of range.
int launcher_shortcut_button_code(const LauncherBindingModel *m, int shortcut, int button) {
    if (button < 0 || button >= 32) return 0;
    if (m && shortcut == m->select_shortcut) return 1000 + int(1u << button);
    return button + 1;
}

// Five buttons get PlayStation names in place of SDL's; the rest keep SDL's own string, and a
// number SDL has no name for becomes "button".
const char *launcher_pad_button_label(int button) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_BACK: return "select";
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return "l3";
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return "r3";
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return "l1";
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return "r1";
    default: break;
    }
    const char *n = button >= 0 && button < SDL_CONTROLLER_BUTTON_MAX
                        ? SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button))
                        : nullptr;
    return n ? n : "button";
}

// ---- connected gamepads ----
// The launcher's joystick ids are SDL instance ids plus one, so 0 can mean
// "not connected" (SDL 2 numbers its first device 0).

namespace {
// Owns the opened controllers: each is closed once, either when a listing finds it detached or in
// launcher_close_gamepads.
std::vector<SDL_GameController *> open_pads;

SDL_GameController *pad_for(int joystick_id) {
    if (joystick_id <= 0) return nullptr;
    for (SDL_GameController *g : open_pads)
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(g)) + 1 == joystick_id) return g;
    return nullptr;
}
}  // namespace

int launcher_list_gamepads(LauncherGamepad *out, int max) {
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return 0;
    for (size_t i = 0; i < open_pads.size();) {
        // Erasing moves the next pad into place i, so the index advances only when nothing was
        // removed.
        if (!SDL_GameControllerGetAttached(open_pads[i])) {
            SDL_GameControllerClose(open_pads[i]);
            open_pads.erase(open_pads.begin() + long(i));
        } else {
            ++i;
        }
    }
    int n = 0;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        // Device indices shift as pads come and go while the instance id stays with a connected
        // pad, so open pads are matched by id.
        int id = SDL_JoystickGetDeviceInstanceID(i) + 1;
        SDL_GameController *g = pad_for(id);
        if (!g) {
            g = SDL_GameControllerOpen(i);
            if (!g) continue;
            open_pads.push_back(g);
            char guid[40];
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
            const char *name = SDL_GameControllerName(g);
            char *mapping = SDL_GameControllerMapping(g);
            std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", unsigned(id),
                         name ? name : "", guid, mapping ? mapping : "");
            // SDL hands the mapping string to the caller to free, unlike the name, which stays
            // SDL's.
            if (mapping) SDL_free(mapping);
        }
        // Goes on instead of stopping: pads beyond the list's room, or with a null `out`, are
        // still opened so that their buttons can be read.
        if (!out || n >= max || n >= LAUNCHER_MAX_GAMEPADS) continue;
        LauncherGamepad &e = out[n++];
        e.joystick_id = id;
        const char *name = SDL_GameControllerName(g);
        std::snprintf(e.name, sizeof e.name, "%s", name && *name ? name : "Gamepad");
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), e.identity, sizeof e.identity);
    }
    return n;
}

void launcher_close_gamepads() {
    for (SDL_GameController *g : open_pads) SDL_GameControllerClose(g);
    open_pads.clear();
}

// Bit b stands for SDL button b, so buttons 0 and 1 held together give 3.
uint32_t launcher_gamepad_buttons_held(int joystick_id) {
    SDL_GameController *g = pad_for(joystick_id);
    uint32_t mask = 0;
    if (!g) return 0;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        if (SDL_GameControllerGetButton(g, SDL_GameControllerButton(b))) mask |= 1u << b;
    return mask;
}

int launcher_gamepad_idle(int joystick_id) {
    SDL_GameController *g = pad_for(joystick_id);
    if (!g) return 1;
    if (launcher_gamepad_buttons_held(joystick_id)) return 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
        int v = SDL_GameControllerGetAxis(g, SDL_GameControllerAxis(a));
        // Sticks seldom rest at exactly 0, so up to 7999 of about 32767 either way counts as idle.
        // The triggers are axes too and are covered here.
        if (v < -7999 || v > 7999) return 0;
    }
    return 1;
}
