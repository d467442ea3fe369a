// The restore trace: each time the kernel's thread or exception paths hand
// control to a restored context, with how they did it. A thread switch
// restores a thread's registers from its TCB; an exception return (RFE)
// goes back to where the exception came from. Either "escapes" (the host
// frames of the code that asked are abandoned by a jump to the scheduler
// loop or the interrupt delivery) or "resumes" (control goes on from here).
// Off by default; its 65536 records (about 6.5 MiB) are allocated when it
// is first armed (PSX_RESTORE_TRACE, or cpu_restore_trace_set_armed).
// Emulation thread writes; the freeze dump reads it from the watchdog
// thread without locks (a record being rewritten may come out torn).
#pragma once
#include <cstdint>

struct CpuContext;

constexpr uint32_t CPU_RESTORE_TRACE_CAPACITY = 65536;

enum CpuRestoreKind : uint32_t {
    CPU_RESTORE_ESCAPE = 1,  // thread context restored, host frames abandoned
    CPU_RFE_ESCAPE = 2,      // exception return that leaves by a jump
    CPU_RESTORE_RESUME = 3,  // thread context restored, running on from here
    CPU_RFE_RESUME = 4,      // exception return that goes on from here
};

struct CpuRestoreRecord {
    uint64_t seq;
    uint32_t kind;
    uint32_t jmp;     // where control goes
    uint32_t target;  // the TCB restored from (thread switches) or the current TCB
    uint32_t cpu_pc;  // the guest pc when the hand-over was asked for
    uint32_t func, store_pc, byte_seq;
    uint32_t ra, sp, v0, v1, a0, a1, a2, a3, s0, s1;
    uint32_t sr, epc, istat, imask, frame;
    uint8_t in_exc;
};

extern bool cpu_restore_trace_on;  // armed: the feeds below record

// Returns false when the store cannot be allocated (it stays off).
bool cpu_restore_trace_set_armed(bool on);
// Reads PSX_RESTORE_TRACE (start-up) and arms the trace when it is on;
// returns whether the switch is on (armed or not: see cpu_restore_trace_armed).
bool cpu_restore_trace_arm_from_env();
bool cpu_restore_trace_armed();
uint64_t cpu_restore_trace_total();
const CpuRestoreRecord *cpu_restore_trace_at(uint64_t seq);  // null when not held
void cpu_restore_trace_clear();
// "restore_escape", "rfe_escape", "restore_resume", "rfe_resume", else "unknown".
const char *cpu_restore_kind_name(uint32_t kind);
// One hand-over: the registers are read from `c` as they are now (the
// restored ones for a thread switch). `cpu_pc` is the pc before it.
void cpu_restore_trace_record(const CpuContext *c, uint32_t kind, uint32_t cpu_pc, uint32_t jmp, uint32_t target);
inline void cpu_restore_trace_note(const CpuContext *c, uint32_t kind, uint32_t cpu_pc, uint32_t jmp,
                                   uint32_t target) {
    if (cpu_restore_trace_on) cpu_restore_trace_record(c, kind, cpu_pc, jmp, target);
}
// Disarms, forgets and releases the store, and reads the switch again (tests).
void cpu_restore_trace_reset();
