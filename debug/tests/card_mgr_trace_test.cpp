// The card manager trace over the socket: entries of the routines the game
// file names are recorded with the words it names, listed oldest or newest
// first, windowed by "before", and cleared.
#include <gtest/gtest.h>

#include <string>

#include "core/diag/entry_watch.h"
#include "core/machine/bus.h"
#include "core/machine/cpu_context.h"
#include "debug/card_mgr_trace.h"
#include "debug/server.h"
#include "debug/services.h"
#include "debug/tests/support.h"

namespace {

// Feeds routine entries straight into the entry watch and reads the resulting trace back as JSON
// through a real loopback server, which a PollThread serves while the test waits for replies. The
// trace, the entry watch and the frame counter are global, so the fixture resets the first two on
// both sides of a test and the counter at its end. The poller starts after the server is up and is
// deleted before the server stops.
class CardMgrTrace : public ::testing::Test {
protected:
    int port = 0;
    PollThread *poller = nullptr;
    CpuContext ctx{};
    void SetUp() override {
        debug_install_services();
        mem_reset_with_rom(nullptr, 0);
        dbg_card_mgr_reset();
        cpu_entry_watch_reset();
        port = free_loopback_port();
        ASSERT_EQ(dbg_server_start(port), 0);
        poller = new PollThread;
    }
    void TearDown() override {
        delete poller;
        dbg_server_stop();
        dbg_card_mgr_reset();
        cpu_entry_watch_reset();
        host_frame_counter = 0;
    }
    // Sets only the registers the assertions look at: gpr[4] is a0 and gpr[31] is ra. The fixed
    // return address lets the test predict the trace's "pc" member.
    void enter(uint32_t pc, uint32_t a0) {
        ctx.gpr[4] = a0;
        ctx.gpr[31] = 0x80020008u;
        cpu_entry_watch_note(&ctx, pc);
    }
};

TEST_F(CardMgrTrace, EntriesOfTheNamedRoutinesCarryTheNamedWords) {
    EXPECT_EQ(loopback_ask(port, "{\"cmd\":\"card_mgr_trace\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
    enter(0x80012340u, 1);  // nothing is watched yet
    EXPECT_EQ(dbg_card_mgr_total(), 0u);
    std::vector<NamedGuestWord> words(2);
    words[0].name = "card_state";
    words[0].address = 0x80009F20u;
    words[1].name = "busy";
    words[1].address = 0x8000755Au;
    words[1].width = 1;
    // The second routine is given by its 0xA0 address but entered below at 0x80012400, so the
    // match has to ignore the segment.
    ASSERT_TRUE(dbg_card_mgr_configure({0x80012340u, 0xA0012400u}, words));
    mem_write32(0x80009F20u, 0x11223344u);
    mem_write8(0x8000755Au, 0x5A);
    host_frame_counter = 7;
    enter(0x80012340u, 0xA);
    enter(0x80012340u, 0xB);
    enter(0x80012400u, 0xC);  // the uncached name of the second routine
    enter(0x80012344u, 0xD);  // not a named entry
    mem_write32(0x80009F20u, 0x55667788u);
    // The fourth record, since the entry at 0x80012344 left none; it comes after card_state has
    // changed.
    enter(0x80012340u, 0xE);
    std::string r = loopback_ask(port, "{\"cmd\":\"card_mgr_trace\",\"id\":2}");
    // src is the routine's index in the configured list, and pc is ra less 8: 0x80020008 gives
    // 0x80020000.
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"total\":4,\"oldest\":0,\"entries\":[{\"seq\":0,\"src\":0,\"rep\":1,\"frame\":7,"
                      "\"func\":\"0x80012340\",\"pc\":\"0x80020000\",\"ra\":\"0x80020008\",\"a0\":\"0x0000000A\",",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find("\"a0\":\"0x0000000B\",\"a1\""), std::string::npos) << r;
    // rep counts entries of the same routine in a row; the other routine's entry that follows
    // starts again at 1.
    EXPECT_NE(r.find("{\"seq\":1,\"src\":0,\"rep\":2,"), std::string::npos) << "a second entry in a row: " << r;
    EXPECT_NE(r.find("{\"seq\":2,\"src\":1,\"rep\":1,\"frame\":7,\"func\":\"0x80012400\""), std::string::npos) << r;
    EXPECT_NE(r.find("\"card_state\":\"0x11223344\",\"busy\":\"0x5A\"}"), std::string::npos) << r;
    // Words are read at the moment of entry, so only this record has the new value. The closing
    // brackets in the pattern pin it to the end of the list. The one-byte word prints two digits,
    // the default width eight.
    EXPECT_NE(r.find("\"card_state\":\"0x55667788\",\"busy\":\"0x5A\"}]}"), std::string::npos) << r;
    // Newest first, two records before the last.
    r = loopback_ask(port, "{\"cmd\":\"card_mgr_trace\",\"id\":3,\"count\":2,\"newest\":1,\"before\":3}");
    // before is exclusive: with 3, seq 3 is left out and the two newest below it are 2 and 1.
    EXPECT_EQ(count_of(r, "{\"seq\":"), 2u) << r;
    EXPECT_LT(r.find("{\"seq\":2,"), r.find("{\"seq\":1,")) << r;
    EXPECT_EQ(loopback_ask(port, "{\"cmd\":\"card_mgr_clear\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    EXPECT_EQ(loopback_ask(port, "{\"cmd\":\"card_mgr_trace\",\"id\":5}"),
              "{\"id\":5,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}\n");
    // A new configuration replaces the watched routines.
    ASSERT_TRUE(dbg_card_mgr_configure({0x80012400u}, {}));
    enter(0x80012340u, 1);
    enter(0x80012400u, 2);
    r = loopback_ask(port, "{\"cmd\":\"card_mgr_trace\",\"id\":6}");
    // src is 0 again because the index follows the new list, where this routine comes first.
    EXPECT_NE(r.find("\"entries\":[{\"seq\":0,\"src\":0,\"rep\":1,\"frame\":7,\"func\":\"0x80012400\""), std::string::npos) << r;
    EXPECT_EQ(count_of(r, "{\"seq\":"), 1u) << r;
    // With an empty word list a record ends at t1, directly followed by the closing brackets.
    EXPECT_NE(r.find("\"t1\":\"0x00000000\"}]}"), std::string::npos) << "no words named: " << r;
}

}  // namespace
