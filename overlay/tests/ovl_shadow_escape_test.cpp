// A comparison run of the differential mode left in the middle: an unwind
// to an interrupt delivery point, or the scheduler loop taking control back,
// abandons the run's host frames; what the run changed must be put back.
#include <csetjmp>

#include "core/machine/clock.h"
#include "core/machine/irq.h"
#include "core/machine/mode_words.h"
#include "core/machine/timing_models.h"
#include "overlay/tests/loader_fixture.h"

using namespace ovl_test;

namespace {

// The core's unwind, as the test library's hook performs it from inside the
// native half of a comparison run.
enum class Exit { OuterDelivery, InnerDelivery, SchedulerLoop };

Exit hook_exit;
std::jmp_buf unwind_point;
int gte_begins, gte_ends;
bool window_open;
uint64_t hook_cycle;
bool hook_in_shadow;

void unwind_hook() {
    hook_cycle = cpu_cycles_now();
    hook_in_shadow = ovl_shadow_active();
    switch (hook_exit) {
    case Exit::OuterDelivery:
        ovl_shadow_check_escape(irq_nesting_serial());
        std::longjmp(unwind_point, 1);
    case Exit::InnerDelivery:
        // A handler delivered inside the run unwinds to its own point: the
        // run goes on.
        ovl_shadow_check_escape(irq_nesting_serial() + 1);
        return;
    case Exit::SchedulerLoop:
        ovl_shadow_escape();  // the loop's abandon, then its re-entry
        ovl_scheduler_reentry();
        std::longjmp(unwind_point, 1);
    }
}

int fake_gte_begin() {
    ++gte_begins;
    window_open = true;
    return 1;
}
void fake_gte_end() {
    ++gte_ends;
    window_open = false;
}

class ShadowEscape : public OverlayLoader {
protected:
    void SetUp() override {
        OverlayLoader::SetUp();
        gte_begins = gte_ends = 0;
        window_open = false;
        ovl_gte_shadow_begin = fake_gte_begin;
        ovl_gte_shadow_end = fake_gte_end;
    }
    void TearDown() override {
        ovl_gte_shadow_begin = nullptr;
        ovl_gte_shadow_end = nullptr;
        OverlayLoader::TearDown();
    }
};

TEST_F(ShadowEscape, AnUnwindOutOfTheNativeHalfPutsTheMachineBack) {
    struct Case {
        const char *name;
        Exit exit;
        bool escapes;
    } cases[] = {
        {"unwind to a delivery point older than the run", Exit::OuterDelivery, true},
        {"the scheduler loop regains control", Exit::SchedulerLoop, true},
        {"unwind to a delivery point inside the run", Exit::InnerDelivery, false},
    };
    int run = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ovl_loader_reset();
        ovl_exec_reset();
        // A file of its own each time: a loaded library stays mapped.
        char name[32];
        std::snprintf(name, sizeof name, "800E1000_%08X", ++run);
        std::string path = install(QV_OVL_TESTLIB, name, manifest());
        TestLib lib(path.c_str());
        configure();
        ovl_diff_mode_set(1);
        lib.sym<void (*)(uint32_t)>("testlib_set_delta")(1);
        lib.sym<void (*)(uint32_t)>("testlib_set_cycles")(kGuestCycles);
        lib.sym<void (*)(void (*)())>("testlib_set_hook")(unwind_hook);
        cpu_icache_reset();
        settle_scoreboard(ctx);
        hook_exit = k.exit;
        hook_in_shadow = false;
        gte_begins = gte_ends = 0;
        ctx.gpr[31] = kRa;
        ctx.gpr[4] = 5;
        cpu_exec_phase = 1;
        cpu_dispatch_pc = 0x80001000u;
        interp_unwind_pending = 0;
        const uint64_t before = cpu_cycles_now();

        int result = -1;
        if (setjmp(unwind_point) == 0) result = ovl_call_native(&ctx, 0x800E1000u);
        lib.sym<void (*)(void (*)())>("testlib_set_hook")(nullptr);
        lib.sym<void (*)(uint32_t)>("testlib_set_cycles")(0);

        EXPECT_TRUE(hook_in_shadow) << "the hook ran inside the native half";
        const OvlExecStats st = ovl_exec_stats();
        EXPECT_EQ(st.shadow_calls, 1u);
        // The interpreter's half ran for real: the machine holds its result.
        EXPECT_EQ(ctx.gpr[2], 6u);
        // Whatever way the run ended, nothing of it stays switched.
        EXPECT_FALSE(ovl_shadow_active());
        EXPECT_EQ(ovl_native_exec_on(), 1);
        EXPECT_EQ(cpu_exec_phase, 1u);
        EXPECT_EQ(cpu_dispatch_pc, 0x80001000u);
        EXPECT_EQ(interp_unwind_pending, 0);
        EXPECT_FALSE(cpu_shadow_cycles_active);
        EXPECT_EQ(lockstep_replay, 0u);
        EXPECT_EQ(lockstep_mode, 0u);
        EXPECT_EQ(gte_begins, 1);
        EXPECT_EQ(gte_ends, 1);
        EXPECT_FALSE(window_open);
        // The clock is the real one again, not the run's rewound copy.
        EXPECT_GE(cpu_cycles_now(), before);
        EXPECT_EQ(hook_cycle, before) << "the native half ran on the rewound clock";
        ovl_diff_mode_set(0);
        ctx.gpr[31] = kRa;
        if (k.escapes) {
            EXPECT_EQ(result, -1) << "the call never returned";
            EXPECT_EQ(st.escapes, 1u);
            EXPECT_EQ(st.escapes_native, 1u);
            EXPECT_EQ(ovl_divergence_count(), 0);
            // The candidate cut short is never called natively again.
            EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(st.escapes, 0u);
            EXPECT_EQ(ovl_divergence_count(), 0) << "a pass";
            EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
        }
    }
}

TEST_F(ShadowEscape, EscapeOutsideARunChangesNothing) {
    configure();
    ovl_native_exec_set(0);
    cpu_exec_phase = 3;
    ovl_shadow_escape();
    ovl_shadow_check_escape(0);
    EXPECT_EQ(ovl_exec_stats().escapes, 0u);
    EXPECT_EQ(ovl_native_exec_on(), 0);
    EXPECT_EQ(cpu_exec_phase, 3u);
    EXPECT_EQ(gte_ends, 0);
    ovl_native_exec_set(1);
    cpu_exec_phase = 0;
}

}  // namespace
