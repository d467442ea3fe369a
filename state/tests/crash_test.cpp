// Crash reports, the fatal stop, freeze classification and the watchdog.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/irq.h"
#include "core/machine/cpu_context.h"
#include "core/exec/dispatch.h"
#include "core/diag/event_ring.h"
#include "core/diag/exec_diag.h"
#include "core/exec/func_hooks.h"
#include "core/machine/io.h"
#include "core/diag/restore_trace.h"
#include "core/exec/interp_runner.h"
#include "core/machine/timers.h"
#include "input/mcd.h"
#include "input/sio.h"
#include "state/crash.h"
#include "state/crash_internal.h"
#include "state/kernel_events.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path &p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class Crash : public ::testing::Test {
protected:
    fs::path dir;
    CpuContext ctx{};
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_state_crash_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        crash_set_report_dir(dir.c_str());
        crash_watchdog_reset();
        mem_ram_size_bytes = 0x200000;
        mem_ram_mask = 0x1FFFFF;
        cpu_context_reset(&ctx);
        for (int i = 0; i < 32; i++) ctx.gpr[i] = 0x80001000u + uint32_t(i) * 16;
        ctx.pc = 0x80012344u;
        cpu_context_publish(&ctx);
    }
    void TearDown() override {
        cpu_context_publish(nullptr);
        // The context dies with the test: so do the pointers into it.
        cpu_set_sr_pointer(nullptr);
        irq_set_cause_target(nullptr);
        crash_set_report_dir("");
        crash_watchdog_reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

WatchdogSample sample(uint64_t frame, uint32_t fn = 0x80010000u, uint64_t insns = 0, uint64_t exc_re = 0) {
    WatchdogSample s{};
    s.frame = frame;
    s.cur_fn = fn;
    s.store_pc = 0x80010010u;
    s.dirty_insns = insns;
    s.exc_re = exc_re;
    return s;
}

TEST(FreezeClassify, KindsByFramesReentriesAndPlace) {
    struct Case {
        const char *name;
        int kind;
        WatchdogSample (*at)(int i);
        bool movie;
    } cases[] = {
        {"no frame in the window", FREEZE_HARD, [](int) { return sample(500); }, false},
        {"re-entry storm", FREEZE_REENTRY, [](int i) { return sample(500 + uint64_t(i) * 3, 0x1000u + uint32_t(i), 0, uint64_t(i) * 200000); }, false},
        {"four frames a second", FREEZE_SLOW, [](int i) { return sample(500 + uint64_t(i) / 3, 0x1000u + uint32_t(i)); }, false},
        {"frames advance, guest sits still", FREEZE_SPIN, [](int i) { return sample(500 + uint64_t(i) * 3); }, false},
        {"a still guest decoding a movie", FREEZE_HEALTHY, [](int i) { return sample(500 + uint64_t(i) * 3); }, true},
        {"interpreter still running", FREEZE_HEALTHY, [](int i) { return sample(500 + uint64_t(i) * 3, 0x80010000u, uint64_t(i)); }, false},
        {"healthy", FREEZE_HEALTHY, [](int i) { return sample(500 + uint64_t(i) * 3, 0x1000u + uint32_t(i)); }, false},
    };
    for (const Case &c : cases) {
        WatchdogSample w[20];
        for (int i = 0; i < 20; i++) w[i] = c.at(i);
        static bool movie;
        movie = c.movie;
        EXPECT_EQ(crash_freeze_classify(w, 20, -1, [](uint32_t) { return movie; }), c.kind) << c.name;
    }
    EXPECT_STREQ(crash_freeze_kind_name(FREEZE_SPIN), "spin_freeze");
    EXPECT_STREQ(crash_freeze_kind_name(FREEZE_HARD), "hard_freeze");
    EXPECT_STREQ(crash_freeze_kind_name(9), "unknown");
}

// A real read fault at address 0. The sanitizers are kept out of this one
// function: their own null check would stop the child before the fault.
__attribute__((noinline, no_sanitize("address", "undefined"))) int read_address_zero() {
    volatile int *null = nullptr;
    return *null;
}

TEST_F(Crash, ASegmentationFaultWritesTheReportFromTheHandler) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        crash_set_exit_origin("test_origin");
        _exit(read_address_zero());
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the handler must end with the default action";
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string r = read_text(dir / "psx_last_run_report.json");
    ASSERT_FALSE(r.empty());
    for (const char *want : {"\"reason\": \"signal_11\"", "\"exit_origin\": \"test_origin\"", "\"access\": \"read\"",
                             "\"fault_addr\": \"0x0000000000000000\", \"sent_by\": null", "\"pc\":\"0x80012344\"",
                             "\"gpr\":[\"0x80001000\"", "\"native_stack\": {", "\"frames\": [", "\"dispatch_tail\"",
                             "\"module\": \"", "\"timestamp\": \"20"})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r.substr(0, 3000);
    EXPECT_EQ(r.substr(r.size() - 2), "}\n");
    EXPECT_FALSE(fs::exists(dir / "psx_last_run_report.json.tmp"));
    // The raw scan ran on the faulting thread's stack, from its stack
    // pointer: the test's own callers are return addresses into the code.
    const size_t frames_at = r.find("\"total_frames\": ");
    ASSERT_NE(frames_at, std::string::npos) << r;
    EXPECT_GT(std::stoi(r.substr(frames_at + 16)), 0) << r.substr(frames_at, 200);
    EXPECT_NE(r.find("\"histogram\": [{\"rva\":\"0x"), std::string::npos);
    // The fault's own stack: its bounds and the slots that point into code.
    EXPECT_NE(r.find("\"stack_base\": \"0x"), std::string::npos);
    EXPECT_EQ(r.find("\"stack_base\": \"0x0000000000000000\""), std::string::npos) << "recorded at install";
    EXPECT_NE(r.find("\"stack_scan\": [\n      {\"module\": \"state_tests\", \"offset\": \"0x"), std::string::npos)
        << r.substr(0, 3000);
}

// A SIGSEGV another process sends is no fault: the report names the
// sending process and gives neither an access nor a fault address.
TEST_F(Crash, ASegmentationSignalSentByAProcessNamesTheSender) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        const char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(2);
        for (;;) pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(kill(child, SIGSEGV), 0);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string r = read_text(dir / "psx_last_run_report.json");
    ASSERT_FALSE(r.empty());
    const std::string sender = "\"access\": \"?\", \"fault_addr\": \"0x0000000000000000\", \"sent_by\": {\"pid\": " +
                               std::to_string(getpid()) + ", \"uid\": " + std::to_string(getuid()) + "}";
    EXPECT_NE(r.find(sender), std::string::npos) << sender << "\n" << r.substr(0, 3000);
    EXPECT_NE(r.find("\"reason\": \"signal_11\""), std::string::npos);
}

TEST_F(Crash, ANormalExitReportsAtexitAndAFatalReasonIsEscaped) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        crash_set_exit_origin("window_close");
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::string r = read_text(dir / "psx_last_run_report.json");
    EXPECT_NE(r.find("\"reason\": \"atexit\""), std::string::npos) << r.substr(0, 400);
    EXPECT_NE(r.find("\"exit_origin\": \"window_close\""), std::string::npos);

    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        crash_note_fatal("bad \"dma\"\nchain");
        std::exit(0);  // the fatal report stays: atexit writes nothing now
    }
    waitpid(child, &status, 0);
    r = read_text(dir / "psx_last_run_report.json");
    EXPECT_NE(r.find("\"reason\": \"bad \\\"dma\\\"chain\""), std::string::npos) << r.substr(0, 400);
    // The fatal freeze dump beside it.
    bool dump = false;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
            dump = true;
            EXPECT_NE(read_text(e.path()).find("\"wedge_kind_name\": \"fatal\""), std::string::npos);
        }
    EXPECT_TRUE(dump);
}

// Without a published CPU context the report has no registers ("cpu" is
// null), the peeks read from address 0 and the call target is the empty
// member; a fatal stop without a text is "(fatal)".
TEST_F(Crash, WithoutACpuContextTheCpuMemberIsNull) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        cpu_context_publish(nullptr);
        crash_note_fatal(nullptr);
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string r = read_text(dir / "psx_last_run_report.json");
    for (const char *want : {"\"reason\": \"(fatal)\"", "\n  \"cpu\": null,\n  \"ram_peeks\": {\"ra\":{\"addr\":\"0x00000000\",\"len\":64,",
                             "\"s0\":{\"addr\":\"0x00000000\",\"len\":48,", "\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}"})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r.substr(0, 2000);
    EXPECT_EQ(r.find("\"gpr\""), std::string::npos);
}

// The report's machine sections come from the records that hold them: the
// interpreter's abort latch, the recursion guard, the function-entry ring,
// the dispatch misses and the overlay subsystem's probe; without a probe
// the overlay members are left out.
TEST_F(Crash, TheReportReadsTheRecordsItNames) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        interp_abort_latch = InterpAbortLatch{0x80030000u, 0x80031234u, 0x801FFF00u, 0x80030010u, 0x4C000000u, 3,
                                              "coprocessor 3"};
        cpu_recursion_trip_pc = 0x80040000u;
        for (uint32_t pc : {0x80050000u, 0x80050100u}) cpu_fntrace_hook(&ctx, pc);
        cpu_dispatch_miss_record(0x80060000u, 0x80060000u, 0, 0, 0, 1);
        crash_set_overlay_probe(CrashOverlayProbe{
            [] { return "stale \"toolchain\"\nrebuild"; },
            [](CrashOverlayLoader *o) {
                o->inprogress = 0x80070000u;
                o->registered = 5;
                o->disp_native = 42;
            }});
        crash_note_fatal("report sections");
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string r = read_text(dir / "psx_last_run_report.json");
    for (const char *want :
         {"\"autocompile_degraded\": 1,\n  \"autocompile_degraded_reason\": \"stale \\\"toolchain\\\" rebuild\"",
          "\"interp_unsupported\": {\"midblock_count\": 3, \"pc\": \"0x80030010\", \"insn\": \"0x4C000000\", "
          "\"reason\": \"coprocessor 3\", \"block_entry\": \"0x80030000\", \"entry_ra\": \"0x80031234\"",
          "\"overlay_loader\": {\"inprogress\": \"0x80070000\", \"load_freeze\": 0, \"resimulating\": 0, "
          "\"loads_allowed\": 0,",
          "\"registered\": 5,", "\"disp_native\": 42,", "\"recursion_func\": \"0x80040000\"",
          "\"addrs\": [\"0x80050000\",\"0x80050100\"]}", "\"segment_misses\": {\"total\": 1, \"unique\": 1, "
          "\"top\": [{\"pc\":\"0x80060000\""})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r.substr(0, 3000);

    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        crash_note_fatal("no probe");
        std::exit(0);
    }
    waitpid(child, &status, 0);
    const std::string bare = read_text(dir / "psx_last_run_report.json");
    EXPECT_NE(bare.find("\"reason\": \"no probe\""), std::string::npos);
    EXPECT_EQ(bare.find("\"overlay_loader\""), std::string::npos);
    EXPECT_EQ(bare.find("\"autocompile_degraded\""), std::string::npos);
}

// The tails and profiles of the report's second half: the newest unknown
// dispatch targets from the debug server's ring, the newest dirty-RAM
// block, the per-frame watch counters that counted, and the profiles; a
// source without a producer leaves its member out.
TEST_F(Crash, TheReportCarriesTheTailsAndProfilesOfItsSources) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        CrashReportSources src{};
        src.unknown_dispatch_total = []() -> uint64_t { return 60; };
        src.unknown_dispatch_get = [](uint64_t seq) {
            return CrashUnknownDispatch{seq, 0x80000000u + uint32_t(seq) * 4, uint32_t(seq) * 4, 0x80011000u, 1, 2, 9};
        };
        src.stack_profile = [](char *b, size_t n) -> size_t {
            return size_t(std::snprintf(b, n, "{\"now\":{\"f\":5,\"kb\":12}}"));
        };
        crash_set_report_sources(src);
        host_frame_counter = 31;
        cpu_dirty_block_note(&ctx, 0x80026000u);
        // The re-entry counters are named after the address configured for them.
        setenv("PSX_REENTRY_WATCH", "0x8001A954", 1);
        reentry_watch_init();
        reentry_count(&reentry_dispatch_a954);
        reentry_count(&reentry_dispatch_a954);
        crash_note_fatal("tails");
        std::exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string r = read_text(dir / "psx_last_run_report.json");
    for (const char *want :
         {"\"unknown_dispatch_tail\": {\"total\": 60, \"count\": 50, \"entries\": [{\"seq\":10,\"addr\":\"0x80000028\","
          "\"phys\":\"0x00000028\",\"ra\":\"0x80011000\",\"a0\":\"0x00000001\",\"a1\":\"0x00000002\",\"frame\":9}",
          "{\"seq\":59,", "\"dirty_block_tail\": {\"total\": 1, \"count\": 1, \"entries\": [{\"seq\":0,"
          "\"target\":\"0x80026000\",\"ra\":\"0x800011F0\",\"a0\":\"0x80001040\",\"a1\":\"0x80001050\",\"frame\":31}]",
          "\"dispatch_8001A954\": {\"max_per_frame\":0,\"cur_frame\":31,\"cur_count\":2,\"history\":[",
          "\"stack_profile\": {\"now\":{\"f\":5,\"kb\":12}},\n", "\"xprobe\": {\n    \"tripped\": 0"})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r.substr(r.size() > 6000 ? r.size() - 6000 : 0);
    EXPECT_EQ(r.find("\"ce_profile\""), std::string::npos) << "no producer: no member";
    EXPECT_EQ(r.find("\"reentry_interp_8001A954\""), std::string::npos) << "a counter that never counted";
    EXPECT_EQ(r.find("{\"seq\":9,"), std::string::npos) << "only the newest 50";
    EXPECT_EQ(r.substr(r.size() - 2), "}\n");

    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        crash_install_handlers();
        crash_note_fatal("no sources");
        std::exit(0);
    }
    waitpid(child, &status, 0);
    const std::string bare = read_text(dir / "psx_last_run_report.json");
    EXPECT_EQ(bare.find("\"unknown_dispatch_tail\""), std::string::npos);
    EXPECT_EQ(bare.find("\"stack_profile\""), std::string::npos);
    EXPECT_NE(bare.find("\"dirty_block_tail\": {\"total\": 0, \"count\": 0, \"entries\": []"), std::string::npos);
}

TEST_F(Crash, PeeksFollowTheReturnAddressToTheCall) {
    // JAL 0x80020000 at 0x80010100; ra = 0x80010108.
    const uint32_t jal = (3u << 26) | ((0x80020000u >> 2) & 0x03FFFFFFu);
    std::memcpy(mem_ram_base() + 0x10100, &jal, 4);
    ctx.gpr[31] = 0x80010108u;
    EXPECT_EQ(crash_jal_target(&ctx), 0x80020000u);
    ctx.gpr[31] = 4;
    EXPECT_EQ(crash_jal_target(&ctx), 0u);
    std::string buf(8192, '\0');
    ctx.gpr[31] = 0x80010108u;
    buf.resize(crash_cpu_json(buf.data(), buf.size()));
    EXPECT_NE(buf.find("\"jal_target\":{\"addr\":\"0x80020000\",\"len\":64,"), std::string::npos) << buf;
    EXPECT_NE(buf.find("\"ra\":{\"addr\":\"0x800100E8\",\"len\":64,"), std::string::npos) << buf;
    EXPECT_NE(buf.find("\"scratchpad\":\""), std::string::npos);
    char tiny[32];
    EXPECT_EQ(crash_cpu_json(tiny, sizeof tiny), 0u);
}

TEST_F(Crash, TheWatchdogDumpsAHardFreezeOnceAndKeepsAHeartbeat) {
    host_frame_counter = 1000;
    // Counters of the devices, the core and the host's neighbours, and
    // records in the rings the dump carries.
    const uint32_t mc_max = mcd_counters.mc_max_state, tx = sio_counters.tx_writes;
    const uint64_t bails = bail_first;
    mcd_counters.mc_max_state = 7;
    sio_counters.tx_writes = 42;
    bail_first = 9;
    crash_set_host_counters(CrashHostCounters{[]() -> uint64_t { return 123; }, []() -> uint32_t { return 4; },
                                              []() -> uint32_t { return 5; }, []() -> uint32_t { return 1; }});
    hle_call_trace_reset();
    CpuContext kc{};
    kc.read32 = [](uint32_t) -> uint32_t { return 0; };
    kc.gpr[4] = 0xF1000003u;
    hle_call_trace_record(0xB0, 0x0B, &kc, 1, HLE_ROUTE_HOST);
    cpu_event_record(3, 1, 0x5EED1234u);
    cpu_exec_diag_reset();
    cpu_bail_note(0x80030000u, 0x80022000u, 0x801FFF00u, 0x801FFEF0u);
    cpu_bail_note(0x80030000u, 0x80022000u, 0x801FFF00u, 0x801FFEF0u);
    cpu_bail_note(0x80040000u, 0x80023000u, 0x801FFF00u, 0x801FFF00u);
    cpu_dirty_block_note(&ctx, 0x80026000u);
    const uint64_t vblanks = tmr_vblank_count, acks = irq_vblank_ack_count;
    const InterpRunnerStats runner = interp_runner_stats;
    tmr_vblank_count = 4321;
    irq_vblank_ack_count = 4320;
    interp_runner_stats.outside_text_runs = 17;
    interp_runner_stats.dirty_pump_count = 6;
    interp_runner_stats.dirty_pump_max_gap_insns = 9000;
    for (int i = 0; i < 25; i++) crash_watchdog_tick();  // no frame for 25 samples
    tmr_vblank_count = vblanks;
    irq_vblank_ack_count = acks;
    interp_runner_stats = runner;
    mcd_counters.mc_max_state = mc_max;
    sio_counters.tx_writes = tx;
    bail_first = bails;
    crash_set_host_counters(CrashHostCounters{});
    hle_call_trace_reset();
    int dumps = 0;
    std::string dump;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) {
            dumps++;
            dump = read_text(e.path());
        }
    ASSERT_EQ(dumps, 1);
    for (const char *want : {"\"wedge_kind_name\": \"hard_freeze\"", "\"frame_count\": 1000", "\"heartbeat_ring\":[",
                             "\"main_stack\":[]", "\"cpu\":{\"pc\":\"0x80012344\"", "\"mc_max_state\": 7,",
                             "\"tx_writes\": 42,", "\"tcp_send_stall_ms\": 123,", "\"tcp_clients_dropped\": 4,",
                             "\"bail_first\": 9,", "\"present_slow_count\": 5,", "\"present_vsync_disabled\": 1,",
                             "\"mc_max\":7,", "\"tcp_ms\":123}",
                             "\"kernel_calls\":[\n    {\"seq\":0,", "\"fn\":\"0x0B\",\"a0\":\"0xF1000003\"",
                             "\"event_ring\":[", "\"value\":\"0x5EED1234\"", "\"thread_trace\":[", "\"fn_entry\":[",
                             "\"irq_trace\":[", "\"dma_trace\":[", "\"sio_trace\":["})
        EXPECT_NE(dump.find(want), std::string::npos) << want;
    for (const char *want : {"\"dirty_ram_blocks\": 17,", "\"dirty_block\":[\n    {\"seq\":0,\"target\":\"0x80026000\","})
        EXPECT_NE(dump.find(want), std::string::npos) << want;
    // Stores nothing in this build keeps are left out, not printed empty.
    for (const char *absent : {"\"sio_pc_trace\":[", "\"restore_trace\":[", "\"wtrace_all\":["})
        EXPECT_EQ(dump.find(absent), std::string::npos) << absent;
    // Every ring member is followed by the next member: the text stays one object.
    EXPECT_NE(dump.find("  ],\n  \"main_stack\":"), std::string::npos);
    EXPECT_EQ(dump.find(",\n  ]"), std::string::npos);
    const std::string beat = read_text(dir / "psx_freeze_heartbeat.json");
    EXPECT_NE(beat.find("\"automatic_freeze_dumps\": 1"), std::string::npos) << beat.substr(0, 2000);
    EXPECT_NE(beat.find("\"ring\":["), std::string::npos);
    for (const char *want :
         {"\"bail_top_site_ra\": \"0x80030000\",\n  \"bail_top_wild_pc\": \"0x80022000\",\n"
          "  \"bail_top_site_sp\": \"0x801FFF00\",\n  \"bail_top_guest_sp\": \"0x801FFEF0\",\n"
          "  \"bail_top_count\": 2,\n  \"bail_unique_keys\": 2,\n",
          "\"bail_first_wild_pc\": \"0x80022000\",\n  \"bail_first_frame\": 1000,",
          "\"vblank_raise_count\": 4321,", "\"vblank_ack_count\": 4320,", "\"dirty_ram_blocks\": 17,",
          "\"dirty_pump_max_gap_insns\": 9000,\n  \"dirty_pump_count\": 6,"})
        EXPECT_NE(beat.find(want), std::string::npos) << want << "\n" << beat.substr(0, 4000);
    cpu_exec_diag_reset();
    EXPECT_EQ(beat.substr(beat.size() - 3), "\n}\n");
    // Healthy again, then a second hang. Its first seconds look like slow
    // frames (a dump of the other class); the hard freeze that follows is
    // an escalation of that episode whose class already has its dump.
    for (int i = 0; i < 25; i++) {
        host_frame_counter += 3;
        last_store_pc = uint32_t(i);
        crash_watchdog_tick();
    }
    for (int i = 0; i < 25; i++) crash_watchdog_tick();
    int hard = 0, slow = 0;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("psx_freeze_dump_", 0) != 0) continue;
        const std::string t = read_text(e.path());
        hard += t.find("\"wedge_kind_name\": \"hard_freeze\"") != std::string::npos;
        slow += t.find("\"wedge_kind_name\": \"slow_frames\"") != std::string::npos;
    }
    EXPECT_EQ(hard, 1);
    EXPECT_EQ(slow, 1);
    uint32_t automatic = 0, failed = 0, suppressed = 0;
    crash_watchdog_counts(&automatic, &failed, &suppressed);
    EXPECT_EQ(automatic, 2u);
    EXPECT_GE(suppressed, 1u);
    // Both classes have their dump: a third hang writes nothing more, and a
    // modal loop keeps classification off while it runs.
    crash_watchdog_set_modal(1);
    for (int i = 0; i < 25; i++) crash_watchdog_tick();
    crash_watchdog_set_modal(0);
    for (int i = 0; i < 25; i++) crash_watchdog_tick();
    crash_watchdog_counts(&automatic, &failed, &suppressed);
    EXPECT_EQ(automatic, 2u);
}

}  // namespace

namespace {

// What a writer of freeze-dump text puts into a file, read back.
std::string written_text(void (*write)(FILE *)) {
    FILE *f = std::tmpfile();
    if (!f) return "";
    write(f);
    std::string text(size_t(std::ftell(f)), '\0');
    std::rewind(f);
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    return text;
}

std::string trace_members_text() { return written_text(crash_dump_trace_members); }

}  // namespace

// The restore trace joins a dump's trace members while it is armed, with the
// records it holds; disarmed and empty it is left out.
TEST(FreezeDumpMembers, RestoreTraceOnlyWhileArmedOrHolding) {
    cpu_restore_trace_reset();
    EXPECT_EQ(trace_members_text().find("\"restore_trace\":["), std::string::npos);
    ASSERT_TRUE(cpu_restore_trace_set_armed(true));
    EXPECT_NE(trace_members_text().find("  \"restore_trace\":[],\n"), std::string::npos) << "armed, nothing yet";
    CpuContext c{};
    c.gpr[29] = 0x801FF000u;
    host_frame_counter = 33;
    cpu_restore_trace_note(&c, CPU_RESTORE_ESCAPE, 0x80010000u, 0x80020000u, 0x8000E35Cu);
    host_frame_counter = 0;
    const std::string text = trace_members_text();
    EXPECT_NE(text.find("\"restore_trace\":[\n    {\"seq\":0,\"kind\":1,\"name\":\"restore_escape\",\"jmp\":\"0x80020000\","
                        "\"target\":\"0x8000E35C\",\"cpu_pc\":\"0x80010000\","),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"sp\":\"0x801FF000\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"frame\":33,\"in_exc\":0}\n  ],\n"), std::string::npos) << text;
    cpu_restore_trace_reset();
}

namespace {

// One function calling itself: its return address repeats frame after frame
// on the stack the scan walks. The asm after the call keeps it a real call.
__attribute__((noinline)) int scan_in_recursion(int depth, std::string *out) {
    // Cleared, so no stale return address from earlier calls sits between
    // the frames.
    volatile char pad[48];
    for (volatile char &c : pad) c = 0;
    pad[0] = char(depth);
    if (depth == 0) {
        static char buf[1 << 16];
        buf[0] = '\0';
        CrashText t{buf, sizeof buf, 0};
        crash_native_stack_members(t, 0, false);
        *out = buf;
        return 0;
    }
    const int r = scan_in_recursion(depth - 1, out);
    asm volatile("" ::: "memory");
    return r + pad[0];
}

// Clears the stack below the caller, where the recursion will run, so no
// stale return address of earlier calls sits in the frames' alignment holes.
__attribute__((noinline)) void scrub_stack() {
    volatile char z[64 * 1024];
    for (volatile char &c : z) c = 0;
}

}  // namespace

// The raw scan of the report: a deep recursion of one function is one run
// with a large count and one histogram entry, the summary members follow the
// frames, and the member ends ready for the next one.
TEST(NativeStackScan, ARecursionIsOneRunAndOneHistogramEntry) {
    crash_native_prepare();
    std::string text;
    scrub_stack();
    ASSERT_EQ(scan_in_recursion(40, &text), 40 * 41 / 2);
    for (const char *want : {"  \"native_stack\": {\n    \"module_base\": \"0x", ",\n    \"text_lo_rva\": \"0x",
                             ",\n    \"text_hi_rva\": \"0x", ",\n    \"frames\": [{\"rva\":\"0x",
                             "],\n    \"total_frames\": ", ",\n    \"runs_emitted\": ", ",\n    \"histogram\": [{\"rva\":"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    EXPECT_EQ(text.substr(text.size() - 7), "]\n  },\n");
    // The run of the recursion: 40 frames of one return address.
    const std::regex run("\\{\"rva\":\"(0x[0-9A-F]+)\",\"n\":([0-9]+)\\}");
    const size_t hist_at = text.find("\"histogram\"");
    std::string recursion_rva;
    const std::string frames = text.substr(0, hist_at);
    for (std::sregex_iterator it(frames.begin(), frames.end(), run), end; it != end; ++it)
        if (std::stoi((*it)[2]) >= 40) recursion_rva = (*it)[1];
    ASSERT_FALSE(recursion_rva.empty()) << text;
    const std::string hist = text.substr(hist_at);
    int entries = 0;
    for (std::sregex_iterator it(hist.begin(), hist.end(), run), end; it != end; ++it)
        if ((*it)[1] == recursion_rva) {
            entries++;
            EXPECT_GE(std::stoi((*it)[2]), 40);
        }
    EXPECT_EQ(entries, 1) << text;
}

// A code address counts as a return address only after a call form.
TEST(NativeStackScan, OnlyCallFormsBeforeAnAddressCount) {
    struct Case {
        const char *what;
        uint8_t before[6];  // the bytes at v - 6 .. v - 1
        int counted;
    } cases[] = {
        {"call rel32", {0x90, 0xE8, 0x10, 0x20, 0x30, 0x40}, 1},
        {"call [rip + disp32]", {0xFF, 0x15, 0x10, 0x20, 0x30, 0x40}, 1},
        {"call [base + index]", {0x90, 0x90, 0x90, 0xFF, 0x14, 0xC5}, 1},
        {"call [base + index + disp8]", {0x90, 0x90, 0xFF, 0x54, 0x24, 0x08}, 1},
        {"moves and adds", {0x48, 0x89, 0xC7, 0x48, 0x83, 0xC4}, 0},
        {"padding", {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}, 0},
    };
    for (const Case &c : cases) {
        uint8_t code[8];
        std::memcpy(code, c.before, 6);
        code[6] = code[7] = 0x90;
        EXPECT_EQ(crash_call_precedes(code + 6), c.counted) << c.what;
    }
}

namespace {

std::string walk_text() { return written_text(crash_native_stack_walk); }

}  // namespace

// A freeze dump's walk of the emulator thread: "[]" before one is known and
// when asked from that thread itself; from another thread, the emulator
// thread's frames with their depth, address and module.
TEST(NativeStackWalk, OnlyAnotherThreadWalksTheEmulatorThread) {
    crash_native_prepare();
    crash_native_forget_emulator_thread();
    EXPECT_EQ(walk_text(), "[]");
    crash_native_set_emulator_thread();
    EXPECT_EQ(walk_text(), "[]") << "from the emulator thread itself";
    std::string from_watchdog;
    std::thread watchdog([&] { from_watchdog = walk_text(); });
    watchdog.join();
    crash_native_forget_emulator_thread();
    EXPECT_EQ(from_watchdog.rfind("[{\"depth\":0,\"addr\":\"0x", 0), 0u) << from_watchdog;
    EXPECT_NE(from_watchdog.find(",{\"depth\":1,"), std::string::npos) << from_watchdog;
    EXPECT_NE(from_watchdog.find("\"module\":\"state_tests\",\"rva\":\"0x"), std::string::npos) << from_watchdog;
    EXPECT_EQ(from_watchdog.back(), ']');
}
