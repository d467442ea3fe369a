// Guarded executable patches: written at the first entry of the trigger
// address only when every guarded byte matches, rejected whole otherwise,
// and checked and written again after a state load.
#include <gtest/gtest.h>

#include <cstring>

#include "core/machine/bus.h"
#include "modpkg/plugins.h"
#include "modrt/context.h"
#include "modrt/runtime.h"

namespace {

// Applies guarded patches to the emulated RAM and checks which bytes end up there. The fixture
// writes the committed plan into mod_state() by hand, so no mods folder or resolve is involved.
// mod_plan_apply acts at the trigger address and moves patch_state from pending to applied or
// rejected; mod_plan_reapply reads that state after a load to decide whether to write again, test
// the guard or do nothing.
constexpr uint32_t kEntry = 0x80010000;

// Builds a patch whose expected and replacement bytes both start at address. A sparse patch passes
// an empty replacement and fills fields instead.
ModPatch dense(uint32_t address, PkgBytes expected, PkgBytes replacement) {
    ModPatch p;
    p.address = address;
    p.expected = std::move(expected);
    p.replacement = std::move(replacement);
    p.package_id = "t";
    p.feature_id = "f";
    return p;
}

class ModPatches : public ::testing::Test {
protected:
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        mod_state_reset();
        ModRuntime &rt = mod_state();
        rt.mods_loaded = 1;
        // The trigger is kept without its segment bits: 0x80010000 becomes 0x00010000, as does
        // 0xA0010000, so one comparison serves each address form.
        rt.trigger_pc = kEntry & 0x1FFFFFFF;
        rt.committed_plan.resolved = true;
        rt.committed_plan.identity = "planid";
        rt.plan_committed = 1;
        put(0x80020000, {1, 2, 3, 4});
        put(0x80020010, {9, 9});
    }
    void TearDown() override { mod_state_reset(); }
    // The mask keeps the low 21 bits, so 0x80020000 lands at RAM offset 0x20000. The copy has no
    // bounds check; the bytes must fit before the end of RAM.
    static void put(uint32_t a, PkgBytes b) { std::memcpy(mem_ram + (a & 0x1FFFFF), b.data(), b.size()); }
    static PkgBytes at(uint32_t a, size_t n) { return PkgBytes(mem_ram + (a & 0x1FFFFF), mem_ram + (a & 0x1FFFFF) + n); }
};

TEST_F(ModPatches, WritesAtTheTriggerThroughEveryAddressForm) {
    for (uint32_t entry : {0x80010000u, 0xA0010000u, 0x00010000u}) {
        // Called again by hand so that each address form starts with a pending plan and the bytes
        // 1 2 3 4.
        SetUp();
        mod_state().committed_plan.patches = {dense(0x80020000, {1, 2, 3, 4}, {5, 6, 7, 8})};
        mod_plan_apply(0x80010004);  // not the trigger
        EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 2, 3, 4}));
        EXPECT_EQ(mod_state().patch_state, MOD_PATCHES_PENDING);
        testing::internal::CaptureStdout();
        mod_plan_apply(entry);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: applied mod plan planid\n");
        EXPECT_EQ(at(0x80020000, 4), (PkgBytes{5, 6, 7, 8})) << std::hex << entry;
        EXPECT_EQ(mod_state().patch_state, MOD_PATCHES_APPLIED);
        // Once applied, later entries write nothing again.
        put(0x80020000, {1, 2, 3, 4});
        // The expected bytes are back, so the guard would pass; it is the applied state that stops
        // a second write.
        mod_plan_apply(entry);
        EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 2, 3, 4}));
    }
}

TEST_F(ModPatches, OneMismatchRejectsTheWholePlanAndNamesTheAddress) {
    mod_state().committed_plan.patches = {dense(0x80020000, {1, 2, 3, 4}, {5, 6, 7, 8}),
                                          dense(0x80020010, {9, 7}, {0, 0})};
    testing::internal::CaptureStderr();
    // Memory holds 9, 9 at 0x80020010 and the patch expects 9, 7, so the first byte that differs
    // is at 0x80020011, the address in the message.
    mod_plan_apply(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quorvanix: mod plan planid rejected at 0x80020011 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 2, 3, 4})) << "nothing is written, not even the matching patch";
    EXPECT_EQ(mod_state().patch_state, MOD_PATCHES_REJECTED);
    // A rejected plan stays out across loads.
    mod_plan_reapply();
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 2, 3, 4}));
}

TEST_F(ModPatches, SparseFieldsWriteOnlyTheirBytes) {
    ModPatch p = dense(0x80020000, {1, 2, 3, 4}, {});
    // Each field is an offset from the patch address and its bytes: 0x22 goes to 0x80020001 and
    // 0x44 to 0x80020003. The guard still covers the four expected bytes.
    p.fields = {{1, {0x22}}, {3, {0x44}}};
    mod_state().committed_plan.patches = {p};
    mod_plan_apply(kEntry);
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 0x22, 3, 0x44}));
}

TEST_F(ModPatches, EmptyPlanAppliesSilently) {
    testing::internal::CaptureStdout();
    mod_plan_apply(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // With nothing to write the plan still counts as applied, so the state does not stay pending.
    EXPECT_EQ(mod_state().patch_state, MOD_PATCHES_APPLIED);
}

TEST_F(ModPatches, WithoutLoadedModsNothingHappens) {
    mod_state().mods_loaded = 0;
    mod_state().committed_plan.patches = {dense(0x80020000, {1, 2, 3, 4}, {5, 6, 7, 8})};
    mod_plan_apply(kEntry);
    mod_plan_reapply();
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 2, 3, 4}));
}

TEST_F(ModPatches, ReapplyAfterLoad) {
    mod_state().committed_plan.patches = {dense(0x80020000, {1, 2, 3, 4}, {5, 6, 7, 8}),
                                          dense(0x80020002, {3, 4}, {0xA, 0xB})};
    // The patches overlap at 0x80020002. The second expects 3, 4, the bytes from before the first
    // patch, so guards are checked before any write. Writing in order gives 5 6 7 8, then 5 6 0xA
    // 0xB.
    mod_plan_apply(kEntry);
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{5, 6, 0xA, 0xB}));
    // A state saved before the patches: written again after the load.
    put(0x80020000, {1, 2, 3, 4});
    testing::internal::CaptureStdout();
    mod_plan_reapply();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "quorvanix: reapplied mod plan planid after savestate restore\n");
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{5, 6, 0xA, 0xB}));

    // Still pending in a new session: the restore guard takes the expected
    // bytes or the plan's own (the later patch's byte where two overlap).
    struct Case {
        PkgBytes memory;
        bool passes;
    } cases[] = {
        {{1, 2, 3, 4}, true},
        {{5, 6, 0xA, 0xB}, true},
        {{5, 2, 0xA, 4}, true},
        {{5, 6, 7, 8}, false},  // 7 at 0x80020002: neither expected nor the later patch's byte
        {{0, 2, 3, 4}, false},
    };
    for (const Case &c : cases) {
        // Set back by hand to stand for a session that loads a state before it reaches the
        // trigger.
        mod_state().patch_state = MOD_PATCHES_PENDING;
        put(0x80020000, c.memory);
        testing::internal::CaptureStderr();
        // The guard works byte by byte, so 5 2 0xA 4, a mix of patched and expected bytes, passes,
        // while a first byte of 0 is neither 1 nor 5 and fails.
        mod_plan_reapply();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(at(0x80020000, 4), c.passes ? PkgBytes({5, 6, 0xA, 0xB}) : c.memory);
        // A failed restore leaves the plan pending, where a failed apply at the trigger marks it
        // rejected.
        EXPECT_EQ(mod_state().patch_state, c.passes ? MOD_PATCHES_APPLIED : MOD_PATCHES_PENDING);
        EXPECT_EQ(err.find("rejected after savestate restore") != std::string::npos, !c.passes) << err;
    }
    // Own-view sessions leave memory alone.
    mod_state().own_view = 1;
    put(0x80020000, {1, 2, 3, 4});
    // The last case left the plan pending and these bytes would pass the guard, so own_view is
    // what holds the write back.
    mod_plan_reapply();
    EXPECT_EQ(at(0x80020000, 4), (PkgBytes{1, 2, 3, 4}));
}

TEST_F(ModPatches, PluginRestoreRunsAsThatPlugin) {
    // Each plugin's restore sees itself as the running plugin; outside the
    // restores no plugin is current.
    std::vector<std::pair<std::string, const PlanPlugin *>> seen;
    for (const char *id : {"test.restore-a", "test.restore-b"})
        pkg_plugin_registry()[id].restore = [&seen, id] { seen.emplace_back(id, mod_current_plugin()); };
    ContentPlan &plan = mod_state().committed_plan;
    // Sized before the restores run, because they record pointers to the elements and a later
    // resize could move them.
    plan.plugins.resize(2);
    plan.plugins[0].plugin_id = "test.restore-a";
    plan.plugins[0].package_id = "pa";
    plan.plugins[1].plugin_id = "test.restore-b";
    plan.plugins[1].package_id = "pb";
    // The plan has no patches; the restores run for an applied plan all the same.
    mod_state().patch_state = MOD_PATCHES_APPLIED;
    mod_plan_reapply();
    // Erased before the first ASSERT, which would return early and leave callbacks that refer to a
    // dead local.
    for (const char *id : {"test.restore-a", "test.restore-b"}) pkg_plugin_registry().erase(id);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, "test.restore-a");
    EXPECT_EQ(seen[0].second, &plan.plugins[0]);
    EXPECT_EQ(seen[1].first, "test.restore-b");
    EXPECT_EQ(seen[1].second, &plan.plugins[1]);
    EXPECT_EQ(mod_current_plugin(), nullptr);
}

}  // namespace
