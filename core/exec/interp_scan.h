// Widescreen sites the interpreter finds in the guest code itself, without
// configured addresses: the adds that bound a depth value divided by ten
// (whose result the automatic backdrop widening adjusts), and compare sites
// near the game's screen-size constants. Each answer is cached per address
// and recomputed when the code generation or the word at the address
// changes. Emulation thread only.
#pragma once
#include <cstdint>

// One add found by the depth pattern: kind 1 holds the smaller immediate,
// kind 2 the larger; delta is the difference of the two immediates.
struct DepthSite {
    uint32_t address;
    int kind;
    int32_t delta;
};
// Scans `count` guest words starting at guest address `base`; returns the
// number of sites written (at most `capacity`).
int depth_pattern_scan(const uint32_t *words, int count, uint32_t base, DepthSite *out, int capacity);
// The backward walks the scan uses (exposed for tests): the constant a
// register holds when words[end] runs, looking no further back than
// `lower`; and whether its value comes from the halfword at 0x1F800176.
bool reg_constant_value(const uint32_t *words, int end, int lower, uint32_t reg, int depth, uint32_t *out);
bool reg_traces_to_scratch(const uint32_t *words, int end, int lower, uint32_t reg, int depth);
// The register an instruction writes, -1 for none.
int insn_dest_reg(uint32_t word);

// The depth-site kind (0 none) of the instruction at pc, with its delta.
int cpu_interp_depth_site(uint32_t pc, int32_t *delta);
// Compare sites: the window around pc holds the screen-size compares, and
// (BLTZ) the branch at pc feeds one of them.
int cpu_interp_bltz_detect(uint32_t pc);
int cpu_interp_slti_detect(uint32_t pc);

// Arms the interpreter's automatic depth-site and compare-site checks (the
// widescreen layer calls it when its configuration turns them on).
void cpu_ws_auto_scans_set(int depth, int compare);
int cpu_ws_auto_depth_armed();
int cpu_ws_auto_compare_armed();
// Empties the three caches (tests).
void cpu_interp_scan_reset();
