// The host's side of the debug server's host table: each member reads or
// changes the application shell's own state on the emulation thread.
#include "host/debug_hooks.h"

#include <SDL.h>

#include <cstdio>

#include "debug/host_hooks.h"
#include "modrt/controls.h"
#include "modrt/counters.h"
#include "gl/gl_state.h"
#include "host/frame_hook.h"
#include "host/media_menu.h"
#include "host/menu_host.h"
#include "host/mod_session.h"
#include "host/netplay.h"
#include "host/osd.h"
#include "host/telemetry.h"
#include "host/quick_settings.h"
#include "host/video_settings.h"
#include "host/vr_bridge.h"
#include "host/window.h"
#include "host/ws_setup.h"
#include "input/hooks.h"
#include "input/host_input.h"
#include "media/cdrom/cdrom.h"

namespace {

// Copies the snapshot field by field into the debug server's own record type, so the two structs
// may differ in layout. A null out only asks whether that sequence number can be read.
bool present_get(uint64_t sequence, DbgPresentRecord *out) {
    HostDisplaySnapshot s{};
    if (!host_display_snapshot_get(sequence, &s)) return false;
    if (out) {
        out->frame = s.frame;
        out->width = s.width;
        out->height = s.height;
        out->present_width = s.present_width;
        out->wide_margin = s.wide_margin;
        out->kind = s.kind;
        out->fallback = s.fallback;
        out->ws_game_mode = s.ws_game_mode;
        out->ws_bypassed = s.ws_bypassed;
        out->frames_since_ws_stamp = s.frames_since_ws_stamp;
        out->ws_counter_a = s.ws_counter_a;
        out->ws_counter_b = s.ws_counter_b;
        out->ws_flag = s.ws_flag;
    }
    return true;
}

DbgStackSample stack_at(uint32_t index) {
    const HostStackSample s = host_stack_ring_at(index);
    return DbgStackSample{s.frame, s.kib};
}

// Sets and reads in one call: 0 or 1 changes the switch, while another value, such as -1, leaves
// it alone. The answer is the switch after the change, and frames, when given, is filled either
// way.
int turbo_loads(int set, uint64_t *frames) {
    if (set == 0 || set == 1) host_frame_settings.turbo_enabled = set == 1;
    if (frames) *frames = host_turbo_frames();
    return host_frame_settings.turbo_enabled ? 1 : 0;
}

bool load_transition_get(uint64_t sequence, DbgLoadTransition *out) {
    HostLoadTransition r{};
    if (!host_load_transition_get(sequence, &r)) return false;
    // The values are given by position, so this list has to follow the order in DbgLoadTransition.
    if (out) *out = DbgLoadTransition{r.frame, r.host_ms, r.load_run, r.read, r.load, r.turbo};
    return true;
}

int turbo_audio_sink(int set) {
    if (set == 0 || set == 1) host_frame_settings.turbo_audio_sink = set == 1;
    return host_frame_settings.turbo_audio_sink ? 1 : 0;
}

// Refuses when there is no window or a side lies outside 64..16384, both ends allowed: 63 by 480
// leaves the window alone. True means only that the request went to SDL, as SDL_SetWindowSize
// returns nothing to check.
bool window_resize(int width, int height) {
    if (!host_window || width < 64 || height < 64 || width > 16384 || height > 16384) return false;
    SDL_SetWindowSize(host_window, width, height);
    return true;
}

void scanlines_get(int *on, float *strength) {
    if (on) *on = host_scanlines_on ? 1 : 0;
    if (strength) *strength = host_scanline_strength;
}

// A strength outside 0.0..1.0 keeps the current one, so a caller can pass -1 to change only the
// switch. NaN fails both comparisons and is ignored as well.
void scanlines_set(int on, float strength) {
    host_scanlines_on = on ? 1 : 0;
    if (strength >= 0.0f && strength <= 1.0f) host_scanline_strength = strength;
}

uint32_t window_id() { return host_window ? SDL_GetWindowID(host_window) : 0; }

// Puts a key event in SDL's queue, where the host finds it when it next reads events. One call is
// one edge: a full key press takes a call with pressed true and another with false. An empty or
// unknown name returns false with nothing queued.
bool key_inject(const char *name, bool pressed, uint32_t modifiers) {
    if (!name || !name[0]) return false;
    const SDL_Scancode code = SDL_GetScancodeFromName(name);
    if (code == SDL_SCANCODE_UNKNOWN) return false;
    SDL_Event e{};
    e.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.timestamp = SDL_GetTicks();
    e.key.windowID = window_id();
    e.key.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = 0;
    e.key.keysym.scancode = code;
    // Without a video subsystem there is no keyboard layout: the key code
    // then comes from the name's default mapping.
    SDL_Keycode sym = SDL_GetKeyFromScancode(code);
    if (sym == SDLK_UNKNOWN) sym = SDL_GetKeyFromName(name);
    e.key.keysym.sym = sym;
    e.key.keysym.mod = uint16_t(modifiers);
    // SDL_PushEvent answers 1 when the event was queued, 0 when a filter dropped it and a negative
    // number on error, so only 1 is success.
    return SDL_PushEvent(&e) == 1;
}

bool button_inject(const char *name, bool pressed) {
    if (!name || !name[0]) return false;
    const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(name);
    if (button == SDL_CONTROLLER_BUTTON_INVALID) return false;
    SDL_Event e{};
    e.type = pressed ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.timestamp = SDL_GetTicks();
    // The event carries the instance ID of the host's pad, so code that compares instance IDs
    // takes it for that pad.
    e.cbutton.which = host_pad.instance;
    e.cbutton.button = uint8_t(button);
    e.cbutton.state = pressed ? SDL_PRESSED : SDL_RELEASED;
    return SDL_PushEvent(&e) == 1;
}

// Queues a motion first, so the pointer is at the target before what follows. A nonzero wheel then
// sends one wheel event and no click; zero sends a left press and release at the same point.
// Fractions are cut towards zero: 10.9 becomes 10.
bool mouse_inject(float x, float y, int wheel) {
    const int ix = int(x), iy = int(y);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.timestamp = SDL_GetTicks();
    e.motion.windowID = window_id();
    e.motion.x = ix;
    e.motion.y = iy;
    if (SDL_PushEvent(&e) != 1) return false;
    if (wheel != 0) {
        e = SDL_Event{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.timestamp = SDL_GetTicks();
        e.wheel.windowID = window_id();
        e.wheel.y = wheel;
        e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        return SDL_PushEvent(&e) == 1;
    }
    for (bool down : {true, false}) {
        // Cleared for each event because SDL_Event is a union, and bytes of the previous event
        // would otherwise remain in it.
        e = SDL_Event{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.timestamp = SDL_GetTicks();
        e.button.windowID = window_id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = ix;
        e.button.y = iy;
        if (SDL_PushEvent(&e) != 1) return false;
    }
    return true;
}

// The architecture is the transport's name ("off": this build has none), the
// limit the configured slot count, and no session ever has players.
void netplay_basics(char *architecture, size_t size, int *max_players, int *players) {
    if (architecture && size) host_netplay_transport_name(architecture, size);
    HostNetplaySettings s{};
    // The defaults have to be filled in before the environment is read, or they would overwrite
    // what it set.
    host_netplay_defaults(&s);
    host_netplay_env(&s);
    if (max_players) *max_players = s.slot_count;
    if (players) *players = 0;
}

const char *vr_stage() { return host_vr_state.status ? host_vr_state.status : "not_compiled"; }

// The disc Game menu for the debug server's runtime_menu: 0 status,
// 1 open, 2 close, 3 select, 4 insert, 5 a menu button.
int disc_menu(int op, int value, int *open, int *selected) {
    // Stays 1 for a status query, for close and for a menu button, even one outside 0..6, which is
    // dropped without an error.
    int ok = 1;
    switch (op) {
    case 1: ok = host_media_open_game_menu() ? 1 : 0; break;
    case 2: host_media_close_game_menu(); break;
    case 3: ok = host_media_menu_select(value); break;
    case 4: ok = host_media_menu_insert(); break;
    case 5:
        if (value >= 0 && value <= 6) host_media_menu_input(value, 0);
        break;
    default: break;
    }
    // Read after the operation, so the caller sees the state its own request led to.
    if (open) *open = host_game_menu_open() ? 1 : 0;
    if (selected) *selected = host_media_menu_selection();
    return ok;
}

int ws_nw_get() { return host_aspect.native_wide ? 1 : 0; }

void video_info_ext(int out[8]) {
    // Without a window, slots 3 to 7 keep these zeros.
    for (int i = 0; i < 8; ++i) out[i] = 0;
    const HostVideoChoice &c = host_video_choice_last;
    out[0] = c.internal_resolution == -2 ? -1 : c.internal_resolution;
    out[1] = c.reference_lines;
    out[2] = gl_settings.requested_scale;
    if (!host_window) return;
    out[3] = (SDL_GetWindowFlags(host_window) & SDL_WINDOW_ALLOW_HIGHDPI) ? 1 : 0;
    SDL_GetWindowSize(host_window, &out[4], &out[5]);
    // The drawable size is in pixels and can exceed the window size on a high-DPI display; the two
    // pairs together give the scale.
    SDL_GL_GetDrawableSize(host_window, &out[6], &out[7]);
}

void ws_nw_set(int on) {
    host_aspect.native_wide = on != 0;
    host_apply_display_aspect();
}

}  // namespace

namespace {
// Starts from the current quick settings, so a 0 keeps that value and 0 itself cannot be
// requested. Both outputs are written without a null test and report q as it stands after
// host_apply_quick_settings, which receives it by pointer.
unsigned video_settings_apply(int32_t internal_resolution, int32_t supersample, int32_t *out_ir, int32_t *out_ss) {
    HostQuickSettings q;
    host_get_quick_settings(&q);
    if (internal_resolution != 0) q.internal_resolution = internal_resolution;
    if (supersample != 0) q.supersample = supersample;
    const unsigned restart = host_apply_quick_settings(&q);
    *out_ir = q.internal_resolution;
    *out_ss = q.supersample;
    return restart;
}
} // namespace

// Functions whose signature already fits go into the table directly; the ones above convert host
// types, add range checks or allow null outputs. Calling this again stores the same functions.
void host_install_debug_hooks() {
    DbgHostHooks &h = dbg_host_hooks;
    h.present_ring_count = host_display_snapshot_count;
    h.present_ring_get = present_get;
    h.stack_ring_count = host_stack_ring_count;
    h.stack_ring_at = stack_at;
    h.stack_depth_kib = host_stack_depth_kib;
    h.stack_depth_max_kib = host_stack_depth_max_kib;
    h.turbo_loads = turbo_loads;
    h.load_transition_count = host_load_transition_count;
    h.load_transition_get = load_transition_get;
    h.turbo_audio_sink = turbo_audio_sink;
    h.window_resize = window_resize;
    h.display_aspect_set = host_display_aspect_set;
    h.scanlines_get = scanlines_get;
    h.scanlines_set = scanlines_set;
    h.video_settings_apply = video_settings_apply;
    h.video_settings_get = host_video_settings_get;
    h.key_inject = key_inject;
    h.button_inject = button_inject;
    h.mouse_inject = mouse_inject;
    h.netplay_basics = netplay_basics;
    h.mod_cmd_run = mod_cmd_run;
    h.mod_counters_read = mod_counters_read;
    h.mod_pack_status_json = mod_pack_status_json;
    h.mod_disc_events_json = mod_disc_events_json;
    h.vr_stage = vr_stage;
    h.vr_enable = host_vr_enable;
    h.vr_recenter = host_vr_recenter;
    h.menu_state_json = host_menu_state_json;
    h.disc_menu = disc_menu;
    h.osd_text_image = host_osd_text_image;
    h.ws_nw_get = ws_nw_get;
    h.ws_nw_set = ws_nw_set;
    h.fast_forward = host_fast_forward_active;
    h.fast_forward_toggle_mode = [] { return host_frame_settings.fast_forward_toggle_mode ? 1 : 0; };
    h.auto_skip_fmv = [] { return host_frame_settings.auto_skip_fmv ? 1 : 0; };
    h.video_info_ext = video_info_ext;
}
