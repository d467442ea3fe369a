// The interpreter's per-instruction bookkeeping, shared by the stepping
// interpreter and the decoded-block runner so that both charge cycles and
// keep the load-use scoreboard the same way. Internal to core/exec/interp*.
#pragma once
#include <cstdint>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/mode_words.h"
#include "core/machine/timing_models.h"

namespace interp_detail {

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t fn_of(uint32_t w) { return w & 63; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t simm(uint32_t w) { return (uint32_t)(int32_t)(int16_t)(w & 0xFFFF); }
// A register write; r0 stays zero.
inline void set_reg(CpuContext *c, uint32_t r, uint32_t v) {
    c->gpr[r] = v;
    c->gpr[0] = 0;
}

// Register-use bits per instruction (1 rs, 2 rt, 4 rd, 8 r31): by primary
// opcode, and by function field for opcode 0 (REGIMM's links handled apart).
struct InterpRegUse {
    uint8_t op[64];
    uint8_t fn[64];
};
inline constexpr InterpRegUse interp_reg_use = {
    {
        0, 1, 0, 8, 3, 3, 1, 1,  // 0x00-0x07
        3, 3, 3, 3, 3, 3, 3, 2,  // 0x08-0x0F
        0, 0, 0, 0, 0, 0, 0, 0,  // 0x10-0x17
        0, 0, 0, 0, 0, 0, 0, 0,  // 0x18-0x1F
        1, 1, 1, 1, 1, 1, 1, 0,  // 0x20-0x27
        3, 3, 3, 3, 0, 0, 3, 0,  // 0x28-0x2F
        0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x37
        0, 0, 0, 0, 0, 0, 0, 0,  // 0x38-0x3F
    },
    {
        6, 0, 6, 6, 7, 0, 7, 7,  // SLL, -, SRL, SRA, SLLV, -, SRLV, SRAV
        5, 5, 0, 0, 0, 0, 0, 0,  // JR, JALR
        4, 1, 4, 1, 0, 0, 0, 0,  // MFHI, MTHI, MFLO, MTLO
        3, 3, 3, 3, 0, 0, 0, 0,  // MULT, MULTU, DIV, DIVU
        7, 7, 7, 7, 7, 7, 7, 7,  // ADD .. NOR
        0, 0, 7, 7, 0, 0, 0, 0,  // SLT, SLTU
        0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,
    },
};

// One instruction cycle: the common case (no deferred cycles, no special
// clock mode, deadline not reached) only bumps the counter.
__attribute__((always_inline)) inline void charge_one() {
    if (__builtin_expect(((cpu_cycle_scale ^ CYCLE_SCALE_ONE) | cpu_charge_word_bits() | lockstep_replay) == 0, 1) &&
        cpu_cycle_counter + 1 < cpu_next_event_cycle) {
        cpu_cycle_counter++;
        return;
    }
    if (cpu_cycle_scale == CYCLE_SCALE_ONE) {
        if (cpu_deferred_cycles == 0 && !lockstep_replay && !cpu_event_step_conservative &&
            cpu_cycle_counter + 1 < cpu_next_event_cycle) {
            cpu_cycle_counter++;
            return;
        }
        cpu_add_cycles(1);
        return;
    }
    uint32_t sum = cpu_cycle_fraction + cpu_cycle_scale;
    cpu_cycle_fraction = sum & 0xFFFF;
    if (sum >> 16) cpu_add_cycles(sum >> 16);
}

__attribute__((always_inline)) inline void tick_tail(CpuContext *ctx) {
    uint8_t p = ctx->pending_load_reg;
    ctx->load_delay[p] = (uint8_t)ctx->last_access_cycles;
    ctx->load_use_reg = (uint8_t)(ctx->load_use_reg | (p & 31));
    ctx->last_load_reg = p;
    ctx->pending_load_reg = 32;
}

__attribute__((always_inline)) inline void tick_inline(CpuContext *ctx, uint32_t mask) {
    uint8_t &use = ctx->load_delay[ctx->load_use_reg];
    if (use != 0) use--;
    else if (!lockstep_replay) charge_one();
    mask &= ~1u;
    while (mask) {
        ctx->load_delay[__builtin_ctz(mask)] = 0;
        mask &= mask - 1;
    }
    tick_tail(ctx);
}

// The same for an instruction word: reading a register ends its shadow.
__attribute__((always_inline)) inline void tick_word(CpuContext *ctx, uint32_t w) {
    uint8_t &use = ctx->load_delay[ctx->load_use_reg];
    if (use != 0) use--;
    else if (!lockstep_replay) charge_one();
    uint32_t op = w >> 26;
    uint32_t bits = op == 0 ? interp_reg_use.fn[w & 63] : interp_reg_use.op[op];
    if (op == 1 && (((w >> 16) & 31) | 1) == 17) bits |= 8;
    if (bits) {
        uint8_t scratch;
        uint8_t *ld = ctx->load_delay;
        uint32_t rs = rs_of(w), rt = rt_of(w), rd = rd_of(w);
        if (bits & 1) *(rs ? &ld[rs] : &scratch) = 0;
        if (bits & 2) *(rt ? &ld[rt] : &scratch) = 0;
        if (bits & 4) *(rd ? &ld[rd] : &scratch) = 0;
        if (bits & 8) ld[31] = 0;
    }
    tick_tail(ctx);
}

// The load step of a RAM load on the interpreter's fast path (the same rule
// as the timed RAM word load): the previous load's use, the base register's
// shadow, then this load in flight.
__attribute__((always_inline)) inline void fast_load_step(CpuContext *ctx, uint32_t rt, uint32_t base_mask) {
    if (!mem_load_delay_on()) return;
    uint8_t &use = ctx->load_delay[ctx->load_use_reg];
    if (use != 0) use--;
    else cpu_add_stall_cycles_fast(1);
    base_mask &= ~1u;
    while (base_mask) {
        ctx->load_delay[__builtin_ctz(base_mask)] = 0;
        base_mask &= base_mask - 1;
    }
    load_delay_commit_word(ctx, rt);
}

// RAM loads that may skip the bus: no lockstep, no capture, main RAM.
__attribute__((always_inline)) inline bool interp_fast_ok(uint32_t address) {
    return address < 0xC0000000u && lockstep_mode == 0 && state_shard_capture_active == 0 &&
           (address & 0x1FFFFFFF) < 0x800000;
}

// The interpreter's timed halfword and word loads.
__attribute__((always_inline)) inline uint32_t interp_load16(CpuContext *ctx, uint32_t address, uint32_t rt,
                                                             uint32_t base_mask) {
    if (!interp_fast_ok(address)) return mem_timed_read16(ctx, address, rt, base_mask);
    fast_load_step(ctx, rt, base_mask);
    uint16_t v;
    __builtin_memcpy(&v, mem_ram + ((address & 0x1FFFFFFF) & mem_ram_mask), 2);
    return v;
}
__attribute__((always_inline)) inline uint32_t interp_load32(CpuContext *ctx, uint32_t address, uint32_t rt,
                                                             uint32_t base_mask) {
    if (!interp_fast_ok(address)) return mem_timed_read32_bus(ctx, address, rt, base_mask);
    fast_load_step(ctx, rt, base_mask);
    uint32_t v;
    __builtin_memcpy(&v, mem_ram + ((address & 0x1FFFFFFF) & mem_ram_mask), 4);
    return v;
}

}  // namespace interp_detail
