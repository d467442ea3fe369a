// Precise slices: with PSX_PRECISE_SLICE=1, a compiled block whose cycles
// would reach the next device event (or that starts while an interrupt could
// be taken) is run by the interpreter instead, so an interrupt is taken at
// the exact instruction. Generated code of the main executable and overlays
// tests `slice_mode` at the head of every block and, when it is set, asks
// cpu_slice_check; a 1 means the interpreter ran the block and `pc` holds the
// continuation.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

extern uint32_t slice_mode;           // precise slices enabled (fixed at start-up)
extern uint32_t interp_slice_active;  // a slice is running

// Why a slice ended.
enum : uint32_t {
    SLICE_END_DISPATCHABLE = 1,  // reached a pc the dispatcher can resume at
    SLICE_END_ABORT = 2,         // the interpreter met an encoding it does not run
    SLICE_END_UNWIND = 3,        // the dispatcher's bail flag went up
    SLICE_END_STEP_LIMIT = 4,    // SLICE_STEP_LIMIT steps without reaching one
};
constexpr uint32_t SLICE_STEP_LIMIT = 200000;

// Counters of all slices and the details of the last one. Only grows, or is
// overwritten by the next slice.
struct SliceReport {
    uint64_t slice_fired;              // slices started
    uint64_t slice_irq_taken;          // interrupts delivered inside slices
    uint32_t slice_entry_deliverable;  // an interrupt was deliverable when the last slice started
    uint32_t slice_block;              // start pc of the last slice
    uint32_t slice_first_pc;
    uint32_t slice_first_insn;         // its first instruction word
    // pc, I_STAT, I_MASK and SR at the last delivery inside a slice.
    uint32_t slice_committed;
    uint32_t slice_istat;
    uint32_t slice_imask;
    uint32_t slice_sr;
    // How the last slice ended.
    uint32_t exit_pc;
    uint32_t reason;        // SLICE_END_*
    uint32_t iter;          // instructions stepped
    uint32_t dispatchable;  // the end pc is dispatchable
    uint32_t dirty;         // the end pc's page needs the interpreter
    uint32_t in_text;       // the end pc lies in the main text window
    uint32_t want;          // the end followed a delivery or a transfer check
};
extern SliceReport slice_report;

// Reads PSX_PRECISE_SLICE once; start-up calls it before guest code runs.
void cpu_slice_init();
// At the head of a block of n guest instructions starting at block_pc; force
// slices the block whenever slices are on. Returns 1 when the interpreter
// ran the block (the caller returns at once), else 0.
int cpu_slice_check(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force);
// 0 at once while slices are off, else cpu_slice_check.
int cpu_slice_check_if_enabled(CpuContext *ctx, uint32_t block_pc, uint32_t n, uint32_t force);

// 1 when an interrupt (hardware line or software bit) would be taken now.
int cpu_irq_deliverable(CpuContext *ctx);
// Interprets from ctx->pc until a dispatchable pc, an abort, an unwind or
// the step limit; leaves the continuation in ctx->pc.
void cpu_slice_run(CpuContext *ctx);
// 1 when the dispatcher can resume at pc: outside the main text window, on a
// page that needs the interpreter, or at a row of the main-executable table.
int cpu_slice_dispatchable(uint32_t pc);

// The exit diagnostics line ("quorvanix runtime: [slice diag] ...\n") into
// buf; returns what snprintf returns.
int cpu_slice_diag_format(char *buf, size_t size);
// Prints that line on stdout.
void cpu_slice_print_diag();

// Tests: forget the cached PSX_PRECISE_ALWAYS / PSX_PRECISE_MARGIN values,
// and clear the report and both flags.
void cpu_slice_reread_switches();
void cpu_slice_reset();
