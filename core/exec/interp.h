// MIPS R3000A interpreter: executes one guest instruction at a time on the
// one CpuContext, reaching memory through the context's entries (and the
// RAM array directly on the fast paths). The run loop lives in the
// uncompiled-code runner (core/exec/interp_runner.h).
#pragma once
#include <cstdint>

#include "core/machine/bus.h"

struct CpuContext;

// One deferred load result (BIOS and kernel code only reproduce the load
// delay slot).
struct InterpLoadDelay {
    uint32_t active;
    uint32_t aged;
    uint32_t reg;
    uint32_t value;
};

// Set when the interpreter meets an encoding it does not execute. Callers
// clear `flag` before stepping and read it after every step.
struct InterpAbort {
    uint32_t flag;
    const char *reason;
    uint32_t pc;
    uint32_t word;
    uint64_t count;
};

extern InterpLoadDelay interp_load_delay;
extern InterpAbort interp_abort;
extern uint64_t interp_insn_count;
// 1 interpreter, 2 native overlay code, 3 nested compiled code (0 none).
extern uint32_t cpu_exec_phase;

// Reads the instruction word at a guest pc straight from main RAM (mirrors
// folded) or from the BIOS ROM image; other addresses read 0.
uint32_t cpu_interp_fetch_slow(uint32_t pc);
inline uint32_t cpu_interp_fetch(uint32_t pc) {
    uint32_t phys = pc & 0x1FFFFFFF;
    if (phys < 0x800000) {
        uint32_t v;
        __builtin_memcpy(&v, mem_ram + (phys & mem_ram_mask & ~3u), 4);
        return v;
    }
    return cpu_interp_fetch_slow(pc);
}

// Executes one instruction. 0: continue at *next; 1: control left the
// straight-line stream and the next guest address is in ctx->pc.
int cpu_interp_step(CpuContext *ctx, uint32_t pc, uint32_t word, uint32_t *next);
int cpu_interp_execute(CpuContext *ctx, uint32_t pc, uint32_t word, uint32_t *next, uint32_t fetched);
void cpu_interp_delay_slot(CpuContext *ctx, uint32_t slot_pc);
void cpu_interp_tick(CpuContext *ctx, uint32_t reg_mask);
uint32_t cpu_interp_load16(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t base_mask);
uint32_t cpu_interp_load32(CpuContext *ctx, uint32_t address, uint32_t rt, uint32_t base_mask);
void cpu_interp_clear_load_use(CpuContext *ctx, uint32_t mask);

// Completes a pending deferred load (called whenever interpreting stops).
void cpu_interp_flush_load(CpuContext *ctx);
// Drops the pending deferred load without writing it (guest state replaced).
void cpu_interp_reset_load();

// Register-use bits of an instruction: 1 rs, 2 rt, 4 rd, 8 r31.
uint32_t interp_reg_use_bits(uint32_t word);

// Raises the guest address-error exception (code 4 AdEL, 5 AdES).
void cpu_interp_address_error(CpuContext *ctx, uint32_t pc, uint32_t bad_address, uint32_t code);
