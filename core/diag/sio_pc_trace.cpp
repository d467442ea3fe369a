/*
 * Logs stores to the serial registers in a ring addressed by sequence number modulo capacity. The
 * armed state has three values: the first note reads the environment switch, unless arming was set
 * explicitly before, and later notes only test the result. The count gives each record its number
 * and lets lookups refuse overwritten ones.
 */
#include "core/diag/sio_pc_trace.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/env_switch.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"

namespace {

const EnvSwitch sio_trace_switch{"PSX_SIO_PC_TRACE", EnvSwitch::OptIn};
std::unique_ptr<CpuSioPcRecord[]> sio_store;
uint64_t sio_total = 0;
int sio_armed = -1;  // -1: the switch not read yet

bool is_armed() {
    // A failed allocation ends as 0, not -1, so later stores do not try again.
    if (sio_armed < 0) sio_armed = sio_trace_switch.on() && cpu_sio_pc_trace_set_armed(true) ? 1 : 0;
    return sio_armed == 1;
}

}  // namespace

bool cpu_sio_pc_trace_set_armed(bool on) {
    if (on && !sio_store) sio_store.reset(new (std::nothrow) CpuSioPcRecord[CPU_SIO_PC_TRACE_CAPACITY]());
    sio_armed = on && sio_store ? 1 : 0;
    return sio_armed == 1;
}

bool cpu_sio_pc_trace_armed() { return __atomic_load_n(&sio_armed, __ATOMIC_RELAXED) == 1; }
uint64_t cpu_sio_pc_trace_total() { return sio_total; }

const CpuSioPcRecord *cpu_sio_pc_trace_at(uint64_t seq) {
    if (!sio_store || seq >= sio_total || sio_total - seq > CPU_SIO_PC_TRACE_CAPACITY) return nullptr;
    return &sio_store[seq % CPU_SIO_PC_TRACE_CAPACITY];
}

void cpu_sio_pc_trace_clear() {
    sio_total = 0;
    if (sio_store) std::memset(static_cast<void *>(sio_store.get()), 0, sizeof(CpuSioPcRecord) * CPU_SIO_PC_TRACE_CAPACITY);
}

void cpu_sio_pc_trace_note(uint32_t address, uint32_t value, uint32_t width) {
    if (!is_armed()) return;
    // Width 1 keeps 0xFF and width 2 keeps 0xFFFF; width 4 is handled apart because shifting a
    // 32-bit value by 32 is undefined.
    const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    sio_store[sio_total % CPU_SIO_PC_TRACE_CAPACITY] = CpuSioPcRecord{
        sio_total, last_store_pc, cpu_dispatch_pc, address, value & mask, core_services.sio_trace_count(), uint8_t(width)};
    ++sio_total;
}

void cpu_sio_pc_trace_reset() {
    sio_total = 0;
    sio_store.reset();
    sio_armed = -1;
    sio_trace_switch.reset();
}
