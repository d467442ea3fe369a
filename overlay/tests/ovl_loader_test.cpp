// Loading native overlay libraries from the cache and running them: the
// interface checks that refuse a library (with the loader's text), the
// content check before every call, self-modification while native code
// runs, publication, the ABI preflight and the differential shadow mode.
#include "overlay/tests/loader_fixture.h"
#include "overlay/ovl_capture.h"
#include "overlay/ovl_diag.h"

#include "core/diag/boundary_probe.h"
#include "core/machine/services.h"

namespace fs = std::filesystem;
using namespace asm_;
using namespace ovl_test;

namespace {

TEST(OverlayHostTable, SlotsAndAddress) {
    HostServiceTable *t = ovl_host_table_get();
    EXPECT_EQ(t, ovl_host_table_get()) << "the address never changes";
    EXPECT_EQ(t->slot[7], nullptr);
    EXPECT_EQ(t->slot[9], static_cast<void *>(&interp_unwind_pending));
    EXPECT_EQ(t->slot[10], static_cast<void *>(&bail_first));
    EXPECT_EQ(t->slot[11], static_cast<void *>(&bail_resolved));
    EXPECT_EQ(t->slot[46], static_cast<void *>(&last_store_pc));
    EXPECT_EQ(t->slot[3], reinterpret_cast<void *>(&ovl_add_scaled_cycles));
    for (uint32_t i = 0; i < OVL_HOST_SLOTS; ++i) {
        if (i != 7) {
            EXPECT_NE(t->slot[i], nullptr) << "slot " << i;
        }
    }
}

TEST_F(OverlayLoader, LibraryFromTheCacheRunsNativelyAtItsEntry) {
    std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    TestLib lib(path.c_str());
    lib.sym<void (*)(uint32_t)>("testlib_set_delta")(1);
    configure();
    ASSERT_TRUE(ovl_configured());
    EXPECT_TRUE(ovl_has_candidate_entry(0x800E1000u)) << "manifest entries mark the entry bitmap";
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1) << ovl_last_message();
    EXPECT_EQ(ctx.gpr[2], 6u);
    EXPECT_EQ(ctx.pc, kRa);
    OvlLoaderStats s = ovl_loader_stats();
    EXPECT_EQ(s.candidates, 2);
    EXPECT_EQ(s.unregistered_exports, 1u) << "func_800E1004 has no F record";
    EXPECT_EQ(lib.sym<void *(*)()>("testlib_table")(), ovl_host_table_get());
    EXPECT_EQ(lib.sym<int (*)()>("testlib_init_calls")(), 1);
    EXPECT_GE(lib.sym<int (*)()>("testlib_flushes")(), 1);
    EXPECT_EQ(ovl_exec_stats().calls, 1u);
    EXPECT_EQ(ovl_native_calls_at(0x800E1000u), 1u);
}

// The subsystem's one reset clears every record it is made of: the loader
// forgets its configuration and candidates, the executor its switches and
// counters, the capture store its switch and the float log its records.
TEST_F(OverlayLoader, TheSubsystemResetClearsEveryRecord) {
    std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    TestLib lib(path.c_str());
    configure();
    ASSERT_TRUE(ovl_configured());
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1) << ovl_last_message();
    ovl_native_exec_set(0);
    ovl_capture_enable(1);
    ovl_fp_log_force(1);
    uint32_t regs[34] = {};
    ovl_fp_log_record(0x800E1000u, regs, &ctx, 1);
    ovl_fp_log_force(-1);
    ASSERT_GT(ovl_candidate_count(), 0);
    ASSERT_GT(ovl_exec_stats().calls, 0u);
    ASSERT_EQ(ovl_capture_stats().store_on, 1);
    ASSERT_GT(ovl_fp_log_count(), 0u);
    ovl_reset_all();
    EXPECT_FALSE(ovl_configured());
    EXPECT_EQ(ovl_candidate_count(), 0);
    EXPECT_EQ(ovl_native_exec_on(), 1);
    EXPECT_EQ(ovl_exec_stats().calls, 0u);
    EXPECT_EQ(ovl_capture_stats().store_on, 0);
    EXPECT_EQ(ovl_fp_log_count(), 0u);
}

TEST_F(OverlayLoader, RefusedLibrariesLeaveTheirText) {
    struct Case {
        const char *name;
        const char *lib;
        std::string ranges;
        const char *text;
    } cases[] = {
        {"wrong interface number", QV_OVL_TESTLIB34, manifest(), "ABI/flavor mismatch: dll=0x22 runtime=0x23"},
        {"missing export", QV_OVL_TESTLIB, "F 800E1008 00000000\nR 800E1008 4\n",
         "manifest/export mismatch in"},
        {"pair export without P record", QV_OVL_TESTLIB_PAIR, manifest(false), "DLL/manifest pair mismatch"},
        {"P record without pair export", QV_OVL_TESTLIB, manifest(true), "DLL/manifest pair mismatch"},
        {"no manifest", QV_OVL_TESTLIB, "", "no/empty manifest"},
    };
    configure();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char name[32];
        std::snprintf(name, sizeof name, "800E1000_0000000%d", ++n);
        std::string path = install(c.lib, name, c.ranges);
        TestLib lib(path.c_str());
        int before = lib.sym<int (*)()>("testlib_init_calls")();
        EXPECT_EQ(ovl_load_dll(path, nullptr), 0);
        EXPECT_NE(std::string(ovl_last_message()).find(c.text), std::string::npos) << ovl_last_message();
        EXPECT_EQ(lib.sym<int (*)()>("testlib_init_calls")(), before) << "a refused library is never initialised";
    }
    EXPECT_EQ(ovl_candidate_count(), 0);
    // The interpreter goes on: nothing runs natively.
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    // The missing export's message names the export.
    std::string path = install(QV_OVL_TESTLIB, "800E1000_000000AA", "F 800E1008 00000000\nR 800E1008 4\n");
    ovl_load_dll(path, nullptr);
    EXPECT_NE(std::string(ovl_last_message()).find("missing func_800E1008 -- rejecting whole DLL"), std::string::npos);
}

TEST_F(OverlayLoader, PairedLibraryWithItsRecordLoads) {
    std::string path = install(QV_OVL_TESTLIB_PAIR, "800E1000_00000001", manifest(true));
    configure();
    EXPECT_EQ(ovl_load_dll(path, nullptr), 2) << ovl_last_message();
}

TEST_F(OverlayLoader, ChangedGuestBytesFallBackAndComeBack) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    // The guest rewrites the function: the CRC no longer matches.
    mem_write32(0x800E1000u, ADDIU(2, 4, 9));
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    EXPECT_EQ(ovl_exec_stats().content_mismatches, 1u);
    EXPECT_EQ(ovl_exec_stats().invalidations, 1u);
    // And back: the candidate is valid again.
    mem_write32(0x800E1000u, ADDIU(2, 4, 1));
    ctx.gpr[4] = 10;
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ctx.gpr[2], 11u);
    EXPECT_EQ(ovl_exec_stats().revalidations, 1u);
    // The loader's counters (the debug server's and the crash report's) say the same.
    EXPECT_EQ(ovl_loader_stats().invalidations, 1u);
    EXPECT_EQ(ovl_loader_stats().revalidations, 1u);
}

TEST_F(OverlayLoader, ForeignLibraryWithOtherBytesNeverRuns) {
    std::string ranges = "F 800E1000 DEADBEEF\nR 800E1000 C\n";
    std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", ranges);
    configure();
    EXPECT_EQ(ovl_load_dll(path, nullptr), 1) << "registered, but stale";
    EXPECT_EQ(ovl_live_candidate_count(), 0);
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    EXPECT_EQ(ovl_exec_stats().calls, 0u);
}

TEST_F(OverlayLoader, StoreIntoRunningNativeCodeBlacklistsIt) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    ctx.gpr[4] = ADDIU(2, 0, 8);
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1010u), 1) << "the call that rewrote itself completes";
    EXPECT_EQ(ctx.gpr[2], 7u);
    EXPECT_EQ(ovl_exec_stats().self_mod_blacklists, 1u);
    EXPECT_NE(std::string(ovl_last_message()).find("blacklist self-mod entry 0x000E1010 (write 0x000E1010)"),
              std::string::npos)
        << ovl_last_message();
    // Even with the original bytes back it never runs natively again.
    mem_write32(0x800E1010u, ADDIU(2, 0, 7));
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1010u), 0);
}

TEST_F(OverlayLoader, NativeOffCountsWouldRunAndBlockListRefuses) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    ovl_native_exec_set(0);
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    EXPECT_EQ(ovl_exec_stats().would_run, 1u);
    ovl_native_exec_set(1);
    ovl_native_block_add(0x800E1000u);
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    EXPECT_EQ(ovl_exec_stats().block_hits, 1u);
    ovl_native_block_clear();
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
}

TEST_F(OverlayLoader, AddressesOutsideTheThreeSegmentsNeverRunNatively) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    for (uint32_t pc : {0xC00E1000u, 0x200E1000u, 0x600E1000u}) EXPECT_EQ(ovl_call_native(&ctx, pc), 0) << pc;
    EXPECT_EQ(ovl_exec_stats().calls, 0u);
}

TEST_F(OverlayLoader, AbiPreflightDropsStaleLibrariesAndMarksCleanFolders) {
    install(QV_OVL_TESTLIB34, "800E1000_00000001", manifest());
    install(QV_OVL_TESTLIB, "800E1000_00000002", manifest());
    configure();
    EXPECT_NE(std::string(ovl_last_message()).find("abi preflight: rejected 1 stale DLL(s), kept 1"),
              std::string::npos)
        << ovl_last_message();
    EXPECT_EQ(ovl_index().size(), 1u);
    EXPECT_FALSE(fs::exists(dir + "/.abi_00000023.ok"));
    fs::remove(dir + "/800E1000_00000001.so");
    ovl_loader_reset();
    configure();
    EXPECT_TRUE(fs::exists(dir + "/.abi_00000023.ok"));
}

// The manifest index holds at most 524288 page nodes: the record that finds
// them used up is the last one built, uncounted, and no later library of the
// cache is indexed at all.
TEST_F(OverlayLoader, AManifestIndexOutOfPageNodesStopsBuilding) {
    // Every entry's one range covers all 512 pages of the 2 MiB of RAM, so
    // 1024 entries use up the nodes.
    std::string big = "S 80000000\n";
    char line[64];
    for (uint32_t k = 0; k < 1100; ++k) {
        std::snprintf(line, sizeof line, "F %08X 00000000\nR 80000000 200000\n", 0x80000000u + 4 * k);
        big += line;
    }
    install(QV_OVL_TESTLIB, "80000000_00000001", big);
    install(QV_OVL_TESTLIB, "800E1000_00000002", manifest());
    configure();
    ASSERT_EQ(ovl_index().size(), 2u);
    const OvlLoaderStats s = ovl_loader_stats();
    EXPECT_EQ(s.manifest_overflow, 1);
    EXPECT_EQ(s.manifest_records, 1025);
    EXPECT_EQ(ovl_index()[0].function_count, 1100);
    EXPECT_EQ(ovl_index()[0].indexed_count, 1024);
    EXPECT_EQ(ovl_index()[1].has_manifest, 0);
    EXPECT_EQ(ovl_index()[1].function_count, 0);
    EXPECT_FALSE(ovl_manifest_has_entry(0x80000000u, 0x000E1000u));
}

// Each candidate links the 4 KiB pages its ranges touch; loading a library
// keeps the list of regions the choice by address looked at, a generation
// bump from outside (a self-check snapshot load) empties it.
TEST_F(OverlayLoader, CandidatesLinkTheirPagesAndABumpForgetsTheRegionsLookedAt) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1) << ovl_last_message();
    OvlLoaderStats s = ovl_loader_stats();
    EXPECT_EQ(s.candidates, 2);
    EXPECT_EQ(s.page_links, 2) << "both functions lie in page 0xE1";
    EXPECT_EQ(s.page_link_overflow, 0);
    EXPECT_EQ(ovl_loader_status(nullptr, 0, nullptr, 0).regions_checked, 1);
    // Another library spanning two pages: one link per page.
    put(0x800E2FF8u, {ADDIU(2, 0, 3), JR(31), NOP});
    char two[128];
    // The second entry's CRC runs over both of its ranges in order.
    uint32_t c2 = ~host_crc32_update(host_crc32_update(0xFFFFFFFFu, mem_ram + 0xE2FF8, 12), mem_ram + 0xE1010, 12);
    std::snprintf(two, sizeof two, "F 800E1000 %08X\nR 800E1000 C\nF 800E1010 %08X\nR 800E2FF8 C\nR 800E1010 C\n",
                  crc(0x800E1000u, 12), c2);
    const std::string second = install(QV_OVL_TESTLIB, "800E1000_00000002", two);
    ASSERT_EQ(ovl_load_dll(second, nullptr), 2) << ovl_last_message();
    s = ovl_loader_stats();
    EXPECT_EQ(s.page_links, 2 + 1 + 3) << "pages 0xE1; 0xE2, 0xE3 and 0xE1";
    EXPECT_EQ(ovl_loader_status(nullptr, 0, nullptr, 0).regions_checked, 1) << "a load keeps the list";
    ovl_loader_generation_bump();
    EXPECT_EQ(ovl_loader_status(nullptr, 0, nullptr, 0).regions_checked, 0);
}

// A library whose ".resident" sidecar carries the marker is loaded at
// configuration; the inventory switch lists what the scan indexed.
TEST_F(OverlayLoader, ResidentLibrariesLoadAtConfigurationAndTheInventoryListsThem) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    std::ofstream(dir + "/800E1000_00000001.resident") << "# quorvanix bios resident shard v1\n";
    install(QV_OVL_TESTLIB, "800E2000_00000002", "F 800E1008 00000000\nR 800E1008 4\n");
    setenv("PSX_OVERLAY_CACHE_INVENTORY", "1", 1);
    testing::internal::CaptureStderr();
    configure();
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("PSX_OVERLAY_CACHE_INVENTORY");
    EXPECT_EQ(ovl_candidate_count(), 2) << ovl_last_message();
    EXPECT_TRUE(ovl_library_loaded(dir + "/800E1000_00000001.so"));
    EXPECT_EQ(ovl_last_message(), "preloaded 1 exact-guarded BIOS resident shard(s), 2 candidates");
    EXPECT_NE(err.find("overlay cache scan: 2 shared library file(s) indexed [arch=linux-x64]\n"
                       "  [0] 800E1000_00000001.so (region=0x800E1000, functions=2, BIOS-resident)\n"
                       "  [1] 800E2000_00000002.so (region=0x800E2000, functions=1)\n"),
              std::string::npos)
        << err;
}

// Libraries found only under another codegen or configuration hash are
// never read; the loader's text says where they are.
TEST_F(OverlayLoader, LibrariesUnderAnotherHashAreNamed) {
    const std::string other = ovl_library_dir(root.string(), "game", "gcc", 0x9999u);
    fs::create_directories(other);
    fs::copy_file(QV_OVL_TESTLIB, other + "/800E1000_00000001.so");
    configure();
    EXPECT_TRUE(ovl_index().empty());
    const std::string want = "*** OVERLAY CACHE HASH MISMATCH: this build reads gcc/" +
                             fs::path(dir).filename().string() + " but shards exist under gcc/" +
                             fs::path(other).filename().string() + ". The autocompile is writing to a DIFFERENT";
    EXPECT_EQ(ovl_last_message().compare(0, want.size(), want), 0) << ovl_last_message();
}

TEST_F(OverlayLoader, PublishedLibrariesMustLieInsideTheCache) {
    configure();
    fs::path outside = root.string() + "_outside";
    fs::remove_all(outside);
    fs::create_directories(outside);
    fs::copy_file(QV_OVL_TESTLIB, outside / "800E1000_00000001.so");
    std::ofstream(outside / "800E1000_00000001.ranges") << manifest();
    EXPECT_EQ(ovl_publish_open((outside / "800E1000_00000001.so").string()), nullptr);
    // A link inside the cache to a file outside it is refused as well.
    fs::create_directories(root / "game");
    fs::create_symlink(outside / "800E1000_00000001.so", fs::path(dir) / "800E1000_00000002.so");
    EXPECT_EQ(ovl_publish_open(dir + "/800E1000_00000002.so"), nullptr);
    // Not a library name.
    fs::copy_file(QV_OVL_TESTLIB, fs::path(dir) / "library.so");
    EXPECT_EQ(ovl_publish_open(dir + "/library.so"), nullptr);
    std::string good = install(QV_OVL_TESTLIB, "800E1000_00000003", manifest());
    OvlPublished *rec = ovl_publish_open(good);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(ovl_publish_load(rec), 2) << ovl_last_message();
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    fs::remove_all(outside);
}


TEST_F(OverlayLoader, ShadowModeCatchesAnInjectedMismatch) {
    std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    TestLib lib(path.c_str());
    configure();
    ovl_diff_mode_set(1);
    lib.sym<void (*)(uint32_t)>("testlib_set_cycles")(kGuestCycles);
    settle_scoreboard(ctx);
    // Native and interpreted runs agree: a pass.
    lib.sym<void (*)(uint32_t)>("testlib_set_delta")(1);
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ctx.gpr[2], 6u);
    EXPECT_EQ(ovl_exec_stats().shadow_calls, 1u);
    EXPECT_EQ(ovl_divergence_count(), 0);
    // The native function now computes a0 + 2: caught, and the machine keeps
    // the interpreter's result.
    lib.sym<void (*)(uint32_t)>("testlib_set_delta")(2);
    ctx.gpr[31] = kRa;
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ctx.gpr[2], 6u);
    ASSERT_EQ(ovl_divergence_count(), 1);
    const OvlDivergence *d = ovl_divergence(0);
    EXPECT_EQ(d->kind, 2);
    EXPECT_EQ(d->index, 2);
    EXPECT_EQ(d->native_value, 7u);
    EXPECT_EQ(d->interp_value, 6u);
    EXPECT_EQ(d->entry, 0x000E1000u);
    // A diverging candidate is never called natively again.
    ovl_diff_mode_set(0);
    ctx.gpr[31] = kRa;
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    lib.sym<void (*)(uint32_t)>("testlib_set_delta")(1);
    lib.sym<void (*)(uint32_t)>("testlib_set_cycles")(0);
}

// A target address restricts the shadow runs to the function entered there
// and to the functions that share code with it.
TEST_F(OverlayLoader, ADiffTargetAlsoSelectsFunctionsSharingItsCode) {
    // The function at 0x800E1010 also holds the bytes of the one at 0x800E1000.
    char text[160];
    uint32_t both = ~host_crc32_update(host_crc32_update(0xFFFFFFFFu, mem_ram + 0xE1010, 12), mem_ram + 0xE1000, 12);
    std::snprintf(text, sizeof text, "F 800E1000 %08X\nR 800E1000 C\nF 800E1010 %08X\nR 800E1010 C\nR 800E1000 C\n",
                  crc(0x800E1000u, 12), both);
    const std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", text);
    configure();
    ASSERT_EQ(ovl_load_dll(path, nullptr), 2) << ovl_last_message();
    ovl_diff_mode_set(1);
    settle_scoreboard(ctx);
    // A target that no candidate is entered at and that lies in no range of
    // the function leaves it to run natively.
    ovl_diff_target_set(0x800E1200u);
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ovl_exec_stats().shadow_calls, 0u);
    EXPECT_EQ(ovl_exec_stats().calls, 1u);
    ovl_diff_target_set(0x800E1010u);
    ctx.gpr[31] = kRa;
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ctx.gpr[2], 6u);
    EXPECT_EQ(ovl_exec_stats().shadow_calls, 1u) << "shares a range with the target's function";
    EXPECT_EQ(ovl_exec_stats().calls, 1u);
}

// A mod hook at one entry sends only that entry to the interpreter (where
// the hook fires); the library's other functions still run natively.
TEST_F(OverlayLoader, AModHookKeepsOnlyItsOwnPcFromNativeCode) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    mod_hook_flag = 1;
    core_services.mod_has_hook_at_pc = [](uint32_t pc) { return (pc & 0x1FFFFFFFu) == 0x000E1010u ? 1 : 0; };
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1) << ovl_last_message();
    ctx.gpr[31] = kRa;
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1010u), 0);
    EXPECT_EQ(ovl_exec_stats().calls, 1u);
    mod_hook_flag = 0;
}

// Outcomes at addresses outside KSEG0 are counted by segment too.
TEST_F(OverlayLoader, CallsOutsideKseg0AreCountedBySegment) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    ASSERT_EQ(ovl_dispatch_native(&ctx, 0x800E1000u), 1) << ovl_last_message();
    EXPECT_EQ(ovl_exec_stats().segment_native + ovl_exec_stats().segment_fallback, 0u) << "KSEG0 is not counted";
    ctx.gpr[31] = kRa;
    EXPECT_EQ(ovl_dispatch_native(&ctx, 0x000E1000u), 0) << "the library was built for KSEG0";
    EXPECT_EQ(ovl_dispatch_native(&ctx, 0xA00E1000u), 0);
    EXPECT_EQ(ovl_exec_stats().segment_fallback, 2u);
    EXPECT_EQ(ovl_exec_stats().segment_native, 0u);
}

// The same end state reached in another number of cycles is a timing
// divergence: the end cycle counts differ (kind 15, values the two deltas).
TEST_F(OverlayLoader, ShadowModeCatchesATimingDivergence) {
    std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    TestLib lib(path.c_str());
    configure();
    ovl_diff_mode_set(1);
    lib.sym<void (*)(uint32_t)>("testlib_set_cycles")(kGuestCycles + 5);
    settle_scoreboard(ctx);
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ctx.gpr[2], 6u);
    ASSERT_EQ(ovl_divergence_count(), 1);
    const OvlDivergence *d = ovl_divergence(0);
    EXPECT_EQ(d->kind, 15);
    EXPECT_EQ(d->native_cycles, int64_t(kGuestCycles + 5));
    EXPECT_EQ(d->interp_cycles, int64_t(kGuestCycles));
    EXPECT_EQ(d->native_value, kGuestCycles + 5);
    EXPECT_EQ(d->interp_value, kGuestCycles);
    ovl_diff_mode_set(0);
    lib.sym<void (*)(uint32_t)>("testlib_set_cycles")(0);
}

// Each interrupt switch read at configuration says so in the loader's
// last message.
TEST_F(OverlayLoader, InterruptSwitchesAreNamedInTheLastMessage) {
    const struct {
        const char *name, *message;
    } cases[] = {
        {"PSX_OVERLAY_IRQ_NO_CDROM", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
        {"PSX_OVERLAY_IRQ_DEFER_CDROM", "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
        {"PSX_OVERLAY_IRQ_POST_PUMP", "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
    };
    for (const auto &c : cases) {
        setenv(c.name, "1", 1);
        ovl_exec_reset();
        ovl_exec_configure();
        unsetenv(c.name);
        EXPECT_EQ(std::string(ovl_last_message()), c.message);
    }
    ovl_exec_reset();
}

TEST_F(OverlayLoader, PostCallPumpKeepsToTheCycleBudget) {
    setenv("PSX_OVERLAY_IRQ_POST_PUMP", "1", 1);
    ovl_exec_reset();
    ovl_exec_configure();
    unsetenv("PSX_OVERLAY_IRQ_POST_PUMP");
    cpu_timing_reset();
    ovl_irq_budget_set(1000);
    ctx.pc = 0;
    struct Step {
        uint32_t cycles;
        bool pumped;
    } steps[] = {{100, true}, {800, false}, {200, true}, {999, false}, {1, true}};
    for (const Step &k : steps) {
        cpu_add_cycles(k.cycles);
        const uint64_t before = ovl_exec_stats().irq_suppressed;
        ovl_post_call_pump(&ctx);
        EXPECT_EQ(ovl_exec_stats().irq_suppressed, before + (k.pumped ? 0 : 1)) << cpu_cycles_now();
    }
    // The budget is shared with the polls inside native code: a pump just
    // now holds the next poll back.
    EXPECT_TRUE(ovl_irq_poll_suppressed());
    ovl_exec_reset();
}

TEST(OverlayIrqRules, RateLimitAndBudget) {
    ovl_exec_reset();
    ovl_irq_suppress_set(1, 3);
    const bool rate3[] = {true, true, false, true, true, false};
    for (bool want : rate3) EXPECT_EQ(ovl_irq_poll_suppressed(), want);
    ovl_irq_suppress_set(0, 0);
    cpu_timing_reset();
    ovl_irq_budget_set(1000);
    cpu_add_cycles(100);
    EXPECT_FALSE(ovl_irq_poll_suppressed()) << "the first poll passes";
    cpu_add_cycles(800);
    EXPECT_TRUE(ovl_irq_poll_suppressed());
    cpu_add_cycles(200);
    EXPECT_FALSE(ovl_irq_poll_suppressed());
    ovl_exec_reset();
}


// While the self-check holds native code suspended, the interpreter runs the
// call; lifting the suspension runs it natively again.
TEST_F(OverlayLoader, SuspendedNativeCodeLeavesTheCallToTheInterpreter) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    // Suspended before the library was looked up: nothing is loaded for
    // the address, and the lookup is not remembered as a miss.
    core_services.ovl_native_suspend_set(1);
    EXPECT_EQ(core_services.ovl_native_suspended(), 1);
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    core_services.ovl_native_suspend_set(0);
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    EXPECT_EQ(ctx.gpr[2], 6u);
    // Suspended with the library loaded: the call is left to the interpreter.
    core_services.ovl_native_suspend_set(1);
    ctx.gpr[31] = kRa;
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 0);
    EXPECT_EQ(ovl_exec_stats().would_run, 1u);
    core_services.ovl_native_suspend_set(0);
    ctx.gpr[31] = kRa;
    EXPECT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
}

// A native function calling guest code through the host table is a
// crossing the boundary probe records before and after, for watched targets.
TEST_F(OverlayLoader, GuestCallsFromNativeCodeFeedTheBoundaryProbe) {
    xprobe_reset();
    ASSERT_EQ(xprobe_set_watch("0x800E1010"), 1);
    put(0x800E1020u, {ADDIU(2, 0, 3), JR(31), NOP});
    host_frame_counter = 4;
    for (uint32_t target : {0x800E1020u, 0x800E1010u}) {
        ctx.gpr[31] = kRa;
        ctx.gpr[4] = 0x55;
        ctx.pc = 0;
        ovl_host_call_guest(&ctx, target, kRa);
    }
    static char text[56000];
    const std::string s(text, size_t(cpu_xprobe_json(text, sizeof text)));
    // Only the watched target, twice (site 20 before with a0, 21 after with v0).
    EXPECT_NE(s.find("\"op\":\"RES\",\"site\":20,\"src\":\"0x80001234\",\"tgt\":\"0x800E1010\",\"ds\":\"0x00000055\""),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("\"op\":\"RES\",\"site\":21,\"src\":\"0x80001234\",\"tgt\":\"0x800E1010\",\"ds\":\"0x00000007\""),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("0x800E1020"), std::string::npos) << s;
    EXPECT_NE(s.find("\"summary\": [{\"f\":4,\"cr\":2,"), std::string::npos) << s;
    xprobe_reset();
    host_frame_counter = 0;
}

// Each field the comparison covers, changed alone in the native result,
// gives its own divergence kind, index and values.
TEST(OverlayShadowDiff, EveryComparedFieldHasItsKind) {
    struct Case {
        const char *what;
        void (*change)(CpuContext &);
        int kind, index;
        uint32_t native, interp;
    };
    const Case cases[] = {
        {"pc", [](CpuContext &c) { c.pc = 0x80001000u; }, 1, -1, 0x80001000u, 0x80000000u},
        {"gpr", [](CpuContext &c) { c.gpr[9] = 5; }, 2, 9, 5, 0},
        {"hi", [](CpuContext &c) { c.hi = 1; }, 3, -1, 1, 0},
        {"lo", [](CpuContext &c) { c.lo = 2; }, 4, -1, 2, 0},
        {"cop0 SR", [](CpuContext &c) { c.cop0[12] = 0x401; }, 5, 12, 0x401, 0},
        {"gte data", [](CpuContext &c) { c.gte.data[7] = 3; }, 6, 7, 3, 0},
        {"gte ctrl", [](CpuContext &c) { c.gte.ctrl[31] = 4; }, 7, 31, 4, 0},
        {"mult/div ready", [](CpuContext &c) { c.muldiv_ready = 0x100000123ull; }, 8, -1, 0x123, 0},
        {"gte ready", [](CpuContext &c) { c.gte_ready = 77; }, 9, -1, 77, 0},
        {"scoreboard", [](CpuContext &c) { c.load_delay[32] = 2; }, 10, 32, 2, 0},
        {"next-use byte", [](CpuContext &c) { c.load_use_reg = 5; }, 11, 33, 5, 0},
        {"last-load byte", [](CpuContext &c) { c.last_load_reg = 6; }, 12, 34, 6, 0},
        {"stalled register", [](CpuContext &c) { c.pending_load_reg = 9; }, 13, -1, 9, 32},
        {"stall cycles", [](CpuContext &c) { c.last_access_cycles = 4; }, 14, -1, 4, 0},
    };
    CpuContext base{};
    base.pc = 0x80000000u;
    base.pending_load_reg = 32;
    int32_t index;
    uint32_t nv, iv;
    EXPECT_EQ(ovl_shadow_context_diff(base, base, &index, &nv, &iv), 0);
    for (const Case &k : cases) {
        CpuContext n = base;
        k.change(n);
        EXPECT_EQ(ovl_shadow_context_diff(n, base, &index, &nv, &iv), k.kind) << k.what;
        EXPECT_EQ(index, k.index) << k.what;
        EXPECT_EQ(nv, k.native) << k.what;
        EXPECT_EQ(iv, k.interp) << k.what;
    }
    // The first difference in the order of the kinds is the one named.
    CpuContext n = base;
    n.gte_ready = 1;
    n.cop0[14] = 8;
    EXPECT_EQ(ovl_shadow_context_diff(n, base, &index, &nv, &iv), 5);
}

}  // namespace
