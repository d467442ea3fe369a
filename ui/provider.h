// The built-in in-game menu provider: the "Game menu" over the running
// game (fullscreen mode, renderer, render and present threads, VSync,
// pausing while open, disc selection, return to the launcher, quit), drawn
// with Dear ImGui over the OpenGL picture. The host fetches the table once,
// opens it with its host_menu_api, hands it every window event, asks each
// frame whether it is open, lets it draw over each presented frame and
// closes it at teardown.
//
// One mutex (g_ui_provider_mutex, not recursive) guards the provider's
// whole state; every entry except ui_provider_get holds it for its work,
// and the item callbacks run under it and call host_menu_api entries, which
// take the host's own menu mutex: the order is always this mutex first.
// Open, event, is_open, set and close run on the main thread; render runs
// where the host presents (main or render thread).
#pragma once
#include "ui/host_menu_api.h"

struct OverlayMenu;

struct SDL_KeyboardEvent;

UiProvider *ui_provider_get();
// Whether a key press is the one that opens and closes the menu: the host
// hands over the player's binding; null goes back to F10 or Ctrl+L. Any
// thread (kept atomically, outside the provider's mutex).
void ui_provider_set_menu_key(int (*matches)(const SDL_KeyboardEvent *key));
int ui_provider_open(void *user, SDL_Window *window, void *gl_context, host_menu_api *api);
int ui_provider_event(void *user, const SDL_Event *event);
int ui_provider_is_open(void *user);
void ui_provider_set(void *user, int open);
void ui_provider_render(void *user, int width, int height);
void ui_provider_close(void *user);

// What the tests look at: the provider's menu (null while detached), the
// restart bits pending and whether the host's pause was asked for by the
// menu. Call with no entry running.
const OverlayMenu *ui_provider_menu();
int ui_provider_restart_pending();
int ui_provider_paused_by_menu();
