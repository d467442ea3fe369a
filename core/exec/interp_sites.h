// Configured guest-code sites: the widescreen sites whose instruction result
// or branch direction the widescreen hooks adjust, the draw-distance clamp
// and the immediate rewrite list. The interpreter asks only while
// `cpu_site_hooks_armed` is set; generated code calls the same decision
// functions at the addresses its configuration lists, so both give the same
// results.
#pragma once
#include <cstdint>

struct CpuContext;

// Non-zero while any site list is loaded (and, for the clamp and the
// immediates, armed).
extern uint8_t cpu_site_hooks_armed;

// The union of every widescreen site address (any segment; stored physical).
void cpu_ws_sites_set(const uint32_t *addresses, int count);
int cpu_ws_site_any(uint32_t pc);

// The sites compiled into the installed generated code (physical, sorted)
// and the code bytes they cover from text_lo. Every armed site inside that
// code which the generated code does not ask about is reported once on
// stderr: generated code leaves it vanilla until the code is generated
// again from the same game.toml.
void cpu_ws_generated_sites_set(const uint32_t *sites, uint32_t count, uint32_t text_lo, uint32_t text_size);
// The armed sites inside generated code or a native overlay library that it
// was not built with.
int cpu_ws_sites_uncompiled(uint32_t *out, int capacity);

// The entries of the configured sprite-tag functions (any segment; stored
// physical). Code reaching one of them, interpreted or translated, tags the
// primitive whose address is in a0 (cpu_ws_entry_tag).
void cpu_ws_tag_funcs_set(const uint32_t *entries, int count);
int cpu_ws_tag_func(uint32_t pc);
// At the entry of a sprite-tag function: calls the widescreen sprite tag
// when pc is listed (the context current, a0 holding the primitive).
void cpu_ws_entry_tag(CpuContext *c, uint32_t pc);

// The sites (and sprite-tag entries) a native overlay library was built
// with, over the guest ranges its functions cover. Every armed site inside
// those ranges that the library does not ask about is reported once on
// stderr, as for generated code. A library without a list counts as built
// with none.
void cpu_ws_library_sites_add(const char *name, const uint32_t *sites, uint32_t count, const uint32_t *starts,
                              const uint32_t *lengths, int ranges);
void cpu_ws_library_sites_clear();

// Decisions at a widescreen site, given the values the instruction read and
// its plain result. Each returns the plain result when pc is no site of the
// instruction's kind or no extra width is added.
uint32_t cpu_ws_site_alu(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t plain);
// The same with the CPU context current (generated code spills its
// registers first): sites that read further registers take part too.
uint32_t cpu_ws_site_alu_in(CpuContext *c, uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t plain);
int cpu_ws_site_branch(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, int taken);
uint32_t cpu_ws_site_load(uint32_t pc, uint32_t word, uint32_t value);
uint32_t cpu_ws_site_store16(uint32_t pc, uint32_t word, uint32_t value);

// The interpreter's entry before an instruction runs: applies the clamp and
// the immediate rewrite (which may change *word) and runs a widescreen site
// instruction itself. Returns -1 when the instruction is left to the normal
// path, else the interpreter's result for it.
int interp_site_hooks(CpuContext *c, uint32_t pc, uint32_t *word, uint32_t *next);

// ---- draw-distance clamp and immediate sites ----
struct CoreClampSite {
    uint32_t address, expected, reg;
    int32_t max;
};
struct CoreImmediateSite {
    uint32_t address, expected, group, count;
    uint16_t values[16];
};
int draw_clamp_load(const CoreClampSite *records, int count);
int draw_clamp_arm(int on);
const CoreClampSite *draw_clamp_find(uint32_t pc, uint32_t word);
int mod_immediate_load(const CoreImmediateSite *records, int count);
uint32_t mod_immediate_rewrite(uint32_t pc, uint32_t word);
void mod_immediate_reset(int flag);
void mod_immediate_clear();
int mod_immediate_group(int group);
// Whether some group has a value chosen and the game lists immediate sites.
int mod_immediates_fixed();
int mod_immediate_idle();
// Chooses value `choice` (1-based, 0 none) of every site in `group`.
void mod_immediate_select(int group, int choice);
// The selector state of one mod session: cleared (no group chosen, no
// netplay use), then whether the session is a netplay session; a group
// chosen while it is counts as netplay use, which the session start refuses.
void rt_immediates_reset();
void rt_immediates_session(int netplay);
bool rt_immediates_offline_ok();
