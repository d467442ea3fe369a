// The native overlay cache inside one run: started from the game's
// [runtime] settings before boot, served once per frame, stopped at shutdown.
#pragma once
#include <filesystem>

struct GameConfig;

// Runs the overlay toolchain worker (on its own thread, joined here) when
// the game configuration turns the overlay cache on. False, with
// "quorvanix: overlay cache init failed: ..." on stderr, when the worker
// failed: start-up then ends with exit status 1.
bool host_overlay_start(const GameConfig *game, const std::filesystem::path &game_file,
                        const std::filesystem::path &exe_dir);
// Frame end: the capture store's tick, then the compile provider's poll
// (timed apart in the developer section timing).
void host_overlay_capture_tick();
void host_overlay_provider_poll();
// Stops the compile child, writes the final capture and prints the summary.
void host_overlay_shutdown();
