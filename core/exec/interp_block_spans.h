// Running decoded operations with the stepping interpreter's bookkeeping:
// the full prologue of one instruction, quick runs of register-only
// instructions with their cycles counted locally, transfers with their delay
// slots, and spans (rows of register-only instructions whose bookkeeping is
// done once for the row). Used by the block runner only.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "core/exec/interp_block_defs.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp.h"
#include "core/exec/interp_calls.h"
#include "core/exec/interp_inline.h"
#include "core/machine/timing_models.h"

namespace interp_block {

using namespace interp_detail;

// Execution evidence, instruction cache and cycle of one instruction, as
// the stepping interpreter does them before the instruction's own work.
__attribute__((always_inline)) inline void prologue(CpuContext *c, const Op &o) {
    const uint32_t phys = o.pc & 0x1FFFFFFFu;
    if (phys < mem_ram_size_bytes) code_pages_note_exec(phys);
    if (!lockstep_replay) {
        const int mode = icache_mode;
        if (mode < 0 || (mode > 0 && icache_tags[(o.pc >> 2) & 0x3FF] != o.pc)) cpu_icache_fetch(c, o.pc);
    }
    if (!is_load(o.kind)) tick_inline(c, o.reads);
}

// Register-only instructions run back to back without the per-instruction
// checks: while `left` is non-zero the next one may run so, its cycle counted
// in `cycles`, which reaches the clock before anything else can read it.
// `left` never exceeds the cycles before the next device deadline, so none
// of those cycles could have run an event. Stall cycles deferred by a load
// are folded in by the first charge, as the full charge does (`fold`); the
// clock modes that make a cycle more than an add (scale, conservative
// stepping, lockstep replay) give no quick run at all.
struct QuickRun {
    uint32_t left = 0;
    uint32_t cycles = 0;
    uint32_t fold = 0;  // deferred stall cycles the first charge folds in
    int icache = 0;     // the instruction-cache mode while they run
    bool tail = false;  // the scoreboard tail is settled (it repeats itself until a load)
    __attribute__((always_inline)) void flush() {
        if (cycles == 0) return;
        if (fold) {
            cpu_cycle_counter += fold;
            cpu_deferred_cycles = 0;
            cpu_defer_limit = 0;
            fold = 0;
        }
        cpu_cycle_counter += cycles;
        cycles = 0;
    }
};

// How many of the next n instructions may run quickly (cycles flushed).
__attribute__((always_inline)) inline void quick_budget(QuickRun &q, uint32_t n) {
    q.left = 0;
    if (((cpu_cycle_scale ^ CYCLE_SCALE_ONE) | lockstep_replay | (uint32_t)cpu_event_step_conservative |
         (uint32_t)cpu_events_running) != 0)
        return;
    const int mode = icache_mode;
    if (mode < 0) return;
    const uint64_t now = cpu_cycle_counter + cpu_deferred_cycles, deadline = cpu_next_event_cycle;
    if (deadline <= now + 1) return;
    const uint64_t room = deadline - now - 1;
    q.left = room < n ? (uint32_t)room : n;
    q.fold = cpu_deferred_cycles;
    q.icache = mode;
    q.tail = false;
}

// An instruction cache hit (or no cache) leaves nothing for the fetch to do.
__attribute__((always_inline)) inline bool quick_fetch_hit(const QuickRun &q, const Op &o) {
    return q.left != 0 && (q.icache == 0 || icache_tags[(o.pc >> 2) & 0x3FF] == o.pc);
}

// The prologue of one instruction in a quick run: the same evidence mark,
// load-use step and scoreboard tail, its cycle counted locally.
__attribute__((always_inline)) inline void quick_tick(CpuContext *c, const Op &o, QuickRun &q, bool evidence) {
    if (evidence && !(exec_word_bitmap[o.ev_slot] & (1u << o.ev_shift))) code_pages_note_exec(o.pc & 0x1FFFFFFFu);
    uint8_t &use = c->load_delay[c->load_use_reg];
    if (use != 0) use--;
    else q.cycles++;
    uint32_t mask = o.reads;
    while (mask) {
        c->load_delay[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
    // After the first tail of a quick run no load is pending and the access
    // cycles stay as they are, so every later tail writes what is there.
    if (!q.tail) {
        tick_tail(c);
        q.tail = true;
    }
    q.left--;
}

__attribute__((always_inline)) inline int block_call(CpuContext *c, uint32_t pc, uint32_t target, uint32_t ret,
                                                     bool is_jal, uint32_t rd, uint32_t *next) {
    call_target = target;
    return cpu_interp_call(c, pc, target, ret, is_jal, rd, next);
}

__attribute__((always_inline)) inline int exec_plain(CpuContext *c, const Op &o) { return o.run(c, o); }

// One non-transfer instruction with the stepper's full prologue.
__attribute__((always_inline)) inline int run_plain(CpuContext *c, const Op &o) {
    prologue(c, o);
    return exec_plain(c, o);
}

// The same when its word and tag are known good: the evidence mark and the
// cycle, no cache look-up.
__attribute__((always_inline)) inline int run_plain_checked(CpuContext *c, const Op &o, bool evidence) {
    if (evidence && !(exec_word_bitmap[o.ev_slot] & (1u << o.ev_shift))) code_pages_note_exec(o.pc & 0x1FFFFFFFu);
    if (!is_load(o.kind)) tick_inline(c, o.reads);
    return exec_plain(c, o);
}

// The delay slot of a transfer: a decoded plain instruction runs here (its
// result is not looked at, as in the stepper); anything else goes to the
// stepper's own delay-slot path.
__attribute__((always_inline)) inline void run_slot(CpuContext *c, const Op &slot, QuickRun &q) {
    if (slot.kind == K_SLOW || is_transfer(slot.kind)) {
        q.flush();
        cpu_interp_delay_slot(c, slot.pc);
        return;
    }
    if (slot.quick && quick_fetch_hit(q, slot)) {
        quick_tick(c, slot, q, (slot.pc & 0x1FFFFFFFu) < mem_ram_size_bytes);
        (void)exec_plain(c, slot);
    } else {
        q.flush();
        (void)run_plain(c, slot);
    }
    interp_insn_count++;
}

__attribute__((always_inline)) inline int run_transfer(CpuContext *c, const Op &o, const Op &slot, uint32_t *next, QuickRun &q,
                                                       bool evidence) {
    if (quick_fetch_hit(q, o)) {
        quick_tick(c, o, q, evidence);
    } else {
        q.flush();
        prologue(c, o);
        quick_budget(q, 1);
    }
    const uint32_t rs = c->gpr[o.rs], rt = c->gpr[o.rt];
    bool taken;
    switch (o.kind) {
    case K_BEQ: taken = rs == rt; break;
    case K_BNE: taken = rs != rt; break;
    case K_BLEZ: taken = (int32_t)rs <= 0; break;
    case K_BGTZ: taken = (int32_t)rs > 0; break;
    case K_BLTZ: taken = (int32_t)rs < 0; break;
    case K_BGEZ: taken = (int32_t)rs >= 0; break;
    case K_BLTZAL: taken = (int32_t)rs < 0; set_reg(c, 31, o.pc + 8); break;
    case K_BGEZAL: taken = (int32_t)rs >= 0; set_reg(c, 31, o.pc + 8); break;
    case K_J:
        run_slot(c, slot, q);
        q.flush();
        c->pc = o.imm;
        return 1;
    case K_JAL:
        set_reg(c, 31, o.pc + 8);
        run_slot(c, slot, q);
        q.flush();
        return block_call(c, o.pc, o.imm, o.pc + 8, /*is_jal=*/true, 31, next);
    case K_JR:
        if (rs & 3) {
            q.flush();
            cpu_interp_address_error(c, o.pc, rs, 4);
            return 1;
        }
        run_slot(c, slot, q);
        q.flush();
        c->pc = rs;
        return 1;
    case K_JALR:
        if (rs & 3) {
            q.flush();
            cpu_interp_address_error(c, o.pc, rs, 4);
            return 1;
        }
        if (o.rd != 0) set_reg(c, o.rd, o.pc + 8);
        run_slot(c, slot, q);
        q.flush();
        return block_call(c, o.pc, rs, o.pc + 8, /*is_jal=*/false, o.rd, next);
    default: q.flush(); return 1;
    }
    run_slot(c, slot, q);
    q.flush();
    c->pc = taken ? o.imm : o.pc + 8;
    return 1;
}

inline uint32_t code_word(const uint8_t *code, uint32_t i) {
    uint32_t v;
    __builtin_memcpy(&v, code + 4 * i, 4);
    return v;
}

// ---- spans: register-only instructions with their bookkeeping done once ----
//
// A span is a row of register-only instructions (and, at a block's end, the
// transfer with a register-only delay slot). Their bookkeeping does not
// depend on register values, so it is done for the whole row at once with the
// result the stepper reaches instruction by instruction: the same evidence
// marks, cache checks, load-use steps, scoreboard clears and tails, and the
// same cycles, charged once.

// Zeroes ld[r] for every register r in mask (r0 never set). One byte at a
// time for a few registers; for four or more, the 32 bytes in two SSE2
// stores (each mask bit spread over its byte, the selected bytes cleared).
__attribute__((always_inline)) inline void clear_mask(uint8_t *ld, uint32_t mask) {
    const uint32_t two = mask & (mask - 1), three = two & (two - 1);
    if ((three & (three - 1)) == 0) {
        while (mask) {
            ld[__builtin_ctz(mask)] = 0;
            mask &= mask - 1;
        }
        return;
    }
    const __m128i sel = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    __m128i bytes = _mm_cvtsi32_si128((int)mask);                // m0 m1 m2 m3
    bytes = _mm_unpacklo_epi8(bytes, bytes);                      // m0 m0 m1 m1 ..
    bytes = _mm_unpacklo_epi16(bytes, bytes);                     // each byte four times
    const __m128i lo = _mm_unpacklo_epi32(bytes, bytes);          // m0 x8, m1 x8
    const __m128i hi = _mm_unpackhi_epi32(bytes, bytes);          // m2 x8, m3 x8
    const __m128i clear_lo = _mm_cmpeq_epi8(_mm_and_si128(lo, sel), sel);
    const __m128i clear_hi = _mm_cmpeq_epi8(_mm_and_si128(hi, sel), sel);
    __m128i *p = reinterpret_cast<__m128i *>(ld);
    _mm_storeu_si128(p, _mm_andnot_si128(clear_lo, _mm_loadu_si128(p)));
    _mm_storeu_si128(p + 1, _mm_andnot_si128(clear_hi, _mm_loadu_si128(p + 1)));
}

// The load-use steps, clears and tails of m instructions in a row with no
// load among them (`rest`: the reads of all but the first); returns the
// cycles they charge.
__attribute__((always_inline)) inline uint32_t span_scoreboard(CpuContext *c, const Op *ops, uint32_t m,
                                                               uint32_t rest) {
    uint8_t *ld = c->load_delay;
    uint32_t cycles = 0;
    // The first one steps the current slot, clears, then lands the pending load.
    uint32_t use = c->load_use_reg;
    if (ld[use] != 0) ld[use]--;
    else cycles++;
    clear_mask(ld, ops[0].reads);
    const uint8_t pending = c->pending_load_reg;
    ld[pending] = (uint8_t)c->last_access_cycles;
    use |= pending & 31u;
    c->load_use_reg = (uint8_t)use;
    c->last_load_reg = pending;
    c->pending_load_reg = 32;
    if (m == 1) return cycles;
    // The others step one slot: its countdown hides their cycles until it
    // runs out or one of them reads the register.
    uint32_t left = ld[use], hidden = 0;
    if (left != 0) {
        const uint32_t bit = 1u << use;
        for (uint32_t k = 1; k < m && left != 0; k++) {
            left--;
            hidden++;
            if (ops[k].reads & bit) left = 0;
        }
    }
    clear_mask(ld, rest);
    ld[use] = (uint8_t)left;
    // Their tails find no load pending.
    ld[32] = (uint8_t)c->last_access_cycles;
    c->last_load_reg = 32;
    return cycles + (m - 1) - hidden;
}

// A span's cycles: deferred stall cycles are folded in by the first charge,
// as the full charge does.
__attribute__((always_inline)) inline void span_charge(uint32_t cycles) {
    if (cycles == 0) return;
    if (cpu_deferred_cycles) {
        cpu_cycle_counter += cpu_deferred_cycles;
        cpu_deferred_cycles = 0;
        cpu_defer_limit = 0;
    }
    cpu_cycle_counter += cycles;
}


// Whether m instructions (their words and tags checked) may run as one span
// now: plain clock (no scale, replay, conservative stepping or scheduler
// run) and all m cycles before the next deadline, so no event could fall
// between them.
__attribute__((always_inline)) inline bool span_ready(uint32_t m) {
    if (((cpu_cycle_scale ^ CYCLE_SCALE_ONE) | lockstep_replay | (uint32_t)cpu_event_step_conservative |
         (uint32_t)cpu_events_running) != 0)
        return false;
    return cpu_next_event_cycle > cpu_cycle_counter + cpu_deferred_cycles + m;
}

// The evidence marks of the m words from ops[0], all in one page: a look at
// (at most) two bitmap words when they are all there already.
__attribute__((always_inline)) inline void span_mark(const Op *ops, uint32_t m) {
    const uint64_t bits = ((1ull << m) - 1) << ops[0].ev_shift;
    const uint32_t lo = (uint32_t)bits, hi = (uint32_t)(bits >> 32);
    const uint32_t slot = ops[0].ev_slot;
    if ((exec_word_bitmap[slot] & lo) == lo && (hi == 0 || (exec_word_bitmap[slot + 1] & hi) == hi)) return;
    // What marking them one by one does: their bits, and the page's mark and
    // store watch (one page for all of them).
    exec_word_bitmap[slot] |= lo;
    if (hi) exec_word_bitmap[slot + 1] |= hi;
    code_pages_note_exec_page((ops[0].pc & 0x1FFFFFFFu) >> 12);
}

// The block's end as one span: the register-only instructions from `from`,
// the transfer and its register-only slot. Returns -1 when it cannot run so
// (nothing done), else the transfer's result as run_transfer gives it.
__attribute__((always_inline)) inline int span_to_end(CpuContext *c, const Block &b, uint32_t from, bool evidence,
                                                      uint32_t *next) {
    const Op *ops = &b.ops[from];
    const Op &t = b.ops[b.plain];
    const Op &slot = b.ops[b.plain + 1];
    const uint32_t n = b.plain - from;  // before the transfer
    if (!slot.quick || !span_ready(n + 2)) return -1;
    const uint32_t rest = n ? ops[0].rest | t.reads | slot.reads : slot.reads;
    for (uint32_t k = 0; k < n; k++) (void)ops[k].run(c, ops[k]);
    const uint32_t rs = c->gpr[t.rs], rt = c->gpr[t.rt];
    // (Nothing here looks at the evidence marks, so they are made after the
    // instructions, once it is known whether the slot runs.)
    if ((t.kind == K_JR || t.kind == K_JALR) && (rs & 3)) {
        if (evidence) span_mark(ops, n + 1);
        span_charge(span_scoreboard(c, ops, n + 1, n ? ops[0].rest | t.reads : 0));
        cpu_interp_address_error(c, t.pc, rs, 4);
        return 1;
    }
    if (b.in_page == b.count) {  // the slot lies in the transfer's page
        if (evidence) span_mark(ops, n + 2);
    } else {
        if (evidence) span_mark(ops, n + 1);
        if ((slot.pc & 0x1FFFFFFFu) < mem_ram_size_bytes) span_mark(&slot, 1);
    }
    span_charge(span_scoreboard(c, ops, n + 2, rest));
    bool taken;
    switch (t.kind) {
    case K_BEQ: taken = rs == rt; break;
    case K_BNE: taken = rs != rt; break;
    case K_BLEZ: taken = (int32_t)rs <= 0; break;
    case K_BGTZ: taken = (int32_t)rs > 0; break;
    case K_BLTZ: taken = (int32_t)rs < 0; break;
    case K_BGEZ: taken = (int32_t)rs >= 0; break;
    case K_BLTZAL: taken = (int32_t)rs < 0; set_reg(c, 31, t.pc + 8); break;
    case K_BGEZAL: taken = (int32_t)rs >= 0; set_reg(c, 31, t.pc + 8); break;
    case K_J:
        (void)slot.run(c, slot);
        interp_insn_count++;
        c->pc = t.imm;
        return 1;
    case K_JAL:
        set_reg(c, 31, t.pc + 8);
        (void)slot.run(c, slot);
        interp_insn_count++;
        return block_call(c, t.pc, t.imm, t.pc + 8, /*is_jal=*/true, 31, next);
    case K_JR:
        (void)slot.run(c, slot);
        interp_insn_count++;
        c->pc = rs;
        return 1;
    case K_JALR:
        if (t.rd != 0) set_reg(c, t.rd, t.pc + 8);
        (void)slot.run(c, slot);
        interp_insn_count++;
        return block_call(c, t.pc, rs, t.pc + 8, /*is_jal=*/false, t.rd, next);
    default: return 1;
    }
    (void)slot.run(c, slot);
    interp_insn_count++;
    c->pc = taken ? t.imm : t.pc + 8;
    return 1;
}

// Register-only instructions [from, from + n) as one span; false when they
// cannot run so (nothing done).
__attribute__((always_inline)) inline bool span_plain(CpuContext *c, const Block &b, uint32_t from, uint32_t n,
                                                      bool evidence) {
    const Op *ops = &b.ops[from];
    if (!span_ready(n)) return false;
    if (evidence) span_mark(ops, n);
    for (uint32_t k = 0; k < n; k++) (void)ops[k].run(c, ops[k]);
    uint32_t rest = ops[0].rest;
    if (n < ops[0].span) {  // cut short by the stop address
        rest = 0;
        for (uint32_t k = 1; k < n; k++) rest |= ops[k].reads;
    }
    span_charge(span_scoreboard(c, ops, n, rest));
    return true;
}

}  // namespace interp_block
