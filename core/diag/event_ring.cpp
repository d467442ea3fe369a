// Event timeline and interrupt trace: fixed power-of-two rings indexed by
// a 64-bit sequence number.
#include "core/diag/event_ring.h"

#include <cstring>

#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/interp_runner.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"

namespace {
CpuEventRecord event_ring[CPU_EVENT_RING_SIZE];
uint64_t event_seq = 0;
CpuIrqTraceRecord irq_ring[CPU_IRQ_TRACE_SIZE];
uint64_t irq_seq = 0;
}  // namespace

void cpu_event_record(uint32_t kind, uint32_t detail, uint32_t value) {
    // The mask acts as a modulo because the size is a power of two: sequence 65537 goes to slot 1,
    // over record 1.
    CpuEventRecord &r = event_ring[event_seq & (CPU_EVENT_RING_SIZE - 1)];
    r.seq = event_seq++;
    r.cycle = cpu_cycles_now();
    r.pc = last_store_pc;
    r.func = cpu_dispatch_pc;
    r.ovl = core_services.ovl_native_in_progress();
    // A running native overlay function takes precedence over the interpreter test; with neither,
    // the mode is generated code.
    r.exec_mode = r.ovl ? 2u : cpu_interp_active() ? 3u : 1u;
    r.istat = irq_stat;
    r.imask = irq_mask;
    r.value = value;
    r.kind = static_cast<uint8_t>(kind);
    r.detail = static_cast<uint8_t>(detail);
}

void cpu_event_note(uint32_t kind, uint32_t detail) { cpu_event_record(kind, detail, 0); }

// Unlike the event records, this takes current_func and the published cpu_exec_mode instead of the
// dispatch address and a mode worked out here, so the two rings can name different functions for
// one moment.
void cpu_irq_trace_record(uint32_t type, uint32_t source) {
    CpuIrqTraceRecord &r = irq_ring[irq_seq & (CPU_IRQ_TRACE_SIZE - 1)];
    irq_seq++;
    r.cycle = cpu_cycles_now();
    r.store_pc = last_store_pc;
    r.func = current_func;
    r.exec_mode = cpu_exec_mode;
    r.istat = irq_stat;
    r.imask = irq_mask;
    r.type = type;
    r.source = source;
}

uint64_t cpu_event_total() { return event_seq; }

const CpuEventRecord *cpu_event_at(uint64_t seq) {
    // After 65540 records, sequence 4 is the oldest held (65540 - 4 equals the size); 3 was
    // overwritten by 65539. The returned pointer is into the ring, so later records can change
    // what it shows.
    if (seq >= event_seq || event_seq - seq > CPU_EVENT_RING_SIZE) return nullptr;
    return &event_ring[seq & (CPU_EVENT_RING_SIZE - 1)];
}

uint64_t cpu_irq_trace_total() { return irq_seq; }

const CpuIrqTraceRecord *cpu_irq_trace_at(uint64_t seq) {
    if (seq >= irq_seq || irq_seq - seq > CPU_IRQ_TRACE_SIZE) return nullptr;
    return &irq_ring[seq & (CPU_IRQ_TRACE_SIZE - 1)];
}

void cpu_event_ring_reset() {
    event_seq = 0;
    irq_seq = 0;
    std::memset(event_ring, 0, sizeof(event_ring));
    std::memset(irq_ring, 0, sizeof(irq_ring));
}
