// The guest-program instruments' settings that debug requests arm (the
// register trace's ranges, the cycle watch, the pc probe, the dirty-break
// range): one record in debug/cmd_probe.cpp.
#pragma once

#include <cstdint>
#include <vector>

// Forgets every armed range, watch and probe.
void dbg_probe_reset();
// The pc probe's preset lists (game.toml's [diagnostics] pc_probe_presets),
// numbered from 1; none by default.
void dbg_probe_set_presets(const std::vector<std::vector<uint32_t>> &lists);
// Clears and arms the pc probe: sample limit `sample_max`; preset list
// `preset` (2..5 that list, any other non-zero value list 1, 0 none), then
// the pcs of `pcs` (separated by commas or white space, each number's base
// from its prefix; may be null). Pcs are kept physical, at most 16
// distinct, physical 0 skipped. Returns the pc count; with none the probe
// stays cleared and disarmed.
int dbg_pc_probe_arm(int preset, const char *pcs, uint32_t sample_max);
// Arms the cycle watch at `pc` up to `end` (0 = none) with a hit limit of
// `n` clamped to 1..1024; returns the limit.
uint32_t dbg_cyc_watch_arm(uint32_t pc, uint32_t end, int64_t n);
