// Output formats and rules of the core's diagnostics: event ring dump and
// tail, guest call profile, boundary probe and re-entry counters, lockstep
// trace, runtime switches, bulk RAM writes, extra windows and the TTY ring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/diag/call_profile.h"
#include "core/machine/clock.h"
#include "core/machine/cpu_context.h"
#include "core/diag/event_ring.h"
#include "core/diag/event_ring_report.h"
#include "core/diag/entry_watch.h"
#include "core/diag/exception_stack.h"
#include "core/machine/extra_memory.h"
#include "core/diag/lockstep.h"
#include "core/machine/mode_words.h"
#include "core/machine/runtime_switches.h"
#include "core/machine/services.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path temp(const char *name) { return fs::temp_directory_path() / (std::to_string(getpid()) + name); }

TEST(EventRingReport, DumpStartsAtTheOldestHeldRecord) {
    cpu_event_ring_reset();
    fs::path p = temp("events.json");
    EXPECT_EQ(cpu_event_ring_dump(p.c_str()), 0);
    EXPECT_EQ(slurp(p), "[]\n");
    cpu_event_record(1, 7, 0xABCD);
    cpu_event_record(42, 0, 0);
    EXPECT_EQ(cpu_event_ring_dump(p.c_str()), 2);
    std::string text = slurp(p);
    EXPECT_EQ(text.rfind("[{\"seq\":0,\"cycle\":", 0), 0u) << text;
    EXPECT_NE(text.find("\"kind\":\"IRQ_DELIVER\""), std::string::npos);
    EXPECT_NE(text.find("\"detail\":7,\"aux\":\"0x0000ABCD\"},\n{\"seq\":1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"kind\":\"NONE\""), std::string::npos);
    // A note is a record with aux 0.
    cpu_event_note(9, 24);
    ASSERT_EQ(cpu_event_total(), 3u);
    EXPECT_EQ(cpu_event_at(2)->kind, 9u);
    EXPECT_EQ(cpu_event_at(2)->detail, 24u);
    EXPECT_EQ(cpu_event_at(2)->value, 0u);
    EXPECT_NE(text.find("\"mode\":\"STATIC\""), std::string::npos) << text;
    // An event inside native overlay code names the overlay function.
    cpu_event_ring_reset();
    core_services.ovl_native_in_progress = [] { return 0x80140010u; };
    cpu_event_record(1, 0, 0);
    core_services_reset_defaults();
    EXPECT_EQ(cpu_event_ring_dump(p.c_str()), 1);
    text = slurp(p);
    EXPECT_NE(text.find("\"mode\":\"NATIVE_OVERLAY\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"ovl\":\"0x80140010\""), std::string::npos) << text;
    // After 70000 records the dump starts at 4464.
    cpu_event_ring_reset();
    for (int i = 0; i < 70000; ++i) cpu_event_record(3, 0, uint32_t(i));
    EXPECT_EQ(cpu_event_ring_dump(p.c_str()), 65536);
    EXPECT_EQ(slurp(p).rfind("[{\"seq\":4464,", 0), 0u);
    fs::remove(p);
    EXPECT_EQ(cpu_event_ring_dump("/nonexistent-dir/e.json"), -1);
}

TEST(EventRingReport, TailKeepsItsMarginAndCloses) {
    cpu_event_ring_reset();
    for (int i = 0; i < 300; ++i) cpu_event_record(5, 0, uint32_t(i));
    char big[300 * 400];
    int n = cpu_event_ring_tail(big, sizeof big, 0);  // 256 records by default
    std::string text(big, size_t(n));
    EXPECT_EQ(text.rfind("{\"total\":300,\"events\":[{\"seq\":44,", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    char small[1500];
    n = cpu_event_ring_tail(small, sizeof small, 10);
    text.assign(small, size_t(n));
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    EXPECT_LT(size_t(n), sizeof small);
    // Records stop once less than 600 bytes remain: some fit, not all ten.
    long records = std::count(text.begin(), text.end(), '{') - 1;
    EXPECT_GE(records, 1);
    EXPECT_LT(records, 10);
    cpu_event_ring_reset();
}

TEST(CallProfile, SamplesEvery4096CyclesUnlessTheSwitchNamesAPeriod) {
    unsetenv("PSX_GCP_PERIOD");
    cpu_sample_hook = nullptr;
    cpu_sample_period = 0;
    cpu_gcp_init();
    EXPECT_EQ(cpu_gcp_period(), 4096u);
    EXPECT_EQ(cpu_sample_period, 4096u);
    EXPECT_EQ(cpu_sample_hook, &cpu_gcp_sample);
    setenv("PSX_GCP_PERIOD", "0", 1);
    cpu_gcp_init();
    EXPECT_EQ(cpu_sample_period, 0u) << "installed, never called";
    EXPECT_EQ(cpu_sample_hook, &cpu_gcp_sample);
    unsetenv("PSX_GCP_PERIOD");
    cpu_sample_hook = nullptr;
    cpu_sample_period = 0;
}

TEST(CallProfile, RingWindowAndCsv) {
    setenv("PSX_GCP_PERIOD", "0x1000", 1);
    cpu_gcp_init();
    unsetenv("PSX_GCP_PERIOD");
    EXPECT_EQ(cpu_gcp_period(), 4096u);
    cpu_gcp_reset();
    // A sample records where dispatch, the execution phase and the published
    // context stand; other tests leave them wherever they ran.
    cpu_dispatch_pc = 0;
    cpu_exec_phase = 0;
    cpu_context_publish(nullptr);
    host_frame_counter = 3;
    current_func = 0x80012340;
    cpu_gcp_sample(1000, 3, 4096);
    host_frame_counter = 5;
    cpu_gcp_sample(2000, 0, 4096);
    GcpRecord r{};
    ASSERT_EQ(cpu_gcp_ring_get(0, &r), 1);
    EXPECT_EQ(r.weight, 3u);
    EXPECT_EQ(r.fn, 0x80012340u);
    EXPECT_EQ(r.frame, 3u);
    EXPECT_EQ(cpu_gcp_ring_get(2, &r), 0);
    fs::path p = temp("gcp.csv");
    uint64_t rows = 9, weight = 9;
    ASSERT_EQ(cpu_gcp_export_csv(p.c_str(), 4, 10, &rows, &weight), 1);
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(weight, 1u);  // a weight of 0 counts as one period
    EXPECT_EQ(slurp(p), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n"
                        "1,2000,5,1,0,0,00000000,80012340,00000000,00000000,00000000\n");
    ASSERT_EQ(cpu_gcp_export_csv(p.c_str(), 9, 1, &rows, &weight), 1);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(slurp(p), "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n");
    fs::remove(p);
    EXPECT_EQ(cpu_gcp_export_csv("/nonexistent-dir/g.csv", 0, 9, &rows, &weight), 0);
    // Window: after 524289 samples the oldest held is 1.
    cpu_gcp_reset();
    for (uint64_t i = 0; i < GCP_RING_SIZE; ++i) cpu_gcp_sample(i, 1, 1);
    EXPECT_EQ(cpu_gcp_ring_first(), 0u);
    cpu_gcp_sample(0, 1, 1);
    EXPECT_EQ(cpu_gcp_ring_first(), 1u);
    EXPECT_EQ(cpu_gcp_ring_get(0, &r), 0);
    cpu_gcp_reset();
    cpu_sample_hook = nullptr;
    cpu_sample_period = 0;
    host_frame_counter = 0;
    current_func = 0;
}

TEST(BoundaryProbe, WatchListAndReport) {
    xprobe_reset();
    setenv("PSX_REENTRY_WATCH", "0x8001A954", 1);
    reentry_watch_init();
    unsetenv("PSX_REENTRY_WATCH");
    std::string list = "0x8001A954; 0x80046264";
    for (int i = 0; i < 40; ++i) list += "," + std::to_string(0x1000 + i * 4);
    EXPECT_EQ(xprobe_set_watch(list.c_str()), 32);
    uint32_t a = 0;
    ASSERT_EQ(xprobe_watch_get(1, &a), 1);
    EXPECT_EQ(a, 0x00046264u);
    EXPECT_EQ(xprobe_watch_get(32, &a), 0);
    host_frame_counter = 7;
    for (int i = 0; i < 3; ++i) xprobe_note(0x80010000, 6, 20, 0x8001A954, 1, 2, 3, 1);
    host_frame_counter = 8;  // a new frame closes frame 7 into the summary
    xprobe_note(0x80010000, 0, 1, 0x80020000, 1, 2, 3, 0);
    static char text[56000];
    int n = cpu_xprobe_json(text, sizeof text);
    std::string s(text, size_t(n));
    EXPECT_EQ(s.rfind("{\n    \"tripped\": 0, \"trip_frame\": 8,", 0), 0u) << s;
    EXPECT_NE(s.find("\"summary\": [{\"f\":7,\"cr\":3,\"a954\":3,"), std::string::npos) << s;
    EXPECT_NE(s.find("\"op\":\"RES\",\"site\":20"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 5), "]\n  }");
    // A small buffer still closes every bracket it opened.
    char small[300];
    n = cpu_xprobe_json(small, sizeof small);
    EXPECT_LT(size_t(n), sizeof small);
    xprobe_reset();
    reentry_watch_init();
    host_frame_counter = 0;
}

// The re-entry counters watch the configured addresses only: unset, a
// dispatch counts nothing; set, the runner's dispatches of each address and
// the interpreter's calls of the first are counted under names that carry
// the address.
TEST(ReentryCounters, WatchTheConfiguredAddresses) {
    unsetenv("PSX_REENTRY_WATCH");
    reentry_watch_init();
    host_frame_counter = 1;
    reentry_note_dispatch(0x80010000);
    reentry_note_interp_call(0x80010000);
    EXPECT_EQ(reentry_dispatch_a954.cur_count, 0u);
    EXPECT_EQ(reentry_interp_a954.cur_count, 0u);
    setenv("PSX_REENTRY_WATCH", "0x80010000; 0x80020000", 1);
    reentry_watch_init();
    unsetenv("PSX_REENTRY_WATCH");
    EXPECT_STREQ(reentry_interp_a954.name, "reentry_interp_80010000");
    EXPECT_STREQ(reentry_dispatch_46264.name, "dispatch_80020000");
    for (int i = 0; i < 3; ++i) reentry_note_dispatch(0x80010000);
    reentry_note_dispatch(0x80020000);
    reentry_note_dispatch(0x80030000);
    reentry_note_interp_call(0x80010000);
    EXPECT_EQ(reentry_dispatch_a954.cur_count, 3u);
    EXPECT_EQ(reentry_dispatch_46264.cur_count, 1u);
    EXPECT_EQ(reentry_interp_a954.cur_count, 1u);
    host_frame_counter = 2;
    reentry_note_dispatch(0x80010000);
    EXPECT_EQ(reentry_dispatch_a954.max_per_frame, 3u);
    char text[2048];
    const std::string t(text, size_t(cpu_dispatch_profile_text(text, sizeof text)));
    EXPECT_NE(t.find("\"dispatch_80010000\": {\"max_per_frame\":3,\"cur_frame\":2,\"cur_count\":1,"), std::string::npos)
        << t;
    EXPECT_NE(t.find("\"reentry_interp_80010000\""), std::string::npos) << t;
    reentry_watch_init();
    host_frame_counter = 0;
}

TEST(ReentryCounters, HistoryAndJson) {
    ReentryCounter c{"dispatch_8001A954", {}, 0, -1, 0, 0};
    host_frame_counter = 4;
    for (int i = 0; i < 5; ++i) reentry_count(&c);
    host_frame_counter = 5;
    reentry_count(&c);
    EXPECT_EQ(c.total, 1u);
    EXPECT_EQ(c.history[0].frame, 4u);
    EXPECT_EQ(c.history[0].count, 5u);
    EXPECT_EQ(c.cur_count, 1u);
    char text[512];
    int n = reentry_json(text, sizeof text, c.name, &c);
    EXPECT_EQ(std::string(text, size_t(n)).rfind(
                  "  \"dispatch_8001A954\": {\"max_per_frame\":5,\"cur_frame\":5,\"cur_count\":1,\"history\":[{\"f\":4,"
                  "\"n\":5,\"cyc\":",
                  0),
              0u)
        << text;
    host_frame_counter = 0;
}

TEST(LockstepTrace, RecordThenReplay) {
    lockstep_reset();
    ASSERT_EQ(lockstep_record_begin(), 1);
    EXPECT_EQ(lockstep_record_begin(), 0);  // already recording
    EXPECT_EQ(lockstep_trace_load(0x100, 4, 0x11), 0x11u);
    lockstep_trace_store(0x200, 2, 0x22);
    uint32_t ops = 0;
    int irq = 1;
    ASSERT_EQ(lockstep_record_end(&ops, &irq), 1);
    EXPECT_EQ(ops, 2u);
    EXPECT_EQ(irq, 0);
    // A faithful replay passes.
    ASSERT_EQ(lockstep_replay_begin(), 1);
    EXPECT_EQ(lockstep_trace_load(0x100, 4, 0), 0x11u);
    lockstep_trace_store(0x200, 2, 0x22);
    uint32_t pos = 0, pc, addr, actual, expected;
    int kind = -1;
    EXPECT_EQ(lockstep_replay_end(&pos, &kind, &pc, &addr, &actual, &expected), 1);
    EXPECT_EQ(pos, 2u);
    // A load of another width diverges (read address) and returns 0; a store
    // of another value diverges (write value) and still advances.
    ASSERT_EQ(lockstep_replay_begin(), 1);
    EXPECT_EQ(lockstep_trace_load(0x100, 2, 0), 0u);
    EXPECT_EQ(lockstep_replay_end(&pos, &kind, &pc, &addr, &actual, &expected), 0);
    EXPECT_EQ(kind, 1);
    ASSERT_EQ(lockstep_replay_begin(), 1);
    lockstep_trace_load(0x100, 4, 0);
    lockstep_trace_store(0x200, 2, 0x99);
    EXPECT_EQ(lockstep_replay_end(&pos, &kind, &pc, &addr, &actual, &expected), 0);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(expected, 0x22u);
    EXPECT_EQ(actual, 0x99u);
    EXPECT_EQ(lockstep_mode, 0u);
    EXPECT_EQ(lockstep_replay, 0u);
    // A device store makes the recording unusable.
    ASSERT_EQ(lockstep_record_begin(), 1);
    lockstep_note_device();
    EXPECT_EQ(lockstep_record_end(&ops, &irq), 0);
    EXPECT_EQ(lockstep_replay_begin(), 0);
    lockstep_reset();
}

TEST(LockstepReports, JsonForms) {
    lockstep_func_clear();
    lockstep_func_set_window(10, 20);
    static CpuContext ctx;
    host_frame_counter = 5;
    lockstep_func_begin(0x80010000, &ctx);  // outside the window
    EXPECT_EQ(lockstep_func_counters().skipped_disabled, 1u);
    host_frame_counter = 12;
    lockstep_func_begin(0x80010000, &ctx);
    EXPECT_EQ(lockstep_func_counters().armed, 1);
    lockstep_func_end(0x80010000, &ctx, 1);
    EXPECT_EQ(lockstep_func_counters().skipped_unhandled, 1u);
    char text[8192];
    int n = lockstep_func_json(text, sizeof text);
    std::string s(text, size_t(n));
    EXPECT_EQ(s.rfind("{\"found\":0,\"kind\":\"none\",", 0), 0u) << s;
    EXPECT_NE(s.find("\"skipped_unhandled\":1,\"skipped_conflict\":0,\"skipped_disabled\":1,\"window\":[10,20],"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.substr(s.size() - 11), "\"trace\":[]}");
    lockstep_block_set_window(3, 4);
    n = lockstep_block_json(text, sizeof text);
    EXPECT_NE(std::string(text, size_t(n)).find("\"blocks_checked\":0,\"window\":[3,4],\"div_idx\":-1,\"trace\":[]}"),
              std::string::npos)
        << text;
    lockstep_func_clear();
    host_frame_counter = 0;
}

TEST(DebugPollDepth, RaisesAndLowersTheServiceDepth) {
    int32_t before = irq_service_depth;
    dbg_poll_depth_enter();
    EXPECT_EQ(irq_service_depth, before + 1);
    dbg_poll_depth_leave();
    dbg_poll_depth_leave();  // never below zero
    EXPECT_EQ(irq_service_depth, before > 0 ? before - 1 : 0);
    irq_service_depth = before;
}

int starts = 0, stops = 0, listening_now = 0;

TEST(RuntimeSwitches, DebugServerApply) {
    core_services_reset_defaults();
    core_services.dbg_server_status = [](int *l, int *, int *) {
        if (l) *l = listening_now;
    };
    core_services.dbg_server_start = [](int) {
        ++starts;
        return 0;
    };
    core_services.dbg_server_stop = [] { ++stops; };
    struct Case {
        const char *env;
        int configured, listening, starts, stops;
    } cases[] = {
        {"1", 0, 0, 1, 0}, {"0", 1, 1, 0, 1}, {nullptr, 0, 0, 0, 0}, {nullptr, 1, 0, 1, 0},
        {"yes", 1, 1, 0, 0}, {"1", 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        starts = stops = 0;
        listening_now = c.listening;
        if (c.env) setenv("PSX_DEBUG_SERVER", c.env, 1);
        else unsetenv("PSX_DEBUG_SERVER");
        dbg_server_set_configured(c.configured);
        dbg_server_apply(4370);
        EXPECT_EQ(starts, c.starts) << (c.env ? c.env : "unset") << " configured " << c.configured;
        EXPECT_EQ(stops, c.stops) << (c.env ? c.env : "unset");
    }
    unsetenv("PSX_DEBUG_SERVER");
    dbg_server_set_configured(0);
    core_services_reset_defaults();
}

TEST(RuntimeSwitches, SharedStateAndScale) {
    uint8_t block[RT_SHARED_STATE_SIZE];
    std::memset(block, 0xAA, sizeof block);
    rt_shared_state_clear();
    rt_shared_state_copy(block);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[RT_SHARED_STATE_SIZE - 1], 0);
    rt_shared_state_copy(nullptr);
    EXPECT_EQ(rt_internal_scale_override(), 0u);
}

TEST(ExtraMemory, UnmappedWindows) {
    EXPECT_EQ(mem_extra_reset(0), 1);
    EXPECT_EQ(mem_extra_layout_hash(), 0u);
    EXPECT_EQ(mem_extra_blob_size(), 0u);
    uint8_t blob[16] = {1, 0, 0, 0, 0, 0, 0x80, 0};
    EXPECT_EQ(mem_extra_blob_check(blob, sizeof blob), 0);
    EXPECT_EQ(mem_extra_blob_restore(blob, sizeof blob), 0);
    EXPECT_EQ(mem_extra_range_valid(0x80800000, 4), 0);
    EXPECT_EQ(mem_extra_store_backed(0x80800000, 1, 1), 0);
    EXPECT_EQ(mem_extra_reset(1), 1);
}

TEST(TtyRing, CopiesTheNewestBytes) {
    char buf[100];
    uint64_t total = 99;
    size_t before = bios_tty_ring_copy(nullptr, 0, &total);
    EXPECT_EQ(before, 0u);
    uint64_t start = total;
    bios_tty_ring_append("hello", 5);
    EXPECT_EQ(bios_tty_ring_copy(buf, 3, &total), 3u);
    EXPECT_EQ(std::string(buf, 3), "llo");
    EXPECT_EQ(total, start + 5);
}

}  // namespace

namespace {

// An exception entry with about `kib` KiB more of the host stack in use.
// The space is taken with alloca, which stays on the thread's own stack
// also under a sanitizer that moves fixed-size locals elsewhere.
__attribute__((noinline)) void ce_entry_deeper(uint32_t kib) {
    volatile char *pad = static_cast<volatile char *>(__builtin_alloca(64 * 1024));
    pad[0] = 1;
    if (kib > 64) ce_entry_deeper(kib - 64);
    else cpu_ce_note_entry();
    pad[64 * 1024 - 1] = pad[0];
}

}  // namespace

TEST(ExceptionStackProfile, FramesTheirDeepestEntryAndTheTrip) {
    cpu_ce_reset();
    char text[4096];
    EXPECT_EQ(cpu_ce_profile_json(text, sizeof text), 0u) << "nothing before the first entry";
    cpu_ce_set_trip_kb(200);
    host_frame_counter = 3;
    cpu_dispatch_pc = 0x80011000u;
    cpu_ce_note_entry();
    cpu_dispatch_pc = 0x80012000u;
    ce_entry_deeper(128);  // deeper, below the trip depth
    CpuCeFrame cur{};
    ASSERT_TRUE(cpu_ce_current(&cur));
    EXPECT_EQ(cur.entries, 2u);
    EXPECT_EQ(cur.max_func, 0x80012000u) << "the function at the deepest entry";
    EXPECT_GE(cur.max_kb, 128u);
    EXPECT_FALSE(cpu_ce_trip(nullptr));
    host_frame_counter = 4;  // a new frame closes frame 3
    cpu_dispatch_pc = 0x80013000u;
    ce_entry_deeper(320);
    EXPECT_EQ(cpu_ce_closed_frames(), 1u);
    CpuCeTrip trip{};
    ASSERT_TRUE(cpu_ce_trip(&trip));
    EXPECT_EQ(trip.frame, 4u);
    EXPECT_GT(trip.kb, 200u);
    EXPECT_LT(trip.dealloc, trip.sp);
    EXPECT_LT(trip.sp, trip.base);
    EXPECT_EQ(trip.kb, uint32_t((trip.base - trip.sp) / 1024));
    const size_t n = cpu_ce_profile_json(text, sizeof text);
    const std::string s(text, n);
    EXPECT_EQ(s.rfind("{\"cur_frame\":4,\"cur_entries\":1,\"cur_max_kb\":", 0), 0u) << s;
    EXPECT_NE(s.find("\"trip\":{\"frame\":4,\"kb\":"), std::string::npos) << s;
    char frame3[96];
    std::snprintf(frame3, sizeof frame3, "\"frames\":[{\"f\":3,\"e\":2,\"mkb\":%u,\"mf\":\"0x80012000\"},{\"f\":4,\"e\":1,",
                  cur.max_kb);
    EXPECT_NE(s.find(frame3), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 2), "]}");
    // The ring keeps the newest frames: 600 frames later the oldest listed
    // is within the last 512.
    for (uint32_t f = 5; f < 605; ++f) {
        host_frame_counter = f;
        cpu_ce_note_entry();
    }
    EXPECT_EQ(cpu_ce_closed_at(0), nullptr);
    ASSERT_NE(cpu_ce_closed_at(cpu_ce_closed_frames() - 1), nullptr);
    EXPECT_EQ(cpu_ce_closed_at(cpu_ce_closed_frames() - 1)->frame, 603u);
    static char big[49152];
    const std::string all(big, cpu_ce_profile_json(big, sizeof big));
    size_t frames = 0;
    for (size_t at = all.find("{\"f\":"); at != std::string::npos; at = all.find("{\"f\":", at + 1)) ++frames;
    EXPECT_EQ(frames, 512u) << "511 closed frames and the current one";
    EXPECT_NE(all.find("{\"f\":604,\"e\":1,"), std::string::npos);
    // A small buffer still closes its brackets.
    char small[200];
    const std::string cut(small, cpu_ce_profile_json(small, sizeof small));
    EXPECT_EQ(cut.substr(cut.size() - 2), "]}") << cut;
    cpu_ce_reset();
    host_frame_counter = 0;
    cpu_dispatch_pc = 0;
}

namespace {
std::vector<std::pair<uint32_t, uint32_t>> entries_seen;
void note_seen(CpuContext *, uint32_t pc, uint32_t tag) { entries_seen.push_back({pc, tag}); }
void note_other(CpuContext *, uint32_t pc, uint32_t) { entries_seen.push_back({pc, 99}); }
}  // namespace

// Watched entries are matched physically and handed their tag; an entry
// already noted is not noted again by the dispatch that carries it on.
TEST(EntryWatch, WatchesMatchPhysicallyAndSkipTheCarriedDispatch) {
    cpu_entry_watch_reset();
    entries_seen.clear();
    CpuContext c{};
    cpu_entry_watch_note(&c, 0x80012340u);
    EXPECT_TRUE(entries_seen.empty());
    ASSERT_TRUE(cpu_entry_watch_add(0x80012340u, note_seen, 5));
    ASSERT_TRUE(cpu_entry_watch_add(0x00012400u, note_other, 0));
    cpu_entry_watch_note(&c, 0xA0012340u);
    cpu_entry_watch_note(&c, 0x80012400u);
    cpu_entry_watch_note(&c, 0x80012344u);
    using P = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(entries_seen, (std::vector<P>{{0xA0012340u, 5}, {0x80012400u, 99}}));
    entries_seen.clear();
    cpu_entry_watch_note(&c, 0x80012340u);
    cpu_entry_watch_skip_next(0x80012340u);
    cpu_entry_watch_note(&c, 0x80012340u);  // the same entry, carried on by a dispatch
    cpu_entry_watch_note(&c, 0x80012340u);  // a new entry
    EXPECT_EQ(entries_seen.size(), 2u);
    cpu_entry_watch_remove(note_seen);
    entries_seen.clear();
    cpu_entry_watch_note(&c, 0x80012340u);
    cpu_entry_watch_note(&c, 0x80012400u);
    EXPECT_EQ(entries_seen, (std::vector<P>{{0x80012400u, 99}}));
    for (int i = 1; i < CPU_ENTRY_WATCH_MAX; ++i) EXPECT_TRUE(cpu_entry_watch_add(0x1000u * uint32_t(i), note_seen, 0));
    EXPECT_FALSE(cpu_entry_watch_add(0x80000000u, note_seen, 0)) << "full";
    cpu_entry_watch_reset();
    EXPECT_EQ(cpu_entry_watch_count, 0);
}

namespace {

// While the audio-buffer override is on the audio output aims at 70 ms
// whatever it asks for; off, its own target holds and the override is not
// ready.
TEST(RuntimeSwitches, AudioOverrideTargetHoldsOnlyWhileOn) {
    rt_audio_override_set(0);
    EXPECT_FALSE(rt_audio_override_active());
    EXPECT_EQ(rt_audio_target_ms(40), 40u);
    rt_audio_override_set(1);
    EXPECT_TRUE(rt_audio_override_active());
    EXPECT_EQ(rt_audio_target_ms(40), 70u);
    EXPECT_EQ(rt_audio_override_ready(), 0) << "nothing makes it ready";
    rt_audio_override_set(0);
    EXPECT_EQ(rt_audio_target_ms(120), 120u);
    EXPECT_EQ(rt_audio_override_ready(), 0);
}

}  // namespace
