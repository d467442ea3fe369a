// Nested handler runs: delivery to the guest handler, the ways a run ends,
// what is restored afterwards, and thread switches made by a handler.
#include <cstdlib>
#include <cstring>

#include "core/bios/bios_backend.h"
#include "core/bios/bios_sched.h"
#include "core/exec/dispatch.h"
#include "core/exec/func_hooks.h"
#include "core/exec/nested_run.h"
#include "core/machine/dma.h"
#include "core/machine/layout.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

namespace {
constexpr uint32_t kNestHandler = 0x80050000;
constexpr uint32_t kNestPcb = 0x80007000;
constexpr uint32_t kNestTcbBase = 0x80007100;
constexpr uint32_t kNestTcbA = kNestTcbBase, kNestTcbB = kNestTcbBase + 0xC0;
constexpr uint32_t kNestThreadA = 0x80020000, kNestThreadB = 0x80020400;
constexpr uint32_t kNestLog = 0x80060000;

// Handler tail: return to EPC the way the BIOS does (jr k0 with rfe in the slot).
std::vector<uint32_t> return_to_epc() { return {MFC0(26, 14), NOP, JR(26), RFE}; }
// Acknowledge every interrupt line.
std::vector<uint32_t> ack_all() { return {LUI(8, 0x1F80), SW(0, 0x1070, 8)}; }
}  // namespace

class NestedRunTest : public ExecTest {
protected:
    void SetUp() override {
        ExecTest::SetUp();
        nested_run_reset();
        put(0x80000080, {LUI(26, kNestHandler >> 16), ADDIU(26, 26, (int32_t)(kNestHandler & 0xFFFF))});
        irq_mask = 1;
        ctx.cop0[12] = 0x401;
    }
    void TearDown() override {
        unsetenv("PSX_DEFER_SWITCH");
        unsetenv("PSX_SAME_THREAD_RESTORE");
        guest_layout_reset();
        dma_reset();
        ExecTest::TearDown();
    }
    void put_code(uint32_t addr, const std::vector<std::vector<uint32_t>> &parts) {
        for (const auto &p : parts)
            for (uint32_t w : p) {
                mem_raw_write32(addr, w);
                addr += 4;
            }
    }
    void setup_threads() {
        put(0x108, {kNestPcb});
        put(0x110, {kNestTcbBase, 0xC0 * 2});
        put(kNestPcb, {kNestTcbA});
        mem_raw_write32(kNestTcbA, TCB_STATUS_IN_USE);
        mem_raw_write32(kNestTcbB, TCB_STATUS_IN_USE);
        mem_raw_write32(kNestTcbA + 0x88, kNestThreadA);
        mem_raw_write32(kNestTcbA + 0x94, 0x404);  // SR 0x401 stored pushed
        mem_raw_write32(kNestTcbA + 0x08 + 4 * 29, 0x801FF000);
        mem_raw_write32(kNestTcbB + 0x88, kNestThreadB);
        mem_raw_write32(kNestTcbB + 0x08 + 4 * 29, 0x801FE000);
        // A: mark 1, then spin. B: mark 2, end.
        put_code(kNestThreadA, {{LUI(9, kNestLog >> 16), ADDIU(8, 0, 1), SW(8, 0, 9), ADDIU(16, 16, 1), JMP(kNestThreadA + 12), NOP}});
        put_code(kNestThreadB, {{LUI(9, kNestLog >> 16), ADDIU(8, 0, 2), SW(8, 4, 9), JR(0), NOP}});
        // Handler: acknowledge, make B current, return to EPC.
        put_code(kNestHandler, {ack_all(),
                            {LUI(9, kNestPcb >> 16), ORI(9, 9, kNestPcb & 0xFFFF), LUI(10, kNestTcbB >> 16),
                             ORI(10, 10, kNestTcbB & 0xFFFF), SW(10, 0, 9)},
                            return_to_epc()});
        irq_raise(0, 0);
    }
};

TEST_F(NestedRunTest, HandlerReturningToEpcRestoresTheInterruptedRegisters) {
    put_code(kNestHandler, {ack_all(), {ADDIU(2, 0, 0x77), ADDIU(3, 0, 0x66)}, return_to_epc()});
    ctx.gpr[2] = 0x1234;
    ctx.gpr[3] = 0x5678;
    irq_raise(0, 0);
    cpu_poll_events_at(&ctx, 0x80020000);
    EXPECT_EQ(irq_context_ring_total(), 1u);
    const IrqContextRecord *r = irq_context_ring_at(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->epc, 0x80020000u);
    EXPECT_EQ(r->exit_pc, 0x80020000u);
    EXPECT_EQ(r->exit_epc_state, 1u) << "ended by the yield of its RFE";
    EXPECT_EQ(r->restored, 1u);
    EXPECT_EQ(r->v0_exit, 0x1234u);
    EXPECT_EQ(ctx.gpr[2], 0x1234u);
    EXPECT_EQ(ctx.gpr[3], 0x5678u);
    EXPECT_EQ(ctx.cop0[12] & 0x3F, 0x01u) << "IEc back on";
    EXPECT_FALSE(irq_in_handler());
    EXPECT_EQ(irq_depth, 0);
    EXPECT_EQ(irq_epc_state, 0u);
    EXPECT_EQ(irq_stat & 1, 0u);
    EXPECT_EQ(irq_holdoff_until, r->end_cycle + 128) << "acknowledged: short hold-off";
}

TEST_F(NestedRunTest, HandlerThatAcknowledgesNothingHoldsOffRedelivery) {
    put_code(kNestHandler, {return_to_epc()});
    irq_raise(0, 0);
    cpu_poll_events_at(&ctx, 0x80020000);
    const IrqContextRecord *r = irq_context_ring_at(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(irq_holdoff_until, r->end_cycle + 8192);
    cpu_poll_events_at(&ctx, 0x80020000);
    EXPECT_EQ(irq_context_ring_total(), 1u) << "no new delivery inside the hold-off";
    EXPECT_EQ(irq_status_word, (uint32_t)IRQ_STATUS_HOLDOFF);
}

TEST_F(NestedRunTest, InvalidResumePcDeliversTheSentinelAndItsReturnEndsTheRun) {
    put_code(kNestHandler, {ack_all(), {ADDIU(2, 0, 0x77)}, return_to_epc()});
    ctx.gpr[2] = 0x1234;
    irq_raise(0, 0);
    cpu_poll_events_at(&ctx, 0x80020002);  // misaligned: not a valid resume pc
    const IrqContextRecord *r = irq_context_ring_at(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->epc, GUEST_EPC_SENTINEL);
    EXPECT_EQ(r->exit_epc_state, 3u);
    EXPECT_EQ(r->restored, 1u);
    EXPECT_EQ(ctx.gpr[2], 0x1234u);
    EXPECT_FALSE(irq_in_handler());
}

TEST_F(NestedRunTest, WithoutSameThreadRestoreNothingComesBack) {
    setenv("PSX_SAME_THREAD_RESTORE", "0", 1);
    nested_run_reset();
    put_code(kNestHandler, {ack_all(), {ADDIU(2, 0, 0x77)}, return_to_epc()});
    ctx.gpr[2] = 0x1234;
    irq_raise(0, 0);
    cpu_poll_events_at(&ctx, 0x80020000);
    EXPECT_EQ(ctx.gpr[2], 0x77u);
    EXPECT_EQ(irq_context_ring_at(0)->restored, 0u);
}

TEST_F(NestedRunTest, RegisterReloadUnwindRestartsTheSameRun) {
    // The handler calls a routine that reloads registers and unwinds with
    // status 2 (as the BIOS's longjmp-style return does); the run continues
    // at the pc it left, inside the same run.
    const uint32_t reload = 0x80051000, cont = 0x80052000;
    put_code(kNestHandler, {ack_all(), {JAL(reload), NOP}});
    put_code(cont, {{ADDIU(3, 0, 0x42)}, return_to_epc()});
    ASSERT_EQ(cpu_func_override_add(
                  "reload", reload,
                  [](CpuContext *c) {
                      c->pc = 0x80052000;
                      irq_unwind_if_in_handler();
                      return 1;
                  },
                  nullptr, 0, 0, -1),
              0);
    cpu_func_override_arm();
    irq_raise(0, 0);
    cpu_poll_events_at(&ctx, 0x80020000);
    const IrqContextRecord *r = irq_context_ring_at(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->restarts, 1u);
    EXPECT_EQ(r->exit_pc, 0x80020000u);
    EXPECT_FALSE(irq_in_handler());
}

TEST_F(NestedRunTest, HandlerThreadSwitchIsHandedOverImmediatelyWhenDeferralIsOff) {
    setenv("PSX_DEFER_SWITCH", "0", 1);
    nested_run_reset();
    setup_threads();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(mem_raw_read32(kNestLog + 4), 2u) << "B ran";
    EXPECT_EQ(mem_raw_read32(kNestLog), 0u) << "A was interrupted at its entry, before its first store";
    EXPECT_FALSE(irq_switch_pending);
    EXPECT_FALSE(irq_in_handler());
}

TEST_F(NestedRunTest, HandlerThreadSwitchIsDeferredToTheNextSafePoint) {
    setup_threads();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(mem_raw_read32(kNestLog), 1u) << "A continued at EPC until the next safe point";
    EXPECT_EQ(mem_raw_read32(kNestLog + 4), 2u) << "then B ran";
    EXPECT_FALSE(irq_switch_pending);
    // A was saved into its TCB at the safe point, resuming inside its loop.
    uint32_t resume = mem_raw_read32(kNestTcbA + 0x88);
    EXPECT_GE(resume, kNestThreadA + 12);
    EXPECT_LE(resume, kNestThreadA + 20);
}

TEST_F(NestedRunTest, DeferredSwitchIsDroppedWhenTheCurrentThreadChangedMeanwhile) {
    setup_threads();
    irq_stat = 0;
    irq_switch_from_tcb = kNestTcbA;
    irq_switch_to_tcb = kNestTcbB;
    irq_switch_pending = true;
    put(kNestPcb, {kNestTcbB});  // someone else switched already
    EXPECT_EQ(irq_try_deferred_switch(&ctx), 0);
    EXPECT_FALSE(irq_switch_pending);
    EXPECT_EQ(irq_switch_from_tcb, 0u);
    EXPECT_EQ(irq_switch_to_tcb, 0u);
}

TEST_F(NestedRunTest, DeferredSwitchWaitsForADispatchableSafePoint) {
    setup_threads();
    irq_stat = 0;
    irq_switch_from_tcb = kNestTcbA;
    irq_switch_to_tcb = kNestTcbB;
    irq_switch_pending = true;
    // The last safe point is the sentinel: nothing to resume at yet.
    irq_set_poll_pc(GUEST_EPC_SENTINEL);
    EXPECT_EQ(irq_try_deferred_switch(&ctx), 0);
    EXPECT_TRUE(irq_switch_pending) << "still waiting";
}

TEST_F(NestedRunTest, YieldOutsideAHandlerHandsNestedCodeToTheScheduler) {
    // Thread A calls a host routine that runs guest code in a nested
    // dispatch loop (as a SYSCALL exception handler runs). That code returns
    // to the address A's TCB holds as its saved EPC with RFE in the slot:
    // the nested host frames are dropped and the scheduler continues A there.
    setup_threads();
    irq_stat = 0;
    const uint32_t resume = kNestThreadA + 0x100;
    put_code(kNestThreadA, {{JAL(0x80023000), NOP, JR(0), NOP}});
    put_code(0x80022000, {{LUI(26, resume >> 16), ORI(26, 26, resume & 0xFFFF), JR(26), RFE}});
    put_code(resume, {{LUI(9, kNestLog >> 16), ADDIU(8, 0, 7), SW(8, 8, 9), JR(0), NOP}});
    ASSERT_EQ(cpu_func_override_add(
                  "nest", 0x80023000,
                  [](CpuContext *c) {
                      mem_raw_write32(kNestTcbA + 0x88, kNestThreadA + 0x100);  // the kernel saved the thread
                      cpu_dispatch_until(c, 0x80022000, 0x80029990);
                      return 1;
                  },
                  nullptr, 0, 0, -1),
              0);
    cpu_func_override_arm();
    uint64_t switches = hle_switch_ring_total();
    hle_scheduler_run(&ctx);
    EXPECT_EQ(mem_raw_read32(kNestLog + 8), 7u) << "A continued at its saved EPC";
    ASSERT_GT(hle_switch_ring_total(), switches);
    const HleSwitchRecord *r = hle_switch_ring_at(hle_switch_ring_total() - 1);
    EXPECT_EQ(r->kind, 2u);
    EXPECT_EQ(r->aux, resume);
    EXPECT_EQ(cpu_dispatch_depth, 0);
}

TEST_F(NestedRunTest, RecordCarriesTheWatchedWordAndTheCdromTransfer) {
    // The watched word comes from the layout's RAM offset, not from a fixed
    // address; a CD-ROM transfer into RAM waiting for data counts as busy.
    guest_layout.d44_watch_offset = 0x7A100;
    mem_raw_write32(0x80079D44, 0x11111111);
    mem_raw_write32(0x8007A100, 0xCAFEF00D);
    core_services.cdrom_dma_ready = [] { return false; };
    put_code(kNestHandler, {ack_all(), return_to_epc()});
    const struct {
        bool transfer;
        uint32_t word;
    } cases[] = {{true, 0xCAFEF00D}, {false, 0x00C0FFEE}};
    for (const auto &k : cases) {
        mem_raw_write32(0x8007A100, k.word);
        if (k.transfer) {
            mem_write32(0x1F8010F0, mem_read32(0x1F8010F0) | 0x8000u);
            mem_write32(0x1F8010B0, 0x80008000);
            mem_write32(0x1F8010B4, 8);
            mem_write32(0x1F8010B8, 0x11000000);
            ASSERT_EQ(dma_cdrom_busy(), 1);
        } else {
            mem_write32(0x1F8010B8, 0);
            ASSERT_EQ(dma_cdrom_busy(), 0);
        }
        const uint64_t seq = irq_context_ring_total();
        irq_holdoff_until = 0;
        irq_raise(0, 0);
        cpu_poll_events_at(&ctx, 0x80020000);
        const IrqContextRecord *r = irq_context_ring_at(seq);
        ASSERT_NE(r, nullptr) << k.transfer;
        EXPECT_EQ(r->watch_word, k.word);
        EXPECT_EQ(r->cdrom_dma_busy, k.transfer ? 1u : 0u);
    }
}

namespace {
// A stand-in for the mod runtime's context: one number.
uint32_t fake_mod_context;
uint32_t fake_saves;
void fake_context_save(void *out) {
    ++fake_saves;
    std::memcpy(out, &fake_mod_context, sizeof fake_mod_context);
}
void fake_context_set(void *in) {
    fake_mod_context = 0;
    if (in) std::memcpy(&fake_mod_context, in, sizeof fake_mod_context);
}
}  // namespace

TEST_F(NestedRunTest, UnwindPutsBackTheModContextAndNestedStateOfTheDelivery) {
    // Mod code entered inside the handler installs its own context and is
    // abandoned by the unwind (a register-reload restart, then the end of
    // the run): the context of the interrupted code comes back each time.
    core_services.mod_context_save = fake_context_save;
    core_services.mod_context_set = fake_context_set;
    const uint32_t hook = 0x80051000, cont = 0x80052000, finish = 0x80053000;
    put_code(kNestHandler, {ack_all(), {JAL(hook), NOP}});
    put_code(cont, {{JAL(finish), NOP}});
    ASSERT_EQ(cpu_func_override_add(
                  "restart", hook,
                  [](CpuContext *c) {
                      fake_mod_context = 0xAAAA;
                      irq_set_nested_state(3);
                      c->pc = 0x80052000;
                      irq_unwind_if_in_handler();
                      return 1;
                  },
                  nullptr, 0, 0, -1),
              0);
    ASSERT_EQ(cpu_func_override_add(
                  "finish", finish,
                  [](CpuContext *c) {
                      EXPECT_EQ(fake_mod_context, 0x1234u) << "put back before the restarted run went on";
                      EXPECT_EQ(irq_nested_state(), 0u);
                      fake_mod_context = 0xBBBB;
                      c->pc = 0;
                      irq_unwind_finish();
                      return 1;
                  },
                  nullptr, 0, 0, -1),
              0);
    cpu_func_override_arm();
    fake_mod_context = 0x1234;
    fake_saves = 0;
    interp_unwind_pending = 1;  // a native overlay call flagged its bail-out
    irq_raise(0, 0);
    cpu_poll_events_at(&ctx, 0x80020000);
    const IrqContextRecord *r = irq_context_ring_at(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->restarts, 1u);
    EXPECT_EQ(fake_saves, 1u);
    EXPECT_EQ(fake_mod_context, 0x1234u);
    EXPECT_EQ(irq_nested_state(), 0u);
    EXPECT_FALSE(irq_in_handler());
    EXPECT_EQ(interp_unwind_pending, 0);
    EXPECT_EQ(irq_handler_bail_flags_cleared(), 1u);
}
