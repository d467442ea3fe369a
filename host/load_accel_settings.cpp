// Start-up hand-over of the load-acceleration and idle-skip settings.
#include "config/runtime_config.h"
#include "config/startup_settings.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/exec/load_accel.h"
#include "core/exec/slice.h"
#include "host/boot.h"

// Hands the load-acceleration and idle-skip settings to the core.
void host_apply_load_accel(const StartupSettings &s, const GameRuntimeConfig *rt) {
    idle_skip_set_enabled(s.idle_skip);
    idle_skip_set_store_writer(mem_host_write32);
    idle_skip_set_store_probe(&mem_store_latch.armed, &mem_store_latch.last_address, &mem_store_latch.last_value);
    idle_skip_set_store_counters(s.idle_skip_store_counters);
    if (rt) idle_skip_set_sites(rt->idle_skip_store_counter_sites.data(), int(rt->idle_skip_store_counter_sites.size()));
    cpu_cycle_scale_set_gated(rt && rt->guest_cycle_scale_gated);
    cpu_cycle_batch = s.guest_cycle_scale_batch;
    cpu_cycle_gate_clear();
    cpu_cycle_gate_set_reader(host_guest_ram_read);
    if (rt)
        for (const CycleScaleGatePredicate &g : rt->guest_cycle_scale_gate)
            cpu_cycle_gate_add(g.addr, g.size, g.mask, g.value);
    cpu_cycle_scale_set(s.guest_cycle_scale);
    // Precise interpreter slices, as settled (PSX_PRECISE_SLICE with a game).
    slice_mode = s.precise_slice ? 1 : 0;
}

