// Execution rings, the parity trace, the phase sampler, the timing-model
// switches and game options, the GTE history queries, and the mod, netplay
// and widescreen commands, each fed real state and asked through the
// loopback socket.
#include <gtest/gtest.h>

#include "base/span.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/game_options.h"
#include "core/machine/dma.h"
#include "core/diag/exception_stack.h"
#include "core/diag/boundary_probe.h"
#include "core/machine/bus.h"
#include "core/machine/irq.h"
#include "core/machine/cpu_context.h"
#include "core/exec/func_hooks.h"
#include "core/machine/timing_models.h"
#include "debug/dispatch.h"
#include "debug/host_hooks.h"
#include "debug/host_profile.h"
#include "debug/parity.h"
#include "debug/phase.h"
#include "debug/server.h"
#include "debug/services.h"
#include "debug/tests/support.h"
#include "gte/engine/gte.h"
#include "gte/widescreen/ws.h"
#include "tools/debug_client/client.h"

namespace {

// A running server with a polling thread: every request goes through the
// socket.
class OverSocket : public ::testing::Test {
protected:
    // Zero until SetUp picks a free port, so that test processes running side by side do not fight
    // over a fixed one.
    int port = 0;
    // Owned by the fixture and created after the server start has been checked. If that check
    // fails, the pointer is still null, and gtest still runs TearDown, where deleting null does
    // nothing.
    PollThread *poller = nullptr;
    // Memory, function hooks and the frame counter are process-wide and may hold what an earlier
    // test left. They are reset before the server starts, so the first request already sees a
    // known state. The polling thread comes last because it needs a started server.
    void SetUp() override {
        debug_install_services();
        mem_reset_with_rom(nullptr, 0);
        func_hooks_reset();
        host_frame_counter = 0;
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
        poller = new PollThread;
    }
    // Undoes SetUp in reverse: the polling thread goes before the server it polls, then the shared
    // hooks and frame counter are put back for the next test.
    void TearDown() override {
        delete poller;
        dbg_server_stop();
        func_hooks_reset();
        host_frame_counter = 0;
    }
    // Sends one request line and returns the raw reply. The checks are EXPECT because gtest's
    // fatal assertions need a void function; a failed request is therefore reported here and the
    // caller's own comparison runs on whatever reply there is. An empty reply skips the JSON
    // balance check, so a test that must have an answer has to compare it itself.
    std::string ask(const std::string &line) {
        std::string reply, error;
        EXPECT_TRUE(dbg_client_request(port, line, 20000, &reply, &error)) << line << ": " << error;
        EXPECT_TRUE(reply.empty() || json_balanced(reply)) << reply;
        return reply;
    }
};

// ---- stack-switch and recent-entry rings ----

class ExecRings : public OverSocket {
protected:
    // One context serves the whole test. The resets in SetUp make the bus and the interrupt
    // controller point into it, so it must not go away before TearDown has cleared those pointers.
    CpuContext ctx{};
    void SetUp() override {
        OverSocket::SetUp();
        cpu_context_reset(&ctx);
        // The kernel's current-thread pointer: word 0x108 points at a cell
        // that holds the running TCB.
        mem_write32(0x80000108u, 0x80000200u);
        // This TCB address comes back as "tcb" and "cur_tcb" in the replies below. A test switches
        // the running thread by writing another address to this cell.
        mem_write32(0x80000200u, 0x8000E35Cu);
    }
    // The context dies with the test: the bus's and the interrupt
    // controller's pointers into it (set by the reset) go with it.
    void TearDown() override {
        cpu_set_sr_pointer(nullptr);
        irq_set_cause_target(nullptr);
        OverSocket::TearDown();
    }
    // Fakes a function entry without running guest code: puts the stack pointer in register 29 and
    // the return address in register 31, then calls the trace hook with the entry address. The
    // stack-switch, recent-entry and parity tests feed their rings this way.
    void enter(uint32_t pc, uint32_t sp, uint32_t ra) {
        ctx.gpr[29] = sp;
        ctx.gpr[31] = ra;
        cpu_fntrace_hook(&ctx, pc);
    }
};

// A region is the upper 16 bits of the stack pointer. 0x801FFF00 and 0x801FFE00 share 0x801F, so
// the second entry records nothing; 0x800F8000 has 0x800F, so the third does, and going back to
// 0x801F records again. Four entries thus give a total of 2.
TEST_F(ExecRings, StackSwitchesAreRecordedWhenTheStackMovesRegion) {
    host_frame_counter = 7;
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);  // first entry: no previous stack
    enter(0x80010100u, 0x801FFE00u, 0x80011112u);  // same 64 KiB region
    enter(0x80020000u, 0x800F8000u, 0x80022222u);  // moves: recorded
    enter(0x80030000u, 0x801FFD00u, 0x80033333u);  // moves back: recorded
    const std::string r = ask("{\"cmd\":\"sp_ring\",\"id\":3}");
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The text ends just before the cycle number, which the test does not fix. The same
    // idiom is used throughout the file.
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":2,\"entries\":[{\"seq\":0,\"cycle\":", 0), 0u) << r;
    EXPECT_NE(r.find("\"frame\":7,\"prev_sp\":\"0x801FFF00\",\"new_sp\":\"0x800F8000\",\"target\":\"0x80020000\","
                     "\"ra\":\"0x80022222\",\"tcb\":\"0x8000E35C\"}"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("\"prev_sp\":\"0x800F8000\",\"new_sp\":\"0x801FFD00\",\"target\":\"0x80030000\""), std::string::npos);
    // count 1 keeps the newest only.
    const std::string one = ask("{\"cmd\":\"sp_ring\",\"id\":4,\"count\":1}");
    // Sequence numbers start at 0, so the newer of the two switches is number 1.
    EXPECT_EQ(count_of(one, "\"seq\":"), 1u);
    EXPECT_NE(one.find("\"seq\":1,"), std::string::npos) << one;
}

// The 130 entries are numbered 0 to 129 and the ring holds 128, so 0 and 1 are gone. The first
// number returned is 130 minus the entries given: 64 by default gives 66, 500 is cut to 128 and
// gives 2, and 0 is raised to 1 and gives 129. The last target is 0x80010000 + 4 * 129 =
// 0x80010204 in each case.
TEST_F(ExecRings, RecentEntriesKeepTheNewest128OldestFirst) {
    for (uint32_t i = 0; i < 130; ++i) enter(0x80010000u + 4 * i, 0x801FFF00u, 0x80000000u + i);
    struct Case {
        const char *line;
        size_t entries;
        // Compared at the position of the first "seq" in the reply, so it checks which entry the
        // list starts with, not merely that the entry is present.
        const char *first;  // text of the first entry's target
        const char *last;
    } cases[] = {
        {"{\"cmd\":\"disp_ring\",\"id\":1}", 64, "\"seq\":66,", "\"target\":\"0x80010204\""},
        {"{\"cmd\":\"disp_ring\",\"id\":1,\"count\":500}", 128, "\"seq\":2,", "\"target\":\"0x80010204\""},
        {"{\"cmd\":\"disp_ring\",\"id\":1,\"count\":0}", 1, "\"seq\":129,", "\"target\":\"0x80010204\""},
        {"{\"cmd\":\"disp_ring\",\"id\":1,\"count\":2}", 2, "\"seq\":128,", "\"target\":\"0x80010204\""},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"total\":130,\"entries\":[", 0), 0u) << r;
        EXPECT_EQ(count_of(r, "\"seq\":"), c.entries) << c.line;
        const size_t first = r.find("\"seq\":");
        // Compares in place at the first "seq"; a plain search would also accept the entry further
        // down the list.
        EXPECT_EQ(r.compare(first, std::strlen(c.first), c.first), 0) << c.line << r.substr(first, 40);
        EXPECT_NE(r.rfind(c.last), std::string::npos) << c.line;
        // The last target must stand after the last "seq", which means it belongs to the final
        // entry and the list runs from oldest to newest.
        EXPECT_GT(r.rfind(c.last), r.rfind("\"seq\":")) << "the newest entry comes last";
    }
}

// Both replies are compared whole, so a renamed, moved or added member fails here too.
TEST_F(ExecRings, DmaHoldsAnswerEmptyBeforeAnyHold) {
    host_frame_counter = 42;
    // Clears the hold totals that other tests in this process may have left; the zeros expected
    // below depend on it.
    dma_reset();
    EXPECT_EQ(ask("{\"cmd\":\"dma_hold_stats\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"frame\":42,\"count\":0,\"held_cycles\":0,\"host_us\":0,\"words\":0,\"steps\":0,"
              "\"exc_count\":0,\"exc_held_cycles\":0,\"exc_host_us\":0,\"host_draw_nodes\":0,\"host_draw_words\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"dma_hold_ring\",\"id\":6,\"count\":9}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"entries\":[],\"emitted\":0}\n");
}

// ---- parity trace ----

class ParityTrace : public ExecRings {
protected:
    // The parity recorder keeps its state outside the fixture. It is switched off first, then
    // emptied, then configured, so nothing is recorded under a half-changed setup.
    void SetUp() override {
        ExecRings::SetUp();
        dbg_parity_set_enabled(0);
        dbg_parity_reset();
        // The order matters: the "w", "wwpc" and "wwf" lists in the dump follow the order of these
        // addresses.
        const uint32_t watched[2] = {0x80001000u, 0x80001008u};
        // No thread filter (0), a trigger at 0x80040000, and the saved EPC at byte 136 of the TCB.
        // Entering the trigger address freezes the ring, so tests that want to go on recording
        // must keep away from it.
        dbg_parity_configure(0, 0x80040000u, 136, 0, watched, 2);
    }
    // Disarming comes first, while the context is still in place. An observer left armed would go
    // on watching stores in later tests, and leftover watched words or a trigger would change what
    // they record.
    void TearDown() override {
        dbg_parity_set_enabled(0);
        dbg_parity_reset();
        dbg_parity_configure(0, 0, 136, 0, nullptr, 0);
        ExecRings::TearDown();
    }
};

// The rows run in order and each starts from the state the row before left. Without "arm" the
// command only reports; 1 and 0 switch; 2 changes nothing, so the third row still shows the 1 set
// by the second.
TEST_F(ParityTrace, ControlArmsTheStoreObserverAndIgnoresOtherValues) {
    struct Case {
        const char *line;
        const char *reply;
        bool observing;
    } cases[] = {
        {"{\"cmd\":\"parity_ctl\",\"id\":1}", "{\"id\":1,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n", false},
        {"{\"cmd\":\"parity_ctl\",\"id\":2,\"arm\":1}", "{\"id\":2,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n", true},
        {"{\"cmd\":\"parity_ctl\",\"id\":3,\"arm\":2}", "{\"id\":3,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n", true},
        {"{\"cmd\":\"parity_ctl\",\"id\":4,\"arm\":0}", "{\"id\":4,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ask(c.line), c.reply) << c.line;
        // Looks at the bus's observer mask itself, so a reply that claims to be armed without the
        // bus watching stores would fail.
        EXPECT_EQ((mem_store_observers & MEM_OBSERVE_PARITY) != 0, c.observing) << c.line;
    }
}

TEST_F(ParityTrace, EntriesRecordWatchedWordsAndTheirLastStoreUntilTheTrigger) {
    // Has to come before the store below: the store's pc and frame are noted by the observer that
    // arming installs.
    ask("{\"cmd\":\"parity_ctl\",\"arm\":1}");
    host_frame_counter = 3;
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);
    // A guest store to the first watched word through the bus.
    last_store_pc = 0x80015554u;
    mem_write32(0x80001000u, 0xCAFEF00Du);
    // Moves on from the frame of the store. The entries below must still report 3 as the word's
    // last store frame, which shows it is the store's frame and not the entry's.
    host_frame_counter = 4;
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);
    enter(0x80040000u, 0x801FFF00u, 0x80044444u);  // the trigger: marked, ring frozen
    enter(0x80050000u, 0x801FFF00u, 0x80055555u);  // not recorded
    const std::string r = ask("{\"cmd\":\"parity_dump\",\"id\":9}");
    EXPECT_EQ(r.rfind("{\"id\":9,\"ok\":true,\"total\":4,\"armed\":1,\"frozen\":1,\"count\":4,\"entries\":[", 0), 0u) << r;
    // Of the five entries three are ordinary ones and the fourth is the trigger. The trigger is
    // itself recorded before the ring freezes, and the fifth finds it frozen, which leaves a total
    // of 4.
    EXPECT_EQ(count_of(r, "\"kind\":\"dispatch\""), 3u);
    EXPECT_EQ(count_of(r, "\"kind\":\"trigger\""), 1u);
    EXPECT_EQ(count_of(r, "\"cur_tcb\":\"0x8000E35C\""), 4u);
    // Before the store the word reads 0; afterwards its value, the store's
    // pc and frame.
    EXPECT_NE(r.find("\"w\":[\"0x00000000\",\"0x00000000\""), std::string::npos) << r;
    // The first record was made before the store, so three of the four show the new value. The
    // second watched word was not written and stays 0.
    EXPECT_EQ(count_of(r, "\"w\":[\"0xCAFEF00D\",\"0x00000000\""), 3u) << r;
    EXPECT_EQ(count_of(r, "\"wwpc\":[\"0x80015554\""), 3u) << r;
    // The leading 3 is the store's frame for the first word; the 0 belongs to the second word,
    // which has had no store.
    EXPECT_EQ(count_of(r, "\"wwf\":[3,0,"), 3u) << r;
    EXPECT_NE(r.find("],\"emitted\":4}\n"), std::string::npos);

    // Folding: the two equal dispatches after the store stand for two.
    const std::string t = ask("{\"cmd\":\"parity_dump\",\"id\":10,\"transitions\":1}");
    // The four records fold to three: the entry before the store, the two equal ones after it as
    // one with "reps" 2, and the trigger. That gives "reps":2 once and "reps":1 twice.
    EXPECT_NE(t.find("\"emitted\":3}"), std::string::npos) << t;
    EXPECT_EQ(count_of(t, "\"reps\":2"), 1u) << t;
    EXPECT_EQ(count_of(t, "\"reps\":1"), 2u) << t;

    // Reset unfreezes and empties; the ring records again.
    EXPECT_EQ(ask("{\"cmd\":\"parity_ctl\",\"id\":11,\"reset\":1}"),
              "{\"id\":11,\"ok\":true,\"armed\":1,\"frozen\":0,\"total\":0}\n");
    // No new arm request is needed, because the reset kept the recorder armed. The address is the
    // one that was dropped while the ring was frozen.
    enter(0x80050000u, 0x801FFF00u, 0x80055555u);
    EXPECT_EQ(dbg_parity_total(), 1u);
}

TEST_F(ParityTrace, ThreadFilterSkipsOtherThreads) {
    const uint32_t watched[1] = {0x80001000u};
    // The first argument limits recording to the thread whose TCB is at 0x80001234. The trigger
    // address is 0 here, so the entries in this test do not freeze the ring.
    dbg_parity_configure(0x80001234u, 0, 136, 0, watched, 1);
    dbg_parity_set_enabled(1);
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);  // running TCB 0x8000E35C: filtered out
    EXPECT_EQ(dbg_parity_total(), 0u);
    // Makes the filtered thread the running one by changing the cell that the kernel's
    // current-thread pointer leads to, not the pointer itself.
    mem_write32(0x80000200u, 0x80001234u);
    // 136 is the EPC offset given to the configure call, so the recorder must find this value at
    // 0x800012BC.
    mem_write32(0x80001234u + 136, 0x80077770u);  // saved EPC of that thread
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);
    // A count of 0 still returns the one record instead of an empty list.
    const std::string r = ask("{\"cmd\":\"parity_dump\",\"id\":2,\"count\":0}");
    EXPECT_NE(r.find("\"count\":1,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"cur_tcb\":\"0x80001234\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"epc\":\"0x80077770\""), std::string::npos) << r;
}

// ---- phase sampler ----

uint64_t fake_now_ms = 0;
// Takes its time from a global because the sampler's clock is a plain function pointer, which
// cannot carry state. A test moves time by assigning the global.
uint64_t fake_clock() { return fake_now_ms; }

class PhaseSampler : public OverSocket {
protected:
    // The real clock, kept so that TearDown can put it back and so that the test of the live
    // thread can use it.
    uint64_t (*saved)() = nullptr;
    void SetUp() override {
        OverSocket::SetUp();
        // The sampler thread is held before anything is cleared. If it ran on, its own samples
        // would mix with those the tests feed in and the exact counts would not hold.
        dbg_phase_sampler_hold(true);
        dbg_phase_reset();
        saved = dbg_phase_clock_ms;
        dbg_phase_clock_ms = fake_clock;
    }
    // The clock is put back and the test's samples are dropped while the thread is still held, so
    // that on release it starts with real time and empty buckets.
    void TearDown() override {
        dbg_phase_clock_ms = saved;
        dbg_phase_reset();
        dbg_phase_sampler_hold(false);
        OverSocket::TearDown();
    }
};

// The samples' phase numbers show up in the reply as 1 for interp, 2 for native, 3 for static, 4
// for gpu and 0 for other. The exception flag is counted on top of the phase, so the five phase
// counts add up to "samples" and "exc_samples" overlaps them.
TEST_F(PhaseSampler, SharesOverWholeSecondsBeforeTheCurrentOne) {
    const uint64_t s = 5000;
    struct Sample {
        uint64_t ms;
        uint32_t phase, pc;
        bool exc;
    } samples[] = {
        {s * 1000 + 1, 1, 0, false},         {s * 1000 + 2, 1, 0, true},          {s * 1000 + 3, 1, 0, false},
        {s * 1000 + 4, 1, 0, false},         {s * 1000 + 5, 3, 0x80010000u, true}, {s * 1000 + 6, 3, 0x80010000u, false},
        {s * 1000 + 7, 3, 0x80020000u, false}, {s * 1000 + 8, 2, 0x80030000u, false}, {s * 1000 + 9, 2, 0x80030000u, false},
        {s * 1000 + 10, 4, 0, false},        {s * 1000 + 11, 0, 0, false},
        {(s + 1) * 1000 + 500, 1, 0, false}, {(s + 1) * 1000 + 501, 1, 0, false},
        {(s + 2) * 1000 + 1, 3, 0x80099990u, false},  // the current second: not in any window
    };
    for (const Sample &x : samples) dbg_phase_sample(x.ms, x.phase, x.pc, x.exc);
    // The present lies in second s + 2. A window of 1 therefore covers s + 1 with its 2 samples,
    // and a window of 2 adds the 11 samples of second s, which makes 13.
    fake_now_ms = (s + 2) * 1000 + 10;

    const std::string w1 = ask("{\"cmd\":\"phase_profile\",\"id\":1,\"window\":1}");
    // The two totals at the end ignore the window: they count all 14 samples fed so far, the one
    // of the current second included, and all 6 in phase 1.
    EXPECT_EQ(w1,
              "{\"id\":1,\"ok\":true,\"window_s\":1,\"samples\":2,\"interp_samples\":2,\"interp_share\":1.0000,"
              "\"native_samples\":0,\"native_share\":0.0000,\"static_samples\":0,\"static_share\":0.0000,"
              "\"gpu_samples\":0,\"gpu_share\":0.0000,\"other_samples\":0,\"other_share\":0.0000,\"exc_samples\":0,"
              "\"exc_share\":0.0000,\"samples_total\":14,\"interp_total\":6}\n");
    const std::string w2 = ask("{\"cmd\":\"phase_profile\",\"id\":2,\"window\":2}");
    // The shares are fractions of the window's 13 samples: 6/13 = 0.4615, 2/13 = 0.1538, 3/13 =
    // 0.2308 and 1/13 = 0.0769.
    EXPECT_NE(w2.find("\"window_s\":2,\"samples\":13,\"interp_samples\":6,\"interp_share\":0.4615,\"native_samples\":2,"
                      "\"native_share\":0.1538,\"static_samples\":3,\"static_share\":0.2308,\"gpu_samples\":1,"
                      "\"gpu_share\":0.0769,\"other_samples\":1,\"other_share\":0.0769,\"exc_samples\":2,"),
              std::string::npos)
        << w2;
    // A window outside the range is brought to the nearest limit, not refused: 0 becomes 1 and 100
    // becomes 62.
    EXPECT_NE(ask("{\"cmd\":\"phase_profile\",\"window\":0}").find("\"window_s\":1,"), std::string::npos);
    EXPECT_NE(ask("{\"cmd\":\"phase_profile\",\"window\":100}").find("\"window_s\":62,"), std::string::npos);

    // 64 seconds later the bucket of second s is reused: its samples are gone.
    dbg_phase_sample((s + 64) * 1000, 4, 0, false);
    // One second past the new sample, so that its second is whole and counts. The window of 62
    // then covers s + 3 to s + 64. Had the old contents of the reused bucket survived, the 11
    // samples of second s would show up under s + 64.
    fake_now_ms = (s + 65) * 1000;
    const std::string late = ask("{\"cmd\":\"phase_profile\",\"id\":3,\"window\":62}");
    EXPECT_NE(late.find("\"samples\":1,\"interp_samples\":0,"), std::string::npos) << late;
    EXPECT_NE(late.find("\"gpu_samples\":1,"), std::string::npos) << late;
}

// The share is taken within the set, not over all phases: the static set has 3 + 1 samples, so 3/4
// = 0.75 and 1/4 = 0.25. "phase_samples_total" counts all 7, with the interpreter's.
TEST_F(PhaseSampler, HotAddressesPerSetByCount) {
    for (int i = 0; i < 3; ++i) dbg_phase_sample(1000, 3, 0x80010000u, false);
    dbg_phase_sample(1000, 3, 0x80020000u, false);
    for (int i = 0; i < 2; ++i) dbg_phase_sample(1000, 2, 0x80030000u, false);
    dbg_phase_sample(1000, 1, 0x80040000u, false);  // interpreter: in no set
    EXPECT_EQ(ask("{\"cmd\":\"phase_hot\",\"id\":1,\"set\":\"static\"}"),
              "{\"id\":1,\"ok\":true,\"set\":\"static\",\"phase_samples_total\":7,\"hash_drops\":0,\"top\":["
              "{\"addr\":\"0x80010000\",\"samples\":3,\"share\":0.7500},"
              "{\"addr\":\"0x80020000\",\"samples\":1,\"share\":0.2500}]}\n");
    // A set name that is not known is answered with the native set, and the reply says so. "top":0
    // still lists an address.
    EXPECT_EQ(ask("{\"cmd\":\"phase_hot\",\"id\":2,\"set\":\"other\",\"top\":0}"),
              "{\"id\":2,\"ok\":true,\"set\":\"native\",\"phase_samples_total\":7,\"hash_drops\":0,\"top\":["
              "{\"addr\":\"0x80030000\",\"samples\":2,\"share\":1.0000}]}\n");
    // Cutting the list to one address leaves its share at 0.75, since the divisor is the whole set
    // and not the part listed.
    EXPECT_NE(ask("{\"cmd\":\"phase_hot\",\"id\":3,\"set\":\"static\",\"top\":1}").find("0.7500}]}"), std::string::npos);
}

// The sampler thread credits static code to the function running it, also
// one entered by a direct call, not to the last dispatch target.
TEST_F(PhaseSampler, TheThreadCountsStaticCodeUnderTheRunningFunction) {
    // Held is not stopped: the thread has to exist already, since this test only releases it and
    // never starts one.
    ASSERT_TRUE(dbg_phase_sampler_running());
    // The thread samples live here, so it gets the real clock back; the fake one would stand
    // still.
    dbg_phase_clock_ms = saved;
    // The execution core's own globals, saved because the test overwrites them and later tests
    // read them.
    const uint32_t phase = cpu_exec_phase, func = current_func, dispatched = cpu_dispatch_pc;
    cpu_exec_phase = 3;
    // The running function and the last dispatch target differ on purpose, so the address found in
    // the hot set tells which of the two the thread used.
    current_func = 0x80011000u;
    cpu_dispatch_pc = 0x80022000u;
    // The thread is released after the three globals are set; earlier, it could have counted
    // samples under other addresses or phases.
    dbg_phase_sampler_hold(false);
    std::vector<DbgHotSlot> slots(DBG_PHASE_HOT_SLOTS);
    uint64_t in_set = 0, drops = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for five samples in the static set instead of sleeping a fixed time. The deadline ends
    // the loop if the thread makes none, and the ASSERT below then reports it.
    while (in_set < 5 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dbg_phase_hot_copy(true, slots.data(), &in_set, &drops);
    }
    // Held again before the globals are restored, so that no sample is taken of the restored
    // values.
    dbg_phase_sampler_hold(true);
    cpu_exec_phase = phase;
    current_func = func;
    cpu_dispatch_pc = dispatched;
    // Copied once more now that the thread is held: the slots and the total then belong together,
    // and samples taken after the loop's last copy are included.
    dbg_phase_hot_copy(true, slots.data(), &in_set, &drops);
    ASSERT_GE(in_set, 5u);
    uint64_t running = 0, other = 0;
    // Splits the counts into those of the running function and those of other addresses. A slot
    // with pc 0 is empty and adds nothing.
    for (const DbgHotSlot &h : slots)
        (h.pc == 0x80011000u ? running : other) += h.pc ? h.count : 0;
    EXPECT_EQ(running, in_set);
    EXPECT_EQ(other, 0u);
}

TEST_F(PhaseSampler, AFullProbeRunIsCountedAsDropped) {
    // 17 addresses that all start probing at the same slot: the 17th finds
    // 16 occupied slots.
    for (uint32_t k = 0; k < 17; ++k) dbg_phase_sample(1000, 3, 0x80000000u + k * 16384u, false);
    uint64_t in_set = 0, drops = 0;
    std::vector<DbgHotSlot> slots(DBG_PHASE_HOT_SLOTS);
    dbg_phase_hot_copy(true, slots.data(), &in_set, &drops);
    // The set's total includes samples that found no slot, so it counts all 17 whatever was
    // dropped.
    EXPECT_EQ(in_set, 17u);
    size_t used = 0;
    for (const DbgHotSlot &h : slots) used += h.pc ? 1 : 0;
    // Each address was sampled once, so each one either holds a slot or counts as a drop. The sum
    // shows that none vanished unreported.
    EXPECT_EQ(used + drops, 17u);
    // The command must report the same number of drops as the direct copy.
    EXPECT_NE(ask("{\"cmd\":\"phase_hot\",\"set\":\"s\"}").find("\"hash_drops\":" + std::to_string(drops) + ","),
              std::string::npos);
}

// ---- timing models, data shards, game options and empty histories ----

TEST_F(OverSocket, SwitchesChangeOnlyForZeroOrOne) {
    // The rows below build on each other, so the switches must start from their defaults. In the
    // second row "enable":2 is ignored and the 1 of the first row stays, while "extra":0 in the
    // same request takes effect: each member is judged separately. The fourth row has three
    // ignored values and repeats the state of the third.
    vsync_hle_reset();
    struct Case {
        const char *line;
        // A part of the reply, not the whole, because what follows it, such as the "enters" count,
        // is not fixed by this test.
        const char *member;
    } cases[] = {
        // The extra horizon starts on.
        {"{\"cmd\":\"vsync_query_hle\",\"id\":1,\"enable\":1,\"horizon\":1}", "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,"},
        {"{\"cmd\":\"vsync_query_hle\",\"id\":2,\"enable\":2,\"extra\":0}", "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":0,"},
        {"{\"cmd\":\"vsync_query_hle\",\"id\":3,\"enable\":0,\"horizon\":0,\"extra\":1}", "\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":1,"},
        {"{\"cmd\":\"vsync_query_hle\",\"id\":3,\"enable\":-1,\"horizon\":5,\"extra\":9}", "\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":1,"},
        {"{\"cmd\":\"data_shards\",\"id\":4,\"enable\":1}", "{\"id\":4,\"ok\":true,\"enabled\":1,\"enters\":"},
        {"{\"cmd\":\"data_shards\",\"id\":5,\"enable\":7}", "{\"id\":5,\"ok\":true,\"enabled\":1,\"enters\":"},
        {"{\"cmd\":\"data_shards\",\"id\":6,\"enable\":0}", "{\"id\":6,\"ok\":true,\"enabled\":0,\"enters\":"},
    };
    for (const Case &c : cases) {
        const std::string r = ask(c.line);
        EXPECT_NE(r.find(c.member), std::string::npos) << c.line << " -> " << r;
    }
    // Puts the defaults back for later tests. The data shards were already switched off by the
    // last row.
    vsync_hle_reset();
}

TEST_F(OverSocket, GameOptionsReportIsWholeEvenWhenLong) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("qv_dbg_options_" + std::to_string(getpid()) + ".options");
    // The name carries the process id, so parallel runs do not share a file. A file left by an
    // earlier process with the same id is removed here, so that it cannot supply option values.
    std::filesystem::remove(file);
    std::vector<uint32_t> addrs;
    std::vector<int32_t> sizes;
    std::vector<std::string> names;
    // The last of the 32 options gets the address 0x80001000 + 4 * 31 = 0x8000107C and the number
    // 100 + 31 = 131, the pair looked for below.
    for (int i = 0; i < 32; ++i) {
        addrs.push_back(0x80001000u + 4u * uint32_t(i));
        sizes.push_back(1);
        names.push_back("option_with_a_long_name_" + std::to_string(100 + i));
    }
    std::vector<const char *> name_ptrs;
    // The pointers are taken in a second loop, once the list of names is complete. Adding to the
    // vector can move its strings, and pointers taken on the way would then dangle.
    for (const std::string &n : names) name_ptrs.push_back(n.c_str());
    cfg_game_options_register(file.string().c_str(), addrs.data(), sizes.data(), name_ptrs.data(), nullptr, nullptr, 32);
    const std::string r = ask("{\"cmd\":\"game_options\",\"id\":8}");
    EXPECT_EQ(r.rfind("{\"id\":8,\"ok\":true,\"go\":{\"count\":32,", 0), 0u) << r.substr(0, 80);
    // Shows that the reply really is a long one; the name count and the last option's entry below
    // then show that nothing was cut from it.
    EXPECT_GT(r.size(), 3072u);
    EXPECT_EQ(count_of(r, "\"name\":\"option_with_a_long_name_"), 32u);
    EXPECT_NE(r.find("option_with_a_long_name_131\",\"addr\":\"0x8000107C\""), std::string::npos);
    // Registers an empty table while the vectors behind the first one still exist, so that later
    // tests do not meet these options.
    cfg_game_options_register(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    std::filesystem::remove(file);
}

// A negative offset is reported as 0, while 7 comes back unchanged although there are no entries
// to skip.
TEST_F(OverSocket, HistoriesThisBuildDoesNotKeepAnswerEmpty) {
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"gte_ring_dump\",\"id\":3,\"count\":9}", "{\"id\":3,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":4,\"offset\":-3}",
         "{\"id\":4,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_intpl_dump\",\"id\":5,\"offset\":7}",
         "{\"id\":5,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":7,\"entries\":[]}\n"},
        {"{\"cmd\":\"gte_frame_stats\",\"id\":6}", "{\"id\":6,\"ok\":true,\"emitted\":0,\"frames\":[]}\n"},
        {"{\"cmd\":\"gte_latch_dump\",\"id\":7}", "{\"id\":7,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
}

// The host pc profile: nothing before the sampler is armed; armed on this
// thread, its samples are binned by code offset and by image and the
// filters select them.
TEST_F(OverSocket, HostProfileBinsTheSamplesOfTheArmedThread) {
    // The samples are process-wide, and the zeros expected before arming need an empty profile.
    dbg_host_profile_reset();
    std::string r = ask("{\"cmd\":\"host_profile\",\"id\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"supported\":0,\"seq\":0,\"image_base\":\"0x", 0), 0u) << r;
    // The member is returned as raw JSON text, quotes included. The image base must be known even
    // before the sampler is armed.
    EXPECT_NE(reply_member(r, "image_base"), "\"0x0\"") << r;
    EXPECT_NE(r.find("\"samples\":0,\"unbinned\":0,\"top\":[],\"modules\":[]}"), std::string::npos) << r;
    // Saved because the phase is set to 3 for the sampling; the "pass" filter below selects by
    // that value.
    const uint32_t phase = cpu_exec_phase;
    cpu_exec_phase = 3;
    // All samples are taken in frame 40, which puts the frame filters right at their edge:
    // "frame_lo":41 must keep none and "frame_hi":40 must keep all.
    host_frame_counter = 40;
    std::string error;
    // Arming applies to the calling thread, so the loop that is to be sampled has to run here and
    // not in a helper thread.
    ASSERT_TRUE(dbg_host_profile_set_armed(true, &error)) << error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Volatile, so that the compiler must keep the loop's work; an empty loop could be removed and
    // leave little of this program's own code to sample.
    volatile uint64_t x = 0;
    // Mostly this program's own loop: the clock is read once in 65536 turns.
    while (dbg_host_profile_total() < 40 && std::chrono::steady_clock::now() < until)
        for (int i = 0; i < 65536; ++i) x = x + 1;
    // Asked while still armed: "supported" is 1 only during that time, and both the request before
    // arming and the one after disarming read 0.
    EXPECT_EQ(reply_member(ask("{\"cmd\":\"host_profile\",\"id\":2}"), "supported"), "1");
    // Disarmed before the total is read. The replies below are compared with that total exactly,
    // so no further sample may arrive.
    dbg_host_profile_set_armed(false, nullptr);
    cpu_exec_phase = phase;
    const uint64_t total = dbg_host_profile_total();
    // Besides showing that the sampler ran, this keeps the unsigned total - 10 in the filter rows
    // from wrapping below zero.
    ASSERT_GE(total, 40u);
    r = ask("{\"cmd\":\"host_profile\",\"id\":3,\"top\":5}");
    EXPECT_EQ(reply_member(r, "supported"), "0") << r;
    EXPECT_EQ(reply_member(r, "seq"), std::to_string(total)) << r;
    EXPECT_EQ(reply_member(r, "samples"), std::to_string(total)) << r;
    // Every sample is counted under its image, and the spin loop is this
    // program's own code.
    const size_t modules_at = r.find("\"modules\":["), top_at = r.find("\"top\":[");
    ASSERT_NE(modules_at, std::string::npos) << r;
    ASSERT_LT(top_at, modules_at) << r;
    const std::string top = r.substr(top_at, modules_at - top_at), modules = r.substr(modules_at);
    EXPECT_GE(count_of(top, "[\"0x"), 1u) << r;
    EXPECT_LE(count_of(top, "[\"0x"), 5u) << r;
    EXPECT_NE(modules.find("[\"(exe)\","), std::string::npos) << r;
    uint64_t sum = 0;
    // A quote followed by a comma ends an image's name, and its count starts two characters on;
    // the number conversion stops at the first character that is not a digit.
    for (size_t at = modules.find("\","); at != std::string::npos; at = modules.find("\",", at + 1))
        sum += std::stoull(modules.substr(at + 2));
    EXPECT_EQ(sum, total) << modules;
    // "since" skips by sequence number, so 10 leaves out the first ten samples. "frames":1 keeps
    // everything because the frame counter still stands at 40.
    struct Case {
        const char *filter;
        uint64_t samples;
    } cases[] = {{"\"pass\":3", total}, {"\"pass\":1", 0}, {"\"frame_lo\":41", 0}, {"\"frame_hi\":40", total},
                 {"\"frames\":1", total}, {"\"since\":10", total - 10}};
    for (const Case &c : cases)
        EXPECT_EQ(reply_member(ask(std::string("{\"cmd\":\"host_profile\",\"id\":4,") + c.filter + "}"), "samples"),
                  std::to_string(c.samples))
            << c.filter;
    host_frame_counter = 100;  // 60 frames later, "frames":10 keeps none
    EXPECT_EQ(reply_member(ask("{\"cmd\":\"host_profile\",\"id\":5,\"frames\":10}"), "samples"), "0");
    dbg_host_profile_reset();
}

// The exception-entry stack profile prints no frame before the first entry,
// then the core's record of the current frame.
TEST_F(OverSocket, ExceptionStackProfileAnswersWhatTheCoreKeeps) {
    // The record is global; without the reset, entries noted by earlier tests would appear in the
    // list expected to be empty.
    cpu_ce_reset();
    EXPECT_EQ(ask("{\"cmd\":\"ce_profile\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"ce\":{\"frames\":[]}}\n");
    host_frame_counter = 9;
    // The dispatch address at the time of an entry is what the record gives as "mf".
    cpu_dispatch_pc = 0x80014000u;
    cpu_ce_note_entry();
    cpu_ce_note_entry();
    const std::string r = ask("{\"cmd\":\"ce_profile\",\"id\":2}");
    // Ends at "cur_max_kb" because the stack depth reached is not fixed by the test, while the
    // frame and the two entries are.
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"ce\":{\"cur_frame\":9,\"cur_entries\":2,\"cur_max_kb\":", 0), 0u) << r;
    EXPECT_NE(r.find("\"frames\":[{\"f\":9,\"e\":2,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"mf\":\"0x80014000\"}]}}"), std::string::npos) << r;
    EXPECT_EQ(r.find("\"trip\""), std::string::npos) << "no entry passed the trip depth: " << r;
    cpu_ce_reset();
    cpu_dispatch_pc = 0;
}

// The boundary probe's report names the counters' frame and the first
// frame of mixed depth only once there is such a frame.
TEST_F(OverSocket, XprobeNamesItsFramesOnlyOnceTheProbeHasSeenThem) {
    // The frame members are left out of the reply as long as they have no value, and a reset
    // brings that state back.
    xprobe_reset();
    std::string r = ask("{\"cmd\":\"xprobe\",\"id\":1}");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"xprobe\":{", 0), 0u) << r;
    EXPECT_EQ(r.find("trip_frame"), std::string::npos) << r;
    EXPECT_EQ(r.find("first_depth"), std::string::npos) << r;
    EXPECT_NE(r.find("\"mixed_depth_now\": 0,"), std::string::npos) << r;
    host_frame_counter = 5;
    xprobe_note(0x80010000u, 0, 1, 0x80020000u, 0, 0, 0, 0);  // opens frame 5 at depth 0
    r = ask("{\"cmd\":\"xprobe\",\"id\":2}");
    EXPECT_NE(r.find("\"trip_frame\": 5,"), std::string::npos) << r;
    EXPECT_EQ(r.find("first_depth"), std::string::npos) << r;
    host_frame_counter = 6;
    xprobe_note(0x80010000u, 0, 1, 0x80020000u, 0, 0, 0, 0);
    // Raised after frame 6 was opened at depth 0, so that the next note is the first one to see a
    // mixed depth. The frame it names is then 6, while "trip_frame" has moved from 5 to 6 with the
    // frame itself.
    mixed_depth_now = 2;
    xprobe_note(0x80010000u, 0, 1, 0x80020000u, 0, 0, 0, 0);
    r = ask("{\"cmd\":\"xprobe\",\"id\":3}");
    EXPECT_NE(r.find("\"trip_frame\": 6,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"first_depth_frame\": 6, \"first_depth_cycle\": "), std::string::npos) << r;
    xprobe_reset();
}

// ---- mod runtime, netplay and widescreen ----

void test_netplay_basics(char *architecture, size_t size, int *max_players, int *players) {
    // The quote in the name is deliberate: copied into the reply without escaping it would break
    // the JSON.
    std::snprintf(architecture, size, "%s", "lan\"x");
    *max_players = 4;
    *players = 2;
}

// Forgets every launch span recorded so far.
void forget_spans() {
    // The collector is shared and guarded by its mutex. The stored spans are not wiped: with the
    // total back at 0 the command lists none of them, and later ones overwrite them.
    std::lock_guard<std::mutex> lock(host_span_collector.mutex);
    host_span_collector.total = 0;
    host_span_collector.next_id = 0;
}

// Without host hooks the listing commands answer ok with an empty list and the netplay status
// reads "off" throughout; a mod command fails with an error. The later blocks install one hook at
// a time and compare.
TEST_F(OverSocket, ModAndNetplayCommandsAnswerWithoutAModRuntime) {
    host_frame_counter = 11;
    // The timings row expects a total of 0, so spans recorded earlier in this process have to go
    // first.
    forget_spans();
    struct Case {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"mod_cmd\",\"id\":1}", "{\"id\":1,\"ok\":false,\"error\":\"name required\"}\n"},
        {"{\"cmd\":\"mod_cmd\",\"id\":2,\"name\":\"spawn\",\"args\":\"x\"}", "{\"id\":2,\"ok\":false,\"error\":\"unknown mod command\"}\n"},
        {"{\"cmd\":\"mod_counters\",\"id\":3}", "{\"id\":3,\"ok\":true,\"frame\":11,\"counters\":[],\"overflow\":0}\n"},
        {"{\"cmd\":\"resident_status\",\"id\":4}", "{\"id\":4,\"ok\":true,\"packs\":[]}\n"},
        {"{\"cmd\":\"resident_events\",\"id\":5,\"count\":0}", "{\"id\":5,\"ok\":false,\"error\":\"count must be positive\"}\n"},
        {"{\"cmd\":\"resident_events\",\"id\":6}", "{\"id\":6,\"ok\":true,\"total\":0,\"capacity\":8192,\"entries\":[]}\n"},
        {"{\"cmd\":\"host_launch_timings\",\"id\":7}",
         "{\"id\":7,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,\"total\":0,"
         "\"overwritten\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"netplay_status\",\"id\":8}",
         "{\"id\":8,\"ok\":true,\"architecture\":\"off\",\"max_players\":0,\"players\":0,\"active\":0,\"host\":0,"
         "\"rollback\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
         "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.line), c.reply) << c.line;
    {
        // Spans the mod session recorded: the newest first asked for, its
        // labels escaped, its parent named.
        HostSpanScope outer(HOST_STAGE_COMMIT, "demo.\"pkg\"", "feat");
        { HostSpanScope inner(HOST_STAGE_PLUGIN_CALLBACK, "demo.pkg", "a\\b"); inner.set_ok(); }
        // A span is recorded when its scope ends. The inner one has ended and the outer one is
        // still open, so the total is 1 here and reaches 2 after the block.
        const std::string r = ask("{\"cmd\":\"host_launch_timings\",\"id\":10,\"count\":1}");
        EXPECT_NE(r.find("\"total\":1,\"overwritten\":0,\"entries\":[{\"seq\":1,\"scope_id\":"), std::string::npos) << r;
        EXPECT_NE(r.find("\"stage\":\"plugin_callback\","), std::string::npos) << r;
        EXPECT_NE(r.find("\"ok\":1,\"package\":\"demo.pkg\",\"feature\":\"a\\\\b\",\"labels_truncated\":0}]}\n"),
                  std::string::npos)
            << r;
        // The outer scope was open when the inner one began, so the parent must be a real id and
        // not 0.
        EXPECT_EQ(r.find("\"parent_id\":0,"), std::string::npos) << "the inner span names the commit: " << r;
    }
    {
        // A registered mod command: its result and its escaped output.
        dbg_host_hooks.mod_cmd_run = [](const char *name, const char *arg, char *out, int32_t size) -> int64_t {
            // A negative result means that the name is unknown; the command turns it into the same
            // error as with no hook at all. A lambda without captures is needed here because the
            // hook is a plain function pointer.
            if (std::string(name) != "spawn") return -1;
            std::snprintf(out, size_t(size), "a\"b\\c\nd\te %s", arg);
            return 7;
        };
        // The output holds a quote, a backslash, a newline and a tab. The first three come back
        // escaped, and the tab is dropped, so "d" and "e" end up side by side.
        EXPECT_EQ(ask("{\"cmd\":\"mod_cmd\",\"id\":12,\"name\":\"spawn\",\"args\":\"x\"}"),
                  "{\"id\":12,\"ok\":true,\"result\":7,\"reply\":\"a\\\"b\\\\c\\nde x\"}\n");
        EXPECT_EQ(ask("{\"cmd\":\"mod_cmd\",\"id\":13,\"name\":\"other\"}"),
                  "{\"id\":13,\"ok\":false,\"error\":\"unknown mod command\"}\n");
        // The hook table is global, so each hook is cleared again before the next test can reach
        // it.
        dbg_host_hooks.mod_cmd_run = nullptr;
    }
    // A count of 0 still lists the newest span, which is the outer one, as it ended last.
    const std::string spans = ask("{\"cmd\":\"host_launch_timings\",\"id\":11,\"count\":0}");
    EXPECT_NE(spans.find("\"total\":2,"), std::string::npos) << spans;
    EXPECT_NE(spans.find("\"package\":\"demo.\\\"pkg\\\"\""), std::string::npos) << spans;
    forget_spans();
    // With the host's settings: the name is escaped, the numbers come through.
    dbg_host_hooks.netplay_basics = test_netplay_basics;
    const std::string r = ask("{\"cmd\":\"netplay_status\",\"id\":9}");
    dbg_host_hooks.netplay_basics = nullptr;
    EXPECT_NE(r.find("\"architecture\":\"lan\\\"x\",\"max_players\":4,\"players\":2,"), std::string::npos) << r;
}

TEST_F(OverSocket, WidescreenAspectAndMarginReachTheGeometryEngine) {
    ws_reset_all();
    // The aspect belongs to the geometry engine and is cleared by its own call, next to the
    // widescreen reset.
    gte_set_aspect(0, 0);
    EXPECT_EQ(ask("{\"cmd\":\"ws_aspect\",\"id\":1,\"num\":0,\"den\":9}"),
              "{\"id\":1,\"ok\":false,\"error\":\"need num>0 den>0 (4 3 = squash off)\"}\n");
    // The reply only echoes the request, so the engine's ratio is read back as well. Fitting 16:9
    // into 4:3 gives (4/3) / (16/9) = 36/48 = 3/4, hence 3 and 4.
    EXPECT_EQ(ask("{\"cmd\":\"ws_aspect\",\"id\":2,\"num\":16,\"den\":9}"), "{\"id\":2,\"ok\":true,\"num\":16,\"den\":9}\n");
    int32_t num = 0, den = 0;
    gte_squash_ratio(&num, &den);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(den, 4);
    ask("{\"cmd\":\"ws_aspect\",\"num\":4,\"den\":3}");
    gte_squash_ratio(&num, &den);
    // At 4:3 the ratio is one to one. The test compares the two numbers with each other and leaves
    // their size open.
    EXPECT_EQ(num, den);

    EXPECT_EQ(ask("{\"cmd\":\"ws_margin\",\"id\":3}"),
              "{\"id\":3,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n");
    // -1 is the one negative value with a meaning; -2 gets the same error as a missing value.
    EXPECT_EQ(ask("{\"cmd\":\"ws_margin\",\"id\":4,\"value\":-2}"),
              "{\"id\":4,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n");
    const std::string forced = ask("{\"cmd\":\"ws_margin\",\"id\":5,\"value\":24}");
    EXPECT_EQ(forced.rfind("{\"id\":5,\"ok\":true,\"override\":24,\"x_margin\":24,\"activation_margin\":", 0), 0u) << forced;
    // Asks the widescreen code directly, so the margin must have taken effect there and not just
    // in the reply.
    EXPECT_EQ(ws_extra_width(), 24);
    const std::string cleared = ask("{\"cmd\":\"ws_margin\",\"id\":6,\"value\":-1}");
    EXPECT_EQ(cleared.rfind("{\"id\":6,\"ok\":true,\"override\":-1,\"x_margin\":0,\"activation_margin\":0,", 0), 0u)
        << cleared;
    ws_reset_all();
}

// The mod runtime's counters through the host's hook: names stripped of
// control bytes, quotes and backslashes and cut at 93 characters.
int test_counters(const char **names, uint64_t *totals, uint64_t *frames, int capacity, uint64_t *overflow) {
    // Static because the caller gets bare pointers and reads the names after this function has
    // returned. It is declared before the table that points into it.
    static const std::string long_name = std::string(100, 'n');
    static const char *const held[] = {"startup.disc_hash", "a\"b\\c\td", long_name.c_str()};
    // Writes no further than the arrays the caller provides, however many counters there are.
    for (int i = 0; i < 3 && i < capacity; ++i) {
        names[i] = held[i];
        totals[i] = uint64_t(10 + i);
        frames[i] = uint64_t(100 + i);
    }
    *overflow = 4;
    return 3;
}

// The content packs and disc-read events come from the mod runtime's
// producers, whose buffer grows four times over until the text fits.
uint32_t g_pack_sizes_asked = 0;
bool test_packs(char *buffer, uint32_t size) {
    // Counted before the size test, so attempts that fail are included.
    ++g_pack_sizes_asked;
    if (size < 70000) return false;  // fits only at 4096 x 4 x 4 x 4 = 262144
    // The doubled percent sign yields a single one in the text. The command has to pass it on as
    // data: used as a format string, "100% pack" would not come through unchanged.
    std::snprintf(buffer, size, "[{\"title\":\"100%% pack\"}]");
    return true;
}
// Refuses each size, so that the command runs out of attempts and has to answer with its error.
bool never_fits(char *, uint32_t) { return false; }
uint64_t g_events_lo = 0, g_events_hi = 0;
uint32_t g_events_max = 0;
bool test_events(char *buffer, uint32_t size, uint64_t lo, uint64_t hi, uint32_t max) {
    // The arguments are kept in globals because the hook is a plain function; the test checks
    // there how the request was translated.
    g_events_lo = lo;
    g_events_hi = hi;
    g_events_max = max;
    std::snprintf(buffer, size, "{\"total\":2,\"capacity\":8192,\"entries\":[]}");
    return true;
}

TEST_F(OverSocket, ResidentCommandsReportTheModRuntimesPacksAndEvents) {
    g_pack_sizes_asked = 0;
    dbg_host_hooks.mod_pack_status_json = test_packs;
    EXPECT_EQ(ask("{\"cmd\":\"resident_status\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"packs\":[{\"title\":\"100% pack\"}]}\n");
    EXPECT_EQ(g_pack_sizes_asked, 4u) << "4096, 16384, 65536, 262144";
    dbg_host_hooks.mod_pack_status_json = never_fits;
    EXPECT_EQ(ask("{\"cmd\":\"resident_status\",\"id\":2}"),
              "{\"id\":2,\"ok\":false,\"error\":\"resident status too large\"}\n");
    dbg_host_hooks.mod_pack_status_json = nullptr;
    dbg_host_hooks.mod_disc_events_json = test_events;
    // The negative lower frame must arrive as 0. Converted to the unsigned parameter as it stands,
    // -4 would become a huge frame number and shut out all events.
    EXPECT_EQ(ask("{\"cmd\":\"resident_events\",\"id\":3,\"frame_lo\":-4,\"frame_hi\":9,\"count\":7}"),
              "{\"id\":3,\"ok\":true,\"total\":2,\"capacity\":8192,\"entries\":[]}\n");
    EXPECT_EQ(g_events_lo, 0u);
    EXPECT_EQ(g_events_hi, 9u);
    EXPECT_EQ(g_events_max, 7u);
    // Shows the defaults: with neither frames nor count given, the upper frame is the largest
    // possible value and the limit 4096.
    ask("{\"cmd\":\"resident_events\",\"id\":4}");
    EXPECT_EQ(g_events_hi, UINT64_MAX) << "no upper frame";
    EXPECT_EQ(g_events_max, 4096u);
    dbg_host_hooks.mod_disc_events_json = nullptr;
}

TEST_F(OverSocket, ModCountersListTheRuntimesCountersWithCleanNames) {
    host_frame_counter = 12;
    dbg_host_hooks.mod_counters_read = test_counters;
    const std::string reply = ask("{\"cmd\":\"mod_counters\",\"id\":1}");
    // Cleared before the comparison, so the hook is gone from the global table whatever the
    // result.
    dbg_host_hooks.mod_counters_read = nullptr;
    EXPECT_EQ(reply, "{\"id\":1,\"ok\":true,\"frame\":12,\"counters\":["
                     "{\"name\":\"startup.disc_hash\",\"count\":10,\"last_frame\":100},"
                     "{\"name\":\"abcd\",\"count\":11,\"last_frame\":101},"
                     "{\"name\":\"" + std::string(93, 'n') + "\",\"count\":12,\"last_frame\":102}],"
                     "\"overflow\":4}\n");
}

}  // namespace

// The recorder reads its words through the context's own read entry, the
// one guest loads take: a hook installed there sees every read and its
// answer is what the record holds.
namespace parity_reader {
// Counter and saved entry live at namespace scope because the context's read entry is a plain
// function pointer and cannot carry them.
uint32_t reads;
MemReadEntry inner;
// Counts each read, answers one address itself and passes the rest to the entry it replaced, so
// the recorder otherwise sees normal memory.
uint32_t counting_read(uint32_t address) {
    ++reads;
    // The mask drops the top three address bits, so 0x80001008 matches as 0x1008 through whichever
    // segment it is read.
    if ((address & 0x1FFFFFFFu) == 0x1008u) return 0x5EE11111u;  // the hook's own answer
    return inner(address);
}
}  // namespace parity_reader

TEST_F(ParityTrace, WordsAreReadThroughTheContextsLoadEntry) {
    ask("{\"cmd\":\"parity_ctl\",\"arm\":1}");
    parity_reader::reads = 0;
    // The original entry must be saved before it is replaced, since the counting one calls it.
    // Counting starts from 0 here because the arm request came before.
    parity_reader::inner = ctx.read32;
    ctx.read32 = parity_reader::counting_read;
    // Gives the first watched word a value from memory. The second is left unwritten, so the value
    // 0x5EE11111 in the record can come from the hook alone.
    mem_write32(0x80001000u, 0x12345678u);
    enter(0x80010000u, 0x801FFF00u, 0x80011111u);
    // Put back right after the entry, so that the count holds the reads of that one record and the
    // comparison at the end uses the normal entry.
    ctx.read32 = parity_reader::inner;
    // The thread pointer, the running TCB and the two watched words.
    EXPECT_EQ(parity_reader::reads, 4u);
    const std::string r = ask("{\"cmd\":\"parity_dump\",\"id\":3}");
    EXPECT_NE(r.find("\"w\":[\"0x12345678\",\"0x5EE11111\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"cur_tcb\":\"0x8000E35C\""), std::string::npos) << r;
    // The reader is the entry itself: an I/O register reads as a guest load.
    EXPECT_EQ(dbg_parity_read_word(&ctx, 0x1F801070u), ctx.read32(0x1F801070u));
}
