// Instruments that keep their arming state while nothing feeds them: range
// lists, the cycle watch, the pc probe and the dirty-break range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "debug/dispatch.h"
#include "debug/probe_state.h"
#include "debug/rings.h"
#include "debug/tests/support.h"

namespace {

// Each test starts with nothing armed and leaves nothing armed.
class ProbeCommands : public ::testing::Test {
protected:
    // The two resets run before and after each test, so a test that fails half-way cannot leave
    // its arming to the next one. Presets and the function-trace filter are changed by some tests,
    // and those tests put them back themselves.
    void SetUp() override {
        dbg_probe_reset();
        dbg_rings_reset();
    }
    void TearDown() override {
        dbg_probe_reset();
        dbg_rings_reset();
    }
};

// The requests build on one another: request 4 dumps what request 3 armed, and the dumps after the
// loop show what requests 6 and 8 left. Moving or dropping a row changes the replies expected
// further down.
TEST_F(ProbeCommands, ArmingStateIsKeptAndReported) {
    // Limits are applied silently: "n" 0 becomes 1 and 5000 becomes 1024 for the cycle watch, 99
    // becomes 64 for the probe's samples. Physical addresses lose their segment bits, so
    // 0xA0012400 reports 0x00012400, and 0x80010000 and 0x00010000 count as one pc, which makes
    // n_pcs 2. A "pc" without 0x is read as hexadecimal. A break range needs lo below hi; 0x100 to
    // 0x100 is refused.
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"cyc_watch\",\"id\":1,\"n\":0}", "{\"id\":1,\"ok\":false,\"error\":\"cyc_watch requires pc\"}\n"},
        {"{\"cmd\":\"cyc_watch\",\"id\":2,\"pc\":\"0x80012340\",\"n\":0}",
         "{\"id\":2,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0x00000000\","
         "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":1}\n"},
        {"{\"cmd\":\"cyc_watch\",\"id\":3,\"pc\":\"80012340\",\"end\":\"0xA0012400\",\"n\":5000}",
         "{\"id\":3,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0xA0012400\","
         "\"end_phys\":\"0x00012400\",\"region\":1,\"max_hits\":1024}\n"},
        {"{\"cmd\":\"cyc_watch_dump\",\"id\":4}",
         "{\"id\":4,\"ok\":true,\"anchor\":\"0x80012340\",\"anchor_phys\":\"0x00012340\",\"end\":\"0xA0012400\","
         "\"end_phys\":\"0x00012400\",\"region\":1,\"armed\":1,\"max_hits\":1024,\"hits\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"pc_probe_arm\",\"id\":5}",
         "{\"id\":5,\"ok\":false,\"error\":\"pc_probe_arm needs pcs=... and/or nd_intro=1..5\"}\n"},
        {"{\"cmd\":\"pc_probe_arm\",\"id\":6,\"n\":99,\"pcs\":\"0x80010000,0x00010000 0x80020000\"}",
         "{\"id\":6,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"nd_intro\":0}\n"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":7,\"lo\":\"0x100\",\"hi\":\"0x100\"}",
         "{\"id\":7,\"ok\":false,\"error\":\"invalid range\"}\n"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":8,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\"}",
         "{\"id\":8,\"ok\":true,\"active\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\"}\n"},
        {"{\"cmd\":\"dirty_break_range\",\"id\":9,\"hi\":\"0x10\"}", "{\"id\":9,\"ok\":false,\"error\":\"missing lo\"}\n"},
    };
    // Replies are compared whole, trailing newline included, so a new field or a changed field
    // order fails here. The request is added to the message because every row fails on the same
    // line.
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
    const std::string dump = dispatch_reply("{\"cmd\":\"pc_probe_dump\",\"id\":10}");
    // The slots name their pcs; nothing samples them, so their counts and
    // registers read 0.
    const std::string zero_slot = ",\"count\":0,\"t0_zero\":0,\"t0_nonzero\":0,\"last_t0\":\"0x00000000\","
                                  "\"last_fp\":\"0x00000000\",\"last_v0\":\"0x00000000\",\"last_mode\":\"0x00000000\","
                                  "\"last_depth\":\"0x00000000\",\"last_ot_base\":\"0x00000000\","
                                  "\"last_ot_index\":\"0x00000000\",\"last_frame\":0}";
    // The pcs are listed in physical form and in the order they were given, whereas the
    // dirty-break reply below keeps the addresses as sent.
    EXPECT_EQ(dump, "{\"id\":10,\"ok\":true,\"armed\":1,\"n_pcs\":2,\"sample_max\":64,\"samples_n\":0,\"slots\":["
                    "{\"pc\":\"0x00010000\"" + zero_slot + ",{\"pc\":\"0x00020000\"" + zero_slot +
                        "],\"samples\":[]}\n");
    // Request 9 was refused for its missing lo after request 8 had set a range; the state still
    // shows request 8's range, so a refused request changes nothing.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"dirty_break_state\",\"id\":11}"),
              "{\"id\":11,\"ok\":true,\"active\":true,\"lo\":\"0x80100000\",\"hi\":\"0x80100100\",\"hits\":0,"
              "\"target\":\"0x00000000\",\"ra\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"sp\":\"0x00000000\",\"frame\":0,\"paused\":false}\n");
    // The reply to the clear is not looked at; the state query after it is what proves that the
    // range is off.
    dispatch_reply("{\"cmd\":\"dirty_break_clear\"}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"dirty_break_state\"}").find("\"active\":false,"), std::string::npos);
    dispatch_reply("{\"cmd\":\"cyc_watch_clear\"}");
    EXPECT_NE(dispatch_reply("{\"cmd\":\"cyc_watch_dump\"}").find("\"armed\":0,"), std::string::npos);
}

// Preset lists come from the game's configuration: "nd_intro" 2..5 takes
// that list, any other non-zero number list 1; the pcs are added after it,
// physical, each once, at most 16, physical 0 skipped.
TEST_F(ProbeCommands, PresetListsAndPcsArmTheProbe) {
    // Sixteen pcs four bytes apart, 0x80030000 to 0x8003003C, fill the probe to its limit, so a
    // seventeenth from "pcs" finds no room.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 16; ++i) many.push_back(0x80030000u + 4 * i);
    // The position in the outer list is the preset's number, counted from 1: list 4 is the empty
    // one and list 5 the full one.
    dbg_probe_set_presets({{0x80044580u, 0x80044C80u}, {0x8006A52Cu}, {0x80023094u}, {}, many});
    // In the second row list 2 gives 0x0006A52C; 0xA006A52C is the same physical address and is
    // dropped, 0x0 is skipped, and 16 is read as decimal and becomes 0x00000010, which leaves two
    // slots. Tab and line feed both separate entries.
    struct Case {
        const char *request;
        // The '*' stands for whatever a slot holds between its pc and the next slot. A nullptr row
        // checks instead that the extra pc was left out.
        const char *slots;
        int n;
    } cases[] = {
        {"{\"cmd\":\"pc_probe_arm\",\"nd_intro\":7}", "[{\"pc\":\"0x00044580\",*{\"pc\":\"0x00044C80\",", 2},
        {"{\"cmd\":\"pc_probe_arm\",\"nd_intro\":2,\"pcs\":\"0xA006A52C\t0x0\n16\"}",
         "[{\"pc\":\"0x0006A52C\",*{\"pc\":\"0x00000010\",", 2},
        {"{\"cmd\":\"pc_probe_arm\",\"nd_intro\":5,\"pcs\":\"0x80010000\"}", nullptr, 16},
    };
    for (const Case &c : cases) {
        // Nothing is reset between rows, so the counts also prove that each arming replaces the
        // one before: the second row would otherwise report four pcs, not two.
        const std::string armed = dispatch_reply(c.request);
        EXPECT_NE(armed.find("\"n_pcs\":" + std::to_string(c.n) + ","), std::string::npos) << c.request << armed;
        const std::string dump = dispatch_reply("{\"cmd\":\"pc_probe_dump\"}");
        if (c.slots) {
            // The slots in order, each with its (zero) counts after the pc.
            const std::string want = std::string("\"slots\":") + c.slots;
            // The text before the '*' is searched first and the rest only from where that was
            // found, so the two pcs must appear in this order. If the first search fails, the
            // second starts at npos and fails too.
            const size_t star = want.find('*');
            const size_t first = dump.find(want.substr(0, star));
            EXPECT_NE(first, std::string::npos) << dump;
            EXPECT_NE(dump.find(want.substr(star + 1), first), std::string::npos) << dump;
        } else {
            EXPECT_EQ(dump.find("0x00010000"), std::string::npos) << "past 16 pcs nothing is added";
        }
    }
    // An empty preset list adds nothing: the probe stays cleared.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"pc_probe_arm\",\"nd_intro\":4}").find("\"ok\":false"), std::string::npos);
    // The row before had armed sixteen pcs, so n_pcs 0 here shows that a refused arming still
    // drops the old list.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"pc_probe_dump\"}").find("\"armed\":0,\"n_pcs\":0,"), std::string::npos);
    dbg_probe_set_presets({});
}

// The start's environment arms the pc probe, the cycle watch and the
// function-trace filter, and says so.
TEST_F(ProbeCommands, StartSwitchesArmTheProbeTheCycleWatchAndTheFilter) {
    // The switches keep to the same limits as the commands: a watch count of 0 becomes 1 and 5000
    // becomes 1024. The 0x0 in the pc list is skipped, which leaves two pcs, and the sample limit
    // is 48 when none is asked for. A filter whose end lies below its start leaves the full range,
    // inactive.
    struct Case {
        // Several variables can belong to one row, because the watch's count comes in a variable
        // of its own. The first one's value names the row in failure messages.
        std::vector<std::pair<const char *, const char *>> env;
        const char *line;     // the start's line (nullptr: none of these)
        const char *request;  // a reply that shows what was armed
        const char *expect;
    } cases[] = {
        {{{"PSX_PC_PROBE", "0x80010000, 0x80010040\t0x0"}}, "quorvanix: pc_probe armed (2 pcs)\n",
         "{\"cmd\":\"pc_probe_dump\"}", "\"armed\":1,\"n_pcs\":2,\"sample_max\":48,"},
        {{{"PSX_ND_INTRO_PROBE", "3"}}, "quorvanix: pc_probe armed (1 pcs)\n", "{\"cmd\":\"pc_probe_dump\"}",
         "{\"pc\":\"0x00023094\",\"count\":0,"},
        {{{"PSX_ND_INTRO_PROBE", "0"}}, nullptr, "{\"cmd\":\"pc_probe_dump\"}", "\"armed\":0,"},
        {{{"PSX_CYC_WATCH", "0x80012340-0x80012400"}, {"PSX_CYC_WATCH_N", "0"}},
         "quorvanix: cyc_watch armed from boot pc=0x80012340 end=0x80012400 n=1\n", "{\"cmd\":\"cyc_watch_dump\"}",
         "\"region\":1,\"armed\":1,\"max_hits\":1,"},
        {{{"PSX_CYC_WATCH", "0x80012340"}, {"PSX_CYC_WATCH_N", "5000"}},
         "quorvanix: cyc_watch armed from boot pc=0x80012340 end=0x00000000 n=1024\n",
         "{\"cmd\":\"cyc_watch_dump\"}", "\"region\":0,\"armed\":1,\"max_hits\":1024,"},
        {{{"PSX_FN_FILTER", "0x80010000 : 0x80020000"}}, nullptr, "{\"cmd\":\"fn_stats\"}",
         "\"filter_lo\":\"0x80010000\",\"filter_hi\":\"0x80020000\",\"active\":1,"},
        {{{"PSX_FN_FILTER", "0x80020000-0x80010000"}}, nullptr, "{\"cmd\":\"fn_stats\"}",
         "\"filter_lo\":\"0x00000000\",\"filter_hi\":\"0xFFFFFFFF\",\"active\":0,"},
    };
    // Three lists, so that the row with the value 3 selects the last and must show 0x00023094.
    dbg_probe_set_presets({{0x80044580u}, {0x8006A52Cu}, {0x80023094u}});
    for (const Case &c : cases) {
        // The fixture resets once per test, not per row. Without this, the row that expects
        // "armed":0 would still see the probe armed by the row above it.
        dbg_probe_reset();
        for (const auto &[name, value] : c.env) setenv(name, value, 1);
        // Capturing ends before the first check, because a failure message printed during the
        // capture would land in the captured text instead of the test log.
        testing::internal::CaptureStdout();
        dbg_rings_read_start_switches();
        const std::string out = testing::internal::GetCapturedStdout();
        // The variables go away as soon as they have been read; one left set would arm something
        // in the next row, or in a later test that reads the switches.
        for (const auto &[name, value] : c.env) unsetenv(name);
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.env[0].second << ": " << out;
        } else {
            // Without an expected line only the two arming announcements are ruled out; other
            // output is allowed.
            EXPECT_EQ(out.find("pc_probe armed"), std::string::npos) << out;
            EXPECT_EQ(out.find("cyc_watch armed"), std::string::npos) << out;
        }
        // The printed line alone could be wrong about the state, so the arming is confirmed a
        // second time through a command.
        const std::string reply = dispatch_reply(c.request);
        EXPECT_NE(reply.find(c.expect), std::string::npos) << c.env[0].second << ": " << reply;
    }
    dbg_probe_set_presets({});
    // Puts back the full range, switched off: the same values that the reversed range above is
    // expected to leave.
    dbg_fn_filter_set(0, 0xFFFFFFFFu, 0);
}

// A switch whose value cannot be read is named on stderr with why, and
// arms nothing (or only what could be read).
TEST_F(ProbeCommands, StartSwitchesThatCannotBeReadAreNamed) {
    // A pc list is taken entry by entry: the two readable addresses are armed and "zz" and "0xqq"
    // are named. A range is taken whole or not at all, so 0x80012340-zz arms nothing although its
    // start is readable. An unreadable watch count does not stop the watch, which is armed with 16
    // hits.
    struct Case {
        std::vector<std::pair<const char *, const char *>> env;
        const char *told;     // the stderr line
        const char *request;  // a reply that shows what was armed
        const char *expect;
    } cases[] = {
        {{{"PSX_CYC_WATCH", "abc"}},
         "quorvanix: PSX_CYC_WATCH=abc ignored: not an address or address-end (decimal or 0x-hexadecimal)\n",
         "{\"cmd\":\"cyc_watch_dump\"}", "\"armed\":0,"},
        {{{"PSX_CYC_WATCH", "0x80012340-zz"}},
         "quorvanix: PSX_CYC_WATCH=0x80012340-zz ignored: not an address or address-end (decimal or "
         "0x-hexadecimal)\n",
         "{\"cmd\":\"cyc_watch_dump\"}", "\"armed\":0,"},
        {{{"PSX_CYC_WATCH", "0x80012340"}, {"PSX_CYC_WATCH_N", "abc"}},
         "quorvanix: PSX_CYC_WATCH_N=abc ignored: not a number (decimal or 0x-hexadecimal)\n",
         "{\"cmd\":\"cyc_watch_dump\"}", "\"armed\":1,\"max_hits\":16,"},
        {{{"PSX_PC_PROBE", "0x80010000,zz;0x80010040 0xqq"}},
         "quorvanix: PSX_PC_PROBE=0x80010000,zz;0x80010040 0xqq ignored: \"zz\", \"0xqq\" left out: not an address "
         "(decimal or 0x-hexadecimal)\n",
         "{\"cmd\":\"pc_probe_dump\"}", "\"armed\":1,\"n_pcs\":2,"},
        {{{"PSX_PC_PROBE", "junk"}},
         "quorvanix: PSX_PC_PROBE=junk ignored: \"junk\" is not an address (decimal or 0x-hexadecimal)\n",
         "{\"cmd\":\"pc_probe_dump\"}", "\"armed\":0,"},
        {{{"PSX_FN_FILTER", "0x80010000"}},
         "quorvanix: PSX_FN_FILTER=0x80010000 ignored: not a range LO,HI of two addresses (decimal or "
         "0x-hexadecimal)\n",
         "{\"cmd\":\"fn_stats\"}", "\"active\":0,"},
        {{{"PSX_FN_FILTER", "low,high"}},
         "quorvanix: PSX_FN_FILTER=low,high ignored: not a range LO,HI of two addresses (decimal or "
         "0x-hexadecimal)\n",
         "{\"cmd\":\"fn_stats\"}", "\"active\":0,"},
        {{{"PSX_FN_FILTER", "0x80020000-0x80010000"}},
         "quorvanix: PSX_FN_FILTER=0x80020000-0x80010000 ignored: the range's end is not above its start\n",
         "{\"cmd\":\"fn_stats\"}", "\"active\":0,"},
    };
    for (const Case &c : cases) {
        // Needed for each row: the "junk" row expects a disarmed probe right after a row that
        // armed two pcs.
        dbg_probe_reset();
        for (const auto &[name, value] : c.env) setenv(name, value, 1);
        testing::internal::CaptureStderr();
        // Stdout is captured only to keep the arming announcements out of the test log; its text
        // is thrown away below.
        testing::internal::CaptureStdout();
        dbg_rings_read_start_switches();
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        for (const auto &[name, value] : c.env) unsetenv(name);
        // The complete line is searched for, reason and line feed included, but other text on
        // stderr does not fail the row.
        EXPECT_NE(err.find(c.told), std::string::npos) << c.env[0].second << ": " << err;
        const std::string reply = dispatch_reply(c.request);
        EXPECT_NE(reply.find(c.expect), std::string::npos) << c.env[0].second << ": " << reply;
    }
    dbg_fn_filter_set(0, 0xFFFFFFFFu, 0);
}

// The same range is armed eight times and gets a new slot each time, so equal ranges are not
// merged the way equal pcs are in the probe.
TEST_F(ProbeCommands, RegisterTraceRangesStopAtEight) {
    for (int i = 0; i < 8; ++i) {
        const std::string r = dispatch_reply("{\"cmd\":\"rtrace_arm\",\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}");
        EXPECT_NE(r.find("\"ok\":true,\"slot\":" + std::to_string(i) + ","), std::string::npos) << r;
    }
    // This ninth request names no range at all, yet the answer is about the full table.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"rtrace_arm\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"max ranges reached\"}\n");
    const std::string ranges = dispatch_reply("{\"cmd\":\"rtrace_ranges\",\"id\":2}");
    // Calling rfind with position 0 can match only at the very start, so this is a starts-with
    // test. The rest of the list is left unchecked.
    EXPECT_EQ(ranges.rfind("{\"id\":2,\"ok\":true,\"count\":8,\"ranges\":[{\"slot\":0,\"lo\":\"0x1F801800\"", 0), 0u)
        << ranges;
    // Armed ranges count under "ranges" only; "total" counts recorded accesses and stays 0, since
    // nothing here touches a register.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"rtrace_stats\",\"id\":4}"),
              "{\"id\":4,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":8}\n");
    for (const char *cmd : {"mmio_dump", "rtrace_dump", "gp1_dump"})
        EXPECT_EQ(dispatch_reply(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}"),
                  "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n")
            << cmd;
}

}  // namespace

namespace {

// An empty store is a valid answer, not an error: a search without a match replies ok with "found"
// false, and a count of 0 is accepted. Only a missing required argument, byte_seq here, is
// refused.
TEST_F(ProbeCommands, StoresWithoutProducersAnswerEmpty) {
    struct Case {
        const char *request;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"sio_pc_trace\",\"id\":1}", "{\"id\":1,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sio_pc_window\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
        {"{\"cmd\":\"restore_trace_window\",\"id\":3,\"byte_seq\":5}",
         "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":5,\"entries\":[],\"emitted\":0}\n"},
        {"{\"cmd\":\"sreg_trace_find\",\"id\":4}", "{\"id\":4,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"sreg_trace_stats\",\"id\":5}", "{\"id\":5,\"ok\":true,\"total\":0,\"available\":0,\"capacity\":262144}\n"},
        {"{\"cmd\":\"card_trace_dump\",\"id\":6,\"count\":0}",
         "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"filtered\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"probe_clear\",\"id\":7}", "{\"id\":7,\"ok\":true}\n"},
        {"{\"cmd\":\"call_focus_stats\",\"id\":8}",
         "{\"id\":8,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(dispatch_reply(c.request), c.reply) << c.request;
}

}  // namespace

namespace {

TEST_F(ProbeCommands, DeviceEventTraceIsArmedAndDumped) {
    // One request both resets and arms; the total of 0 with armed 1 shows that the reset does not
    // undo the arming.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"devtrace_ctl\",\"id\":1,\"reset\":1,\"arm\":1}"),
              "{\"id\":1,\"ok\":true,\"armed\":1,\"total\":0}\n");
    // Source number first, then a detail value. Two of the three events come from source 0, which
    // the filtered dump below relies on.
    dbg_devtrace_irq(0, 1);
    dbg_devtrace_irq(2, 5);
    dbg_devtrace_irq(0, 2);
    // An arm value other than 0 or 1 only reports.
    EXPECT_EQ(dispatch_reply("{\"cmd\":\"devtrace_ctl\",\"id\":2,\"arm\":2}"), "{\"id\":2,\"ok\":true,\"armed\":1,\"total\":3}\n");
    const std::string all = dispatch_reply("{\"cmd\":\"devtrace_dump\",\"id\":3}");
    EXPECT_NE(all.find("\"count\":3,"), std::string::npos) << all;
    EXPECT_NE(all.find("\"srcn\":2,\"src\":\"cdrom\",\"detail\":5"), std::string::npos) << all;
    // Source 0 is a real filter value and does not mean "all": two of the three events are
    // emitted, and the cdrom one is not.
    const std::string vblank = dispatch_reply("{\"cmd\":\"devtrace_dump\",\"id\":4,\"src\":0}");
    EXPECT_NE(vblank.find("\"emitted\":2}"), std::string::npos) << vblank;
    EXPECT_EQ(vblank.find("cdrom"), std::string::npos);
    // The interrupt sources by their names, "?" past the last.
    dbg_devtrace_irq(4, 0);
    dbg_devtrace_irq(6, 0);
    dbg_devtrace_irq(10, 0);
    dbg_devtrace_irq(11, 0);
    // Seven events are recorded by now; a count of 4 must give the newest four, those of sources
    // 4, 6, 10 and 11.
    const std::string named = dispatch_reply("{\"cmd\":\"devtrace_dump\",\"id\":6,\"count\":4}");
    EXPECT_NE(named.find("\"srcn\":4,\"src\":\"timer0\""), std::string::npos) << named;
    EXPECT_NE(named.find("\"srcn\":6,\"src\":\"timer2\""), std::string::npos) << named;
    EXPECT_NE(named.find("\"srcn\":10,\"src\":\"pio\""), std::string::npos) << named;
    EXPECT_NE(named.find("\"srcn\":11,\"src\":\"?\""), std::string::npos) << named;
    dispatch_reply("{\"cmd\":\"devtrace_ctl\",\"reset\":1,\"arm\":0}");
    // With position 0, rfind returns either 0 or npos, so this too is a starts-with test. The
    // total is left open.
    EXPECT_NE(dispatch_reply("{\"cmd\":\"d44_ring\",\"id\":5}").rfind("{\"id\":5,\"ok\":true,\"total\":", 0), std::string::npos);
}

}  // namespace
