// Machine-wide event timeline and the interrupt trace ring, written by the
// interrupt controller, timers, DMA, CD-ROM, serial port and GPU.
#pragma once
#include <cstdint>

struct CpuEventRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;         // the guest store under way (the device write that caused the event)
    uint32_t func;       // the dispatched guest function
    uint32_t ovl;        // the native overlay function running, 0 when none
    uint32_t exec_mode;  // 1 generated code, 2 native overlay code, 3 the interpreter
    uint32_t istat;
    uint32_t imask;
    uint32_t value;
    uint8_t kind;
    uint8_t detail;
};
constexpr uint32_t CPU_EVENT_RING_SIZE = 65536;

struct CpuIrqTraceRecord {
    uint64_t cycle;
    uint32_t store_pc;
    uint32_t func;
    uint32_t exec_mode;
    uint32_t istat;
    uint32_t imask;
    uint32_t type;
    uint32_t source;
};
constexpr uint32_t CPU_IRQ_TRACE_SIZE = 16384;

void cpu_event_record(uint32_t kind, uint32_t detail, uint32_t value);
// An event without a value of its own (aux 0).
void cpu_event_note(uint32_t kind, uint32_t detail);
void cpu_irq_trace_record(uint32_t type, uint32_t source);
uint64_t cpu_event_total();
// Record at sequence number seq (0-based); null when overwritten or not yet written.
const CpuEventRecord *cpu_event_at(uint64_t seq);
uint64_t cpu_irq_trace_total();
const CpuIrqTraceRecord *cpu_irq_trace_at(uint64_t seq);
void cpu_event_ring_reset();
