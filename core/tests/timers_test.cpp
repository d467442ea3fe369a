/*
 * Checks the three hardware counters and the VBlank timing through register accesses, snapshots
 * and the CPU cycle count. Tests that call tmr_step move the counters directly, while those that
 * call cpu_add_cycles go through the scheduler and so also show on which cycle an interrupt is
 * raised. A raise appears in irq_stat, as bit 0 for VBlank and bits 4 to 6 for counters 0 to 2;
 * delivery to the guest is a separate step made by cpu_poll_events_at. Writing a mode restarts the
 * count, so a test that sets several registers writes the mode first.
 */
#include "core_fixture.h"

namespace {

class TimersTest : public CoreTest {
protected:
    static void set_mode(int i, uint32_t mode) { tmr_write(0x1F801104 + 0x10 * i, mode); }
    static void set_count(int i, uint32_t v) { tmr_write(0x1F801100 + 0x10 * i, v); }
    static void set_target(int i, uint32_t v) { tmr_write(0x1F801108 + 0x10 * i, v); }
    static uint32_t count(int i) { return tmr_read(0x1F801100 + 0x10 * i); }
    // Taken from the state instead of the register, because a register read acknowledges the
    // reached flags and would change what the test looks at.
    static uint32_t mode(int i) { return tmr_counters[i].mode; }
};

// These live outside the tests because the service hooks are plain function pointers: a lambda
// without captures can reach only objects with static storage.
int card_busy = 0;
uint32_t sio_count = 0;
uint32_t vblank_calls = 0;

}  // namespace

// The dot clock ticks once in 5 cycles. 12 cycles give 2 ticks and leave 2 cycles; 3 more complete
// the third tick, which would be lost if each step dropped its rest.
TEST_F(TimersTest, DotClockKeepsItsRemainder) {
    set_mode(0, 0x100);
    tmr_step(12);
    EXPECT_EQ(count(0), 2u);
    EXPECT_EQ(tmr_remainder[0], 2u);
    tmr_step(3);
    EXPECT_EQ(count(0), 3u);
    EXPECT_EQ(tmr_remainder[0], 0u);
}

// Sources 1 and 3 divide by 5 on counter 0 and by the line length, 2146, on counter 1; sources 2
// and 3 divide by 8 on counter 2. Ticks round down: 104 / 5 is 20, and 2145 cycles are one short
// of a line.
TEST_F(TimersTest, ClockSourcesPerCounter) {
    struct Row {
        int counter;
        uint32_t source;
        uint32_t cycles;
        uint32_t ticks;
    } rows[] = {
        {0, 0, 100, 100}, {0, 2, 100, 100}, {0, 1, 100, 20},  {0, 3, 104, 20},
        {1, 0, 100, 100}, {1, 2, 100, 100}, {1, 1, 2146 * 3 + 5, 3}, {1, 3, 2145, 0},
        {2, 0, 100, 100}, {2, 1, 100, 100}, {2, 2, 100, 12},  {2, 3, 16, 2},
    };
    for (const Row &r : rows) {
        // Clears the count and the remainder, which would otherwise add to the ticks of the next
        // row.
        tmr_reset();
        set_mode(r.counter, r.source << 8);
        tmr_step(r.cycles);
        EXPECT_EQ(count(r.counter), r.ticks) << r.counter << " source " << r.source;
    }
}

TEST_F(TimersTest, ResetAtTargetSequences) {
    // Counter 1 on the system clock: 98, 99, 0.
    set_mode(1, 0x8);
    set_target(1, 100);
    set_count(1, 98);
    std::vector<uint32_t> seen;
    // This loop reads before it steps, so the seeded 98 is the first sample. The value 100 is not
    // seen: the count goes from 99 straight to 0.
    for (int i = 0; i < 3; ++i) {
        seen.push_back(count(1));
        tmr_step(1);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{98, 99, 0}));
    // Counter 2 on the system clock: 100 shows, then 0, 0, 1 (period target + 2).
    set_mode(2, 0x8);
    set_target(2, 100);
    set_count(2, 99);
    seen.clear();
    // Here the step comes first, so the samples start at 100. Counter 2 shows its target and then
    // holds 0 for one extra cycle, which makes the period 102 instead of 100.
    for (int i = 0; i < 4; ++i) {
        tmr_step(1);
        seen.push_back(count(2));
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{100, 0, 0, 1}));
}

TEST_F(TimersTest, OneShotRaisesOnceUntilTheNextModeWrite) {
    set_mode(0, 0x10);  // interrupt at target, one-shot, pulse
    set_target(0, 10);
    tmr_step(10);
    EXPECT_EQ(irq_stat, 1u << 4);
    EXPECT_EQ(mode(0) & 0x400, 0x400u);  // pulse: line back to idle
    irq_stat = 0;
    // 0x10000 ticks bring the count round to 10 again, so the target is reached a second time
    // without a raise. The mode write below both rearms the interrupt and restarts the count; from
    // 10, another 10 ticks would miss the target.
    tmr_step(0x10000);  // reaches the target again after the wrap
    EXPECT_EQ(irq_stat, 0u);
    set_mode(0, 0x10);
    set_target(0, 10);
    tmr_step(10);
    EXPECT_EQ(irq_stat, 1u << 4);
}

TEST_F(TimersTest, ToggleModeRaisesOnEverySecondReach) {
    set_mode(1, 0x10 | 0x40 | 0x80 | 0x8);
    set_target(1, 10);
    std::vector<uint32_t> raised, line;
    for (int i = 0; i < 4; ++i) {
        // Cleared in each round so that the sample shows this reach alone and not a bit left from
        // an earlier one.
        irq_stat = 0;
        tmr_step(10);
        raised.push_back(irq_stat >> 5 & 1);
        line.push_back(mode(1) >> 10 & 1);
    }
    EXPECT_EQ(raised, (std::vector<uint32_t>{1, 0, 1, 0}));
    // Bit 10 is the request line, active low and idle at 1 after the mode write. Each reach flips
    // it and only the fall from 1 to 0 raises, so reaches 1 and 3 raise and 2 and 4 do not.
    EXPECT_EQ(line, (std::vector<uint32_t>{0, 1, 0, 1}));
    uint64_t n = 0;
    tmr_get(1, nullptr, nullptr, nullptr, &n);
    // All four reaches are counted, also the two that raised nothing.
    EXPECT_EQ(n, 4u);
}

TEST_F(TimersTest, ReadingTheModeAcknowledgesTheReachedFlags) {
    set_mode(2, 0);
    set_target(2, 5);
    tmr_step(0x10000);  // passes the target and wraps
    uint32_t first = tmr_read(0x1F801124);
    // Bit 11 records the target and bit 12 the wrap at 0xFFFF. The first read returns both and
    // clears them, so the second finds neither.
    EXPECT_EQ(first & 0x1800, 0x1800u);
    EXPECT_EQ(first & 0x400, 0x400u);
    EXPECT_EQ(tmr_read(0x1F801124) & 0x1800, 0u);
}

TEST_F(TimersTest, StoppedCounterTwoNeitherCountsNorSchedules) {
    // With sync enabled in bit 0, sync mode 3 stops counter 2. No event may then be reported,
    // although the interrupt at target is switched on.
    set_mode(2, 0x1 | (3 << 1) | 0x10 | 0x40);
    set_target(2, 10);
    tmr_step(100);
    EXPECT_EQ(count(2), 0u);
    EXPECT_EQ(tmr_next_event(0x70), 0xFFFFFFFFu);
    set_mode(2, 0x1 | (1 << 1) | 0x10 | 0x40);  // sync mode 1 counts freely
    set_target(2, 10);
    tmr_step(4);
    EXPECT_EQ(count(2), 4u);
    EXPECT_EQ(tmr_next_event(0x70), 6u);
}

// Distances are in CPU cycles, with cycles already spent on the next tick taken off: after 7
// cycles, 99 ticks of 5 less the remainder 2 give 493. The argument selects interrupt lines, and
// with several selected the nearest event wins.
TEST_F(TimersTest, NextEventDistanceScalesByTheClock) {
    set_mode(0, 0x100 | 0x10 | 0x40);  // dot clock, IRQ at target
    set_target(0, 100);
    EXPECT_EQ(tmr_next_event(1u << 4), 500u);
    tmr_step(7);  // 1 tick and a remainder of 2
    EXPECT_EQ(tmr_next_event(1u << 4), 99u * 5 - 2);
    set_mode(1, 0x100 | 0x10 | 0x40);  // line clock
    set_target(1, 3);
    EXPECT_EQ(tmr_next_event(1u << 5), 3u * 2146);
    set_mode(2, 0x200 | 0x20 | 0x40);  // /8, IRQ at 0xFFFF
    // The event lies at the wrap, so a count of 0 is 0x10000 ticks away and not 0xFFFF.
    EXPECT_EQ(tmr_next_event(1u << 6), 0x10000u * 8);
    EXPECT_EQ(tmr_next_event(0), 0xFFFFFFFFu);
    EXPECT_EQ(tmr_next_event(0x70), 99u * 5 - 2);
}

TEST_F(TimersTest, SchedulerRaisesCounterInterruptsOnTheExactCycle) {
    static uint64_t raised_at[4];
    static int raised;
    // A static is initialised once per process, so it is set back here for runs that repeat the
    // test.
    raised = 0;
    core_services.dbg_devtrace_irq = [](uint32_t line, uint32_t) {
        if (line == 4 && raised < 4) raised_at[raised++] = cpu_cycles_now();
    };
    set_mode(0, 0x8 | 0x10 | 0x40);  // reset at target, repeat, pulse
    set_target(0, 1000);
    // One call spans two raises. The scheduler has to stop at 1000 and at 2000 for the hook to
    // read those cycles, and the other 500 remain in the count.
    cpu_add_cycles(2500);
    ASSERT_EQ(raised, 2);
    EXPECT_EQ(raised_at[0], 1000u);
    EXPECT_EQ(raised_at[1], 2000u);
    EXPECT_EQ(count(0), 500u);
}

TEST_F(TimersTest, VBlankPeriodNtscAndPal) {
    vblank_calls = 0;
    core_services.gpu_vblank = [] { ++vblank_calls; };
    // The switch count lives as long as the process: count from here.
    const uint32_t changes0 = tmr_video_standard_changes();
    cpu_add_cycles(564479);
    EXPECT_EQ(irq_stat & 1, 0u);
    cpu_add_cycles(1);
    EXPECT_EQ(irq_stat & 1, 1u);
    EXPECT_EQ(vblank_calls, 1u);
    EXPECT_EQ(tmr_frame_cycles(), 0u);

    EXPECT_EQ(tmr_set_video_standard(1), 1);
    EXPECT_EQ(tmr_set_video_standard(1), 0);
    EXPECT_EQ(tmr_is_pal(), 1);
    EXPECT_EQ(tmr_line_cycles, 2157u);
    // The frame length is no product of these two: 2157 * 314 is 677298, while the PAL frame below
    // takes 677376 cycles.
    EXPECT_EQ(tmr_lines_per_frame, 314u);
    cpu_add_cycles(677375);
    EXPECT_EQ(vblank_calls, 1u);
    cpu_add_cycles(1);
    EXPECT_EQ(vblank_calls, 2u);
    EXPECT_EQ(tmr_vblank_count, 2u);
    EXPECT_EQ(cpu_cycle_counter, 564480u + 677376u);
    EXPECT_EQ(tmr_set_video_standard(0), 1);
    EXPECT_EQ(tmr_video_standard_changes(), changes0 + 2);
}

TEST_F(TimersTest, NoVBlankInsideAHandler) {
    irq_handler_active = true;
    tmr_frame_advance(TMR_NTSC_FRAME_CYCLES + 10);
    EXPECT_EQ(irq_stat & 1, 0u);
    irq_handler_active = false;
    // The VBlank that fell due inside the handler is kept rather than dropped, and is raised by
    // the first step after it. The 10 cycles beyond the frame stay in the new frame.
    tmr_vblank_step();
    EXPECT_EQ(irq_stat & 1, 1u);
    EXPECT_EQ(tmr_frame_cycles(), 10u);
}

TEST_F(TimersTest, MemoryCardTransferHoldsVBlankForTenPeriods) {
    card_busy = 1;
    sio_count = 0;
    vblank_calls = 0;
    core_services.sio_card_transfer_active = [] { return card_busy; };
    core_services.sio_trace_count = [] { return sio_count; };
    core_services.gpu_vblank = [] { ++vblank_calls; };
    tmr_take_sio_anchor();  // anchor at cycle 0
    cpu_add_cycles(3 * TMR_NTSC_FRAME_CYCLES);
    EXPECT_EQ(vblank_calls, 0u);
    // While held the scheduler waits for the hold to end, not cycle by cycle.
    EXPECT_EQ(tmr_cycles_to_vblank(), 7u * TMR_NTSC_FRAME_CYCLES);
    cpu_add_cycles(7 * TMR_NTSC_FRAME_CYCLES - 1);
    EXPECT_EQ(vblank_calls, 0u);
    cpu_add_cycles(1);  // ten periods since the last transaction: all due VBlanks
    EXPECT_EQ(vblank_calls, 10u);
    EXPECT_EQ(tmr_frame_cycles(), 0u);
    // A new transaction moves the anchor.
    sio_count = 1;
    cpu_add_cycles(TMR_NTSC_FRAME_CYCLES);
    EXPECT_EQ(vblank_calls, 10u);
    // The transfer ends (the serial port changes state at one of its events
    // or a register access, which brings the devices up to date).
    card_busy = 0;
    cpu_add_cycles(1);
    cpu_io_sync();
    // One period elapsed under the second hold, so its end releases exactly one VBlank.
    EXPECT_EQ(vblank_calls, 11u);
}

TEST_F(TimersTest, SnapshotRoundTripsFlagsAndPause) {
    set_mode(2, 0x8 | 0x10);
    set_target(2, 3);
    tmr_step(3);  // reached: fired, pause 2
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], rem[3];
    tmr_snapshot(counts, modes, targets, toggles, rem);
    // The snapshot packs internal state above the 16 register bits of the mode: fired in bit 16
    // and the pause in bits 17 and 18. Restoring must unpack both and leave them out of the mode
    // itself.
    EXPECT_EQ(modes[2] >> 16 & 1, 1u);
    EXPECT_EQ(modes[2] >> 17 & 3, 2u);
    tmr_reset();
    tmr_state_set(counts, modes, targets, toggles, rem);
    EXPECT_EQ(tmr_counters[2].pause, 2);
    EXPECT_EQ(tmr_counters[2].fired, 1u);
    EXPECT_EQ(tmr_counters[2].count, 3u);
    EXPECT_EQ(tmr_counters[2].mode, (0x8u | 0x10u | 0x400u | 0x800u));
}

TEST_F(TimersTest, OutOfRangeRegisters) {
    // The first stray address is an unused slot right behind this target, the second lies where a
    // fourth counter would be. Both read 0 and ignore writes, so the target keeps its 77.
    set_target(0, 77);
    EXPECT_EQ(tmr_read(0x1F80110C), 0u);
    EXPECT_EQ(tmr_read(0x1F801130), 0u);
    tmr_write(0x1F80110C, 5);
    tmr_write(0x1F801130, 5);
    EXPECT_EQ(tmr_read(0x1F801108), 77u);
}

TEST_F(TimersTest, CounterTwoResetAtTargetRepeatsEveryTargetPlusTwoCycles) {
    static std::vector<uint64_t> at;
    at.clear();
    core_services.dbg_devtrace_irq = [](uint32_t line, uint32_t) {
        if (line == 6) at.push_back(cpu_cycles_now());
    };
    set_mode(2, 0x8 | 0x10 | 0x40);
    set_target(2, 3);
    cpu_add_cycles(14);
    // From 0 the target takes 3 cycles. After that come two cycles at 0 and three ticks up, 5 in
    // all, giving 8 and 13 within the 14 cycles.
    EXPECT_EQ(at, (std::vector<uint64_t>{3, 8, 13}));
}

// Each VBlank delivery measures the cycles since the raise it serves: a
// delivery held off by a masked CPU gives a larger offset.
TEST_F(TimersTest, VBlankDeliveryOffsetsAreMeasuredFromTheRaise) {
    // Seeded with impossible results, so the checks prove that the call writes its outputs even
    // when nothing has been delivered.
    int32_t lo = -1, hi = -1;
    uint32_t n = 9;
    irq_vblank_delivery_offsets(&lo, &hi, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lo, 0);
    mem_write32(0x80000080, 0x3C1A8001);
    mem_write32(0x80000084, 0x275A2340);
    mem_write32(0x1F801074, 1);
    ctx.cop0[COP0_SR] = 0x401;
    cpu_add_cycles(TMR_NTSC_FRAME_CYCLES);
    cpu_poll_events_at(&ctx, 0x80010000);  // delivered at the raise
    // Writing a 0 bit to I_STAT clears it and a 1 bit leaves it alone, so only VBlank is
    // acknowledged.
    mem_write32(0x1F801070, ~1u);          // acknowledged
    ctx.cop0[COP0_SR] = 0x400;             // interrupts off for a while
    cpu_add_cycles(TMR_NTSC_FRAME_CYCLES);
    cpu_poll_events_at(&ctx, 0x80010000);
    cpu_add_cycles(500);
    ctx.cop0[COP0_SR] = 0x401;
    cpu_poll_events_at(&ctx, 0x80010004);  // delivered 500 cycles late
    irq_vblank_delivery_offsets(&lo, &hi, &n);
    EXPECT_EQ(irq_vblank_deliveries(), 2u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 500);
}

TEST_F(TimersTest, VBlankInterruptIsDeliveredAtTheNextPoll) {
    ctx.cop0[COP0_SR] = 0x401;
    mem_write32(0x80000080, 0x3C1A8001);
    mem_write32(0x80000084, 0x275A2340);
    mem_write32(0x1F801074, 1);
    cpu_add_cycles(TMR_NTSC_FRAME_CYCLES - 1);
    cpu_poll_events_at(&ctx, 0x80010000);
    // One cycle short of the frame the poll must not touch EPC. One cycle later the polled address
    // becomes EPC, and pc goes to the address that the two vector words build: 0x80010000 +
    // 0x2340.
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0u);
    cpu_add_cycles(1);
    cpu_poll_events_at(&ctx, 0x80010004);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0x80010004u);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(irq_vblank_deliveries(), 1u);
}
