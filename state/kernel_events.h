// Kernel event calls served in host code, the one-time skip of the BIOS
// shell, and the trace of every A0/B0/C0 kernel call. The hook is reached
// from the BIOS dispatch loop through core_services.bios_kernel_call_tier
// while the core's kernel-call tier is installed.
#pragma once
#include <cstdint>

struct CpuContext;

struct KernelCallTraceEntry {
    uint64_t seq;
    uint64_t cycle;       // first occurrence
    uint64_t cycle_last;  // latest repeat
    uint32_t vec;         // 0xA0, 0xB0, 0xC0, or the shell entry for a skip
    uint32_t fn;          // r9 at the call; 0 for a skip
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;      // result when host code handled the call, else 0
    uint32_t repeat;  // consecutive equivalent calls this entry stands for
    uint32_t tcb;     // current thread control block (0 when unknown)
    uint8_t route;    // 0 left to the BIOS, 1 handled here, 2 shell skipped
    uint8_t exc;      // 1 inside an interrupt handler
};

constexpr uint32_t HLE_CALL_TRACE_CAPACITY = 16384;
constexpr uint8_t HLE_ROUTE_BIOS = 0, HLE_ROUTE_HOST = 1, HLE_ROUTE_SHELL_SKIP = 2;

// The dispatch hook: 1 when the call is done and execution goes on at r31.
int hle_kernel_call_hook(CpuContext *ctx, uint32_t physical_pc);
// One of the event functions (B0:07..0D but 0A) on the guest's event table;
// 1 when served, 0 when the BIOS must run it.
int hle_event_call(CpuContext *ctx, uint32_t function);
// EnableEvent/DisableEvent body: a non-free entry takes `status`; r2 = 1.
void hle_event_set_status(CpuContext *ctx, uint32_t table, uint32_t status);
void hle_call_trace_record(uint32_t vector, uint32_t function, const CpuContext *ctx, uint32_t result,
                           uint8_t route);

// Entries ever appended; an entry by sequence (0 when not held).
uint64_t hle_call_trace_total();
int hle_call_trace_get(uint64_t seq, KernelCallTraceEntry *out);
// Forgets the trace (tests).
void hle_call_trace_reset();
