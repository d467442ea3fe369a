// Function-entry hook (trace arming, freeze, game start) and guest function
// overrides with their guards.
#include <cstdlib>

#include "core/bios/bios_backend.h"
#include "core/exec/dispatch.h"
#include "core/exec/func_hooks.h"
#include "core/tests/exec_fixture.h"

using namespace asm_;

// Cleans up the two things these tests change that the base fixture does not visibly undo: an
// environment variable, which belongs to the whole process, and the mod override flag. The base
// runs last and restores the service table, so the flag is already down when a mod callback set by
// a test is replaced.
class FuncHooksTest : public ExecTest {
protected:
    void TearDown() override {
        unsetenv("QV_TEST_FNTRACE");
        mod_override_flag = 0;
        ExecTest::TearDown();
    }
};

TEST_F(FuncHooksTest, ArmFromEnvironmentTokens) {
    // Comma, space and semicolon all separate tokens, hex and decimal both parse, and a word that
    // is no number arms nothing: three tokens give two entries.
    setenv("QV_TEST_FNTRACE", "0x8001A954, junk;42", 1);
    cpu_fntrace_arm_from_env("QV_TEST_FNTRACE");
    ASSERT_EQ(cpu_fntrace_armed_count(), 2u);
    EXPECT_EQ(cpu_fntrace_armed_get(0), 0x8001A954u);
    EXPECT_EQ(cpu_fntrace_armed_get(1), 42u);
    EXPECT_EQ(cpu_fntrace_trace_all(), 0);
    setenv("QV_TEST_FNTRACE", "0x8001A954 all", 1);
    cpu_fntrace_arm_from_env("QV_TEST_FNTRACE");
    EXPECT_EQ(cpu_fntrace_trace_all(), 1);
    // Address 0 acts as a command here: it empties the armed list and also switches off trace-all.
    cpu_fntrace_arm(0);
    EXPECT_EQ(cpu_fntrace_armed_count(), 0u);
    EXPECT_EQ(cpu_fntrace_trace_all(), 0);
}

TEST_F(FuncHooksTest, ArmedEntriesAreTracedUntilALowAddressFreezesTheTrace) {
    cpu_fntrace_arm(0x80020000);
    // Register 4 is the first argument register; the trace record must carry its value at entry as
    // a0.
    ctx.gpr[4] = 0xA0;
    cpu_fntrace_hook(&ctx, 0x80020000);
    cpu_fntrace_hook(&ctx, 0x80030000);  // not armed
    ASSERT_EQ(cpu_fntrace_seq(), 1u);
    EXPECT_EQ(cpu_fntrace_at(0)->pc, 0x80020000u);
    EXPECT_EQ(cpu_fntrace_at(0)->a0, 0xA0u);
    cpu_fntrace_hook(&ctx, 0x40);
    EXPECT_EQ(cpu_fntrace_frozen(), 0) << "0x40 does not freeze";
    cpu_fntrace_hook(&ctx, 0x20);
    EXPECT_EQ(cpu_fntrace_frozen(), 1);
    cpu_fntrace_hook(&ctx, 0x80020000);
    EXPECT_EQ(cpu_fntrace_seq(), 1u) << "nothing recorded once frozen";
}

TEST_F(FuncHooksTest, GameStartsAtItsEntryAndClearsLowRam) {
    cpu_game_entry_set(0x80010000);
    // A marker word in low RAM, so that the clearing at game start can be seen.
    mem_raw_write32(0x80000004, 0x1234);
    cpu_fntrace_hook(&ctx, 0x80020000);
    EXPECT_EQ(cpu_game_started(), 0);
    cpu_fntrace_hook(&ctx, 0x00010000);  // any segment
    EXPECT_EQ(cpu_game_started(), 1);
    EXPECT_EQ(mem_raw_read32(0x80000004), 0u);
}

namespace {
int calls;
// Leaves 0x99 in register 2 where the guest code at the overridden address would leave 5, so the
// register as well as the counter tells which of the two ran.
int override_fn(CpuContext *c) {
    calls++;
    c->gpr[2] = 0x99;
    return 1;
}
}  // namespace

TEST_F(FuncHooksTest, OverrideRunsOnlyWhileItsGuardWordsMatch) {
    const uint32_t f = 0x80020000;
    put(f, {ADDIU(2, 0, 5), JR(31), NOP});
    const uint32_t guards[2] = {ADDIU(2, 0, 5), JR(31)};
    ASSERT_EQ(cpu_func_override_add("f", f, override_fn, guards, 2, 0, 10), 0);
    cpu_func_override_arm();
    calls = 0;
    ctx.gpr[31] = 0;
    uint64_t t = cpu_cycles_now();
    cpu_dispatch(&ctx, f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ctx.gpr[2], 0x99u);
    EXPECT_GE(cpu_cycles_now() - t, 10u) << "its cycles are charged";
    // The guest patches the second word: the guest's own function runs.
    mem_raw_write32(f + 4, R(31, 0, 0, 0, 8) | (1u << 11));  // JR with a non-zero rd field: a different word
    // One differing guard is enough: the first word still matches, the second is now 0x03E00808
    // instead of 0x03E00008. The count of calls stays at 1 and the entry records one miss; the
    // earlier matching dispatch added none.
    cpu_dispatch(&ctx, f);
    EXPECT_EQ(calls, 1);
    uint64_t misses = 0;
    ASSERT_EQ(cpu_func_override_info(0, nullptr, 0, nullptr, nullptr, &misses, nullptr, nullptr), 1);
    EXPECT_EQ(misses, 1u);
}

TEST_F(FuncHooksTest, OverrideTableRules) {
    EXPECT_EQ(cpu_func_override_add("a", 0x80020000, override_fn, nullptr, 0, 1, -1), 0);
    // Entries are compared without their segment bits: 0xA0020000 and 0x80020000 both reduce to
    // 0x00020000. Result 3 means a duplicate, 2 a bad argument, 1 a full table.
    EXPECT_EQ(cpu_func_override_add("b", 0xA0020000, override_fn, nullptr, 0, 1, -1), 3) << "same physical address";
    EXPECT_EQ(cpu_func_override_add("c", 0x80000000, override_fn, nullptr, 0, 1, -1), 2) << "address 0";
    EXPECT_EQ(cpu_func_override_add("d", 0x80020010, nullptr, nullptr, 0, 1, -1), 2);
    EXPECT_EQ(cpu_func_override_add("e", 0x80020010, override_fn, nullptr, 1, 1, -1), 2) << "guards missing";
    // The last argument is the cycle charge; -1 is accepted above, -2 is not.
    EXPECT_EQ(cpu_func_override_add("f", 0x80020010, override_fn, nullptr, 0, 1, -2), 2);
    // With "a" these 127 entries make 128, which also shows that the refused ones took no slot.
    // The last address is 0x800301FC, so the next add at 0x80040000 fails for lack of room and not
    // as a duplicate. The repeated name "x" does no harm.
    for (uint32_t i = 1; i < 128; i++)
        ASSERT_EQ(cpu_func_override_add("x", 0x80030000 + 4 * i, override_fn, nullptr, 0, 1, -1), 0);
    EXPECT_EQ(cpu_func_override_add("full", 0x80040000, override_fn, nullptr, 0, 1, -1), 1);
    cpu_func_override_arm();
    EXPECT_NE(dispatch_override_cb, nullptr);
    EXPECT_EQ(cpu_func_override_compact(), 128);
    EXPECT_EQ(cpu_func_override_count(), 0);
    EXPECT_EQ(dispatch_override_cb, nullptr) << "an empty table removes the dispatcher's slot";
}

namespace {
uint32_t mod_claims = 0;
// Returns 0 to decline an address, compared without segment bits. When it claims one it stands in
// for the whole guest function, so it sets pc to the return address itself.
int mod_entry_claims_only_its_own(CpuContext *c, uint32_t pc) {
    if ((pc & 0x1FFFFFFF) != (mod_claims & 0x1FFFFFFF)) return 0;
    c->gpr[3] = 0x77;
    c->pc = c->gpr[31];
    return 1;
}
}  // namespace

TEST_F(FuncHooksTest, AModEntryOverrideLeavesOtherAddressesToTheFunctionOverrides) {
    const uint32_t f = 0x80020000, g = 0x80021000;
    put(f, {ADDIU(2, 0, 5), JR(31), NOP});
    put(g, {ADDIU(3, 0, 6), JR(31), NOP});
    ASSERT_EQ(cpu_func_override_add("f", f, override_fn, nullptr, 0, 0, -1), 0);
    cpu_func_override_arm();
    core_services.mod_override_entry = mod_entry_claims_only_its_own;
    mod_override_flag = 1;
    // Only g is claimed, and g has no function override; f has one and must get past the mod
    // callback to reach it. The guest code at g would leave 6 in register 3, not 0x77.
    mod_claims = g;
    calls = 0;
    ctx.gpr[31] = 0;
    cpu_dispatch(&ctx, f);
    EXPECT_EQ(calls, 1) << "the function override still runs while a mod override is armed";
    EXPECT_EQ(ctx.gpr[2], 0x99u);
    cpu_dispatch(&ctx, g);
    EXPECT_EQ(ctx.gpr[3], 0x77u) << "the mod's own address is the mod's";
}

TEST_F(FuncHooksTest, ResetForgetsEverythingTheHookAndTheOverridesKept) {
    // Fill every record the hook keeps: entries, a stack change, an armed
    // trace with one record, a frozen trace, a game entry and an override.
    cpu_fntrace_arm(0x80020000);
    cpu_fntrace_arm(0xFFFFFFFFu);
    cpu_game_entry_set(0x80010000);
    ctx.gpr[29] = 0x801FFF00;
    cpu_fntrace_hook(&ctx, 0x80020000);
    // The second entry at a different stack pointer makes the one recorded stack change. The
    // freezing call at 0x20 has to come last, since nothing is traced after it, yet it still
    // counts as the third recent entry.
    ctx.gpr[29] = 0x800F0000;
    cpu_fntrace_hook(&ctx, 0x80020000);
    cpu_fntrace_hook(&ctx, 0x20);
    ASSERT_EQ(cpu_func_override_add("f", 0x80040000, override_fn, nullptr, 0, 0, -1), 0);
    ASSERT_GT(cpu_fntrace_seq(), 0u);
    ASSERT_EQ(cpu_stack_ring_total(), 1u);
    ASSERT_EQ(cpu_recent_entry_total(), 3u);
    ASSERT_EQ(cpu_fntrace_frozen(), 1);

    func_hooks_reset();
    EXPECT_EQ(cpu_recent_entry_total(), 0u);
    EXPECT_FALSE(cpu_recent_entry_get(0, nullptr));
    EXPECT_EQ(cpu_stack_ring_total(), 0u);
    EXPECT_FALSE(cpu_stack_ring_get(0, nullptr));
    EXPECT_EQ(cpu_fntrace_armed_count(), 0u);
    EXPECT_EQ(cpu_fntrace_trace_all(), 0);
    EXPECT_EQ(cpu_fntrace_seq(), 0u);
    EXPECT_EQ(cpu_fntrace_at(0), nullptr);
    EXPECT_EQ(cpu_fntrace_frozen(), 0);
    EXPECT_EQ(cpu_func_override_count(), 0);
    EXPECT_EQ(cpu_func_override_active(), 0);

    // The first stack seen after a reset is only remembered, not a change;
    // the game entry is forgotten, so reaching it starts nothing.
    cpu_game_started_set(0);
    // Differs from the 0x800F0000 seen last before the reset, so a remembered stack pointer that
    // survived would show up as a change.
    ctx.gpr[29] = 0x801FFF00;
    cpu_fntrace_hook(&ctx, 0x80010000);
    EXPECT_EQ(cpu_stack_ring_total(), 0u);
    EXPECT_EQ(cpu_game_started(), 0);
    // The same address as before the reset: a leftover entry would make this a duplicate and
    // return 3.
    ASSERT_EQ(cpu_func_override_add("f", 0x80040000, override_fn, nullptr, 0, 0, -1), 0) << "the table is empty again";
}
