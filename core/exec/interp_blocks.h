// Decoded-block cache of the interpreter: a straight-line run of RAM code
// (up to and including a branch or jump and its delay slot) is decoded once
// into operations keyed by its start address, and then run operation by
// operation without decoding the words again. A block's words and cache
// tags are compared with RAM and the cache once, then trusted while the code
// epoch (moved by every RAM writer that touches a word taken as code: the
// guest, DMA, a loader, a state load) and the cache-fill counter stand
// still; after either moves they are compared again, so code that changed
// is never run from a stale decode: the block is decoded again. Each operation does exactly what the stepping interpreter
// does for that instruction (cycles, load-use scoreboard, instruction cache,
// execution evidence, exceptions); code the block runner does not take
// (kernel and ROM code with their load delay, COP0, SYSCALL, BREAK,
// reserved words, precision or widescreen hooks, mod memory hooks) is left
// to the stepping interpreter.
#pragma once
#include <cstdint>

struct CpuContext;

constexpr uint32_t INTERP_BLOCK_MAX_OPS = 16;

// Runs decoded operations from pc. Returns -1 when nothing ran (the caller
// steps pc itself). Otherwise `*ran` instructions (branch delay slots not
// counted; they are added to interp_insn_count as they run, like the
// stepping interpreter's) ran, and the last one is reported as one step
// would report it: the result (0 or 1), its address in *last_pc, its word
// in *word and the next address in *next. The run stops after a transfer,
// an exception, the last operation of the block, or an instruction whose
// next address is `stop`.
int interp_block_run(CpuContext *ctx, uint32_t pc, uint32_t stop, uint32_t *last_pc, uint32_t *next, uint32_t *word,
                     uint32_t *ran);

// The same, going on from block to block while nothing between two blocks
// needs the uncompiled-code runner: a branch, J or JR (or a JAL or JALR taken
// as a plain jump) to RAM outside the kernel's 64 KiB with no compiled code,
// not the stop address, no poll to serve, no unwind, yield or mod hook, and
// fewer than `room` instructions so far.
// The blocks before the last are counted as the runner counts them (added
// to interp_insn_count, a poll pass noted) and their instructions are in
// *counted; the last block is reported as interp_block_run reports it.
int interp_block_chain(CpuContext *ctx, uint32_t pc, uint32_t stop, uint32_t room, uint32_t *last_pc, uint32_t *next,
                       uint32_t *word, uint32_t *ran, uint32_t *counted);

struct InterpBlockStats {
    uint64_t decodes;     // blocks decoded
    uint64_t runs;        // block runs that ran at least one instruction
    uint64_t ops;         // instructions run from decoded blocks
    uint64_t redecodes;   // a word changed since its block was decoded
    uint64_t chained;     // blocks entered straight from the one before
    uint64_t checks;      // comparisons of a block's words and tags with RAM and the cache
};
InterpBlockStats interp_block_stats();

// On by default; PSX_INTERP_BLOCKS=0 or this switch makes every instruction
// take the stepping interpreter.
void interp_blocks_set_enabled(int on);
int interp_blocks_enabled();
// Drops every decoded block and the counters (machine reset, tests).
void interp_blocks_reset();
