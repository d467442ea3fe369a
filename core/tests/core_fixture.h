// A freshly reset machine for each test: default services and layout, zeroed
// memory, devices reset, clock at 0 and one context built as start-up does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/diag/event_ring.h"
#include "core/machine/io.h"
#include "core/machine/irq.h"
#include "core/machine/layout.h"
#include "core/exec/load_accel.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"

inline void core_reset_machine(CpuContext *ctx) {
    core_services_reset_defaults();
    guest_layout_reset();
    lockstep_mode = 0;
    lockstep_replay = 0;
    state_shard_capture_active = 0;
    mem_read_watch_active = 0;
    dma_step_depth = 0;
    irq_service_depth = 0;
    gl_render_pass_active = 0;
    host_store_depth = 0;
    mem_store_observers = 0;
    ovl_write_observer = nullptr;
    mem_cache_control = 0;
    mem_ram_size_request = false;
    mem_store_latch = {false, 0xFFFFFFFFu, 0};
    cpu_game_started_flag = 0;
    last_store_pc = 0;
    mem_reset_with_rom(nullptr, 0);
    tmr_set_video_standard(0);
    cpu_timing_reset();
    cpu_cycle_scale_set_raw(CYCLE_SCALE_ONE);
    cpu_cycle_batch = false;
    cpu_event_step_set_conservative(false);
    cpu_shadow_cycles_active = false;
    cpu_sample_period = 0;
    cpu_sample_hook = nullptr;
    tmr_set_audio_hook(nullptr);
    cpu_set_spu_sample_hook(nullptr);
    irq_engine_hooks = IrqEngineHooks{};
    cpu_load_accel_reset();
    idle_skip_set_enabled(0);
    idle_skip_set_store_counters(0);
    idle_skip_set_sites(nullptr, 0);
    idle_skip_set_store_probe(nullptr, nullptr, nullptr);
    idle_skip_set_store_writer(nullptr);
    idle_skip_reset();
    state_request_pending = 0;
    dma_reset();
    tmr_reset();
    irq_reset();
    cpu_event_ring_reset();
    if (ctx) cpu_context_reset(ctx);
    cpu_context_publish(ctx);
    // Publishing installs the call profile's sampler; the machine tests
    // count scheduler runs and deadlines without it.
    cpu_sample_period = 0;
    cpu_sample_hook = nullptr;
    cpu_next_sample_cycle = 0;
}

class CoreTest : public ::testing::Test {
protected:
    CpuContext ctx{};
    void SetUp() override { core_reset_machine(&ctx); }
    void TearDown() override {
        cpu_context_publish(nullptr);
        cpu_set_sr_pointer(nullptr);
        irq_set_cause_target(nullptr);
        core_services_reset_defaults();
    }
};
