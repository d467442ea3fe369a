// The NCLIP statistics command over the precision layer's own tables: the
// sites that asked for signs, the exact-mode switch, and a reset that the
// reply does not yet show.
#include <gtest/gtest.h>

#include <string>

#include "debug/dispatch.h"
#include "debug/tests/support.h"
#include "gte/precision/pgxp.h"
#include "gte/widescreen/ws.h"

namespace {

// Asks the sign service for a few signs at made-up guest addresses, then reads the statistics back
// through "nclip_stats". The tables and the exact-mode switch are global, so the fixture clears
// the tables around each test and afterwards turns exact mode back on, which the last reset case
// leaves off. Requests that change something are followed by a second, plain request, because the
// first reply still shows the state before the change.
class NclipStats : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        gte_set_nclip_exact(1);
    }
    static void clear() {
        gte_nclip_stats_reset();
        gte_nclip_counters_reset();
    }
};

TEST_F(NclipStats, SitesThatAskedForSignsAreListed) {
    gte_set_nclip_exact(1);
    // Without a precise sign every answer is the integer sign's.
    EXPECT_EQ(gte_nclip_sign_service(-5, 0x80012340u), -1);
    EXPECT_EQ(gte_nclip_sign_service(9, 0x80012340u), 1);
    EXPECT_EQ(gte_nclip_sign_service(0, 0x80045600u), 0);
    const std::string r = dispatch_reply("{\"cmd\":\"nclip_stats\",\"id\":3}");
    // The fixture does not set precise_nclip, so the expected text takes its current value.
    const std::string head = "{\"id\":3,\"ok\":true,\"enabled\":" + std::to_string(ws_settings.precise_nclip ? 1 : 0) +
                             ",\"exact\":1,\"hits\":0,\"fallbacks\":0,\"disagreements\":0,\"funcs\":[],\"sites\":[";
    ASSERT_EQ(r.rfind(head, 0), 0u) << r;
    // Both calls at 0x80012340 share one row with a count of 2, while the single call at
    // 0x80045600 has its own.
    EXPECT_NE(r.find("[\"0x80012340\",2,0,2,"), std::string::npos) << r;
    EXPECT_NE(r.find("[\"0x80045600\",1,0,1,"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 4), "]]}\n");
}

TEST_F(NclipStats, ResetAndExactActAfterTheReply) {
    gte_nclip_sign_service(3, 0x80010000u);
    const struct {
        const char *args;
        bool cleared;
        int exact_after;
    } cases[] = {
        {",\"reset\":0,\"exact\":0", false, 0},
        {",\"exact\":-1", false, 0},
        {",\"reset\":\"0x1\",\"exact\":\"1\"", true, 1},
        {",\"reset\":1", true, 1},
        {",\"reset\":-2,\"exact\":0", true, 0},
    };
    for (const auto &c : cases) {
        // Needed in each pass, since a row that resets leaves no site for the next reply to show.
        gte_nclip_sign_service(3, 0x80010000u);
        const std::string r = dispatch_reply(std::string("{\"cmd\":\"nclip_stats\",\"id\":1") + c.args + "}");
        EXPECT_NE(r.find("\"sites\":[[\"0x80010000\","), std::string::npos) << c.args << r;
        const std::string after = dispatch_reply("{\"cmd\":\"nclip_stats\"}");
        EXPECT_EQ(after.find("\"sites\":[]") != std::string::npos, c.cleared) << c.args << after;
        EXPECT_EQ(gte_nclip_exact(), c.exact_after) << c.args;
    }
}

}  // namespace
