// Every way out of a running game: a reason tag recorded as the exit
// origin, the orderly shutdown before the process ends, the teardown after
// a return to the front end, and the relaunch.
#pragma once
#include <string>

// Set when the guest's stop means "back to the front end" (the in-game
// menu's return, a failed lobby netplay start).
extern int host_front_end_loop;

// The last exit origin recorded (empty before any exit).
const std::string &host_exit_origin();
// Forgets the exit origin and that the shutdown or the teardown ran, as for
// a new run in this process (tests); registered exit handlers stay.
void host_shutdown_reset();
void host_set_exit_origin(const char *reason);

// The message of a netplay end reason, or null for any other reason.
const char *host_exit_reason_message(const char *reason);

// Records the reason; with the front-end-loop flag set, prints the lobby
// line, asks the scheduler to stop and returns 0. Otherwise prints the
// reason's message (when it has one) and ends the process through
// host_exit_orderly with code 0.
int host_exit_with_reason(const char *reason);

// The one way out of a running game that ends the process: records the
// reason as the exit origin ("menu_quit", "sdl_window_close",
// "signal_sigterm", ...), runs the orderly shutdown (memory cards first),
// closes the window and SDL, and exits with `code` (0 for every player's
// exit; 1 only for a headless run whose disc did not boot). The in-game
// menu's quit and the window's close call it; so does every modal loop.
[[noreturn]] void host_exit_orderly(const char *reason, int code = 0);

// The orderly shutdown before a process exit; runs its steps once: mouse
// capture reset, dirty memory cards written, a volume the keys changed
// kept in settings.toml, the freeze watchdog stopped,
// the overlay compile worker and capture writers stopped, the audio stream
// closed, port 1's gamepad closed with its rumble stopped, the debug server
// stopped.
void host_shutdown();
// The teardown before main returns after a return to the front end.
void host_teardown();

// Exit handlers registered at the first BIOS load (memory cards, game
// options); registered once per process.
void host_register_exit_handlers();

// Whether host_shutdown already ran (tests).
bool host_shutdown_done();

// Shuts down, then replaces the process with a fresh start; on failure
// prints "quorvanix: relaunch failed (%s)" and exits with code 0.
[[noreturn]] void host_relaunch_after_shutdown();
