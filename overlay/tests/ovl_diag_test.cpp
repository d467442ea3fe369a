// Diagnostics of the native overlay cache: the register fingerprint log and
// its dump, the JSON lists (candidates, manifest records, native calls,
// divergences), the call histogram, the capture-selection probe and the
// warm preload of small libraries.
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

#include "core/exec/interp_runner.h"
#include "overlay/ovl_diag.h"
#include "overlay/tests/loader_fixture.h"

using namespace ovl_test;

namespace {

std::string slurp(const fs::path &p) {
    // A file that cannot be opened yields an empty string, so the comparisons that follow fail
    // instead of the helper.
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too. An
    // unmatched text gives 0.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class OverlayDiag : public OverlayLoader {
protected:
    void SetUp() override {
        OverlayLoader::SetUp();
        // The fingerprint log and both switches are process-wide. They are put back before and
        // after each test, so a value forced to 0 or 1 cannot leak into the next one.
        ovl_fp_log_reset();
        ovl_fp_log_force(-1);
        ovl_perf_force(-1);
    }
    void TearDown() override {
        ovl_fp_log_force(-1);
        ovl_fp_log_reset();
        ovl_perf_force(-1);
        OverlayLoader::TearDown();
    }
    // Runs a JSON producer on a buffer and cuts the string to the length it returns, which drops
    // the terminator and unused space. The default size is ample for the lists built here.
    std::string json(size_t (*fn)(char *, size_t), size_t size = 65536) {
        std::string b(size, '\0');
        b.resize(fn(b.data(), b.size()));
        return b;
    }
};

// The fingerprint of a register set, written out byte by byte.
uint32_t fingerprint_of(const uint32_t regs[34]) {
    std::vector<uint8_t> bytes;
    // Register 0 is left out since it is constantly zero; indices 1 to 31 are the general
    // registers, 32 is hi and 33 is lo. That makes 33 × 4 = 132 bytes, written low byte first so
    // the result does not depend on the host's byte order.
    for (int i = 1; i < 34; ++i)
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(regs[i] >> (8 * k)));
    return host_crc32(bytes.data(), bytes.size());
}

TEST_F(OverlayDiag, FingerprintLogDumpKeepsTheNewestRecordsOldestFirst) {
    ovl_fp_log_force(1);
    ASSERT_TRUE(ovl_fp_log_enabled());
    uint32_t before[34];
    // More records than the log keeps: of 70000, the newest 65536 remain, so the oldest one in the
    // dump has number 70000 − 65536 = 4464.
    for (uint32_t i = 0; i < 70000; ++i) {
        ctx.gpr[4] = i;
        ctx.hi = ~i;
        // The input registers are copied before v0 changes, since the record needs the state on
        // both sides of the call.
        ovl_copy_regs(before, &ctx);
        ctx.gpr[2] = i * 3;
        // The native flag alternates with i, so the last record, number 69999 and odd, must show
        // "native":1.
        ovl_fp_log_record(0x800E1000u, before, &ctx, int(i & 1));
    }
    // The count covers everything ever recorded, including records already overwritten; the dump
    // returns how many it wrote.
    EXPECT_EQ(ovl_fp_log_count(), 70000u);
    const fs::path file = root / "fp.json";
    fs::create_directories(root);
    ASSERT_EQ(ovl_fp_dump(file.c_str()), 65536);
    const std::string text = slurp(file);
    EXPECT_EQ(count_of(text, "{\"seq\":"), 65536u);
    EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find(",\n{\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");

    // The last record: its registers and both fingerprints.
    uint32_t in[34] = {}, out[34] = {};
    in[4] = out[4] = 69999;
    in[2] = 69999 * 3 - 3;  // v0 as the previous record left it
    out[2] = 69999 * 3;
    in[31] = out[31] = kRa;
    in[32] = out[32] = ~69999u;
    in[33] = out[33] = ctx.lo;
    const size_t last = text.find("{\"seq\":69999,");
    char head[160];
    // The address is logged in physical form: 0x800E1000 appears as 0x000E1000.
    std::snprintf(head, sizeof head, "\"addr\":\"0x000E1000\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":1,",
                  fingerprint_of(in), fingerprint_of(out));
    EXPECT_NE(text.find(head, last), std::string::npos) << text.substr(last, 200);
    EXPECT_NE(text.find("\"0x0001116F\"", last), std::string::npos) << "a0 of the last call";

    // A dump that cannot open its file returns -1, which differs from a dump of zero records.
    EXPECT_EQ(ovl_fp_dump((root / "no-such-dir" / "fp.json").c_str()), -1);
}

TEST_F(OverlayDiag, DispatcherLogsNativeAndInterpretedRunsOfACandidate) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    ovl_fp_log_force(1);
    // Read through the service table, the way core code asks whether logging is on.
    ASSERT_EQ(core_services.ovl_fp_log_enabled(), 1);
    // Native, then with native execution off (the interpreter runs the same
    // guest code): both calls are logged with the same result.
    ctx.pc = 0;
    cpu_dispatch_miss(&ctx, 0x800E1000u, kRa);
    EXPECT_EQ(ctx.gpr[2], 6u);
    ovl_native_exec_set(0);
    // Cleared so that the 6 left by the native call cannot pass for the interpreter's result.
    ctx.gpr[2] = 0;
    ctx.pc = 0;
    cpu_dispatch_miss(&ctx, 0x800E1000u, kRa);
    EXPECT_EQ(ctx.gpr[2], 6u);
    ASSERT_EQ(ovl_fp_log_count(), 2u);
    const fs::path file = root / "fp.json";
    ASSERT_EQ(ovl_fp_dump(file.c_str()), 2);
    const std::string text = slurp(file);
    std::smatch m;
    // The three groups pick the input fingerprint, output fingerprint and native flag out of each
    // record.
    const std::regex rec("\"in\":\"(0x[0-9A-F]{8})\",\"out\":\"(0x[0-9A-F]{8})\",\"native\":([01])");
    std::vector<std::string> ins, outs, natives;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), rec); it != std::sregex_iterator(); ++it) {
        ins.push_back((*it)[1]);
        outs.push_back((*it)[2]);
        natives.push_back((*it)[3]);
    }
    ASSERT_EQ(natives.size(), 2u) << text;
    EXPECT_EQ(natives[0], "1");
    EXPECT_EQ(natives[1], "0");
    // Only the outputs are compared. The inputs may differ because v0 was cleared between the two
    // calls, and the function overwrites it anyway.
    EXPECT_EQ(outs[0], outs[1]) << "native and interpreted runs leave the same registers";
    // Native execution is a global switch, so it is turned on again for whatever runs next.
    ovl_native_exec_set(1);
}

TEST_F(OverlayDiag, CandidateListsAndManifestRecords) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    // The call brings the library in. One is enough to list both of its functions as candidates,
    // hence the count of 2 below.
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    const std::string all = json(ovl_candidates_json);
    EXPECT_EQ(count_of(all, "{\"addr\":"), 2u) << all;
    char want[200];
    std::snprintf(want, sizeof want,
                  "{\"addr\":\"0x000E1000\",\"state\":0,\"nranges\":1,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":1,",
                  crc(0x800E1000u, 12), crc(0x800E1000u, 12));
    EXPECT_NE(all.find(want), std::string::npos) << all;
    EXPECT_EQ(all.front(), '[');
    EXPECT_EQ(all.back(), ']');

    // After the guest changes the function the live CRC differs.
    mem_write32(0x800E1010u, ADDIU(2, 0, 9));
    std::string b(4096, '\0');
    // Asking by address returns just the candidate at that place, while the plain list returns
    // both.
    b.resize(ovl_candidates_at_json(0x800E1010u, b.data(), b.size()));
    EXPECT_EQ(count_of(b, "{\"index\":"), 1u) << b;
    EXPECT_NE(b.find("\"addr\":\"0x000E1010\",\"seg\":\"0x80000000\""), std::string::npos) << b;
    EXPECT_NE(b.find("\"match\":0"), std::string::npos) << b;
    EXPECT_NE(b.find("\"device_touch\":0}"), std::string::npos) << b;

    b.assign(4096, '\0');
    b.resize(ovl_manifest_region_json(0x800E1000u, b.data(), b.size()));
    EXPECT_EQ(b.rfind("{\"recovered_region\":\"0x", 0), 0u) << b;
    EXPECT_NE(b.find("\"entry\":\"0x800E1000\",\"file\":\"800E1000_00000001.so\",\"funcs\":2,\"indexed\":2,\"loaded\":1"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("\"match\":1,\"contains\":1}]}"), std::string::npos) << b;
}

TEST_F(OverlayDiag, ListsThatDoNotFitEndEarlyWithTheirClosingText) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    // Several calls give the ring more than one record, so that a small buffer has something to
    // cut.
    for (int i = 0; i < 3; ++i) {
        ctx.gpr[31] = kRa;
        ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    }
    struct Case {
        size_t (*fn)(char *, size_t);
        const char *tail;
    } producers[] = {{ovl_candidates_json, "]"},
                     {ovl_native_ring_json, "]}"},
                     {ovl_shadow_records_json, "]}"},
                     {ovl_shadow_detail_json, "}}"}};
    // The sizes run from too small for the opening text, through ones that may end the list
    // between records, to one that holds everything.
    for (const Case &c : producers)
        for (size_t size : {size_t(16), size_t(200), size_t(330), size_t(400), size_t(65536)}) {
            // The filler is not zero, so a NUL found at b[n] must have been written by the
            // producer.
            std::string b(size, '\x7f');
            const size_t n = c.fn(b.data(), size);
            // Strictly less, because the terminator needs a place inside the buffer as well.
            ASSERT_LT(n, size);
            EXPECT_EQ(b[n], '\0');
            b.resize(n);
            if (n == 0) continue;  // too small even for the head
            EXPECT_EQ(b.substr(b.size() - std::strlen(c.tail)), c.tail) << size << ": " << b;
            // Equal numbers of opening and closing braces show that a record is left out whole and
            // not cut in the middle.
            EXPECT_EQ(count_of(b, "{"), count_of(b, "}")) << b;
        }
    std::string b(230, '\0');
    b.resize(ovl_candidates_json(b.data(), b.size()));
    EXPECT_EQ(count_of(b, "{\"addr\":"), 1u) << "the second candidate does not fit: " << b;
}

TEST_F(OverlayDiag, NativeRingListsCallsNewestFirst) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    // Before any call the list is present but empty.
    EXPECT_NE(json(ovl_native_ring_json).find("\"recent\":[]}"), std::string::npos);
    // The frame counter starts at 41 and rises after each call, so the three records carry frames
    // 41, 42 and 43 and appear in reverse order.
    host_frame_counter = 41;
    for (uint32_t pc : {0x800E1000u, 0x800E1010u, 0x800E1000u}) {
        ctx.gpr[31] = kRa;
        // The second function stores its argument over its own code. Passing the instruction that
        // is already there leaves its CRC unchanged, so the CRC computed after the loop is still
        // the one logged.
        ctx.gpr[4] = 0x800E1010u == pc ? ADDIU(2, 0, 7) : 5;  // the self-writing function keeps its bytes
        ASSERT_EQ(ovl_call_native(&ctx, pc), 1);
        ++host_frame_counter;
    }
    const std::string r = json(ovl_native_ring_json);
    EXPECT_EQ(r.rfind("{\"native_exec\":1,\"calls_total\":3,\"would_run\":0,\"in_progress\":\"0x00000000\",\"recent\":[",
                      0),
              0u)
        << r;
    const uint32_t c0 = crc(0x800E1000u, 12), c1 = crc(0x800E1010u, 12);
    char want[400];
    std::snprintf(want, sizeof want,
                  "[{\"addr\":\"0x000E1000\",\"crc\":\"0x%08X\",\"frame\":43,\"seq\":3,\"returned\":1},"
                  "{\"addr\":\"0x000E1010\",\"crc\":\"0x%08X\",\"frame\":42,\"seq\":2,\"returned\":1},"
                  "{\"addr\":\"0x000E1000\",\"crc\":\"0x%08X\",\"frame\":41,\"seq\":1,\"returned\":1}]}",
                  c0, c1, c0);
    EXPECT_NE(r.find(want), std::string::npos) << r;
    // The frame counter is shared by the whole process and goes back to zero for later tests.
    host_frame_counter = 0;
}

TEST_F(OverlayDiag, ShadowRecordsAndTheFirstDivergenceDetail) {
    // With nothing captured the object keeps its full shape, with zeros and an empty register
    // list, so a reader needs no special case.
    EXPECT_EQ(json(ovl_shadow_detail_json),
              "{\"captured\":0,\"addr\":\"0x00000000\",\"regs\":[],\"hi\":{\"native\":\"0x00000000\",\"interp\":"
              "\"0x00000000\"},\"lo\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    std::string path = install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    // Opens the installed file under the same path, so the delta set below acts on the module that
    // the loader runs.
    TestLib lib(path.c_str());
    configure();
    ovl_diff_mode_set(1);
    // With a delta of 3 in place of 1, the native code returns 8 where the interpreter gets 6.
    // That is the single difference to be found, in v0.
    lib.sym<void (*)(uint32_t)>("testlib_set_delta")(3);
    ASSERT_EQ(ovl_call_native(&ctx, 0x800E1000u), 1);
    // The delta is restored because the module may stay mapped and serve later calls.
    lib.sym<void (*)(uint32_t)>("testlib_set_delta")(1);
    // Comparison ends before the lists are read: "diff_mode" reports 0 while the recorded
    // divergence is kept.
    ovl_diff_mode_set(0);
    const std::string d = json(ovl_shadow_detail_json);
    EXPECT_EQ(d.rfind("{\"captured\":1,\"addr\":\"0x000E1000\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x00000008\","
                      "\"interp\":\"0x00000006\"}]",
                      0),
              0u)
        << d;
    const std::string s = json(ovl_shadow_records_json);
    EXPECT_EQ(s.rfind("{\"diff_mode\":0,\"shadow_calls\":1,\"divergences\":1,", 0), 0u) << s;
    EXPECT_NE(s.find("\"records\":[{\"seq\":1,\"addr\":\"0x000E1000\",\"kind\":2,\"index\":2,\"reg\":2,"
                     "\"reg_native\":\"0x00000008\",\"reg_interp\":\"0x00000006\",\"hi\":0,\"lo\":0,\"ram_off\":-1,"),
              std::string::npos)
        << s;
}

TEST_F(OverlayDiag, CallHistogramReportsTheBusiestEntryOnceThenResets) {
    install(QV_OVL_TESTLIB, "800E1000_00000001", manifest());
    configure();
    // Starting from 1 shows that the function writes zeros itself when there is nothing to report.
    uint32_t entry = 1;
    uint64_t count = 1;
    // While the histogram is off, the call below runs without being counted.
    ovl_perf_force(0);
    ovl_call_native(&ctx, 0x800E1000u);
    EXPECT_EQ(ovl_perf_top_take(&entry, &count), 0u);
    EXPECT_EQ(entry, 0u);
    ovl_perf_force(1);
    // Empties the histogram before the measured calls; null is accepted for results that are not
    // wanted.
    ovl_perf_top_take(nullptr, nullptr);
    for (uint32_t pc : {0x800E1000u, 0x800E1010u, 0x800E1000u, 0x800E1000u}) {
        ctx.gpr[31] = kRa;
        ctx.gpr[4] = 0x800E1010u == pc ? ADDIU(2, 0, 7) : 5;
        ASSERT_EQ(ovl_call_native(&ctx, pc), 1);
    }
    // Four calls are made, three of them to 0x800E1000, so the busiest entry wins with 3. Taking
    // the result also clears the counts, which the second call confirms.
    EXPECT_EQ(ovl_perf_top_take(&entry, &count), 3u);
    EXPECT_EQ(entry, 0x000E1000u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ovl_perf_top_take(&entry, &count), 0u);
    EXPECT_EQ(entry, 0u);
    EXPECT_EQ(count, 0u);
}

TEST(OverlayCpsProbe, ArmingStoresThePhysicalAddressAndResetsTheResult) {
    ovl_cps_probe_arm(0x80010000u);
    OvlCpsProbe p = ovl_cps_probe_read();
    // The segment bits are removed: 0x80010000 becomes 0x00010000, and the uncached address
    // 0xA0020000 further down becomes 0x00020000.
    EXPECT_EQ(p.pc, 0x00010000u);
    EXPECT_EQ(p.hits, 0u);
    EXPECT_EQ(p.chosen, 0u);
    // The candidate starts at -2 while the other unset results use -1, so the two starting values
    // must not be treated as one.
    EXPECT_EQ(p.candidate, -2);
    EXPECT_EQ(p.expected_crc, -1);
    EXPECT_EQ(p.verdict, -1);
    EXPECT_EQ(p.outcome, -1);
    EXPECT_EQ(p.covering, 0);
    ovl_cps_probe_arm(0xA0020000u);
    EXPECT_EQ(ovl_cps_probe_read().pc, 0x00020000u);
}

// ---- warm preload ----

class OverlayWarm : public OverlayLoader {
protected:
    void SetUp() override {
        OverlayLoader::SetUp();
        // No start delay, so tests need not wait for the background work to begin. The switch
        // variable is unset too, as a value from the caller's environment would change the
        // outcome.
        ovl_warm_delay_set_ms(0);
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
    }
    void TearDown() override {
        // The background thread may still be working on library files, so it has to finish before
        // the base class tears its state down.
        wait_idle();
        unsetenv("PSX_OVERLAY_IMAGE_WARM");
        ovl_warm_delay_set_ms(5000);
        OverlayLoader::TearDown();
    }
    static void wait_idle() {
        // Waits up to about ten seconds and then returns without failing; the checks on "pending"
        // or on a slot's state reveal a thread that never finished.
        for (int i = 0; i < 2000 && ovl_warm_stats().pending > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A library file whose manifest names `functions` functions.
    void library(const char *name, int functions) {
        std::string ranges;
        // The entries lie 16 bytes apart with a CRC of zero. No guest code exists for them, since
        // these tests look only at the number of functions named.
        for (int i = 0; i < functions; ++i) {
            char line[64];
            std::snprintf(line, sizeof line, "F %08X 00000000\nR %08X 4\n", 0x80010000u + i * 16,
                          0x80010000u + i * 16);
            ranges += line;
        }
        install(QV_OVL_TESTLIB, name, ranges);
    }
    // Finds a library's index entry by file name, because the order of the index is not assumed.
    // The result is -1 if the library is not listed.
    int entry_of(const char *name) {
        const auto &index = ovl_index();
        for (size_t i = 0; i < index.size(); ++i)
            if (fs::path(index[i].path).filename() == std::string(name) + ".so") return int(i);
        return -1;
    }
};

TEST_F(OverlayWarm, SmallLibrariesOfTheLowRegionAreMappedInTheBackground) {
    library("00010000_00000001", 3);
    library("00010000_00000002", 9);
    library("00020000_00000003", 2);
    // The loaded counter keeps running across tests, so only its increase is compared.
    const int before = ovl_warm_stats().loaded;
    configure();
    wait_idle();
    EXPECT_EQ(ovl_warm_stats().pending, 0);
    EXPECT_EQ(ovl_warm_stats().loaded, before + 1);
    const int small = entry_of("00010000_00000001"), big = entry_of("00010000_00000002"),
              other = entry_of("00020000_00000003");
    // Stops the test if the library is missing, so that -1 is not passed on as an index.
    ASSERT_GE(small, 0);
    EXPECT_EQ(ovl_warm_state(small), 2) << "held";
    EXPECT_EQ(ovl_warm_state(big), 0) << "nine functions are too many";
    EXPECT_EQ(ovl_warm_state(other), 0) << "another region";
    // The held module is an extra reference: releasing it leaves the slot idle.
    ovl_warm_release(small);
    // State 0 is the same idle value that the two libraries never warmed have.
    EXPECT_EQ(ovl_warm_state(small), 0);
}

TEST_F(OverlayWarm, SwitchTurnsItOff) {
    library("00010000_00000001", 3);
    for (const char *value : {"0", "no", "N"}) {
        SCOPED_TRACE(value);
        setenv("PSX_OVERLAY_IMAGE_WARM", value, 1);
        // The loader is reset so that configure starts afresh under each new value of the
        // variable.
        ovl_loader_reset();
        configure();
        EXPECT_EQ(ovl_warm_stats().enabled, 0);
        EXPECT_EQ(ovl_warm_stats().pending, 0);
        EXPECT_EQ(ovl_warm_state(entry_of("00010000_00000001")), 0);
    }
}

TEST_F(OverlayWarm, ARealLoadCancelsAQueuedWarmLoad) {
    // Real guest code with a matching CRC, so that the lookup below regards this library as usable
    // and goes on to load it.
    put(0x80010000u, {ADDIU(2, 4, 1), JR(31), NOP});
    char ranges[96];
    std::snprintf(ranges, sizeof ranges, "F 80010000 %08X\nR 80010000 C\n", crc(0x80010000u, 12));
    install(QV_OVL_TESTLIB, "00010000_00000001", ranges);
    // The delay holds the background thread back long enough for the lookup to come first while
    // the slot is still queued.
    ovl_warm_delay_set_ms(300);
    const int loaded_before = ovl_warm_stats().loaded;
    configure();
    const int e = entry_of("00010000_00000001");
    ASSERT_EQ(ovl_warm_state(e), 1) << "queued behind the start delay";
    // The guest reaches the address first: the loader takes the library
    // itself (this one lacks the export, so the load fails and is marked).
    EXPECT_EQ(ovl_pick_cache_entry(0x80000000u, 0x00010000u), 0);
    // The cancelled mark remains until the thread's delay ends. The thread then sees it, skips the
    // load and returns the slot to 0, so the loaded counter stays where it was.
    EXPECT_EQ(ovl_warm_state(e), 3) << "cancelled";
    EXPECT_EQ(ovl_index()[e].load_failed, 1);
    wait_idle();
    EXPECT_EQ(ovl_warm_state(e), 0) << "the thread gave the slot back";
    EXPECT_EQ(ovl_warm_stats().loaded, loaded_before);
}

}  // namespace
