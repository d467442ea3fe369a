// A mod's instruction hooks in compiled code: the overlay program boots with
// its generated code (the main executable's functions and the static overlay
// tables of its two overlays). Without a hook the hooked instructions run
// compiled; with hooks armed on an instruction of the main executable and on
// one of overlay A, the functions holding them run interpreted, each hook
// fires every time its instruction runs, and the program's result and memory
// are those of the run without hooks. Overlay B, loaded at the same address
// with another instruction there, still runs compiled. A PC hook at the
// overlays' entry makes the overlays run interpreted, as native overlay
// libraries do, and fires at each call. A hook in a kernel function of the
// generated BIOS fires as often as with the BIOS interpreted.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/env_switch.h"
#include "content/runtime/result.h"
#include "core/exec/code_pages.h"
#include "core/exec/dispatch.h"
#include "core/exec/hook_hold.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "guest/guest_module.h"
#include "gte/engine/gte_events.h"
#include "modpkg/plugins.h"
#include "modrt/hooks.h"
#include "modrt/runtime.h"
#include "overlay/ovl_static.h"
#include "tests/support/guest_boot.h"
#include "tools/elf32.h"

extern const GuestModuleLayout guest_overlay_layout;
extern const GuestBiosLayout guest_bios_bios;

namespace {

constexpr uint32_t kOverlayEntry = 0x80100000u;  // both overlays' entry (content/tests/overlay.ld)

struct HookSite {
    uint32_t pc = 0, word = 0;
    uint32_t hits = 0;
    uint32_t first_a0 = 0;  // a0 when the hook first fired
};
HookSite main_site, overlay_site;

void on_main(CpuContext *cpu, uint32_t, const PlanPlugin *) {
    if (!main_site.hits++) main_site.first_a0 = cpu->gpr[4];
}
void on_overlay(CpuContext *cpu, uint32_t, const PlanPlugin *) {
    if (!overlay_site.hits++) overlay_site.first_a0 = cpu->gpr[4];
}
std::vector<uint32_t> entry_arguments;  // a1 at each PC-hook hit at the overlays' entry
void on_entry(CpuContext *cpu, uint32_t) { entry_arguments.push_back(cpu->gpr[5]); }

// The instruction word at `pc` in the loaded sections of an ELF file.
bool word_at(const ElfFile &elf, uint32_t pc, uint32_t *word) {
    for (const ElfSection &s : elf.sections)
        if (s.type == ELF_SHT_PROGBITS && pc >= s.addr && pc + 4 <= s.addr + s.size &&
            s.offset + (pc - s.addr) + 4 <= elf.bytes.size()) {
            std::memcpy(word, elf.bytes.data() + s.offset + (pc - s.addr), 4);
            return true;
        }
    return false;
}

// A symbol's address and the word `offset` bytes into it.
bool site_of(const std::string &elf_name, const std::string &symbol, uint32_t offset, HookSite *site,
             std::string *why, const std::string &folder = "content/tests") {
    ElfFile elf;
    std::string error;
    if (!elf_load_file(guest_boot_binary_dir() + "/" + folder + "/" + elf_name, elf, error)) {
        *why = error;
        return false;
    }
    uint32_t at = 0;
    if (!elf_find_symbol(elf, symbol, at)) {
        *why = elf_name + " has no symbol " + symbol;
        return false;
    }
    site->pc = at + offset;
    if (!word_at(elf, site->pc, &site->word)) {
        *why = elf_name + ": no code at " + symbol;
        return false;
    }
    return true;
}

struct HookedRun {
    QvResultBlock block{};
    uint32_t image_crc = 0;
    uint64_t static_hits = 0, interp_insns = 0;
    uint64_t overlay_entry_calls = 0;  // calls through the static overlay table at the shared entry
    bool main_site_ran_interpreted = false, overlay_site_ran_interpreted = false;
};

bool arm_hooks;
bool bios_generated = true;

uint64_t overlay_entry_calls() {
    for (uint32_t i = 0, n = overlay_static_entry_count(); i < n; ++i) {
        uint32_t pc = 0, variants = 0;
        uint64_t hits = 0;
        if (overlay_static_entry_info(i, &pc, &variants, &hits) && pc == kOverlayEntry) return hits;
    }
    return 0;
}

bool interpreted_word(uint32_t pc) {
    const uint32_t w = (pc & 0x1FFFFFFFu) >> 2;
    return (exec_word_bitmap[(w >> 5) & 0xFFFF] >> (w & 31)) & 1u;
}

HookedRun boot() {
    GuestBootRun r = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                                    guest_boot_disc("overlay"), 33868800ull * 20, [] {
                                        if (bios_generated) guest_bios_install(guest_bios_bios);
                                        guest_module_install(guest_overlay_layout);
                                        std::memset(exec_word_bitmap, 0, sizeof exec_word_bitmap);
                                        // The session's hooks, armed as a session start arms them.
                                        modrt_install_services();
                                        ModRuntime &rt = mod_state();
                                        rt.mods_loaded = arm_hooks ? 1 : 0;
                                        rt.plan_committed = 1;
                                        rt.committed_plan.resolved = true;
                                        rt.committed_plan.plugins.clear();
                                        PlanPlugin p;
                                        p.plugin_id = p.feature_id = "t.hooks";
                                        p.package_id = "t";
                                        rt.committed_plan.plugins.push_back(p);
                                        mod_session_arm();
                                    });
    HookedRun run;
    run.block = r.block;
    run.image_crc = host_crc32(mem_ram_base() + (guest_overlay_layout.image_base & 0x1FFFFF),
                               guest_overlay_layout.image_size);
    run.static_hits = r.static_hits;
    run.interp_insns = r.interp_insns;
    run.overlay_entry_calls = overlay_entry_calls();
    run.main_site_ran_interpreted = interpreted_word(main_site.pc);
    run.overlay_site_ran_interpreted = interpreted_word(overlay_site.pc);
    guest_module_uninstall();
    guest_bios_uninstall();
    return run;
}

class HookedCompiledCode : public ::testing::Test {
protected:
    void SetUp() override {
        if (guest_boot_disc("overlay").empty() ||
            !std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good())
            GTEST_SKIP() << "guest content not built";
        if (env_switch_on_now("PSX_FORCE_INTERP", EnvSwitch::OptIn))
            GTEST_SKIP() << "generated code stays unused under PSX_FORCE_INTERP";
        std::string why;
        main_site = overlay_site = HookSite{};
        // mix(a, b) = a * 16 + b: its first instruction; overlay A's second
        // instruction (B holds another word there).
        ASSERT_TRUE(site_of("overlay.elf", "mix", 0, &main_site, &why)) << why;
        ASSERT_TRUE(site_of("overlay_a.elf", "overlay_entry", 4, &overlay_site, &why)) << why;
        ASSERT_EQ(overlay_site.pc, kOverlayEntry + 4);
        HookSite in_b;
        ASSERT_TRUE(site_of("overlay_b.elf", "overlay_entry", 4, &in_b, &why)) << why;
        ASSERT_NE(in_b.word, overlay_site.word) << "the test needs another instruction there in overlay B";
        ModPlugin &plugin = pkg_plugin_registry()["t.hooks"];
        plugin.present = true;
        plugin.memory_hooks = {{main_site.pc, main_site.word, on_main, nullptr},
                               {overlay_site.pc, overlay_site.word, on_overlay, nullptr}};
        entry_arguments.clear();
        mod_state_reset();
    }
    void TearDown() override {
        bios_generated = true;
        pkg_plugin_registry().erase("t.hooks");
        mod_state_reset();
        cpu_hook_hold_reset();
        // The runtime's services also made it the geometry paths' counter.
        gte_set_event_counter(nullptr);
    }
};

TEST_F(HookedCompiledCode, HookedFunctionsRunInterpretedWhileArmedAndTheProgramsResultStaysTheSame) {
    arm_hooks = false;
    const HookedRun plain = boot();
    ASSERT_EQ(plain.block.magic, QV_RESULT_MAGIC);
    EXPECT_EQ(plain.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(plain.block.failures, 0u);
    EXPECT_EQ(main_site.hits + overlay_site.hits, 0u) << "nothing armed";
    EXPECT_FALSE(plain.main_site_ran_interpreted) << "mix runs as generated code";
    EXPECT_FALSE(plain.overlay_site_ran_interpreted) << "overlay A runs as generated code";
    EXPECT_EQ(plain.overlay_entry_calls, 4u) << "A twice and B twice through the static overlay table";

    arm_hooks = true;
    const HookedRun hooked = boot();
    EXPECT_EQ(cpu_hook_hold_count, 2u);
    // mix runs once per overlay call: A twice, B twice.
    EXPECT_EQ(main_site.hits, 4u);
    EXPECT_EQ(main_site.first_a0, 5u * 3 + 1) << "A's first call: mix(3 * 5 + 1, 0xA)";
    // Overlay A runs twice; its hook never fires while B is loaded there.
    EXPECT_EQ(overlay_site.hits, 2u);
    EXPECT_TRUE(hooked.main_site_ran_interpreted);
    EXPECT_TRUE(hooked.overlay_site_ran_interpreted);
    EXPECT_EQ(hooked.overlay_entry_calls, 2u) << "B still runs through the table";
    EXPECT_GT(cpu_hook_hold_refusals(), 0u);
    EXPECT_GT(hooked.static_hits, 0u) << "the rest of the program still runs as generated code";
    EXPECT_GT(hooked.interp_insns, plain.interp_insns);

    EXPECT_EQ(hooked.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(hooked.block.failures, 0u);
    EXPECT_EQ(hooked.block.tests, plain.block.tests);
    EXPECT_EQ(hooked.block.checksum, plain.block.checksum);
    EXPECT_EQ(hooked.image_crc, plain.image_crc) << "the program's memory is that of the run without hooks";
}

TEST_F(HookedCompiledCode, APcHookAtTheOverlaysEntryFiresAtEveryCallAndTheOverlaysRunInterpreted) {
    arm_hooks = false;
    const HookedRun plain = boot();
    ASSERT_EQ(plain.block.state, QV_RESULT_STATE_DONE);

    ModPlugin &plugin = pkg_plugin_registry()["t.hooks"];
    plugin.memory_hooks.clear();
    plugin.pc_hooks = {{kOverlayEntry, on_entry, nullptr}};
    arm_hooks = true;
    const HookedRun hooked = boot();
    EXPECT_EQ(entry_arguments, (std::vector<uint32_t>{5, 5, 0x5A5A, 7})) << "A, B, B, A as the program calls them";
    EXPECT_EQ(hooked.overlay_entry_calls, 0u) << "no overlay runs through the static table while a PC hook is armed";
    EXPECT_GT(hooked.static_hits, 0u) << "the main executable still runs as generated code";
    EXPECT_EQ(hooked.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(hooked.block.failures, 0u);
    EXPECT_EQ(hooked.block.checksum, plain.block.checksum);
    EXPECT_EQ(hooked.image_crc, plain.image_crc);
}

TEST_F(HookedCompiledCode, AHookInAKernelFunctionFiresAsOftenAsWithTheBiosInterpreted) {
    // The kernel's file close, which the shell and the program call for
    // every file they read: its first instruction.
    std::string why;
    main_site = HookSite{};
    ASSERT_TRUE(site_of("bios_kernel.elf", "file_close", 0, &main_site, &why, "content/bios")) << why;
    ModPlugin &plugin = pkg_plugin_registry()["t.hooks"];
    plugin.memory_hooks = {{0x80000000u | main_site.pc, main_site.word, on_main, nullptr}};
    arm_hooks = true;

    bios_generated = false;
    const HookedRun interpreted = boot();
    const uint32_t closes = main_site.hits;
    ASSERT_EQ(interpreted.block.state, QV_RESULT_STATE_DONE);
    EXPECT_GE(closes, 3u) << "at least the program's three overlay loads";

    main_site.hits = 0;
    bios_generated = true;
    const uint64_t refusals = cpu_hook_hold_refusals();
    const HookedRun generated = boot();
    EXPECT_EQ(main_site.hits, closes);
    EXPECT_GE(cpu_hook_hold_refusals() - refusals, uint64_t(closes)) << "every call of the function was interpreted";
    EXPECT_EQ(generated.block.state, QV_RESULT_STATE_DONE);
    EXPECT_EQ(generated.block.checksum, interpreted.block.checksum);
    EXPECT_EQ(generated.image_crc, interpreted.image_crc);
}

}  // namespace
