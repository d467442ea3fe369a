// The in-game menu's host interface: the host_menu_api table handed to the
// menu provider, the menu host state behind it (pause, input-reload,
// action and disc requests, the pending quick-settings request and settings
// import, the mod-option queue, the copies of the live and start-up quick
// settings), attaching the provider to the game window and detaching it.
// Requests are only recorded here; host_menu_actions (host/modal.h) carries
// them out on the main thread at the next frame boundary.
//
// host_menu_mutex guards the menu host state; every api entry that reads or
// writes it takes it, and nothing holds it while calling the provider (the
// provider calls the api under its own mutex, so the order is always the
// provider's mutex first).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "ui/host_menu_api.h"

// The table the provider keeps a pointer to.
host_menu_api *host_menu_table();

// Attaches the built-in provider when OpenGL presents on a game window that
// is not headless and PSX_OVERLAY does not begin with "0". Called once
// after the window and renderer exist.
void host_menu_setup(const char *argv0, const char *title);
// Detaches it (teardown): overlay and filter removed, menu grab off, the
// "overlay" focus popped, the pause request cleared, the provider closed,
// the Game menu enabled again.
void host_menu_detach();

// The attached provider (null when none) and its entries, called without
// host_menu_mutex held.
const UiProvider *host_menu_provider();
bool host_menu_provider_is_open();
void host_menu_provider_set(int open);

// Refreshes the copies of the live and start-up quick settings and the
// netplay flag.
void host_menu_sync_state();
// What applying a request would need: the restart bits (0x1 renderer, 0x2
// resolution or scale, 0x4 threads), 0x80000000 for changes refused online.
unsigned host_menu_check_quick_settings(const HostQuickSettings *req);
// A launcher settings block turned into a quick-settings request.
HostQuickSettings *host_quick_from_launcher_settings(HostQuickSettings *out, const LauncherSettings *in);
int host_menu_netplay_active();

// The requests, each taken atomically (and cleared) by the main thread.
int host_menu_take_disc_request();
int host_menu_take_action_request();  // 0 none, 1 quit, 2 return to the launcher, 3 relaunch
int host_menu_take_input_reload();
bool host_menu_pause_requested();
void host_menu_clear_pause_request();
// The pending quick-settings request, settings import and mod options,
// moved out under the mutex.
struct HostModOption {
    std::string package, key, value, text;
};
struct HostMenuPending {
    bool has_quick = false;
    HostQuickSettings quick{};
    bool has_import = false;
    LauncherSettings *import = nullptr;  // owned by the caller's buffer (see take)
    std::vector<HostModOption> mod_options;
};
void host_menu_take_pending(HostMenuPending *out, LauncherSettings *import_buffer);
// The program path kept for input reloads.
const std::string &host_menu_program_path();

// Whether the "overlay" input-focus entry is pushed.
bool host_menu_overlay_pushed();
void host_menu_set_overlay_pushed(bool pushed);

// The menu host state as debug-server reply members (no braces).
void host_menu_state_json(char *buffer, size_t size);

// Forgets everything (tests).
void host_menu_reset();
