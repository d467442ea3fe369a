// The guest R3000A's whole visible state plus the six memory-access entries.
// Exactly one instance exists. Native overlay libraries and BIOS modules are
// compiled separately and touch the record directly, so every offset and the
// size below is a binary interface and is pinned with static_assert.
#pragma once
#include <cstddef>
#include <cstdint>

struct GteRegisters {
    uint32_t data[32];  // geometry engine data registers
    uint32_t ctrl[32];  // geometry engine control registers
};

// Memory-access entries take no context argument. Loads return the value in
// the low bits, zero-extended; sign extension is the caller's job.
using MemReadEntry = uint32_t (*)(uint32_t address);
using MemWriteEntry = void (*)(uint32_t address, uint32_t value);

struct CpuContext {
    uint32_t gpr[32];          // r0..r31; r0 always reads 0
    uint32_t pc;               // resume address on entry, next address on exit
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];         // 12 = SR, 13 = CAUSE, 14 = EPC
    GteRegisters gte;
    uint32_t pad0;             // keeps the entries 8-byte aligned
    MemReadEntry read32;
    MemWriteEntry write32;
    MemReadEntry read16;
    MemWriteEntry write16;
    MemReadEntry read8;
    MemWriteEntry write8;
    uint64_t muldiv_ready;     // cycle at which HI/LO become available
    uint64_t gte_ready;        // cycle at which the last GTE result is available
    uint8_t load_delay[33];    // per-register load-delay countdown; slot 32 = none
    uint8_t load_use_reg;      // load_delay slot the next step consumes
    uint8_t last_load_reg;     // target of the previous load step
    uint8_t pending_load_reg;  // target of the load in flight (32 = none)
    uint32_t last_access_cycles;
};

static_assert(sizeof(void *) == 8, "the context layout assumes 64-bit host pointers");
static_assert(sizeof(CpuContext) == 632);
static_assert(alignof(CpuContext) == 8);
static_assert(offsetof(CpuContext, gpr) == 0);
static_assert(offsetof(CpuContext, pc) == 128);
static_assert(offsetof(CpuContext, hi) == 132);
static_assert(offsetof(CpuContext, lo) == 136);
static_assert(offsetof(CpuContext, cop0) == 140);
static_assert(offsetof(CpuContext, cop0) + 12 * 4 == 188);
static_assert(offsetof(CpuContext, cop0) + 13 * 4 == 192);
static_assert(offsetof(CpuContext, cop0) + 14 * 4 == 196);
static_assert(offsetof(CpuContext, gte) == 268);
static_assert(offsetof(CpuContext, gte) + offsetof(GteRegisters, ctrl) == 396);
static_assert(offsetof(CpuContext, pad0) == 524);
static_assert(offsetof(CpuContext, read32) == 528);
static_assert(offsetof(CpuContext, write32) == 536);
static_assert(offsetof(CpuContext, read16) == 544);
static_assert(offsetof(CpuContext, write16) == 552);
static_assert(offsetof(CpuContext, read8) == 560);
static_assert(offsetof(CpuContext, write8) == 568);
static_assert(offsetof(CpuContext, muldiv_ready) == 576);
static_assert(offsetof(CpuContext, gte_ready) == 584);
static_assert(offsetof(CpuContext, load_delay) == 592);
static_assert(offsetof(CpuContext, load_use_reg) == 625);
static_assert(offsetof(CpuContext, last_load_reg) == 626);
static_assert(offsetof(CpuContext, pending_load_reg) == 627);
static_assert(offsetof(CpuContext, last_access_cycles) == 628);

enum : uint32_t {
    COP0_SR = 12,
    COP0_CAUSE = 13,
    COP0_EPC = 14,
};

constexpr uint32_t CPU_RESET_VECTOR = 0xBFC00000u;
constexpr uint32_t CPU_RESET_SR = 0x00400000u;  // only BEV set
constexpr uint8_t CPU_NO_REG = 32;

// Reset steps done by the core: zero the record, no load in flight, the six
// bus entries, pc at the reset vector with SR = BEV, SR registered with the
// bus and CAUSE with the interrupt controller. The instruction-cache reset
// and publishing are separate calls of the start-up sequence.
void cpu_context_reset(CpuContext *ctx);

// Stores the pointer where the bus, GPU transfers, debug commands and reports
// find the one context. Null un-publishes (tests).
void cpu_context_publish(CpuContext *ctx);
CpuContext *cpu_context_published();
// Run after a non-null context is published (the guest call profile arms
// its sampler here).
extern void (*cpu_context_publish_hook)(CpuContext *ctx);

// Machine-wide words shared by generated code, the interpreter, dispatch and
// the devices. All are plain globals touched on the emulation thread; the
// watchdog and the phase sampler only read them.
extern uint32_t current_func;        // entry pc of the generated function last entered
extern uint32_t last_store_pc;       // guest pc of the store under way
extern uint32_t cpu_dispatch_pc;     // guest address most recently dispatched
extern uint32_t cpu_exec_mode;       // execution-mode word stamped into event records
extern uint32_t cpu_exec_phase;      // 1 interpreter, 2 native overlay, 3 nested compiled
extern int interp_unwind_pending;    // the dispatcher's bail flag
extern uint32_t mem_code_generation; // bumped when a RAM code page turns dirty or memory resets
extern uint64_t host_frame_counter;  // guest frame number, incremented by the host frame end

// 1 once execution has first reached the game executable's entry point.
// The dispatcher sets cpu_game_started_flag; everyone else reads the function.
extern int cpu_game_started_flag;
int cpu_game_started();
