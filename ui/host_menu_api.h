// The records the in-game menu and the host exchange: the live video
// settings (quick settings), the host's versioned function table the menu
// calls, and the menu provider's table the host drives. Plain records; the
// host fills its table, the menu code fills the provider's.
#pragma once
#include <cstdint>

union SDL_Event;
struct SDL_Window;
struct LauncherHostConfig;
struct LauncherSettings;

// The live video settings, nine 32-bit fields in this order.
struct HostQuickSettings {
    int32_t fullscreen_mode;     // 0 windowed, 1 desktop, 2 exclusive
    int32_t frame_generation;    // 0/1
    int32_t renderer;            // 0 software, 1 OpenGL, 2 Vulkan
    int32_t internal_resolution; // the setting; -2 dynamic; in a request 0 = unchanged
    int32_t internal_scale;      // multiplier in effect at the start-up snapshot
    int32_t render_thread;       // 0/1
    int32_t present_thread;      // 0/1
    int32_t supersample;         // per mille, 1000..4000
    int32_t vsync_mode;          // -1 adaptive, 0 immediate, 1 on, 2 variable refresh
};

constexpr int32_t kHostMenuApiVersion = 2;

// What the menu may read or change; every entry that touches the host's
// menu state takes the host's menu mutex. Requests are recorded and carried
// out by the host's main thread at the next frame boundary.
struct host_menu_api {
    int32_t version;  // 2
    int (*set_pause_request)(int on);
    int (*netplay_active)();
    void (*get_quick_settings)(HostQuickSettings *out);
    unsigned (*apply_quick_settings)(const HostQuickSettings *req);
    int (*set_mod_option)(const char *package, const char *key, const char *value, const char *text);
    int (*request_input_reload)();
    int (*request_action)(int action);  // 0 quit, 1 return to the launcher, 2 relaunch
    int (*disc_count)();
    int (*current_disc)();
    const char *(*disc_path)(int index);
    int (*select_disc)(int index);
    void (*describe_host)(LauncherHostConfig *out);
    void (*export_settings)(LauncherSettings *out);
    unsigned (*import_settings)(const LauncherSettings *in);
    const char *assets_dir;
    int32_t default_provider;  // 1: the built-in provider was chosen because none registered
};

// An in-game menu provider as the host drives it.
struct UiProvider {
    int64_t version;  // 2
    const char *name;
    void *user;  // passed back as the first argument of every entry
    int (*open)(void *user, SDL_Window *window, void *gl_context, host_menu_api *api);
    int (*event)(void *user, const SDL_Event *event);
    int (*is_open)(void *user);
    void (*set)(void *user, int open);
    void (*render)(void *user, int width, int height);
    void (*close)(void *user);
};
