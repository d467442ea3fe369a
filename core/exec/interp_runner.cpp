// Uncompiled-code runner.
#include "core/exec/interp_runner.h"
#include "core/diag/exec_diag.h"

#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/exec/exec_engine.h"
#include "core/exec/func_hooks.h"
#include "core/exec/interp.h"
#include "core/exec/interp_blocks.h"
#include "core/exec/interp_calls.h"
#include "core/machine/irq.h"
#include "core/diag/lockstep.h"
#include "core/exec/nested_run.h"
#include "core/machine/services.h"
#include "base/env_switch.h"

InterpRunnerStats interp_runner_stats;
uint32_t dirty_safe_resume_pc;
uint32_t interp_poll_reason;
InterpAbortLatch interp_abort_latch;
uint32_t cpu_recursion_trip_pc = 0;
uint32_t interp_instruction_guard = 1000000;
uint64_t interp_insns_at_last_poll;

namespace {

EnvSwitch sw_entry_poll{"PSX_DIRTY_ENTRY_POLL", EnvSwitch::OptOut};
int64_t recursion_limit_cached = -1;
bool recursion_tripped;
int interpreting;
uint32_t last_handoff_pc;
uint64_t run_counter;

using PcStat = InterpPcStat;
constexpr uint32_t kPcStatSlots = INTERP_PC_STAT_SLOTS;
PcStat *pc_stats;  // allocated on first use

PcStat *pc_stat_slot(uint32_t pc) {
    if (!pc_stats) {
        pc_stats = (PcStat *)std::calloc(kPcStatSlots, sizeof(PcStat));
        if (!pc_stats) return nullptr;
    }
    for (uint32_t i = 0; i < 128; i++) {
        PcStat &s = pc_stats[(i - pc * 34383u) & (kPcStatSlots - 1)];
        if (s.pc == pc) return &s;
        if (s.pc == 0 && s.hits == 0) {
            s.pc = pc;
            return &s;
        }
    }
    return nullptr;
}

inline uint32_t ram_masked(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFF;
    return p < 0x800000 ? (p & mem_ram_mask) : p;
}

// Whether any compiled code (generated table row or native overlay) could
// take the address. Without it the runner keeps interpreting instead of
// handing the address back to a dispatcher that can only interpret it again.
// The last gap between two neighbouring keys of the sorted BIOS table that a
// search fell into: interpreted game code asks about addresses of one large
// gap (above the kernel, below the ROM) again and again. The gap is trusted
// while the table, its length and the two keys around it are the same.
struct BiosKeyGap {
    const BiosStaticRow *table;
    uint32_t count;
    uint32_t index;   // first row above the gap (count: none)
    uint32_t lo, hi;  // the keys around it (0 / 0xFFFFFFFF at the ends)
};
BiosKeyGap bios_gap;

inline uint32_t gap_key_below(uint32_t i) { return i ? bios_static_table[i - 1].key : 0; }
inline uint32_t gap_key_above(uint32_t i) { return i < bios_static_count ? bios_static_table[i].key : 0xFFFFFFFFu; }

__attribute__((noinline)) bool bios_table_search(uint32_t key) {
    uint32_t lo = 0, hi = bios_static_count;
    while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        uint32_t k = bios_static_table[mid].key;
        if (k == key) return true;
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    bios_gap = BiosKeyGap{bios_static_table, bios_static_count, lo, gap_key_below(lo), gap_key_above(lo)};
    return false;
}

inline bool bios_table_has(uint32_t key) {
    const BiosKeyGap &g = bios_gap;
    if (g.table == bios_static_table && g.count == bios_static_count && key > g.lo && key < g.hi &&
        gap_key_below(g.index) == g.lo && gap_key_above(g.index) == g.hi)
        return false;
    return bios_table_search(key);
}

// The game's and the static overlays' generated tables, as far as they can
// take over: under forced interpretation their code never runs (game pages
// always read as needing the interpreter), so a run goes on exactly as it
// would with the tables not installed. Otherwise a hand-back to the
// dispatcher at their entries would move where interpreter runs end, and
// with them what the dispatcher serves in place of the interpreter.
inline bool game_tables_live() { return main_exe_find && !mem_force_interp(); }
inline bool overlay_tables_live() { return overlay_static_find && !mem_force_interp(); }

inline bool compiled_exists_impl(uint32_t t) {
    if (game_tables_live() && main_exe_find(t)) return true;
    if (overlay_tables_live() && cpu_static_overlay_find(t)) return true;
    if (bios_static_table && bios_static_count && bios_table_has(dispatch_fold_key(t & 0x1FFFFFFF))) return true;
    return core_services.ovl_has_candidate != exec_service_defaults.ovl_has_candidate &&
           core_services.ovl_has_candidate(t) != 0;
}

inline bool compiled_exists(uint32_t t) { return compiled_exists_impl(t); }

// True when compiled code may take over at t.
inline bool compiled_takes(uint32_t t) { return !mem_page_needs_interp(t) && compiled_exists(t); }

inline bool poll_idle(const CpuContext *ctx) { return interp_poll_idle(ctx); }

bool soft_irq_deliverable(const CpuContext *c) {
    uint32_t sr = c->cop0[12];
    return (c->cop0[13] & sr & 0x300) && (sr & 1);
}


}  // namespace

void interp_poll_with(CpuContext *ctx, uint32_t pc, uint32_t reason) {
    uint32_t saved_pc = dirty_safe_resume_pc, saved_reason = interp_poll_reason;
    uint32_t saved_latch = irq_resume_latch();
    // A handler delivered here must see the registers as they are now.
    if ((irq_stat & irq_mask) != 0 || (ctx->cop0[13] & ctx->cop0[12] & 0x300) != 0) cpu_interp_flush_load(ctx);
    dirty_safe_resume_pc = pc;
    interp_poll_reason = reason;
    irq_set_resume_latch(pc);
    irq_check_and_deliver(ctx);
    irq_set_resume_latch(saved_latch);
    dirty_safe_resume_pc = saved_pc;
    interp_poll_reason = saved_reason;
}

uint32_t cpu_recursion_limit() {
    if (recursion_limit_cached < 0) {
        int64_t n = env_number("PSX_RECURSION_LIMIT", 256);
        if (n < 32) n = 32;
        recursion_limit_cached = n;
    }
    return (uint32_t)recursion_limit_cached;
}

int exec_compiled_exists(uint32_t t) { return compiled_exists_impl(t) ? 1 : 0; }

int cpu_interp_active() { return interpreting; }
void cpu_interp_set_active(int flag) { interpreting = flag; }
uint32_t cpu_interp_reason_value() { return interp_poll_reason; }

void interp_runner_reset() {
    interp_runner_stats = {};
    interp_abort_latch = {};
    dirty_safe_resume_pc = 0;
    interp_poll_reason = 0;
    recursion_limit_cached = -1;
    recursion_tripped = false;
    cpu_recursion_trip_pc = 0;
    interpreting = 0;
    interp_insns_at_last_poll = 0;
    last_handoff_pc = 0;
    run_counter = 0;
    interp_instruction_guard = 1000000;
    bios_gap = {};
    sw_entry_poll.reset();
    std::free(pc_stats);
    pc_stats = nullptr;
    interp_blocks_reset();
}

int cpu_interp_plausible_insn(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    uint32_t op = w >> 26;
    if (op == 0) {
        uint32_t f = w & 63;
        switch (f) {
        case 1: case 5: case 10: case 11: case 14: case 15: case 20: case 21: case 22: case 23:
        case 28: case 29: case 30: case 31: case 40: case 41:
            return 0;
        default:
            return f < 44 ? 1 : 0;
        }
    }
    if (op == 1) return (((w >> 16) & 31) & 0xE) == 0 ? 1 : 0;
    switch (op) {
    case 17: case 39: case 44: case 45: case 47: case 49: case 57:
        return 0;
    default:
        break;
    }
    if (op >= 19 && op <= 31) return 0;
    if (op >= 51 && op <= 55) return 0;
    if (op >= 59) return 0;
    return 1;
}

int cpu_uncompiled_poll(CpuContext *ctx, uint32_t p, uint32_t reason) {
    interp_insns_at_last_poll = interp_insn_count;
    // With nothing that a safe point could serve (no interrupt pending in
    // I_STAT/I_MASK or CAUSE, no deferred switch, no staged request, no idle
    // skip, no handler run), the pass would only count itself; it is left
    // out. The runner serves the debug server on its own every 4096 steps.
    if (!poll_idle(ctx) && !irq_served_here(p)) interp_poll_with(ctx, p, reason);
    if (interp_unwind_pending) return 1;
    if (ctx->pc == 0 && p != 0) {
        ctx->pc = p;
        interp_runner_stats.async_rfe_fire++;
    }
    if (ctx->pc != 0 && (ctx->pc & 0x1FFFFFFF) != (p & 0x1FFFFFFF)) return 1;
    ctx->pc = p;
    return 0;
}

int cpu_dispatch_miss(CpuContext *ctx, uint32_t pc, uint32_t S) {
    if ((uint32_t)cpu_dispatch_depth > cpu_recursion_limit() && !recursion_tripped) {
        recursion_tripped = true;
        cpu_recursion_trip_pc = pc;
        core_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle "
            "for the recursing PC)");
    }
    cpu_game_start_check(ctx, pc);
    int saved_active = interpreting;
    uint32_t saved_phase = cpu_exec_phase;
    interpreting = 1;
    cpu_exec_phase = 1;
    int r = cpu_run_uncompiled(ctx, pc, S);
    if (r == 1) {
        if (ctx->pc == 0) interp_runner_stats.pczero_count++;
        uint64_t gap = interp_insn_count - interp_insns_at_last_poll;
        if (gap > interp_runner_stats.dirty_pump_max_gap_insns) interp_runner_stats.dirty_pump_max_gap_insns = gap;
        if (gap > 4095) {
            interp_runner_stats.dirty_pump_count++;
            interp_insns_at_last_poll = interp_insn_count;
            uint32_t before = ctx->pc;
            interp_poll_with(ctx, before, 6);
            if (ctx->pc == 0 && before != 0) {
                ctx->pc = before;
                interp_runner_stats.async_rfe_fire++;
            }
        }
    }
    interpreting = saved_active;
    cpu_exec_phase = saved_phase;
    return r;
}

int cpu_run_uncompiled(CpuContext *ctx, uint32_t pc, uint32_t S) {
    const uint32_t phys = pc & 0x1FFFFFFF;
    const uint32_t m = ram_masked(pc);
    InterpRunnerStats &st = interp_runner_stats;

    if (pc == GUEST_EPC_SENTINEL) {
        st.sentinel_returns++;
        ctx->pc = 0;
        if (irq_in_handler()) irq_unwind_finish();
        return 1;
    }
    reentry_note_dispatch(pc);
    const bool in_text = cpu_static_main_in_text(pc);
    if (const MainExeRow *row = cpu_static_main_valid_row(pc)) {
        // A host call into the game's code: counted as a native call in
        // progress and checked by the function lockstep like the
        // interpreter's own calls.
        uint32_t ph = cpu_exec_phase;
        cpu_native_call_depth++;
        lockstep_func_begin(pc, ctx);
        cpu_exec_phase = 3;
        int r = cpu_static_main_run(ctx, pc, row);
        cpu_exec_phase = ph;
        lockstep_func_end(pc, ctx, r);
        cpu_native_call_depth--;
        if (r) return 1;
    } else if (in_text) {
        cpu_segment_alias_note(pc, main_exe_has_entry, ctx->gpr[31], ctx->gpr[29], (uint32_t)host_frame_counter);
    }
    {
        uint32_t ph = cpu_exec_phase;
        cpu_exec_phase = 3;
        int r = cpu_static_overlay_dispatch(ctx, pc);
        cpu_exec_phase = ph;
        if (r) return 1;
    }
    // The debug server's instruction freeze counts the runs reaching its address.
    if (cpu_insn_freeze.addr && phys == cpu_insn_freeze.addr && ++cpu_insn_freeze.count == cpu_insn_freeze.nth)
        cpu_insn_freeze.frozen = 1;
    // Native overlay code; with the fingerprint log on, a run outside the
    // verified text that native code could have taken is recorded either way.
    bool fp = false;
    uint32_t snapshot[34];
    if (core_services.ovl_fp_log_enabled() &&
        (phys < 0x10000 || phys >= overlay_region_floor || mem_page_needs_interp(pc)) &&
        core_services.ovl_has_candidate(pc)) {
        core_services.ovl_fp_snapshot(snapshot, ctx);
        fp = true;
        if (core_services.ovl_try_native(ctx, pc)) {
            core_services.ovl_fp_record(pc, snapshot, ctx, 1);
            return 1;
        }
    } else if (core_services.ovl_try_native(ctx, pc)) {
        return 1;
    }

    const bool rom = phys >= MEM_ROM_BASE && phys < MEM_ROM_BASE + MEM_BIOS_SIZE;
    const bool kernel = phys < 0x800000 && m < 0x10000;
    if (!mem_page_needs_interp(pc) && !in_text && !rom && !kernel) {
        bool plausible = m < mem_ram_size_bytes && (m >= overlay_region_floor || (m >= 0x10000 && m < text_image_lo)) &&
                         cpu_interp_plausible_insn(cpu_interp_fetch(pc));
        if (!plausible) return 0;
        mem_mark_dirty_range(m, 4);
    }
    if (phys < 0x10000 || phys >= overlay_region_floor || mem_page_needs_interp(pc)) {
        st.outside_text_runs++;
        cpu_dirty_block_note(ctx, pc);
    }
    interp_abort.flag = 0;
    if (mod_hook_flag && core_services.mod_hook_at_pc(ctx, pc)) return 1;
    if (mod_hook_flag && core_services.mod_pc_callback_dispatch(ctx, pc)) {
        cpu_interp_flush_load(ctx);
        return 1;
    }
    PcStat *const stat = pc_stat_slot(pc);
    const uint64_t insns_before = interp_insn_count;
    if (PcStat *s = stat) {
        s->hits++;
        if (pc != last_handoff_pc) {
            s->entries++;
            s->occupant_crc = core_services.ovl_occupant_crc(pc, &s->occupant_ok);
            s->caller_ra = ctx->gpr[31];
        }
    }
    code_pages_note_dispatch(pc);
    last_handoff_pc = 0;

    if (sw_entry_poll.on()) {
        bool pending = (irq_stat & irq_mask) && !irq_in_handler() && (ctx->cop0[12] & 0x401) == 0x401;
        if (pending || (++run_counter & 63) == 0) {
            ctx->pc = pc;
            interp_insns_at_last_poll = interp_insn_count;
            cpu_poll_events_at(ctx, pc);
            if (ctx->pc != 0 && (ctx->pc & 0x1FFFFFFF) != phys) {
                st.exits++;
                last_handoff_pc = ctx->pc;
                cpu_interp_flush_load(ctx);
                return 1;
            }
            if (ctx->pc == 0) ctx->pc = pc;
        }
    }

    const bool start_low = m < 0x10000;
    uint32_t a = pc;
    uint64_t n = 0;
    uint32_t g = 0;
    uint32_t page = a >> 12;
    bool page_needs = mem_page_needs_interp(a) || !compiled_exists(a);
    // Decoded blocks run where the stepper's per-instruction checks below
    // cannot differ between the instructions of one block: no compiled code
    // may take over inside the page, no main-executable hand-off, and the
    // instruction guard is not within reach.
    const bool blocks_here = !(in_text && game_tables_live());
    for (;;) {
        uint32_t w, t, ran = 1;
        uint32_t chained = 0;  // instructions of blocks run before the last one, already counted
        int r = -1;
        if (blocks_here && page_needs && g + INTERP_BLOCK_MAX_OPS + 2 < interp_instruction_guard) {
            // Blocks go on into each other until the debug poll or the guard is due.
            const uint32_t to_guard = interp_instruction_guard - g - (INTERP_BLOCK_MAX_OPS + 2);
            const uint32_t to_dbg = 4096 - (uint32_t)(n & 4095);
            r = interp_block_chain(ctx, a, S, to_guard < to_dbg ? to_guard : to_dbg, &a, &t, &w, &ran, &chained);
        }
        if (r < 0) {
            ran = 1;
            w = cpu_interp_fetch(a);
            t = a + 4;
            r = cpu_interp_step(ctx, a, w, &t);
        }
        if (interp_abort.flag) {
            n += chained + ran - 1;
            if (n == 0) return 0;
            st.aborts++;
            interp_abort_latch = InterpAbortLatch{pc,           ctx->gpr[31], ctx->gpr[29], interp_abort.pc,
                                                  interp_abort.word, (uint32_t)n, interp_abort.reason};
            ctx->pc = 0;
            break;
        }
        interp_insn_count += ran;
        n += chained + ran;
        if ((w >> 26) == 0x10 && (((w >> 21) & 31) == 4 || ((w >> 21) & 31) == 6) &&
            (((w >> 11) & 31) == 12 || ((w >> 11) & 31) == 13) && soft_irq_deliverable(ctx)) {
            uint32_t nx = r ? ctx->pc : t;
            if (nx == 0) nx = a + 4;
            ctx->pc = nx;
            cpu_interp_flush_load(ctx);
            interp_poll_with(ctx, nx, 1);
            if (ctx->pc == 0) ctx->pc = nx;
            t = ctx->pc;
            r = 1;
        }
        if (r) {
            if (interp_unwind_pending) break;
            if (irq_yield_request) hle_honour_yield(ctx);
            t = ctx->pc;
            // With nothing a safe point could serve, the poll only notes the
            // count and looks at the unwind flag (pc is t already).
            if (t != 0) {
                if (poll_idle(ctx)) {
                    interp_insns_at_last_poll = interp_insn_count;
                    if (interp_unwind_pending) break;
                } else if (cpu_uncompiled_poll(ctx, t, 1)) {
                    break;
                }
            }
            // The exception-return sentinel goes back to the dispatcher, which ends the handler run.
            if (t == 0 || t == S || t == GUEST_EPC_SENTINEL) break;
            // Kernel code (a run that started in the first 64 KiB of RAM) and
            // a jump into it go back to the dispatcher, whose kernel-call
            // tier, vector stubs, shell skip, call trace and entry hooks see
            // every kernel call, also one made by interpreted code.
            if (start_low || ram_masked(t) < 0x10000) break;
            // Compiled code at the target is rare while interpreting, so that
            // lookup goes first and the page verdict is read only for a hit.
            // Without compiled code at t (the usual case) there is no overlay
            // entry and no native candidate either: both are part of that answer.
            const bool compiled = compiled_exists(t);
            if (compiled && !mem_page_needs_interp(t)) break;
            if (compiled && overlay_has_entry(t)) {
                st.native_handoffs++;
                last_handoff_pc = t;
                break;
            }
            if (compiled && core_services.ovl_has_candidate(t) && core_services.ovl_run_native(ctx, t)) {
                st.native_handoffs++;
                last_handoff_pc = t;
                break;
            }
            if (in_text && game_tables_live() && main_exe_has_entry(t)) {
                ctx->pc = 0;
                if (cpu_interp_call_static(ctx, t)) {
                    st.native_handoffs++;
                    last_handoff_pc = t;
                    break;
                }
                ctx->pc = t;
            }
            if (mod_hook_flag &&
                (core_services.mod_hook_at_pc(ctx, t) || core_services.mod_pc_callback_dispatch(ctx, t))) {
                st.native_handoffs++;
                last_handoff_pc = t;
                break;
            }
            a = t;
            if ((n & 4095) < chained + ran) core_services.dbg_poll();
            if ((a >> 12) != page) {
                page = a >> 12;
                page_needs = mem_page_needs_interp(a) || !compiled_exists(a);
            }
        } else {
            if (in_text && game_tables_live() && main_exe_code_valid_any(t)) {
                ctx->pc = 0;
                if (cpu_interp_call_static(ctx, t)) {
                    st.native_handoffs++;
                    last_handoff_pc = t;
                    break;
                }
            }
            if (t == S) {
                ctx->pc = t;
                cpu_interp_flush_load(ctx);
                cpu_uncompiled_poll(ctx, t, 2);
                break;
            }
            if (!interp_load_delay.active && (t & 0x1FFFFFFF) < 0x10000 && mem_kernel_patch_range_end(t & 0x1FFFFFFF) &&
                mem_kernel_blessed(t & 0x1FFFFFFF)) {
                ctx->pc = t;
                st.native_handoffs++;
                last_handoff_pc = t;
                break;
            }
            if ((t >> 12) != page || !page_needs) {
                page = t >> 12;
                page_needs = mem_page_needs_interp(t) || !compiled_exists(t);
                if (!page_needs && !(in_text && game_tables_live() && !main_exe_code_valid_any(t))) {
                    ctx->pc = t;
                    cpu_interp_flush_load(ctx);
                    cpu_uncompiled_poll(ctx, t, 3);
                    break;
                }
            }
            a = t;
        }
        g += chained + ran;
        if (g >= interp_instruction_guard) {
            st.guard_yields++;
            interp_abort_latch.last_pc = a;
            interp_abort_latch.last_word = w;
            interp_abort_latch.reason = "instruction guard";
            ctx->pc = a;
            if (interp_insn_count - interp_insns_at_last_poll > 4095) {
                interp_insns_at_last_poll = interp_insn_count;
                cpu_interp_flush_load(ctx);
                interp_poll_with(ctx, a, 4);
                if (ctx->pc == 0) {
                    ctx->pc = a;
                    st.async_rfe_fire++;
                }
            }
            break;
        }
    }
    if (stat) stat->insns += interp_insn_count - insns_before;
    cpu_interp_flush_load(ctx);
    if (fp) core_services.ovl_fp_record(pc, snapshot, ctx, 0);
    return 1;
}

const InterpPcStat *cpu_interp_pc_stat(uint32_t slot) {
    return pc_stats && slot < kPcStatSlots ? &pc_stats[slot] : nullptr;
}
