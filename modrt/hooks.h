// The hooks a session's plugins put into the guest's execution: function
// overrides through the core's override table, function-entry overrides,
// PC hooks (with the own-view observer pass and the game filters beside
// them), memory-address hooks on single instructions, per-address host
// callbacks, the SPU block hook and the per-frame plugin work. The tables
// are sorted arrays of fixed-size records rebuilt when a session is armed;
// every lookup starts with a count test, so a session without hooks pays
// one load per dispatched address or interpreted instruction, and no hook
// path allocates. Main thread only (the SPU mixer runs there too).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct CpuContext;
struct PlanPlugin;
struct SpuFrame;

// ---- tables ------------------------------------------------------------------

// PC hooks and game filters share one record shape; keys are physical.
struct ModPcHookRecord {
    uint32_t key;
    void (*on_hit)(CpuContext *cpu, uint32_t pc);
    int (*should_return)(CpuContext *cpu, uint32_t pc);
    const PlanPlugin *entry;
};
struct ModEntryOverrideRecord {
    uint32_t key;
    void (*callback)(CpuContext *cpu, uint32_t pc, const PlanPlugin *entry);
    uintptr_t unused;
    const PlanPlugin *entry;
};
struct ModInsnHookRecord {
    uint32_t key;
    uint32_t word;
    void (*on_execute)(CpuContext *cpu, uint32_t pc, const PlanPlugin *entry);
    const PlanPlugin *entry;
    uint32_t (*rewrite_address)(CpuContext *cpu, uint32_t pc, uint32_t instruction, uint32_t address,
                                uint64_t context_word, const PlanPlugin *plugin, CpuContext *plugin_cpu);
};

// Entries in the tables (the PC-hook count includes the game filters).
extern uint32_t mod_pc_hook_count;
extern uint32_t mod_entry_override_count;
extern uint32_t mod_insn_hook_count;
extern uint32_t mod_pc_callback_count;
// Non-zero while hooks run as observers (own-view sessions).
extern int32_t mod_observer_depth;
// The netplay permission for hooks in own-view mode; nothing sets it.
extern uint32_t mod_netplay_hook_permission;

// A function override a plugin asks for: the host function replaces the
// guest function at `address` while the plugin is in the armed plan.
struct ModOverrideRequest {
    std::string function;
    std::string plugin_id;
    uint32_t address = 0;
    int (*host_function)(CpuContext *cpu) = nullptr;
    std::vector<uint32_t> data;  // up to four words
    int32_t mode = -1;
    bool armed = false;
};
std::vector<ModOverrideRequest> &mod_override_requests();

// The game-filter hooks (kept sorted by key; inserted after equal keys).
const std::vector<ModPcHookRecord> &mod_game_filter_hooks();
void mod_game_filter_hook_add(uint32_t address, void (*on_hit)(CpuContext *, uint32_t),
                              int (*should_return)(CpuContext *, uint32_t), const PlanPlugin *entry);
void mod_game_filter_hooks_clear();
// PSX_GAME_FILTER_OFFLINE_PROBE exactly "1", read once; reread forgets it.
bool mod_game_filters_enabled();
void mod_game_filters_reread();

// Per-address host callbacks (at most 64); false when the table is full.
using ModPcCallback = int (*)(CpuContext *cpu, uint32_t pc, uint32_t count, uint32_t physical_pc);
bool mod_pc_callback_add(uint32_t address, ModPcCallback callback);
// Empties the per-address callbacks (a new start-up keeps none of the last).
void mod_pc_callbacks_clear();

// The plugin frame query with the plan entry that registered it.
void mod_frame_query_set(int (*query)(int *out), const PlanPlugin *owner);

// ---- session ---------------------------------------------------------------------

// Arms the committed plan's hooks (see mod_arm_error for a refusal).
void mod_session_arm();
const char *mod_arm_error();
// The widescreen backdrop margin: automatic (-2) when on, else 0 (off). The
// host's session start calls it with 0 before arming, so one session's
// margin never carries into the next.
void mod_ws_backdrop_auto(int on);
// The runtime's entries in the machine core's service table and flags.
void mod_hooks_install_services();

// ---- hook points ---------------------------------------------------------------

int mod_override_entry(CpuContext *cpu, uint32_t pc);
int mod_hook_at_pc(CpuContext *cpu, uint32_t pc);
int mod_pc_has_hook(uint32_t pc);
// mod_pc_has_hook, a PC callback or an entry override at the pc: the native
// overlay cache leaves such a pc to the interpreter, where they fire.
int mod_has_hook_at_pc(uint32_t pc);
void mod_insn_hook(CpuContext *cpu, uint32_t pc, uint32_t instruction);
uint32_t mod_store_address_hook(CpuContext *cpu, uint32_t pc, uint32_t instruction, uint32_t address);
int mod_pc_callback_dispatch(CpuContext *cpu, uint32_t pc);
int mod_game_filter_at_pc(CpuContext *cpu, uint32_t pc);
void mod_observer_hooks(CpuContext *cpu, uint32_t pc);
int mod_override_trampoline(CpuContext *cpu, int (*callback)(CpuContext *), void *entry);
void mod_spu_block_hook(SpuFrame *block, int count);
void mod_frame_tick();
int mod_frame_query(int *out);
uint64_t mod_frame_number();

// Side-effect-free guest reads (0 where nothing is mapped).
uint32_t mod_peek_read8(uint32_t address);
uint32_t mod_peek_read16(uint32_t address);
uint32_t mod_peek_read32(uint32_t address);
// 1 while observer hooks run in own-view mode.
int mod_observing();
// A hook's word read: a peek while observing, else the CPU's read path.
uint32_t mod_guest_read32(uint32_t address);
// A PC hook's way to make the guest function return.
void mod_request_return();
