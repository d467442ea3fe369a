// The saved-register trace over the socket: entries of the routines the
// game file names are recorded with the running thread, its callee-saved
// registers and their values at its previous record; the dump's filters and
// the search for a yield with cleared s0/s1 select them.
#include <gtest/gtest.h>

#include <string>

#include "core/diag/entry_watch.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "debug/server.h"
#include "debug/services.h"
#include "debug/sreg_trace.h"
#include "debug/tests/support.h"

namespace {

constexpr uint32_t kWork = 0x80012340u, kYield = 0x80012400u;
constexpr uint32_t kTcbA = 0x8000E000u, kTcbB = 0x8000E0C0u;

class SregTrace : public ::testing::Test {
protected:
    int port = 0;
    PollThread *poller = nullptr;
    CpuContext ctx{};
    void SetUp() override {
        debug_install_services();
        mem_reset_with_rom(nullptr, 0);
        dbg_sreg_reset();
        cpu_entry_watch_reset();
        mem_write32(0x80000108u, 0x80000200u);  // the kernel's current-thread cell
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
        poller = new PollThread;
    }
    void TearDown() override {
        delete poller;
        dbg_server_stop();
        dbg_sreg_reset();
        cpu_entry_watch_reset();
        host_frame_counter = 0;
    }
    // An entry of `pc` by thread `tcb` with s0 = s1 = `s`.
    void enter(uint32_t pc, uint32_t tcb, uint32_t s, uint32_t frame) {
        mem_write32(0x80000200u, tcb);
        host_frame_counter = frame;
        ctx.gpr[16] = ctx.gpr[17] = s;
        ctx.gpr[29] = 0x801FF000u;
        cpu_entry_watch_note(&ctx, pc);
    }
    std::string ask(const std::string &line) { return loopback_ask(port, line); }
};

TEST_F(SregTrace, RecordsTheThreadsSavedRegistersAndFindsTheClearedYield) {
    EXPECT_EQ(ask("{\"cmd\":\"sreg_trace_find\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
    ASSERT_TRUE(dbg_sreg_configure({kWork}, {kYield}));
    mem_write32(0x801FF010u, 0xABCD0010u);
    mem_write32(0x801FF040u, 0xABCD0040u);
    enter(kWork, kTcbA, 0x11, 1);   // seq 0
    enter(kYield, kTcbA, 0x22, 1);  // seq 1
    enter(kYield, kTcbB, 0x33, 2);  // seq 2
    enter(kYield, kTcbA, 0, 3);     // seq 3: A yields with s0/s1 cleared
    enter(kWork, kTcbB, 0, 4);      // seq 4: cleared, but not a yield
    enter(0x80012500u, kTcbB, 0, 4);  // not a named routine
    EXPECT_EQ(ask("{\"cmd\":\"sreg_trace_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":5,\"available\":5,\"capacity\":262144}\n");
    std::string r = ask("{\"cmd\":\"sreg_trace_dump\",\"id\":3,\"count\":2}");
    EXPECT_EQ(reply_member(r, "emitted"), "2") << r;
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":5,\"available\":5,\"oldest_seq\":0,\"entries\":[{\"seq\":3,", 0), 0u) << r;
    // Thread A's previous s0 is its last record's (0x22), B's own first is 0.
    r = ask("{\"cmd\":\"sreg_trace_dump\",\"id\":4,\"tcb\":\"8000E000\"}");
    EXPECT_EQ(reply_member(r, "emitted"), "3") << r;
    EXPECT_NE(r.find("{\"seq\":3,\"tcb\":\"0x8000E000\",\"func\":\"0x80012400\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"s0\":\"0x00000000\",\"s1\":\"0x00000000\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"prev_s0\":\"0x00000022\",\"prev_s1\":\"0x00000022\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"stk10\":\"0xABCD0010\""), std::string::npos) << r;
    // The game's task members read 0: this build has no description of them.
    EXPECT_NE(r.find("\"stk40\":\"0xABCD0040\",\"task_ptr\":\"0x00000000\",\"task_state\":\"0x00000000\","
                     "\"task_mode\":\"0x00000000\",\"task_submode\":\"0x00000000\",\"frame\":3,\"reason\":2}"),
              std::string::npos)
        << r;
    struct Case {
        const char *line;
        const char *emitted;
    } filters[] = {
        {"{\"cmd\":\"sreg_trace_dump\",\"func_lo\":\"80012400\",\"func_hi\":\"80012404\"}", "3"},
        {"{\"cmd\":\"sreg_trace_dump\",\"frame_lo\":\"2\",\"frame_hi\":\"0x3\"}", "2"},
        {"{\"cmd\":\"sreg_trace_dump\",\"seq_lo\":\"4\"}", "1"},
        {"{\"cmd\":\"sreg_trace_dump\",\"newest\":1,\"count\":1}", "1"},
    };
    for (const Case &c : filters) EXPECT_EQ(reply_member(ask(c.line), "emitted"), c.emitted) << c.line;
    EXPECT_NE(ask("{\"cmd\":\"sreg_trace_dump\",\"newest\":1,\"count\":1}").find("{\"seq\":4,"), std::string::npos);
    // The search: the cleared yield of A, with the records around it.
    r = ask("{\"cmd\":\"sreg_trace_find\",\"id\":5,\"window\":1}");
    EXPECT_NE(r.find("\"found\":true,\"match_seq\":3,\"match_frame\":3,\"entries\":[{\"seq\":2,"), std::string::npos) << r;
    EXPECT_EQ(count_of(r, "{\"seq\":"), 3u) << r;
    EXPECT_NE(r.find("\"stk40\":\"0xABCD0040\",\"task_state\":\"0x00000000\",\"task_mode\":\"0x00000000\",\"reason\":"),
              std::string::npos)
        << r;
    // Without the yield condition the newest cleared record is B's work entry.
    r = ask("{\"cmd\":\"sreg_trace_find\",\"id\":6,\"yield_only\":0,\"newest\":1,\"window\":0}");
    EXPECT_NE(r.find("\"match_seq\":4,"), std::string::npos) << r;
    r = ask("{\"cmd\":\"sreg_trace_find\",\"id\":7,\"tcb\":\"8000E0C0\"}");
    EXPECT_NE(r.find("\"found\":false,\"entries\":[]}"), std::string::npos) << "B never yields cleared: " << r;
    EXPECT_EQ(ask("{\"cmd\":\"sreg_trace_clear\",\"id\":8}"), "{\"id\":8,\"ok\":true}\n");
    EXPECT_EQ(ask("{\"cmd\":\"sreg_trace_stats\",\"id\":9}"),
              "{\"id\":9,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n");
    // The side table is cleared with the ring: A's next record has no previous values.
    enter(kYield, kTcbA, 0x44, 5);
    EXPECT_NE(ask("{\"cmd\":\"sreg_trace_dump\"}").find("\"prev_s0\":\"0x00000000\""), std::string::npos);
}

}  // namespace
