// The decoded-block cache's own records, shared by its parts (decoding,
// the operations, the span and bookkeeping helpers, the runner): what one
// decoded instruction does and what a block holds.
#pragma once
#include <cstdint>

#include "core/exec/interp_blocks.h"
#include "core/machine/bus.h"

struct CpuContext;

namespace interp_block {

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

inline bool is_transfer(uint8_t k) { return k >= K_BEQ; }
inline bool is_load(uint8_t k) { return k >= K_LB && k <= K_LWR; }

// Code the block runner may take: RAM outside the kernel's 64 KiB (where
// loads are delayed), up to the end of the RAM window.
inline bool block_address(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    // Kernel memory (the first 64 KiB of RAM and its mirrors) is left to
    // the stepper, whose every jump there goes back to the dispatcher.
    return (pc & 3) == 0 && phys < 0x800000 && (phys & mem_ram_mask) >= 0x10000;
}

// The decoded operation of one word at pc (its handler chosen).
Op decode(uint32_t pc, uint32_t w);
// The spans of register-only instructions, counted back from the transfer,
// and the block's words in a row.
void note_spans(Block &b);
// The handler that does the work of one kind.
OpHandler handler_of(uint8_t kind);

// The target of the last JAL or JALR a block ran: a call that comes back
// with the pc at its target was taken as a plain jump (no compiled code, no
// nested run), after which the chain may go on as after a J.
extern uint32_t call_target;

}  // namespace interp_block
