// The host's modal loops (the save-state picker, a message box, and the
// menus built on them) hold the guest on purpose: no guest frame runs while
// one is open. Each loop says so here on entry and on every way out, and
// the freeze watchdog leaves those seconds out of its judgement instead of
// taking them for a frozen game. Loops may nest; the watchdog hears of the
// outermost only. Rumble, audio and the debug server are the loop's own
// business, not this module's. Main thread only.
#pragma once

void host_modal_enter();
void host_modal_leave();
// How many modal loops are open (0 outside any).
int host_modal_depth();

// Enters on construction and leaves on destruction, so no return path of a
// loop forgets to leave.
struct HostModalScope {
    HostModalScope() { host_modal_enter(); }
    ~HostModalScope() { host_modal_leave(); }
    HostModalScope(const HostModalScope &) = delete;
    HostModalScope &operator=(const HostModalScope &) = delete;
};

// ---- the loops and the menu's requests ----

// Carries out what the in-game menu asked for through host_menu_api: a
// disc change, the menu grab and the pause, live video settings, a settings
// import, mod options, input reloads and the exit actions (quit, return to
// the launcher, relaunch). Once per frame and once per pass of the pause
// loop; nothing while no provider is attached.
void host_menu_actions();
// The veto start-up registers with the input-focus stack: it refuses every
// owner while a netplay session runs, which never happens in this build.
bool host_focus_veto(const char *owner);
// Entered by the frame end while the input-focus stack is not empty: holds
// the guest while the in-game menu owns input.
void host_menu_pause_loop();
// Entered by the frame end while the host's disc Game menu is open.
void host_game_menu_loop();
// Entered by the frame end while the save-state slot picker is open.
void host_savestate_slot_loop();

// The sound chip's output gate, registered with the SPU by the front end:
// 1 while a netplay session runs, while the self-check records or replays
// a window, or while the audio feed is held; the SPU then advances without
// queueing its samples for the speakers.
int host_spu_output_held();
