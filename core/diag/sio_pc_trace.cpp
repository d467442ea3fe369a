#include "core/diag/sio_pc_trace.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/env_switch.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "core/machine/services.h"

namespace {

const EnvSwitch trace_switch{"PSX_SIO_PC_TRACE", EnvSwitch::OptIn};
std::unique_ptr<CpuSioPcRecord[]> store;
uint64_t total = 0;
int armed = -1;  // -1: the switch not read yet

bool is_armed() {
    if (armed < 0) armed = trace_switch.on() && cpu_sio_pc_trace_set_armed(true) ? 1 : 0;
    return armed == 1;
}

}  // namespace

bool cpu_sio_pc_trace_set_armed(bool on) {
    if (on && !store) store.reset(new (std::nothrow) CpuSioPcRecord[CPU_SIO_PC_TRACE_CAPACITY]());
    armed = on && store ? 1 : 0;
    return armed == 1;
}

bool cpu_sio_pc_trace_armed() { return __atomic_load_n(&armed, __ATOMIC_RELAXED) == 1; }
uint64_t cpu_sio_pc_trace_total() { return total; }

const CpuSioPcRecord *cpu_sio_pc_trace_at(uint64_t seq) {
    if (!store || seq >= total || total - seq > CPU_SIO_PC_TRACE_CAPACITY) return nullptr;
    return &store[seq % CPU_SIO_PC_TRACE_CAPACITY];
}

void cpu_sio_pc_trace_clear() {
    total = 0;
    if (store) std::memset(static_cast<void *>(store.get()), 0, sizeof(CpuSioPcRecord) * CPU_SIO_PC_TRACE_CAPACITY);
}

void cpu_sio_pc_trace_note(uint32_t address, uint32_t value, uint32_t width) {
    if (!is_armed()) return;
    const uint32_t mask = width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    store[total % CPU_SIO_PC_TRACE_CAPACITY] = CpuSioPcRecord{
        total, last_store_pc, cpu_dispatch_pc, address, value & mask, core_services.sio_trace_count(), uint8_t(width)};
    ++total;
}

void cpu_sio_pc_trace_reset() {
    total = 0;
    store.reset();
    armed = -1;
    trace_switch.reset();
}
