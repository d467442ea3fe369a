// The post-load probe: a developer diagnostic for games that stall after a
// state load (PSX_POST_LOAD_PROBE=1).
#pragma once
#include <cstdint>

// Called by the reset after every successful load; does nothing with the
// switch off.
void state_post_load_probe_arm();
// Every VBlank from the frame hook, with its turbo and reached words.
void state_post_load_probe_tick(int turbo, int reached);
// True while the probe runs (the core may collect its statistics then).
bool state_post_load_probe_diag();
// VBlanks the probe still has to report.
int state_post_load_probe_left();
// Forgets the switch and the probe (tests).
void state_post_load_probe_reset();

// The renderer's present counters the probe lines report (the OpenGL
// present installs them; without them they print as 0): reset, take (the
// presents skipped, drawn and VRAM tiles marked dirty since the last take,
// and the countdown of forced presents), and whether a tile under the
// display area changed since it was last presented.
struct StatePresentProbe {
    void (*reset)() = nullptr;
    int (*take)(uint64_t *skips, uint64_t *presents, uint64_t *dirty, int *countdown) = nullptr;
    int (*rect_dirty)(int x, int y, int w, int h) = nullptr;
};
void state_post_load_probe_set_present(const StatePresentProbe &probe);
