// Whole-program runs of the guest test programs: the project's BIOS boots
// each program from its disc, once with the program's generated code
// installed and once with everything interpreted. Both runs must pass, the
// generated run must actually run generated code, and the two must agree on
// the result block and on the program's memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/env_switch.h"
#include "content/runtime/result.h"
#include "core/bios/bios_sched.h"
#include "core/machine/bus.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/machine/dma.h"
#include "core/exec/exec_engine.h"
#include "core/exec/interp.h"
#include "core/machine/irq.h"
#include "core/machine/services.h"
#include "core/machine/timers.h"
#include "core/machine/timing_models.h"
#include "gpu/core/gpu.h"
#include "guest/guest_builtin.h"
#include "guest/guest_module.h"
#include "base/crc32.h"
#include "media/cdrom/cdrom.h"
#include "overlay/ovl_static.h"
#include "tests/support/guest_boot.h"

#define QV_GUEST_PROGRAM(name) extern const GuestModuleLayout guest_##name##_layout;
#include "guest/test_programs.inc"
#undef QV_GUEST_PROGRAM
extern const GuestBiosLayout guest_bios_bios;

namespace {

const std::map<std::string, const GuestModuleLayout *> &modules() {
    static const std::map<std::string, const GuestModuleLayout *> m = {
#define QV_GUEST_PROGRAM(name) {#name, &guest_##name##_layout},
#include "guest/test_programs.inc"
#undef QV_GUEST_PROGRAM
    };
    return m;
}

std::string disc_of(const std::string &program) {
    std::string p = guest_boot_binary_dir() + "/content/tests/" + program + ".cue";
    return std::ifstream(p).good() ? p : std::string();
}

bool force_interp() { return env_switch_on_now("PSX_FORCE_INTERP", EnvSwitch::OptIn); }

uint64_t cycle_budget = 33868800ull * 20;

struct ProgramRun {
    QvResultBlock block;
    uint32_t image_crc;  // the program's loaded image and data after the run
    uint32_t ram_crc;    // RAM above the BIOS's memory, less the dead part of the program's stack
    uint64_t static_hits;
    uint64_t interp_insns;
};

// Boots the BIOS with the program's disc; `module` null = interpreter only.
ProgramRun boot(const std::string &program, const GuestModuleLayout *module, const std::string &disc = "") {
    static const GuestModuleLayout *pending;
    static bool demo;
    pending = module;
    demo = program == "demo";
    auto install = [] {
        // The demo's attract mode loops unless asked for one run.
        if (demo) guest_boot_demo_single_pass();
        if (pending) {
            // Under PSX_FORCE_INTERP only the game's tables are installed: the
            // switch covers game code, and the check is that they stay unused.
            if (!force_interp()) guest_bios_install(guest_bios_bios);
            guest_module_install(*pending);
        } else {
            guest_module_uninstall();
        }
    };
    GuestBootRun run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin",
                                      disc.empty() ? disc_of(program) : disc, cycle_budget, install);
    ProgramRun r{};
    r.block = run.block;
    auto known = modules().find(program);
    const GuestModuleLayout *m = module ? module : known != modules().end() ? known->second : nullptr;
    if (m) r.image_crc = host_crc32(mem_ram_base() + (m->image_base & 0x1FFFFF), m->image_size);
    // The program's memory from its load address to the bottom of its stack
    // area, and everything above the result block. Left out: the BIOS's own
    // memory below 0x10000 and the program's stack (64 KiB under the result
    // block), whose interrupt bookkeeping and dead frames depend on timing.
    uint32_t c = host_crc32(mem_ram_base() + 0x10000, (QV_RESULT_PHYS - 0x10000) - 0x10000);
    r.ram_crc = host_crc32_update(c, mem_ram_base() + QV_RESULT_PHYS + QV_RESULT_SIZE,
                                  0x200000 - QV_RESULT_PHYS - QV_RESULT_SIZE);
    r.static_hits = run.static_hits;
    r.interp_insns = run.interp_insns;
    guest_module_uninstall();
    guest_bios_uninstall();
    return r;
}

bool content_present(const std::string &program) {
    return std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good() && !disc_of(program).empty();
}

void expect_passing(const ProgramRun &r, const char *what) {
    ASSERT_EQ(r.block.magic, QV_RESULT_MAGIC) << what << ": the program never started";
    EXPECT_EQ(r.block.state, QV_RESULT_STATE_DONE) << what << ": the program did not finish";
    EXPECT_EQ(r.block.failures, 0u) << what << ": first failing check " << r.block.first_failure << ": observed 0x"
                                    << std::hex << r.block.failed_observed << ", expected 0x" << r.block.failed_expected;
    EXPECT_EQ(r.block.tests, r.block.expected_tests) << what;
}

class GuestPrograms : public ::testing::TestWithParam<std::string> {};

TEST_P(GuestPrograms, GeneratedAndInterpretedRunsAgree) {
    const std::string program = GetParam();
    if (!content_present(program)) GTEST_SKIP() << "guest content not built";
    ProgramRun gen = boot(program, modules().at(program));
    ProgramRun interp = boot(program, nullptr);
    std::printf("%s: generated run %llu static dispatches, %llu interpreted instructions; interpreter run %llu\n",
                program.c_str(), (unsigned long long)gen.static_hits, (unsigned long long)gen.interp_insns,
                (unsigned long long)interp.interp_insns);
    expect_passing(gen, "generated");
    expect_passing(interp, "interpreted");
    if (force_interp()) {
        // PSX_FORCE_INTERP: the installed tables must not be used at all.
        EXPECT_EQ(gen.interp_insns, interp.interp_insns) << "generated code ran under PSX_FORCE_INTERP";
    } else {
        EXPECT_LT(gen.interp_insns, interp.interp_insns) << "the generated run interpreted as much as the interpreter run";
    }
    // Observed values that depend on guest timing. Generated code charges
    // whole blocks and has no instruction-cache model, so loops that wait for
    // an interrupt spin a different number of times than in the interpreter.
    static const std::map<std::string, std::set<uint32_t>> timing_dependent = {
        {"threads", {8}},  // spins of the loop interrupted by the VBlank switch
    };
    std::set<uint32_t> skip;
    if (auto it = timing_dependent.find(program); it != timing_dependent.end()) skip = it->second;
    const uint32_t *a = reinterpret_cast<const uint32_t *>(&gen.block), *b = reinterpret_cast<const uint32_t *>(&interp.block);
    for (uint32_t i = 0; i < QV_RESULT_SIZE / 4; i++) {
        if (i * 4 == QV_RESULT_OFF_CHECKSUM && !skip.empty()) continue;  // folds the skipped values in
        if (i * 4 >= QV_RESULT_OFF_OBSERVED && skip.count((i * 4 - QV_RESULT_OFF_OBSERVED) / 4)) continue;
        EXPECT_EQ(a[i], b[i]) << "result block word at offset 0x" << std::hex << 4 * i << " differs";
    }
    EXPECT_EQ(gen.image_crc, interp.image_crc) << "program memory differs after the run";
    EXPECT_EQ(gen.ram_crc, interp.ram_crc) << "program RAM differs after the run";
}

// The overlay program loads two overlays at one address; the generated
// static overlay table holds a variant of each. Every call made through the
// table counts for its pc, and the module's entry list reads the table.
namespace {
// A table of one pc with two variants: the first never matches the code in
// RAM, the second does.
const uint8_t fake_overlay_code[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const OverlayRange fake_overlay_range[1] = {{0x80100000u, 16}};
int fake_overlay_calls = 0;
void fake_overlay_fn(CpuContext *c) {
    ++fake_overlay_calls;
    c->pc = 0;
}
OverlayStaticRow fake_overlay_rows[2];
const OverlayStaticPc fake_overlay_pcs[1] = {{0x80100000u, 0, 2}};
GuestFn fake_overlay_find(uint32_t pc) { return guest_overlay_pick(fake_overlay_rows, fake_overlay_pcs, 1, pc); }
}  // namespace

TEST(GuestOverlayTable, EveryVariantCheckAndEveryAddressNotLookedUpOrNotHeldIsCounted) {
    if (force_interp()) GTEST_SKIP() << "the table stays unused under PSX_FORCE_INTERP";
    mem_reset_with_rom(nullptr, 0);
    std::memcpy(mem_ram + 0x100000, fake_overlay_code, sizeof fake_overlay_code);
    const uint32_t crc = core_crc32(fake_overlay_code, sizeof fake_overlay_code);
    fake_overlay_rows[0] = OverlayStaticRow{fake_overlay_range, 1, crc ^ 1u, fake_overlay_fn};
    fake_overlay_rows[1] = OverlayStaticRow{fake_overlay_range, 1, crc, fake_overlay_fn};
    GuestFn (*const saved)(uint32_t) = overlay_static_find;
    overlay_static_find = fake_overlay_find;
    fake_overlay_calls = 0;
    const OverlayStaticCounts before = cpu_overlay_static_counts;
    CpuContext ctx{};
    cpu_context_reset(&ctx);
    EXPECT_EQ(cpu_static_overlay_dispatch(&ctx, 0x80100000u), 1);
    OverlayStaticCounts n = cpu_overlay_static_counts;
    EXPECT_EQ(n.checks - before.checks, 2u) << "both variants checked";
    EXPECT_EQ(n.variant_misses - before.variant_misses, 1u) << "the first failed";
    EXPECT_EQ(n.dispatches - before.dispatches, 1u);
    EXPECT_EQ(n.address_misses, before.address_misses);
    EXPECT_EQ(fake_overlay_calls, 1);

    EXPECT_EQ(cpu_static_overlay_dispatch(&ctx, 0x80100010u), 0) << "a pc the table does not hold";
    EXPECT_EQ(cpu_static_overlay_find(0xA0100000u), nullptr) << "KSEG1 is not looked up";
    n = cpu_overlay_static_counts;
    EXPECT_EQ(n.address_misses - before.address_misses, 2u);
    EXPECT_EQ(n.checks - before.checks, 2u) << "neither address reached a variant check";

    mem_write8(0x80100000u, 0xEE);  // a guest store: neither variant matches any more
    EXPECT_EQ(overlay_has_entry(0x80100000u), 0);
    n = cpu_overlay_static_counts;
    EXPECT_EQ(n.checks - before.checks, 4u);
    EXPECT_EQ(n.variant_misses - before.variant_misses, 3u);
    uint64_t checks = 0, dispatches = 0, rejections = 0, misses = 0;
    cpu_static_overlay_counters(&checks, &dispatches, &rejections, &misses);
    EXPECT_EQ(checks, n.checks);
    EXPECT_EQ(dispatches, n.dispatches);
    EXPECT_EQ(rejections, n.variant_misses);
    EXPECT_EQ(misses, n.address_misses);
    EXPECT_EQ(fake_overlay_calls, 1);
    overlay_static_find = saved;
    mem_reset_with_rom(nullptr, 0);
}

TEST(GuestOverlayTable, CallsThroughTheStaticOverlayTableAreCountedPerPc) {
    const std::string program = "overlay";
    if (!content_present(program) || !modules().count(program)) GTEST_SKIP() << "guest content not built";
    if (force_interp()) GTEST_SKIP() << "the table stays unused under PSX_FORCE_INTERP";
    static const GuestModuleLayout *module;
    module = modules().at(program);
    uint64_t before = 0, after = 0;
    cpu_static_overlay_counters(nullptr, &before, nullptr, nullptr);
    GuestBootRun run = guest_boot_run(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin", disc_of(program),
                                      cycle_budget, [] {
                                          guest_bios_install(guest_bios_bios);
                                          guest_module_install(*module);
                                      });
    cpu_static_overlay_counters(nullptr, &after, nullptr, nullptr);
    EXPECT_EQ(run.block.state, QV_RESULT_STATE_DONE);
    const uint32_t n = overlay_static_entry_count();
    ASSERT_GT(n, 0u);
    uint64_t total = 0, shared_hits = 0;
    uint32_t previous = 0, hit_entries = 0, shared = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t pc = 0, variants = 0;
        uint64_t hits = 0;
        ASSERT_TRUE(overlay_static_entry_info(i, &pc, &variants, &hits));
        EXPECT_GT(pc, previous) << "entries ascend by pc";
        EXPECT_EQ(pc & 0xE0000000u, 0x80000000u);
        EXPECT_GE(variants, 1u);
        previous = pc;
        total += hits;
        hit_entries += hits ? 1 : 0;
        shared += variants > 1 ? 1 : 0;
        if (variants > 1) shared_hits += hits;
        std::printf("static overlay entry 0x%08X: %u variant(s), %llu call(s)\n", pc, variants, (unsigned long long)hits);
    }
    EXPECT_FALSE(overlay_static_entry_info(n, nullptr, nullptr, nullptr));
    EXPECT_GT(shared, 0u) << "the two overlays share entry addresses";
    EXPECT_GT(hit_entries, 0u);
    EXPECT_GT(shared_hits, 1u) << "calls into both overlays at their shared entry";
    EXPECT_EQ(total, after - before) << "every call through the table is counted once";
    guest_module_uninstall();
    guest_bios_uninstall();
    EXPECT_EQ(overlay_static_entry_count(), 0u) << "nothing listed once the module is removed";
}

std::vector<std::string> program_names() {
    std::vector<std::string> v;
    for (auto &kv : modules()) v.push_back(kv.first);
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, GuestPrograms, ::testing::ValuesIn(program_names()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

// The bundled demo's attract mode (intro movie, title with CD audio, both
// level overlays played by the autopilot) runs to its end through the
// built-in generated code (BIOS, game and level overlays) and through the
// interpreter alone: both pass every check and report the same result block,
// including the checksum of every frame drawn after the movie, while the
// generated run interprets almost nothing.
TEST(GuestBuiltin, DemoAttractModeAgreesGeneratedAndInterpreted) {
    std::string disc = guest_boot_binary_dir() + "/bin/demo.cue";
    if (!std::ifstream(disc).good() || !std::ifstream(guest_boot_binary_dir() + "/bin/bios/quorvanix.bin").good())
        GTEST_SKIP() << "demo not built";
    uint64_t saved = cycle_budget;
    cycle_budget = 33868800ull * 30;
    ProgramRun gen = boot("demo", &guest_builtin_game(), disc);
    ProgramRun interp = boot("demo", nullptr, disc);
    cycle_budget = saved;
    std::printf("demo: generated run %llu interpreted instructions; interpreter run %llu\n",
                (unsigned long long)gen.interp_insns, (unsigned long long)interp.interp_insns);
    for (const ProgramRun *r : {&gen, &interp}) {
        EXPECT_EQ(r->block.magic, QV_RESULT_MAGIC);
        EXPECT_EQ(r->block.state, QV_RESULT_STATE_DONE) << "the attract mode did not reach its end";
        EXPECT_EQ(r->block.failures, 0u) << "first failing check " << r->block.first_failure;
        EXPECT_EQ(r->block.tests, r->block.expected_tests);
    }
    // reserved[2] is the frame checksum, reserved[3] the frames it covers.
    EXPECT_GT(gen.block.reserved[3], 500u);
    EXPECT_EQ(gen.block.reserved[2], interp.block.reserved[2]) << "the frames drawn differ";
    EXPECT_EQ(gen.block.reserved[3], interp.block.reserved[3]);
    EXPECT_EQ(std::memcmp(&gen.block, &interp.block, sizeof gen.block), 0) << "the result blocks differ";
    EXPECT_GT(interp.interp_insns, 0u);
    if (force_interp()) EXPECT_EQ(gen.interp_insns, interp.interp_insns);
    else EXPECT_LT(gen.interp_insns * 1000, interp.interp_insns);
}

}  // namespace
