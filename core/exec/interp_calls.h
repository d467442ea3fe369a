// Calls from interpreted code into compiled code: JAL/JALR callees run as a
// nested host call and interpreting continues at the return address, with
// an unwind protocol for callees that do not come back where expected and a
// guard on host-stack use.
#pragma once
#include <cstdint>

struct CpuContext;

struct CallretRecord {
    uint64_t cycle;
    uint32_t frame, pc, target, sp_b, ra_b, s0_b, s3_b, outcome;
    uint64_t static_b, dispatch_b, exc_b;
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a, bail, rfe, esc, in_exc;
    uint64_t dstatic, dblocks, dexc;
    uint32_t last_func;
};
extern uint64_t interp_unwinds_started, interp_unwinds_caught;
extern int interp_mixed_depth;
extern uint32_t callret_lo, callret_hi;  // trace window, armed when lo < hi

// Call handling after the delay slot of JAL (is_jal) or JALR (link register rd).
int cpu_interp_call(CpuContext *ctx, uint32_t pc, uint32_t target, uint32_t ret, bool is_jal, uint32_t rd,
                    uint32_t *next);
int cpu_interp_call_static(CpuContext *ctx, uint32_t target);
int cpu_interp_call_nested(CpuContext *ctx, uint32_t target, uint32_t ret, uint32_t *next);
int cpu_interp_return_check(CpuContext *ctx, uint32_t ret, uint32_t sp0);
int cpu_interp_resume_at(CpuContext *ctx, uint32_t ret, uint32_t *next);
int cpu_interp_target_interpreted(uint32_t target);
uint64_t callret_ring_total();
const CallretRecord *callret_ring_at(uint64_t seq);
// Empties the ring (the total starts again at 0); the window stays.
void callret_ring_clear();
// Host-stack bytes in use by the calling thread.
uint64_t interp_host_stack_used();
uint64_t interp_mixed_stack_limit();
void interp_calls_reset();
