// Write traces: ranges armed over the socket protocol, guest stores through
// the memory path recorded with their old and new values, and the dumps,
// summary and counters that read them.
#include <gtest/gtest.h>

#include <string>

#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "debug/dispatch.h"
#include "debug/server.h"
#include "debug/services.h"
#include "debug/tests/support.h"
#include "debug/wtrace.h"

namespace {

// Counts matches, including overlapping ones, since the search resumes one character after each
// hit: "aa" occurs twice in "aaa".
size_t occurrences(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Starts each test with reset memory and no armed trace, and publishes a CPU context whose
// registers the trace copies into its records. No guest code runs; the tests call the memory
// functions directly.
class WriteTrace : public ::testing::Test {
protected:
    CpuContext ctx{};
    void SetUp() override {
        debug_install_services();
        mem_reset_with_rom(nullptr, 0);
        dbg_wtrace_reset_all();
        // Registers 31, 29 and 16 are the return address, the stack pointer and s0. Their distinct
        // values make it plain in a dump which register a field came from.
        ctx.gpr[31] = 0x80012345u;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[16] = 0x5500AA00u;
        cpu_context_publish(&ctx);
    }
    void TearDown() override {
        dbg_wtrace_reset_all();
        // The context is a member of the fixture, so the published pointer must be withdrawn
        // before the object is destroyed.
        cpu_context_publish(nullptr);
    }
};

TEST_F(WriteTrace, RangesAreArmedListedAndRemoved) {
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_ranges\",\"id\":1}"), "{\"id\":1,\"ok\":true,\"count\":0,\"ranges\":[]}\n");
    // The uncached mirror is cut to its physical address.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_arm\",\"id\":2,\"lo\":\"A0010000\",\"hi\":\"0xA0010010\"}"),
              "{\"id\":2,\"ok\":true,\"slot\":0,\"lo\":\"0x00010000\",\"hi\":\"0x00010010\"}\n");
    // wtrace_add and wtrace_arm feed the same list, so the slot numbers run on from 0.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_add\",\"lo\":\"0x20000\",\"hi\":\"0x20004\"}"), "slot"), "1");
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_add\",\"lo\":\"0x30000\",\"hi\":\"0x30004\"}"), "slot"), "2");
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_del\",\"id\":3,\"slot\":0}"), "{\"id\":3,\"ok\":true}\n");
    std::string r = dispatch_reply("{\"cmd\":\"wtrace_ranges\",\"id\":4}");
    // Removing a slot closes the gap: 0x20000 moves from slot 1 to 0 and 0x30000 from 2 to 1. A
    // client that removes several ranges by remembered number has to work from the highest slot
    // down or list them again.
    EXPECT_EQ(r, "{\"id\":4,\"ok\":true,\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x00020000\",\"hi\":\"0x00020004\"},"
                 "{\"slot\":1,\"lo\":\"0x00030000\",\"hi\":\"0x00030004\"}]}\n");

    struct Case {
        const char *request;
        const char *error;
    } cases[] = {
        {"{\"cmd\":\"wtrace_arm\",\"hi\":\"10\"}", "missing lo"},
        {"{\"cmd\":\"wtrace_arm\",\"lo\":\"10\"}", "missing hi"},
        {"{\"cmd\":\"wtrace_range\",\"hi\":\"10\"}", "missing lo"},
        {"{\"cmd\":\"wtrace_disarm\",\"slot\":2}", "invalid slot"},
        {"{\"cmd\":\"wtrace_disarm\"}", "invalid slot"},
    };
    for (const Case &c : cases)
        EXPECT_NE(dispatch_reply(c.request).find(std::string("\"error\":\"") + c.error + "\""), std::string::npos) << c.request;

    // A full list refuses before looking at the arguments.
    dispatch_reply("{\"cmd\":\"wtrace_disarm_all\"}");
    for (int i = 0; i < 64; ++i) dispatch_reply("{\"cmd\":\"wtrace_arm\",\"lo\":\"100\",\"hi\":\"104\"}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"wtrace_arm\"}").find("\"ok\":false"), std::string::npos);
    // wtrace_range replaces the whole list, here 64 entries. A range whose ends are equal covers
    // nothing and is not stored, so the reply is ok but the count becomes 0.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_range\",\"id\":5,\"lo\":\"0x40\",\"hi\":\"0x40\"}"),
              "{\"id\":5,\"ok\":true,\"lo\":\"0x00000040\",\"hi\":\"0x00000040\"}\n");
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_ranges\"}"), "count"), "0");
    // With no range left the observer bit is cleared too, so stores no longer call the trace.
    EXPECT_EQ(mem_store_observers & MEM_OBSERVE_WTRACE, 0u);
}

TEST_F(WriteTrace, GuestStoresInTheRangeAreRecorded) {
    // Made before the range is armed, so it leaves no record but gives the first recorded store a
    // known old value.
    mem_write32(0x80050000u, 0x11111111u);
    // The upper end is excluded: the word at 0x80050000 is covered and the store at 0x80050004
    // below is not.
    dispatch_reply("{\"cmd\":\"wtrace_range\",\"lo\":\"0x80050000\",\"hi\":\"0x80050004\"}");
    // Running guest code would keep these two globals current; set by hand, they supply the "pc"
    // and "func" fields of the records.
    last_store_pc = 0x80031234u;
    cpu_dispatch_pc = 0x80031200u;
    mem_write32(0x80050000u, 0xCAFEF00Du);
    // Memory is little-endian, so offset 2 holds the upper half of 0xCAFEF00D. The old value of
    // this record is therefore 0xCAFE, widened to eight digits in the dump.
    mem_write16(0x80050002u, 0xBEEFu);
    mem_write32(0x80050004u, 0x99999999u);  // outside the range
    mem_write8(0x80049FFFu, 0x77u);         // outside the range
    const std::string stats = dispatch_reply("{\"cmd\":\"wtrace_stats\",\"id\":1}");
    EXPECT_EQ(stats, "{\"id\":1,\"ok\":true,\"total\":2,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":1,"
                     "\"ranges\":1}\n");
    const std::string d = dispatch_reply("{\"cmd\":\"wtrace_dump\",\"id\":2}");
    EXPECT_EQ(reply_member(d, "available"), "2");
    EXPECT_EQ(reply_member(d, "emitted"), "2");
    // reply_member looks from the given position onward, so this offset selects the second record;
    // calls without it read the first.
    const size_t second = d.find("\"seq\":1");
    ASSERT_NE(second, std::string::npos) << d;
    EXPECT_EQ(reply_member(d, "old"), "\"0x11111111\"");
    EXPECT_EQ(reply_member(d, "new"), "\"0xCAFEF00D\"");
    EXPECT_EQ(reply_member(d, "ra"), "\"0x80012345\"");
    EXPECT_EQ(reply_member(d, "func"), "\"0x80031200\"");
    EXPECT_EQ(reply_member(d, "pc"), "\"0x80031234\"");
    EXPECT_EQ(reply_member(d, "s0"), "\"0x5500AA00\"");
    EXPECT_EQ(reply_member(d, "w"), "4");
    EXPECT_EQ(reply_member(d, "dma_ch"), "-1");
    EXPECT_EQ(reply_member(d, "addr", second), "\"0x00050002\"");
    EXPECT_EQ(reply_member(d, "old", second), "\"0x0000CAFE\"");
    EXPECT_EQ(reply_member(d, "new", second), "\"0x0000BEEF\"");
    EXPECT_EQ(reply_member(d, "w", second), "2");

    // Newest first, filters, count limits.
    EXPECT_LT(dispatch_reply("{\"cmd\":\"wtrace_dump\",\"newest\":1}").find("\"seq\":1"),
              dispatch_reply("{\"cmd\":\"wtrace_dump\",\"newest\":1}").find("\"seq\":0"));
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_dump\",\"addr_lo\":\"0x50002\"}"), "emitted"), "1");
    // Both sides are compared as physical addresses: 0x80031234 becomes 0x31234, just below
    // 0x31235. Compared in full, the recorded pc would have passed the filter.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_dump\",\"pc_lo\":\"0x31235\"}"), "emitted"), "0");
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_dump\",\"pc_lo\":\"0x80031234\",\"pc_hi\":\"0x80031238\"}"), "emitted"),
              "2");
    // Both stores were made in frame 0, so a lower bound of 1 drops them.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_dump\",\"frame_lo\":1}"), "emitted"), "0");
    // A count of 0 is raised to 1 rather than meaning none or all.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_dump\",\"count\":0}"), "emitted"), "1");

    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_clear\",\"id\":3}"), "{\"id\":3,\"ok\":true}\n");
    // Clearing drops the records and restarts the sequence, but the range stays armed.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_stats\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":1}\n");
}

// The all-writes trace is off until armed; armed, every guest RAM store
// through the memory path is a record, whatever the range lists say.
TEST_F(WriteTrace, AllWritesAreRecordedOnceArmed) {
    mem_write32(0x80050000u, 1);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_all_dump\",\"id\":1}"),
              "{\"id\":1,\"ok\":false,\"error\":\"wtrace_all not initialized\"}\n");
    EXPECT_FALSE(dbg_wtrace_all_allocated()) << "nothing allocated before it is armed";
    // Arming is what allocates the large buffer, and it reports failure through its result; the
    // rest of the test has nothing to read without it.
    ASSERT_TRUE(dbg_wtrace_all_set_armed(true));
    last_store_pc = 0x80031234u;
    // The frame number is global and the fixture does not reset it, so it is put back to 0 right
    // after the three stores.
    host_frame_counter = 5;
    mem_write32(0x80050000u, 0xCAFEF00Du);
    // The recorded value is cut to the width of the store: 0x1FF written as a byte appears as
    // 0x000000FF.
    mem_write8(0x80060003u, 0x1FFu);
    mem_write16(0x80070002u, 0xBEEFu);
    host_frame_counter = 0;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_all_stats\",\"id\":2}"),
              "{\"id\":2,\"ok\":true,\"total\":3,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":2}\n");
    const std::string d = dispatch_reply("{\"cmd\":\"wtrace_all_dump\",\"id\":3}");
    EXPECT_EQ(d, "{\"id\":3,\"ok\":true,\"total\":3,\"available\":3,\"entries\":["
                 "{\"seq\":0,\"addr\":\"0x00050000\",\"new\":\"0xCAFEF00D\",\"pc\":\"0x80031234\",\"ra\":\"0x80012345\","
                 "\"frame\":5,\"w\":4},"
                 "{\"seq\":1,\"addr\":\"0x00060003\",\"new\":\"0x000000FF\",\"pc\":\"0x80031234\",\"ra\":\"0x80012345\","
                 "\"frame\":5,\"w\":1},"
                 "{\"seq\":2,\"addr\":\"0x00070002\",\"new\":\"0x0000BEEF\",\"pc\":\"0x80031234\",\"ra\":\"0x80012345\","
                 "\"frame\":5,\"w\":2}],\"emitted\":3}\n");
    // The upper end is excluded here as well, so of the three records only 0x60003 lies in the
    // window.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_all_dump\",\"addr_lo\":\"0x60000\",\"addr_hi\":\"0x70000\"}"),
                           "emitted"),
              "1");
    const std::string newest = dispatch_reply("{\"cmd\":\"wtrace_all_dump\",\"newest\":1,\"count\":1}");
    EXPECT_NE(newest.find("\"entries\":[{\"seq\":2,"), std::string::npos) << newest;
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_all_reset\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_all_stats\"}"), "total"), "0");
    dbg_wtrace_all_set_armed(false);
    mem_write32(0x80050000u, 2);
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_all_stats\"}"), "total"), "0") << "disarmed";
}

TEST_F(WriteTrace, BootRangesFromTheEnvironment) {
    struct Case {
        const char *text;
        const char *error;
    } refused[] = {
        {"1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12", "more than 8 ranges"},
        {"100-100", "range 1: hi must exceed lo (physical)"},
        {"100-200,zz", "range 2: expected hex lo-hi"},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(dbg_wtrace_apply_env(c.text), c.error) << c.text;
        // A refusal is complete: in "100-200,zz" the first range is well formed, yet it is not
        // armed either.
        EXPECT_EQ(dbg_wtrace_boot_range_count(), 0) << c.text;
    }
    // The text of the last refusal is kept for clients to read, and a later successful call clears
    // it, as the stats further down show.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"wtrace_boot_stats\"}").find("\"env_error\":\"range 2: expected hex lo-hi\""),
              std::string::npos);

    EXPECT_EQ(dbg_wtrace_apply_env("80060000-80060008, 0x80070000-0x80070004"), "");
    EXPECT_EQ(dbg_wtrace_boot_range_count(), 2);
    // The same text arms both the boot trace and the transition trace, each with its own list and
    // records.
    EXPECT_EQ(dbg_wtrace_trans_range_count(), 2);
    // The next two stores fill the stack words at sp + 0x20 and sp + 0x40, which the transition
    // trace copies as stk20 and stk40. They lie outside the armed ranges, so they add no records,
    // but they must come before the stores that do.
    ctx.gpr[29] = 0x80100000u;
    mem_write32(0x80100020u, 0x12121212u);
    mem_write32(0x80100040u, 0x34343434u);
    mem_write32(0x80060000u, 5);
    // Repeating the value counts as a write but not as a transition: this address ends with 3
    // writes and 2 transitions, to 5 and to 0xFF.
    mem_write32(0x80060000u, 5);
    mem_write32(0x80060000u, 0xFF);
    mem_write32(0x80060004u, 0);
    mem_write32(0x80070000u, 0xFFFF);

    const std::string s = dispatch_reply("{\"cmd\":\"wtrace_boot_stats\",\"id\":1}");
    EXPECT_EQ(s, "{\"id\":1,\"ok\":true,\"total\":5,\"stored\":5,\"capacity\":262144,\"newest_seq\":4,\"ranges\":2,"
                 "\"full\":false,\"env_ranges\":2,\"env_error\":\"\"}\n");
    const std::string sum = dispatch_reply("{\"cmd\":\"wtrace_boot_summary\",\"id\":2}");
    // Five writes fall on three addresses: 0x60000, 0x60004 and 0x70000.
    EXPECT_EQ(reply_member(sum, "distinct"), "3");
    EXPECT_EQ(reply_member(sum, "writes"), "3");
    EXPECT_EQ(reply_member(sum, "transition_count"), "2");
    EXPECT_NE(sum.find("\"transitions\":[\"0x00000005\",\"0x000000FF\"]"), std::string::npos) << sum;
    EXPECT_EQ(reply_member(sum, "has_ff"), "true");
    const size_t second = sum.find("\"addr\":\"0x00060004\"");
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(reply_member(sum, "nonzero_writes", second), "0");
    // An address that only received zero has no first_nonzero_seq field. Searching from its entry
    // therefore finds the same position as searching from the 0x70000 entry that follows it.
    EXPECT_EQ(sum.find("first_nonzero_seq", second), sum.find("first_nonzero_seq", sum.find("0x00070000")));
    // The summary has room for one address while three were written, so it says that it is
    // incomplete.
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_boot_summary\",\"max_addrs\":1}"), "overflow"), "true");
    EXPECT_EQ(reply_member(dispatch_reply("{\"cmd\":\"wtrace_boot_dump\",\"addr_lo\":\"0x70000\"}"), "emitted"), "1");

    // The lower sequence bound is included and may be sent as a string: of records 0 to 4, numbers
    // 3 and 4 remain.
    const std::string t = dispatch_reply("{\"cmd\":\"wtrace_trans_dump\",\"id\":3,\"seq_lo\":\"3\"}");
    EXPECT_EQ(reply_member(t, "emitted"), "2");
    EXPECT_EQ(reply_member(t, "stk20"), "\"0x12121212\"");
    EXPECT_EQ(reply_member(t, "stk40"), "\"0x34343434\"");
    EXPECT_EQ(occurrences(dispatch_reply("{\"cmd\":\"wtrace_trans_dump\",\"newest\":1,\"count\":2}"), "\"seq\":"), 2u);
    // The transition trace also holds all five stores, including the one that repeated the value
    // 5.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"wtrace_trans_stats\"}").find("\"total\":5,"), std::string::npos);
    // Each trace has its own reset, so both must be sent to empty the two.
    dispatch_reply("{\"cmd\":\"wtrace_boot_reset\"}");
    dispatch_reply("{\"cmd\":\"wtrace_trans_reset\"}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"wtrace_boot_stats\"}").find("\"total\":0,\"stored\":0,"), std::string::npos);
    EXPECT_NE(dispatch_reply("{\"cmd\":\"wtrace_trans_stats\"}").find("\"total\":0,"), std::string::npos);
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"wtrace_all_stats\",\"id\":6}"),
              "{\"id\":6,\"ok\":true,\"total\":0,\"capacity\":4194304,\"oldest_seq\":0,\"newest_seq\":0}\n");
}

// The ranges game.toml names are armed by the server's start: a client
// finds them listed and the guest's stores into them recorded.
TEST_F(WriteTrace, TheServerStartArmsTheConfiguredRanges) {
    // The first list is for the ordinary trace and the second for the boot trace. They are only
    // noted here and take effect when the server starts, so this call has to come first.
    dbg_wtrace_set_start_ranges({{0x00050000u, 0x00050004u}, {0x00051000u, 0x00051010u}}, {{0x00060000u, 0x00060008u}});
    const int port = free_loopback_port();
    ASSERT_EQ(dbg_server_start(port), 0);
    mem_write32(0x80050000u, 7);
    // A store through the uncached mirror: 0xA005100C is physical 0x5100C, inside the second
    // range, and is recorded under that address.
    mem_write16(0xA005100Cu, 9);
    mem_write32(0x80052000u, 1);  // outside every range
    // Only the boot range covers this address, so the ordinary trace ends with two records and the
    // boot trace with one.
    mem_write32(0x80060004u, 3);
    {
        // loopback_ask blocks this thread, so another one has to execute the commands. The stores
        // above are finished before it starts, and the scope ends it before the server is stopped.
        PollThread poller;
        EXPECT_EQ(loopback_ask(port, "{\"cmd\":\"wtrace_ranges\",\"id\":1}"),
                  "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[{\"slot\":0,\"lo\":\"0x00050000\",\"hi\":\"0x00050004\"},"
                  "{\"slot\":1,\"lo\":\"0x00051000\",\"hi\":\"0x00051010\"}]}\n");
        const std::string dump = loopback_ask(port, "{\"cmd\":\"wtrace_dump\",\"id\":2}");
        EXPECT_EQ(reply_member(dump, "total"), "2") << dump;
        EXPECT_NE(dump.find("\"addr\":\"0x0005100C\""), std::string::npos) << dump;
        const std::string boot = loopback_ask(port, "{\"cmd\":\"wtrace_boot_stats\",\"id\":3}");
        EXPECT_EQ(reply_member(boot, "total"), "1") << boot;
        EXPECT_EQ(reply_member(boot, "ranges"), "1") << boot;
    }
    dbg_server_stop();
    // Without configured ranges the start arms nothing.
    dbg_wtrace_reset_all();
    // The reset also dropped the configured start ranges, so this second start on the same port
    // finds none to arm.
    ASSERT_EQ(dbg_server_start(port), 0);
    EXPECT_EQ(dbg_wtrace_range_count(), 0);
    EXPECT_EQ(dbg_wtrace_boot_range_count(), 0);
    EXPECT_EQ(mem_store_observers & MEM_OBSERVE_WTRACE, 0u);
    dbg_server_stop();
}

}  // namespace
