// Guest clock, stall deferral, cycle scale, the device event scheduler and
// the MULT/DIV and GTE interlocks.
#include "core/machine/clock.h"
#include "core/exec/load_accel.h"

#include <algorithm>
#include <cstring>

#include "core/machine/cpu_context.h"
#include "core/machine/dma.h"
#include "core/exec/gte_timing.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "base/env_switch.h"

// Keeps the guest cycle count and brings the devices up to it in slices that end on device events.
// Charges either move the counter at once or, for stalls, gather in a deferred count until it
// could reach the deadline; reaching the deadline runs the scheduler, which rewinds the counter to
// the last device cycle, steps the devices forward and computes a new deadline. The MULT/DIV and
// GTE interlocks store absolute ready cycles on the same counter, so they fold in deferred cycles
// before reading it. The running flag stops a charge made by a device from re-entering the
// scheduler.
uint64_t cpu_cycle_counter = 0;
// Absolute cycle at which a charge must run the scheduler; 0 forces a run at the next charge.
uint64_t cpu_next_event_cycle = 0;
bool cpu_schedule_dirty = true;
// Cycle up to which the devices have been stepped. It lags the counter between scheduler runs.
uint64_t cpu_device_cycle = 0;
CpuChargeWords cpu_charge_words = {};
// Fixed when a deferral starts from empty and reused until the deferred cycles are folded in, so
// later stalls need not look at the deadline again.
uint32_t cpu_defer_limit = 0;
uint32_t cpu_cycle_scale = CYCLE_SCALE_ONE;
// Low 16 bits left over from scaling, shared by stalls and latencies so that rounding never loses
// cycles over time.
uint32_t cpu_cycle_fraction = 0;
bool cpu_cycle_batch = false;
bool cpu_events_running = false;
bool cpu_shadow_cycles_active = false;
uint64_t cpu_shadow_saved_counter = 0;
uint32_t cpu_sample_period = 0;
CpuSampleHook cpu_sample_hook = nullptr;
uint64_t cpu_next_sample_cycle = 0;
void (*cpu_timing_rebase_hook)(CpuContext *ctx) = nullptr;
bool cpu_timing_tail_restored = false;
bool rt_audio_override_flag = false;

namespace {

AudioHook audio_hook = nullptr;
SpuSampleHook spu_sample_hook = nullptr;
int sample_events_switch = -1;  // -1 not read yet

inline uint32_t min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Scales a latency like an instruction charge, carrying the fraction.
uint32_t scale_cycles(uint32_t n) {
    // The scale is 16.16 fixed point. At 0x18000 (1.5) a latency of 3 gives 0x48000: 4 cycles now
    // and 0x8000 carried, so the next 3 gives 5.
    if (cpu_cycle_scale == CYCLE_SCALE_ONE) return n;
    uint64_t v = static_cast<uint64_t>(n) * cpu_cycle_scale + cpu_cycle_fraction;
    cpu_cycle_fraction = static_cast<uint32_t>(v & 0xFFFF);
    return static_cast<uint32_t>(v >> 16);
}

// One device step of s cycles in the fixed order; the final VBlank check is
// left out for the first part of a slice that ends on an event.
void step_devices(uint32_t s, bool final_vblank) {
    // Callers move cpu_cycle_counter past the s cycles first, because spu_sample_tick reads the
    // clock to see whether the step ended on a sample boundary.
    core_services.sio_advance(s);
    core_services.cdrom_advance(s);
    dma_step(s);
    tmr_step(s);
    tmr_frame_advance(s);
    spu_sample_tick();
    if (final_vblank) tmr_vblank_step();
}

// PSX_QUIET_SYNC=0 recomputes the deadline at every device sync.
int quiet_sync_switch = -1;
bool quiet_sync_on() {
    // Read once and cached. Unset or empty means on; only a leading '0' turns it off.
    if (quiet_sync_switch < 0) {
        auto v = env_text("PSX_QUIET_SYNC");
        quiet_sync_switch = (v && !v->empty() && (*v)[0] == '0') ? 0 : 1;
    }
    return quiet_sync_switch != 0;
}

bool sample_events_on() {
    if (sample_events_switch < 0) {
        auto v = env_text("PSX_SPU_SAMPLE_EVENTS");
        sample_events_switch = (v && *v == "0") ? 0 : 1;
    }
    return sample_events_switch != 0;
}

// Without the switch, a hook and control bit 0x40, samples are no events, and slices are not cut
// at their boundaries.
bool sample_events_live() {
    if (!sample_events_on()) return false;
    if (!audio_hook && !spu_sample_hook) return false;
    return (core_services.spu_get_control() & 0x40) != 0;
}

// Lockstep replay or conservative stepping.
void stepped_path(uint32_t n) {
    if (lockstep_replay) {
        // During replay the counter moves only inside a shadow section; otherwise the charge is
        // dropped and no device is stepped.
        if (cpu_shadow_cycles_active) cpu_cycle_counter += n;
        return;
    }
    if (cpu_events_running) {  // a charge made by a device during a step
        cpu_cycle_counter += n;
        return;
    }
    cpu_events_running = true;
    tmr_vblank_step();
    uint32_t remaining = n;
    while (remaining) {
        uint32_t s;
        // Conservative mode gives every device a step per cycle: a charge of 3 makes three steps,
        // each with its own VBlank check.
        if (cpu_event_step_conservative && remaining > 1) {
            s = 1;
        } else {
            uint32_t v = tmr_cycles_to_vblank();
            s = v == 0 ? remaining : min32(remaining, v);
        }
        cpu_cycle_counter += s;
        step_devices(s, true);
        remaining -= s;
    }
    cpu_device_cycle = cpu_cycle_counter;
    // A zero deadline makes the next charge count as having reached it, so no stale deadline
    // survives this path.
    cpu_next_event_cycle = 0;
    cpu_events_running = false;
}

void stall_unscaled(uint32_t n) {
    if (lockstep_replay || cpu_event_step_conservative) {
        cpu_add_cycles(n);
        return;
    }
    if (cpu_events_running) {
        cpu_cycle_counter += n;
        return;
    }
    // Summed in 64 bits, so a total that would not fit the 32-bit deferred count is charged
    // instead of wrapping.
    uint64_t c = static_cast<uint64_t>(cpu_deferred_cycles) + n;
    if (c > 0xFFFFFFFFull) {
        cpu_add_cycles(n);
        return;
    }
    uint32_t limit;
    // The first deferred stall measures the room to the deadline, capped at CLOCK_DEFER_LIMIT. A
    // deadline already reached gives 1, which any nonzero stall meets, so nothing is deferred
    // then. With 100 cycles of room, stalls of 40 and 50 wait as 90, and a further 10 reaches the
    // limit and is charged.
    if (cpu_deferred_cycles == 0) {
        if (cpu_next_event_cycle <= cpu_cycle_counter)
            limit = 1;
        else
            limit = static_cast<uint32_t>(std::min<uint64_t>(cpu_next_event_cycle - cpu_cycle_counter, CLOCK_DEFER_LIMIT));
        cpu_defer_limit = limit;
    } else {
        limit = cpu_defer_limit;
    }
    // Only n is passed on, since cpu_add_cycles_slow adds the cycles already deferred itself.
    if (c >= limit)
        cpu_add_cycles(n);
    else
        cpu_deferred_cycles = static_cast<uint32_t>(c);
}

}  // namespace

// ---------------------------------------------------------------- charging

void cpu_add_cycles_slow(uint32_t n) {
    if (cpu_deferred_cycles) {
        // The deferred count is cleared before anything can run, so a charge made by a device
        // cannot add the same cycles twice.
        uint32_t d = cpu_deferred_cycles;
        cpu_deferred_cycles = 0;
        cpu_defer_limit = 0;
        // When the sum would overflow 32 bits, the deferred part is charged first on its own, and
        // n follows as a separate charge.
        if (static_cast<uint64_t>(n) + d > 0xFFFFFFFFull) {
            cpu_cycle_counter += d;
            if (!cpu_events_running && cpu_cycle_counter >= cpu_next_event_cycle) cpu_run_events();
        } else {
            n += d;
        }
    }
    if (n == 0) return;
    if (lockstep_replay || cpu_event_step_conservative) {
        stepped_path(n);
        return;
    }
    cpu_cycle_counter += n;
    // A deadline of 0 is always reached.
    if (!cpu_events_running && cpu_cycle_counter >= cpu_next_event_cycle) cpu_run_events();
}

void cpu_add_stall_cycles(uint32_t n) {
    if (n == 0) return;
    if (cpu_cycle_scale == CYCLE_SCALE_ONE) {
        stall_unscaled(n);
        return;
    }
    uint64_t v = static_cast<uint64_t>(n) * cpu_cycle_scale + cpu_cycle_fraction;
    cpu_cycle_fraction = static_cast<uint32_t>(v & 0xFFFF);
    uint32_t w = static_cast<uint32_t>(v >> 16);
    // A stall scaled down to less than one cycle charges nothing yet; its fraction is already kept
    // for the next one.
    if (w == 0) return;
    if (cpu_cycle_batch)
        stall_unscaled(w);
    else
        cpu_add_cycles(w);
}

// Charges without scaling. The interlock waits pass a gap between two counter values, and the
// latency behind it was scaled when the operation started.
void cpu_stall_cycles(uint32_t n) { cpu_add_cycles(n); }

void cpu_flush_deferred_cycles() {
    // A charge of zero is enough, because cpu_add_cycles_slow folds the deferred cycles into it.
    if (cpu_deferred_cycles) cpu_add_cycles(0);
}

// ------------------------------------------------------------- scheduling

uint32_t cpu_next_event_distance() {
    uint32_t d = tmr_cycles_to_vblank();
    d = min32(d, tmr_next_event(0xFFFFFFFFu));
    d = min32(d, core_services.cdrom_cycles_to_event(0xFFFFFFFFu));
    d = min32(d, core_services.sio_cycles_to_event(0xFFFFFFFFu));
    d = min32(d, spu_sample_event_distance());
    // The DMA last: a list walk read ahead needs to look no further than
    // the nearest other event.
    d = min32(d, dma_next_event_within(d));
    // At least 1, so the slice loop in cpu_run_events always advances.
    return d == 0 ? 1 : d;
}

uint32_t cpu_next_irq_event_distance() {
    // Unlike cpu_next_event_distance, this passes the current interrupt mask to the devices and
    // counts samples only with mask bit 0x200 set. VBlank counts whatever the mask says.
    uint32_t m = irq_mask;
    uint32_t d = tmr_cycles_to_vblank();
    d = min32(d, tmr_next_event(m));
    d = min32(d, core_services.cdrom_cycles_to_event(m));
    d = min32(d, dma_next_irq_event(m));
    d = min32(d, core_services.sio_cycles_to_event(m));
    if (m & 0x200) d = min32(d, spu_sample_event_distance());
    return d == 0 ? 1 : d;
}

uint32_t cpu_cycles_to_next_event() {
    // Here VBlank too counts only when its mask bit is set, samples are left out, and the result
    // is not raised to 1, so callers must be ready for 0 or CLOCK_NO_EVENT.
    uint32_t m = irq_mask;
    uint32_t d = (m & 1) ? tmr_cycles_to_vblank() : CLOCK_NO_EVENT;
    d = min32(d, tmr_next_event(m));
    d = min32(d, core_services.cdrom_cycles_to_event(m));
    d = min32(d, dma_next_event_masked(m));
    d = min32(d, core_services.sio_cycles_to_event(m));
    return d;
}

// The devices' own deadline (without the sampler's), valid while the
// schedule is not dirty; 0 while PSX_QUIET_SYNC=0 has every sync step them.
uint64_t cpu_device_deadline = 0;
namespace {
uint64_t &device_deadline = cpu_device_deadline;
}  // namespace

void cpu_schedule_next_event() {
    // Cleared before the distances are queried, so a change flagged during the queries stays
    // flagged.
    cpu_schedule_dirty = false;
    uint64_t c = min32(cpu_next_event_distance(), CLOCK_MAX_DEADLINE);
    device_deadline = quiet_sync_on() ? cpu_cycle_counter + c : 0;
    // A due sample shortens only the charge deadline, not the device deadline. At cycle 1000 with
    // an event 500 away and a sample at 1200, the scheduler runs at 1200 while device_deadline
    // stays 1500, which lets run_quiet handle the sample.
    if (cpu_sample_period && cpu_next_sample_cycle > cpu_cycle_counter)
        c = std::min<uint64_t>(c, cpu_next_sample_cycle - cpu_cycle_counter);
    cpu_next_event_cycle = cpu_cycle_counter + c;
}

namespace {
// The periodic sampler after a scheduler run at `a`.
void sample_tick(uint64_t a) {
    if (!cpu_sample_period || !cpu_sample_hook) return;
    const uint64_t p = cpu_sample_period;
    // An unset sample time, or one more than a period ahead, as after a change of period or
    // counter, is armed anew without calling the hook.
    if (cpu_next_sample_cycle == 0 || cpu_next_sample_cycle > a + p) {
        cpu_next_sample_cycle = a + p;
    } else if (a >= cpu_next_sample_cycle) {
        // Counts the periods passed, so a late run reports them in one call and keeps the phase.
        // With period 100, a sample due at 250 and a = 470, k is 3 and the next is due at 550.
        uint64_t k = (a - cpu_next_sample_cycle) / p + 1;
        cpu_next_sample_cycle += k * p;
        cpu_sample_hook(a, static_cast<uint32_t>(std::min<uint64_t>(k, 0xFFFFFFFFull)), cpu_sample_period);
    }
}

// Devices caught up to `a` when no device event can fall before their
// deadline and nothing changed since it was computed: the deadline still
// holds, so the devices take one step and neither the per-slice distances
// nor a new device deadline are computed; a sample that falls due is taken
// and the next one joins the kept device deadline. Answers false when the
// full run is needed.
bool run_quiet(uint64_t a) {
    if (cpu_schedule_dirty || a >= device_deadline || cpu_device_cycle >= a) return false;
    cpu_events_running = true;
    // Rewound so that the VBlank step sees the clock where the devices last stopped.
    cpu_cycle_counter = cpu_device_cycle;
    tmr_vblank_step();
    const uint32_t s = static_cast<uint32_t>(a - cpu_cycle_counter);
    cpu_cycle_counter = a;
    step_devices(s, true);
    cpu_device_cycle = a;
    sample_tick(a);
    // A device step or the sample hook may have changed the schedule; the kept deadline is then
    // void and must be computed again.
    if (cpu_schedule_dirty) {
        cpu_schedule_next_event();
    } else if (cpu_sample_period && cpu_sample_hook) {
        cpu_next_event_cycle = device_deadline;
        if (cpu_next_sample_cycle > a) cpu_next_event_cycle = std::min(cpu_next_event_cycle, cpu_next_sample_cycle);
    }
    cpu_events_running = false;
    return true;
}
}  // namespace

void cpu_run_events() {
    if (cpu_events_running) return;
    const uint64_t a = cpu_cycle_counter;
    if (quiet_sync_on() && run_quiet(a)) return;
    cpu_events_running = true;
    if (cpu_device_cycle < a) {
        // The counter goes back to the devices' cycle and is moved up slice by slice, so each
        // device step sees the time it stands for. If the nearest event is 10 cycles off and the
        // target 25, the steps are 9, then 1, and the distance is asked again for the other 15.
        cpu_cycle_counter = cpu_device_cycle;
        tmr_vblank_step();
        while (cpu_cycle_counter < a) {
            uint32_t d = cpu_next_event_distance();
            uint32_t s = static_cast<uint32_t>(std::min<uint64_t>(d, a - cpu_cycle_counter));
            if (s == 0) s = 1;
            if (s > 1 && s == d) {
                // The slice ends exactly on the nearest event: reach the
                // cycle before it, then take the event's cycle on its own.
                cpu_cycle_counter += s - 1;
                step_devices(s - 1, false);
                s = 1;
            }
            cpu_cycle_counter += s;
            step_devices(s, true);
        }
        cpu_device_cycle = a;
    }
    sample_tick(a);
    // Comes after sample_tick so that the new deadline includes the next sample time, and before
    // the running flag is dropped.
    cpu_schedule_next_event();
    cpu_events_running = false;
}

void cpu_io_sync() {
    cpu_flush_deferred_cycles();
    // Devices already at the current cycle need no step, only a new deadline if something changed.
    if (cpu_device_cycle == cpu_cycle_counter) {
        if (cpu_schedule_dirty || !quiet_sync_on()) cpu_schedule_next_event();
    } else
        cpu_run_events();
}

void cpu_io_sync_unless_quiet_full() {
    // The deferred cycles are folded in as the sync would (no event is
    // reached: they stay below the deadline).
    cpu_flush_deferred_cycles();
    if (cpu_io_sync_can_wait()) return;
    cpu_io_sync();
}

// ------------------------------------------------------------ life cycle

void cpu_event_step_init() {
    auto v = env_text("PSX_EVENT_STEP_CONSERVATIVE");
    cpu_event_step_conservative = v && !v->empty() && (*v)[0] == '1';
}

void cpu_event_step_set_conservative(bool on) { cpu_event_step_conservative = on; }

int cpu_cycles_shadow_enter(uint64_t value) {
    // Returns 1 only when the counter was swapped, so a nested call or one outside replay changes
    // nothing. Entering with 200 and charging 30 makes the leave call return 230 and restore the
    // saved counter.
    if (!lockstep_replay || cpu_shadow_cycles_active) return 0;
    cpu_shadow_saved_counter = cpu_cycle_counter;
    cpu_cycle_counter = value;
    cpu_shadow_cycles_active = true;
    return 1;
}

uint64_t cpu_cycles_shadow_leave() {
    uint64_t v = cpu_cycle_counter;
    if (cpu_shadow_cycles_active) {
        cpu_cycle_counter = cpu_shadow_saved_counter;
        cpu_shadow_cycles_active = false;
    }
    return v;
}

void cpu_timing_reset() {
    cpu_schedule_dirty = true;
    cpu_cycle_counter = 0;
    cpu_next_event_cycle = 0;
    cpu_device_cycle = 0;
    cpu_deferred_cycles = 0;
    cpu_defer_limit = 0;
    cpu_events_running = false;
    cpu_next_sample_cycle = 0;
}

void cpu_timing_rebase(CpuContext *ctx) {
    cpu_schedule_dirty = true;
    // Keeps the counter and declares the devices caught up to it; deferred cycles are dropped, not
    // charged.
    cpu_device_cycle = cpu_cycle_counter;
    cpu_deferred_cycles = 0;
    cpu_defer_limit = 0;
    cpu_next_event_cycle = 0;
    cpu_events_running = false;
    // Interlocks still hold ready cycles of the old time base, so they are set to ready now,
    // unless the flag says they were restored. The flag covers one rebase only.
    if (ctx && !cpu_timing_tail_restored) {
        ctx->muldiv_ready = cpu_cycle_counter;
        ctx->gte_ready = cpu_cycle_counter;
        std::memset(ctx->load_delay, 0, sizeof(ctx->load_delay));
        ctx->load_use_reg = 0;
        ctx->last_load_reg = CPU_NO_REG;
        ctx->pending_load_reg = CPU_NO_REG;
        ctx->last_access_cycles = 0;
    }
    cpu_timing_tail_restored = false;
    idle_skip_rebase();
    if (cpu_timing_rebase_hook) cpu_timing_rebase_hook(ctx);
}

void cpu_cycle_scale_set_raw(uint32_t scale) {
    // Zero selects the unscaled rate. The fraction belongs to the old scale and is discarded.
    cpu_cycle_scale = scale ? scale : CYCLE_SCALE_ONE;
    cpu_cycle_fraction = 0;
}

// ------------------------------------------------------------ interlocks

uint64_t cpu_muldiv_start_slow(CpuContext *ctx, uint32_t latency) {
    cpu_flush_deferred_cycles();
    uint32_t l = scale_cycles(latency);
    ctx->muldiv_ready = cpu_cycles_now() + l;
    return ctx->muldiv_ready;
}

void cpu_muldiv_wait_slow(CpuContext *ctx) {
    cpu_flush_deferred_cycles();
    uint64_t now = cpu_cycles_now();
    if (ctx->muldiv_ready <= now) return;
    // A single remaining cycle is forgiven: the unit is marked ready now and no stall is charged.
    if (ctx->muldiv_ready == now + 1) {
        ctx->muldiv_ready -= 1;
        return;
    }
    uint64_t d = ctx->muldiv_ready - now;
    // Cycles waited here also count against the pending load delay, floored at 0: a delay of 5 and
    // a wait of 3 leave 2. Register numbers above 32 share slot 32.
    uint32_t slot = ctx->load_use_reg < 33 ? ctx->load_use_reg : 32;
    ctx->load_delay[slot] = ctx->load_delay[slot] > d ? static_cast<uint8_t>(ctx->load_delay[slot] - d) : 0;
    cpu_stall_cycles(static_cast<uint32_t>(std::min<uint64_t>(d, 0xFFFFFFFFull)));
}

// Indexed by the low six bits of the command. An entry of 0 makes the unit ready at once.
const uint8_t cpu_gte_latency_table[64] = {
    14, 14, 0,  0,  0,  0,  7,  0,  0,  0, 0,  0,  5, 0, 0,  0,   // 0x00-0x0F
    7,  7,  7,  18, 12, 0,  43, 0,  0,  0, 7,  16, 10, 0, 13, 0,  // 0x10-0x1F
    29, 0,  0,  0,  0,  0,  0,  0,  4,  7, 16, 0,  0, 4, 4,  0,   // 0x20-0x2F
    22, 0,  0,  0,  0,  0,  0,  0,  0,  0, 0,  0,  0, 4, 4,  38,  // 0x30-0x3F
};

namespace {

uint32_t wait_for_gte(CpuContext *ctx) {
    cpu_flush_deferred_cycles();
    uint64_t now = cpu_cycles_now();
    if (ctx->gte_ready <= now) return 0;
    uint32_t d = static_cast<uint32_t>(std::min<uint64_t>(ctx->gte_ready - now, 0xFFFFFFFFull));
    cpu_stall_cycles(d);
    return d;
}
}  // namespace

uint8_t cpu_gte_latency(uint32_t command) { return cpu_gte_latency_table[command & 0x3F]; }
uint8_t gte_command_cycles(uint32_t command) { return cpu_gte_latency_table[command & 0x3F]; }

void cpu_gte_start(CpuContext *ctx, uint32_t latency) {
    // Waits out the previous command first, so commands never overlap. If that one is ready at
    // 1014 and the clock is at 1010, 4 cycles are stalled and an unscaled latency of 7 ends at
    // 1021.
    wait_for_gte(ctx);
    ctx->gte_ready = cpu_cycles_now() + scale_cycles(latency);
}

void cpu_gte_issue(CpuContext *ctx, uint32_t cycles) { cpu_gte_start(ctx, cycles); }

void cpu_gte_wait(CpuContext *ctx) { wait_for_gte(ctx); }

void cpu_gte_wait_record(CpuContext *ctx, uint32_t reg) {
    // Keeps the stalled cycles, 0 if the unit was ready, along with the register, truncated to 8
    // bits.
    ctx->last_access_cycles = wait_for_gte(ctx);
    ctx->pending_load_reg = static_cast<uint8_t>(reg);
}

// ---------------------------------------------------------- audio samples

void tmr_set_audio_hook(AudioHook hook) { audio_hook = hook; }
void cpu_set_spu_sample_hook(SpuSampleHook hook) { spu_sample_hook = hook; }
void spu_sample_events_reread() { sample_events_switch = -1; }

uint32_t spu_sample_event_distance() {
    if (!sample_events_live()) return CLOCK_NO_EVENT;
    // On a boundary this gives a whole period, never 0, so the sample just taken is not scheduled
    // again.
    return CLOCK_SAMPLE_CYCLES - static_cast<uint32_t>(cpu_cycles_now() % CLOCK_SAMPLE_CYCLES);
}

void spu_sample_tick() {
    // Off a sample boundary nothing happens whatever the switches say, so
    // that cheaper test comes first.
    uint64_t now = cpu_cycles_now();
    // A step must end exactly on a boundary to produce a sample; one that crossed it would skip
    // the sample. Slices hold to this because the sample distance is part of
    // cpu_next_event_distance.
    if (now % CLOCK_SAMPLE_CYCLES) return;
    if (!sample_events_live()) return;
    if (audio_hook) audio_hook();
    if (spu_sample_hook) spu_sample_hook(now, now / CLOCK_SAMPLE_CYCLES, now);
}

// Called by the VBlank step.
void cpu_audio_hook_call() {
    // Runs even when sample events are not live, unlike the call in spu_sample_tick.
    if (audio_hook) audio_hook();
}

bool rt_audio_override_active() { return rt_audio_override_flag; }
