/*
 * Raises interrupt lines, or sets the CPU's status and cause registers directly, then polls at a
 * chosen pc and checks whether the interrupt was delivered. A delivery shows in EPC, SR, Cause and
 * pc, a refusal in irq_status_word and the counters. Most of this state is global, as are the
 * hooks for the engine and services, so tests that put the machine inside a handler set the flags
 * themselves. The later tests cover the periodic services run from the poll, save-state safety,
 * the event rings and the mark left for the lockstep verifier.
 */
#include "core_fixture.h"
#include "core/exec/interp_runner.h"
#include "core/diag/lockstep.h"

namespace {

class IrqTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Vector code at 0x80000080: LUI k0, 0x8001 ; ADDIU k0, k0, 0x2340
        mem_write32(0x80000080, 0x3C1A8001);
        // The pair yields 0x80010000 + 0x2340 = 0x80012340, the handler address the tests expect
        // in pc and k0.
        mem_write32(0x80000084, 0x275A2340);
        ctx.cop0[COP0_SR] = 0x401;  // IEc and IM2, BEV clear
    }
    // The mask is set first, so the line is already enabled when it is raised. Setting irq_mask
    // alone doesn't refresh Cause.
    void raise_enabled(uint32_t line) {
        irq_mask |= 1u << line;
        irq_raise(line, 0);
    }
};

}  // namespace

TEST_F(IrqTest, RaiseSetsCauseAndAcknowledgeClearsIt) {
    // Static, because a lambda without captures can't use ordinary locals. The starting 99 differs
    // from the line raised, so a hook that didn't run would show.
    static uint32_t traced_line = 99, traced_source = 0;
    core_services.dbg_devtrace_irq = [](uint32_t l, uint32_t s) {
        traced_line = l;
        traced_source = s;
    };
    irq_raise(2, 5);
    EXPECT_EQ(irq_stat, 4u);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE] & 0x400, 0u);  // masked line: no IP2
    EXPECT_EQ(traced_line, 2u);
    EXPECT_EQ(traced_source, 5u);
    irq_raise(0, 0);
    irq_mask = 1;
    // Needed after the direct assignment to irq_mask, since a plain variable can't update Cause
    // itself.
    irq_update_cause();
    EXPECT_EQ(ctx.cop0[COP0_CAUSE] & 0x400, 0x400u);
    irq_stat_ack(0xFFFFFFFE, 0xFFFFFFFF);
    EXPECT_EQ(irq_stat, 4u);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE] & 0x400, 0u);
}

TEST_F(IrqTest, PendingButMaskedInSrIsNotDelivered) {
    raise_enabled(IRQ_VBLANK);
    // In turn: IM2 without IEc, IEc without IM2, and neither. Delivery needs both.
    const uint32_t masked_srs[] = {0x400, 0x001, 0x000};
    for (uint32_t sr : masked_srs) {
        ctx.cop0[COP0_SR] = sr;
        cpu_poll_events_at(&ctx, 0x80010000);
        EXPECT_EQ(ctx.cop0[COP0_EPC], 0u) << std::hex << sr;
        EXPECT_EQ(ctx.cop0[COP0_SR], sr);
    }
    uint64_t passes, masked, idle, service, decisions, deliveries;
    irq_delivery_counters(&passes, &masked, &idle, &service, &decisions, &deliveries);
    // One masked pass per SR value: the polls were counted although they delivered nothing.
    EXPECT_EQ(masked, 3u);
    EXPECT_EQ(deliveries, 0u);
    EXPECT_EQ(irq_service_depth, 0);
}

TEST_F(IrqTest, DeliveryPushesSrSetsEpcAndTakesTheVectorPair) {
    raise_enabled(IRQ_VBLANK);
    // The assignment also wipes the pending bit that raising the line had set. The poll has to
    // bring it back for Cause to end as 0x400.
    ctx.cop0[COP0_CAUSE] = 0x7C;  // stale exception code
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_DELIVERED);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0x80010000u);
    EXPECT_EQ(ctx.cop0[COP0_CAUSE], 0x400u);  // ExcCode 0, IP2 still pending
    // Delivery shifts the low mode bits left by two, so 0x401 becomes 0x404: interrupts are now
    // off and the old enable is kept in IEp.
    EXPECT_EQ(ctx.cop0[COP0_SR], 0x404u);      // IEc/KUc pushed to IEp/KUp
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.gpr[26], 0x80012340u);  // k0 as if the pair had run
    EXPECT_EQ(irq_epc_state, 0u);
    EXPECT_EQ(irq_vblank_deliveries(), 1u);
    EXPECT_EQ(irq_service_depth, 0);
    EXPECT_EQ(irq_in_handler(), 0);  // no engine: the run ends at once
}

TEST_F(IrqTest, VectorPairWithNegativeOffset) {
    mem_write32(0x80000084, 0x24088000);  // ADDIU t0, zero, -0x8000 (rt = 8)
    raise_enabled(IRQ_CDROM);
    cpu_poll_events_at(&ctx, 0x80010000);
    // The low half is sign-extended: 0x80010000 - 0x8000 = 0x80008000. The result goes to the
    // register in the second word's rt field, here 8 instead of k0.
    EXPECT_EQ(ctx.pc, 0x80008000u);
    EXPECT_EQ(ctx.gpr[8], 0x80008000u);
    EXPECT_EQ(irq_cdrom_deliveries(), 1u);
}

TEST_F(IrqTest, BootVectorWhileBevIsSet) {
    // Bit 22 is BEV, which moves the exception vector from RAM to the boot ROM.
    ctx.cop0[COP0_SR] = 0x400401;
    raise_enabled(IRQ_DMA);
    cpu_poll_events_at(&ctx, 0xBFC01000);
    EXPECT_EQ(ctx.pc, 0xBFC00180u);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0xBFC01000u);
    // The instruction pair in RAM isn't applied on this path, so k0 keeps its 0.
    EXPECT_EQ(ctx.gpr[26], 0u);
}

// A resume pc has to be word-aligned and lie in RAM or the BIOS ROM. The rejected rows are zero, a
// misaligned address, the scratchpad and the first address past 2 MB; the last word of RAM is
// still accepted.
TEST_F(IrqTest, InvalidResumePcsUseTheSentinel) {
    struct Row {
        uint32_t pc;
        uint32_t epc;
    } rows[] = {{0, 0x80000048}, {0x80010002, 0x80000048}, {0x1F800000, 0x80000048},
                {0x80200000, 0x80000048}, {0xBFC00100, 0xBFC00100}, {0x801FFFFC, 0x801FFFFC}};
    for (const Row &r : rows) {
        // Run again per row because a delivery changes SR, EPC and pc, and with IEc clear the next
        // row would get no interrupt.
        SetUp();
        // Filled with ones so that the check below can tell a word cleared by the delivery from
        // one that was zero before.
        mem_write32(0x80000048, 0xFFFFFFFF);
        raise_enabled(IRQ_VBLANK);
        cpu_poll_events_at(&ctx, r.pc);
        EXPECT_EQ(ctx.cop0[COP0_EPC], r.epc) << std::hex << r.pc;
        EXPECT_EQ(irq_epc_state, r.epc == 0x80000048u ? 3u : 0u);
        EXPECT_EQ(mem_read32(0x80000048), r.epc == 0x80000048u ? 0u : 0xFFFFFFFFu);
    }
}

// The latch holds a more exact resume address than the pc passed to the poll, so it goes into EPC
// and is also what cpu_safe_point_pc reports.
TEST_F(IrqTest, ResumeLatchWinsOverThePollPc) {
    irq_set_resume_latch(0x80020000);
    raise_enabled(IRQ_VBLANK);
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0x80020000u);
    EXPECT_EQ(cpu_safe_point_pc(), 0x80020000u);
}

TEST_F(IrqTest, AfterARestartThePcIsTheFallbackResumeAddress) {
    irq_engine_hooks.restarted_since_frame = [] { return 1; };
    ctx.pc = 0x80030000;
    raise_enabled(IRQ_VBLANK);
    // This call takes no pc, so with no latch set the address has to come from the context.
    irq_check_and_deliver(&ctx);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0x80030000u);
}

TEST_F(IrqTest, SoftwareInterruptIsDeliveredWithoutHardwareLines) {
    // IEc and IM0 in SR with IP0 in Cause. No interrupt line is raised, so the software bit is the
    // sole reason for the delivery.
    ctx.cop0[COP0_SR] = 0x101;
    ctx.cop0[COP0_CAUSE] = 0x100;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_DELIVERED);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0x80010000u);
}

// The four cases share one machine: the vblank line raised in the second stays pending through the
// rest, and each case changes the state that decides its refusal.
TEST_F(IrqTest, RefusalStatusWords) {
    // Soft interrupt with IEc clear: 0x203.
    ctx.cop0[COP0_SR] = 0x100;
    ctx.cop0[COP0_CAUSE] = 0x100;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_IEC_CLEAR);
    // Withdrawn so the software interrupt can't affect the cases that follow.
    ctx.cop0[COP0_CAUSE] = 0;

    // Hold-off not yet expired: 0x202, the line stays pending.
    ctx.cop0[COP0_SR] = 0x401;
    raise_enabled(IRQ_VBLANK);
    irq_holdoff_until = cpu_cycles_now() + 100;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_HOLDOFF);
    EXPECT_EQ(irq_stat & 1, 1u);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0u);

    // In a handler with IM2 clear: 0x204.
    irq_holdoff_until = 0;
    irq_handler_active = true;
    irq_depth = 1;
    ctx.cop0[COP0_SR] = 0x001;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_NOT_ENABLED);

    // A third level: 0x201, counted by reason.
    irq_depth = 2;
    // IEc and IM2 are both set again, which leaves the depth of 2 as the reason for the refusal.
    ctx.cop0[COP0_SR] = 0x401;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_NESTED_BLOCKED);
    uint64_t refusals[4];
    irq_nested_refusal_counters(refusals);
    EXPECT_EQ(refusals[0], 1u);
    EXPECT_EQ(irq_blocked_poll_count(), 1u);
    irq_handler_active = false;
    irq_depth = 0;
}

TEST_F(IrqTest, NestedDeliveryAllowedAtDepthOne) {
    static uint32_t runs;
    runs = 0;
    // This handler returns without reporting that it is done, so the depth stays at 1 after the
    // poll. With no hook installed the run ends at once and the depth returns to 0.
    irq_engine_hooks.run_handler = [](CpuContext *, uint32_t) { ++runs; };
    raise_enabled(IRQ_VBLANK);
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(irq_depth, 1);
    EXPECT_EQ(irq_in_handler(), 1);
    // Needed because the first delivery left SR at 0x404, with IEc clear, and a second one would
    // be masked.
    ctx.cop0[COP0_SR] = 0x401;  // the handler re-enabled interrupts
    cpu_poll_events_at(&ctx, 0x80012350);
    EXPECT_EQ(runs, 2u);
    EXPECT_EQ(irq_depth, 2);
    // One call ends one level, so two are needed to get from depth 2 back to 0.
    irq_handler_done(true);
    irq_handler_done(false);
    EXPECT_EQ(irq_depth, 0);
    EXPECT_EQ(irq_in_handler(), 0);
}

// Asks the question seven times, with one blocking condition at a time, and leaves the line
// pending throughout since nothing is delivered.
TEST_F(IrqTest, ShouldDeliverPredicate) {
    EXPECT_EQ(irq_should_deliver(&ctx), 0);  // nothing pending
    raise_enabled(IRQ_TIMER0);
    EXPECT_EQ(irq_should_deliver(&ctx), 1);
    ctx.cop0[COP0_SR] = 0x400;
    EXPECT_EQ(irq_should_deliver(&ctx), 0);  // masked
    ctx.cop0[COP0_SR] = 0x401;
    irq_holdoff_until = cpu_cycles_now() + 10;
    EXPECT_EQ(irq_should_deliver(&ctx), 0);
    irq_holdoff_until = 0;
    irq_handler_active = true;
    irq_depth = 1;
    // Depth 1 alone allows delivery, as the call after this shows; the yield request is what
    // blocks it.
    irq_yield_request = true;
    EXPECT_EQ(irq_should_deliver(&ctx), 0);
    irq_yield_request = false;
    EXPECT_EQ(irq_should_deliver(&ctx), 1);
    // A pending switch gives 1 even with no line enabled.
    irq_switch_pending = true;
    irq_mask = 0;
    EXPECT_EQ(irq_should_deliver(&ctx), 1);
    irq_switch_pending = false;
    irq_handler_active = false;
    irq_depth = 0;
    uint64_t reasons[6];
    irq_poll_reason_counters(reasons);
    // The counts add up to 7, one for each call made above.
    const uint64_t want[6] = {1, 1, 1, 1, 2, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(reasons[i], want[i]) << i;
}

TEST_F(IrqTest, ExpensiveServicesRunEvery16384thIdlePassOrOnRequest) {
    static uint32_t polls, state_polls;
    // Statics outlive the test, so they are zeroed here in case it is run again in the same
    // process.
    polls = state_polls = 0;
    core_services.dbg_poll = [] { ++polls; };
    core_services.state_poll_safe_point = [](CpuContext *, uint32_t) { ++state_polls; };
    // One pass short of the period: the services must not have run yet, and the next poll is the
    // 16384th.
    for (int i = 0; i < 16383; ++i) cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(polls, 0u);
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(polls, 1u);
    // A staged request brings the services forward to the very next poll.
    state_request_pending = 1;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(polls, 2u);
    EXPECT_GE(state_polls, 2u);  // the staged request and the periodic work
    state_request_pending = 0;
}

TEST_F(IrqTest, PeriodicCadenceHoldsAcrossQuietAndMaskedPasses) {
    static uint32_t polls;
    polls = 0;
    core_services.dbg_poll = [] { ++polls; };
    for (int i = 0; i < 100; ++i) cpu_poll_events_at(&ctx, 0x80010000);
    // Three masked full passes in between count towards the same cadence.
    raise_enabled(IRQ_VBLANK);
    ctx.cop0[COP0_SR] = 0x400;
    for (int i = 0; i < 3; ++i) cpu_poll_events_at(&ctx, 0x80010000);
    // Acknowledges all lines, so the passes that follow count as idle and not as masked.
    irq_stat_ack(0, 0xFFFFFFFF);
    ctx.cop0[COP0_SR] = 0x401;
    // 100 quiet passes and 3 masked ones have already been made.
    uint32_t n = 103;
    // The upper bound ends the loop if the services fail to run.
    while (polls == 0 && n < 20000) {
        cpu_poll_events_at(&ctx, 0x80010000);
        ++n;
    }
    EXPECT_EQ(n, 16384u) << "services on the 16384th masked or idle pass";
    // The count starts over when the services run, so the second run comes a full 16384 passes
    // after the first.
    for (uint32_t i = 0; i < 16384; ++i) cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(polls, 2u);
    uint64_t passes, masked, idle;
    irq_delivery_counters(&passes, &masked, &idle, nullptr, nullptr, nullptr);
    EXPECT_EQ(passes, 2u * 16384u);
    EXPECT_EQ(masked, 3u);
    // Two periods make 32768 passes; the 3 masked ones are counted apart from the idle ones.
    EXPECT_EQ(idle, 2u * 16384u - 3u);
}

TEST_F(IrqTest, EntryPollIsSkippedWhereTheLastServicePassRan) {
    raise_enabled(IRQ_VBLANK);
    // The hold-off keeps the line pending without delivering it, so there is work for a full pass
    // and SR and pc stay as they were.
    irq_holdoff_until = cpu_cycles_now() + 1000;
    cpu_poll_events_on_entry(&ctx, 0x80010000);
    EXPECT_EQ(irq_served_here(0x80010000), 1);
    uint64_t before;
    irq_delivery_counters(&before, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The cycle is the same and the address differs only in its segment bits, so the pass is
    // skipped and the counter doesn't move.
    cpu_poll_events_on_entry(&ctx, 0xA0010000);  // same pc in another segment
    uint64_t after;
    irq_delivery_counters(&after, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(after, before);
    // One cycle later the earlier pass no longer stands for this one, even at the same pc.
    cpu_add_cycles(1);
    cpu_poll_events_on_entry(&ctx, 0x80010000);
    irq_delivery_counters(&after, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(after, before + 1);
}

TEST_F(IrqTest, ResetClearsDeliveryStateAndLines) {
    raise_enabled(IRQ_VBLANK);
    irq_handler_active = true;
    irq_depth = 2;
    irq_holdoff_until = 5;
    irq_reset();
    EXPECT_EQ(irq_stat | irq_mask, 0u);
    EXPECT_EQ(irq_in_handler(), 0);
    EXPECT_EQ(irq_depth, 0);
    EXPECT_EQ(irq_holdoff_until, 0u);
    // All ones stands for no poll yet; 0 wouldn't do, as it is a cycle a poll can happen on.
    EXPECT_EQ(irq_last_poll_cycle(), ~0ull);
}

TEST_F(IrqTest, SaveStateSafetyAtTheResumePoint) {
    static uint32_t run_kind;
    static int nesting;
    run_kind = 0;
    nesting = 1;
    irq_engine_hooks.interp_run_kind = [] { return run_kind; };
    irq_engine_hooks.dispatch_nesting = [] { return nesting; };
    EXPECT_EQ(hle_state_save_safe(0), 1);  // no interpreter run: always safe
    // With an interpreter run active, saving is allowed only at the latched resume address.
    run_kind = 2;
    irq_set_resume_latch(0x80010000);
    EXPECT_EQ(hle_state_save_safe(0xA0010000), 1);  // compared without the segment
    EXPECT_EQ(hle_state_save_safe(0x80010004), 0);  // not the resume point
    EXPECT_EQ(hle_state_save_safe(0x80010002), 0);
    // From here on the pc matches the latch, so the refusals come from the other conditions: the
    // run kind, nested dispatch, an active handler or a mod callback.
    run_kind = 5;
    EXPECT_EQ(hle_state_save_safe(0x80010000), 0);  // run kind 5 is never safe
    run_kind = 6;
    nesting = 2;
    EXPECT_EQ(hle_state_save_safe(0x80010000), 0);
    nesting = 1;
    irq_handler_active = true;
    EXPECT_EQ(hle_state_save_safe(0x80010000), 0);
    irq_handler_active = false;
    core_services.mod_callback_active = [] { return 1; };
    EXPECT_EQ(hle_state_save_safe(0x80010000), 0);
}

TEST_F(IrqTest, EventRingRecordsTheMachineState) {
    uint64_t before = cpu_event_total();
    irq_stat = 5;
    irq_mask = 4;
    cpu_dispatch_pc = 0x80011110;
    last_store_pc = 0x80011124;
    cpu_add_cycles(7);
    cpu_event_record(9, 17, 0x1234);
    ASSERT_EQ(cpu_event_total(), before + 1);
    const CpuEventRecord *r = cpu_event_at(before);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->seq, before);
    EXPECT_EQ(r->kind, 9);
    EXPECT_EQ(r->detail, 17);
    EXPECT_EQ(r->value, 0x1234u);
    EXPECT_EQ(r->istat, 5u);
    EXPECT_EQ(r->imask, 4u);
    // The pc field is taken from last_store_pc and the func field from cpu_dispatch_pc, so both
    // have to be set before the event is recorded.
    EXPECT_EQ(r->pc, 0x80011124u);
    EXPECT_EQ(r->func, 0x80011110u);
    EXPECT_EQ(r->exec_mode, 1u);  // generated code
    EXPECT_EQ(r->ovl, 0u);
    EXPECT_EQ(r->cycle, cpu_cycles_now());
    EXPECT_EQ(cpu_event_at(before + 1), nullptr);
    // The mode of the code running when the event happens.
    cpu_interp_set_active(1);
    cpu_event_record(1, 0, 0);
    EXPECT_EQ(cpu_event_at(before + 1)->exec_mode, 3u);
    // The interpreter is still marked active, yet the mode becomes 2: native overlay code takes
    // precedence, and its address is stored with the record.
    core_services.ovl_native_in_progress = [] { return 0x80123450u; };
    cpu_event_record(1, 0, 0);
    EXPECT_EQ(cpu_event_at(before + 2)->exec_mode, 2u);
    EXPECT_EQ(cpu_event_at(before + 2)->ovl, 0x80123450u);
    cpu_interp_set_active(0);
    core_services_reset_defaults();
    last_store_pc = 0;
    // Moves to the newest of the three records made so far. A full ring of further events then
    // overwrites exactly this one.
    before += 2;
    for (uint32_t i = 0; i < CPU_EVENT_RING_SIZE; ++i) cpu_event_record(1, 0, i);
    EXPECT_EQ(cpu_event_at(before), nullptr);  // overwritten
    cpu_irq_trace_record(3, 2);
    const CpuIrqTraceRecord *t = cpu_irq_trace_at(cpu_irq_trace_total() - 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, 3u);
    EXPECT_EQ(t->source, 2u);
}

TEST_F(IrqTest, QuietPollCountsLikeTheFullPassAndAnyWorkTakesTheFullPass) {
    uint64_t passes, idle;
    // With nothing pending, the five polls must raise both the pass and the idle counter, as a
    // full pass would.
    for (int i = 0; i < 5; ++i) cpu_poll_events_at(&ctx, 0x80010000);
    irq_delivery_counters(&passes, nullptr, &idle, nullptr, nullptr, nullptr);
    EXPECT_EQ(passes, 5u);
    EXPECT_EQ(idle, 5u);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_NONE);

    // Deferred stall cycles are folded in by the poll.
    const uint64_t now = cpu_cycles_now();
    cpu_deferred_cycles = 12;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(cpu_deferred_cycles, 0u);
    EXPECT_EQ(cpu_cycles_now(), now + 12);

    // An enabled software interrupt alone is delivered at the poll.
    ctx.cop0[COP0_SR] = 0x501;
    ctx.cop0[COP0_CAUSE] |= 0x100;
    cpu_poll_events_at(&ctx, 0x80010000);
    EXPECT_EQ(irq_status_word, IRQ_STATUS_DELIVERED);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.cop0[COP0_EPC], 0x80010000u);
}

// A delivery during a recorded call marks the record, so the differential
// mode skips the comparison instead of replaying a call that took an
// interrupt.
TEST_F(IrqTest, DeliveryTellsTheLockstepVerifier) {
    lockstep_reset();
    ASSERT_EQ(lockstep_record_begin(), 1);
    lockstep_trace_load(0x100, 4, 1);
    uint32_t ops = 0;
    // Starts at -1, so the 0 checked below must have been written by lockstep_record_end.
    int irq = -1;
    ASSERT_EQ(lockstep_record_end(&ops, &irq), 1);
    EXPECT_EQ(irq, 0) << "no delivery, no mark";

    // A new record, begun before the poll so that the delivery falls inside it.
    ASSERT_EQ(lockstep_record_begin(), 1);
    raise_enabled(IRQ_VBLANK);
    cpu_poll_events_at(&ctx, 0x80010000);
    ASSERT_EQ(irq_status_word, IRQ_STATUS_DELIVERED);
    lockstep_record_end(&ops, &irq);
    EXPECT_EQ(irq, 1);
    lockstep_reset();
}
