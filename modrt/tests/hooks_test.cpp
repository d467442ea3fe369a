// The session's hook tables: arming from the plan's plugins, lookups in
// every address form, PC hooks and their return, entry overrides, memory
// hooks and store rewrites (also through the interpreter) with the compiled
// code they hold off the native path while armed, per-address
// host callbacks, the override requests and their arming error, the
// own-view observer pass with side-effect-free reads, game filters and
// their switch, the SPU block hook and the per-frame plugin work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/machine/bus.h"
#include "core/machine/irq.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/exec/hook_hold.h"
#include "core/exec/interp.h"
#include "core/machine/services.h"
#include "gte/engine/gte_events.h"
#include "media/spu/spu.h"
#include "modpkg/plugins.h"
#include "modrt/context.h"
#include "modrt/counters.h"
#include "modrt/hooks.h"
#include "modrt/runtime.h"

namespace {

// Hook callbacks are plain function pointers and cannot capture a test's locals, so they log here.
// The log keeps call order, which lets one comparison check both who ran and when.
std::vector<std::string> calls;
const PlanPlugin *seen_plugin = nullptr;
// Starts at -1 so that a callback that never ran differs from one that read 0. hit_a stores the
// callback count here, observe stores the observing flag.
int seen_active = -1;

// Reads mem_ram directly, past the bus. The mask keeps the low 21 bits, so 0x80100000, 0xA0100000
// and 0x00100000 all give offset 0x100000.
uint32_t ram_word(uint32_t a) {
    uint32_t w;
    std::memcpy(&w, mem_ram + (a & 0x1FFFFF), 4);
    return w;
}
void set_ram_word(uint32_t a, uint32_t w) { std::memcpy(mem_ram + (a & 0x1FFFFF), &w, 4); }

class ModHooks : public ::testing::Test {
protected:
    CpuContext ctx{};
    // The service defaults go in before the runtime's own services, since the reverse order would
    // wipe the runtime's entries. The three plan flags describe a session with mods that is ready
    // to arm; a test still has to fill the plan and call mod_session_arm itself.
    void SetUp() override {
        mem_reset_with_rom(nullptr, 0);
        core_services_reset_defaults();
        cpu_context_reset(&ctx);
        func_hooks_reset();
        mod_state_reset();
        mod_counters_forget();
        calls.clear();
        seen_plugin = nullptr;
        seen_active = -1;
        ModRuntime &rt = mod_state();
        rt.mods_loaded = 1;
        rt.plan_committed = 1;
        rt.committed_plan.resolved = true;
        modrt_install_services();
    }
    // The plugin registry, the environment and the core's tables outlive a test, so what a test
    // put there is taken out here. A new plugin id used in a test must join the erase list, or its
    // hooks stay registered for later tests.
    void TearDown() override {
        cpu_hook_hold_reset();
        for (const char *id : {"t.a", "t.b", "t.view"}) pkg_plugin_registry().erase(id);
        // The variable goes before the reread, so that the reread finds it unset and the switch
        // does not stay on for the next test.
        unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        mod_game_filters_reread();
        mod_state_reset();
        mod_counters_forget();
        func_hooks_reset();
        core_services_reset_defaults();
        // The runtime's services also made it the geometry paths' counter.
        gte_set_event_counter(nullptr);
        // The context dies with the test: so do the pointers into it.
        cpu_set_sr_pointer(nullptr);
        irq_set_cause_target(nullptr);
    }
    // A plan of the given plugins (package "p", feature = plugin id).
    void plan(std::initializer_list<const char *> ids, bool host_output = false) {
        ModRuntime &rt = mod_state();
        rt.committed_plan.plugins.clear();
        for (const char *id : ids) {
            PlanPlugin p;
            p.plugin_id = id;
            p.package_id = "p";
            p.feature_id = id;
            p.host_output = host_output;
            rt.committed_plan.plugins.push_back(p);
        }
    }
    // Creates the registry entry on first use and returns the same one later, so a test can fill
    // several hook tables of one plugin in separate calls. Fill them before arming.
    ModPlugin &plugin(const char *id) {
        ModPlugin &p = pkg_plugin_registry()[id];
        p.present = true;
        return p;
    }
};

// Logs the pc in decimal exactly as it was handed over, which shows that the lookup does not
// normalise the address it passes on. The plugin and the count are read here because they are set
// only while the callback runs.
void hit_a(CpuContext *, uint32_t pc) {
    calls.push_back("a@" + std::to_string(pc));
    seen_plugin = mod_current_plugin();
    seen_active = mod_callback_active();
}
void hit_b(CpuContext *, uint32_t) { calls.push_back("b"); }
// Asks for the return from inside the callback, the alternative to giving the hook a should_return
// function such as yes.
void hit_return(CpuContext *, uint32_t) {
    calls.push_back("ret");
    mod_request_return();
}
int yes(CpuContext *, uint32_t) { return 1; }

TEST_F(ModHooks, PcHooksAreFoundInEveryAddressFormAndRunInTableOrder) {
    // One hook is keyed in KSEG0 and the other in KUSEG, but both mean physical 0x12340. A lookup
    // by any of the three forms must therefore find the two of them, in table order.
    plugin("t.a").pc_hooks = {{0x80012340, hit_a, nullptr}, {0x00012340, hit_b, nullptr}};
    plan({"t.a"});
    EXPECT_EQ(mod_hook_flag, 0u);
    mod_session_arm();
    ASSERT_EQ(mod_arm_error(), nullptr);
    EXPECT_EQ(mod_pc_hook_count, 2u);
    EXPECT_EQ(mod_hook_flag, 1u) << "the core is told hooks exist";
    for (uint32_t pc : {0x00012340u, 0x80012340u, 0xA0012340u}) {
        calls.clear();
        // A marker value: a hook that forced a return would replace it with ra.
        ctx.pc = 0x1234;
        EXPECT_EQ(mod_hook_at_pc(&ctx, pc), 0);
        EXPECT_EQ(calls, (std::vector<std::string>{"a@" + std::to_string(pc), "b"})) << std::hex << pc;
        EXPECT_EQ(ctx.pc, 0x1234u) << "no hook asked for a return";
        EXPECT_EQ(mod_pc_has_hook(pc), 1);
        EXPECT_EQ(mod_has_hook_at_pc(pc), 1);
    }
    EXPECT_EQ(seen_plugin, &mod_state().committed_plan.plugins[0]) << "the hook runs as its plugin";
    EXPECT_EQ(seen_active, 1) << "a PC hook is counted";
    EXPECT_EQ(mod_current_plugin(), nullptr);
    EXPECT_EQ(mod_callback_active(), 0);
    calls.clear();
    // The next instruction, four bytes on, has no hook, so a match must be exact and not by range.
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012344), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(mod_pc_has_hook(0x80012344), 0);
    // Through the core's service entry, as the interpreter calls it.
    EXPECT_EQ(core_services.mod_hook_at_pc(&ctx, 0x80012340), 0);
    // The log was emptied before the miss at 0x80012344, so these two calls come from the service
    // entry alone.
    EXPECT_EQ(calls.size(), 2u);
    // The plugin still has its hooks in the registry; the reset empties the armed tables, and the
    // lookup below finds nothing until another arm.
    mod_hooks_reset();
    EXPECT_EQ(mod_hook_flag, 0u);
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012340), 0);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ModHooks, TheFirstHookThatReturnsEndsTheWalkAndReturnsTheFunction) {
    // Two hooks share 0x80012340 to show that the walk stops at the first one asking for a return.
    // The third has a callback that asks for nothing and leaves the decision to its should_return.
    plugin("t.a").pc_hooks = {{0x80012340, hit_return, nullptr}, {0x80012340, hit_b, nullptr},
                              {0x80012350, hit_b, yes}};
    plan({"t.a"});
    mod_session_arm();
    // Register 31 is ra. Returning the function means setting pc to ra, so the game continues at
    // its caller.
    ctx.gpr[31] = 0x80019000;
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012340), 1);
    EXPECT_EQ(ctx.pc, 0x80019000u);
    EXPECT_EQ(calls, std::vector<std::string>{"ret"});
    // Clears the pc left by the first return, so the next check cannot pass on the old value.
    ctx.pc = 0;
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012350), 1) << "should_return decides too";
    EXPECT_EQ(ctx.pc, 0x80019000u);
    // Without a context there is no ra to return to, and the answer is 0 even though the address
    // has a hook that would return.
    EXPECT_EQ(mod_hook_at_pc(nullptr, 0x80012350), 0);
}

// Puts the pc it was given into v0, so the test can see that the caller's address form reaches the
// callback unchanged.
void override_cb(CpuContext *cpu, uint32_t pc, const PlanPlugin *entry) {
    calls.push_back("override " + entry->plugin_id);
    cpu->gpr[2] = pc;
}

TEST_F(ModHooks, AnEntryOverrideRunsInsteadOfTheFunctionButNeverAboveKseg1) {
    plugin("t.a").entry_hooks = {{0x80013000, override_cb, nullptr}};
    plan({"t.a"});
    mod_session_arm();
    EXPECT_EQ(mod_override_flag, 1u);
    ctx.gpr[31] = 0x80018888;
    // The hook is keyed at 0x80013000 and found through its KSEG1 form. The answer 1 says the
    // function was replaced, and pc already holds ra.
    EXPECT_EQ(mod_override_entry(&ctx, 0xA0013000), 1);
    EXPECT_EQ(ctx.pc, 0x80018888u);
    EXPECT_EQ(ctx.gpr[2], 0xA0013000u);
    EXPECT_EQ(calls, std::vector<std::string>{"override t.a"});
    // The low bits equal those of the hooked address, so masking alone would match; the upper
    // range has to be ruled out before the lookup.
    EXPECT_EQ(mod_override_entry(&ctx, 0xC0013000), 0) << "0xC0000000 and above never reach the table";
    EXPECT_EQ(mod_override_entry(&ctx, 0x80013004), 0);
    EXPECT_EQ(calls.size(), 1u);
    // The native overlay cache asks whether anything is registered at a pc.
    EXPECT_EQ(mod_has_hook_at_pc(0x00013000), 1);
    EXPECT_EQ(core_services.mod_has_hook_at_pc(0xA0013000), 1);
    EXPECT_EQ(mod_has_hook_at_pc(0x80013004), 0);
}

// Changes two registers on purpose: register 0, which must read as zero on this CPU, and v1, whose
// new value the interpreter test later finds in memory.
void execute_cb(CpuContext *cpu, uint32_t, const PlanPlugin *) {
    calls.push_back("exec");
    cpu->gpr[0] = 7;  // forced back to 0 afterwards
    cpu->gpr[3] = 0x55;
}
// Moves a store 0x100 bytes on (same alignment) or, at the second site,
// by one byte (another alignment).
uint32_t rewrite_cb(CpuContext *, uint32_t pc, uint32_t, uint32_t address, uint64_t, const PlanPlugin *,
                    CpuContext *) {
    calls.push_back("rewrite");
    // The site's low byte picks the case. For 0x80014010 an address of 0x80100000 becomes
    // 0x80100100, still word aligned; for 0x80014020 it becomes 0x80100001, which a word store
    // cannot take.
    return (pc & 0xFF) == 0x10 ? address + 0x100 : address + 1;
}

TEST_F(ModHooks, MemoryHooksRunOnlyWhileTheirInstructionIsStillInMemory) {
    constexpr uint32_t kSw = 0xAC430000;  // sw v1, 0(v0)
    constexpr uint32_t kLw = 0x8C430000;  // lw v1, 0(v0)
    set_ram_word(0x80014000, kSw);
    set_ram_word(0x80014010, kSw);
    set_ram_word(0x80014020, kSw);
    set_ram_word(0x80014030, kLw);
    // Each hook names an address and the instruction word expected there. The first has just an
    // execute callback, the others just a rewrite, and the last is attached to a load.
    plugin("t.a").memory_hooks = {{0x80014000, kSw, execute_cb, nullptr},
                                  {0x80014010, kSw, nullptr, rewrite_cb},
                                  {0x80014020, kSw, nullptr, rewrite_cb},
                                  {0x80014030, kLw, nullptr, rewrite_cb}};
    plan({"t.a"});
    mod_session_arm();
    EXPECT_EQ(mod_memory_hooks_active, 1u);
    mod_insn_hook(&ctx, 0x80014000, kSw);
    EXPECT_EQ(calls, std::vector<std::string>{"exec"});
    EXPECT_EQ(ctx.gpr[0], 0u);
    EXPECT_EQ(ctx.gpr[3], 0x55u);
    // RAM still holds the store here, but the word passed in is a load, so the hook does not
    // match.
    mod_insn_hook(&ctx, 0x80014000, kLw);
    EXPECT_EQ(calls.size(), 1u) << "another instruction word";
    // Now the reverse: the word passed in is right but RAM no longer holds it. Code loaded over
    // the old address must not trigger a hook written for its predecessor.
    set_ram_word(0x80014000, kLw);
    mod_insn_hook(&ctx, 0x80014000, kSw);
    EXPECT_EQ(calls.size(), 1u) << "the code was overwritten";

    calls.clear();
    EXPECT_EQ(mod_store_address_hook(&ctx, 0x80014010, kSw, 0x80100000), 0x80100100u);
    EXPECT_EQ(mod_store_address_hook(&ctx, 0x80014010, kLw, 0x80100000), 0x80100000u) << "loads never move";
    // The rewrite answers 0x80100001. Its alignment differs from that of 0x80100000, so the
    // original address is kept and the refusal is counted.
    EXPECT_EQ(mod_store_address_hook(&ctx, 0x80014020, kSw, 0x80100000), 0x80100000u);
    EXPECT_EQ(mod_store_address_hook(&ctx, 0x80014030, kLw, 0x80100000), 0x80100000u)
        << "a rewrite made for a load is never asked";
    // The two calls are the accepted move and the refused one. Neither query with a load word
    // reached the callback.
    EXPECT_EQ(calls, (std::vector<std::string>{"rewrite", "rewrite"}));
    const char *names[4];
    uint64_t totals[4], frames[4];
    // The result is the number of counters in use. SetUp forgets earlier counters, so the single
    // one here is the refused alignment, counted once.
    ASSERT_EQ(mod_counters_read(names, totals, frames, 4, nullptr), 1);
    EXPECT_STREQ(names[0], "mod.memory_address.bad_alignment");
    EXPECT_EQ(totals[0], 1u);
}

TEST_F(ModHooks, TheInterpreterStoresWhereTheRewriteSends) {
    constexpr uint32_t kSw = 0xAC430000;  // sw v1, 0(v0)
    set_ram_word(0x80014010, kSw);
    plugin("t.a").memory_hooks = {{0x80014010, kSw, execute_cb, rewrite_cb}};
    plan({"t.a"});
    mod_session_arm();
    ctx.gpr[2] = 0x80100000;
    ctx.gpr[3] = 0x12345678;
    uint32_t next = 0;
    // The order inside the step matters. The execute callback first changes v1 from 0x12345678 to
    // 0x55, then the rewrite moves the address, and the store writes the changed register to the
    // moved place.
    cpu_interp_step(&ctx, 0x80014010, kSw, &next);
    EXPECT_EQ(calls, (std::vector<std::string>{"exec", "rewrite"}));
    EXPECT_EQ(ram_word(0x80100100), 0x55u) << "the execute hook's v1, stored 0x100 on";
    EXPECT_EQ(ram_word(0x80100000), 0u);
}

TEST_F(ModHooks, ArmedMemoryHooksHoldTheCompiledCodeOfTheirInstructionsUntilTheTableIsEmpty) {
    constexpr uint32_t kSw = 0xAC430000;  // sw v1, 0(v0)
    set_ram_word(0x80014000, kSw);
    set_ram_word(0x80014010, kSw);
    // Three hooks but two instructions: 0x80014000 and 0x00014000 are the same physical word, and
    // 0xA0014010 is the second one.
    plugin("t.a").memory_hooks = {{0x80014000, kSw, execute_cb, nullptr}, {0xA0014010, kSw, nullptr, rewrite_cb}};
    plugin("t.b").memory_hooks = {{0x00014000, kSw, execute_cb, nullptr}};
    plan({"t.a", "t.b"});
    mod_session_arm();
    EXPECT_EQ(cpu_hook_hold_count, 2u) << "one hold per instruction, whatever the address form";
    EXPECT_TRUE(cpu_hook_held(0x80014000, 4));
    // The range covers 0x14008 up to but not including 0x14014, so the word at 0x14010 lies
    // inside.
    EXPECT_TRUE(cpu_hook_held(0x00014008, 0xC)) << "a KUSEG range holding the hook keyed in KSEG1";
    // 0x14004 plus 0xC ends at 0x14010, and the end is exclusive. The range also starts just after
    // the first hooked word.
    EXPECT_FALSE(cpu_hook_held(0x80014004, 0xC)) << "the range ends just before the second hook";
    // A hold depends on the hooked word still being in RAM. With 0 in its place the hook could not
    // run, so nothing keeps this code off the native path.
    set_ram_word(0x80014000, 0);
    EXPECT_FALSE(cpu_hook_held(0x80014000, 4)) << "another instruction there now";

    // The next session without mods releases everything.
    mod_state().mods_loaded = 0;
    // The plan still names both plugins; the cleared mods_loaded alone makes this arm empty the
    // table and drop the holds.
    mod_session_arm();
    EXPECT_EQ(mod_memory_hooks_active, 0u);
    EXPECT_EQ(cpu_hook_hold_count, 0u);
    EXPECT_FALSE(cpu_hook_held(0x80014010, 4));
}

// Logs the count and physical address it receives, then answers 0, which ends the scan before
// callback_b at the same address.
int callback_a(CpuContext *, uint32_t, uint32_t count, uint32_t phys) {
    calls.push_back("cb-a " + std::to_string(count) + " " + std::to_string(phys));
    return 0;
}
// Answers 1, the value the dispatch passes back when no callback stopped it.
int callback_b(CpuContext *, uint32_t, uint32_t, uint32_t) {
    calls.push_back("cb-b");
    return 1;
}

TEST_F(ModHooks, APerAddressCallbackAnsweringZeroStopsTheScan) {
    // Arming comes first because it empties the callback table; entries added before it would be
    // lost.
    mod_session_arm();
    ASSERT_TRUE(mod_pc_callback_add(0x80015000, callback_a));
    ASSERT_TRUE(mod_pc_callback_add(0x80015000, callback_b));
    ASSERT_TRUE(mod_pc_callback_add(0x80015008, callback_b));
    EXPECT_EQ(mod_hook_flag, 1u);
    ctx.gpr[31] = 0x80017777;
    EXPECT_EQ(mod_pc_callback_dispatch(&ctx, 0xA0015000), 0);
    // The count is 3, the size of the whole table, although two entries match this address. The
    // address arrives in physical form, 0x15000, and not as the KSEG1 address dispatched.
    EXPECT_EQ(calls, std::vector<std::string>{"cb-a 3 " + std::to_string(0x15000)});
    EXPECT_EQ(mod_pc_callback_dispatch(&ctx, 0x80015008), 1);
    EXPECT_EQ(mod_has_hook_at_pc(0x00015008), 1) << "a PC callback counts as a hook at its pc";
    EXPECT_EQ(mod_has_hook_at_pc(0x80015004), 0);
    EXPECT_EQ(ctx.pc, 0x80017777u);
    // Three entries are present, so this loop adds 61 and fills the table. Its first address is
    // 0x8001600C, so the refusal of 0x80016000 below comes from the full table and not from a
    // duplicate.
    for (int i = 3; i < 64; ++i) ASSERT_TRUE(mod_pc_callback_add(0x80016000 + 4 * i, callback_b));
    EXPECT_FALSE(mod_pc_callback_add(0x80016000, callback_b)) << "64 entries at most";
    mod_session_arm();
    EXPECT_EQ(mod_pc_callback_count, 0u) << "every arm starts the table over";
    EXPECT_EQ(mod_pc_callback_dispatch(&ctx, 0x80015008), 0);
}

// Logs which plugin is current, to show that a host override runs under the plugin that requested
// it.
int host_fn(CpuContext *cpu) {
    calls.push_back(std::string("host ") + (mod_current_plugin() ? mod_current_plugin()->plugin_id : "none"));
    cpu->gpr[2] = 99;
    return 1;
}

TEST_F(ModHooks, OverrideRequestsOfThePlansPluginsAreArmedOrRefusedWithTheirCode) {
    plugin("t.a");
    plan({"t.a"});
    // A valid request from a plugin outside the plan. It must be passed over without an error, so
    // that it does not block the one after it.
    ModOverrideRequest other;
    other.function = "unused";
    other.plugin_id = "t.none";
    other.address = 0x80016000;
    other.host_function = host_fn;
    ModOverrideRequest r;
    r.function = "f";
    r.plugin_id = "t.a";
    r.address = 0x80016100;
    r.host_function = host_fn;
    mod_override_requests() = {other, r};
    mod_session_arm();
    ASSERT_EQ(mod_arm_error(), nullptr);
    EXPECT_FALSE(mod_override_requests()[0].armed) << "its plugin is not in the plan";
    EXPECT_TRUE(mod_override_requests()[1].armed);
    ASSERT_EQ(cpu_func_override_count(), 1);
    // Dispatched by physical address although the request was registered in KSEG0. The answer 1 is
    // the one host_fn gives.
    EXPECT_EQ(cpu_func_override_dispatch(&ctx, 0x16100), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"host t.a"});
    EXPECT_EQ(ctx.gpr[2], 99u);

    // A request the core refuses: the session does not start.
    mod_override_requests()[1].host_function = nullptr;
    mod_session_arm();
    ASSERT_NE(mod_arm_error(), nullptr);
    EXPECT_STREQ(mod_arm_error(), "Cannot arm function override f (registration error 2)");
    EXPECT_EQ(mod_state().last_error, "Cannot arm function override f (registration error 2)");
    EXPECT_FALSE(mod_state().committed_plan.resolved);
    EXPECT_EQ(cpu_func_override_count(), 0);
    EXPECT_FALSE(mod_override_requests()[1].armed);
    // An own-view session never arms overrides.
    mod_override_requests()[1].host_function = host_fn;
    mod_state().committed_plan.resolved = true;
    mod_state().own_view = 1;
    mod_session_arm();
    EXPECT_STREQ(mod_arm_error(), "Cannot arm function override f (registration error 2)");
}

uint32_t observed_word = 0;
// Tries to change memory, a register and the control flow, none of which may reach the game while
// observing. The test then compares the real RAM and context with their old values.
void observe(CpuContext *cpu, uint32_t) {
    calls.push_back("observe");
    observed_word = cpu->read32(0x80100000);
    cpu->write32(0x80100000, 0xDEADBEEF);
    cpu->write8(0x80100004, 0x77);
    cpu->gpr[31] = 0;
    seen_active = mod_observing();
    // Checks the second read path after the writes. If mod_guest_read32 agrees, the value stays
    // 0xCAFEF00D; if not, the low bit flips to 0xCAFEF00C and the test's comparison fails.
    observed_word ^= mod_guest_read32(0x80100000) == observed_word ? 0 : 1;
}

TEST_F(ModHooks, InOwnViewOnlyHostOutputHooksObserveAndChangeNothing) {
    set_ram_word(0x80100000, 0xCAFEF00D);
    // The hook is given yes as should_return, so in an ordinary session it would end the function.
    // Own view must ignore that answer.
    plugin("t.view").pc_hooks = {{0x80012340, observe, yes}};
    plugin("t.view").entry_hooks = {{0x80013000, override_cb, nullptr}};
    plugin("t.view").memory_hooks = {{0x80014000, 0xAC430000, execute_cb, nullptr}};
    set_ram_word(0x80014000, 0xAC430000);
    plan({"t.view"}, true);
    mod_state().own_view = 1;
    mod_session_arm();
    ctx.gpr[31] = 0x80019000;
    ctx.pc = 0x4444;
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012340), 0) << "an observer cannot make the function return";
    EXPECT_EQ(calls, std::vector<std::string>{"observe"});
    EXPECT_EQ(observed_word, 0xCAFEF00Du) << "reads see memory, through a peek";
    EXPECT_EQ(seen_active, 1);
    EXPECT_EQ(ram_word(0x80100000), 0xCAFEF00Du) << "writes through the copy go nowhere";
    EXPECT_EQ(ram_word(0x80100004), 0u);
    EXPECT_EQ(ctx.gpr[31], 0x80019000u);
    EXPECT_EQ(ctx.pc, 0x4444u);
    EXPECT_EQ(mod_observing(), 0);
    EXPECT_EQ(mod_observer_depth, 0);
    EXPECT_EQ(mod_override_entry(&ctx, 0x80013000), 0);
    mod_insn_hook(&ctx, 0x80014000, 0xAC430000);
    EXPECT_EQ(calls.size(), 1u) << "no override or memory hook runs";
    // A plugin without the host-output role does not even observe.
    plan({"t.view"}, false);
    mod_session_arm();
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012340), 0);
    EXPECT_EQ(calls.size(), 1u);
    // With the netplay permission the hooks run as in any session.
    mod_netplay_hook_permission = 1;
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012340), 1);
    EXPECT_EQ(mod_override_entry(&ctx, 0x80013000), 1);
}

TEST_F(ModHooks, PeekReadsPickTheirBytesLittleEndianAndReadNothingUnmapped) {
    set_ram_word(0x80100000, 0x44332211);
    // The word sits in memory as 11 22 33 44. A word read drops the low two address bits, so
    // offset 2 reads the word at 0. A halfword read drops one bit, so offset 3 reads bytes 2 and
    // 3, giving 0x4433.
    EXPECT_EQ(mod_peek_read32(0x80100002), 0x44332211u);
    EXPECT_EQ(mod_peek_read16(0x80100000), 0x2211u);
    EXPECT_EQ(mod_peek_read16(0x80100003), 0x4433u);
    EXPECT_EQ(mod_peek_read8(0x80100001), 0x22u);
    EXPECT_EQ(mod_peek_read8(0xA0100003), 0x44u);
    EXPECT_EQ(mod_peek_read32(0xC0000000), 0u);
    EXPECT_EQ(mod_peek_read8(0x1F801070), 0u) << "I/O is not peeked";
}

int filter_hits = 0;
void filter_hit(CpuContext *, uint32_t) { ++filter_hits; }

TEST_F(ModHooks, GameFiltersRunOnlyWithTheirSwitchExactlyOne) {
    mod_session_arm();
    // A filter is added directly and belongs to no plugin, so no plan is needed. It counts as a PC
    // hook even while its switch is off.
    mod_game_filter_hook_add(0x80012000, filter_hit, yes, nullptr);
    EXPECT_EQ(mod_pc_hook_count, 1u);
    ctx.gpr[31] = 0x80019000;
    filter_hits = 0;
    // Near misses for the switch: \"true\" and \"10\" must not be taken for 1. The variable is
    // reread after each change, before the checks use it.
    for (const char *value : {"true", "10", "0", ""}) {
        setenv("PSX_GAME_FILTER_OFFLINE_PROBE", value, 1);
        mod_game_filters_reread();
        EXPECT_FALSE(mod_game_filters_enabled()) << value;
        EXPECT_EQ(mod_hook_at_pc(&ctx, 0x80012000), 0) << value;
        // With the switch off the query hides the filter too, so it agrees with what the dispatch
        // does.
        EXPECT_EQ(mod_pc_has_hook(0x80012000), 0) << value;
    }
    EXPECT_EQ(filter_hits, 0);
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    mod_game_filters_reread();
    EXPECT_EQ(mod_pc_has_hook(0xA0012000), 1);
    EXPECT_EQ(mod_hook_at_pc(&ctx, 0x00012000), 1);
    EXPECT_EQ(ctx.pc, 0x80019000u);
    // One hit from two calls: asking whether a hook exists does not run it.
    EXPECT_EQ(filter_hits, 1);
    // The filters outlive the session's arming; the count keeps them.
    mod_session_arm();
    EXPECT_EQ(mod_pc_hook_count, 1u);
    mod_game_filter_hooks_clear();
    EXPECT_EQ(mod_pc_hook_count, 0u);
    EXPECT_EQ(mod_hook_flag, 0u);
}

std::vector<int16_t> heard;
// Samples are interleaved left and right, hence two values per frame. The copy is taken before the
// first sample is changed, so heard holds the block as it arrived.
void audio_a(int16_t *samples, uint32_t frames) {
    calls.push_back("audio " + (mod_current_plugin() ? mod_current_plugin()->plugin_id : std::string("none")));
    heard.assign(samples, samples + 2 * frames);
    samples[0] = 1000;
}
// Logs the first sample so the test can tell whether the plugin before it had already changed the
// block.
void audio_b(int16_t *samples, uint32_t) { calls.push_back("audio b saw " + std::to_string(samples[0])); }

TEST_F(ModHooks, TheSpuBlockHookHandsEachBlockToThePluginsInPlanOrder) {
    plugin("t.a").audio_hook = audio_a;
    plugin("t.b").audio_hook = audio_b;
    plan({"t.a", "t.b"});
    mod_session_arm();
    // Two frames of left and right, which a plugin sees as the flat run 1, 2, 3, 4.
    SpuFrame block[2] = {{1, 2}, {3, 4}};
    mod_spu_block_hook(block, 2);
    EXPECT_EQ(heard, (std::vector<int16_t>{1, 2, 3, 4}));
    EXPECT_EQ(calls, (std::vector<std::string>{"audio t.a", "audio b saw 1000"}));
    // The plugins work on the block in place, so the first one's change reaches the mixer's output
    // as well as the second plugin.
    EXPECT_EQ(block[0].l, 1000);
    // The mixer calls it for every block it mixes, until the hooks reset.
    calls.clear();
    SpuFrame out[16] = {};
    spu_mix(out, 16);
    // Sixteen frames make one block: one call for each of the two plugins, and 32 samples heard.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(heard.size(), 32u);
    mod_hooks_reset();
    calls.clear();
    spu_mix(out, 16);
    EXPECT_TRUE(calls.empty());
}

int frames_seen = 0;
// Returns 5, not 1, so the test can show that mod_frame_query turns a nonzero result into 1 and
// passes the value in out through untouched.
int query_result(int *out) {
    *out = 1;
    calls.push_back(std::string("query ") + (mod_current_plugin() ? mod_current_plugin()->plugin_id : "none"));
    return 5;
}

TEST_F(ModHooks, FrameWorkRunsPerVblankOutsideOwnViewAndTheQueryOnceTheGameRuns) {
    frames_seen = 0;
    plugin("t.a").frame = [] { ++frames_seen; };
    plan({"t.a"});
    mod_session_arm();
    // The test compares against this starting value because it does not rely on the frame number
    // being zero at this point.
    const uint64_t before = mod_frame_number();
    mod_frame_tick();
    mod_frame_tick();
    EXPECT_EQ(frames_seen, 2);
    EXPECT_EQ(mod_frame_number(), before + 2);
    mod_state().own_view = 1;
    mod_frame_tick();
    EXPECT_EQ(frames_seen, 2);
    EXPECT_EQ(mod_frame_number(), before + 3) << "the frame number counts on";
    mod_state().own_view = 0;

    // Starts at -1 so that the 0 written by a query with nothing registered can be seen.
    int out = -1;
    EXPECT_EQ(mod_frame_query(&out), 0);
    EXPECT_EQ(out, 0) << "no query registered";
    // The query is registered with a plugin, which becomes the current one while it runs.
    mod_frame_query_set(query_result, &mod_state().committed_plan.plugins[0]);
    cpu_game_started_set(0);
    EXPECT_EQ(mod_frame_query(&out), 0) << "the game has not started";
    cpu_game_started_set(1);
    EXPECT_EQ(mod_frame_query(&out), 1);
    EXPECT_EQ(out, 1);
    // One entry in the log: the query made before the game started was answered without calling
    // the function.
    EXPECT_EQ(calls, std::vector<std::string>{"query t.a"});
    mod_session_arm();
    EXPECT_EQ(mod_frame_query(&out), 0) << "every arm clears the query";
    // The started flag belongs to the core and is not among the things TearDown resets by name, so
    // the test puts it back.
    cpu_game_started_set(0);
}

}  // namespace

// The core keeps the running context across a handler run as opaque bytes
// and puts it back after an unwind skipped the callback's own restore.
TEST_F(ModHooks, TheContextSavedThroughTheCoreServiceComesBackWhole) {
    plan({"t.a", "t.b"});
    // Pointers into the plan's vector, valid because the plan is not rebuilt during the test.
    const PlanPlugin *a = &mod_state().committed_plan.plugins[0];
    const PlanPlugin *b = &mod_state().committed_plan.plugins[1];
    // The core knows only a size and not the type, so the buffer must hold a whole ModContext at a
    // suitable alignment.
    alignas(16) unsigned char saved[CORE_MOD_CONTEXT_BYTES] = {};
    {
        ModCallbackScope outer(a, &ctx, true);
        mod_context_hook_depth_add(1);
        // Saved with one callback running and the hook depth at 1. These are the values that must
        // come back, and they differ from the stray context's plugin and depth.
        core_services.mod_context_save(saved);
        // What an abandoned callback leaves installed.
        ModContext stray;
        stray.plugin = b;
        stray.depth = 5;
        mod_context_set(&stray);
        ASSERT_EQ(mod_current_plugin(), b);
        core_services.mod_context_set(saved);
        EXPECT_EQ(mod_current_plugin(), a);
        EXPECT_EQ(mod_current_cpu(), &ctx);
        ModContext now;
        mod_context_save(&now);
        EXPECT_EQ(now.depth, 1);
        EXPECT_EQ(now.hook_depth, 1);
        // Undoes the manual increment before the scope ends, so the depths balance when the outer
        // context is put back.
        mod_context_hook_depth_add(-1);
    }
    EXPECT_EQ(mod_current_plugin(), nullptr);
    EXPECT_EQ(mod_callback_active(), 0);
}
