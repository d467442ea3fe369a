// BIOS thread scheduler and SYSCALL. The guest kernel keeps its threads in
// TCBs in guest RAM; the scheduler loop loads the context from the current
// TCB and dispatches its resume address. A ChangeThread saves the running
// context, makes the target current and unwinds the host stack back to the
// loop with a non-local jump, so host stack depth never grows with thread
// switches. A legacy mode runs each BIOS thread on its own host fiber.
#pragma once
#include <csetjmp>
#include <cstdint>

struct CpuContext;

constexpr uint32_t TCB_SIZE = 0xC0;
constexpr uint32_t TCB_STATUS_IN_USE = 0x4000;
constexpr uint32_t TCB_STATUS_FREE = 0x1000;
constexpr uint32_t GUEST_EPC_SENTINEL = 0x80000048u;

struct HleTcbAccessRecord {
    uint32_t seq;
    uint32_t frame;
    uint8_t op;  // 0 save, 1 restore
    uint32_t tcb, resume_pc, sp, ra, sr, epc;
};
struct HleSwitchRecord {
    uint32_t seq, frame, kind, from, to, aux, pc, ra, sp;
};

enum HleState : uint32_t {
    HLE_STATE_RUN = 0,
    HLE_STATE_SWITCH = 1,
    HLE_STATE_RESUME_AT = 2,
    HLE_STATE_ENDED = 3,
    HLE_STATE_STOPPED = 4,
};

extern uint32_t &hle_last_call_kind;  // 0 entry, 1 self switch, 2 fiber switch done, 3 critical section, 4 dropped
extern uint32_t &hle_state;
extern int &hle_running;

// ---- scheduler ----
void hle_scheduler_run(CpuContext *ctx);
int hle_syscall(CpuContext *ctx);
int hle_change_thread(CpuContext *ctx, uint32_t target);
int hle_change_thread_fiber(CpuContext *ctx, uint32_t target);
void save_context_to_tcb(CpuContext *ctx, uint32_t tcb, uint32_t resume);
uint32_t restore_context_from_tcb(CpuContext *ctx, uint32_t tcb);
uint32_t hle_current_tcb(CpuContext *ctx);
void hle_set_current_tcb(CpuContext *ctx, uint32_t tcb);
int hle_tcb_valid(CpuContext *ctx, uint32_t address);
uint32_t hle_tcb_status(CpuContext *ctx, uint32_t tcb);
[[noreturn]] void hle_switch_to_pc(CpuContext *ctx, uint32_t address, uint32_t tcb);
// Makes the loop resume with the current TCB as the running thread.
[[noreturn]] void hle_resume_current_thread();
int hle_can_switch_to(uint32_t address);
int hle_pc_dispatchable(uint32_t address);
void hle_request_stop();
int hle_stop_requested();
void hle_clear_stop();
void hle_restart_at(uint32_t address);
int hle_state_restored();
void hle_clear_state_restored();
int hle_scheduler_enabled();
void hle_scheduler_set_default(int flag);
// Forget the cached PSX_HLE_SCHEDULER and PSX_FIBER_STACK_KB (tests).
void hle_scheduler_reread_switches();
uint32_t hle_fiber_stack_kb();
// Forgets every thread fiber (guest state replaced; tests).
void hle_fiber_reset();
// The whole scheduler record back to its first state: fibers forgotten,
// rings emptied, the switches read again and the game's default back to on
// (tests; never while the scheduler runs).
void hle_sched_reset();

// Trace rings (256 records each).
uint64_t hle_tcb_ring_total();
const HleTcbAccessRecord *hle_tcb_ring_at(uint64_t seq);
uint64_t hle_switch_ring_total();
const HleSwitchRecord *hle_switch_ring_at(uint64_t seq);

// ---- fatal guest faults ----
[[noreturn]] void cpu_fatal_report(const char *text);
[[noreturn]] void cpu_overflow_fatal(CpuContext *ctx);
[[noreturn]] void cpu_break_fatal(CpuContext *ctx, uint32_t code, uint32_t address);
void cpu_address_error(CpuContext *ctx, uint32_t address, uint32_t insn_address);
// Clears the report count (three reports a run) and rereads the watched table.
void cpu_address_error_reset();

// ---- legacy fiber primitives ----
using PsxFiber = void *;
PsxFiber psx_fiber_convert_thread();
PsxFiber psx_fiber_create(uint32_t stack_size, void (*start)(void *), void *param);
PsxFiber psx_fiber_current();
void psx_fiber_delete(PsxFiber fiber);
void psx_fiber_switch(PsxFiber fiber);
