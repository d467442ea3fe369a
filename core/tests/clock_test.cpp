/*
 * Drives the emulated cycle clock by hand and checks when and by how much it steps the devices.
 * The fixture replaces the serial, CD-ROM, GPU and SPU services with fakes that log each call into
 * namespace-scope variables, and the tests compare those logs with the counter, the device cycle
 * and the next deadline. Two plain tables of multiply and GTE latencies need no fixture. Most
 * fixture tests begin by charging one cycle, because that first charge runs the scheduler and
 * moves the deadline far enough away for later charges to be observed alone.
 */
#include <cstdlib>
#include <string>

#include "core_fixture.h"
#include "core/exec/gte_timing.h"

namespace {

// The fakes capture nothing, so all they record or return lives here and outlasts a test; SetUp
// has to clear it.
std::vector<std::string> call_log;
std::vector<uint32_t> cd_steps;
std::vector<uint64_t> cd_step_end;
uint32_t sio_total = 0;
uint32_t sio_calls = 0;
uint16_t spu_control = 0;
uint32_t cd_period = 0;  // CD-ROM fake: an event every cd_period cycles (0 = none)

void log_sio(uint32_t n) {
    call_log.push_back("sio");
    sio_total += n;
    ++sio_calls;
}
void log_cd(uint32_t n) {
    call_log.push_back("cd");
    cd_steps.push_back(n);
    // The clock already stands at the end of the slice when a device is stepped, so this records
    // where each step ended.
    cd_step_end.push_back(cpu_cycles_now());
}
// The result runs from 1 to cd_period and is never 0. With a period of 1000, cycle 999 gives 1,
// while cycle 1000, exactly on an event, gives the full 1000 to the next one.
uint32_t cd_distance(uint32_t) {
    if (!cd_period) return CLOCK_NO_EVENT;
    return cd_period - static_cast<uint32_t>(cpu_cycles_now() % cd_period);
}
void log_vblank() { call_log.push_back("vb@" + std::to_string(cpu_cycles_now())); }
void log_audio() { call_log.push_back("au"); }

class ClockTest : public CoreTest {
protected:
    // The fakes go in after the base SetUp, so they replace whatever it installed. One test calls
    // this again for each table row, so it must stay repeatable.
    void SetUp() override {
        CoreTest::SetUp();
        call_log.clear();
        cd_steps.clear();
        cd_step_end.clear();
        sio_total = sio_calls = 0;
        spu_control = 0;
        cd_period = 0;
        core_services.sio_advance = log_sio;
        core_services.cdrom_advance = log_cd;
        core_services.cdrom_cycles_to_event = cd_distance;
        core_services.gpu_vblank = log_vblank;
        core_services.spu_get_control = [] { return spu_control; };
    }
};

}  // namespace

TEST_F(ClockTest, FirstChargeRunsTheSchedulerAndSetsTheCappedDeadline) {
    // A deadline of 0 has already been reached, which is why even a one-cycle charge gets to the
    // scheduler.
    ASSERT_EQ(cpu_next_event_cycle, 0u);
    cpu_add_cycles(1);
    EXPECT_EQ(cpu_cycle_counter, 1u);
    EXPECT_EQ(cpu_device_cycle, 1u);
    EXPECT_EQ(sio_total, 1u);
    // Nothing pending but VBlank 564479 cycles away: the cap applies.
    EXPECT_EQ(cpu_next_event_cycle, 1u + CLOCK_MAX_DEADLINE);
    cpu_add_cycles(100);  // below the deadline: no device step
    EXPECT_EQ(cpu_device_cycle, 1u);
    EXPECT_EQ(sio_total, 1u);
}

// A device sees the event cycle as a step of its own. From cycle 0 the event is 1000 away, giving
// 999 then 1; the same happens up to 2000, and the remaining 500 cycles hold no event. At 2500 the
// next event is 500 away, nearer than the cap, so the deadline becomes 3000.
TEST_F(ClockTest, SlicesEndExactlyOnEachEventSplitAsDMinusOneAndOne) {
    cd_period = 1000;
    cpu_add_cycles(2500);
    const std::vector<uint32_t> want_steps = {999, 1, 999, 1, 500};
    const std::vector<uint64_t> want_end = {999, 1000, 1999, 2000, 2500};
    EXPECT_EQ(cd_steps, want_steps);
    EXPECT_EQ(cd_step_end, want_end);
    EXPECT_EQ(cpu_device_cycle, 2500u);
    // Next deadline lands on the next CD-ROM event.
    EXPECT_EQ(cpu_next_event_cycle, 3000u);
}

TEST_F(ClockTest, DevicesStepInTheFixedOrderWithVBlankBeforeTheSampleHook) {
    spu_control = 0x40;  // SPU interrupt enable: 768-cycle sample events
    tmr_set_audio_hook(log_audio);
    // 564480 = 735 x 768: the first VBlank falls on a sample boundary.
    cpu_add_cycles(TMR_NTSC_FRAME_CYCLES);
    // Guards the iterator arithmetic below, which is undefined on a log shorter than five entries.
    ASSERT_GE(call_log.size(), 5u);
    std::vector<std::string> tail(call_log.end() - 5, call_log.end());
    // Both closing sample calls belong to the last slice, since the charge ends on the VBlank
    // cycle. The second of them is the extra one in the 735 + 1 counted below.
    const std::vector<std::string> want = {"sio", "cd", "vb@564480", "au", "au"};
    EXPECT_EQ(tail, want);
    // Every sample boundary before it was a scheduler stop of its own.
    size_t audio_calls = 0;
    for (auto &s : call_log) audio_calls += s == "au";
    EXPECT_EQ(audio_calls, 735u + 1u);
    EXPECT_EQ(irq_stat & 1, 1u);
}

// Deferred stalls leave the counter behind, and cpu_cycles_now adds them back. The fold happens on
// equality: 10 + 50 + 4 is 64, which takes the counter from 1 to 65.
TEST_F(ClockTest, StallChargesDeferBelowTheLimitAndFoldAtIt) {
    cpu_add_cycles(1);  // deadline now 16385
    cpu_add_stall_cycles(10);
    EXPECT_EQ(cpu_cycle_counter, 1u);
    EXPECT_EQ(cpu_deferred_cycles, 10u);
    EXPECT_EQ(cpu_cycles_now(), 11u);
    cpu_add_stall_cycles(50);
    EXPECT_EQ(cpu_deferred_cycles, 60u);
    cpu_add_stall_cycles(4);  // reaches the limit of 64
    EXPECT_EQ(cpu_deferred_cycles, 0u);
    EXPECT_EQ(cpu_cycle_counter, 65u);
}

// Only 5 cycles are ever deferred here, far below the limit of 64, so it is the deadline that
// forces the fold. The counter is at 16380, 3 more cycles stay short of 16385, and the next 2
// reach it exactly.
TEST_F(ClockTest, StallDeferralNeverCarriesTheClockPastTheDeadline) {
    cpu_add_cycles(1);
    cpu_add_cycles(16384 - 5);  // 5 cycles before the deadline
    ASSERT_EQ(cpu_next_event_cycle - cpu_cycle_counter, 5u);
    cpu_add_stall_cycles(3);
    EXPECT_EQ(cpu_deferred_cycles, 3u);
    cpu_add_stall_cycles(2);  // 5 reaches the deadline: folded and scheduled
    EXPECT_EQ(cpu_deferred_cycles, 0u);
    EXPECT_EQ(cpu_device_cycle, cpu_cycle_counter);
    EXPECT_EQ(cpu_cycle_counter, 16385u);
}

TEST_F(ClockTest, FlushAndIoSyncBringDevicesToNow) {
    cpu_add_cycles(1);
    cpu_add_stall_cycles(7);
    // Flushing moves only the counter, from 1 to 8. The devices stay at 1 until cpu_io_sync steps
    // them through the 7 cycles they lag.
    cpu_flush_deferred_cycles();
    EXPECT_EQ(cpu_cycle_counter, 8u);
    EXPECT_EQ(cpu_device_cycle, 1u);
    cpu_io_sync();
    EXPECT_EQ(cpu_device_cycle, 8u);
    EXPECT_EQ(sio_total, 8u);
}

// With the deadline held at 0 each later charge enters the scheduler too, and a charge of 10
// becomes ten device calls of one cycle.
TEST_F(ClockTest, ConservativeModeStepsOneCycleAtATimeAndKeepsDeadlineZero) {
    cpu_event_step_set_conservative(true);
    cpu_add_cycles(10);
    EXPECT_EQ(sio_calls, 10u);
    EXPECT_EQ(sio_total, 10u);
    EXPECT_EQ(cpu_next_event_cycle, 0u);
    EXPECT_EQ(cpu_device_cycle, 10u);
}

TEST_F(ClockTest, ConservativeSwitchReadsOnlyALeadingOne) {
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "1yes", 1);
    cpu_event_step_init();
    EXPECT_TRUE(cpu_event_step_conservative);
    setenv("PSX_EVENT_STEP_CONSERVATIVE", "true", 1);
    cpu_event_step_init();
    EXPECT_FALSE(cpu_event_step_conservative);
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run. The last read already left the flag false.
    unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
}

// During a replay the devices must not move. A plain charge is lost, while an active shadow counts
// from its given start, 5000 + 100, without any device step. The refused second enter leaves that
// start alone, and leaving returns the shadow count and puts the real counter back.
TEST_F(ClockTest, LockstepReplayDropsOrShadowCountsCycles) {
    lockstep_replay = 1;
    cpu_add_cycles(100);
    EXPECT_EQ(cpu_cycle_counter, 0u);
    ASSERT_EQ(cpu_cycles_shadow_enter(5000), 1);
    EXPECT_EQ(cpu_cycles_shadow_enter(7000), 0);  // already active
    cpu_add_cycles(100);
    EXPECT_EQ(cpu_cycle_counter, 5100u);
    EXPECT_EQ(sio_total, 0u);
    EXPECT_EQ(cpu_cycles_shadow_leave(), 5100u);
    EXPECT_EQ(cpu_cycle_counter, 0u);
    lockstep_replay = 0;
    EXPECT_EQ(cpu_cycles_shadow_enter(1), 0);  // only during a replay
}

TEST_F(ClockTest, ScaledStallChargesCarryTheFraction) {
    // Charged before the scale changes, so it counts as one whole cycle and the scaled results
    // start from 1.
    cpu_add_cycles(1);
    cpu_cycle_scale_set_raw(0x8000);  // 0.5
    cpu_add_stall_cycles(3);          // 1.5 -> 1, fraction 0.5
    EXPECT_EQ(cpu_cycles_now(), 2u);
    EXPECT_EQ(cpu_cycle_fraction, 0x8000u);
    cpu_add_stall_cycles(1);  // 0.5 + 0.5 -> 1
    EXPECT_EQ(cpu_cycles_now(), 3u);
    EXPECT_EQ(cpu_cycle_fraction, 0u);
}

TEST_F(ClockTest, PeriodicSamplerIsArmedThenCalledWithPeriodsElapsed) {
    // Static because the hook is a lambda without captures; the assignment below clears them again
    // if the test is repeated in one process.
    static uint32_t calls, last_k;
    calls = last_k = 0;
    cpu_sample_period = 1000;
    cpu_sample_hook = [](uint64_t, uint32_t k, uint32_t) {
        ++calls;
        last_k = k;
    };
    cpu_add_cycles(10);  // arms: next sample at 1010
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(cpu_next_sample_cycle, 1010u);
    EXPECT_EQ(cpu_next_event_cycle, 1010u);  // the sample is nearer than the cap
    // Samples were due at 1010 and 2010. One call reports both through k, and the next sample
    // stays on the same grid at 3010 instead of moving to 2510 + 1000.
    cpu_add_cycles(2500);                    // a = 2510: two periods elapsed
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(last_k, 2u);
    EXPECT_EQ(cpu_next_sample_cycle, 3010u);
}

// A result due in exactly one cycle costs nothing: the ready time is pulled back to now and the
// clock stays put.
TEST_F(ClockTest, MfhiOneCycleEarlyDoesNotStall) {
    cpu_add_cycles(1);
    ctx.muldiv_ready = cpu_cycles_now() + 1;
    cpu_muldiv_wait(&ctx);
    EXPECT_EQ(ctx.muldiv_ready, cpu_cycles_now());
    EXPECT_EQ(cpu_cycles_now(), 1u);
}

TEST_F(ClockTest, MfhiStallsUntilReadyAndLowersTheLoadDelay) {
    cpu_add_cycles(1);
    ctx.load_use_reg = 5;
    // The stall of 10 cycles outlasts this delay of 4, so it must end at 0 and not wrap below it.
    ctx.load_delay[5] = 4;
    ctx.muldiv_ready = cpu_cycles_now() + 10;
    cpu_muldiv_wait(&ctx);
    EXPECT_EQ(cpu_cycles_now(), 11u);
    EXPECT_EQ(ctx.load_delay[5], 0);
    EXPECT_EQ(cpu_muldiv_start(&ctx, CPU_DIV_LATENCY), 11u + 37u);
}

// Up to 11 significant bits cost 7 cycles, up to 20 cost 10, and more cost 14. A negative signed
// operand is measured by its inverted bits: 0xFFFFF800 inverts to 0x7FF and costs 7, 0xFFFFF7FF
// inverts to 0x800 and costs 10.
TEST(ClockLatency, MultiplyLatencyFollowsTheOperandBitLength) {
    struct Row {
        uint32_t rs;
        bool is_signed;
        uint32_t cycles;
    } rows[] = {
        {0xFFFFFFFFu, true, 7},   {0xFFFFFFFFu, false, 14}, {0, true, 7},          {0x7FF, false, 7},
        {0x800, false, 10},       {0xFFFFF, false, 10},     {0x100000, false, 14}, {0x80000000u, true, 14},
        {0xFFFFF800u, true, 7},   {0xFFFFF7FFu, true, 10},
    };
    for (const Row &r : rows) {
        uint32_t got = r.is_signed ? cpu_mult_latency(r.rs) : cpu_multu_latency(r.rs);
        EXPECT_EQ(got, r.cycles) << std::hex << r.rs << (r.is_signed ? " MULT" : " MULTU");
    }
}

// Two lookups must agree on each row. Bit 6 does not take part, so 0x70 costs the same 22 as 0x30,
// and some command numbers cost 0.
TEST(ClockLatency, GteCommandLatencyTable) {
    struct Row {
        uint32_t cmd;
        uint32_t cycles;
    } rows[] = {{0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x13, 18}, {0x16, 43}, {0x1B, 16},
                {0x1E, 13}, {0x20, 29}, {0x28, 4},  {0x2A, 16}, {0x30, 22}, {0x3F, 38}, {0x02, 0},
                {0x15, 0},  {0x3C, 0},  {0x1A, 7},  {0x40 | 0x30, 22}};
    for (const Row &r : rows) {
        EXPECT_EQ(cpu_gte_latency(r.cmd), r.cycles) << std::hex << r.cmd;
        EXPECT_EQ(gte_command_cycles(r.cmd), r.cycles) << std::hex << r.cmd;
    }
}

TEST_F(ClockTest, GteIssueWaitsForThePreviousCommand) {
    cpu_add_cycles(1);
    cpu_gte_start(&ctx, 20);
    EXPECT_EQ(ctx.gte_ready, 21u);
    cpu_gte_issue(&ctx, 5);  // stalls 20 cycles first
    EXPECT_EQ(cpu_cycles_now(), 21u);
    EXPECT_EQ(ctx.gte_ready, 26u);
    // The clock goes from 21 to 23 with the result due at 26, so the recorded wait is 3. The
    // second wait finds nothing pending and records 0.
    cpu_add_cycles(2);
    cpu_gte_wait_record(&ctx, 9);
    EXPECT_EQ(ctx.last_access_cycles, 3u);
    EXPECT_EQ(ctx.pending_load_reg, 9);
    EXPECT_EQ(cpu_cycles_now(), 26u);
    cpu_gte_wait_record(&ctx, 10);
    EXPECT_EQ(ctx.last_access_cycles, 0u);
}

// Issue and waits with stall cycles still deferred or a cycle scale other
// than 1.0: the deferred cycles count as elapsed before the result is due,
// and the latency is scaled like an instruction charge.
TEST_F(ClockTest, GteIssueAndWaitCountDeferredCyclesAndTheScale) {
    struct Row {
        const char *what;
        uint32_t scale;       // 16.16
        uint32_t deferred;    // stall cycles deferred before the step
        uint64_t ready_ahead; // previous result due this far after the counter
        int step;             // 0 issue 10, 1 wait, 2 wait recording r7
        uint64_t now_after, ready_after;
        // Compared only for step 2. The other steps must leave last_access_cycles at the 99
        // planted before the call.
        uint32_t recorded;
    } rows[] = {
        // counter 1 throughout; "now" is counter + deferred.
        {"issue, nothing pending", 0x10000, 0, 0, 0, 1, 11, 0},
        {"issue after deferred stall", 0x10000, 6, 0, 0, 7, 17, 0},
        {"issue waits out the previous result", 0x10000, 0, 4, 0, 5, 15, 0},
        {"issue, deferred covers part of the wait", 0x10000, 3, 8, 0, 9, 19, 0},
        {"issue at scale 1.5", 0x18000, 0, 0, 0, 1, 16, 0},
        {"wait, result already due", 0x10000, 0, 0, 1, 1, 1, 0},
        {"wait for a pending result", 0x10000, 0, 9, 1, 10, 10, 0},
        {"wait, deferred cycles cover it", 0x10000, 9, 5, 1, 10, 6, 0},
        {"recorded wait, pending result", 0x10000, 2, 7, 2, 8, 8, 5},
        {"recorded wait, nothing pending", 0x10000, 2, 0, 2, 3, 1, 0},
    };
    for (int form = 0; form < 2; ++form)
    for (const Row &r : rows) {
        // Starts each row afresh, so that the single charge below puts the counter at 1, the base
        // of the expected values. For example, 3 deferred cycles make now 4; a result due at 9
        // then costs 5 more, and an issue of 10 ends at 19.
        SetUp();
        cpu_add_cycles(1);  // deadline far ahead
        cpu_cycle_scale_set_raw(r.scale);
        ctx.gte_ready = 1 + r.ready_ahead;
        ctx.last_access_cycles = 99;
        ctx.pending_load_reg = 0;
        if (r.deferred) cpu_add_stall_cycles(r.deferred);
        // Had the stall been folded into the counter, the row would no longer test deferred
        // cycles, so the test stops here.
        ASSERT_EQ(cpu_deferred_cycles, r.deferred) << r.what << " form " << form;
        // form 0: the full calls; form 1: the inline forms hot callers use.
        if (r.step == 0) form ? cpu_gte_start_inline(&ctx, 10) : cpu_gte_start(&ctx, 10);
        else if (r.step == 1) form ? cpu_gte_wait_inline(&ctx) : cpu_gte_wait(&ctx);
        else form ? cpu_gte_wait_record_inline(&ctx, 7) : cpu_gte_wait_record(&ctx, 7);
        EXPECT_EQ(cpu_cycles_now(), r.now_after) << r.what << " form " << form;
        EXPECT_EQ(ctx.gte_ready, r.ready_after) << r.what << " form " << form;
        if (r.step == 2) {
            EXPECT_EQ(ctx.last_access_cycles, r.recorded) << r.what << " form " << form;
            EXPECT_EQ(ctx.pending_load_reg, 7) << r.what << " form " << form;
        } else {
            EXPECT_EQ(ctx.last_access_cycles, 99u) << r.what << " form " << form;
        }
        // Keeps the scale of this row away from the first charge of the next one.
        cpu_cycle_scale_set_raw(CYCLE_SCALE_ONE);
    }
}

TEST_F(ClockTest, SampleEventsNeedTheHookTheEnableBitAndTheSwitch) {
    EXPECT_EQ(spu_sample_event_distance(), CLOCK_NO_EVENT);  // no hook
    tmr_set_audio_hook(log_audio);
    EXPECT_EQ(spu_sample_event_distance(), CLOCK_NO_EVENT);  // SPU IRQ enable clear
    spu_control = 0x40;
    EXPECT_EQ(spu_sample_event_distance(), 768u);
    cpu_add_cycles(100);
    EXPECT_EQ(spu_sample_event_distance(), 668u);
    setenv("PSX_SPU_SAMPLE_EVENTS", "0", 1);
    spu_sample_events_reread();
    EXPECT_EQ(spu_sample_event_distance(), CLOCK_NO_EVENT);
    setenv("PSX_SPU_SAMPLE_EVENTS", "00", 1);  // only exactly "0" turns them off
    spu_sample_events_reread();
    EXPECT_EQ(spu_sample_event_distance(), 668u);
    // Removes the override and reads the switch again, so the setting does not carry over into
    // later tests.
    unsetenv("PSX_SPU_SAMPLE_EVENTS");
    spu_sample_events_reread();
}

// After the counter jumps, the devices are declared current without being stepped through the gap:
// sio_total ends at 2, one cycle before the jump and one after. The zero deadline sends the next
// charge to the scheduler. Register 32 lies past the last real register, 31, so it stands for no
// pending load.
TEST_F(ClockTest, RebaseMakesDevicesCurrentAndResetsTheContextTiming) {
    cpu_add_cycles(1);
    cpu_cycle_counter = 90000;  // as a state load would restore it
    ctx.muldiv_ready = 5;
    ctx.load_delay[3] = 2;
    ctx.pending_load_reg = 7;
    cpu_timing_rebase(&ctx);
    EXPECT_EQ(cpu_device_cycle, 90000u);
    EXPECT_EQ(cpu_next_event_cycle, 0u);
    EXPECT_EQ(ctx.muldiv_ready, 90000u);
    EXPECT_EQ(ctx.gte_ready, 90000u);
    EXPECT_EQ(ctx.load_delay[3], 0);
    EXPECT_EQ(ctx.pending_load_reg, 32);
    EXPECT_EQ(ctx.last_load_reg, 32);
    cpu_add_cycles(1);
    EXPECT_EQ(sio_total, 2u);  // only the new cycle is stepped
}
