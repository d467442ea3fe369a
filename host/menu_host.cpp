// The in-game menu's host interface. See menu_host.h.
#include "host/menu_host.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/globals.h"
#include "base/paths.h"
#include "gl/gl_fg.h"
#include "gl/gl_state.h"
#include "gpu/backend/renderer.h"
#include "host/disc_select.h"
#include "core/machine/services.h"
#include "host/hotkeys.h"
#include "host/launcher_host.h"
#include "host/media_menu.h"
#include "host/quick_settings.h"
#include "host/window.h"
#include "input/hooks.h"
#include "input/host_input.h"
#include "launcher/launcher_types.h"
#include "modrt/controls.h"
#include "modrt/runtime.h"
#include "modrt/service.h"
#include "present/gl_window.h"
#include "state/menu.h"
#include "ui/provider.h"
#include "base/env_switch.h"

namespace {

// Guards the fields of MenuHost marked below; the atomics need no lock.
std::mutex host_menu_mutex;

struct MenuHost {
    // Main thread (set at attach and detach only).
    const UiProvider *provider = nullptr;
    bool attached = false;
    bool overlay_pushed = false;
    // Atomic requests.
    std::atomic<int> pause{0}, input_reload{0}, action{0}, disc{0};
    // Under host_menu_mutex.
    int netplay = 0;
    HostQuickSettings live{}, startup{};
    bool has_quick = false;
    HostQuickSettings quick{};
    bool has_import = false;
    LauncherSettings import{};
    std::vector<HostModOption> mod_options;
    std::string title, program, keybinds_ini, config_ini, assets;
};
MenuHost &mh() {
    static MenuHost m;
    return m;
}

const char *kRendererNames[] = {"Software", "OpenGL", "Vulkan"};

int api_set_pause_request(int on) {
    if (on && host_menu_netplay_active()) return 0;
    mh().pause.store(on != 0 ? 1 : 0);
    return 1;
}

void api_get_quick_settings(HostQuickSettings *out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(host_menu_mutex);
    *out = mh().live;
}

unsigned api_apply_quick_settings(const HostQuickSettings *req) {
    if (!req) return 0;
    {
        std::lock_guard<std::mutex> lock(host_menu_mutex);
        mh().quick = *req;
        mh().has_quick = true;
    }
    return host_menu_check_quick_settings(req);
}

// Mod changes wait in the queue for the main thread's next frame; the
// answer says whether a running plugin takes the option live. `key` is a
// feature id for a switch (no value), "feature/option" for an option.
int api_set_mod_option(const char *package, const char *key, const char *value, const char *text) {
    if (!package || !key || !text) return 0;
    if (host_menu_netplay_active() && !(value && mod_option_netplay_changeable(package, key))) return 0;
    {
        std::lock_guard<std::mutex> lock(host_menu_mutex);
        mh().mod_options.push_back({package, key, value ? value : "", text});
    }
    return value ? mod_option_is_live(package, key) : 0;
}

int api_request_input_reload() { return mh().input_reload.exchange(1); }

int api_request_action(int action) {
    mh().action.store(action >= 0 && action <= 2 ? action + 1 : 1);
    return 0;
}

int api_select_disc(int index) {
    if (index < 1 || index > host_media_disc_count()) return -1;
    if (host_menu_netplay_active()) return 3;
    mh().disc.store(index);
    return 0;
}

void api_describe_host(LauncherHostConfig *out) {
    if (!out) return;
    MenuHost &m = mh();
    host_platform_profile("psx", out);
    std::lock_guard<std::mutex> lock(host_menu_mutex);
    out->game_title = m.title.c_str();
    out->keybinds_ini_path = m.keybinds_ini.c_str();
    out->config_ini_path = m.config_ini.c_str();
    out->player_count = 1;
    out->renderer_names = kRendererNames;
    out->renderer_count = 2;  // "Vulkan" is never offered
    out->offers_renderer_choice = 1;
    out->offers_vsync = 1;
    // The host presents variable refresh (swap interval -1) as the
    // launcher's settings do, so the menu's VSync row offers it too.
    out->offers_vrr = 1;
    out->mod_service = mod_state().mods_loaded ? mod_service_table() : nullptr;
}

void api_export_settings(LauncherSettings *out) {
    if (!out) return;
    HostQuickSettings q;
    api_get_quick_settings(&q);
    out->fullscreen = q.fullscreen_mode;
    out->frame_interpolation = q.frame_generation;
    out->renderer = q.renderer;
    out->vsync = host_vsync_to_launcher(q.vsync_mode);
    out->render_thread = q.render_thread;
    out->present_thread = q.present_thread;
    out->player_source[0] = host_pad.gamepad ? 2 : 1;
}

unsigned api_import_settings(const LauncherSettings *in) {
    if (!in) return 0;
    HostQuickSettings req;
    host_quick_from_launcher_settings(&req, in);
    {
        std::lock_guard<std::mutex> lock(host_menu_mutex);
        mh().import = *in;
        mh().has_import = true;
    }
    return host_menu_check_quick_settings(&req);
}

host_menu_api table = {
    kHostMenuApiVersion,
    api_set_pause_request,
    host_menu_netplay_active,
    api_get_quick_settings,
    api_apply_quick_settings,
    api_set_mod_option,
    api_request_input_reload,
    api_request_action,
    host_media_disc_count,
    [] { return host_media_disc_count() > 1 ? host_media_current_disc() : 0; },
    host_media_disc_path,
    api_select_disc,
    api_describe_host,
    api_export_settings,
    api_import_settings,
    nullptr,
    0,
};

// A closed menu opens neither over the save-state slot picker (its key and
// the pad's presses are the picker's then) nor from a gamepad while the
// window has no input focus (pad events also arrive in the background), as
// the host's own Game menu does. Releases always reach the menu, so its
// held-button pair stays true.
bool may_reach_closed_menu(const SDL_Event *event) {
    const bool press = event->type == SDL_KEYDOWN || event->type == SDL_CONTROLLERBUTTONDOWN;
    if (!press) return true;
    if (state_menu_is_open()) return false;
    if (event->type == SDL_CONTROLLERBUTTONDOWN && !host_window_focused()) return false;
    return true;
}

bool event_filter(const SDL_Event *event, void *) {
    const UiProvider *p = mh().provider;
    if (!p || !p->event || !event) return false;
    if (!host_menu_provider_is_open() && !may_reach_closed_menu(event)) return false;
    return p->event(p->user, event) != 0;
}

void present_overlay(int width, int height, void *) {
    const UiProvider *p = mh().provider;
    if (p && p->render) p->render(p->user, width, height);
}

}  // namespace

host_menu_api *host_menu_table() { return &table; }

int host_menu_netplay_active() { return 0; }  // no netplay session can run in this build

void host_menu_sync_state() {
    HostQuickSettings live;
    host_get_quick_settings(&live);  // the first call takes the start-up snapshot
    std::lock_guard<std::mutex> lock(host_menu_mutex);
    MenuHost &m = mh();
    if (!m.attached && m.startup.supersample == 0) m.startup = live;
    m.live = live;
    m.netplay = 0;
}

unsigned host_menu_check_quick_settings(const HostQuickSettings *req) {
    if (!req) return 0;
    int applied[4];
    host_video_settings_get(applied);  // the applied pair, under its own mutex
    std::lock_guard<std::mutex> lock(host_menu_mutex);
    const MenuHost &m = mh();
    HostQuickSettings start = m.startup;
    start.internal_resolution = applied[0];
    start.supersample = applied[1];
    unsigned r = host_quick_settings_changes(&start, req, 0) & host_quick_settings_live_changes(&m.live, req);
    if (req->internal_resolution != m.live.internal_resolution || req->supersample != m.live.supersample)
        r |= host_quick_settings_changes(&start, req, 0) & HOST_QS_RESTART_SCALE;
    if (m.netplay && host_quick_settings_diff(&m.live, req) > 1) r |= 0x80000000u;
    return r;
}

HostQuickSettings *host_quick_from_launcher_settings(HostQuickSettings *out, const LauncherSettings *in) {
    if (!out) return out;
    {
        std::lock_guard<std::mutex> lock(host_menu_mutex);
        *out = mh().live;
    }
    if (!in) return out;
    out->fullscreen_mode = in->fullscreen ? (out->fullscreen_mode ? out->fullscreen_mode : 1) : 0;
    out->frame_generation = in->frame_interpolation ? 1 : 0;
    out->renderer = in->renderer;
    out->vsync_mode = host_vsync_from_launcher(in->vsync);
    out->render_thread = in->render_thread ? 1 : 0;
    out->present_thread = in->present_thread ? 1 : 0;
    return out;
}

void host_menu_setup(const char *argv0, const char *title) {
    MenuHost &m = mh();
    const char *env = env_raw("PSX_OVERLAY");
    const UiProvider *provider = input_hook_menu_provider();
    table.default_provider = provider ? 0 : 1;
    if (!provider) provider = ui_provider_get();
    // The built-in menu opens on the key the player bound to it.
    ui_provider_set_menu_key([](const SDL_KeyboardEvent *k) {
        return core_services.input_hotkey_matches(kHotkeyOpenLauncher, int32_t(k->keysym.sym),
                                                  int32_t(k->keysym.scancode), uint32_t(k->keysym.mod));
    });
    if (m.attached || host_headless || rb_backend_kind() != RB_KIND_OPENGL || !present_gl_window_active()) return;
    if (env && env[0] == '0') return;
    {
        std::lock_guard<std::mutex> lock(host_menu_mutex);
        m.title = title ? title : "";
        m.program = argv0 ? argv0 : "";
        const std::filesystem::path dir = host_exe_relative_path(argv0);
        m.keybinds_ini = (dir / "keybinds.ini").string();
        m.config_ini = (dir / "config.ini").string();
        m.assets = (dir / "assets").string();
    }
    table.assets_dir = m.assets.c_str();
    host_menu_sync_state();
    if (!provider->open) return;
    if (!provider->open(provider->user, host_window, SDL_GL_GetCurrentContext(), &table)) return;
    m.provider = provider;
    input_hook_set_event_filter(event_filter, nullptr);
    input_hook_set_present_overlay(present_overlay, nullptr);
    m.attached = true;
    host_media_enable_game_menu(0);
    std::printf("quorvanix: in-game menu ready (%s)\n", provider->name ? provider->name : "provider");
}

void host_menu_detach() {
    MenuHost &m = mh();
    if (!m.attached) return;
    input_hook_set_present_overlay(nullptr, nullptr);
    input_hook_set_event_filter(nullptr, nullptr);
    input_hook_set_menu_grab(0);
    // A frame capture set up while the menu ran ends with it.
    input_hook_set_frame_capture(nullptr, nullptr);
    if (m.overlay_pushed) {
        input_focus_pop();
        m.overlay_pushed = false;
    }
    m.pause.store(0);
    const UiProvider *p = m.provider;
    if (p && p->close) p->close(p->user);
    m.provider = nullptr;
    m.attached = false;
    host_media_enable_game_menu(1);
}

const UiProvider *host_menu_provider() { return mh().provider; }

bool host_menu_provider_is_open() {
    const UiProvider *p = mh().provider;
    return p && p->is_open && p->is_open(p->user) != 0;
}

void host_menu_provider_set(int open) {
    const UiProvider *p = mh().provider;
    if (p && p->set) p->set(p->user, open);
}

int host_menu_take_disc_request() { return mh().disc.exchange(0); }
int host_menu_take_action_request() { return mh().action.exchange(0); }
int host_menu_take_input_reload() { return mh().input_reload.exchange(0); }
bool host_menu_pause_requested() { return mh().pause.load() != 0; }
void host_menu_clear_pause_request() { mh().pause.store(0); }

void host_menu_take_pending(HostMenuPending *out, LauncherSettings *import_buffer) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(host_menu_mutex);
    MenuHost &m = mh();
    out->has_quick = m.has_quick;
    out->quick = m.quick;
    m.has_quick = false;
    out->has_import = m.has_import && import_buffer;
    if (out->has_import) {
        *import_buffer = m.import;
        out->import = import_buffer;
    }
    m.has_import = false;
    out->mod_options.swap(m.mod_options);
    m.mod_options.clear();
}

const std::string &host_menu_program_path() { return mh().program; }

bool host_menu_overlay_pushed() { return mh().overlay_pushed; }
void host_menu_set_overlay_pushed(bool pushed) { mh().overlay_pushed = pushed; }

void host_menu_state_json(char *buffer, size_t size) {
    if (!buffer || !size) return;
    MenuHost &m = mh();
    const bool open = host_menu_provider_is_open() || host_game_menu_open();
    HostQuickSettings live;
    {
        std::lock_guard<std::mutex> lock(host_menu_mutex);
        live = m.live;
    }
    const int depth = input_focus_depth();
    const char *name = m.provider && m.provider->name ? m.provider->name : "";
    std::snprintf(buffer, size,
                  "\"provider\":\"%s\",\"attached\":%d,\"default_selection\":%d,\"open\":%d,\"paused\":%d,"
                  "\"pause_depth\":%d,\"ui_capture\":%d,\"netplay\":%d,\"internal_resolution\":%d,\"fullscreen\":%d,"
                  "\"render_thread\":%d,\"frame_generation\":%d,\"disc_count\":%d,\"disc_mounted\":%d",
                  name, m.attached ? 1 : 0, m.attached ? table.default_provider : 0, open ? 1 : 0,
                  (m.pause.load() || depth > 0) ? 1 : 0, depth, input_hook_menu_grab() ? 1 : 0,
                  host_menu_netplay_active(), live.internal_resolution, live.fullscreen_mode,
                  gl_renderer_state.render_thread_mode ? 1 : 0, live.frame_generation, host_media_disc_count(),
                  host_media_current_disc());
}

void host_menu_reset() {
    host_menu_detach();
    MenuHost &m = mh();
    m.pause.store(0);
    m.input_reload.store(0);
    m.action.store(0);
    m.disc.store(0);
    std::lock_guard<std::mutex> lock(host_menu_mutex);
    m.live = m.startup = HostQuickSettings{};
    m.has_quick = m.has_import = false;
    m.mod_options.clear();
    m.overlay_pushed = false;
}
