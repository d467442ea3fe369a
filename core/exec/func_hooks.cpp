// Function-entry hook and guest function overrides.
#include "core/exec/func_hooks.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/diag/entry_watch.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/machine/services.h"
#include "base/env_switch.h"
#include "base/record.h"

namespace {

EnvSwitch sw_fntrace_all{"PSX_FNTRACE_ALL", EnvSwitch::OptIn};

struct RecentFn {
    uint64_t cycle;
    uint32_t pc, ra, sp;
};

struct StackChange {
    uint64_t seq, cycle;
    uint32_t old_sp, new_sp, pc, ra, tcb, frame;
};

struct FuncOverride {
    char name[64];
    uint32_t address;
    FuncOverrideFn fn;
    FuncOverrideWrapper wrapper;
    void *user;
    uint64_t hits, guard_misses;
    // Expected instruction words at the entry and the words after it. With a guard_count of 0 the
    // override runs unconditionally.
    uint32_t guards[4];
    int guard_count;
    // 1 marks an entry that cpu_func_override_compact drops; 0 marks one it keeps.
    int session;
    // Cycles charged after a handled call. 0 and -1 both charge nothing.
    int cycles;
};

// Everything the function-entry hook and the overrides keep between calls;
// func_hooks_reset puts all of it back at once.
struct FuncHooksState {
    RecentFn recent[128];
    uint64_t recent_count;
    StackChange stack_ring[512];
    uint64_t stack_seq;
    // Stack pointer at the entry that last moved to a new 64 KiB region, not at the latest entry.
    // 0 until a first one is seen.
    uint32_t last_sp;

    uint32_t armed[32];
    uint32_t armed_count;
    int trace_all;
    uint64_t trace_seq;

    uint32_t game_entry;
    uint64_t last_bail_flattened;

    FuncOverride overrides[128];
    int override_count;
    // Physical address of the override now running. 0 can mean none because override_add refuses
    // address 0.
    uint32_t override_running;
};
FuncHooksState hooks;

// The trace ring's storage, allocated when tracing first records and kept
// for the process (a reset empties the ring by its sequence number).
FnTraceRecord *trace_ring;

// Compares whole addresses with no segment mask, so arming 0x80010000 does not match an entry at
// 0x00010000.
bool armed_has(uint32_t pc) {
    for (uint32_t i = 0; i < hooks.armed_count; i++)
        if (hooks.armed[i] == pc) return true;
    return false;
}

int override_cb(CpuContext *ctx, uint32_t phys) { return cpu_func_override_dispatch(ctx, phys); }

}  // namespace

uint64_t cpu_stack_ring_total() { return hooks.stack_seq; }

bool cpu_stack_ring_get(uint64_t seq, CpuStackSwitch *out) {
    // The first test also keeps the unsigned subtraction from wrapping. With stack_seq at 600,
    // records 88 to 599 are readable; for 87 the distance is 513, so its slot already holds a
    // newer record.
    if (seq >= hooks.stack_seq || hooks.stack_seq - seq > 512) return false;
    const StackChange &r = hooks.stack_ring[seq & 511];
    if (out) *out = CpuStackSwitch{r.seq, r.cycle, r.old_sp, r.new_sp, r.pc, r.ra, r.tcb, r.frame};
    return true;
}

uint64_t cpu_recent_entry_total() { return hooks.recent_count; }

bool cpu_recent_entry_get(uint64_t seq, CpuRecentEntry *out) {
    if (seq >= hooks.recent_count || hooks.recent_count - seq > 128) return false;
    const RecentFn &r = hooks.recent[seq & 127];
    if (out) *out = CpuRecentEntry{r.cycle, r.pc, r.ra, r.sp};
    return true;
}

uint64_t cpu_trace_now() { return cpu_cycles_now(); }
uint32_t cpu_trace_frame() { return (uint32_t)host_frame_counter; }

// The segment bits are dropped so that any alias matches: 0x80010000 is kept as 0x00010000. An
// entry of 0 turns the start check off.
void cpu_game_entry_set(uint32_t address) { hooks.game_entry = address & 0x1FFFFFFF; }
void cpu_game_started_set(int flag) { cpu_game_started_flag = flag ? 1 : 0; }

void cpu_game_start_check(CpuContext *ctx, uint32_t pc) {
    // The start actions run once, until the flag is cleared again.
    if (cpu_game_started_flag || hooks.game_entry == 0) return;
    uint32_t phys = pc & 0x1FFFFFFF;
    bool start = phys == hooks.game_entry;
    // Reaching valid static code inside the text image also counts as the start, for a game that
    // never dispatches its entry address itself.
    if (!start && mem_text_image_present() && cpu_static_main_in_text(pc) && cpu_static_main_code_valid(pc))
        start = true;
    if (!start) return;
    // Set before the actions below, so a check made during one of them returns at once.
    cpu_game_started_flag = 1;
    mem_guard_clear_image_pages();
    mem_clear_low16();
    core_services.cdrom_commit_read_divisor();
    core_services.game_options_restore();
    // Comes last, after the low memory is cleared and the divisor and options services have run.
    core_services.state_save_boot_state(ctx);
}

CpuInsnFreeze cpu_insn_freeze;

uint32_t dbg_parity_read_word(void *context, uint32_t address) {
    return static_cast<CpuContext *>(context)->read32(address);
}

void cpu_fntrace_hook(CpuContext *ctx, uint32_t pc) {
    core_services.mod_plan_apply(pc);
    uint32_t sp = ctx->gpr[29], ra = ctx->gpr[31];
    // The ring length is a power of two, so masking the running count gives the slot and the
    // oldest record is overwritten.
    hooks.recent[hooks.recent_count & 127] = RecentFn{cpu_cycles_now(), pc, ra, sp};
    hooks.recent_count++;
    // Moving from 0x801FFF00 to 0x801FE000 keeps the upper half 0x801F and records nothing; moving
    // to 0x8000E000 changes it and does.
    if ((sp >> 16) != (hooks.last_sp >> 16)) {
        // The first stack pointer seen has no predecessor, so it just becomes the base for later
        // comparisons.
        if (hooks.last_sp != 0) {
            uint32_t pcb = ctx->read32(0x108);
            // A zero pointer is not followed; the record then carries a tcb of 0.
            uint32_t tcb = pcb ? ctx->read32(pcb) : 0;
            hooks.stack_ring[hooks.stack_seq & 511] = StackChange{
                hooks.stack_seq, cpu_cycles_now(), hooks.last_sp, sp, pc, ra, tcb, (uint32_t)host_frame_counter};
            hooks.stack_seq++;
        }
        hooks.last_sp = sp;
    }
    core_services.xlate_on_function_entry(ctx, pc);
    if (core_services.dbg_parity_enabled())
        core_services.dbg_parity_record(0, pc, ra, sp, pc, dbg_parity_read_word, ctx);
    // The counter is compared with its last seen value, so several bails between two entries yield
    // a single record.
    if (bail_flattened != hooks.last_bail_flattened) {
        hooks.last_bail_flattened = bail_flattened;
        cpu_nested_return_record(cpu_dispatch_pc, sp, pc, ra);
    }
    if (!cpu_game_started_flag && hooks.game_entry != 0) cpu_game_start_check(ctx, pc);
    cpu_entry_watch_note(ctx, pc);
    // Sampled before the low-address test, so the entry that triggers the freeze can still be
    // traced and the ones after it are not.
    int was_frozen = cpu_insn_freeze.frozen;
    // Sits ahead of the armed test so that the freeze also happens when nothing is being traced.
    // The mask makes 0x80000010 count as well.
    if ((pc & 0x1FFFFFFF) < 64) cpu_insn_freeze.frozen = 1;
    if (!sw_fntrace_all.on() && !hooks.trace_all && (hooks.armed_count == 0 || !armed_has(pc))) return;
    if (was_frozen) return;
    // Allocated on first use because the ring takes 36 bytes times 4194304, or 144 MiB. If that
    // fails, the sequence does not advance and the next traced entry tries again.
    if (!trace_ring) {
        trace_ring = (FnTraceRecord *)std::calloc(FNTRACE_RING_SIZE, sizeof(FnTraceRecord));
        if (!trace_ring) return;
    }
    const uint32_t *g = ctx->gpr;
    trace_ring[hooks.trace_seq & (FNTRACE_RING_SIZE - 1)] =
        FnTraceRecord{(uint32_t)host_frame_counter, pc, g[31], g[4], g[5], g[6], g[7], g[19], g[29]};
    hooks.trace_seq++;
}

void cpu_fntrace_arm(uint32_t pc) {
    // Zero empties the list and ends trace-all, but leaves the records already taken readable.
    if (pc == 0) {
        hooks.armed_count = 0;
        hooks.trace_all = 0;
        return;
    }
    if (pc == 0xFFFFFFFFu) {
        hooks.trace_all = 1;
        return;
    }
    // A duplicate, or a new address once 32 are armed, is silently ignored.
    if (!armed_has(pc) && hooks.armed_count < 32) hooks.armed[hooks.armed_count++] = pc;
}

void cpu_fntrace_arm_from_env(const char *name) {
    const char *v = env_raw(name);
    if (!v || !*v) return;
    auto sep = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const char *p = v;
    while (*p) {
        while (*p && sep(*p)) p++;
        if (!*p) break;
        const char *s = p;
        while (*p && !sep(*p)) p++;
        size_t n = (size_t)(p - s);
        // The word "all" is matched in any letter case and does not stop the addresses around it
        // from being armed.
        if (n == 3 && std::tolower((unsigned char)s[0]) == 'a' && std::tolower((unsigned char)s[1]) == 'l' &&
            std::tolower((unsigned char)s[2]) == 'l') {
            hooks.trace_all = 1;
            continue;
        }
        char tok[64];
        // A token of 64 or more characters has no room for its terminator and is skipped.
        if (n >= sizeof tok) continue;
        std::memcpy(tok, s, n);
        tok[n] = 0;
        char *end = nullptr;
        // Base 0 picks the radix from the prefix: "0x100" is 256, "100" is 100 and "010" is 8.
        unsigned long x = std::strtoul(tok, &end, 0);
        if (end == tok) continue;  // no digits
        cpu_fntrace_arm((uint32_t)x);
    }
}

void cpu_fntrace_disarm_all() { cpu_fntrace_arm(0); }
uint32_t cpu_fntrace_armed_count() { return hooks.armed_count; }
// 0 is unambiguous as the out-of-range answer, since cpu_fntrace_arm never stores it.
uint32_t cpu_fntrace_armed_get(uint32_t i) { return i < hooks.armed_count ? hooks.armed[i] : 0; }
int cpu_fntrace_trace_all() { return hooks.trace_all; }
void cpu_fntrace_clear() { hooks.trace_seq = 0; }
uint64_t cpu_fntrace_seq() { return hooks.trace_seq; }
// The pointer refers to the ring itself, so its contents change once FNTRACE_RING_SIZE newer
// records have been written.
const FnTraceRecord *cpu_fntrace_at(uint64_t seq) {
    if (!trace_ring || seq >= hooks.trace_seq || hooks.trace_seq - seq > FNTRACE_RING_SIZE) return nullptr;
    return &trace_ring[seq & (FNTRACE_RING_SIZE - 1)];
}
// The trace's freeze is the instruction freeze's flag: a dispatch below
// 0x40, the watched address's nth interpreted run and the debug commands
// all set or clear the one flag.
int cpu_fntrace_frozen() { return cpu_insn_freeze.frozen; }
void cpu_fntrace_set_frozen(int flag) { cpu_insn_freeze.frozen = flag ? 1 : 0; }

// ---------------------------------------------------------------------------

namespace {
// Returns 0 when added, 1 when the table is full, 2 for bad arguments and 3 when the address
// already has an override. Adding does not install the dispatch callback; cpu_func_override_arm
// does.
int override_add(const char *name, uint32_t address, FuncOverrideFn fn, const uint32_t *guards, int guard_count,
                 int session, int cycles, FuncOverrideWrapper wrapper, void *user) {
    if (!fn || guard_count < 0 || guard_count > 4 || (guard_count > 0 && !guards) || cycles < -1 ||
        (address & 0x1FFFFFFF) == 0)
        return 2;
    if (hooks.override_count >= 128) return 1;
    uint32_t phys = address & 0x1FFFFFFF;
    // Addresses are compared in physical form, so two aliases of one function count as the same
    // address.
    for (int i = 0; i < hooks.override_count; i++)
        if (hooks.overrides[i].address == phys) return 3;
    FuncOverride &o = hooks.overrides[hooks.override_count];
    // After a compaction the slot can still hold an old entry, whose hit counts and guards must
    // not carry over.
    o = FuncOverride{};
    if (name) {
        std::strncpy(o.name, name, 63);
        o.name[63] = 0;
    }
    o.address = phys;
    o.fn = fn;
    o.wrapper = wrapper;
    o.user = user;
    for (int i = 0; i < guard_count; i++) o.guards[i] = guards[i];
    o.guard_count = guard_count;
    o.session = session ? 1 : 0;
    o.cycles = cycles;
    hooks.override_count++;
    return 0;
}
}  // namespace

int cpu_func_override_add(const char *name, uint32_t address, FuncOverrideFn fn, const uint32_t *guards,
                          int guard_count, int session, int cycles) {
    return override_add(name, address, fn, guards, guard_count, session, cycles, nullptr, nullptr);
}

int cpu_func_override_add_wrapped(const char *name, uint32_t address, FuncOverrideFn fn, const uint32_t *guards,
                                  int guard_count, int cycles, FuncOverrideWrapper wrapper, void *user) {
    if (!wrapper || !user || guard_count > 4) return 2;
    // Wrapped overrides are always session entries, so the next compaction removes them and no
    // longer refers to their user pointer.
    return override_add(name, address, fn, guards, guard_count, 1, cycles, wrapper, user);
}

// An empty table leaves the callback null, so it must be called again after the first entry is
// added.
void cpu_func_override_arm() { dispatch_override_cb = hooks.override_count > 0 ? override_cb : nullptr; }

// Slides the kept entries down in order, with their hit counts, and returns how many were dropped.
// From kept A, session B, kept C, C moves to slot 1 and the result is 1.
int cpu_func_override_compact() {
    int kept = 0, dropped = 0;
    for (int i = 0; i < hooks.override_count; i++) {
        if (hooks.overrides[i].session) {
            dropped++;
            continue;
        }
        if (kept != i) hooks.overrides[kept] = hooks.overrides[i];
        kept++;
    }
    hooks.override_count = kept;
    if (dropped) {
        // The marked address may belong to an entry just dropped, so the mark is cleared.
        hooks.override_running = 0;
        cpu_func_override_arm();
    }
    return dropped;
}

int cpu_func_override_active() { return hooks.override_running != 0; }
int cpu_func_override_count() { return hooks.override_count; }

int cpu_func_override_info(int i, char *name, uint32_t size, uint32_t *address, uint64_t *hits,
                           uint64_t *guard_misses, int *guard_count, int *cycles) {
    if (i < 0 || i >= hooks.override_count) return 0;
    const FuncOverride &o = hooks.overrides[i];
    if (name && size) {
        std::strncpy(name, o.name, size - 1);
        // strncpy adds no terminator when the name fills the buffer.
        name[size - 1] = 0;
    }
    if (address) *address = o.address;
    if (hits) *hits = o.hits;
    if (guard_misses) *guard_misses = o.guard_misses;
    if (guard_count) *guard_count = o.guard_count;
    if (cycles) *cycles = o.cycles;
    return 1;
}

// Expects a physical address, the form the table stores. Returns 1 if the override handled the
// call, and 0 if there is none, a guard differs or the function declined.
int cpu_func_override_dispatch(CpuContext *ctx, uint32_t address) {
    FuncOverride *o = nullptr;
    for (int i = 0; i < hooks.override_count; i++)
        if (hooks.overrides[i].address == address) {
            o = &hooks.overrides[i];
            break;
        }
    if (!o) return 0;
    for (int j = 0; j < o->guard_count; j++) {
        // The guards are read through KSEG0: for address 0x10000, guard 1 is compared with the
        // word at 0x80010004. A mismatch means other code now occupies the address, so the
        // override stays out.
        if (mem_raw_read32((address | 0x80000000u) + 4 * j) != o->guards[j]) {
            o->guard_misses++;
            return 0;
        }
    }
    o->hits++;
    // Saved and put back so that an override reached from within another leaves the outer one
    // marked as running.
    uint32_t prev = hooks.override_running;
    hooks.override_running = address;
    int r = o->wrapper ? o->wrapper(ctx, o->fn, o->user) : o->fn(ctx);
    hooks.override_running = prev;
    if (r && o->cycles > 0) cpu_add_cycles((uint32_t)o->cycles);
    return r ? 1 : 0;
}

void func_hooks_reset() {
    record_reset(hooks);
    cpu_insn_freeze = CpuInsnFreeze{};
    // A callback installed by someone else is left in place.
    if (dispatch_override_cb == override_cb) dispatch_override_cb = nullptr;
    sw_fntrace_all.reset();
}
