// Memory-trace lockstep (record a guest call's loads and stores, replay it
// against the record), the function and block lockstep reports served by
// the debug server, and the depth the debug server's poll raises so that
// its own memory accesses are not traced.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuContext;

struct LockstepTraceOp {
    uint8_t kind;   // 0 load, 1 store
    uint8_t width;  // bytes
    uint32_t address;
    uint32_t value;
};
constexpr uint32_t LOCKSTEP_TRACE_MAX = 65536;

int lockstep_record_begin();
int lockstep_record_end(uint32_t *ops, int *irq);
int lockstep_replay_begin();
int lockstep_replay_end(uint32_t *pos, int *kind, uint32_t *pc, uint32_t *addr, uint32_t *actual, uint32_t *expected);
void lockstep_reset();
// Bus hooks while lockstep_mode is non-zero.
uint32_t lockstep_trace_load(uint32_t address, uint32_t width, uint32_t value);
void lockstep_trace_store(uint32_t address, uint32_t width, uint32_t value);
void lockstep_note_irq();
void lockstep_note_device();
// The pc a replaying caller may set before each step (reported with a divergence).
extern uint32_t lockstep_divergence_pc;

// Function lockstep candidates around nested static calls.
void lockstep_func_begin(uint32_t pc, CpuContext *ctx);
void lockstep_func_end(uint32_t pc, CpuContext *ctx, int dispatched);
void lockstep_func_set_window(uint32_t first, uint32_t last);
void lockstep_func_set_count_only(int on);
int lockstep_func_json(char *buffer, size_t size);
void lockstep_block_set_window(uint32_t first, uint32_t last);
void lockstep_block_set_flag(int on);
int lockstep_block_json(char *buffer, size_t size);
// Counters and window of the function lockstep (tests, reports).
struct LockstepFuncCounters {
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    uint32_t first, last;
    int armed;
};
LockstepFuncCounters lockstep_func_counters();
void lockstep_func_clear();

// Raised around a debug request so its memory accesses count as host ones.
void dbg_poll_depth_enter();
void dbg_poll_depth_leave();
