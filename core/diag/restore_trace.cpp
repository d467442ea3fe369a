/*
 * Keeps the newest hand-overs of control in a ring, each a snapshot of guest registers, interrupt
 * state and the frame counter. The running count numbers the next record and, modulo the capacity,
 * picks its slot; lookups use the same count to refuse numbers that were overwritten. Arming
 * allocates the ring, disarming leaves it readable, and the reset frees it.
 */
#include "core/diag/restore_trace.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/env_switch.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"

bool cpu_restore_trace_on = false;

namespace {

const EnvSwitch trace_switch{"PSX_RESTORE_TRACE", EnvSwitch::OptIn};
std::unique_ptr<CpuRestoreRecord[]> store;
uint64_t total = 0;

}  // namespace

// An allocation failure leaves the store null, so the flag stays false and the caller sees it.
// Disarming keeps store and count, and arming again goes on with the same numbering.
bool cpu_restore_trace_set_armed(bool on) {
    if (on && !store) store.reset(new (std::nothrow) CpuRestoreRecord[CPU_RESTORE_TRACE_CAPACITY]());
    __atomic_store_n(&cpu_restore_trace_on, on && store, __ATOMIC_RELAXED);
    return cpu_restore_trace_on;
}

bool cpu_restore_trace_arm_from_env() {
    if (!trace_switch.on()) return false;
    if (!cpu_restore_trace_on) cpu_restore_trace_set_armed(true);
    return true;
}

bool cpu_restore_trace_armed() { return __atomic_load_n(&cpu_restore_trace_on, __ATOMIC_RELAXED); }
uint64_t cpu_restore_trace_total() { return total; }

// With 65540 records taken, number 4 is the oldest held (65540 - 4 = 65536, slot 4); number 3 is
// refused because record 65539 took its slot.
const CpuRestoreRecord *cpu_restore_trace_at(uint64_t seq) {
    if (!store || seq >= total || total - seq > CPU_RESTORE_TRACE_CAPACITY) return nullptr;
    return &store[seq % CPU_RESTORE_TRACE_CAPACITY];
}

void cpu_restore_trace_clear() {
    total = 0;
    if (store)
        std::memset(static_cast<void *>(store.get()), 0, sizeof(CpuRestoreRecord) * CPU_RESTORE_TRACE_CAPACITY);
}

const char *cpu_restore_kind_name(uint32_t kind) {
    switch (kind) {
    case CPU_RESTORE_ESCAPE: return "restore_escape";
    case CPU_RFE_ESCAPE: return "rfe_escape";
    case CPU_RESTORE_RESUME: return "restore_resume";
    case CPU_RFE_RESUME: return "rfe_resume";
    default: return "unknown";
    }
}

// Tests the store and not the armed flag; that check sits in cpu_restore_trace_note.
void cpu_restore_trace_record(const CpuContext *c, uint32_t kind, uint32_t cpu_pc, uint32_t jmp, uint32_t target) {
    if (!store || !c) return;
    CpuRestoreRecord &r = store[total % CPU_RESTORE_TRACE_CAPACITY];
    r.seq = total;
    r.kind = kind;
    r.jmp = jmp;
    r.target = target;
    r.cpu_pc = cpu_pc;
    r.func = cpu_dispatch_pc;
    r.store_pc = last_store_pc;
    r.byte_seq = core_services.sio_trace_count ? core_services.sio_trace_count() : 0;
    r.ra = c->gpr[31];
    r.sp = c->gpr[29];
    r.v0 = c->gpr[2];
    r.v1 = c->gpr[3];
    r.a0 = c->gpr[4];
    r.a1 = c->gpr[5];
    r.a2 = c->gpr[6];
    r.a3 = c->gpr[7];
    r.s0 = c->gpr[16];
    r.s1 = c->gpr[17];
    r.sr = c->cop0[12];
    r.epc = c->cop0[14];
    r.istat = irq_stat;
    r.imask = irq_mask;
    r.frame = uint32_t(host_frame_counter);
    r.in_exc = irq_in_handler() ? 1 : 0;
    ++total;
}

void cpu_restore_trace_reset() {
    total = 0;
    store.reset();
    cpu_restore_trace_on = false;
    trace_switch.reset();
}
