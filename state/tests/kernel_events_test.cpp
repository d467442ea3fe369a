// Kernel event calls served in host code over a guest event table, the
// shell skip and the kernel-call trace, on a reset machine.
#include <gtest/gtest.h>

#include "core/bios/bios_backend.h"
#include "core/machine/clock.h"
#include "core/exec/func_hooks.h"
#include "core/machine/cpu_context.h"
#include "machine_fixture.h"
#include "state/kernel_events.h"

namespace {

constexpr uint32_t kTable = 0x80004000u;
constexpr uint32_t kAnchor = 0x00001234u;
constexpr uint32_t kShell = 0x00030000u;

class KernelEvents : public Machine {
protected:
    BiosModuleDescriptor saved{};
    void SetUp() override {
        Machine::SetUp();
        saved = bios_active_descriptor;
        bios_active_descriptor.deliver_event_ret = kAnchor;
        bios_active_descriptor.shell_entry_phys = kShell;
        hle_kernel_hook_configure(1, 1);
        cpu_game_started_set(0);
        hle_call_trace_reset();
        set_table(kTable, 4 * 28);
        for (uint32_t i = 0; i < 4 * 28; i += 4) ctx.write32(kTable + i, 0);
        ctx.write32(0xA0000108u, 0);  // no process control block yet
    }
    void TearDown() override {
        hle_kernel_hook_configure(0, 0);
        bios_active_descriptor = saved;
        cpu_game_started_set(0);
        hle_call_trace_reset();
        Machine::TearDown();
    }
    void set_table(uint32_t address, uint32_t size) {
        ctx.write32(0xA0000120u, address);
        ctx.write32(0xA0000124u, size);
    }
    uint32_t status(uint32_t index) { return ctx.read32(kTable + index * 28 + 4); }
    // A B0 call through the dispatch hook: 1 when host code served it.
    int b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        ctx.gpr[9] = fn;
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        ctx.gpr[31] = 0x80010100u;
        ctx.gpr[2] = 0xDEADBEEFu;
        return hle_kernel_call_hook(&ctx, 0xB0);
    }
    KernelCallTraceEntry newest() {
        KernelCallTraceEntry e{};
        EXPECT_EQ(hle_call_trace_get(hle_call_trace_total() - 1, &e), 1);
        return e;
    }
};

TEST_F(KernelEvents, OpenEnableDeliverAndTestTakeADeliveryOnce) {
    ASSERT_EQ(b0(0x08, 0xF0000009u, 0x20, 0x2000, 0), 1);
    const uint32_t h = ctx.gpr[2];
    EXPECT_EQ(h, 0xF1000000u);
    EXPECT_EQ(status(0), 0x1000u);
    EXPECT_EQ(ctx.read32(kTable + 0), 0xF0000009u);
    EXPECT_EQ(ctx.read32(kTable + 8), 0x20u);
    EXPECT_EQ(ctx.read32(kTable + 12), 0x2000u);
    // Disabled: a delivery passes it over.
    ASSERT_EQ(b0(0x07, 0xF0000009u, 0x20), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    ASSERT_EQ(b0(0x0B, h), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    ASSERT_EQ(b0(0x0C, h), 1);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(status(0), 0x2000u);
    // Another event kind or class does not match.
    b0(0x07, 0xF0000009u, 0x40);
    b0(0x07, 0xF000000Au, 0x20);
    EXPECT_EQ(status(0), 0x2000u);
    b0(0x07, 0xF0000009u, 0x20);
    EXPECT_EQ(status(0), 0x4000u);
    ASSERT_EQ(b0(0x0B, h), 1);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(status(0), 0x2000u);
    b0(0x0B, h);
    EXPECT_EQ(ctx.gpr[2], 0u);
    // Disable and close.
    b0(0x0D, h);
    EXPECT_EQ(status(0), 0x1000u);
    b0(0x09, h);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(status(0), 0u);
}

TEST_F(KernelEvents, FullTableAndFreeEntries) {
    for (uint32_t i = 0; i < 4; i++) {
        ASSERT_EQ(b0(0x08, 1, 2, 0x2000, 0), 1);
        EXPECT_EQ(ctx.gpr[2], 0xF1000000u | i);
    }
    b0(0x08, 1, 2, 0x2000, 0);
    EXPECT_EQ(ctx.gpr[2], 0xFFFFFFFFu);
    // Enabling a free entry leaves it free but answers 1.
    b0(0x09, 0xF1000002u);
    ASSERT_EQ(b0(0x0C, 0xF1000002u), 1);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(status(2), 0u);
    // A handle past the table touches nothing outside it.
    const uint32_t after = ctx.read32(kTable + 4 * 28 + 4);
    b0(0x0C, 0xF1000007u);
    b0(0x09, 0xF1000007u);
    EXPECT_EQ(ctx.read32(kTable + 4 * 28 + 4), after);
    // The freed entry is the one found next.
    b0(0x08, 1, 2, 0x2000, 0);
    EXPECT_EQ(ctx.gpr[2], 0xF1000002u);
}

TEST_F(KernelEvents, UnusableTablesAndOtherFunctionsStayWithTheBios) {
    struct Case {
        uint32_t address, size, fn;
    };
    const Case cases[] = {
        {kTable, 20, 0x08},      // smaller than one entry
        {kTable, 114716, 0x08},  // larger than the kernel allows
        {0, 4 * 28, 0x08},       // no table
        {kTable, 4 * 28, 0x0A},  // WaitEvent
        {kTable, 4 * 28, 0x17},  // not an event call
    };
    for (const Case &c : cases) {
        set_table(c.address, c.size);
        hle_call_trace_reset();
        EXPECT_EQ(b0(c.fn, 1, 2, 0x2000, 0), 0) << c.size << " fn " << c.fn;
        EXPECT_EQ(ctx.gpr[2], 0xDEADBEEFu);
        EXPECT_EQ(status(0), 0u);
        ASSERT_EQ(hle_call_trace_total(), 1u);
        const KernelCallTraceEntry e = newest();
        EXPECT_EQ(e.route, HLE_ROUTE_BIOS);
        EXPECT_EQ(e.v0, 0u);
        EXPECT_EQ(e.fn, c.fn);
    }
}

TEST_F(KernelEvents, EventCallsStayWithTheBiosWhenTurnedOff) {
    hle_kernel_hook_configure(0, 1);
    EXPECT_EQ(b0(0x08, 1, 2, 0x2000, 0), 0);
    EXPECT_EQ(status(0), 0u);
    // Without the anchor the choice is not kept.
    bios_active_descriptor.deliver_event_ret = 0;
    hle_kernel_hook_configure(1, 0);
    EXPECT_EQ(bios_tier_events_on(), 0);
}

TEST_F(KernelEvents, ServedCallsChargeTheirCycles) {
    struct Case {
        uint32_t fn, a0;
        uint64_t cycles;
    };
    b0(0x08, 1, 2, 0x2000, 0);  // entry 0 taken
    const Case cases[] = {
        {0x08, 1, 6 * 2 + 40},  // OpenEvent finds entry 1
        {0x07, 1, 12 * 4 + 36},
        {0x09, 0xF1000001u, 36},
        {0x0B, 0xF1000000u, 40},
        {0x0C, 0xF1000000u, 40},
        {0x0D, 0xF1000000u, 40},
    };
    for (const Case &c : cases) {
        cpu_next_event_cycle = ~0ull;
        const uint64_t before = cpu_cycles_now();
        ASSERT_EQ(b0(c.fn, c.a0, 2, 0x2000, 0), 1);
        EXPECT_EQ(cpu_cycles_now() - before, c.cycles) << "fn " << c.fn;
    }
}

TEST_F(KernelEvents, TraceFoldsRepeatsAndRecordsTheThread) {
    // A process control block whose first word names the current thread.
    ctx.write32(0xA0000108u, 0x80005000u);
    ctx.write32(0x80005000u, 0x80006000u);
    for (int i = 0; i < 10; i++) b0(0x0B, 0xF1000000u);
    ASSERT_EQ(hle_call_trace_total(), 1u);
    KernelCallTraceEntry e = newest();
    EXPECT_EQ(e.repeat, 10u);
    EXPECT_EQ(e.vec, 0xB0u);
    EXPECT_EQ(e.fn, 0x0Bu);
    EXPECT_EQ(e.route, HLE_ROUTE_HOST);
    EXPECT_EQ(e.tcb, 0x80006000u);
    EXPECT_EQ(e.a0, 0xF1000000u);
    EXPECT_EQ(e.ra, 0x80010100u);
    EXPECT_GE(e.cycle_last, e.cycle);
    // A different argument starts a new entry; the first repeat folds back
    // into the older one while it is among the newest eight.
    b0(0x0B, 0xF1000001u);
    b0(0x0B, 0xF1000000u);
    ASSERT_EQ(hle_call_trace_total(), 2u);
    ASSERT_EQ(hle_call_trace_get(0, &e), 1);
    EXPECT_EQ(e.repeat, 11u);
    // A0 and C0 calls are recorded and left alone; a PCB outside RAM gives no thread.
    ctx.write32(0xA0000108u, 0x1F800000u);
    ctx.gpr[9] = 0x3F;
    EXPECT_EQ(hle_kernel_call_hook(&ctx, 0xA0), 0);
    e = newest();
    EXPECT_EQ(e.vec, 0xA0u);
    EXPECT_EQ(e.fn, 0x3Fu);
    EXPECT_EQ(e.tcb, 0u);
    EXPECT_EQ(hle_kernel_call_hook(&ctx, 0xC0), 0);
    EXPECT_EQ(newest().vec, 0xC0u);
    EXPECT_EQ(hle_call_trace_get(hle_call_trace_total(), &e), 0);
}

TEST_F(KernelEvents, TheRingKeepsTheNewestEntries) {
    for (uint32_t i = 0; i < HLE_CALL_TRACE_CAPACITY + 10; i++) b0(0x0B, i);
    EXPECT_EQ(hle_call_trace_total(), uint64_t(HLE_CALL_TRACE_CAPACITY) + 10);
    KernelCallTraceEntry e{};
    EXPECT_EQ(hle_call_trace_get(9, &e), 0);
    ASSERT_EQ(hle_call_trace_get(10, &e), 1);
    EXPECT_EQ(e.seq, 10u);
    EXPECT_EQ(e.a0, 10u);
}

TEST_F(KernelEvents, ShellSkipHappensOnceAndNeverAfterTheGameStarted) {
    ctx.gpr[2] = 7;
    EXPECT_EQ(hle_kernel_call_hook(&ctx, kShell + 4), 0);
    ASSERT_EQ(hle_kernel_call_hook(&ctx, kShell), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    const KernelCallTraceEntry e = newest();
    EXPECT_EQ(e.route, HLE_ROUTE_SHELL_SKIP);
    EXPECT_EQ(e.vec, kShell);
    EXPECT_EQ(e.fn, 0u);
    EXPECT_EQ(hle_kernel_call_hook(&ctx, kShell), 0) << "only once";
    // A new configuration allows one more skip, but not once the game runs.
    hle_kernel_hook_configure(1, 1);
    cpu_game_started_set(1);
    EXPECT_EQ(hle_kernel_call_hook(&ctx, kShell), 0);
}

}  // namespace
