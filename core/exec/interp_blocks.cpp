// Decoded-block cache of the interpreter.
#include "core/exec/interp_blocks.h"

#include <emmintrin.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/env_switch.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/code_pages.h"
#include "core/machine/cpu_context.h"
#include "core/exec/exec_engine.h"
#include "core/exec/gte_timing.h"
#include "core/exec/interp.h"
#include "core/exec/interp_calls.h"
#include "core/exec/interp_inline.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/bios/bios_sched.h"
#include "core/exec/interp_sites.h"
#include "core/machine/services.h"
#include "core/machine/timing_models.h"

using namespace interp_detail;

namespace {

// What one decoded instruction does.
enum Kind : uint8_t {
    K_SLOW,  // left to the stepping interpreter (ends a block before it)
    K_SLL, K_SRL, K_SRA, K_SLLV, K_SRLV, K_SRAV,
    K_ADDU, K_SUBU, K_AND, K_OR, K_XOR, K_NOR, K_SLT, K_SLTU,
    K_ADDIU, K_SLTI, K_SLTIU, K_ANDI, K_ORI, K_XORI, K_LUI,
    K_MFHI, K_MTHI, K_MFLO, K_MTLO, K_MULT, K_MULTU, K_DIV, K_DIVU,
    K_NOP,  // undefined SPECIAL functions: a cycle and nothing else
    K_LB, K_LBU, K_LH, K_LHU, K_LW, K_LWL, K_LWR,
    K_SB, K_SH, K_SW, K_SWL, K_SWR,
    // geometry engine: register moves, commands and its loads and stores
    K_MFC2, K_CFC2, K_MTC2, K_CTC2, K_COP2, K_LWC2, K_SWC2,
    // transfers (a block ends with one and its delay slot)
    K_BEQ, K_BNE, K_BLEZ, K_BGTZ, K_BLTZ, K_BGEZ, K_BLTZAL, K_BGEZAL,
    K_J, K_JAL, K_JR, K_JALR,
};

struct Op;
// The work of one decoded instruction after its bookkeeping (cycle, load-use
// step, cache, evidence): 0 goes on at pc + 4, 1 means an exception moved
// the pc. Chosen once per decode, so running the instruction needs no switch.
using OpHandler = int (*)(CpuContext *c, const Op &o);

struct Op {
    OpHandler run;
    uint32_t pc;
    uint32_t word;
    uint32_t imm;    // sign- or zero-extended immediate, shift amount, or transfer target
    uint32_t reads;  // registers whose load-use shadow the instruction ends (r0 never)
    uint8_t kind, rs, rt, rd;
    uint16_t ev_slot;  // word of the execution-evidence bitmap that holds this instruction
    uint8_t ev_shift;  // its bit there
    uint8_t quick;     // 1: touches registers only (no memory, HI/LO wait, service or clock read)
    uint8_t span;      // register-only instructions from here on before the transfer (this one included)
    uint32_t rest;     // the reads of the span's instructions after this one
};

// The registers tick_word clears for this word, as a mask.
uint32_t read_mask(uint32_t w) {
    const uint32_t op = w >> 26;
    uint32_t bits = op == 0 ? kFnUse[w & 63] : kOpUse[op];
    if (op == 1 && ((rt_of(w)) | 1) == 17) bits |= 8;
    uint32_t m = 0;
    if (bits & 1) m |= 1u << rs_of(w);
    if (bits & 2) m |= 1u << rt_of(w);
    if (bits & 4) m |= 1u << rd_of(w);
    if (bits & 8) m |= 1u << 31;
    return m & ~1u;
}

struct Block {
    uint32_t pc;      // start address (0 = empty slot)
    uint32_t count;   // operations, a transfer's delay slot included
    uint32_t plain;   // operations before the transfer (all of them without one)
    uint32_t transfer;  // 1 when the block ends with a transfer and its delay slot
    uint32_t in_page;   // operations in the start's page (all but a delay slot that starts the next page)
    // Targets the chain found no compiled code at, each with the chain call
    // it found so in (the answer holds while one call lasts).
    uint32_t no_code_pc[2];
    uint64_t no_code_call[2];
    // The code view (code epoch and cache fills) and cache mode when all its
    // words and tags were last found as decoded; ~0 when never.
    uint64_t valid_view;
    uint32_t valid_mode;
    Op ops[INTERP_BLOCK_MAX_OPS + 1];
    uint32_t words[INTERP_BLOCK_MAX_OPS + 1];  // the decoded words in a row, compared with RAM per span
};

constexpr uint32_t kSlots = 8192;
Block *blocks;  // allocated on first use
InterpBlockStats stats;

EnvSwitch sw_blocks{"PSX_INTERP_BLOCKS", EnvSwitch::OptOut};
int enabled = -1;  // -1: read the switch

bool is_transfer(uint8_t k) { return k >= K_BEQ; }
bool is_load(uint8_t k) { return k >= K_LB && k <= K_LWR; }

uint8_t kind_of(uint32_t w) {
    const uint32_t op = w >> 26;
    switch (op) {
    case 0x00:
        switch (w & 63) {
        case 0x00: return K_SLL;
        case 0x02: return K_SRL;
        case 0x03: return K_SRA;
        case 0x04: return K_SLLV;
        case 0x06: return K_SRLV;
        case 0x07: return K_SRAV;
        case 0x08: return K_JR;
        case 0x09: return K_JALR;
        case 0x0C: case 0x0D: return K_SLOW;  // SYSCALL, BREAK
        case 0x10: return K_MFHI;
        case 0x11: return K_MTHI;
        case 0x12: return K_MFLO;
        case 0x13: return K_MTLO;
        case 0x18: return K_MULT;
        case 0x19: return K_MULTU;
        case 0x1A: return K_DIV;
        case 0x1B: return K_DIVU;
        case 0x20: case 0x21: return K_ADDU;  // ADD traps nowhere in the interpreter
        case 0x22: case 0x23: return K_SUBU;
        case 0x24: return K_AND;
        case 0x25: return K_OR;
        case 0x26: return K_XOR;
        case 0x27: return K_NOR;
        case 0x2A: return K_SLT;
        case 0x2B: return K_SLTU;
        default: return K_NOP;
        }
    case 0x01:
        switch ((w >> 16) & 31) {
        case 0: return K_BLTZ;
        case 1: return K_BGEZ;
        case 16: return K_BLTZAL;
        case 17: return K_BGEZAL;
        default: return K_SLOW;
        }
    case 0x02: return K_J;
    case 0x03: return K_JAL;
    case 0x04: return K_BEQ;
    case 0x05: return K_BNE;
    case 0x06: return K_BLEZ;
    case 0x07: return K_BGTZ;
    case 0x08: case 0x09: return K_ADDIU;
    case 0x0A: return K_SLTI;
    case 0x0B: return K_SLTIU;
    case 0x0C: return K_ANDI;
    case 0x0D: return K_ORI;
    case 0x0E: return K_XORI;
    case 0x0F: return K_LUI;
    case 0x12:
        if (((w >> 21) & 31) >= 16) return K_COP2;
        switch ((w >> 21) & 31) {
        case 0: return K_MFC2;
        case 2: return K_CFC2;
        case 4: return K_MTC2;
        case 6: return K_CTC2;
        default: return K_SLOW;
        }
    case 0x20: return K_LB;
    case 0x21: return K_LH;
    case 0x22: return K_LWL;
    case 0x23: return K_LW;
    case 0x24: return K_LBU;
    case 0x25: return K_LHU;
    case 0x26: return K_LWR;
    case 0x28: return K_SB;
    case 0x29: return K_SH;
    case 0x2A: return K_SWL;
    case 0x2B: return K_SW;
    case 0x2E: return K_SWR;
    case 0x32: return K_LWC2;
    case 0x3A: return K_SWC2;
    default: return K_SLOW;
    }
}

// Kinds that read and write guest registers only: run back to back, they
// need no check between them besides their own cycle.
bool quick_kind(uint8_t k) { return (k >= K_SLL && k <= K_LUI) || k == K_MTHI || k == K_MTLO || k == K_NOP; }

OpHandler handler_of(uint8_t kind);

Op decode(uint32_t pc, uint32_t w) {
    const uint32_t word_index = (pc & 0x1FFFFFFFu) >> 2;
    Op o{nullptr,
         pc,
         w,
         0,
         read_mask(w),
         kind_of(w),
         (uint8_t)rs_of(w),
         (uint8_t)rt_of(w),
         (uint8_t)rd_of(w),
         (uint16_t)((word_index >> 5) & 0xFFFF),
         (uint8_t)(word_index & 31),
         0,
         0,
         0};
    o.quick = quick_kind(o.kind) ? 1 : 0;
    o.run = handler_of(o.kind);
    switch (o.kind) {
    case K_SLL: case K_SRL: case K_SRA: o.imm = (w >> 6) & 31; break;
    case K_ANDI: case K_ORI: case K_XORI: o.imm = w & 0xFFFF; break;
    case K_LUI: o.imm = (w & 0xFFFF) << 16; break;
    case K_COP2: o.imm = w & 0x1FFFFFF; break;
    case K_J: case K_JAL: o.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x3FFFFFF) << 2); break;
    case K_BEQ: case K_BNE: case K_BLEZ: case K_BGTZ: case K_BLTZ: case K_BGEZ: case K_BLTZAL: case K_BGEZAL:
        o.imm = pc + 4 + (simm(w) << 2);
        break;
    default: o.imm = simm(w); break;
    }
    return o;
}

// Code the block runner may take: RAM outside the kernel's 64 KiB (where
// loads are delayed), up to the end of the RAM window.
inline bool block_address(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return (pc & 3) == 0 && phys >= 0x10000 && phys < 0x800000;
}

// The spans of register-only instructions, counted back from the transfer.
void note_spans(Block &b) {
    uint32_t span = 0, rest = 0;
    for (uint32_t i = b.plain; i-- > 0;) {
        Op &o = b.ops[i];
        if (o.quick) {
            span++;
        } else {
            span = 0;
            rest = 0;
        }
        o.span = (uint8_t)span;
        o.rest = rest;
        if (o.quick) rest |= o.reads;
    }
    for (uint32_t i = 0; i < b.count; i++) b.words[i] = b.ops[i].word;
    b.in_page = b.count;
    if (b.transfer && ((b.ops[b.plain + 1].pc ^ b.pc) >> 12) != 0) b.in_page--;
}

void decode_block(Block &b, uint32_t pc) {
    b.pc = pc;
    b.count = 0;
    b.transfer = 0;
    b.valid_view = ~0ull;
    ++stats.decodes;
    const uint32_t page = pc >> 12;
    for (uint32_t a = pc; b.count < INTERP_BLOCK_MAX_OPS && (a >> 12) == page; a += 4) {
        Op o = decode(a, cpu_interp_fetch(a));
        if (o.kind == K_SLOW) break;
        if (is_transfer(o.kind)) {
            // The transfer and its slot form the block's end; a slot outside
            // the runner's window leaves the transfer to the stepper.
            if (!block_address(a + 4)) break;
            b.plain = b.count;
            b.transfer = 1;
            b.ops[b.count++] = o;
            b.ops[b.count++] = decode(a + 4, cpu_interp_fetch(a + 4));
            note_spans(b);
            return;
        }
        b.ops[b.count++] = o;
    }
    b.plain = b.count;
    note_spans(b);
}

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

// A store of the decoded blocks. While the context's write entry is the
// bus's own and nothing blocks a plain store, what the entry does comes down
// to the plain RAM store, or, in a watched chunk (pages the interpreter ran
// code from, the kernel area, the game text), the counted store with its
// observers; either is made here without the entry's mode tests.
template <uint32_t W>
__attribute__((always_inline)) inline void block_store(CpuContext *c, uint32_t ea, uint32_t v) {
    constexpr void (*entry)(uint32_t, uint32_t) = W == 1 ? mem_write8 : W == 2 ? mem_write16 : mem_write32;
    void (*const installed)(uint32_t, uint32_t) = W == 1 ? c->write8 : W == 2 ? c->write16 : c->write32;
    if (installed == entry && !mem_plain_store_blocked<W>()) {
        if (mem_plain_store_at<W>(ea, v)) {
            ++mem_store_count;
            return;
        }
        // Aligned RAM: only its watched chunk sent it back.
        if (ea < 0xC0000000u && (ea & 0x1F800000u) == 0 && (ea & (W - 1)) == 0) {
            if (W == 1) mem_ram_store_watched8(ea, v);
            else if (W == 2) mem_ram_store_watched16(ea, v);
            else mem_ram_store_watched32(ea, v);
            return;
        }
    }
    installed(ea, v);
}

// The work of one non-transfer instruction after its prologue. 0: go on at
// pc + 4; 1: an exception moved the pc (in ctx->pc).
__attribute__((always_inline)) inline int exec_kind(CpuContext *c, const Op &o, uint8_t kind) {
    const uint32_t rs = c->gpr[o.rs], rt = c->gpr[o.rt];
    switch (kind) {
    case K_SLL: set_reg(c, o.rd, rt << o.imm); return 0;
    case K_SRL: set_reg(c, o.rd, rt >> o.imm); return 0;
    case K_SRA: set_reg(c, o.rd, (uint32_t)((int32_t)rt >> o.imm)); return 0;
    case K_SLLV: set_reg(c, o.rd, rt << (rs & 31)); return 0;
    case K_SRLV: set_reg(c, o.rd, rt >> (rs & 31)); return 0;
    case K_SRAV: set_reg(c, o.rd, (uint32_t)((int32_t)rt >> (rs & 31))); return 0;
    case K_ADDU: set_reg(c, o.rd, rs + rt); return 0;
    case K_SUBU: set_reg(c, o.rd, rs - rt); return 0;
    case K_AND: set_reg(c, o.rd, rs & rt); return 0;
    case K_OR: set_reg(c, o.rd, rs | rt); return 0;
    case K_XOR: set_reg(c, o.rd, rs ^ rt); return 0;
    case K_NOR: set_reg(c, o.rd, ~(rs | rt)); return 0;
    case K_SLT: set_reg(c, o.rd, (int32_t)rs < (int32_t)rt ? 1 : 0); return 0;
    case K_SLTU: set_reg(c, o.rd, rs < rt ? 1 : 0); return 0;
    case K_ADDIU: set_reg(c, o.rt, rs + o.imm); return 0;
    case K_SLTI: set_reg(c, o.rt, (int32_t)rs < (int32_t)o.imm ? 1 : 0); return 0;
    case K_SLTIU: set_reg(c, o.rt, rs < o.imm ? 1 : 0); return 0;
    case K_ANDI: set_reg(c, o.rt, rs & o.imm); return 0;
    case K_ORI: set_reg(c, o.rt, rs | o.imm); return 0;
    case K_XORI: set_reg(c, o.rt, rs ^ o.imm); return 0;
    case K_LUI: set_reg(c, o.rt, o.imm); return 0;
    case K_MFHI: cpu_muldiv_wait(c); set_reg(c, o.rd, c->hi); return 0;
    case K_MTHI: c->hi = rs; return 0;
    case K_MFLO: cpu_muldiv_wait(c); set_reg(c, o.rd, c->lo); return 0;
    case K_MTLO: c->lo = rs; return 0;
    case K_MULT: {
        int64_t p = (int64_t)(int32_t)rs * (int64_t)(int32_t)rt;
        c->lo = (uint32_t)p;
        c->hi = (uint32_t)((uint64_t)p >> 32);
        cpu_muldiv_start(c, cpu_mult_latency(rs));
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    }
    case K_MULTU: {
        uint64_t p = (uint64_t)rs * rt;
        c->lo = (uint32_t)p;
        c->hi = (uint32_t)(p >> 32);
        cpu_muldiv_start(c, cpu_multu_latency(rs));
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    }
    case K_DIV:
        cpu_div(c, rs, rt);
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    case K_DIVU:
        cpu_divu(c, rs, rt);
        core_services.pgxp_cpu_muldiv(c, o.word, c->hi, c->lo, rs, rt);
        return 0;
    case K_NOP: return 0;
    // The geometry engine as the stepper drives it: the wait for the
    // previous command, the register or memory access, the precision hook.
    case K_COP2:
        core_services.gte_command(c, o.imm);
        return 0;
    case K_MFC2:
    case K_CFC2: {
        cpu_gte_wait_record_inline(c, o.rt);
        const uint32_t v = kind == K_MFC2 ? core_services.gte_read_data(c, o.rd) : core_services.gte_read_ctrl(c, o.rd);
        set_reg(c, o.rt, v);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, v, 0);
        return 0;
    }
    case K_MTC2:
    case K_CTC2:
        cpu_gte_wait_inline(c);
        if (kind == K_MTC2) core_services.gte_write_data(c, o.rd, rt);
        else core_services.gte_write_ctrl(c, o.rd, rt);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, rt, 0);
        return 0;
    case K_LWC2: {
        const uint32_t ea = rs + o.imm;
        cpu_gte_wait_inline(c);
        const uint32_t v = mem_timed_read32_cop(c, ea);
        core_services.gte_write_data(c, o.rt, v);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, v, ea);
        return 0;
    }
    case K_SWC2: {
        const uint32_t ea = rs + o.imm;
        cpu_gte_wait_inline(c);
        last_store_pc = o.pc;
        const uint32_t v = core_services.gte_read_data(c, o.rt);
        block_store<4>(c, ea, v);
        core_services.gte_sxy_store_hook(ea, o.rt);
        if (core_services.pgxp_cpu_cop2) core_services.pgxp_cpu_cop2(c, o.word, v, ea);
        return 0;
    }
    default: break;
    }
    // Loads and stores.
    const uint32_t ea = rs + o.imm, base = 1u << o.rs;
    switch (kind) {
    case K_LB: set_reg(c, o.rt, (uint32_t)(int32_t)(int8_t)mem_timed_read8(c, ea, o.rt, base)); return 0;
    case K_LBU: set_reg(c, o.rt, mem_timed_read8(c, ea, o.rt, base) & 0xFF); return 0;
    case K_LH:
    case K_LHU: {
        if (ea & 1) {
            cpu_interp_address_error(c, o.pc, ea, 4);
            return 1;
        }
        uint32_t v = interp_load16(c, ea, o.rt, base) & 0xFFFF;
        if (kind == K_LH) v = (uint32_t)(int32_t)(int16_t)v;
        set_reg(c, o.rt, v);
        return 0;
    }
    case K_LW:
        if (ea & 3) {
            cpu_interp_address_error(c, o.pc, ea, 4);
            return 1;
        }
        set_reg(c, o.rt, interp_load32(c, ea, o.rt, base));
        return 0;
    case K_LWL:
    case K_LWR: {
        const uint32_t w = interp_load32(c, ea & ~3u, o.rt, base);
        const uint32_t r = c->gpr[o.rt], sh = ea & 3;
        uint32_t v;
        if (kind == K_LWL) {
            static constexpr uint32_t keep[4] = {0x00FFFFFF, 0x0000FFFF, 0x000000FF, 0};
            v = (w << (24 - 8 * sh)) | (r & keep[sh]);
        } else {
            static constexpr uint32_t keep[4] = {0, 0xFF000000, 0xFFFF0000, 0xFFFFFF00};
            v = (w >> (8 * sh)) | (r & keep[sh]);
        }
        set_reg(c, o.rt, v);
        return 0;
    }
    case K_SB:
        last_store_pc = o.pc;
        block_store<1>(c, ea, rt & 0xFF);
        return 0;
    case K_SH:
        if (ea & 1) {
            cpu_interp_address_error(c, o.pc, ea, 5);
            return 1;
        }
        last_store_pc = o.pc;
        block_store<2>(c, ea, rt & 0xFFFF);
        return 0;
    case K_SW:
        if (ea & 3) {
            cpu_interp_address_error(c, o.pc, ea, 5);
            return 1;
        }
        last_store_pc = o.pc;
        block_store<4>(c, ea, rt);
        return 0;
    case K_SWL:
    case K_SWR: {
        last_store_pc = o.pc;
        const uint32_t a = ea & ~3u, sh = ea & 3;
        const uint32_t m = c->read32(a);
        uint32_t v;
        if (kind == K_SWL) {
            static constexpr uint32_t keep[4] = {0xFFFFFF00, 0xFFFF0000, 0xFF000000, 0};
            v = (m & keep[sh]) | (rt >> (24 - 8 * sh));
        } else {
            static constexpr uint32_t keep[4] = {0, 0x000000FF, 0x0000FFFF, 0x00FFFFFF};
            v = (m & keep[sh]) | (rt << (8 * sh));
        }
        block_store<4>(c, a, v);
        return 0;
    }
    default: return 0;
    }
}

// The target of the last JAL or JALR a block ran: a call that comes back
// with the pc at its target was taken as a plain jump (no compiled code, no
// nested run), after which the chain may go on as after a J.
uint32_t call_target;

__attribute__((always_inline)) inline int block_call(CpuContext *c, uint32_t pc, uint32_t target, uint32_t ret,
                                                     bool is_jal, uint32_t rd, uint32_t *next) {
    call_target = target;
    return cpu_interp_call(c, pc, target, ret, is_jal, rd, next);
}

// One handler per kind: the kind is a constant inside it, so the switch
// above folds away.
template <uint8_t K>
int op_handler(CpuContext *c, const Op &o) {
    return exec_kind(c, o, K);
}

template <size_t... K>
constexpr std::array<OpHandler, sizeof...(K)> handler_table(std::index_sequence<K...>) {
    return {&op_handler<(uint8_t)K>...};
}
constexpr auto kHandlers = handler_table(std::make_index_sequence<K_JALR + 1>());

OpHandler handler_of(uint8_t kind) { return kHandlers[kind]; }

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

// The n words at `ram` are the decoded ones: four at a time, the last four
// overlapping the ones before.
__attribute__((always_inline)) inline bool words_unchanged(const uint8_t *ram, const uint32_t *words, uint32_t n) {
    if (n < 4) {
        uint32_t differs = 0;
        for (uint32_t k = 0; k < n; k++) differs |= code_word(ram, k) ^ words[k];
        return differs == 0;
    }
    __m128i same = _mm_set1_epi32(-1);
    for (uint32_t k = 0;; k += 4) {
        if (k > n - 4) k = n - 4;
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ram + 4 * k));
        const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words + k));
        same = _mm_and_si128(same, _mm_cmpeq_epi32(now, was));
        if (k == n - 4) break;
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The instruction cache holds the n words from pc (their tags lie in a row).
__attribute__((always_inline)) inline bool cache_hits(uint32_t pc, uint32_t n) {
    const uint32_t first = (pc >> 2) & 0x3FF;
    if (n < 4 || first + n > 1024) {
        for (uint32_t k = 0; k < n; k++)
            if (icache_tags[(first + k) & 0x3FF] != pc + 4 * k) return false;
        return true;
    }
    const __m128i step = _mm_set_epi32(12, 8, 4, 0);
    __m128i same = _mm_set1_epi32(-1);
    for (uint32_t k = 0;; k += 4) {
        if (k > n - 4) k = n - 4;
        const __m128i tags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(icache_tags + first + k));
        const __m128i want = _mm_add_epi32(_mm_set1_epi32((int)(pc + 4 * k)), step);
        same = _mm_and_si128(same, _mm_cmpeq_epi32(tags, want));
        if (k == n - 4) break;
    }
    return _mm_movemask_epi8(same) == 0xFFFF;
}

// The code view: the code epoch (moved by every RAM writer that may touch a
// word taken as code) plus the cache-fill counter (moved whenever a tag may
// change). Both only grow, so their sum moves whenever either does.
__attribute__((always_inline)) inline uint64_t code_view() { return mem_code_epoch + icache_fill_count; }
// What else decides whether checked tags mean hits: the cache mode and
// lockstep replay (which leaves the cache alone).
__attribute__((always_inline)) inline uint32_t cache_mode_key() {
    return (uint32_t)(icache_mode + 1) | ((uint32_t)lockstep_replay << 8);
}

// The block's words and cache tags from one operation on, checked once and
// then trusted while the code view stands still. A check of the whole block
// is kept in the block, with its words marked as code so that any store onto
// them moves the epoch: the next run trusts it without looking at RAM or the
// tags again.
struct BlockCheck {
    uint64_t at = ~0ull;  // code_view() when the check passed
    bool failed = false;  // a word or a tag differed: every operation checks its own
    bool fresh() const { return at == code_view(); }
};

bool block_valid(const Block &b) { return b.valid_view == code_view() && b.valid_mode == cache_mode_key(); }

bool block_check(BlockCheck &v, Block &b, uint32_t from, const uint8_t *code) {
    if (v.failed) return false;
    ++stats.checks;
    const int mode = icache_mode;
    const uint32_t in_page = b.in_page;
    const bool slot_apart = in_page != b.count;
    if (mode < 0 || !words_unchanged(code + 4 * from, b.words + from, in_page - from) ||
        (slot_apart && cpu_interp_fetch(b.ops[b.plain + 1].pc) != b.ops[b.plain + 1].word) ||
        (mode > 0 && !lockstep_replay && !cache_hits(b.ops[from].pc, b.count - from))) {
        v.failed = true;
        return false;
    }
    v.at = code_view();
    if (from == 0) {
        // The whole block: its words become code words (their stores move
        // the epoch), and the verdict is kept for the runs to come.
        mem_code_words_mark(b.pc & 0x1FFFFFFFu & mem_ram_mask, in_page);
        if (slot_apart) mem_code_words_mark(b.ops[b.plain + 1].pc & 0x1FFFFFFFu & mem_ram_mask, 1);
        b.valid_view = v.at;
        b.valid_mode = cache_mode_key();
    }
    return true;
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

// Everything the stepper would do differently for any instruction here.
inline bool runner_may_run() {
    return mod_memory_hooks_active == 0 && cpu_site_hooks_armed == 0 && !interp_load_delay.active &&
           core_services.pgxp_cpu_alu == exec_service_defaults.pgxp_cpu_alu &&
           core_services.pgxp_cpu_load == exec_service_defaults.pgxp_cpu_load &&
           core_services.pgxp_cpu_store == exec_service_defaults.pgxp_cpu_store;
}


}  // namespace

namespace {

// The decoded block at pc (the cache allocated).
inline Block *block_lookup(uint32_t pc) {
    Block &b = blocks[(pc >> 2) & (kSlots - 1)];
    if (b.pc != pc) decode_block(b, pc);
    return &b;
}

// The decoded block at pc, or null when the block runner cannot take pc.
Block *block_at(uint32_t pc) {
    if (enabled < 0) enabled = sw_blocks.on() ? 1 : 0;
    if (!enabled || !block_address(pc) || !runner_may_run()) return nullptr;
    if (!blocks) {
        blocks = static_cast<Block *>(std::calloc(kSlots, sizeof(Block)));
        if (!blocks) return nullptr;
    }
    return block_lookup(pc);
}

int run_block(CpuContext *c, Block &b, uint32_t pc, uint32_t stop, uint32_t *last_pc, uint32_t *next, uint32_t *word,
              uint32_t *ran) {
    // The block's words lie in one page, so they are read from one place in
    // RAM (the delay slot, which may start the next page, is read apart).
    const uint32_t phys = pc & 0x1FFFFFFFu;
    const uint8_t *code = mem_ram + (phys & mem_ram_mask & ~3u);
    const bool evidence = phys < mem_ram_size_bytes;
    // The stop address inside the block ends the run after the instruction
    // before it (a transfer at the stop address is not reached).
    uint32_t limit = b.plain;
    bool to_transfer = b.transfer != 0;
    const uint32_t d = stop - pc;
    if ((d & 3) == 0 && d != 0 && d / 4 <= b.plain) {
        limit = d / 4;
        to_transfer = false;
    }
    // Register-only instructions run as spans; those that cannot (a
    // deadline too close, an unusual clock) take the full path one by one.
    QuickRun q;
    BlockCheck check;
    if (block_valid(b)) check.at = b.valid_view;
    uint32_t i = 0, nx = 0;
    int result = 0;
    bool stale = false;
    while (i < limit) {
        const Op &o = b.ops[i];
        const bool fresh = check.fresh() || block_check(check, b, i, code);
        if (fresh && o.span != 0) {
            q.flush();
            uint32_t n = o.span;
            if (n > limit - i) n = limit - i;
            if (i + n == limit && to_transfer) {
                const Op &t = b.ops[limit];
                *last_pc = t.pc;
                *word = t.word;
                *next = t.pc + 4;
                const int r = span_to_end(c, b, i, evidence, next);
                if (r >= 0) {
                    ++stats.runs;
                    stats.ops += limit + 1;
                    *ran = limit + 1;
                    return r;
                }
            }
            if (span_plain(c, b, i, n, evidence)) {
                i += n;
                continue;
            }
        }
        // The words as they are now: a changed one ends the run before it
        // and the block is decoded again next time.
        if (!fresh && code_word(code, i) != o.word) {
            stale = true;
            break;
        }
        ++i;
        if (o.quick && quick_fetch_hit(q, o)) {
            quick_tick(c, o, q, evidence);
            (void)exec_plain(c, o);
            continue;
        }
        q.flush();
        if (fresh ? run_plain_checked(c, o, evidence) : run_plain(c, o)) {
            nx = c->pc;
            result = 1;
            break;
        }
    }
    if (!stale && result == 0 && i == limit && to_transfer) {
        const Op &t = b.ops[i];
        const Op &slot = b.ops[i + 1];
        if (check.fresh() || (code_word(code, i) == t.word && cpu_interp_fetch(t.pc + 4) == slot.word)) {
            *last_pc = t.pc;
            *word = t.word;
            *next = t.pc + 4;
            const int r = run_transfer(c, t, slot, next, q, evidence);
            ++stats.runs;
            stats.ops += i + 1;
            *ran = i + 1;
            return r;
        }
        stale = true;
    }
    q.flush();
    if (stale) {
        ++stats.redecodes;
        b.pc = 0;
    }
    if (i == 0) return -1;
    const Op &l = b.ops[i - 1];
    *last_pc = l.pc;
    *word = l.word;
    *next = result ? nx : l.pc + 4;
    ++stats.runs;
    stats.ops += i;
    *ran = i;
    return result;
}

// A run that ended with the block's branch, J or JR, or with a call taken as
// a plain jump to its target (not an exception before the transfer), may go
// on at the pc.
bool ends_in_jump(const Block &b, uint32_t last_pc, uint32_t pc) {
    if (!b.transfer) return false;
    const Op &t = b.ops[b.plain];
    return t.pc == last_pc && ((t.kind != K_JAL && t.kind != K_JALR) || pc == call_target);
}

}  // namespace

int interp_block_run(CpuContext *c, uint32_t pc, uint32_t stop, uint32_t *last_pc, uint32_t *next, uint32_t *word,
                     uint32_t *ran) {
    Block *b = block_at(pc);
    return b ? run_block(c, *b, pc, stop, last_pc, next, word, ran) : -1;
}

namespace {

// Chain calls so far. Whether compiled code may take an address (the game's,
// the BIOS's and the static overlays' tables) changes only between runs, when
// the host installs or drops a table; native overlay candidates, which may
// follow RAM, are asked every time.
uint64_t chain_calls;

inline bool compiled_at(Block &b, uint32_t t, uint64_t call) {
    const uint32_t k = (t >> 2) & 1;
    if (b.no_code_call[k] == call && b.no_code_pc[k] == t) return false;
    if (exec_compiled_exists(t)) return true;
    if (core_services.ovl_has_candidate == exec_service_defaults.ovl_has_candidate) {
        b.no_code_pc[k] = t;
        b.no_code_call[k] = call;
    }
    return false;
}

}  // namespace

int interp_block_chain(CpuContext *c, uint32_t pc, uint32_t stop, uint32_t room, uint32_t *last_pc, uint32_t *next,
                       uint32_t *word, uint32_t *ran, uint32_t *counted) {
    *counted = 0;
    Block *b = block_at(pc);
    if (!b) return -1;
    const uint64_t call = ++chain_calls;
    for (;;) {
        const int r = run_block(c, *b, pc, stop, last_pc, next, word, ran);
        if (r != 1 || interp_abort.flag || !ends_in_jump(*b, *last_pc, c->pc)) return r;
        // What the runner looks at after a jump, all answered "go on".
        const uint32_t t = c->pc;
        const uint32_t total = *counted + *ran;
        if (t == stop || t == GUEST_EPC_SENTINEL || total >= room) return r;
        if ((interp_unwind_pending | (int)irq_yield_request | (int)mod_hook_flag) != 0 || !interp_poll_idle(c))
            return r;
        if (compiled_at(*b, t, call)) return r;
        // The next block must run at least its first instruction, from RAM
        // the block runner takes. (Without compiled code at t the runner
        // interprets t in any page, and what else lets the block runner take
        // an address changes only between runs: hooks, services, a kernel
        // load.)
        if (!block_address(t)) return r;
        Block *nb = block_lookup(t);
        if (nb->count == 0 || (!block_valid(*nb) && cpu_interp_fetch(t) != nb->words[0])) return r;
        // The runner's count of the run so far and its poll pass.
        interp_insn_count += *ran;
        *counted = total;
        cpu_interp_poll_rebase();
        stats.chained++;
        pc = t;
        b = nb;
    }
}

InterpBlockStats interp_block_stats() { return stats; }

void interp_blocks_set_enabled(int on) { enabled = on ? 1 : 0; }
int interp_blocks_enabled() {
    if (enabled < 0) enabled = sw_blocks.on() ? 1 : 0;
    return enabled;
}

void interp_blocks_reset() {
    enabled = -1;
    sw_blocks.reset();
    if (blocks) std::memset(static_cast<void *>(blocks), 0, sizeof(Block) * kSlots);
    stats = {};
}
